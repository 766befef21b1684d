/*
 * Shared helpers for the camera engine: frame allocation, messages and callbacks to the UI thread,
 * pixel filters, overlay drawing and the persisted marker settings. Drawing works solely from the
 * OverlayState passed in and never reads the stored settings, so a changed setting shows up once a
 * caller has copied it into that state. The marker_ functions that get or set share one
 * mutex-guarded store, filled from the settings on first use and written back by each setter. The
 * marker_ pixel functions work on raw buffers with rows padded to four bytes, while the apply_
 * filters take a QImage.
 */
#include <QCoreApplication>
#include <QDateTime>
#include <QFont>
#include <QMetaObject>
#include <QPainter>
#include <QTimer>
#include <cmath>

#include "outside/corvane/engine.h"
#include "platform/base/settings_store.h"
#include "platform/ui/window.h"

namespace corvane {

Globals& globals() {
  static Globals g;
  return g;
}

SourceFactory& source_factory() {
  static SourceFactory f;
  return f;
}
void set_source_factory(SourceFactory factory) { source_factory() = std::move(factory); }

// The result is never null. A zero or negative size gives a frame whose image stays as Frame
// constructs it, so test the image and not the pointer. Fresh pixels are uninitialised and must be
// written before they are shown.
FrameBuf new_frame(int width, int height) {
  auto f = std::make_shared<Frame>();
  if (width > 0 && height > 0) f->image = QImage(width, height, QImage::Format_BGR888);
  return f;
}

// A zero window or message means nobody is to be notified; that returns false without posting.
bool post(std::uint64_t window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  if (!window || !msg) return false;
  return ui::PostMessage(static_cast<ui::Hwnd>(window), msg, wparam, lparam);
}

// The call is queued even when made on the UI thread, so fn runs after this returns and must not
// capture references to the caller's locals. Without an application object fn is dropped.
void run_on_ui(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

std::string to_utf8(std::u16string_view s) { return QString::fromStdU16String(std::u16string(s)).toStdString(); }
std::u16string to_utf16(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toStdU16String();
}

// Needs three bytes per pixel, as new_frame allocates. The loop stops at width * 3, leaving the
// row padding alone.
void apply_negative(QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    uchar* row = image.scanLine(y);
    for (int x = 0; x < image.width() * 3; ++x) row[x] = static_cast<uchar>(255 - row[x]);
  }
}

void apply_grey(QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    uchar* p = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x, p += 3) {
      // Bytes lie in the order blue, green, red. The weights add up to 1000 and the 500 rounds to
      // nearest: white gives 255500 / 1000 = 255, pure blue 29570 / 1000 = 29.
      const auto v = static_cast<uchar>((p[0] * 114u + p[1] * 587u + p[2] * 299u + 500) / 1000);
      p[0] = p[1] = p[2] = v;
    }
  }
}

// ---- overlays ----------------------------------------------------------------------------------

bool OverlayState::any() const {
  // A marker of type 0 and a text block with nothing switched on count as absent.
  return (marker_set && marker.type != 0) ||
         (text_set && (text.show_scale || text.date_type || text.show_magnification)) || !watermark.isNull() ||
         tick > 0;
}

