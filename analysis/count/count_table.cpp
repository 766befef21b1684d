/*
 * Turns count options and measured objects into what is stored, computed, shown and exported.
 * Options are loaded from and saved to the settings store, and MakeCountParams flattens them into
 * the parameter block of a count. Records of a finished count can be flipped to a top origin,
 * sorted, then formatted into text rows; the flip belongs before the sort, because the centre
 * order compares y. CountColumnKeys, SortCountRecords and CountTableRows must agree on the column
 * layout for an approximation. The workbook export takes the finished rows, so its cells carry the
 * units and rounding already applied.
 */
#include "analysis/count/count_table.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cwchar>

#include "image/qt/dib_qimage.h"
#include "measure/settings/units.h"
#include "platform/base/settings_store.h"
#include "platform/office/xlsx_writer.h"

namespace kanalysis {

namespace {

// Stored choices outside 0..2 are pulled to the nearest end, so a stored 7 reads as 2 and a -1 as
// 0.
int clamp3(int v) { return std::clamp(v, 0, 2); }

// Reading and writing share these keys. Renaming one orphans the value users have stored under it,
// and the default is read instead.
constexpr char16_t kColor[] = u"color", kOColor[] = u"ocolor", kOs[] = u"os", kHoles[] = u"withholes",
                   kShape[] = u"shape", kLabel[] = u"label", kLabelType[] = u"labeltype", kArea[] = u"area",
                   kPerimeter[] = u"perimeter";

std::u16string trim(std::u16string_view t) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return std::u16string(t);
}

// Both arguments are doubles, so an integer label is converted before it reaches the variadic
// call, where %f needs a double. A format with one conversion ignores b. Output beyond 127
// characters is cut, and the char-by-char widening expects ASCII.
std::u16string fmt(const char* format, double a, double b = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, a, b);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

// The high byte comes first: 0xFF8000 gives 255, 128, 0. Bits above 24 are dropped.
void split_colour(std::uint32_t c, std::int32_t out[3]) {
  out[0] = static_cast<std::int32_t>((c >> 16) & 0xFF);
  out[1] = static_cast<std::int32_t>((c >> 8) & 0xFF);
  out[2] = static_cast<std::int32_t>(c & 0xFF);
}

std::string utf8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

}  // namespace

// Only the on/off switches of the area and perimeter filters are stored. Their limits keep the
// defaults of CountFilter, so a limit entered earlier does not come back from here.
CountOptions ReadCountOptions() {
  auto& s = kbase::SettingsStore::instance();
  CountOptions o;
  o.filter.label_color = static_cast<std::uint32_t>(s.GetProfileInt(kCountOptionsSection, kColor, kAutomaticRed));
  o.object_color = static_cast<std::uint32_t>(s.GetProfileInt(kCountOptionsSection, kOColor, kAutomaticRed));
  o.outline = clamp3(s.GetProfileInt(kCountOptionsSection, kOs, kFilled));
  o.with_holes = s.GetProfileInt(kCountOptionsSection, kHoles, 0) != 0;
  o.approximation = clamp3(s.GetProfileInt(kCountOptionsSection, kShape, kApproxNone));
  o.filter.label_method = clamp3(s.GetProfileInt(kCountOptionsSection, kLabel, kLabelXor));
  o.filter.label_type = clamp3(s.GetProfileInt(kCountOptionsSection, kLabelType, kLabelIndex));
  o.filter.area_on = s.GetProfileInt(kCountOptionsSection, kArea, 0) != 0;
  o.filter.perimeter_on = s.GetProfileInt(kCountOptionsSection, kPerimeter, 0) != 0;
  return o;
}

// Must stay the mirror of ReadCountOptions, key for key; an option added to one side only is lost
// or always read as its default.
void WriteCountOptions(const CountOptions& o) {
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileInt(kCountOptionsSection, kColor, static_cast<int>(o.filter.label_color));
  s.WriteProfileInt(kCountOptionsSection, kOColor, static_cast<int>(o.object_color));
  s.WriteProfileInt(kCountOptionsSection, kOs, o.outline);
  s.WriteProfileInt(kCountOptionsSection, kHoles, o.with_holes ? 1 : 0);
  s.WriteProfileInt(kCountOptionsSection, kShape, o.approximation);
  s.WriteProfileInt(kCountOptionsSection, kLabel, o.filter.label_method);
  s.WriteProfileInt(kCountOptionsSection, kLabelType, o.filter.label_type);
  s.WriteProfileInt(kCountOptionsSection, kArea, o.filter.area_on ? 1 : 0);
  s.WriteProfileInt(kCountOptionsSection, kPerimeter, o.filter.perimeter_on ? 1 : 0);
}

