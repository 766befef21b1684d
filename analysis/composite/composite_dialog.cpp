/*
 * Runs the colour composite window, where source images become channels that are dyed, shifted and
 * adjusted, and reports the mixed image to a notice sink. Handlers change sources_ or the overall
 * settings, refresh the controls and ask for a new image. Recompose makes it on a worker thread,
 * whose result returns as a posted message and is swapped in by OnComposed; Compose makes it at
 * once. generation_, busy_ and pending_ tell whether a result still counts and whether another run
 * must follow. Small dialogs at the end handle source order and stored presets.
 */
#include "analysis/composite/composite_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleHints>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "analysis/composite/color_picker.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kanalysis {

using namespace composite_ids;

namespace {

// Rows 3 to 8 of the first two columns and rows 3 to 6 of columns 5 to 7 stay free: Build puts the
// channel list and the sliders there.
constexpr ui::ControlSpec kControls[] = {
    {-1, ui::ControlKind::label, u"Source Images:", 0, 0},
    {kSourceOrder, ui::ControlKind::button, u"...", 0, 1},
    {kAll, ui::ControlKind::radio, u"A&ll", 0, 2},
    {kSelected, ui::ControlKind::radio, u"&Selected", 0, 3, 1, 2},
    {kSources, ui::ControlKind::combo, u"", 1, 0, 1, 2},
    {-1, ui::ControlKind::label, u"Registration", 1, 2, 1, 3},
    {-1, ui::ControlKind::label, u"Contrast", 1, 5, 1, 3},
    {kAdd, ui::ControlKind::button, u"&Add", 2, 0},
    {kDelete, ui::ControlKind::button, u"&Delete", 2, 1},
    {kUp, ui::ControlKind::button, u"", 2, 3},
    {-1, ui::ControlKind::label, u"B", 2, 5},
    {-1, ui::ControlKind::label, u"C", 2, 6},
    {-1, ui::ControlKind::label, u"G", 2, 7},
    {kLeft, ui::ControlKind::button, u"", 3, 2},
    {kZero, ui::ControlKind::button, u"&0,0", 3, 3},
    {kRight, ui::ControlKind::button, u"", 3, 4},
    {kDown, ui::ControlKind::button, u"", 4, 3},
    {kShiftX, ui::ControlKind::edit, u"", 5, 2},
    {kShiftY, ui::ControlKind::edit, u"", 5, 4},
    {kBrightnessText, ui::ControlKind::edit, u"", 7, 5},
    {kContrastText, ui::ControlKind::edit, u"", 7, 6},
    {kGammaText, ui::ControlKind::edit, u"", 7, 7},
    {kBestFit, ui::ControlKind::button, u"&Best Fit", 8, 5},
    {kReset, ui::ControlKind::button, u"&Reset", 8, 6, 1, 2},
    {kSetColor, ui::ControlKind::button, u"Set &Color...", 9, 0},
    {kPreset, ui::ControlKind::button, u"&Preset", 9, 1},
    {kNew, ui::ControlKind::button, u"&New", 9, 4},
};
constexpr ui::DialogTemplate kDialog{1075, u"IDD_COLOR_COMPOSITE", u"Color Composite", kControls};

constexpr ui::ControlSpec kAvaControls[] = {
    {kRemove, ui::ControlKind::button, u"&Remove", 0, 1}, {kMoveUp, ui::ControlKind::button, u"&Up", 1, 1},
    {kMoveDown, ui::ControlKind::button, u"&Down", 2, 1}, {2, ui::ControlKind::button, u"Cancel", 4, 1},
    {1, ui::ControlKind::default_button, u"OK", 5, 1},
};
constexpr ui::DialogTemplate kAva{1569, u"IDD_COMPOSITE_AVA", u"Source Images", kAvaControls};

constexpr ui::ControlSpec kManControls[] = {
    {kRename, ui::ControlKind::button, u"Re&name...", 0, 1},
    {kRemove, ui::ControlKind::button, u"&Remove", 1, 1},
    {2, ui::ControlKind::button, u"Cancel", 3, 1},
    {1, ui::ControlKind::default_button, u"OK", 4, 1},
};
constexpr ui::DialogTemplate kMan{1567, u"IDD_COMPOSITE_MAN", u"Management", kManControls};

constexpr ui::ControlSpec kNameControls[] = {
    {kNameEdit, ui::ControlKind::edit, u"", 0, 0, 1, 2},
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kName{524, u"IDD_NAME", u"Name", kNameControls};

// Both arrays, sliders_ and the values in UpdateControls share one order, brightness, contrast,
// gamma. An index means the same setting in each of them.
constexpr int kSliderIds[3] = {kBrightness, kContrast, kGamma};
constexpr int kSliderTexts[3] = {kBrightnessText, kContrastText, kGammaText};
// Items carry their index in sources_ under this role. Row numbers will not do, since the list
// shows just the channels that are in the composite.
constexpr int kRoleSource = Qt::UserRole;
constexpr int kShiftRepeatMs = 250;  // the keyboard's repeat when the system gives none

// The shift buttons repeat as fast as a held key does.
int shift_repeat_ms() {
  const int rate = QGuiApplication::styleHints()->keyboardAutoRepeatRate();  // per second
  // A rate of 30 per second gives 33 ms. The lower bound of 1 keeps rates above 1000 from giving
  // 0.
  return rate > 0 ? std::max(1, 1000 / rate) : kShiftRepeatMs;
}

CompositeNoticeSink& notice_sink() {
  // Made at first use and empty until a sink is set, which is why Notify tests it before calling.
  static CompositeNoticeSink sink;
  return sink;
}

std::u16string file_part(const std::u16string& path) {
  const auto at = path.find_last_of(u"\\/");
  // Both kinds of slash count: a/b\c.tif gives c.tif. A path with no slash is returned whole.
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

bool usable(const kimage::Dib* d) {
  // 24-bit images and 8-bit images without colour qualify; a null image does not.
  return d && (d->bit_count() == 24 || (d->bit_count() == 8 && kimage::dib_is_color(d) == 0));
}

// The channel list's dye column: the dye as a swatch of the text's height, or "background".
class DyeDelegate : public QStyledItemDelegate {
 public:
  DyeDelegate(CDialogColorComposite* dlg, QObject* parent) : QStyledItemDelegate(parent), dlg_(dlg) {}
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    QStyledItemDelegate::paint(p, o, i);
    // The dye is read from the dialog's sources at each painting, so a colour change needs a
    // repaint of the list and no refill. A row whose index is out of range gets no dye.
    const int s = i.data(kRoleSource).toInt();
    const auto& src = dlg_->sources();
    if (s < 0 || s >= static_cast<int>(src.size())) return;
    const QRect r = o.rect.adjusted(3, 0, -3, 0);
    if (src[s].background) {
      p->setPen(o.palette.color((o.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
      p->drawText(r, Qt::AlignCenter | Qt::TextSingleLine,
                  o.fontMetrics.elidedText(ui::translated_text(u"ids_background"), Qt::ElideRight, r.width()));
      return;
    }
    const int h = o.fontMetrics.height();
    const std::uint32_t c = src[s].color;
    p->fillRect(QRect(r.left(), r.center().y() - h / 2, r.width(), h), QColor(red_of(c), green_of(c), blue_of(c)));
  }

 private:
  CDialogColorComposite* dlg_;
};

QTreeWidget* make_list(QWidget* parent, int id, const QStringList& headers) {
  auto* l = new QTreeWidget(parent);
  l->setObjectName(QString::number(id));
  l->setRootIsDecorated(false);
  l->setSelectionMode(QAbstractItemView::SingleSelection);
  l->setAllColumnsShowFocus(true);
  l->setHeaderLabels(headers);
  l->setUniformRowHeights(true);
  return l;
}

int selected_row(const QTreeWidget* l) {
  const auto sel = l->selectedItems();
  // Gives -1 unless exactly one row is selected, so callers need a single test for having no row.
  return sel.size() == 1 ? l->indexOfTopLevelItem(sel.front()) : -1;
}

}  // namespace

void set_composite_notice_sink(CompositeNoticeSink sink) { notice_sink() = std::move(sink); }

// ---- the dialog ----------------------------------------------------------------------------------

namespace {
// The owner's child: it goes with the main frame, before the application object.
QPointer<CDialogColorComposite>& the_dialog() {
  static QPointer<CDialogColorComposite> d;
  return d;
}
}  // namespace

CDialogColorComposite& CDialogColorComposite::instance(QWidget* owner) {
  // The owner counts just when the dialog is made; later calls return the same dialog whatever
  // they pass. Once the owner has deleted it, the guarded pointer reads null and the next call
  // makes another.
  if (!the_dialog()) the_dialog() = new CDialogColorComposite(owner);
  return *the_dialog();
}
// The dialog object outlives its window: after DestroyWindow it is still there, but this gives
// false.
bool CDialogColorComposite::exists() { return the_dialog() && the_dialog()->window_exists(); }

CDialogColorComposite::CDialogColorComposite(QWidget* parent) : ui::Dialog(kDialog, parent) { Build(); }

CDialogColorComposite::~CDialogColorComposite() {
  // Destroying a thread object that is still joinable would end the program.
  if (worker_.joinable()) worker_.join();
}

void CDialogColorComposite::Build() {
  setModal(false);
  auto* grid = static_cast<QGridLayout*>(layout());
  list_ =
      make_list(this, kChannels,
                {ui::translated_text(u"ids_en"), ui::translated_text(u"ids_dye"), ui::translated_text(u"ids_name")});
  list_->setItemDelegateForColumn(1, new DyeDelegate(this, list_));
  list_->header()->setStretchLastSection(true);
  list_->header()->setDefaultAlignment(Qt::AlignLeft);
  list_->headerItem()->setTextAlignment(1, Qt::AlignCenter);
  list_->setMinimumSize(260, 180);
  grid->addWidget(list_, 3, 0, 6, 2);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!filling_) UpdateControls();
  });
  // The list also signals changes made by code, so filling_ must be set around those, or filling
  // the list would flip channels on and off. The check box is in column 0; changes to the other
  // columns are ignored.
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (!filling_ && column == 0) ToggleVisible(list_->indexOfTopLevelItem(item));
  });
  connect(list_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { EditColor(list_->indexOfTopLevelItem(item)); });
  for (int i = 0; i < 3; ++i) {
    auto* s = new QSlider(Qt::Vertical, this);
    s->setObjectName(QString::number(kSliderIds[i]));
    s->setRange(0, 100);
    s->setTickPosition(QSlider::NoTicks);
    s->setMinimumHeight(120);
    grid->addWidget(s, 3, 5 + i, 4, 1, Qt::AlignHCenter);
    sliders_[i] = s;
    // UpdateControls moves the sliders too; filling_ tells those moves from the user's.
    connect(s, &QSlider::valueChanged, this, [this, id = kSliderIds[i]] {
      if (!filling_) OnSlider(id);
    });
  }
  struct Arrow {
    int id;
    QStyle::StandardPixmap icon;
  };
  for (const Arrow a : {Arrow{kUp, QStyle::SP_ArrowUp}, Arrow{kLeft, QStyle::SP_ArrowLeft},
                        Arrow{kRight, QStyle::SP_ArrowRight}, Arrow{kDown, QStyle::SP_ArrowDown}}) {
    auto* b = control_as<QPushButton>(a.id);
    b->setIcon(style()->standardIcon(a.icon));
    // Each repeat counts as a click and shifts by one more step. Recompose gathers the steps that
    // come in while a worker is busy.
    b->setAutoRepeat(true);
    b->setAutoRepeatDelay(shift_repeat_ms());
    b->setAutoRepeatInterval(shift_repeat_ms());
  }
  for (int id : {kShiftX, kShiftY, kBrightnessText, kContrastText, kGammaText}) {
    auto* e = control_as<QLineEdit>(id);
    e->setReadOnly(true);
    e->setAlignment(id == kShiftX || id == kShiftY ? Qt::AlignLeft : Qt::AlignHCenter);
    e->setMaximumWidth(64);
  }
  preset_menu_ = new QMenu(this);
  // The menu is rebuilt at each click because the presets, the number of sources and the visible
  // channels may have changed since the last one.
  connect(control_as<QPushButton>(kPreset), &QPushButton::clicked, this, [this] {
    preset_menu_->clear();
    for (auto [cmd, enabled] : PresetMenuItems()) {
      // Id 0 stands for a separator.
      if (!cmd) {
        preset_menu_->addSeparator();
        continue;
      }
      // An ampersand in a preset's name is doubled, or the menu would take it as a shortcut mark:
      // A&B is passed as A&&B and shows as A&B.
      QString text;
      if (cmd == kPresetSave) text = ui::translated_text(u"ids_presetsave");
      else if (cmd == kPresetManage) text = ui::translated_text(u"ids_presetmanage");
      else text = QString::fromStdU16String(presets_[cmd - kPresetFirst].name).replace(u'&', QStringLiteral("&&"));
      QAction* a = preset_menu_->addAction(text);
      a->setEnabled(enabled);
      a->setData(cmd);
    }
    auto* b = control_as<QPushButton>(kPreset);
    // Blocks until the menu closes; closing it without a choice gives null and nothing is done.
    QAction* chosen = preset_menu_->exec(b->mapToGlobal(QPoint(0, b->height())));
    if (chosen) OnPresetMenu(chosen->data().toUInt());
  });
}

