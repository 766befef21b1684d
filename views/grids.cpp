/*
 * Keeps, computes, draws and stores the grids that lie over image and live windows. Each GridHost
 * has an entry with its line list and the state of a ruler drag, made at first use and dropped
 * when the window's object is destroyed. Line positions come from the geometry functions and go
 * either to a QPainter on screen or straight into the pixels of an image. Presets are one list
 * shared by all windows, kept in a binary file closed by an MD5 digest, while mode, pen and
 * current lines live in the "Ruler" settings. The commands at the end change a host's mode and
 * lines through these functions.
 */
#include "views/grids.h"

#include <QApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/prefs_ids.h"
#include "measure/settings/units.h"
#include "platform/base/file_io.h"
#include "platform/base/md5.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"
#include "views/grid_page.h"
#include "views/rulers.h"
#include "views/text.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_ids.h"

namespace kviews {

namespace {
kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

// The first 16 bytes of a preset file tell which line layout follows; files are written with this
// one.
constexpr std::array<std::uint8_t, 16> kGridFileId = {0xe9, 0x94, 0x19, 0x29, 0x10, 0x63, 0x65, 0x45,
                                                      0x99, 0x90, 0x23, 0x61, 0x48, 0x4c, 0x99, 0xca};
// The older layout: 8-byte lines without the length field.
constexpr std::array<std::uint8_t, 16> kGridFileOldId = {0xc6, 0x05, 0x5b, 0x1e, 0x76, 0x92, 0x05, 0x49,
                                                         0xbe, 0x75, 0xad, 0xc1, 0xf4, 0xe8, 0x49, 0x13};
constexpr std::size_t kOldLineSize = 8;
constexpr std::size_t kNameLimit = 256;

// Gives 0 when no usable length unit is set; auto_grid_positions takes that as uncalibrated and
// spaces its lines by pixels.
double unit_ratio() {
  const auto& u = kmeasure::Units();
  if (u.lengthUnit <= 0 || u.lengthUnit >= kmeasure::kUnitSlots) return 0;
  return u.slots[static_cast<std::size_t>(u.lengthUnit)].ratio;
}

// Writes the low byte first on any machine: 258 becomes 2, 1, 0, 0.
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

// ---- geometry --------------------------------------------------------------------------------------

std::vector<int> auto_grid_positions(int start, int end, int num, int den, double resolution, double ratio, int dpi_y) {
  // Gives the screen coordinates of the automatic grid on one axis, between start and end, at a
  // zoom of num/den. Lines fall where the ruler's step puts a label, so only each
  // kTicksPerLabel-th tick counts, and the image's own edge gets none.
  std::vector<int> out;
  if (num <= 0 || den <= 0) return out;
  if (resolution > kmeasure::kCalibrationEpsilon && ratio > 0) {
    int e = 0;
    const int s = nice_scale_step(ratio, &e, resolution, num, den, 1.0, dpi_y);
    // The screen pixels of one small tick. With s = 20, e = 0, zoom 1:2, a resolution of 1000 and
    // a ratio of 100, this is 2 * 0.5 * 10 = 10 pixels.
    const double unit = (s / 10.0) * PowInt(10.0, e) * num / den * resolution / ratio;
    // A step of zero or one that is not a number would keep the loop below from ever reaching the
    // end.
    if (!(unit > 0) || !std::isfinite(unit)) return out;
    for (int t = kTicksPerLabel;; t += kTicksPerLabel) {
      // Each position is computed from t afresh, so rounding errors do not add up from line to
      // line. It stays a double until it is known to lie before the end, which keeps the cast in
      // range.
      const double x = std::trunc(t * unit + start + 0.5);
      if (x >= end) break;
      out.push_back(static_cast<int>(x));
    }
    return out;
  }
  // Without calibration the step is in image pixels and is scaled by the zoom for each line.
  const long long n = static_cast<long long>(zoom_tick_step(num, den, dpi_y)) * kTicksPerLabel;
  for (long long k = 1;; ++k) {
    const long long off = k * n * num / den;
    // MulDiv takes 32-bit values, so the products are formed in 64 bits and the loop stops before
    // one no longer fits.
    if (start + off >= end || k * n > INT32_MAX) break;
    // MulDiv rounds while the test above truncates, so the last line can fall on the end itself:
    // 19 image pixels at 1:2 pass as 9 but land on 10. The painters drop what lies outside the
    // picture.
    out.push_back(start + MulDiv(static_cast<int>(k * n), num, den));
  }
  return out;
}

// Gives the spacing of a division in image pixels, or 0 when it cannot be drawn. The position
// field holds the spacing itself, unless the entry is given by length: a length of 0.01 at a
// resolution of 5000 gives 50 pixels. The astronomy edition uses the position in both cases.
double division_spacing(const GridLine& g, double resolution) {
  double d = g.position;
  if ((g.flags & kGridLineLength) && !kapp::IsAstronomyEdition) {
    if (resolution <= kmeasure::kCalibrationEpsilon) return 0;
    d = resolution * g.length;
  }
  // Written as a negated range so that a value that is not a number fails it too.
  if (!(d >= kGridMinSpacing && d <= kGridMaxSpacing)) return 0;
  return d;
}

// The size is in image pixels, the result in screen coordinates from start. Each multiple is
// rounded to a whole image pixel before the zoom is applied, so a line stays on the same pixel at
// any zoom: a spacing of 33.4 over 100 pixels at 2:1 gives pixels 33 and 67, drawn at 66 and 134.
// The multiple 0, the edge, is left out.
std::vector<int> division_positions(int start, int size, int num, int den, double d) {
  std::vector<int> out;
  if (d < kGridMinSpacing || num <= 0 || den <= 0) return out;
  for (double sum = 0; sum < size; sum += d) {
    const int n = static_cast<int>(std::trunc(sum + 0.5));
    if (n > 0) out.push_back(start + MulDiv(n, num, den));
  }
  return out;
}

// ---- preset file -------------------------------------------------------------------------------------

std::vector<std::uint8_t> GridPresetBytes(const std::vector<GridPreset>& presets) {
  // Lays the file out as identifier, preset count, then for each preset its name length, name,
  // line count and lines, and last the digest. One preset named "A" with one line takes 16 + 4 + 4
  // + 2 + 4 + 16 + 16 = 62 bytes. Any change here needs the same change in read_layout.
  std::vector<std::uint8_t> b(kGridFileId.begin(), kGridFileId.end());
  put_u32(b, static_cast<std::uint32_t>(presets.size()));
  for (const GridPreset& p : presets) {
    // The length counts UTF-16 units, not bytes; each unit follows low byte first.
    put_u32(b, static_cast<std::uint32_t>(p.name.size()));
    for (char16_t c : p.name) b.push_back(static_cast<std::uint8_t>(c)), b.push_back(static_cast<std::uint8_t>(c >> 8));
    put_u32(b, static_cast<std::uint32_t>(p.lines.size()));
    for (const GridLine& g : p.lines) {
      put_u32(b, g.flags);
      put_u32(b, static_cast<std::uint32_t>(g.position));
      std::uint64_t bits = 0;
      // The length is stored as the bit pattern of the double, low half first, so it comes back
      // exactly.
      std::memcpy(&bits, &g.length, 8);
      put_u32(b, static_cast<std::uint32_t>(bits));
      put_u32(b, static_cast<std::uint32_t>(bits >> 32));
    }
  }
  // The digest covers all that follows the identifier, just the bytes read_layout feeds into its
  // own.
  const kbase::Md5Digest d = kbase::md5(b.data() + kGridFileId.size(), b.size() - kGridFileId.size());
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

// Returns 0 when written. The reason is filled in only on failure, and a caller without interest
// in it may pass null.
int WriteGridPresetFile(const std::filesystem::path& path, const std::vector<GridPreset>& presets, std::string* why) {
  const std::vector<std::uint8_t> b = GridPresetBytes(presets);
  const kbase::FileResult r = kbase::replace_file_atomically(path, b.data(), b.size());
  if (r) return 0;
  if (why) *why = r.message;
  return kGridFileCannotWrite;
}

namespace {
// Reads one layout; every field after the identifier goes into the digest as read.
int read_layout(const std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, 16>& id, std::size_t line_size,
                std::vector<GridPreset>& out) {
  std::size_t at = 0;
  kbase::Md5Context md;
  kbase::md5_init(&md);
  // The one way fields are read: checks that enough bytes are left, copies them, adds them to the
  // digest and moves on. As the position moves only after the check, it never passes the end and
  // the subtraction cannot wrap.
  auto take = [&](void* dst, std::size_t n) {
    if (bytes.size() - at < n) return false;
    std::memcpy(dst, bytes.data() + at, n);
    kbase::md5_update(&md, bytes.data() + at, n);
    at += n;
    return true;
  };
  auto u32 = [&](std::uint32_t& v) {
    std::uint8_t b[4];
    if (!take(b, 4)) return false;
    v = static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  };
  // Compared directly and not through take, since the identifier is not part of the digest.
  if (bytes.size() < id.size() || !std::equal(id.begin(), id.end(), bytes.begin())) return kGridFileDamaged;
  at = id.size();
  std::uint32_t count = 0;
  if (!u32(count)) return kGridFileDamaged;
  std::vector<GridPreset> read;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each preset needs at least its two counts: a count the rest cannot hold is damage.
    if ((bytes.size() - at) / 8 < count - i) return kGridFileDamaged;
    GridPreset p;
    std::uint32_t len = 0, lines = 0;
    // The length is checked against the bytes left before the resize, so a damaged count cannot
    // ask for a huge block of memory. Dividing what is left, instead of doubling the length,
    // avoids an overflow.
    if (!u32(len) || (bytes.size() - at) / 2 < len) return kGridFileDamaged;
    p.name.resize(len);
    for (auto& c : p.name) {
      std::uint8_t b[2];
      // The result needs no test, as the check above has made sure that the whole name is there;
      // the same goes for the lines below.
      take(b, 2);
      c = static_cast<char16_t>(b[0] | b[1] << 8);
    }
    if (!u32(lines) || (bytes.size() - at) / line_size < lines) return kGridFileDamaged;
    p.lines.resize(lines);
    for (GridLine& g : p.lines) {
      std::uint32_t pos = 0, lo = 0, hi = 0;
      u32(g.flags);
      u32(pos);
      g.position = static_cast<std::int32_t>(pos);
      // The older layout ends a line after flags and position, so its length field keeps the value
      // the resize gave it.
      if (line_size == sizeof(GridLine)) {
        u32(lo);
        u32(hi);
        const std::uint64_t bits = lo | static_cast<std::uint64_t>(hi) << 32;
        std::memcpy(&g.length, &bits, 8);
      }
    }
    read.push_back(std::move(p));
  }
  std::uint8_t digest[16];
  // Must come after the last field and before the stored digest, which is compared directly and
  // not hashed.
  kbase::md5_final(digest, &md);
  if (bytes.size() - at < 16 || std::memcmp(digest, bytes.data() + at, 16) != 0) return kGridFileDamaged;
  // The caller's list is touched only here, once the digest has matched.
  out = std::move(read);
  return 0;
}
}  // namespace

// Tries the current layout first and then the older one, whose result decides. A damaged file in
// the current layout fails the second attempt by its identifier and so still counts as damaged. On
// any failure the list is empty.
int LoadGridPresets(const std::filesystem::path& path, std::vector<GridPreset>& out) {
  out.clear();
  // Only a regular file is opened (a FIFO would hold the open for ever), and one far beyond any
  // preset list is not read into memory.
  const kbase::ReadFileResult f = kbase::read_whole_file(path, kGridFileMaxBytes);
  if (f.status == kbase::ReadStatus::CannotOpen) return kGridFileCannotOpen;
  if (f.status != kbase::ReadStatus::Ok) return kGridFileDamaged;
  const std::vector<std::uint8_t>& bytes = f.bytes;
  const int r = read_layout(bytes, kGridFileId, sizeof(GridLine), out);
  if (r == 0) return 0;
  out.clear();
  const int old = read_layout(bytes, kGridFileOldId, kOldLineSize, out);
  if (old != 0) out.clear();
  return old;
}

// The one list that menus, commands and the manager share. Adding to it or assigning it
// invalidates references to its elements, so none should be held across a dialog.
std::vector<GridPreset>& GridPresets() {
  static std::vector<GridPreset> presets;
  return presets;
}

// Replaces the whole list in use and reports a failure itself; the presets' order in the file
// becomes their order in the menu.
int ImportGridPresets(const std::filesystem::path& path, QWidget* owner) {
  std::vector<GridPreset> read;
  const int r = LoadGridPresets(path, read);
  if (r == 0) {
    GridPresets() = std::move(read);
    return 0;
  }
  // A damaged file must not take the presets in use with it.
  ui::MessageBox(tr_key(r == kGridFileDamaged ? u"ids_errfileformat" : u"ids_erropenfile"),
                 ui::MB_OK | ui::MB_ICONWARNING, owner);
  return r;
}

void LoadGridPresetsDefault() {
  const auto p = kmeasure::GetUserDataPath(u".grid");
  std::error_code ec;
  // A first start without a file is normal and passes silently. The error code version of exists
  // keeps a file system error from throwing.
  if (p && std::filesystem::exists(*p, ec)) ImportGridPresets(*p, nullptr);
}

// Writes the shared list to the user's own file. A write error is shown here, so callers need not
// report it again.
bool SaveGridPresetsDefault(QWidget* owner) {
  const auto p = kmeasure::GetUserDataPath(u".grid");
  if (!p) return false;
  std::string why;
  if (WriteGridPresetFile(*p, GridPresets(), &why) == 0) return true;
  ui::ReportWriteFailure(why, owner);
  return false;
}

// ---- the view's grid -------------------------------------------------------------------------------

SIZE CVantorView::grid_image_size() const {
  const kimage::Dib* d = image();
  // The height of a bitmap carries the row order in its sign, hence the absolute value.
  return d ? SIZE{d->width(), std::abs(d->height())} : SIZE{0, 0};
}
double CVantorView::grid_resolution() const { return save_info().resolution; }
QRect CVantorView::grid_image_rect() const {
  // A RECT ends one past its last pixel, a QRect made from two points on it, hence the - 1. An
  // image from 0 to 100 scrolled by 30 gives left -30 and right 69, a width of 100.
  const RECT r = GetImageRect();
  const QPoint s = scroll_position();
  return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)).translated(-s);
}
void CVantorView::grid_repaint() {
  if (frame()) {
    frame()->horizontal_ruler()->update();
    frame()->vertical_ruler()->update();
  }
  viewport()->update();
}