// Empty or blank text is valid and means no number: nullopt with ok true. Text that is not a
// number gives nullopt with ok false, so callers have to look at ok to tell the two apart.
std::optional<double> ParseFilterNumber(std::u16string_view text, bool& ok) {
  ok = true;
  const std::u16string t = trim(text);
  if (t.empty()) return std::nullopt;
  std::string narrow;
  for (char16_t c : t) {
    if (c > 0x7F) {
      ok = false;
      return std::nullopt;
    }
    narrow.push_back(static_cast<char>(c));
  }
  // from_chars ignores the process locale (the GUI sets it from the environment).
  double v = 0;
  // from_chars rejects a leading plus, so it is stepped over here; front() is valid because empty
  // text has already returned. A lone "+" leaves nothing to parse and fails.
  const char* first = narrow.data() + (narrow.front() == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, narrow.data() + narrow.size(), v);
  // The whole text must be consumed: "1,5" stops at the comma and is refused rather than read as
  // 1. Values out of double's range fail through ec.
  if (ec != std::errc{} || end != narrow.data() + narrow.size()) {
    ok = false;
    return std::nullopt;
  }
  return v;
}

CountParams MakeCountParams(const CountOptions& o) {
  CountParams p{};
  p.outline = o.outline;
  p.with_holes = o.with_holes ? 1 : 0;
  p.approximation = o.approximation;
  split_colour(o.object_color, p.object_color);
  const CountFilter& f = o.filter;
  // Limits entered in the wrong order are swapped: 50 and 10 become 10..50. A filter that is off
  // gets the range 0..kNoFilterMax, whatever its limits hold.
  p.min_area = f.area_on ? std::min(f.area_min, f.area_max) : 0;
  p.max_area = f.area_on ? std::max(f.area_min, f.area_max) : kNoFilterMax;
  p.min_perimeter = f.perimeter_on ? std::min(f.perimeter_min, f.perimeter_max) : 0;
  p.max_perimeter = f.perimeter_on ? std::max(f.perimeter_min, f.perimeter_max) : kNoFilterMax;
  return p;
}

// Length of one pixel in the current unit: with a ratio of 1000 units per metre and 2000 pixels
// per metre it is 0.5. Without a calibration or a positive ratio the factor is 1 and values stay
// in pixels.
double CountUnitFactor(double resolution) {
  const kmeasure::UnitTable& u = kmeasure::Units();
  const double ratio = u.slots[static_cast<std::size_t>(u.lengthUnit)].ratio;
  if (resolution != 0 && ratio > 0) return ratio / resolution;
  return 1;
}

// The approximation adds one column at index 2, radius or axes, which moves area and perimeter one
// place right.
std::vector<std::u16string> CountColumnKeys(int approximation) {
  switch (approximation) {
    case kApproxCircle: return {u"ids_index", u"ids_sheet2", u"ids_radius", u"ids_sheet4", u"ids_perimeter"};
    case kApproxEllipse: return {u"ids_index", u"ids_sheet2", u"ids_labelaxis", u"ids_sheet4", u"ids_perimeter"};
    default: return {u"ids_index", u"ids_sheet2", u"ids_sheet4", u"ids_perimeter"};
  }
}

// Mirrors y between a bottom and a top origin: at height 100, row 0 becomes 99. A second call
// undoes the first, so apply it once; a height of 0 or less changes nothing.
std::vector<SegmObjectRecord> CountRecordsFromTop(std::vector<SegmObjectRecord> records, int height) {
  if (height > 0)
    for (SegmObjectRecord& r : records) r.center_y = static_cast<float>(height - 1) - r.center_y;
  return records;
}

std::vector<SegmObjectRecord> SortCountRecords(const std::vector<SegmObjectRecord>& records, int approximation,
                                               int column, bool ascending) {
  std::vector<SegmObjectRecord> r = records;
  using R = const SegmObjectRecord&;
  auto by_centre = [](R a, R b) {
    return a.center_x != b.center_x ? a.center_x < b.center_x : a.center_y < b.center_y;
  };
  auto by_area = [](R a, R b) { return a.area < b.area; };
  auto by_perimeter = [](R a, R b) { return a.perimeter < b.perimeter; };
  auto by_radius = [](R a, R b) { return a.major < b.major; };
  auto by_axes = [](R a, R b) { return a.major != b.major ? a.major < b.major : a.minor < b.minor; };
  // Shift caused by the extra column: area is column 2 without an approximation and 3 with one.
  // Column 0 and unknown columns match no branch and keep the incoming order.
  const int extra = approximation == kApproxNone ? 0 : 1;
  if (column == 1) std::stable_sort(r.begin(), r.end(), by_centre);
  else if (extra && column == 2) {
    if (approximation == kApproxCircle) std::stable_sort(r.begin(), r.end(), by_radius);
    else std::stable_sort(r.begin(), r.end(), by_axes);
  } else if (column == 2 + extra) std::stable_sort(r.begin(), r.end(), by_area);
  else if (column == 3 + extra) std::stable_sort(r.begin(), r.end(), by_perimeter);
  // Descending is the ascending result turned round, so equal records also swap their order. For
  // column 0 this simply reverses the incoming list.
  if (!ascending) std::reverse(r.begin(), r.end());
  return r;
}