// Both radio buttons lead to OnMode, which reads the state of All to find out which one is on.
const ui::CommandTable CDialogColorComposite::kTable(&ui::Dialog::kCommands,
                                                     {
                                                         ui::on_command(kAdd, &CDialogColorComposite::OnAdd),
                                                         ui::on_command(kDelete, &CDialogColorComposite::OnDelete),
                                                         ui::on_command(kSetColor, &CDialogColorComposite::OnSetColor),
                                                         ui::on_command(kAll, &CDialogColorComposite::OnMode),
                                                         ui::on_command(kSelected, &CDialogColorComposite::OnMode),
                                                         ui::on_command(kLeft, &CDialogColorComposite::OnLeft),
                                                         ui::on_command(kRight, &CDialogColorComposite::OnRight),
                                                         ui::on_command(kUp, &CDialogColorComposite::OnUp),
                                                         ui::on_command(kDown, &CDialogColorComposite::OnDown),
                                                         ui::on_command(kZero, &CDialogColorComposite::OnZero),
                                                         ui::on_command(kBestFit, &CDialogColorComposite::OnBestFit),
                                                         ui::on_command(kReset, &CDialogColorComposite::OnReset),
                                                         ui::on_command(kNew, &CDialogColorComposite::OnNew),
                                                         ui::on_command(kSourceOrder,
                                                                        &CDialogColorComposite::OnSourceOrder),
                                                     });