namespace {
// What one window's grid needs beyond its mode. Only the coordinate on the dragged line's axis is
// used in drag_point; the other is 0.
struct GridState {
  std::vector<GridLine> lines;
  bool drag_active = false;
  bool drag_vertical = false;
  QPoint drag_point;  // client coordinates
};

// Keyed by the host's address. References into an unordered_map stay valid when others are added,
// so a reference from state() holds until its own host is erased.
std::unordered_map<const GridHost*, GridState>& states() {
  static std::unordered_map<const GridHost*, GridState> m;
  return m;
}

// Finds or makes a host's entry. The entry is inserted before the lines are loaded and
// LoadGridLines looks it up in the map itself; going through state() there would depend on that
// order.
GridState& state(const GridHost& v) {
  auto& m = states();
  auto it = m.find(&v);
  if (it != m.end()) return it->second;
  GridState& s = m[&v];
  // Connected once, when the entry is made. The pointer serves only as a key and is not followed,
  // since the host may be gone by then; without the removal, a new host at the same address would
  // inherit the old lines.
  QObject::connect(v.grid_owner(), &QObject::destroyed, [p = &v] { states().erase(p); });
  // The list lives with the view from its first use; modes 2 and 3 start from the setting.
  if (v.grid_mode() == kGridManual || v.grid_mode() == kGridDivided) LoadGridLines(const_cast<GridHost&>(v));
  return s;
}

QPen grid_qpen() {
  const GridPen g = ReadGridPen();
  static constexpr Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine};
  // Qt draws a pen of width 0 one pixel wide at any scale, so the stored widths 0 and 1 both
  // become 0. The style is a valid index because ReadGridPen clamps it.
  return QPen(g.colour, g.width <= 1 ? 0 : g.width, kStyles[g.style]);
}