std::vector<CountRow> CountTableRows(const std::vector<SegmObjectRecord>& records, int approximation, double factor,
                                     int decimals, bool with_average, const std::u16string& average_text) {
  // The clamp keeps the built formats within their buffers. With d = 2 they become "%.2f" and
  // "(%.2f, %.2f)".
  const int d = std::clamp(decimals, 0, 6);
  char one[16], pair[32];
  std::snprintf(one, sizeof one, "%%.%df", d);
  std::snprintf(pair, sizeof pair, "(%%.%df, %%.%df)", d, d);
  std::vector<CountRow> rows;
  rows.reserve(records.size() + 1);
  double sum_radius = 0, sum_area = 0, sum_perimeter = 0;
  for (const SegmObjectRecord& r : records) {
    CountRow row;
    row.label = r.label;
    row.cells.push_back(fmt("%.0f", r.label));
    row.cells.push_back(fmt(pair, r.center_x * factor, r.center_y * factor));
    if (approximation == kApproxCircle) row.cells.push_back(fmt(one, r.major * factor));
    if (approximation == kApproxEllipse) row.cells.push_back(fmt(pair, r.major * factor, r.minor * factor));
    // Area scales with the square of the factor: 200 square pixels at 0.5 give 50.
    row.cells.push_back(fmt(one, r.area * factor * factor));
    row.cells.push_back(fmt(one, r.perimeter * factor));
    // The sums take the unrounded values, so the averages do not depend on the number of decimals
    // shown.
    sum_radius += r.major * factor;
    sum_area += r.area * factor * factor;
    sum_perimeter += r.perimeter * factor;
    rows.push_back(std::move(row));
  }
  if (with_average && records.size() >= 2) {
    const double n = static_cast<double>(records.size());
    CountRow avg;
    // A negative label marks the average row, and ExportCountWorkbook relies on it to leave the
    // row out.
    avg.label = -1;
    avg.cells.push_back(average_text);
    // Centre and axes have no average; their empty cells keep the later values under the right
    // headers.
    avg.cells.emplace_back();
    if (approximation == kApproxCircle) avg.cells.push_back(fmt(one, sum_radius / n));
    if (approximation == kApproxEllipse) avg.cells.emplace_back();
    avg.cells.push_back(fmt(one, sum_area / n));
    avg.cells.push_back(fmt(one, sum_perimeter / n));
    rows.push_back(std::move(avg));
  }
  return rows;
}

namespace {
constexpr int kScreenDotsPerMeter = 3780;              // 96 per inch
// A picture 900 pixels wide is 675 points at 96 per inch; times 8/9 that makes 600. The factor
// holds only together with the resolution above.
constexpr double kPictureScale = 2.0 / 3.0 * 96 / 72;  // 2/3 point per image pixel
}  // namespace

std::string ExportCountWorkbook(const std::string& path, const std::vector<std::u16string>& headers,
                                const std::vector<CountRow>& rows, const kimage::Dib* picture) {
  koffice::XlsxWriter book;
  for (std::size_t c = 0; c < headers.size(); ++c) {
    book.Text(0, static_cast<int>(c), utf8(headers[c]));
    book.AutoFitColumn(static_cast<int>(c));
  }
  // Row 0 holds the headers. r advances only for rows written, so a skipped row leaves no gap, and
  // after the loop it is the first free row.
  int r = 1;
  for (const CountRow& row : rows) {
    if (row.label < 0) continue;  // the average row stays in the window
    // Single values go in as numbers (the list's texts read as plain numbers); the centre and the
    // axes are pairs and stay texts.
    for (std::size_t c = 0; c < row.cells.size() && c < headers.size(); ++c) {
      if (c == 0) book.Number(r, 0, row.label);
      else book.Cell(r, static_cast<int>(c), utf8(row.cells[c]));
    }
    ++r;
  }
  if (picture && !picture->empty()) {
    QByteArray png;
    QImage img = kimage::dib_to_qimage(*picture);
    // The sheet sizes a picture by its own resolution: a calibrated image (thousands of pixels
    // per inch) would shrink to a dot. At the screen's 96 per inch a pixel is 3/4 point, so the
    // picture is two thirds of its pixel count in points.
    img.setDotsPerMeterX(kScreenDotsPerMeter);
    img.setDotsPerMeterY(kScreenDotsPerMeter);
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    // One empty row between the table and the picture; without a picture the table still goes out.
    if (!img.isNull() && img.save(&buf, "PNG"))
      book.Picture(r + 1, 0, std::vector<unsigned char>(png.begin(), png.end()), kPictureScale, kPictureScale);
  }
  return book.Save(path);
}

}  // namespace kanalysis
