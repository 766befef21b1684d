#include "views/open_save/install.h"

#include <QApplication>
#include <QClipboard>
#include <QUrl>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "files/download.h"
#include "files/save_info.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/prefs_host.h"
#include "kit/recent_files.h"
#include "measure/layers/blob.h"
#include "outside/fennick/fennick.h"
#include "platform/base/md5.h"
#include "platform/base/paths.h"
#include "platform/ui/message_box.h"
#include "views/open_save/download_dialog.h"
#include "views/open_save/open_dialog.h"
#include "views/open_save/save_dialog.h"
#include "views/open_save/save_road.h"
#include "views/text.h"
#include "views/vantor_frame.h"

namespace kviews {

namespace {

constexpr std::size_t kResolutionOffset = 48;
constexpr std::size_t kDigestOffset = 16;
constexpr std::size_t kLengthOffset = 32;

std::vector<std::uint8_t>& blob_template() {
  static std::vector<std::uint8_t> t;
  return t;
}

QWidget* main_window() { return kapp::frame_widget(); }

bool is_address(const std::u16string& path) {
  const QUrl u(QString::fromStdU16String(path));
  return u.isValid() && u.scheme().size() > 1;
}

}  // namespace

std::vector<std::uint8_t> calibration_blob(double r) {
  std::vector<std::uint8_t> b = blob_template();
  if (b.size() < kResolutionOffset + sizeof r) return {};
  std::memcpy(b.data() + kResolutionOffset, &r, sizeof r);
  const kbase::Md5Digest d = kbase::md5(b.data() + kLengthOffset, b.size() - kLengthOffset);
  std::memcpy(b.data() + kDigestOffset, d.data(), d.size());
  return b;
}

bool OpenDocumentFile(const std::u16string& path) {
  if (path.empty()) return false;
  QString p = QString::fromStdU16String(path);
  const bool address = is_address(path);
  if (!address) {
    // A link opens its target; one whose target cannot be found opens under its own path. The
    // name's bytes go to the file system as they are, also where they are no UTF-8.
    std::u16string name = kbase::absolute_path_u16(path);
    std::error_code ec;
    const std::filesystem::path link = kbase::path_from_u16(name);
    if (std::filesystem::is_symlink(link, ec)) {
      std::filesystem::path target = std::filesystem::read_symlink(link, ec);
      if (!ec && target.is_relative()) target = link.parent_path() / target;
      if (!ec && std::filesystem::exists(target, ec)) name = kbase::path_to_u16(target.lexically_normal());
    }
    p = QString::fromStdU16String(name);
  }
  // An open window of the file comes to the front, even when its file has gone from the disk
  // since; a new one enters the recent files.
  for (CVantorView* v : CVantorView::image_views())
    if (v->titled() && QString::fromStdU16String(v->path()).compare(p, Qt::CaseInsensitive) == 0) {
      v->activate_frame();
      return true;
    }
  if (!address && !kbase::path_exists_u16(p.toStdU16String())) {
    ui::MessageBox(QStringLiteral("%1\n%2").arg(tr_key(u"ids_filenofound"), p), ui::MB_OK | ui::MB_ICONINFORMATION,
                   main_window());
    return false;
  }
  const std::u16string full = p.toStdU16String();
  if (!OpenImageWindow(full)) return false;
  kapp::recent_files().Add(full);
  return true;
}

void install_open_save() {
  // The calibration-only blob as the layer library writes it, from an empty manager made here once.
  {
    kmeasure::CLayerManager empty(kmeasure::ViewWindow{}, nullptr);
    blob_template() = kmeasure::WriteBlobBytes(empty);
  }
  set_calibration_blob_writer([](double r) { return calibration_blob(r); });

  ViewServices& s = view_services();
  s.save = [](CVantorView* v) { return SaveView(v); };
  s.save_as = [](CVantorView* v) { return SaveViewAs(v); };
  s.quick_save = [](CVantorView* v) { return QuickSaveView(v); };
  s.save_to = [](CVantorView* v, const std::u16string& path) { return SaveViewTo(v, path); };
  s.can_save = [](const CVantorView* v) { return CanSave(v); };
  s.can_save_as = [](const CVantorView* v) { return CanSaveAs(v); };
  s.can_quick_save = [](const CVantorView* v) { return CanQuickSave(v); };
  s.download = [](const std::u16string& url, std::vector<std::uint8_t>& data, QWidget* owner) {
    return DownloadWithProgress(url, data, owner);
  };
  kapp::shell_hooks().confirm_pending_downloads = [] { return ConfirmPendingDownloads(); };

  // The preferences' file-format page: each format's options as the defaults of later saves.
  kapp::PreferencesHost& prefs = kapp::preferences_host();
  prefs.format_has_options = [](const std::u16string& ext) { return ostrel_bDlg(Fennick_GetExtFmt(ext.c_str())) != 0; };
  prefs.format_options = [](const std::u16string& ext, QWidget* owner) {
    if (ext == u"kvq" && !kapp::IsAstronomyEdition) {
      CKvqDlg(true, owner).DoModal();
    } else if ((ext == u"fit" || ext == u"fits") && kapp::IsAstronomyEdition) {
      CFitsDlg(true, 12, owner).DoModal();  // 12 bits, so that the stretch is offered
    } else {
      const std::int32_t id = Fennick_GetExtFmt(ext.c_str());
      FormatOptions o{};
      ostrel_get_default(&o, id);
      RunFormatOptionsDialog(o, id, owner, 1);
    }
  };

  kapp::ImageWindowHooks& h = kapp::image_window_hooks();
  h.open_path = [](const std::u16string& path) { return OpenDocumentFile(path); };
  h.file_open = [] {
    // Each file on its own: a failure is reported and the others still open.
    for (const QString& p : RunOpenDialog(main_window()))
      if (!p.isEmpty()) OpenDocumentFile(p.toStdU16String());
  };
  h.open_url = [] {
    COpenurlDlg d(main_window());
    if (d.DoModal() != static_cast<int>(ui::IDOK) || d.url.isEmpty() || !kapp::frame()) return;
    // An address of a file the image-file library reads is an image; anything else a video stream.
    const QString file = QUrl(d.url).fileName();
    const int dot = file.lastIndexOf(QLatin1Char('.'));
    const bool image = dot > 0 && Fennick_GetExtFmt(file.mid(dot + 1).toStdU16String().c_str()) >= 0;
    if (image && kfiles::is_download_address(d.url.toStdU16String())) OpenDocumentFile(d.url.toStdU16String());
    else
      ui::PostMessageOwned(kapp::frame_window()->hwnd(), kapp::msg::kOpenVideoOrStream,
                           std::make_unique<std::u16string>(d.url.toStdU16String()), 1);
  };
}

}  // namespace kviews