// A screen coordinate on the line's axis as a client coordinate.
int screen_to_client(const GridHost& v, int screen, bool vertical) {
  const QPoint c = v.grid_viewport()->mapFromGlobal(vertical ? QPoint(screen, 0) : QPoint(0, screen));
  return vertical ? c.x() : c.y();
}
// Both ends are excluded: with left 10 and width 100, the positions 11 to 109 are inside.
bool inside_along(const QRect& r, int d, bool vertical) {
  return vertical ? (r.left() < d && d < r.left() + r.width()) : (r.top() < d && d < r.top() + r.height());
}
// A manual line's position in image pixels (video windows store camera pixels).
int shown_position(const GridHost& v, const GridLine& g) { return g.position - v.grid_origin(g.vertical()); }
}  // namespace

// Reads the settings anew on each call, so a change in the preferences shows with the next paint.
// Style and width are clamped because they choose from a table and set a size.
GridPen ReadGridPen() {
  GridPen g;
  const int c = store().GetProfileInt(u"Ruler", u"clrGrid", 255);
  g.colour = QColor(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff);  // stored as a COLORREF
  g.style = std::clamp(store().GetProfileInt(u"Ruler", u"GridStyle", 0), 0, 3);
  g.width = std::clamp(store().GetProfileInt(u"Ruler", u"GridPixel", 0), 0, 3);
  return g;
}

