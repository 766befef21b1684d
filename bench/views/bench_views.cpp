// Painting an image window: the view's paint of a 2 MP and a 20 MP 24-bit image at fit, 100 % and
// 400 % (scrolled to the middle) against a bare QPainter::drawImage of the same picture at the same
// scale into the same client; a zoom step and a scroll with the paint that follows; a 20 MP image
// opened from a file and shown; and the OpenGL path against the painter path in a real window.
//   build/bin/bench_views            (offscreen; QT_QPA_PLATFORM is set when empty)
//   xvfb-run -a -s "-screen 0 1920x1200x24" env QT_QPA_PLATFORM=xcb build/bin/bench_views
//                                    (also the OpenGL cases, on Mesa's llvmpipe)

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstring>
#include <filesystem>
#include <memory>

#include "bench/support/image_windows.h"
#include "bench/support/qt_main.h"
#include "image/dib.h"
#include "image/qt/dib_qimage.h"
#include "outside/fennick/fennick.h"
#include "views/gl_view.h"
#include "views/grids.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace {

constexpr int kClientW = 1600, kClientH = 1000;

struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{1632, 1224}, {5472, 3648}};  // 2 MP and 20 MP

kimage::Dib picture(int w, int h) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = v->row(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(x * 7 + y);
      row[3 * x + 1] = static_cast<std::uint8_t>(x ^ y);
      row[3 * x + 2] = static_cast<std::uint8_t>(y * 3);
    }
  }
  return d;
}

// A 16-bit grey picture as the program holds one: three equal 16-bit samples a pixel; `colour`:
// a 48-bit colour picture instead.
kimage::Dib deep_picture(int w, int h, bool colour = false) {
  kimage::Dib d = kimage::Dib::create(w, h, 48);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint16_t*>(v->row(y));
    for (int x = 0; x < w; ++x) {
      const auto g = static_cast<std::uint16_t>((x * 11 + y * 5) & 0xFFFF);
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
      if (colour) row[3 * x + 1] = static_cast<std::uint16_t>((x ^ y) * 181), row[3 * x + 2] = static_cast<std::uint16_t>(y * 37);
    }
  }
  return d;
}

struct Fixture {
  std::unique_ptr<kviews::CVantorFrame> frame;
  kviews::CVantorView* view = nullptr;
  QImage client{kClientW, kClientH, QImage::Format_RGB32};
  QImage reference;  // the same picture, top row first, for the bare paint

  explicit Fixture(Size s, bool deep = false, bool colour = false) {
    frame = std::make_unique<kviews::CVantorFrame>(kviews::kKindStill);
    view = frame->view();
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame->resize(kClientW + 20, kClientH + 20);
    frame->show();
    QApplication::processEvents();
    kimage::Dib d = deep ? deep_picture(s.w, s.h, colour) : picture(s.w, s.h);
    if (deep) {
      const kimage::Dib shown = kimage::dib_deep_to_24(&d);
      reference = kimage::dib_to_qimage(shown);
    } else {
      reference = kimage::dib_to_qimage(d);  // the view's own format, top row first
    }
    kviews::CVantorView::FillOptions o;
    o.fit = false;
    view->FillWithImage(std::move(d), o);
  }
  // percent 0: fit to the window.
  void zoom(int percent) {
    if (percent == 0) view->ZoomFit(-3);
    else view->SetZoom(percent, 100);
    const RECT r = view->GetImageRect();
    view->ScrollToDevice(QPoint(std::max(0, static_cast<int>((r.right - r.left - kClientW) / 2)),
                                std::max(0, static_cast<int>((r.bottom - r.top - kClientH) / 2))));
  }
  void paint() {
    QPainter p(&client);
    view->PaintClient(p, client.rect());
  }
  // The bare paint: drawImage of the visible part at the view's scale.
  void bare() {
    const kviews::Ratio z = view->zoom();
    const double s = static_cast<double>(z.num) / z.den;
    const QPoint scroll = view->scroll_position();
    const RECT r = view->GetImageRect();
    QPainter p(&client);
    const QRectF target(r.left - scroll.x(), r.top - scroll.y(), r.right - r.left, r.bottom - r.top);
    const QRectF visible = target.intersected(QRectF(client.rect()));
    const QRectF source((visible.left() - target.left()) / s, (visible.top() - target.top()) / s, visible.width() / s,
                        visible.height() / s);
    p.drawImage(visible, reference, source);
  }
};