const ui::MessageTable CDialogColorComposite::kMessageTable = ui::message_table<CDialogColorComposite>(
    &ui::Window::kMessages, {{kMsgComposed, &CDialogColorComposite::OnComposed}});

QSlider* CDialogColorComposite::slider(int id) const {
  for (int i = 0; i < 3; ++i)
    if (kSliderIds[i] == id) return sliders_[i];
  // Null for an id that is not a slider's. OnSlider uses the result unchecked, so it must be
  // called with one of the three ids.
  return nullptr;
}

bool CDialogColorComposite::ShowForImages(QWidget* owner, const std::vector<CompositeEntry>& entries) {
  // A worker of the previous set has to report before its sources are replaced, or its result
  // would arrive in the middle of the new set.
  FinishComposing();
  presets_.clear();
  LoadCompositePresets(presets_);
  composite_.reset();
  const ui::Window* w = owner ? ui::window_of(owner) : nullptr;
  // The new notice also forgets the earlier result window, so the first result of this set counts
  // as the first again in OnComposed.
  notice_ = CompositeNotice{};
  notice_.owner = w ? w->hwnd() : ui::Hwnd::null;
  sources_.clear();
  mode_ = 1;
  shift_x_ = shift_y_ = 0;
  combo_index_ = 0;
  brightness_ = contrast_ = gamma_ = kNeutral;
  raw_ = false;
  int width = 0, height = 0;
  bool sized = false;
  for (const CompositeEntry& e : entries) {
    // An entry without an image ends the list, while one without a path or with an unsuitable
    // depth is just skipped.
    if (!e.image) break;
    if (e.path.empty() || !usable(e.image)) continue;
    // The first suitable image sets the size for all. Of 640x480, 800x600 and 640x480, the first
    // and third are taken.
    if (!sized) width = e.image->width(), height = e.image->height(), sized = true;
    if (e.image->width() != width || e.image->height() != height) continue;
    // The dialog works on its own copy, so later changes to the caller's image do not reach the
    // composite. Shared ownership lets a worker hold on to the copy too.
    auto copy = std::make_shared<kimage::Dib>(e.image->clone());
    if (copy->empty()) continue;  // no memory for this one: it is not offered
    CompositeChannel c;
    c.name = file_part(e.path);
    c.image = std::move(copy);
    c.source = e.image;
    c.resolution = e.resolution;
    sources_.push_back(std::move(c));
  }
  // Without sources the composite stays empty, and Compose and Recompose then return at once.
  if (!sources_.empty()) composite_ = MakeCompositeBitmap(width, height);
  notice_.composite = composite();
  Create();
  window_exists_ = true;
  return true;
}

