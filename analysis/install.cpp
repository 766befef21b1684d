#include "analysis/install.h"

#include <QDockWidget>
#include <QPoint>
#include <array>
#include <atomic>

#include "analysis/analysis_commands.h"
#include "analysis/command_icons.h"
#include "analysis/composite/composite_dialog.h"
#include "analysis/composite/dye_file.h"
#include "analysis/composite/dye_list_dialog.h"
#include "analysis/count/export_options_dialog.h"
#include "analysis/count_commands.h"
#include "analysis/histogram/histogram_pane.h"
#include "analysis/manual_count_commands.h"
#include "analysis/surface/surface_dialog.h"
#include "camera_sdk/include/quilmar.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "outside/corvane/corvane.h"
#include "views/live/live_ids.h"
#include "views/strip_commands.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kanalysis {

namespace {

kviews::CVantorView* view_of(ui::CommandTarget* t) { return static_cast<kviews::CVantorView*>(t); }

bool can_plot(const kviews::CVantorView* v) {
  return v->kind() == kviews::kKindStill && v->CanEdit() && v->image() && v->image()->bit_count() == 24;
}

bool composite_format(const kimage::Dib* d) {
  return d && (d->bit_count() == 24 || (d->bit_count() == 8 && kimage::dib_is_color(d) == 0));
}

kviews::CVantorView* view_by_handle(ui::Hwnd h) {
  if (h == ui::Hwnd::null) return nullptr;
  for (kviews::CVantorView* v : kviews::CVantorView::image_views())
    if (v->hwnd() == h) return v;
  return nullptr;
}

// The result window of the composite: the first change opens it, later ones replace its image.
long show_composite(CompositeNotice& n, int kind) {
  switch (kind) {
    case kNoticeChanged: {
      if (!n.composite) return -1;
      kimage::Dib copy = n.composite->clone();
      if (copy.empty()) return -1;
      kviews::CVantorView* v = view_by_handle(n.result_window);
      if (v) v->ReplaceImage(std::move(copy));
      else v = kviews::OpenImageInNewWindow(std::move(copy));
      if (!v) return -1;
      v->SetResolution(n.resolution);
      v->set_composite_mark(true);
      n.result_window = v->hwnd();
      return 0;
    }
    case kNoticeRestart:
      if (kviews::CVantorView* v = view_by_handle(n.result_window)) {
        v->set_composite_mark(false);
        ui::SendMessage(v->frame()->hwnd(), kviews::msg::kFrameCloseNow);
      }
      n.result_window = ui::Hwnd::null;
      return 0;
    default:
      for (kviews::CVantorView* v : kviews::CVantorView::image_views()) v->set_composite_mark(false);
      return 0;
  }
}

// Every image window of the reference's size and kind of pixels, in opening order; each is marked
// so that it stays open while the composite uses it.
std::vector<CompositeEntry> composite_entries(const kviews::CVantorView* ref) {
  std::vector<CompositeEntry> entries;
  const kimage::Dib* r = ref->image();
  for (kviews::CVantorView* v : kviews::CVantorView::image_views()) {
    const kimage::Dib* d = v->image();
    if (!composite_format(d) || d->width() != r->width() || d->height() != r->height()) continue;
    const std::u16string name = v->titled() ? v->path() : v->TitleText().toStdU16String();
    entries.push_back({name, d, v->save_info().resolution});
    v->set_composite_mark(true);
  }
  return entries;
}

void run_composite(kviews::CVantorView* v) {
  if (!composite_format(v->image()) || v->composite_mark() || CDialogColorComposite::exists()) return;
  QWidget* owner = kapp::frame() ? kapp::frame_widget() : v->window();
  CDialogColorComposite& dlg = CDialogColorComposite::instance(owner);
  if (!dlg.ShowForImages(owner, composite_entries(v))) return;
  dlg.adjustSize();
  dlg.move(owner->geometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
  dlg.show();
}

// The thumbnail strip's composite: the selected pictures in the order they were selected, of the
// first usable one's size.
bool strip_composite_enabled(const kviews::StripPicks& picks) {
  const auto sel = picks.selected_images();
  if (sel.empty() || CDialogColorComposite::exists()) return false;
  const kviews::CVantorView* first = sel.front();
  return !first->composite_mark() && composite_format(first->image());
}

void run_strip_composite(const kviews::StripPicks& picks) {
  if (CDialogColorComposite::exists()) return;
  std::vector<CompositeEntry> entries;
  const kimage::Dib* first = nullptr;
  for (kviews::CVantorView* v : picks.selected_images_by_order()) {
    const kimage::Dib* d = v->image();
    if (!composite_format(d)) continue;
    if (!first) first = d;
    else if (d->width() != first->width() || d->height() != first->height()) continue;
    const std::u16string name = v->titled() ? v->path() : v->TitleText().toStdU16String();
    entries.push_back({name, d, v->save_info().resolution});
    v->set_composite_mark(true);
  }
  if (entries.empty()) return;
  QWidget* owner = picks.owner;
  CDialogColorComposite& dlg = CDialogColorComposite::instance(owner);
  if (!dlg.ShowForImages(owner, entries)) return;
  dlg.adjustSize();
  if (owner) dlg.move(owner->geometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
  dlg.show();
}

// Feeds the pane from the active image window only.
void feed_histogram(CHistogramPane* pane, kviews::CVantorView* v) {
  if (!pane->isVisible() || pane->control()->live()) return;
  if (!kapp::frame() || kapp::frame_window()->active_child() != static_cast<ui::ChildFrame*>(v->frame())) return;
  pane->SetImageHistogram(view_histogram(*v));
}

CHistogramPane* histogram_pane() {
  if (!kapp::frame()) return nullptr;
  QDockWidget* dock = kapp::frame_window()->pane(kapp::kHistogramPaneId);
  return dock ? dynamic_cast<CHistogramPane*>(dock->widget()) : nullptr;
}

// The live camera's frames counted on the engine's thread and handed to the pane's control, whose
// pool takes them without waiting; one repaint is posted at a time.
class LiveHistogramFeed {
 public:
  void Attach(std::uintptr_t capture, void* camera) {
    auto* cam = static_cast<IQuilmar*>(camera);
    std::int32_t chrome = 0;
    const bool mono = cam->get_MonoMode() == 0 || (cam->get_Chrome(&chrome) >= 0 && chrome != 0);
    // The engine hands out 8-bit frames whatever the sensor's depth.
    ctrl_ = HistogramCameraOpened(8, mono);
    if (!ctrl_) return;
    mono_ = mono;
    capture_ = reinterpret_cast<HCorvane>(capture);
    Sync();
  }
  void Detach() {
    Register(false);  // waits for a running call
    capture_ = nullptr;
    ctrl_ = nullptr;
  }
  // Frames run only while the pane is visible and not paused; paused, the last frame stays.
  void Sync() {
    CHistogramPane* pane = histogram_pane();
    Register(capture_ && ctrl_ && pane && pane->wants_frames());
  }

 private:
  void Register(bool on) {
    if (on == registered_ || !capture_) return;
    registered_ = on;
    corvane_histogramf(capture_, on ? &LiveHistogramFeed::OnFrame : nullptr, on ? this : nullptr);
  }
  static int OnFrame(void* context, std::intptr_t pixels, std::intptr_t width, std::intptr_t height, int stride) {
    static_cast<LiveHistogramFeed*>(context)->Count(reinterpret_cast<const std::uint8_t*>(pixels),
                                                    static_cast<int>(width), static_cast<int>(height), stride);
    return 0;
  }
  // B, G, R rows; the pane's channels go red, green, blue. A grey frame has three equal samples.
  void Count(const std::uint8_t* pixels, int width, int height, int stride) {
    CHistogramCtrl* ctrl = ctrl_;
    if (!pixels || !ctrl) return;
    counts_.fill(0);
    std::uint32_t* red = counts_.data();
    std::uint32_t* green = mono_ ? counts_.data() : counts_.data() + 256;
    std::uint32_t* blue = counts_.data() + 512;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      if (mono_) {
        for (int x = 0; x < width; ++x) ++green[row[x * 3 + 1]];
      } else {
        for (int x = 0; x < width; ++x) {
          ++blue[row[x * 3]];
          ++green[row[x * 3 + 1]];
          ++red[row[x * 3 + 2]];
        }
      }
    }
    ctrl->PushData(counts_.data());
    if (!repaint_posted_.exchange(true))
      QMetaObject::invokeMethod(
          ctrl,
          [this, ctrl] {
            repaint_posted_ = false;
            ctrl->update();
          },
          Qt::QueuedConnection);
  }

  HCorvane capture_ = nullptr;
  std::atomic<CHistogramCtrl*> ctrl_{nullptr};
  bool mono_ = false;
  bool registered_ = false;
  std::atomic<bool> repaint_posted_{false};
  std::array<std::uint32_t, 3 * 256> counts_{};
};

LiveHistogramFeed& live_feed() {
  static LiveHistogramFeed feed;
  return feed;
}

// The main frame made the pane's empty shell (astronomy edition only); the pane fills it.
void install_histogram_pane() {
  if (!kapp::frame()) return;
  QDockWidget* dock = kapp::frame_window()->pane(kapp::kHistogramPaneId);
  if (!dock || dynamic_cast<CHistogramPane*>(dock->widget())) return;
  auto* pane = new CHistogramPane;
  pane->setMinimumWidth(dock->widget()->minimumWidth());
  delete dock->widget();
  dock->setWidget(pane);
  pane->refresh = [pane] {
    for (kviews::CVantorView* v : kviews::CVantorView::image_views()) feed_histogram(pane, v);
  };
  kviews::CVantorView::histogram_hook = [](kviews::CVantorView* v) {
    if (CHistogramPane* p = histogram_pane()) feed_histogram(p, v);
  };
  pane->feed_changed = [] { live_feed().Sync(); };
  // The engine's thread must not reach a control that is gone.
  QObject::connect(pane, &QObject::destroyed, [] { live_feed().Detach(); });
  // The live window opened or closed a camera: the still image's counts no longer apply; a native
  // camera's frames feed the pane.
  kapp::shell_hooks().histogram_camera = [](std::uintptr_t capture, void* camera, int kind) {
    live_feed().Detach();
    if (!camera) return HistogramCameraClosed();
    if (kind == kviews::live::kSourceNative && capture) return live_feed().Attach(capture, camera);
    if (CHistogramPane* p = histogram_pane()) p->Clear();
  };
}

}  // namespace

CHistogramCtrl* HistogramCameraOpened(int bits, bool mono) {
  CHistogramPane* pane = histogram_pane();
  if (!pane) return nullptr;
  pane->StartLive(bits, mono);
  return pane->control();
}

void HistogramCameraClosed() {
  CHistogramPane* pane = histogram_pane();
  if (!pane || !pane->control()->live()) return;
  pane->Clear();
  if (pane->refresh) pane->refresh();
}

HistogramCounts view_histogram(const kviews::CVantorView& v) {
  if (v.kind() != kviews::kKindStill || !v.image()) return {};
  if (!(v.state() & kviews::kStateSelection)) return image_histogram(*v.image(), nullptr);
  const kviews::FRect& s = v.selection();
  const PixelArea area{static_cast<int>(s.left), static_cast<int>(s.top), static_cast<int>(s.right),
                       static_cast<int>(s.bottom)};
  return image_histogram(*v.image(), &area);
}

void install_analysis_tools() {
  register_command_icons();
  install_count_commands();
  install_manual_count_commands();
  set_composite_notice_sink(show_composite);
  install_histogram_pane();
  if (!kapp::IsAstronomyEdition) EnsureUserDyeFile();
  kapp::shell_hooks().close_composite_window = [] {
    if (CDialogColorComposite::exists()) CDialogColorComposite::instance(nullptr).DestroyWindow();
  };
  kviews::register_strip_command(cmd::kColorComposite, {strip_composite_enabled, run_strip_composite});
  kviews::view_services().export_options = [](int height, QWidget* owner) {
    CExportOptionsDlg dlg(height, owner);
    return dlg.DoModal() == static_cast<int>(ui::IDOK);
  };
  kviews::CVantorView::AddCommands({
      {cmd::kSurfacePlot, cmd::kSurfacePlot, 0,
       [](ui::CommandTarget* t, std::uint32_t) {
         kviews::CVantorView* v = view_of(t);
         if (can_plot(v)) RunSurfacePlot(*v->image(), v->window());
       },
       [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(can_plot(view_of(t))); }},
      {cmd::kColorComposite, cmd::kColorComposite, 0,
       [](ui::CommandTarget* t, std::uint32_t) { run_composite(view_of(t)); },
       [](ui::CommandTarget* t, ui::CommandState& s) {
         const kviews::CVantorView* v = view_of(t);
         s.Enable(v->kind() == kviews::kKindStill && composite_format(v->image()) && !v->composite_mark() &&
                  !CDialogColorComposite::exists());
       }},
  });
  kapp::add_frame_commands({
      {cmd::kEditDyeList, cmd::kEditDyeList, 0, [](ui::CommandTarget*, std::uint32_t) { ShowDyeListDialog(); },
       [](ui::CommandTarget*, ui::CommandState& s) { s.Enable(!CDialogColorComposite::exists() && DyeFileExists()); }},
  });
}

}  // namespace kanalysis