// The windows of the cases, made when a case first needs them and closed before the application
// goes (a window left to the exit handlers outlives it).
std::unique_ptr<Fixture> g_fixtures[2], g_deep_fixtures[2];

Fixture& fixture(int size_index) {
  std::unique_ptr<Fixture>& f = g_fixtures[size_index];
  if (!f) f = std::make_unique<Fixture>(kSizes[size_index]);
  return *f;
}

// The 20 MP 16-bit grey picture, or (`colour`) a 48-bit colour one.
Fixture& deep_fixture(bool colour = false) {
  std::unique_ptr<Fixture>& f = g_deep_fixtures[colour ? 1 : 0];
  if (!f) f = std::make_unique<Fixture>(kSizes[1], true, colour);
  return *f;
}

void close_fixtures() {
  for (auto* set : {&g_fixtures, &g_deep_fixtures})
    for (std::unique_ptr<Fixture>& f : *set) {
      if (f) f->view->WaitForScaledCache();
      f.reset();
    }
}

// A 20 MP JPEG in the temporary folder; false when it could not be written.
bool write_jpeg(const std::filesystem::path& path) {
  kimage::Dib d = picture(kSizes[1].w, kSizes[1].h);
  FennickInfo info{};
  info.format = kFennickJpeg;
  info.quality = 90;
  return Fennick_Save(path.u16string().c_str(), d.data(), &info) != 0;
}

void args(benchmark::internal::Benchmark* b) {
  for (int size = 0; size < 2; ++size)
    for (int zoom : {0, 67, 100, 400}) b->Args({size, zoom});  // 67: what a zoom step from 50 % shows
  b->ArgNames({"mp20", "zoom"});
  b->Unit(benchmark::kMillisecond);
}

void BM_ViewPaint(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  f.zoom(static_cast<int>(state.range(1)));
  f.paint();  // the cache is built once per zoom
  f.view->WaitForScaledCache();
  for (auto _ : state) f.paint();
}
BENCHMARK(BM_ViewPaint)->Apply(args);

void BM_BareDrawImage(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  f.zoom(static_cast<int>(state.range(1)));
  f.bare();  // Qt's drawing threads started, the pages touched: a one-off a short run would count
  for (auto _ : state) f.bare();
}
BENCHMARK(BM_BareDrawImage)->Apply(args);
// The same with the CPU time of every thread of the process (Qt runs a scaled draw on its own
// threads): the view's first paint after a step, one thread, against all the bare draw takes.
BENCHMARK(BM_BareDrawImage)
    ->Args({1, 67})
    ->ArgNames({"mp20", "zoom"})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// A whole repaint of the window: the view alone (-1), with both rulers and no grid (0), the
// automatic grid (1), and a divided grid every 25 pixels (3): what rulers and grids add to a repaint.
void BM_RepaintWithGrid(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  f.zoom(static_cast<int>(state.range(1)));
  const int mode = static_cast<int>(state.range(2));
  kviews::SetGridMode(*f.view, std::max(mode, 0));
  kviews::grid_lines(*f.view) = {};
  if (mode == kviews::kGridDivided) kviews::grid_lines(*f.view) = {{kviews::kGridLineDivision, 25, 0}};
  f.paint();
  f.view->WaitForScaledCache();
  auto* h = f.frame->horizontal_ruler();
  auto* v = f.frame->vertical_ruler();
  QImage hr(h->size(), QImage::Format_RGB32), vr(v->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    f.paint();
    if (mode >= 0) {
      h->render(&hr);
      v->render(&vr);
    }
  }
  kviews::SetGridMode(*f.view, kviews::kGridNone);
}
BENCHMARK(BM_RepaintWithGrid)
    ->ArgsProduct({{0, 1}, {0, 100}, {-1, 0, 1, 3}})
    ->ArgNames({"mp20", "zoom", "grid"})
    ->Unit(benchmark::kMillisecond);