bool CDialogColorComposite::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The lists are filled first, because UpdateControls reads their counts and selection to decide
  // what is enabled.
  FillSourceLists();
  UpdateControls();
  EnableControl(kSourceOrder, sources_.size() > 1);
  const QFontMetrics fm(font());
  list_->setColumnWidth(0, std::max(24, fm.horizontalAdvance(ui::translated_text(u"ids_en")) + 10));
  list_->setColumnWidth(1, std::max(24, fm.horizontalAdvance(ui::translated_text(u"ids_dye")) + 10));
  return true;
}

void CDialogColorComposite::closeEvent(QCloseEvent* e) {
  DestroyWindow();
  e->accept();
}

void CDialogColorComposite::DestroyWindow() {
  // A second call does nothing, so one closing sends one closing notice.
  if (!window_exists_) return;
  // The wait comes while window_exists_ is still true, so a result under way is still taken over
  // and reported before everything is dropped.
  FinishComposing();
  window_exists_ = false;
  hide();
  composite_.reset();
  // The bitmap is gone, so the pointer to it must not stay in the notice. The closing notice
  // itself goes out last, when the dialog holds no image or source.
  notice_.composite = nullptr;
  sources_.clear();
  FillSourceLists();
  Notify(kNoticeClosing);
}

void CDialogColorComposite::FillSourceLists() {
  filling_ = true;
  auto* combo = control_as<QComboBox>(kSources);
  combo->clear();
  list_->clear();
  // A source is either a row of the list or an entry of the combo box, and both keep its index.
  // With A, B and C and just B in the composite, the list holds B with 1 and the combo box A with
  // 0 and C with 2.
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const CompositeChannel& s = sources_[i];
    if (s.in_composite) {
      auto* item = new QTreeWidgetItem(list_);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      item->setCheckState(0, s.visible ? Qt::Checked : Qt::Unchecked);
      // Column 1 carries the index for the dye painting, column 0 for selected_source and the
      // handlers.
      item->setData(1, kRoleSource, static_cast<int>(i));
      item->setText(2, QString::fromStdU16String(s.name));
      item->setData(0, kRoleSource, static_cast<int>(i));
    } else {
      combo->addItem(QString::fromStdU16String(s.name), static_cast<int>(i));
    }
  }
  // No row is selected after a refill, so in Selected mode nothing can be adjusted until the user
  // picks a channel.
  list_->clearSelection();
  filling_ = false;
}

int CDialogColorComposite::selected_source() const {
  const int row = selected_row(list_);
  return row < 0 ? -1 : list_->topLevelItem(row)->data(0, kRoleSource).toInt();
}

void CDialogColorComposite::SelectRow(int row) {
  list_->clearSelection();
  // A row out of range leaves the list with no selection.
  if (row >= 0 && row < list_->topLevelItemCount()) list_->topLevelItem(row)->setSelected(true);
}

bool CDialogColorComposite::has_target() const {
  // Mode 0 is All, where changes go to the overall settings; mode 1 is Selected and needs a
  // selected row. In both, an empty list means there is nothing to adjust.
  return list_->topLevelItemCount() > 0 && (mode_ == 0 || selected_source() >= 0);
}

CompositeChannel* CDialogColorComposite::target_channel() {
  const int s = selected_source();
  // Null in All mode as well as without a selection. Handlers test has_target first, so that null
  // then means the overall settings.
  return mode_ == 1 && s >= 0 ? &sources_[static_cast<std::size_t>(s)] : nullptr;
}

void CDialogColorComposite::UpdateControls() {
  auto* combo = control_as<QComboBox>(kSources);
  const bool rows = list_->topLevelItemCount() > 0;
  const int sel = selected_source();
  EnableControl(kSources, combo->count() > 0);
  EnableControl(kAdd, combo->count() > 0);
  EnableControl(kDelete, sel >= 0);
  // A background channel keeps its own colours, so it has no dye to set.
  EnableControl(kSetColor, sel >= 0 && !sources_[static_cast<std::size_t>(sel)].background);
  EnableControl(kNew, rows);
  const bool target = has_target();
  for (int id : {kZero, kLeft, kRight, kUp, kDown, kBestFit, kReset}) EnableControl(id, target);
  for (QSlider* s : sliders_) s->setEnabled(target);
  const CompositeChannel* ch = mode_ == 1 && sel >= 0 ? &sources_[static_cast<std::size_t>(sel)] : nullptr;
  // In Selected mode without a row the texts are blank and the sliders rest at neutral, although
  // no channel has those values.
  const bool shown = mode_ == 0 || ch;
  const int values[3] = {mode_ == 0 ? brightness_
                         : ch       ? ch->brightness
                                    : kNeutral,
                         mode_ == 0 ? contrast_
                         : ch       ? ch->contrast
                                    : kNeutral,
                         mode_ == 0 ? gamma_
                         : ch       ? ch->gamma
                                    : kNeutral};
  const int sx = mode_ == 0 ? shift_x_ : ch ? ch->shift_x : 0, sy = mode_ == 0 ? shift_y_ : ch ? ch->shift_y : 0;
  SetDlgItemText(kShiftX, shown ? QString::asprintf("X:%3d", sx) : QStringLiteral("X:"));
  SetDlgItemText(kShiftY, shown ? QString::asprintf("Y:%3d", sy) : QStringLiteral("Y:"));
  // Setting a slider signals a change. Without the flag OnSlider would write the shown value back,
  // start a composing and come here again.
  filling_ = true;
  for (int i = 0; i < 3; ++i) {
    SetDlgItemText(kSliderTexts[i], shown ? QString::number(values[i]) : QString());
    // Slider positions mirror the settings: 70 is shown at position 30. OnSlider turns it back the
    // same way, so the two must change together.
    sliders_[i]->setValue(100 - (shown ? values[i] : kNeutral));
  }
  const QSignalBlocker block(combo);
  // The remembered index is held inside the list: index 2 with two entries left becomes 1, and an
  // empty list gets -1.
  combo->setCurrentIndex(combo->count() ? std::min(combo_index_, combo->count() - 1) : -1);
  CheckDlgButton(kAll, mode_ == 0);
  CheckDlgButton(kSelected, mode_ == 1);
  filling_ = false;
}