namespace {

// COLORREF keeps red in the lowest byte, so 0x0000FF00 is green and 0x000000FF red.
QColor colour_of(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Font sizes 0..6 in frame pixels per 1000 rows of the frame.
constexpr int kFontPerMille[] = {14, 18, 22, 28, 36, 46, 60};

void draw_marker(QPainter& p, const MarkerGeometry& m, int width, int height) {
  // Offsets count from the frame centre, and the painter is moved there first so that the
  // rotation, in thousandths of a degree, turns the marker about its own centre.
  const QPointF c(width / 2.0 + m.offset_x, height / 2.0 + m.offset_y);
  p.save();
  p.translate(c);
  p.rotate(m.rotation / 1000.0);
  QPen pen(colour_of(m.colour));
  pen.setWidthF(std::max(1.0, height / 600.0));
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Types 1, 2 and 3 are a plain cross, rectangle and circle; 4 is a cross with a rectangle, 5 a
  // cross with a circle. In the combined types the cross takes size1 and size2, and the second
  // figure uses size3 and, for the rectangle, size4.
  const bool cross = m.type == 1 || m.type == 4 || m.type == 5;
  const bool rect = m.type == 2 || m.type == 4;
  const bool circle = m.type == 3 || m.type == 5;
  if (cross) {
    const double w = m.size1 / 2.0, h = m.size2 / 2.0;
    p.drawLine(QPointF(-w, 0), QPointF(w, 0));
    p.drawLine(QPointF(0, -h), QPointF(0, h));
    if (m.flags & kMarkerShowScale) {
      // Ten ticks per arm, but at least 4 pixels apart: size1 = 100 gives w = 50 and a step of 5,
      // size1 = 20 gives ticks at 4 and 8. The lower limit also keeps the step above zero, without
      // which a zero-size cross would loop forever.
      const double step = std::max(4.0, w / 10);
      for (double x = step; x <= w; x += step) {
        p.drawLine(QPointF(x, -3), QPointF(x, 3));
        p.drawLine(QPointF(-x, -3), QPointF(-x, 3));
      }
    }
  }
  if (rect) {
    const double rw = m.type == 4 ? m.size3 : m.size1, rh = m.type == 4 ? m.size4 : m.size2;
    p.drawRect(QRectF(-rw / 2, -rh / 2, rw, rh));
  }
  if (circle) {
    // The size is a radius here, whereas for the cross and rectangle it is the full extent.
    const double r = m.type == 5 ? m.size3 : m.size1;
    p.drawEllipse(QPointF(0, 0), r, r);
  }
  p.restore();
}

}  // namespace

// Later layers cover earlier ones: watermark, marker, ticks, then text. The outer save and restore
// hand the painter back with its pen, font and hints unchanged.
void draw_overlays(QPainter& p, const OverlayState& o, int width, int height, bool still) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  if (!o.watermark.isNull()) {
    p.save();
    // Moves the origin to the watermark's centre so it rotates in place; water_x and water_y are
    // its top left corner before rotation.
    p.translate(o.water_x + o.watermark.width() / 2.0, o.water_y + o.watermark.height() / 2.0);
    p.rotate(o.water_angle / 1000.0);
    p.drawImage(QPointF(-o.watermark.width() / 2.0, -o.watermark.height() / 2.0), o.watermark);
    p.restore();
  }
  if (o.marker_set && o.marker.type) draw_marker(p, o.marker, width, height);
  if (o.tick > 0) {
    p.setPen(QColor(255, 255, 0));
    for (int x = 0; x < width; x += o.tick) p.drawLine(x, 0, x, std::max(4, height / 100));
  }
  if (o.text_set) {
    const MarkerText& t = o.text;
    QStringList lines;
    const int bar = still ? o.scale_still : o.scale_video;
    const std::u16string& bar_text = still ? o.scale_still_text : o.scale_video_text;
    if (t.show_magnification && !o.magnification.empty()) lines << QString::fromStdU16String(o.magnification);
    if (t.date_type) {
      const QDateTime now = QDateTime::currentDateTime();
      lines << (t.date_type == 3   ? now.toString(u"yyyy-MM-dd HH:mm:ss"_qs)
                : t.date_type == 2 ? now.toString(Qt::TextDate)
                                   : now.toString(u"dd.MM.yy HH:mm"_qs));
    }
    QFont font;
    // The size follows the frame height: index 3 on 1080 rows gives 28 * 1080 / 1000 = 30 pixels.
    // Small frames stop at 8, and the clamp keeps a bad stored index inside the table.
    font.setPixelSize(std::max(8, height * kFontPerMille[std::clamp(t.font_size, 0, 6)] / 1000));
    font.setWeight(t.font_weight == 2 ? QFont::Black : t.font_weight == 1 ? QFont::Bold : QFont::Normal);
    p.setFont(font);
    const QFontMetrics fm(font);
    const int margin = fm.height() / 2;
    // The block is measured in full before drawing, because right and bottom placement need its
    // size. The scale takes two line heights, one for its text and one for the bar, matching the
    // two steps of y below.
    int block_h = static_cast<int>(lines.size()) * fm.height();
    const bool show_bar = t.show_scale && bar > 0;
    if (show_bar) block_h += fm.height() * 2;
    int block_w = bar;
    // The bar's text may be wider than a short bar ("2/10(mm)").
    if (show_bar) block_w = std::max(block_w, fm.horizontalAdvance(QString::fromStdU16String(bar_text)));
    for (const QString& l : lines) block_w = std::max(block_w, fm.horizontalAdvance(l));
    // Positions 2 and 4 are on the right, 3 and 4 at the bottom; any other value falls to the top
    // left.
    const bool right = t.position == 2 || t.position == 4, bottom = t.position == 3 || t.position == 4;
    const int x0 = right ? width - margin - block_w : margin;
    int y = bottom ? height - margin - block_h : margin;
    if (t.background == 1 || t.background == 2)
      p.fillRect(QRect(x0 - 2, y - 2, block_w + 4, block_h + 4), t.background == 1 ? Qt::black : Qt::white);
    if (show_bar) {
      p.setPen(colour_of(t.scale_colour));
      p.drawText(QRect(x0, y, block_w, fm.height()), Qt::AlignLeft, QString::fromStdU16String(bar_text));
      y += fm.height();
      p.fillRect(QRect(x0, y + fm.height() / 3, bar, std::max(2, fm.height() / 4)), colour_of(t.scale_colour));
      y += fm.height();
    }
    p.setPen(colour_of(t.date_colour));
    for (const QString& l : lines) {
      p.drawText(QRect(x0, y, block_w, fm.height()), Qt::AlignLeft, l);
      y += fm.height();
    }
  }
  p.restore();
}

}  // namespace corvane