// A zoom step and the paint after it (the cache is rebuilt).
void BM_ZoomStep(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  bool in = true;
  // One step each way first: the scratch pictures' pages and the threads, which a short run under
  // load would count in its one timed step.
  for (int percent : {67, 50}) {
    f.view->SetZoom(percent, 100);
    f.paint();
    f.view->WaitForScaledCache();
  }
  for (auto _ : state) {
    f.view->SetZoom(in ? 67 : 50, 100);
    in = !in;
    f.paint();  // what the window shows at once; the cache follows from a worker
  }
}
BENCHMARK(BM_ZoomStep)->Arg(0)->Arg(1)->ArgName("mp20")->Unit(benchmark::kMillisecond);

// Zoom steps between 67 % and 50 %, each painted at once and again when its cache has come (`shown`:
// when the part of it the window shows has come, the rest still on its way); only the steps to `to`
// are timed (0: both), the way back is made outside the timing. The step to 67 % resamples by a
// fraction, the one to 50 % by whole pixels.
void zoom_steps_until_cached(benchmark::State& state, Fixture& f, int to = 0, bool shown = false) {
  bool in = true;
  const auto step = [&f](int percent, bool part) {
    f.view->SetZoom(percent, 100);
    f.paint();
    if (part) f.view->WaitForShownCache();
    else f.view->WaitForScaledCache();
    f.paint();
  };
  for (int percent : {67, 50}) step(percent, false);  // the one-offs left out, as in BM_ZoomStep
  for (auto _ : state) {
    if (to) {
      state.PauseTiming();
      step(to == 67 ? 50 : 67, false);
      state.ResumeTiming();
      step(to, shown);
      continue;
    }
    step(in ? 67 : 50, shown);
    in = !in;
  }
  f.view->WaitForScaledCache();
}

// The same with the wait for the cache from the worker, each way on its own; `shown` 1 until the
// window's part of it is shown.
void BM_ZoomStepUntilCached(benchmark::State& state) {
  zoom_steps_until_cached(state, fixture(static_cast<int>(state.range(0))), static_cast<int>(state.range(1)),
                          state.range(2) != 0);
}
BENCHMARK(BM_ZoomStepUntilCached)
    ->ArgsProduct({{0, 1}, {67, 50}, {0, 1}})
    ->ArgNames({"mp20", "to", "shown"})
    ->Unit(benchmark::kMillisecond);

// A 20 MP 16-bit grey picture (colour 1: 48-bit colour): a zoom step and the first paint after it
// (what the window shows at once, stretched from the picture's own rows until the scaled cache
// comes), the same until the cache has come and is shown, and the bare paint of its 8-bit picture
// at the same scale.
void BM_DeepZoomStep(benchmark::State& state) {
  Fixture& f = deep_fixture(state.range(0) != 0);
  bool in = true;
  for (int percent : {67, 50}) {
    f.view->SetZoom(percent, 100);
    f.paint();
    f.view->WaitForScaledCache();
  }
  for (auto _ : state) {
    f.view->SetZoom(in ? 67 : 50, 100);
    in = !in;
    f.paint();
    state.PauseTiming();
    f.view->WaitForScaledCache();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeepZoomStep)->Arg(0)->Arg(1)->ArgName("colour")->Unit(benchmark::kMillisecond);

void BM_DeepZoomStepUntilCached(benchmark::State& state) {
  zoom_steps_until_cached(state, deep_fixture(state.range(2) != 0), static_cast<int>(state.range(0)),
                          state.range(1) != 0);
}
BENCHMARK(BM_DeepZoomStepUntilCached)
    ->ArgsProduct({{0, 67, 50}, {0, 1}, {0, 1}})
    ->ArgNames({"to", "shown", "colour"})
    ->Unit(benchmark::kMillisecond);

void BM_DeepBareDrawImage(benchmark::State& state) {
  Fixture& f = deep_fixture(state.range(0) != 0);
  f.view->SetZoom(67, 100);
  f.bare();
  for (auto _ : state) f.bare();
}
BENCHMARK(BM_DeepBareDrawImage)->Arg(0)->Arg(1)->ArgName("colour")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepBareDrawImage)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("colour")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The same picture put into the window and shown at fit: the first paint (cached 0), and until
// its cache has come and is shown (cached 1).
void BM_DeepFill(benchmark::State& state) {
  Fixture& f = deep_fixture();
  const bool cached = state.range(0) != 0;
  const kimage::Dib source = deep_picture(kSizes[1].w, kSizes[1].h);
  for (auto _ : state) {
    state.PauseTiming();
    kimage::Dib d = source.clone();
    f.view->WaitForScaledCache();
    state.ResumeTiming();
    kviews::CVantorView::FillOptions o;
    o.fit = true;
    f.view->FillWithImage(std::move(d), o);
    f.paint();
    if (cached) {
      f.view->WaitForScaledCache();
      f.paint();
    }
  }
}
BENCHMARK(BM_DeepFill)->Arg(0)->Arg(1)->ArgName("cached")->Unit(benchmark::kMillisecond);