// Hands out the live list, not a copy. The first call for a host in a manual or divided mode loads
// the stored lines.
std::vector<GridLine>& grid_lines(const GridHost& v) { return state(v).lines; }

// Changes the mode, remembers it in the settings and repaints.
void SetGridMode(GridHost& v, int mode) {
  auto& lines = grid_lines(v);
  // A list holds either single lines or a division, and its first entry tells which. A division
  // has no place in manual mode and is cleared; when switching to no grid or the automatic one the
  // list is kept.
  if (mode == kGridManual && !lines.empty() && lines.front().division()) lines.clear();
  v.set_grid_mode_value(mode);
  store().WriteProfileInt(u"Ruler", u"Grid", mode);
  v.grid_repaint();
}

// Stores the lines as the raw memory of GridLine, unlike the preset file, which writes field by
// field. A change to that struct therefore changes what LoadGridLines finds.
void SaveGridLines(const GridHost& v) {
  const auto& lines = grid_lines(v);
  std::vector<std::uint8_t> b;
  for (const GridLine& g : lines) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&g);
    b.insert(b.end(), p, p + sizeof(GridLine));
  }
  store().WriteProfileBinary(u"Ruler", u"GridLineV2", b.data(), static_cast<unsigned>(b.size()));
}

void LoadGridLines(GridHost& v) {
  auto& lines = states()[&v].lines;
  lines.clear();
  std::vector<BYTE> b;
  // A value that is not a whole number of lines is ignored, and the list stays empty.
  if (!store().GetProfileBinary(u"Ruler", u"GridLineV2", b) || b.empty() || b.size() % sizeof(GridLine)) return;
  lines.resize(b.size() / sizeof(GridLine));
  std::memcpy(lines.data(), b.data(), b.size());
  // The stored list may stem from the other mode; it is used only if its kind fits the host's mode
  // now.
  const bool first_division = lines.front().division();
  if ((v.grid_mode() == kGridManual && first_division) || (v.grid_mode() == kGridDivided && !first_division))
    lines.clear();
}

// The automatic grid for a caller that has a rectangle and a zoom but no host; the lines are
// placed as in DrawGridGdi.
void DrawAutoGrid(QPainter& p, const QRect& R, Ratio z, double res) {
  if (R.isEmpty() || z.num <= 0 || z.den <= 0) return;
  // One past the last pixel, as auto_grid_positions takes its end as excluded; QRect::right() is
  // the last pixel itself.
  const int right = R.left() + R.width(), bottom = R.top() + R.height();
  const double ratio = unit_ratio();
  QVector<QLine> batch;
  for (int x : auto_grid_positions(R.left(), right, z.num, z.den, res, ratio, view_metrics().dpi_y))
    if (x >= R.left() && x <= R.right()) batch.push_back(QLine(x, R.top(), x, R.bottom()));
  for (int y : auto_grid_positions(R.top(), bottom, z.num, z.den, res, ratio, view_metrics().dpi_y))
    if (y >= R.top() && y <= R.bottom()) batch.push_back(QLine(R.left(), y, R.right(), y));
  p.save();
  p.setPen(grid_qpen());
  p.drawLines(batch);
  p.restore();
}