// ---- the stored marker settings ------------------------------------------------------------------

namespace {

// The mutex is not recursive: an exported function holding it must not call another one that locks
// it.
struct MarkerStore {
  std::mutex mutex;
  bool loaded = false;
  MarkerGeometry geometry{};
  MarkerText text{1, 2, 0, 0, 2, 1, 0, 0x0000FF, 0, 0x00FFFFFF, 0, 0x0000FF00};
  int capture_after = 1;
};
MarkerStore& store() {
  static MarkerStore s;
  return s;
}
constexpr char16_t kSection[] = u"Marker";
constexpr MarkerGeometry kDefaultGeometry{0, 0x000000FF, 0, 100, 100, 100, 100, 0, 0, 0};

// A record whose size differs from T is ignored and out keeps its value. The bytes are copied raw,
// so T must be trivially copyable, and changing its layout changes the meaning of stored records.
template <class T>
void load_record(const char16_t* name, T& out) {
  std::vector<BYTE> bytes;
  if (kbase::SettingsStore::instance().has_root() &&
      kbase::SettingsStore::instance().GetProfileBinary(kSection, name, bytes) && bytes.size() == sizeof(T))
    std::memcpy(&out, bytes.data(), sizeof(T));
}
template <class T>
void save_record(const char16_t* name, const T& v) {
  if (kbase::SettingsStore::instance().has_root())
    kbase::SettingsStore::instance().WriteProfileBinary(kSection, name, &v, sizeof v);
}

// The caller holds the mutex. The flag is set even when the settings have no root yet; the values
// in memory then stay in use until marker_init or marker_fini clears it.
void ensure_loaded(MarkerStore& s) {
  if (s.loaded) return;
  s.loaded = true;
  s.geometry = kDefaultGeometry;
  load_record(u"Geometry", s.geometry);
  load_record(u"Text", s.text);
  if (kbase::SettingsStore::instance().has_root())
    s.capture_after = kbase::SettingsStore::instance().GetProfileInt(kSection, u"CaptureAfter", 1);
}

}  // namespace

