/*
 * Connects the measurement code to the Qt interface and creates the panes by id. InstallMeasureUi
 * runs once and hands over the message box, object clipboard, text and scale bar dialogs, and the
 * image view's layer commands. CreateMeasurePane calls it first, so these services are in place
 * before a pane is built.
 */
#include "measure_ui/panes/measure_ui.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include "measure/layers/layers.h"
#include "measure/layers/services.h"
#include "measure/settings/drawing_settings.h"
#include "measure/settings/units.h"
#include "measure/shapes/scalebar.h"
#include "measure/shapes/text.h"
#include "measure_ui/panes/annotation_dialogs.h"
#include "measure_ui/panes/layer_dialogs.h"
#include "measure_ui/panes/layer_pane.h"
#include "measure_ui/panes/measure_list.h"
#include "measure_ui/panes/name_dialog.h"
#include "measure_ui/panes/property_pane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/message_box.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kmeasure {

namespace {

// The objects' block under its registered format name, beside whatever else is on the clipboard
// being replaced: the block alone goes on it.
class QtObjectClipboard final : public ClipboardService {
 public:
  // The format name is part of the type, so blocks of different formats do not match each other: a
  // format A gives a type ending in ;format=A.
  static QString Mime(std::string_view format) {
    return QStringLiteral("application/x-kestrane-objects;format=") +
           QString::fromLatin1(format.data(), qsizetype(format.size()));
  }
  bool HasFormat(std::string_view format) const override {
    const QMimeData* d = QApplication::clipboard()->mimeData();
    return d && d->hasFormat(Mime(format));
  }
  bool SetData(std::string_view format, std::vector<std::uint8_t> block) override {
    auto* d = new QMimeData;
    d->setData(Mime(format), QByteArray(reinterpret_cast<const char*>(block.data()), qsizetype(block.size())));
    // The clipboard takes ownership of the object, so it is not deleted here.
    QApplication::clipboard()->setMimeData(d);
    return true;
  }
  // No value means the format is absent; a block of zero bytes comes back as an empty vector.
  std::optional<std::vector<std::uint8_t>> GetData(std::string_view format) const override {
    const QMimeData* d = QApplication::clipboard()->mimeData();
    if (!d || !d->hasFormat(Mime(format))) return std::nullopt;
    const QByteArray b = d->data(Mime(format));
    return std::vector<std::uint8_t>(b.begin(), b.end());
  }
};

QString Tr(std::u16string_view key) {
  const std::u16string_view t = tavrin_string(key);
  return QString::fromUtf16(t.data(), qsizetype(t.size()));
}

// Runs a dialog on a value: in before, out after OK.
template <class Dialog, class T>
bool Ask(T Dialog::*field, T& value) {
  Dialog d(QApplication::activeWindow());
  d.*field = value;
  if (d.DoModal() != ui::IDOK_ANSWER) return false;
  value = d.*field;
  return true;
}
bool AskMetres(double& metres) { return Ask(&CScalebarlenDlg::metres, metres); }
bool AskPixels(int& pixels) { return Ask(&CScalebarpxdlg::pixels, pixels); }
bool AskText(std::u16string& text) { return Ask(&CTextDlg::text, text); }

// Current length units per metre: with a ratio of 1000, 0.002 metres are 2 units. Multiply to
// leave metres, divide to return to them.
double CurrentUnitRatio() {
  const UnitTable& t = Units();
  return t.slots[size_t(t.lengthUnit)].ratio;
}

// The cast is unchecked. It holds because the entries using it are added to CVantorView's own
// commands.
kviews::CVantorView* ViewOf(ui::CommandTarget* t) { return static_cast<kviews::CVantorView*>(t); }

// The image view's Layer menu: its layers through the layer dialogs.
void AddViewLayerCommands() {
  using Run = bool (*)(kviews::CVantorView & v);
  using Can = bool (*)(kviews::CVantorView & v);
  // Plain function pointers, so the table can be constexpr; captureless lambdas convert to them.
  struct Command {
    std::uint32_t id;
    Run run;
    Can can;
  };
  static constexpr Can kHasLayers = [](kviews::CVantorView& v) { return !v.layers().layers.empty(); };
  static constexpr Command kCommands[] = {
      {kviews::cmd::kLayerNew, [](kviews::CVantorView& v) { return NewLayerCommand(&v); },
       [](kviews::CVantorView& v) { return v.image() != nullptr; }},
      {kviews::cmd::kLayerRemove, [](kviews::CVantorView& v) { return RemoveLayerCommand(&v.layers(), &v); },
       kHasLayers},
      {kviews::cmd::kLayerCurrent, [](kviews::CVantorView& v) { return CurrentLayerCommand(&v.layers(), &v); },
       kHasLayers},
      {kviews::cmd::kLayerShowHide, [](kviews::CVantorView& v) { return ManageLayersCommand(&v.layers(), &v); },
       kHasLayers},
      {kviews::cmd::kLayerRename,
       [](kviews::CVantorView& v) { return RenameLayerCommand(&v.layers(), &v, v.layers().currentIndex); },
       [](kviews::CVantorView& v) { return v.layers().current != nullptr; }},
  };
  std::vector<ui::CommandTable::Entry> entries;
  for (const Command& c : kCommands) {
    // The pointers are copied into the handlers, which outlive this loop. The result of run is
    // dropped, so a cancelled dialog looks the same as a finished one here.
    entries.push_back({c.id, c.id, 0, [run = c.run](ui::CommandTarget* t, std::uint32_t) { run(*ViewOf(t)); },
                       [can = c.can](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(can(*ViewOf(t))); }});
  }
  kviews::CVantorView::AddCommands(std::move(entries));
}

}  // namespace