// Collects all lines for the host's mode in a batch and draws them at the end with the pen from
// the settings. R is the picture's rectangle in client coordinates; lines that fall outside are
// dropped by vline and hline.
void DrawGridGdi(GridHost& v, QPainter& p, const QRect& R) {
  const int mode = v.grid_mode();
  const SIZE size = v.grid_image_size();
  if (mode == kGridNone || !v.grid_has_content() || size.cx <= 0 || size.cy <= 0 || R.isEmpty()) return;
  const Ratio z = v.grid_zoom();
  p.save();
  p.setPen(grid_qpen());
  // Every line spans R and no further, so no clip is needed; drawn in one batch.
  QVector<QLine> batch;
  auto vline = [&](int x) {
    if (x >= R.left() && x <= R.right()) batch.push_back(QLine(x, R.top(), x, R.bottom()));
  };
  auto hline = [&](int y) {
    if (y >= R.top() && y <= R.bottom()) batch.push_back(QLine(R.left(), y, R.right(), y));
  };
  const int right = R.left() + R.width(), bottom = R.top() + R.height();
  if (mode == kGridAuto) {
    const double res = v.grid_resolution(), ratio = unit_ratio();
    for (int x : auto_grid_positions(R.left(), right, z.num, z.den, res, ratio, view_metrics().dpi_y)) vline(x);
    for (int y : auto_grid_positions(R.top(), bottom, z.num, z.den, res, ratio, view_metrics().dpi_y)) hline(y);
  } else {
    const GridState& s = state(v);
    if (s.drag_active) {
      const QPoint c = s.drag_point;
      const bool in = s.drag_vertical ? (R.left() < c.x() && c.x() < right) : (R.top() < c.y() && c.y() < bottom);
      if (in) {
        p.save();
        // White combined by exclusive or inverts the picture below, so the dragged line shows on
        // any colour. The inner save and restore bring the grid's own pen and mode back.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.setPen(QPen(Qt::white, 0));
        s.drag_vertical ? p.drawLine(c.x(), R.top(), c.x(), R.bottom()) : p.drawLine(R.left(), c.y(), R.right(), c.y());
        p.restore();
      }
    }
    for (const GridLine& g : s.lines) {
      if (g.division()) {
        const double d = division_spacing(g, v.grid_resolution());
        // A spacing of 0 means not drawable, for instance a length without calibration.
        if (d == 0) continue;
        // One division entry yields both the vertical and the horizontal lines, each axis with its
        // own image size.
        for (int x : division_positions(R.left(), size.cx, z.num, z.den, d)) vline(x);
        for (int y : division_positions(R.top(), size.cy, z.num, z.den, d)) hline(y);
      } else if (const int pos = shown_position(v, g); pos > 0) {
        // Image pixels become screen pixels: position 150 at a zoom of 1:2 lies 75 pixels from the
        // picture's edge.
        const int b = MulDiv(pos, z.num, z.den);
        g.vertical() ? vline(R.left() + b) : hline(R.top() + b);
      }
    }
  }
  const GridPen pen = ReadGridPen();
  if (pen.style == 0) {
    // Solid lines are filled rectangles: far cheaper to rasterise than stroked lines.
    const int w = std::max(1, pen.width), back = w / 2;
    // The rectangle is centred on the line: width 3 at x = 50 covers 49 to 51, width 2 covers 49
    // and 50. The + 1 is there because both end points belong to the line.
    for (const QLine& l : batch) {
      if (l.x1() == l.x2()) p.fillRect(QRect(l.x1() - back, l.y1(), w, l.y2() - l.y1() + 1), pen.colour);
      else p.fillRect(QRect(l.x1(), l.y1() - back, l.x2() - l.x1() + 1, w), pen.colour);
    }
  } else {
    p.drawLines(batch);
  }
  p.restore();
}

// Gives a number that changes with the grid's settings and lines. 0 means there is no key: either
// no grid is shown or a line is being dragged, whose place is not part of the hash.
std::uint64_t GridPaintKey(const GridHost& v) {
  const GridState& s = state(v);
  if (v.grid_mode() == kGridNone || s.drag_active) return 0;
  // FNV-1a over everything the drawing reads.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  const int mode = v.grid_mode();
  mix(&mode, sizeof mode);
  const GridPen pen = ReadGridPen();
  const QRgb rgb = pen.colour.rgb();
  mix(&rgb, sizeof rgb);
  mix(&pen.style, sizeof pen.style);
  mix(&pen.width, sizeof pen.width);
  const double res = v.grid_resolution(), ratio = unit_ratio();
  mix(&res, sizeof res);
  mix(&ratio, sizeof ratio);
  const int dpi = view_metrics().dpi_y;
  mix(&dpi, sizeof dpi);
  const int origin[2] = {v.grid_origin(true), v.grid_origin(false)};
  mix(origin, sizeof origin);
  // The automatic grid does not read the list, so changes to stored lines leave its key alone.
  if (mode != kGridAuto)
    for (const GridLine& g : s.lines) mix(&g, sizeof g);
  // 0 is taken for "no key", so a hash that comes out as 0 is moved to 1.
  return h == 0 ? 1 : h;
}