// A scroll by 40 pixels and the paint after it, at 100 %.
void BM_Scroll(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  f.zoom(100);
  int dir = 40;
  for (auto _ : state) {
    f.view->ScrollBy(dir, dir);
    dir = -dir;
    f.paint();
  }
}
BENCHMARK(BM_Scroll)->Arg(0)->Arg(1)->ArgName("mp20")->Unit(benchmark::kMillisecond);

// A 2 MP 16-bit grey PNG.
bool write_png16(const std::filesystem::path& path) {
  QImage g(kSizes[0].w, kSizes[0].h, QImage::Format_Grayscale16);
  for (int y = 0; y < g.height(); ++y) {
    auto* row = reinterpret_cast<std::uint16_t*>(g.scanLine(y));
    for (int x = 0; x < g.width(); ++x) row[x] = static_cast<std::uint16_t>((x * 37 + y * 11) & 0xFFFF);
  }
  return g.save(QString::fromStdString(path.string()), "PNG");
}

// A picture file of one case in the temporary folder, gone when the case ends.
struct TempPicture {
  TempPicture(const std::string& stem, const char* extension, bool (*write)(const std::filesystem::path&))
      : path(std::filesystem::temp_directory_path() / (stem + std::to_string(getpid()) + extension)),
        written(write(path)) {}
  ~TempPicture() { std::filesystem::remove(path); }
  std::filesystem::path path;
  bool written;
};

// The file opened into the frame's view and painted at fit.
void open_at_fit(kviews::CVantorFrame& frame, const std::filesystem::path& path, QImage& client) {
  frame.view()->OpenFile(path.u16string());
  frame.view()->ZoomFit(-3);
  QPainter p(&client);
  frame.view()->PaintClient(p, client.rect());  // shown, smoothly stretched until the cache comes
}

// A 20 MP JPEG opened from its file into a window and painted at fit.
void BM_Open20MP(benchmark::State& state) {
  const TempPicture file("bench_views_", ".jpg", write_jpeg);
  if (!file.written) return state.SkipWithError("the JPEG could not be written");
  for (auto _ : state) {
    kviews::CVantorFrame frame(kviews::kKindStill);
    frame.resize(kClientW + 20, kClientH + 20);
    frame.show();
    QImage client(kClientW, kClientH, QImage::Format_RGB32);
    open_at_fit(frame, file.path, client);
  }
}
BENCHMARK(BM_Open20MP)->Unit(benchmark::kMillisecond)->Iterations(3);

// The 2 MP 16-bit grey PNG opened into a window and painted at fit (ours), against Qt reading the
// same file and drawing it at the same scale into the same client (reference).
void BM_OpenPng16(benchmark::State& state) {
  const bool ours = state.range(0) != 0;
  const TempPicture file("bench_views_", ".png", write_png16);
  if (!file.written) return state.SkipWithError("the PNG could not be written");
  kviews::CVantorFrame frame(kviews::kKindStill);
  frame.resize(kClientW + 20, kClientH + 20);
  frame.show();
  QImage client(kClientW, kClientH, QImage::Format_RGB32);
  for (auto _ : state) {
    if (ours) {
      open_at_fit(frame, file.path, client);
    } else {
      QImage img(QString::fromStdString(file.path.string()));
      const double s =
          std::min(static_cast<double>(kClientW) / img.width(), static_cast<double>(kClientH) / img.height());
      QPainter p(&client);
      p.drawImage(QRectF(0, 0, img.width() * s, img.height() * s), img);
    }
  }
}
BENCHMARK(BM_OpenPng16)->Arg(1)->Arg(0)->ArgName("ours")->Unit(benchmark::kMillisecond);