ComposeJob CDialogColorComposite::MakeJob() const {
  ComposeJob job;
  // The job holds plain pointers to the images, so something must keep those alive while it is
  // used. Background channels need no special case: their dye is white, which leaves their bytes
  // unchanged.
  for (const CompositeChannel& s : sources_)
    if (s.in_composite && s.visible)
      job.channels.push_back({s.image.get(), s.color, s.brightness, s.contrast, s.gamma, s.shift_x, s.shift_y});
  job.brightness = brightness_, job.contrast = contrast_, job.gamma = gamma_;
  job.shift_x = shift_x_, job.shift_y = shift_y_;
  job.raw = raw_;
  return job;
}

void CDialogColorComposite::Compose() {
  if (composite_.empty()) return;
  // Waits for the worker, since its result would otherwise land on top of the image made here.
  FinishComposing();
  ++generation_;  // a composing still under way is out of date now
  // The composite takes its resolution from the first visible channel in source order; with none
  // the last value stays.
  for (const CompositeChannel& s : sources_)
    if (s.in_composite && s.visible) {
      notice_.resolution = s.resolution;
      break;
    }
  // Runs on the calling thread and writes straight into composite_. No notice is sent: callers do
  // that where it is wanted.
  kanalysis::Compose(composite_, MakeJob());
}

void CDialogColorComposite::Recompose() {
  if (composite_.empty()) return;
  // Requests during a run melt into one: ten slider steps while the worker is busy lead to one
  // more run. That run reads the settings when it starts, so it shows the newest state.
  if (busy_) {
    pending_ = true;
    return;
  }
  StartWorker();
}

namespace {
// What a worker composes: its own images' owners keep them alive whatever the dialog does meanwhile.
struct WorkerJob {
  ComposeJob job;
  std::vector<std::shared_ptr<const kimage::Dib>> keep;
  int width = 0, height = 0;
};
}  // namespace

void CDialogColorComposite::StartWorker() {
  // The last worker may have finished without being joined, and assigning to a joinable thread
  // object would end the program.
  if (worker_.joinable()) worker_.join();
  auto w = std::make_shared<WorkerJob>();
  w->job = MakeJob();
  // Sources may be reset, reordered or cleared while the worker reads their pixels; these extra
  // owners keep the images in memory until it is done.
  for (const CompositeChannel& s : sources_)
    if (s.in_composite && s.visible) w->keep.push_back(s.image);
  w->width = composite_.width(), w->height = composite_.height();
  busy_ = true;
  // The job just made already holds the newest settings, so earlier requests are met.
  pending_ = false;
  // Override cursors stack up, so each one set here needs the one restore in OnComposed.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // The window handle and the generation are copied out here so the worker does not touch the
  // dialog's members.
  const ui::Hwnd me = hwnd();
  const std::uint64_t gen = ++generation_;
  worker_ = std::thread([w, me, gen] {
    // The worker fills a bitmap of its own, and composite_ stays whole for whoever is showing it.
    // Even when there is no memory for the bitmap the message is posted, as nothing else ends the
    // busy state.
    auto out = std::make_unique<kimage::Dib>(MakeCompositeBitmap(w->width, w->height));
    if (*out) kanalysis::Compose(*out, w->job);
    ui::PostMessageOwned(me, kMsgComposed, std::move(out), static_cast<ui::LPARAM>(gen));
  });
}

ui::LRESULT CDialogColorComposite::OnComposed(ui::Message& m) {
  std::unique_ptr<kimage::Dib> out = m.payload.take_as<kimage::Dib>();
  // Posting is the worker's last step, so this join hardly waits.
  if (worker_.joinable()) worker_.join();
  if (busy_) QApplication::restoreOverrideCursor();
  busy_ = false;
  // Compose and StartWorker each raise the generation. A result with an older number is dropped,
  // but the cursor and busy_ have been put right by then.
  const bool current = static_cast<std::uint64_t>(m.lParam) == generation_;
  if (current && out && !out->empty() && !composite_.empty() && window_exists_) {
    // The swap puts the new pixels into the same object, and the old ones are freed with out.
    composite_.swap(*out);
    notice_.composite = &composite_;
    for (const CompositeChannel& s : sources_)
      if (s.in_composite && s.visible) {
        notice_.resolution = s.resolution;
        break;
      }
    // The result window opening in the main frame takes the focus from the dialog the user works
    // in (or the picker just closed, whose focus is still on its way back): the dialog takes it back.
    const bool first = notice_.result_window == ui::Hwnd::null;
    const QWidget* was = QApplication::activeWindow();
    // Having no active window also counts as the user being in the dialog. Otherwise the parents
    // are followed upwards, so a picker opened from this dialog counts as well.
    bool ours = !was;
    for (const QWidget* w = was; w && !ours; w = w->parentWidget()) ours = w == this;
    Notify(kNoticeChanged);
    if (first && ours && notice_.result_window != ui::Hwnd::null)
      QTimer::singleShot(0, this, [this] {
        if (window_exists_) activateWindow();
      });
  }
  // The run that was asked for meanwhile starts here; after closing, the request is let go.
  if (pending_ && window_exists_) StartWorker();
  return 0;
}

void CDialogColorComposite::FinishComposing() {
  // busy_ is cleared in OnComposed alone, so after the join the messages must be pumped or this
  // would loop forever. It is a loop because OnComposed may start another run for a pending
  // request.
  while (busy_) {
    if (worker_.joinable()) worker_.join();
    ui::pump_messages();
  }
}

void CDialogColorComposite::Notify(int kind) {
  // The pointer is set anew before each notice, so the sink does not get one from before a reset.
  notice_.composite = composite();
  if (notice_sink()) notice_sink()(notice_, kind);
}

void CDialogColorComposite::RecomposeAndNotify() {
  UpdateControls();
  // The notice follows from OnComposed once the worker's image is in place; nothing is sent from
  // here.
  Recompose();
}