// Writes the grid into the pixels of a 24-bit image; other depths are left untouched. Positions
// are in pixels of this image, not of the screen, and lines are solid and one pixel wide whatever
// the pen's style and width.
void RenderGridToImage(const GridHost& v, kimage::Dib& image, Ratio scale) {
  const int mode = v.grid_mode();
  if (mode == kGridNone || image.empty() || image.bit_count() != 24) return;
  const int w = image.width(), h = std::abs(image.height());
  const GridPen pen = ReadGridPen();
  auto view = kimage::dib_view(&image);
  const bool bottom_up = image.height() > 0;
  auto put = [&](int x, int y) {
    // Bottom-up bitmaps keep the last row first: with a height of 100, y = 0 is found in row 99.
    // The bytes of a pixel run blue, green, red.
    std::uint8_t* px = view->row(bottom_up ? h - 1 - y : y) + 3 * x;
    px[0] = static_cast<std::uint8_t>(pen.colour.blue());
    px[1] = static_cast<std::uint8_t>(pen.colour.green());
    px[2] = static_cast<std::uint8_t>(pen.colour.red());
  };
  auto column = [&](int x) {
    // Leaves out the edge at 0, as on screen, and what lies beyond the image.
    if (x > 0 && x < w)
      for (int y = 0; y < h; ++y) put(x, y);
  };
  auto row = [&](int y) {
    if (y > 0 && y < h)
      for (int x = 0; x < w; ++x) put(x, y);
  };
  if (mode == kGridAuto) {
    // The grid as it stands on screen at actual size.
    const double res = v.grid_resolution(), ratio = unit_ratio();
    for (int x : auto_grid_positions(0, w, 1, 1, res, ratio, view_metrics().dpi_y)) column(x);
    for (int y : auto_grid_positions(0, h, 1, 1, res, ratio, view_metrics().dpi_y)) row(y);
    return;
  }
  // A division by a length counts in pixels of the image at its scale.
  const double res = scale.num > 0 && scale.den > 0 ? v.grid_resolution() * scale.num / scale.den : 0;
  for (const GridLine& g : grid_lines(v)) {
    if (g.division()) {
      // With a resolution of 1000 and a scale of 1:2 the image has 500 pixels per metre, so a
      // length of 0.1 gives a line each 50 pixels.
      const double d = division_spacing(g, res);
      if (d == 0) continue;
      for (int k = 1;; ++k) {
        const int x = static_cast<int>(std::trunc(k * d + 0.5));
        // Runs to the longer side and leaves it to column and row to drop what is past their own:
        // at 640 by 480, position 500 gives a column but no row.
        if (x >= std::max(w, h)) break;
        column(x);
        row(x);
      }
    } else {
      g.vertical() ? column(shown_position(v, g)) : row(shown_position(v, g));
    }
  }
}

// Lists the manual lines of one axis in screen coordinates. The tests that skip an entry must stay
// the same as in GridLineFromRulerPos, which turns a place in this result back into an index.
std::vector<int> GetGridLineScreenPositions(const GridHost& v, bool vertical) {
  std::vector<int> out;
  const SIZE size = v.grid_image_size();
  const QRect r = v.grid_image_rect();
  const Ratio z = v.grid_zoom();
  for (const GridLine& g : grid_lines(v)) {
    if (g.division() || g.vertical() != vertical) continue;
    const int pos = shown_position(v, g);
    if (pos >= (vertical ? size.cx : size.cy)) continue;
    const int c = (vertical ? r.left() : r.top()) + MulDiv(pos, z.num, z.den);
    const QPoint gp = v.grid_viewport()->mapToGlobal(vertical ? QPoint(c, 0) : QPoint(0, c));
    out.push_back(vertical ? gp.x() : gp.y());
  }
  return out;
}

// Counts through the lines that GetGridLineScreenPositions would list: for a vertical, a
// horizontal and a vertical line, n = 1 on the vertical axis gives index 2. A negative n is handed
// back as it is, which EndGridLineDrag takes as a new line; an n past the last one gives -1.
int GridLineFromRulerPos(const GridHost& v, int n, bool vertical) {
  if (n < 0) return n;
  const SIZE size = v.grid_image_size();
  const auto& lines = grid_lines(v);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const GridLine& g = lines[i];
    if (g.division() || g.vertical() != vertical || shown_position(v, g) >= (vertical ? size.cx : size.cy)) continue;
    if (n-- == 0) return static_cast<int>(i);
  }
  return -1;
}

// Starts showing a moving line; the list itself is not changed before EndGridLineDrag.
void BeginGridLineDrag(GridHost& v, int screen, bool vertical) {
  GridState& s = state(v);
  const int d = screen_to_client(v, screen, vertical);
  s.drag_active = true;
  s.drag_vertical = vertical;
  s.drag_point = vertical ? QPoint(d, 0) : QPoint(0, d);
  v.grid_viewport()->update();
}

void TrackGridLineDrag(GridHost& v, int screen, int, bool vertical) {
  GridState& s = state(v);
  // Moves that arrive without a begun drag are ignored.
  if (!s.drag_active) return;
  const int d = screen_to_client(v, screen, vertical);
  s.drag_vertical = vertical;
  s.drag_point = vertical ? QPoint(d, 0) : QPoint(0, d);
  v.grid_viewport()->update();
}