// The image-file library's part of it: the same JPEG read into a bitmap.
void BM_ReadJpeg20MP(benchmark::State& state) {
  const TempPicture file("bench_views_read_", ".jpg", write_jpeg);
  if (!file.written) return state.SkipWithError("the JPEG could not be written");
  for (auto _ : state) {
    FennickInfo info{};
    void* block = Fennick_Open(file.path.u16string().c_str(), &info);
    benchmark::DoNotOptimize(block);
    Fennick_Free(block);
  }
}
BENCHMARK(BM_ReadJpeg20MP)->Unit(benchmark::kMillisecond)->Iterations(3);

// The OpenGL path (1) against the painter path (0) in a window on the screen: a 20 MP image at fit
// and at 400 % (scrolled to the middle), each repaint shown. Frames per second and the CPU time of
// the whole process per frame (llvmpipe renders on threads of its own).
struct ShownWindow {
  std::unique_ptr<kviews::CVantorFrame> frame;
  kviews::CVantorView* view = nullptr;
  ShownWindow(bool gl, int w, int h) {
    frame = std::make_unique<kviews::CVantorFrame>(kviews::kKindStill);
    view = frame->view();
    view->UseAcceleratedPath(gl);
    frame->resize(kClientW + 20, kClientH + 20);
    frame->show();
    QApplication::processEvents();
    kviews::CVantorView::FillOptions o;
    o.fit = false;
    view->FillWithImage(picture(w, h), o);
  }
  void show() {
    view->viewport()->repaint();
    QApplication::processEvents();
  }
};

bool gl_ready(benchmark::State& state, bool gl) {
  if (QGuiApplication::platformName() == QLatin1String("offscreen"))
    return state.SkipWithError("a window on a screen is needed (xvfb-run, QT_QPA_PLATFORM=xcb)"), false;
  if (gl && !kviews::opengl_available()) return state.SkipWithError("no OpenGL context"), false;
  return true;
}

void BM_ShownRepaint(benchmark::State& state) {
  const bool gl = state.range(0) != 0;
  if (!gl_ready(state, gl)) return;
  ShownWindow w(gl, kSizes[1].w, kSizes[1].h);
  const int zoom = static_cast<int>(state.range(1));
  if (zoom == 0) w.view->ZoomFit(-3);
  else w.view->SetZoom(zoom, 100);
  const RECT r = w.view->GetImageRect();
  w.view->ScrollToDevice(QPoint(std::max(0, static_cast<int>((r.right - r.left - kClientW) / 2)),
                                std::max(0, static_cast<int>((r.bottom - r.top - kClientH) / 2))));
  w.show();
  w.view->WaitForScaledCache();
  w.show();  // the first GL paint uploads the picture; the cache of the painter path is built
  for (auto _ : state) w.show();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (kviews::GlPicture* g = w.view->gl_picture()) state.counters["uploads"] = static_cast<double>(g->uploads());
}
BENCHMARK(BM_ShownRepaint)
    ->ArgsProduct({{0, 1}, {0, 400}})
    ->ArgNames({"gl", "zoom"})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Live frames: a 1920 x 1080 picture that changes before every repaint, shown at 100 %, as a live
// window shows its camera: the OpenGL path loads each frame into its texture.
void BM_ShownLiveFrames(benchmark::State& state) {
  const bool gl = state.range(0) != 0;
  if (!gl_ready(state, gl)) return;
  ShownWindow w(gl, 1920, 1080);
  w.view->SetZoom(100, 100);
  w.show();
  std::uint8_t n = 0;
  for (auto _ : state) {
    // A moving band, as a frame differs from the one before.
    auto v = kimage::dib_view(w.view->mutable_image());
    for (int y = (n * 8) % 1080, e = std::min(1080, y + 8); y < e; ++y) std::memset(v->row(y), n, v->stride);
    ++n;
    w.view->OnImageEdited(false);
    w.show();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShownLiveFrames)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("gl")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kbench::qt_benchmark_main(argc, argv, {kbench::prepare_image_windows, close_fixtures});
}