void CDialogColorComposite::OnAdd() {
  auto* combo = control_as<QComboBox>(kSources);
  const int n = combo->count();
  combo_index_ = combo->currentIndex();
  if (combo_index_ < 0 || combo_index_ >= n) return;
  CompositeChannel& s = sources_[static_cast<std::size_t>(combo->itemData(combo_index_).toInt())];
  CDialogAddChannel dlg(QString::fromStdU16String(s.name), s.color, this);
  // At most one channel of the composite may be the background, so the choice is offered while
  // there is none.
  dlg.background_allowed = std::none_of(sources_.begin(), sources_.end(),
                                        [](const CompositeChannel& c) { return c.in_composite && c.background; });
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  // The reset comes before the new values, because it takes the channel out of the composite
  // again.
  s.reset();
  s.in_composite = true;
  s.background = dlg.background;
  s.color = dlg.background ? kWhite : dlg.selected();
  // The added source leaves the combo box, so the last index is now n - 2. Adding the last of
  // three moves the choice from 2 to 1; adding the sole one gives 0.
  combo_index_ = std::max(0, std::min(combo_index_, n - 2));
  FillSourceLists();
  RecomposeAndNotify();
}

void CDialogColorComposite::OnDelete() {
  const int s = selected_source();
  if (s < 0) return;
  const int n = control_as<QComboBox>(kSources)->count();
  // The deleted source returns to the combo box, which makes n the last valid index. An empty box
  // reports -1, which becomes 0.
  combo_index_ = std::max(0, std::min(control_as<QComboBox>(kSources)->currentIndex(), n));
  sources_[static_cast<std::size_t>(s)].reset();
  FillSourceLists();
  RecomposeAndNotify();
}

void CDialogColorComposite::EditColor(int row) {
  if (row < 0 || row >= list_->topLevelItemCount()) return;
  CompositeChannel& s = sources_[static_cast<std::size_t>(list_->topLevelItem(row)->data(0, kRoleSource).toInt())];
  // Double clicks arrive here without passing the disabled Set Color button, so the background is
  // tested again.
  if (s.background) return;
  CDialogSelectColor dlg(QString::fromStdU16String(s.name), s.color, this);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  s.color = dlg.selected();
  // A repaint is enough to show the new dye and, unlike a refill, keeps the row selected.
  list_->viewport()->update();
  RecomposeAndNotify();
}

void CDialogColorComposite::OnSetColor() { EditColor(selected_row(list_)); }

void CDialogColorComposite::ToggleVisible(int row) {
  if (row < 0 || row >= list_->topLevelItemCount()) return;
  QTreeWidgetItem* item = list_->topLevelItem(row);
  CompositeChannel& s = sources_[static_cast<std::size_t>(item->data(0, kRoleSource).toInt())];
  // The channel's flag is flipped and the check box then set from it, so the two agree whatever
  // the click did. The guard stops that change from toggling once more.
  s.visible = !s.visible;
  filling_ = true;
  item->setCheckState(0, s.visible ? Qt::Checked : Qt::Unchecked);
  filling_ = false;
  Recompose();
}

void CDialogColorComposite::OnMode() {
  mode_ = IsDlgButtonChecked(kAll) ? 0 : 1;
  // The mode decides where later changes go and leaves the image as it is, so nothing is composed.
  UpdateControls();
}

void CDialogColorComposite::OnShift(int dx, int dy) {
  if (!has_target()) return;
  // The overall shift is added to each channel's own: an overall 5 and a channel's -2 place it at
  // 3. Moving one of them leaves the other alone.
  if (CompositeChannel* c = target_channel()) c->shift_x += dx, c->shift_y += dy;
  else if (mode_ == 0) shift_x_ += dx, shift_y_ += dy;
  RecomposeAndNotify();
}

void CDialogColorComposite::OnZero() {
  if (!has_target()) return;
  if (CompositeChannel* c = target_channel()) c->shift_x = c->shift_y = 0;
  else if (mode_ == 0) shift_x_ = shift_y_ = 0;
  RecomposeAndNotify();
}

void CDialogColorComposite::OnSlider(int id) {
  if (!has_target()) return;
  // Turns the mirrored position back into a setting: position 30 means 70.
  const int v = 100 - slider(id)->value();
  CompositeChannel* c = target_channel();
  // With no target channel the pointer leads to the dialog's own field, which is the overall
  // setting.
  int* field = id == kBrightness ? (c ? &c->brightness : &brightness_)
               : id == kContrast ? (c ? &c->contrast : &contrast_)
                                 : (c ? &c->gamma : &gamma_);
  *field = v;
  RecomposeAndNotify();
}

void CDialogColorComposite::OnReset() {
  if (!has_target()) return;
  // The shifts stay; those are cleared by OnZero.
  if (CompositeChannel* c = target_channel()) c->brightness = c->contrast = c->gamma = kNeutral;
  else if (mode_ == 0) brightness_ = contrast_ = gamma_ = kNeutral;
  RecomposeAndNotify();
}

void CDialogColorComposite::OnBestFit() {
  std::uint32_t counters[256];
  int w = 0, h = 0;
  if (mode_ == 1) {
    CompositeChannel* c = target_channel();
    if (!c) return RecomposeAndNotify();
    // The stored copy is measured, not the adjusted look, so pressing the button again gives the
    // same values.
    DibLuminanceHistogram(c->image.get(), counters);
    w = c->image->width(), h = c->image->height();
  } else {
    // The overall fit is measured with every adjustment off, the channels' own included, while
    // dyes and shifts still apply. It needs the pixels now, hence Compose and not the worker.
    raw_ = true;
    Compose();
    DibLuminanceHistogram(&composite_, counters);
    w = composite_.width(), h = composite_.height();
  }
  const FitValues f = BestFit(counters, w, h);
  if (CompositeChannel* c = target_channel())
    c->brightness = f.brightness, c->contrast = f.contrast, c->gamma = f.gamma;
  else brightness_ = f.brightness, contrast_ = f.contrast, gamma_ = f.gamma, raw_ = false;
  RecomposeAndNotify();
}

