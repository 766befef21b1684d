#include "composition/ui/edf_progress.h"

#include <QApplication>
#include <QProgressBar>
#include <cstdlib>
#include <cstring>

#include "kit/frame_services.h"
#include "kit/messages.h"
#include "platform/ui/frame.h"

namespace kcompose {

namespace {

constexpr ui::ControlSpec kProgressControls[] = {
    {kIdProgressLabel, ui::ControlKind::label, u"Progress:", 0, 0},
    {kIdProgressBar, ui::ControlKind::progress, u"", 0, 1},
    {kIdProgressCancel, ui::ControlKind::default_button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kProgressTemplate{kIddEdfProgress, u"IDD_EDF_SELECT", u"EDF (Extended Depth of Focus)",
                                               kProgressControls};
constexpr std::size_t kHeaderBytes = sizeof(BITMAPINFOHEADER);

std::size_t block_bytes(std::int64_t w, std::int64_t h) {
  return kHeaderBytes + static_cast<std::size_t>(h) * static_cast<std::size_t>(kedf::edf_stride(w));
}

// Runs on the job thread: it only allocates and posts. A posted file result travels as the
// message's payload, so it is freed when the dialog has gone before it arrives.
void* memory_callback(std::uintptr_t ptr, std::uint32_t, std::int32_t, std::uintptr_t user, std::int32_t code) {
  if (code != kedf::kEdfFrameCopied) ui::PostMessage(static_cast<ui::Hwnd>(user), kMsgEdfProgress, ptr, code);
  return nullptr;
}

void* file_callback(std::uintptr_t ptr, std::uint32_t w, std::int32_t h, std::uintptr_t user, std::int32_t code) {
  if (code == kedf::kEdfAllocResult) return std::malloc(block_bytes(w, h));
  if (code >= 0 && ptr != 0) {
    ui::PostMessage(static_cast<ui::Hwnd>(user), kMsgEdfProgress, ptr, code,
                    ui::Payload::from_malloc(reinterpret_cast<void*>(ptr)));
    return nullptr;
  }
  if (code != kedf::kEdfFrameCopied) ui::PostMessage(static_cast<ui::Hwnd>(user), kMsgEdfProgress, ptr, code);
  return nullptr;
}

ui::Hwnd main_frame_hwnd() { return kapp::frame() ? kapp::frame_window()->hwnd() : ui::Hwnd::null; }

}  // namespace

const ui::MessageTable CEDFProgessDlg::kMessages =
    ui::message_table<CEDFProgessDlg>(&ui::Dialog::kMessages, {{kMsgEdfProgress, &CEDFProgessDlg::OnProgress}});

const ui::CommandTable CEDFProgessDlg::kTable(&ui::Dialog::kCommands,
                                              {ui::on_command(kIdProgressCancel, &CEDFProgessDlg::OnCancel)});

CEDFProgessDlg::CEDFProgessDlg(std::vector<const kimage::Dib*> imgs, int m, int a, const kedf::EdfOptions* o, int flag,
                               QWidget* parent)
    : ui::Dialog(kProgressTemplate, parent),
      sourceKind(kEdfFromWindows),
      method(m),
      alignMode(a),
      options(o),
      resultFlag(flag),
      images(std::move(imgs)) {
  if (images.empty() || !images.front()) return;
  const kimage::Dib& first = *images.front();
  kimage::Dib d = kimage::Dib::allocate(block_bytes(first.width(), std::abs(first.height())));
  if (d.empty()) return;
  std::memcpy(d.data(), first.data(), kHeaderBytes);
  auto* h = d.header();
  h->biSize = kHeaderBytes;
  h->biBitCount = 24;
  h->biCompression = 0;
  h->biClrUsed = 0;
  h->biClrImportant = 0;
  h->biSizeImage = static_cast<std::uint32_t>(d.size() - kHeaderBytes);
  result = std::make_unique<kimage::Dib>(std::move(d));
}

CEDFProgessDlg::CEDFProgessDlg(std::vector<std::u16string> paths, int m, int a, const kedf::EdfOptions* o, int flag,
                               QWidget* parent)
    : ui::Dialog(kProgressTemplate, parent),
      sourceKind(kEdfFromFiles),
      method(m),
      alignMode(a),
      options(o),
      resultFlag(flag),
      filePaths(std::move(paths)) {}

CEDFProgessDlg::~CEDFProgessDlg() {
  // Whatever way the dialog goes, no job outlives the buffers it reads and writes.
  if (started_) kedf::edf_engine_cancel();
  if (cancelling_) QApplication::restoreOverrideCursor();
}

bool CEDFProgessDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  if (report_to == ui::Hwnd::null) report_to = main_frame_hwnd();
  auto* bar = control_as<QProgressBar>(kIdProgressBar);
  bar->setRange(0, 100);
  bar->setMinimumWidth(ui::scale96(240));
  StartJob();
  return true;
}

void CEDFProgessDlg::StartJob() {
  control_as<QProgressBar>(kIdProgressBar)->setValue(0);
  const std::uint32_t mode = kedf::edf_mode(static_cast<std::uint32_t>(method), static_cast<std::uint32_t>(alignMode));
  const auto user = static_cast<std::uintptr_t>(hwnd());
  if (sourceKind == kEdfFromFiles) {
    std::vector<const char16_t*> p;
    for (const std::u16string& s : filePaths) p.push_back(s.c_str());
    started_ = kedf::edf_engine_start_files(p.data(), p.size(), mode, *options, file_callback, user);
    return;
  }
  if (!result) return;
  std::vector<const unsigned char*> pixels;
  for (const kimage::Dib* d : images) pixels.push_back(d->data() + d->header()->biSize);
  started_ = kedf::edf_engine_start_memory(pixels.data(), pixels.size(), result->width(), std::abs(result->height()),
                                           mode, *options, result->data() + kHeaderBytes, memory_callback, user);
}

ui::LRESULT CEDFProgessDlg::OnProgress(ui::Message& m) {
  const int code = static_cast<int>(m.lParam);
  if (code < 0) {
    const bool asked = cancelling_;
    EndJob();
    // The user's own Cancel tells nothing.
    if (sourceKind == kEdfFromFiles && !asked) {
      std::unique_ptr<std::u16string> path;
      const std::size_t index = m.wParam;
      if ((code == kedf::kEdfSizeDiffers || code == kedf::kEdfCannotOpen) && index < filePaths.size())
        path = std::make_unique<std::u16string>(filePaths[index]);
      // The main frame's error message: wParam the code, the path (or nothing) as its payload.
      const auto w = static_cast<ui::WPARAM>(static_cast<std::intptr_t>(code));
      ui::PostMessage(report_to, kapp::msg::kEdfJobError, w, 0,
                      path ? ui::Payload::of(std::move(path)) : ui::Payload());
    }
    return 0;
  }
  if (code > 100) return 0;
  control_as<QProgressBar>(kIdProgressBar)->setValue(code);
  if (m.wParam == 0) return 0;
  std::unique_ptr<kimage::Dib> out;
  if (sourceKind == kEdfFromFiles) {
    void* block = m.payload.release();
    if (block) {
      const auto* h = static_cast<const BITMAPINFOHEADER*>(block);
      out = std::make_unique<kimage::Dib>(kimage::Dib::adopt(block, block_bytes(h->biWidth, std::abs(h->biHeight))));
    }
  } else {
    out = std::move(result);
  }
  // A result that beat the user's Cancel is dropped, as the cancelled job's would be.
  if (out && !cancelling_) ui::PostMessageOwned(report_to, kapp::msg::kEdfResult, std::move(out), resultFlag);
  EndJob();
  return 0;
}

// The job has sent its last report: it reads and writes no buffer of the dialog any more.
void CEDFProgessDlg::EndJob() {
  started_ = false;
  if (cancelling_) QApplication::restoreOverrideCursor();
  cancelling_ = false;
  ui::Dialog::OnCancel();
}

// The job stops at its next check point, which can be a frame's fusion away: rather than hold this
// thread until then, the dialog asks it to stop and stays, under the wait cursor, until its report.
void CEDFProgessDlg::OnCancel() {
  if (!started_) return ui::Dialog::OnCancel();
  if (cancelling_) return;
  cancelling_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  control(kIdProgressCancel)->setEnabled(false);
  kedf::edf_engine_request_cancel();
}

}  // namespace kcompose
