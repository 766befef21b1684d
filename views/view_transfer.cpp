#include "views/view_transfer.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QProcess>

#include "app/identity.h"
#include "image/qt/dib_qimage.h"
#include "measure/layers/blob.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "views/text.h"
#include "views/vantor_view.h"

namespace kviews {

namespace {
CVantorView* view_of(ui::CommandTarget* t) { return dynamic_cast<CVantorView*>(t); }
bool still_kind(const CVantorView* v) {
  return v->kind() == kKindStill || v->kind() == kKindLiveStitch || v->kind() == kKindLiveEdf;
}
}  // namespace

std::u16string ExternalApplication() {
  return kbase::SettingsStore::instance().GetProfileString(u"Settings", u"External", u"");
}

bool OpenInExternalApplication(CVantorView& v) {
  const std::u16string program = ExternalApplication();
  if (program.empty() || !still_kind(&v)) return false;
  if (v.image_modified() && !v.Save()) return false;
  if (!v.titled()) return false;
  // The path goes to the program as one argument, never through a shell.
  return QProcess::startDetached(QString::fromStdU16String(program), {QString::fromStdU16String(v.path())});
}

bool DeepCopy(CVantorView& v) {
  const kimage::Dib out = v.RenderWithOverlays(nullptr, nullptr);
  if (out.empty()) return false;
  const QImage img = kimage::dib_to_qimage(out);
  if (img.isNull()) return false;
  QApplication::clipboard()->setImage(img);
  return true;
}

void install_view_transfer() {
  using E = ui::CommandTable::Entry;
  CVantorView::AddCommands({
      E{transfercmd::kExternalApplication, transfercmd::kExternalApplication, 0,
        [](ui::CommandTarget* t, std::uint32_t) { OpenInExternalApplication(*view_of(t)); },
        [](ui::CommandTarget* t, ui::CommandState& s) {
          s.Enable(!ExternalApplication().empty() && still_kind(view_of(t)) && view_of(t)->HasImage());
        }},
      E{transfercmd::kDeepCopy, transfercmd::kDeepCopy, 0, [](ui::CommandTarget* t, std::uint32_t) { DeepCopy(*view_of(t)); },
        [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(view_of(t)->HasImage()); }},
      E{transfercmd::kExportLayers, transfercmd::kExportLayers, 0,
        [](ui::CommandTarget* t, std::uint32_t) {
          CVantorView* v = view_of(t);
          const QString path = QFileDialog::getSaveFileName(v->window(), QString(), QString(),
                                                            tr_key(u"ids_msmfilter"));
          if (path.isEmpty()) return;
          QString file = path;
          if (!file.endsWith(QStringLiteral(".msm"), Qt::CaseInsensitive) && !file.contains('.')) file += ".msm";
          const kbase::FileResult r = kmeasure::ExportMeasurementFile(v->layers(), file.toStdU16String());
          if (!r) ui::MessageBox(QString::fromStdString(r.message), ui::MB_OK | ui::MB_ICONWARNING, v->window());
        },
        [](ui::CommandTarget* t, ui::CommandState& s) {
          s.Enable(!kapp::IsAstronomyEdition && view_of(t)->layers().CountLayerObjects() > 0);
        }},
      E{transfercmd::kImportLayers, transfercmd::kImportLayers, 0,
        [](ui::CommandTarget* t, std::uint32_t) {
          CVantorView* v = view_of(t);
          const QString path = QFileDialog::getOpenFileName(v->window(), QString(), QString(), tr_key(u"ids_msmfilter"));
          if (path.isEmpty()) return;
          if (kmeasure::ImportMeasurementFile(v->layers(), path.toStdU16String())) v->viewport()->update();
        },
        [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(!kapp::IsAstronomyEdition && view_of(t)->HasImage()); }},
  });
}

}  // namespace kviews