void InstallMeasureUi() {
  static bool done = false;
  if (done) return;
  done = true;
  SetLayerMessageBox([](std::u16string_view key, unsigned type) { return ui::MessageBox(Tr(key), type); });
  // Static because its address is handed over and has to stay valid after this function returns.
  static QtObjectClipboard clipboard;
  SetClipboardService(&clipboard);
  SetTextDialogHook(&AskText);
  SetScalebarDialogs(&AskMetres, &AskPixels);
  ScalebarHooks hooks;
  hooks.askPixels = [](int initial) -> std::optional<int> {
    // Edits a copy and returns no value on cancel, so the caller can tell that from an unchanged
    // number.
    int p = initial;
    return AskPixels(p) ? std::optional<int>(p) : std::nullopt;
  };
  // The layer manager speaks the current unit; the dialog speaks metres.
  hooks.askLength = []() -> std::optional<double> {
    double metres = 0;
    if (!AskMetres(metres)) return std::nullopt;
    return metres * CurrentUnitRatio();
  };
  // A positive pixel length wins and the unit length is then ignored. Otherwise the length is
  // turned back into metres: 5 units at a ratio of 1000 give 0.005. The bar is allocated here and
  // kept nowhere, so it passes to the caller.
  hooks.create = [](POINT at, double unitLength, int pixelLength) -> Shape* {
    auto* bar = new Scalebar(at, LiveMeasureSettings());
    if (pixelLength > 0) bar->pixelLength = pixelLength;
    else bar->lengthMetres = unitLength / CurrentUnitRatio();
    return bar;
  };
  SetScalebarHooks(std::move(hooks));
  AddViewLayerCommands();
}

// The pane is returned without a parent, so the caller has to place or delete it. An unknown id
// gives null, though the services are installed even then.
QWidget* CreateMeasurePane(std::uint32_t id) {
  InstallMeasureUi();
  switch (id) {
    case kMeasurementPane: return new CMeasurementPane;
    case kLayerPane: return new CLayerPane;
    case kPropertyPane: return new CPropertyPane;
    default: return nullptr;
  }
}

}  // namespace kmeasure