void CDialogColorComposite::OnNew() {
  for (CompositeChannel& s : sources_) s.reset();
  shift_x_ = shift_y_ = 0;
  combo_index_ = 0;
  mode_ = 1;
  brightness_ = contrast_ = gamma_ = kNeutral;
  raw_ = false;
  FillSourceLists();
  UpdateControls();
  // Done at once, so the image is already black when the restart notice goes out.
  Compose();  // black: nothing is in the composite
  Notify(kNoticeRestart);
}

void CDialogColorComposite::OnSourceOrder() {
  if (sources_.size() <= 1) return;
  // The dialog gets a copy of the sources, and Cancel therefore changes nothing here.
  CCompositeAvaDlg dlg(sources_, this);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  const auto& copy = dlg.sources();
  // Copied channels share their images, so comparing the pointers tells whether the order or the
  // number changed. If neither did, the composite is kept as it is.
  const bool same = copy.size() == sources_.size() &&
                    std::equal(copy.begin(), copy.end(), sources_.begin(),
                               [](const CompositeChannel& a, const CompositeChannel& b) { return a.image == b.image; });
  if (same) return;
  sources_ = copy;
  // A changed order starts the composite over with all sources back in the combo box. Removed
  // sources do not return until the dialog is shown for images again.
  for (CompositeChannel& s : sources_) s.reset();
  combo_index_ = 0;
  FillSourceLists();
  UpdateControls();
  EnableControl(kSourceOrder, sources_.size() > 1);
  Compose();
  // Before the first result there is no window to update, and a notice now could open one for a
  // black image.
  if (notice_.result_window != ui::Hwnd::null) Notify(kNoticeChanged);
}

// ---- presets -------------------------------------------------------------------------------------

std::vector<std::pair<std::uint32_t, bool>> CDialogColorComposite::PresetMenuItems() {
  const bool any_visible = std::any_of(sources_.begin(), sources_.end(),
                                       [](const CompositeChannel& s) { return s.in_composite && s.visible; });
  std::vector<std::pair<std::uint32_t, bool>> items = {
      {kPresetSave, presets_.size() < kMaxCompositePresets && any_visible}, {kPresetManage, true}, {0, true}};
  // A preset can be chosen when it has as many channels as there are sources: one saved with three
  // channels is greyed out for four images.
  for (std::size_t i = 0; i < presets_.size() && i < kMaxCompositePresets; ++i)
    items.emplace_back(kPresetFirst + static_cast<std::uint32_t>(i), presets_[i].channels.size() == sources_.size());
  return items;
}

void CDialogColorComposite::OnPresetMenu(std::uint32_t result) {
  if (result == kPresetSave) SavePreset();
  else if (result == kPresetManage) ManagePresets();
  else if (result >= kPresetFirst && result < kPresetFirst + kMaxCompositePresets) ApplyPreset(result - kPresetFirst);
}

void CDialogColorComposite::SavePreset() {
  if (presets_.size() >= kMaxCompositePresets) return;
  std::vector<PresetChannel> channels;
  // Hidden channels are left out, and a preset records positions and settings but no image names.
  for (const CompositeChannel& s : sources_)
    if (s.in_composite && s.visible)
      channels.push_back({static_cast<std::int32_t>(s.color), s.brightness, s.contrast, s.gamma, s.shift_x, s.shift_y,
                          s.background ? 1 : 0});
  if (channels.empty()) return;
  CCompositeNameDlg dlg(presets_, {}, this);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  // The preset joins the list before storing, so it stays usable after a failed write until the
  // presets are next loaded.
  presets_.push_back({dlg.name, brightness_, contrast_, gamma_, shift_x_, shift_y_, std::move(channels)});
  if (!StoreCompositePresets(presets_))
    ui::MessageBox(ui::translated_text(u"ids_errgeneric"), ui::MB_OK | ui::MB_ICONWARNING, this);
}

void CDialogColorComposite::ApplyPreset(std::size_t index) {
  // The counts must match because the loop below reads one preset channel for each source.
  if (index >= presets_.size() || presets_[index].channels.size() != sources_.size()) return;
  const CompositePreset& p = presets_[index];
  brightness_ = p.brightness, contrast_ = p.contrast, gamma_ = p.gamma;
  shift_x_ = p.shift_x, shift_y_ = p.shift_y;
  // Settings go by position: the first channel to the first source, and so on. Every source ends
  // up in the composite and visible, whatever it was before.
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const PresetChannel& c = p.channels[i];
    CompositeChannel& s = sources_[i];
    s.color = static_cast<std::uint32_t>(c.color);
    s.brightness = c.brightness, s.contrast = c.contrast, s.gamma = c.gamma;
    s.shift_x = c.shift_x, s.shift_y = c.shift_y;
    s.background = c.background != 0;
    s.visible = true;
    s.in_composite = true;
    if (s.background) s.color = kWhite;
  }
  combo_index_ = 0;
  FillSourceLists();
  RecomposeAndNotify();
}

void CDialogColorComposite::ManagePresets() {
  std::vector<CompositePreset> stored;
  // The management dialog edits a fresh reading of the stored presets, and they are read again
  // after OK. presets_ thus follows what is really stored, even when the dialog could not write.
  LoadCompositePresets(stored);
  CCompositeManDlg dlg(std::move(stored), this);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  presets_.clear();
  LoadCompositePresets(presets_);
}

// ---- source order --------------------------------------------------------------------------------

CCompositeAvaDlg::CCompositeAvaDlg(std::vector<CompositeChannel> sources, QWidget* parent)
    : ui::Dialog(kAva, parent), sources_(std::move(sources)) {
  list_ = make_list(this, kList, {ui::translated_text(u"ids_name")});
  list_->setMinimumSize(320, 200);
  static_cast<QGridLayout*>(layout())->addWidget(list_, 0, 0, 6, 1);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
}