// Ends the drag and applies it. A negative index adds a line if it is dropped on the picture;
// otherwise the line at the index is moved, or removed when dropped outside.
void EndGridLineDrag(GridHost& v, int screen, int index, bool vertical) {
  GridState& s = state(v);
  s.drag_active = false;
  const QRect r = v.grid_image_rect();
  const Ratio z = v.grid_zoom();
  const int d = screen_to_client(v, screen, vertical);
  const bool in = inside_along(r, d, vertical) && z.num > 0;
  // The way back from screen to image pixels, zoom inverted: with the picture's left at 20 and a
  // zoom of 2:1, a drop at 120 gives 50. The origin turns it into the stored camera position.
  const int q = in ? MulDiv(d - (vertical ? r.left() : r.top()), z.den, z.num) + v.grid_origin(vertical) : 0;
  if (index < 0) {
    if (!in) {
      // Nothing was added, but the dragged line still has to vanish from the screen.
      v.grid_viewport()->update();
      return;
    }
    s.lines.push_back(GridLine{vertical ? kGridLineVertical : 0u, q, 0.0});
  } else if (static_cast<std::size_t>(index) < s.lines.size()) {
    if (in) s.lines[static_cast<std::size_t>(index)].position = q;
    else s.lines.erase(s.lines.begin() + index);
  }
  SaveGridLines(v);
  v.grid_repaint();
}

void BuildGridPresetMenu(QMenu* menu, bool enabled) {
  if (!menu) return;
  // The placeholder (the first item) stays, as others may hold it; the rest are made anew.
  QAction* first = ui::keep_first_menu_item(menu, gridcmd::kFirstPreset);
  const auto& list = GridPresets();
  // An empty list shows a disabled "none" entry, so the menu is never blank.
  if (list.empty()) {
    first->setText(tr_key(u"ids_none"));
    first->setEnabled(false);
    return;
  }
  // Stops at kGridMaxPresets because only that many command numbers are set aside for presets.
  for (int i = 0; i < static_cast<int>(list.size()) && i < kGridMaxPresets; ++i) {
    const QString text = PresetMenuText(list[static_cast<std::size_t>(i)].name);
    QAction* a = i == 0 ? first
                        : ui::make_command_action(gridcmd::kFirstPreset + static_cast<std::uint32_t>(i), text, menu);
    a->setText(text);
    a->setEnabled(enabled);
    if (i > 0) menu->addAction(a);
  }
}

// ---- commands ----------------------------------------------------------------------------------------

namespace {
// Gives null for a target that is not a grid host. The handlers below use the result without a
// test, so grid_commands belongs only in the tables of classes that are one.
GridHost* host_of(ui::CommandTarget* t) { return dynamic_cast<GridHost*>(t); }

void ApplyPreset(GridHost& v, int i) {
  const auto& list = GridPresets();
  if (i < 0 || i >= static_cast<int>(list.size())) return;
  const GridPreset& p = list[static_cast<std::size_t>(i)];
  // The first line decides for the whole preset; an empty preset counts as manual.
  if (!p.lines.empty() && p.lines.front().division()) {
    SetGridMode(v, kGridDivided);
  } else {
    auto& lines = grid_lines(v);
    if (!lines.empty() && lines.front().division()) lines.clear();
    v.set_grid_mode_value(kGridManual);
    store().WriteProfileInt(u"Ruler", u"Grid", kGridManual);
    v.grid_repaint();
  }
  // The lines go in last: the first use of the host's list may load the stored one, and the mode
  // change may clear it, so an earlier assignment could be lost.
  grid_lines(v) = p.lines;
  v.grid_viewport()->update();
}

// Asks for a spacing in pixels within the range division_spacing accepts. Cancel leaves mode and
// lines as they were.
void Divide(GridHost& v) {
  bool ok = false;
  const int px = QInputDialog::getInt(v.grid_viewport()->window(), tr_key(u"ids_griddividetitle"),
                                      tr_key(u"ids_griddividespacing"), 100, kGridMinSpacing, kGridMaxSpacing, 1, &ok);
  if (!ok) return;
  SetGridMode(v, kGridDivided);
  // A single entry stands for the whole grid. It carries no length flag, so its position is read
  // as the spacing.
  grid_lines(v) = {GridLine{kGridLineDivision, px, 0.0}};
  SaveGridLines(v);
  v.grid_repaint();
}

// Saves the host's current lines, copied, under a new name. If the name is taken, the prompt
// returns with the typed text for editing until it is free or the user cancels.
void AddPreset(GridHost& v) {
  const auto& lines = grid_lines(v);
  if ((v.grid_mode() != kGridManual && v.grid_mode() != kGridDivided) || lines.empty()) return;
  auto& presets = GridPresets();
  QWidget* owner = v.grid_viewport()->window();
  QString text;
  for (;;) {
    bool ok = false;
    text = QInputDialog::getText(owner, tr_key(u"ids_gridpresettitle"), tr_key(u"ids_gridpresetname"),
                                 QLineEdit::Normal, text, &ok)
               .trimmed()
               .left(static_cast<int>(kNameLimit - 1));
    if (!ok) return;
    const std::u16string name = text.toStdU16String();
    const bool taken = std::any_of(presets.begin(), presets.end(), [&](const GridPreset& p) { return p.name == name; });
    if (!taken) {
      presets.push_back(GridPreset{name, lines});
      SaveGridPresetsDefault(owner);
      return;
    }
    ui::MessageBox(tr_key(u"ids_errsamename"), ui::MB_OK | ui::MB_ICONINFORMATION, owner);
  }
}

// Remove and Add need lines to work on, so both are enabled by this test.
bool has_list(const GridHost* v) {
  return (v->grid_mode() == kGridManual || v->grid_mode() == kGridDivided) && !grid_lines(*v).empty();
}
}  // namespace