extern "C" {

// Forces a fresh read of the settings; the arguments are not used.
void marker_init(kbase::Hive, const char16_t*, const char16_t*) {
  std::lock_guard lock(store().mutex);
  store().loaded = false;
  ensure_loaded(store());
}

void marker_fini() {
  std::lock_guard lock(store().mutex);
  store().loaded = false;
}

MarkerGeometry marker_get_markergeo(int) {
  std::lock_guard lock(store().mutex);
  ensure_loaded(store());
  return store().geometry;
}

void marker_set_markergeo(const MarkerGeometry* g) {
  if (!g) return;
  std::lock_guard lock(store().mutex);
  // Loading comes first, otherwise the next getter would still find the store unloaded and
  // overwrite the value just set.
  ensure_loaded(store());
  store().geometry = *g;
  save_record(u"Geometry", *g);
}

MarkerText marker_get_markertxt(int) {
  std::lock_guard lock(store().mutex);
  ensure_loaded(store());
  return store().text;
}

void marker_set_markertxt(const MarkerText* t) {
  if (!t) return;
  std::lock_guard lock(store().mutex);
  ensure_loaded(store());
  store().text = *t;
  save_record(u"Text", *t);
}

int marker_get_captureafter() {
  std::lock_guard lock(store().mutex);
  ensure_loaded(store());
  return store().capture_after;
}

void marker_set_captureafter(int on) {
  std::lock_guard lock(store().mutex);
  ensure_loaded(store());
  store().capture_after = on ? 1 : 0;
  if (kbase::SettingsStore::instance().has_root())
    kbase::SettingsStore::instance().WriteProfileInt(kSection, u"CaptureAfter", store().capture_after);
}

namespace {
// bpp is bytes per pixel, and rows are rounded up to a multiple of four: 5 pixels of 3 bytes make
// 15, padded to 16.
int row_bytes(int width, int bpp) { return (width * bpp + 3) & ~3; }
}  // namespace

// Pixels under three bytes are left untouched, and a fourth byte keeps its value.
void marker_grey(void* pixels, int width, int height, int bpp) {
  if (!pixels || width <= 0 || height <= 0 || bpp < 3) return;
  for (int y = 0; y < height; ++y) {
    auto* p = static_cast<std::uint8_t*>(pixels) + static_cast<std::size_t>(y) * row_bytes(width, bpp);
    for (int x = 0; x < width; ++x, p += bpp) {
      const auto v = static_cast<std::uint8_t>((p[0] * 114u + p[1] * 587u + p[2] * 299u + 500) / 1000);
      p[0] = p[1] = p[2] = v;
    }
  }
}

void marker_negative(void* pixels, int width, int height, int bpp) {
  if (!pixels || width <= 0 || height <= 0 || bpp < 1) return;
  for (int y = 0; y < height; ++y) {
    auto* p = static_cast<std::uint8_t*>(pixels) + static_cast<std::size_t>(y) * row_bytes(width, bpp);
    for (int x = 0; x < width * bpp; ++x) p[x] = static_cast<std::uint8_t>(255 - p[x]);
  }
}

// Direction 1 mirrors left to right, 2 top to bottom; other values change nothing. An odd middle
// column or row stays in place.
void marker_flip(void* pixels, int width, int height, int direction, int bpp) {
  if (!pixels || width <= 0 || height <= 0 || bpp < 1) return;
  const int rb = row_bytes(width, bpp);
  auto* base = static_cast<std::uint8_t*>(pixels);
  if (direction == 1) {
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = base + static_cast<std::size_t>(y) * rb;
      // Pixels are swapped whole, byte by byte in the same order, so the colour channels are not
      // reversed.
      for (int a = 0, b = width - 1; a < b; ++a, --b)
        for (int k = 0; k < bpp; ++k) std::swap(row[a * bpp + k], row[b * bpp + k]);
    }
  } else if (direction == 2) {
    for (int a = 0, b = height - 1; a < b; ++a, --b)
      std::swap_ranges(base + static_cast<std::size_t>(a) * rb, base + static_cast<std::size_t>(a) * rb + rb,
                       base + static_cast<std::size_t>(b) * rb);
  }
}

}  // extern "C"