const ui::CommandTable CCompositeAvaDlg::kTable(&ui::Dialog::kCommands,
                                                {ui::on_command(kRemove, &CCompositeAvaDlg::OnRemove),
                                                 ui::on_command(kMoveUp, &CCompositeAvaDlg::OnUp),
                                                 ui::on_command(kMoveDown, &CCompositeAvaDlg::OnDown)});

bool CCompositeAvaDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  Fill(-1);
  return true;
}

// Rebuilding the list loses the selection, so the caller names the row to select; -1 selects none.
void CCompositeAvaDlg::Fill(int select) {
  list_->clear();
  for (const CompositeChannel& s : sources_) new QTreeWidgetItem(list_, {QString::fromStdU16String(s.name)});
  if (select >= 0) list_->topLevelItem(select)->setSelected(true);
  UpdateButtons();
}

void CCompositeAvaDlg::UpdateButtons() {
  // With a single source there is nothing to reorder, and it may not be removed.
  const bool on = selected_row(list_) >= 0 && sources_.size() >= 2;
  for (int id : {kRemove, kMoveUp, kMoveDown}) EnableControl(id, on);
}

void CCompositeAvaDlg::OnRemove() {
  const int row = selected_row(list_);
  if (row < 0 || sources_.size() < 2) return;  // the last source always stays
  sources_.erase(sources_.begin() + row);
  Fill(-1);
}

void CCompositeAvaDlg::OnMove(int by) {
  const int row = selected_row(list_), to = row + by;
  // Moving the first source up or the last one down does nothing.
  if (row < 0 || to < 0 || to >= static_cast<int>(sources_.size())) return;
  std::swap(sources_[static_cast<std::size_t>(row)], sources_[static_cast<std::size_t>(to)]);
  // The moved source stays selected, so repeated clicks carry it further.
  Fill(to);
}

// ---- preset names and management -----------------------------------------------------------------

CCompositeNameDlg::CCompositeNameDlg(const std::vector<CompositePreset>& presets, const std::u16string& initial,
                                     QWidget* parent)
    : ui::Dialog(kName, parent), presets_(presets), initial_(initial) {}

bool CCompositeNameDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The field takes one character more than a name may have; OnOK trims the text and then cuts it
  // to the limit.
  control_as<QLineEdit>(kNameEdit)->setMaxLength(static_cast<int>(kPresetNameMax) + 1);
  SetDlgItemText(kNameEdit, QString::fromStdU16String(initial_));
  FocusControl(kNameEdit);
  return true;
}

void CCompositeNameDlg::OnOK() {
  std::u16string n = GetDlgItemText(kNameEdit).trimmed().left(static_cast<int>(kPresetNameMax)).toStdU16String();
  // When renaming, the old name is itself among the presets, so keeping it has to be accepted
  // before the search for duplicates.
  if (!initial_.empty() && n == initial_) {
    name = n;
    return ui::Dialog::OnOK();
  }
  // Names are compared exactly, so Cells and cells count as different. A name already taken fails
  // validation, and name is left unset.
  if (std::any_of(presets_.begin(), presets_.end(), [&](const CompositePreset& p) { return p.name == n; }))
    return FailValidation(kNameEdit, u"ids_errsamename", ui::MB_ICONINFORMATION);
  name = n;
  ui::Dialog::OnOK();
}

// Changes stay in the dialog's own list until OnOK stores them, so Cancel drops every rename and
// removal.
CCompositeManDlg::CCompositeManDlg(std::vector<CompositePreset> presets, QWidget* parent)
    : ui::Dialog(kMan, parent), presets_(std::move(presets)) {
  list_ = make_list(this, kList, {ui::translated_text(u"ids_index"), ui::translated_text(u"ids_name")});
  list_->setMinimumSize(320, 220);
  list_->setColumnWidth(0, 50);
  static_cast<QGridLayout*>(layout())->addWidget(list_, 0, 0, 5, 1);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
}

const ui::CommandTable CCompositeManDlg::kTable(&ui::Dialog::kCommands,
                                                {ui::on_command(kRename, &CCompositeManDlg::OnRename),
                                                 ui::on_command(kRemove, &CCompositeManDlg::OnRemove)});

bool CCompositeManDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  Fill();
  return true;
}

void CCompositeManDlg::Fill() {
  list_->clear();
  // Numbers are shown from 1, while rows and presets_ count from 0.
  for (std::size_t i = 0; i < presets_.size(); ++i)
    new QTreeWidgetItem(list_, {QString::number(i + 1), QString::fromStdU16String(presets_[i].name)});
  UpdateButtons();
}

void CCompositeManDlg::UpdateButtons() {
  const bool one = selected_row(list_) >= 0;
  EnableControl(kRename, one);
  EnableControl(kRemove, one);
}

void CCompositeManDlg::OnRename() {
  const int row = selected_row(list_);
  if (row < 0) return;
  // Passing the present name fills the field with it and lets the user keep it.
  CCompositeNameDlg dlg(presets_, presets_[static_cast<std::size_t>(row)].name, this);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  presets_[static_cast<std::size_t>(row)].name = dlg.name;
  // Changing the one cell, without a refill, keeps the row selected.
  list_->topLevelItem(row)->setText(1, QString::fromStdU16String(dlg.name));
}

void CCompositeManDlg::OnRemove() {
  const int row = selected_row(list_);
  if (row < 0) return;
  presets_.erase(presets_.begin() + row);
  // The refill renumbers the rows after the removed one and leaves none selected.
  Fill();
}

void CCompositeManDlg::OnOK() {
  // The whole list is written in one go. After a failure the user is warned and the dialog still
  // closes with OK, upon which ManagePresets reads the stored presets again.
  if (!StoreCompositePresets(presets_))
    ui::MessageBox(ui::translated_text(u"ids_errgeneric"), ui::MB_OK | ui::MB_ICONWARNING, this);
  ui::Dialog::OnOK();
}

}  // namespace kanalysis