std::vector<ui::CommandTable::Entry> grid_commands() {
  std::vector<ui::CommandTable::Entry> e;
  struct ModeItem {
    std::uint32_t id;
    int mode;
  };
  static constexpr ModeItem kModes[] = {
      {gridcmd::kNoGrids, kGridNone}, {gridcmd::kAutoGrids, kGridAuto}, {gridcmd::kManualGrids, kGridManual}};
  for (const ModeItem& m : kModes) {
    // The handlers run long after this loop, so each captures its own copy of the mode.
    const int mode = m.mode;
    e.push_back({m.id, m.id, 0,
                 [mode](ui::CommandTarget* t, std::uint32_t) {
                   if (host_of(t)->grid_has_content()) SetGridMode(*host_of(t), mode);
                 },
                 [mode](ui::CommandTarget* t, ui::CommandState& s) {
                   s.Enable(host_of(t)->grid_has_content());
                   s.SetCheck(host_of(t)->grid_mode() == mode);
                 }});
  }
  e.push_back({gridcmd::kDivide, gridcmd::kDivide, 0,
               [](ui::CommandTarget* t, std::uint32_t) {
                 if (host_of(t)->grid_has_content()) Divide(*host_of(t));
               },
               [](ui::CommandTarget* t, ui::CommandState& s) {
                 s.Enable(host_of(t)->grid_has_content());
                 s.SetCheck(host_of(t)->grid_mode() == kGridDivided);
               }});
  e.push_back({gridcmd::kRemoveAllGrids, gridcmd::kRemoveAllGrids, 0,
               [](ui::CommandTarget* t, std::uint32_t) {
                 GridHost* v = host_of(t);
                 if (v->grid_mode() != kGridManual && v->grid_mode() != kGridDivided) return;
                 grid_lines(*v).clear();
                 // The emptied list is stored too, otherwise the old lines would return with the
                 // next window. The mode stays as it is.
                 SaveGridLines(*v);
                 v->grid_repaint();
               },
               [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(has_list(host_of(t))); }});
  e.push_back({gridcmd::kAddPreset, gridcmd::kAddPreset, 0,
               [](ui::CommandTarget* t, std::uint32_t) { AddPreset(*host_of(t)); },
               [](ui::CommandTarget* t, ui::CommandState& s) {
                 // A preset beyond the limit would have no command number to be chosen by.
                 s.Enable(has_list(host_of(t)) && GridPresets().size() < kGridMaxPresets);
               }});
  // One entry serves the whole range of preset commands; the distance from the first is the index,
  // so kFirstPreset + 2 applies the third preset.
  e.push_back({gridcmd::kFirstPreset, gridcmd::kFirstPreset + kGridMaxPresets - 1, 0,
               [](ui::CommandTarget* t, std::uint32_t id) {
                 if (host_of(t)->grid_has_content())
                   ApplyPreset(*host_of(t), static_cast<int>(id - gridcmd::kFirstPreset));
               },
               [](ui::CommandTarget* t, ui::CommandState& s) {
                 s.Enable(host_of(t)->grid_has_content() && s.id - gridcmd::kFirstPreset < GridPresets().size());
               }});
  return e;
}

namespace {
// The View menu's "Grids" pop-up holds the presets' pop-up too: made anew each time it opens, as the
// rulers' is, and enabled by the active view's rule.
void fill_frame_preset_menus() {
  // Without a main frame nothing is hooked up, so the frame and its menu bar have to exist before
  // this runs.
  ui::FrameWindow* frame = kapp::frame_window();
  if (!frame) return;
  for (QAction* a : frame->menuBar()->findChildren<QAction*>()) {
    // The pop-up is recognised by its placeholder, the action with the first preset's number whose
    // parent is a menu.
    auto* popup = ui::command_id(a) == gridcmd::kFirstPreset ? qobject_cast<QMenu*>(a->parent()) : nullptr;
    if (!popup) continue;
    QObject::connect(popup, &QMenu::aboutToShow, popup, [popup] {
      // All items are made enabled, and update_menu then sets each by its command's own rule; it
      // must come after the rebuild, or it would work on the old items.
      BuildGridPresetMenu(popup, true);
      kapp::attach_command_icons(popup);
      ui::update_menu(popup);
    });
  }
}
}  // namespace

void register_grid_command_icons() {
  static constexpr std::pair<std::uint32_t, const char*> kIcons[] = {
      {gridcmd::kNoGrids, "grid-none"},          {gridcmd::kAutoGrids, "grid-auto"},
      {gridcmd::kManualGrids, "grid-manual"},    {gridcmd::kDivide, "grid-divide"},
      {gridcmd::kRemoveAllGrids, "grid-remove"}, {gridcmd::kAddPreset, "preset-add"},
      {kapp::kCmdGridSettings, "preferences"},
  };
  // The presets have no pictures of their own, so the loop below gives the whole range of their
  // commands one icon.
  for (const auto& [id, name] : kIcons) kapp::register_command_icon(id, name);
  for (int i = 0; i < kGridMaxPresets; ++i)
    kapp::register_command_icon(gridcmd::kFirstPreset + std::uint32_t(i), "preset");
}

// Called at start-up, once the main frame exists. It is the single entry that also brings in the
// preferences page and the preset manager.
void install_grids() {
  install_grid_page();
  fill_frame_preset_menus();
  register_grid_command_icons();
  CVantorView::AddCommands(grid_commands());
}

}  // namespace kviews
