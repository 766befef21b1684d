/*
 * Holds the window-free half of manual counting: it turns types and their marks into table rows,
 * clipboard text and a workbook, hits and draws marks, and packs presets into a checksummed blob.
 * The three table outputs share ManualCountExportRows, so their rows and shares agree. Presets
 * pass through the writer or the reader on their way to and from the settings store, and the
 * reader checks magic and digest before it parses a record. The export font settings keep only
 * zoom and weight, while base and size are worked out again for each image height.
 */
#include "analysis/count/manual_count.h"

#include <QFont>
#include <QPainter>
#include <QPolygon>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/md5.h"
#include "platform/base/settings_store.h"
#include "platform/office/xlsx_writer.h"

namespace kanalysis {

namespace {

// Red sits in the low byte: rgb(192, 128, 0) is 0x000080C0. qcolour below takes the value apart in
// the same order.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | g << 8 | b << 16; }

constexpr std::array<std::uint32_t, 20> kPalette = {
    rgb(255, 0, 0),   rgb(0, 255, 0),   rgb(0, 0, 255),     rgb(128, 0, 0),     rgb(0, 255, 255),
    rgb(0, 128, 0),   rgb(255, 0, 255), rgb(128, 128, 0),   rgb(0, 0, 128),     rgb(255, 255, 0),
    rgb(128, 0, 128), rgb(0, 128, 128), rgb(192, 220, 192), rgb(166, 202, 240), rgb(192, 128, 128),
    rgb(192, 128, 0), rgb(192, 0, 128), rgb(0, 192, 128),   rgb(0, 192, 255),   rgb(168, 192, 0),
};

// Format GUIDs in their in-memory byte order.
constexpr std::uint8_t kMagicV2[16] = {0x64, 0x42, 0x41, 0xbf, 0x90, 0xbb, 0xba, 0x43,
                                       0xbc, 0x33, 0xa1, 0x9a, 0x2b, 0x4b, 0x3d, 0x8f};
constexpr std::uint8_t kMagicV1[16] = {0x0e, 0xbe, 0xd7, 0xcb, 0x99, 0x96, 0x1e, 0x4a,
                                       0x9f, 0x58, 0xf5, 0xa1, 0x9c, 0x05, 0x98, 0x66};
// Blob layout: 16 bytes of magic, 16 bytes of digest, a 4-byte preset count at 32, and the records
// from 36 on.
constexpr std::size_t kDigestAt = 16, kCountAt = 32, kRecordsAt = 36;
// Version 1 records carry neither size nor shape, so the reader fills in these.
constexpr std::uint8_t kV1Size = kDefaultMarkSize, kV1Shape = kShapeSquare;

constexpr char16_t kSave[] = u"save";

QColor qcolour(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

std::u16string u16(const char* s) { return std::u16string(s, s + std::strlen(s)); }

std::u16string count_text(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zu", n);
  return u16(buf);
}

// Returns a reference into one of its arguments, so both must outlive the result.
const std::u16string& shown_name(const ManualCountType& t, const ManualCountTexts& texts) {
  return t.name.empty() ? texts.noname : t.name;
}

// Low byte first on every platform: 0x0102 is stored as 02 01 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The length prefix counts UTF-16 units, not bytes: "ab" takes 4 + 4 bytes.
void put_text(std::vector<std::uint8_t>& out, const std::u16string& s) {
  put32(out, static_cast<std::uint32_t>(s.size()));
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// Reads fields while they lie inside the blob; the first one that does not stops everything.
class Reader {
 public:
  // The start offset must not exceed the length: the unsigned n_ - at_ would wrap around
  // otherwise. take() and text() keep at_ within n_ from then on.
  Reader(const std::uint8_t* b, std::size_t n, std::size_t at) : b_(b), n_(n), at_(at) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return ok_ ? n_ - at_ : 0; }
  bool u8(std::uint8_t& v) {
    if (!take(1)) return false;
    v = b_[at_ - 1];
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (!take(4)) return false;
    const std::uint8_t* p = b_ + at_ - 4;
    v = static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return true;
  }
  bool text(std::u16string& s) {
    std::uint32_t len = 0;
    if (!u32(len)) return false;
    // An empty text leaves s as it was, so callers pass a string that is still empty.
    if (len == 0) return true;
    // Dividing what is left, rather than doubling len, keeps a huge length from overflowing the
    // check.
    if (len > left() / 2) return fail();
    const std::uint8_t* p = b_ + at_;
    at_ += std::size_t{len} * 2;
    s.resize(len);
    for (std::uint32_t i = 0; i < len; ++i) s[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    return true;
  }

 private:
  bool take(std::size_t k) {
    if (!ok_ || n_ - at_ < k) return fail();
    at_ += k;
    return true;
  }
  // Clears ok_ for good and yields false, so callers can return it directly.
  bool fail() { return ok_ = false; }
  const std::uint8_t* b_;
  std::size_t n_, at_;
  bool ok_ = true;
};

int clamp_zoom(int z) { return std::clamp(z, kMinExportZoom, kMaxExportZoom); }

struct FontKeys {
  const char16_t* section;
  const char16_t* zoom;
  const char16_t* weight;
  int base_per_1024;
};
const FontKeys& keys_of(ExportFontKind k) {
  static const FontKeys overlays{kExportOptionsSection, u"fontzoom", u"fontweight", 16};
  static const FontKeys manual{kManualCountExportSection, u"zoom", u"weight", 100};
  return k == ExportFontKind::Overlays ? overlays : manual;
}

}  // namespace

const std::array<std::uint32_t, 20>& ManualCountPalette() { return kPalette; }

std::uint32_t ManualCountDefaultColor(std::size_t position) {
  // Position 25, for example, takes the last entry, index 19.
  return kPalette[std::min(position, kPalette.size() - 1)];
}

// QRect::right() and bottom() lie one pixel inside the box, so the far edges are built from width
// and height. A box at (0, 0) of 10 by 10 puts the upward apex at (5, 0) and its base at y = 10.
std::vector<QPoint> MarkShapePolygon(int shape, const QRect& box) {
  const int l = box.left(), t = box.top(), r = box.left() + box.width(), b = box.top() + box.height();
  const int cx = (l + r) / 2, cy = (t + b) / 2;
  switch (shape) {
    case kShapeApexUp: return {{cx, t}, {l, b}, {r, b}};
    case kShapeApexDown: return {{cx, b}, {l, t}, {r, t}};
    case kShapeApexRight: return {{l, t}, {l, b}, {r, cy}};
    case kShapeApexLeft: return {{r, b}, {r, t}, {l, cy}};
    case kShapeDiamond: return {{l, cy}, {cx, t}, {r, cy}, {cx, b}};
    default: return {};
  }
}

std::size_t TotalMarks(const ManualCountTypes& types) {
  std::size_t n = 0;
  for (const ManualCountType& t : types) n += t.marks.size();
  return n;
}

std::u16string ManualShareText(std::size_t marks, std::size_t sum) {
  if (sum == 0) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f%%", static_cast<double>(marks) * 100.0 / static_cast<double>(sum));
  return u16(buf);
}

std::vector<std::vector<std::u16string>> ManualCountExportRows(const ManualCountTypes& types,
                                                               const ManualCountTexts& texts) {
  std::vector<std::vector<std::u16string>> rows;
  rows.push_back({texts.type, texts.count, texts.percent});
  const std::size_t sum = TotalMarks(types);
  for (const ManualCountType& t : types) {
    std::vector<std::u16string> row{shown_name(t, texts), count_text(t.marks.size())};
    // With no marks at all, a type's row has two cells while the header still has three.
    if (sum != 0) row.push_back(ManualShareText(t.marks.size(), sum));
    rows.push_back(std::move(row));
  }
  if (sum != 0 && types.size() >= 2) rows.push_back({texts.total, count_text(sum), u"100%"});
  return rows;
}

std::u16string ManualCountClipboardText(const ManualCountTypes& types, const ManualCountTexts& texts) {
  const auto rows = ManualCountExportRows(types, texts);
  // Must stay the same condition as the one that adds the total row in ManualCountExportRows, or
  // the last type would lose its trailing tab and line end.
  const bool total = TotalMarks(types) != 0 && types.size() >= 2;
  std::u16string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool last_total = total && i + 1 == rows.size();
    // Per type the share cell is there even when empty: "name\tcount\t".
    const std::size_t cells = i == 0 || last_total ? rows[i].size() : 3;
    for (std::size_t c = 0; c < cells; ++c) {
      if (c) out += u'\t';
      if (c < rows[i].size()) out += rows[i][c];
    }
    if (!last_total) out += u"\r\n";
  }
  return out;
}

std::string ExportManualCountWorkbook(const std::string& path, const ManualCountTypes& types,
                                      const ManualCountTexts& texts) {
  koffice::XlsxWriter book;
  const auto rows = ManualCountExportRows(types, texts);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      book.Cell(static_cast<int>(r), static_cast<int>(c), QString::fromStdU16String(rows[r][c]).toStdString());
  for (int c = 0; c < 3; ++c) book.AutoFitColumn(c);
  return book.Save(path);
}

// Rounds halves away from zero by adding half the divisor with the sign of the product: 3 at 144
// dpi is (432 + 48) / 96 = 5, and -3 gives -5. The product is 64-bit, so large values do not
// overflow before the division.
int ScaleFrom96(int n, int dpi) {
  const long long v = static_cast<long long>(n) * dpi;
  return static_cast<int>((v + (v >= 0 ? 48 : -48)) / 96);
}

int EraseMarksAt(ManualCountTypes& types, QPoint click, const std::function<QPoint(MarkPoint)>& to_window, int dpi_x) {
  int removed = 0;
  for (ManualCountType& t : types) {
    // The lower limit of 2 keeps the smallest marks clickable: size 1 at 192 dpi gets a radius of
    // 4 pixels.
    const long long r = ScaleFrom96(std::clamp(static_cast<int>(t.size), 2, 7), dpi_x);
    for (auto it = t.marks.begin(); it != t.marks.end(); ++it) {
      const QPoint w = to_window(*it);
      const long long dx = w.x() - click.x(), dy = w.y() - click.y();
      // Squared distances avoid a root, and the 64-bit operands leave room for the squares. A
      // click exactly on the radius still hits.
      if (dx * dx + dy * dy <= r * r) {
        t.marks.erase(it);
        ++removed;
        // Erasing invalidates the iterator, so the scan of this type must end here. The mark
        // placed first wins, even if a later one is nearer.
        break;
      }
    }
  }
  return removed;
}

void DrawManualMarks(QPainter& p, const ManualCountTypes& types, const MarkDrawing& d) {
  // A zero divisor draws nothing, since the positions below divide by it.
  if (d.div == 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  QFont font = p.font();
  font.setWeight(static_cast<QFont::Weight>(std::clamp(d.font_weight, 100, 900)));
  int font_px = -1;
  for (const ManualCountType& t : types) {
    if (t.marks.empty()) continue;
    // At least one pixel: the export of a small image scales the marks below one (a 300-row image
    // gives 29 percent) and a mark of half-size 0 left nothing in the exported pixels.
    const int b = std::max(1, ScaleFrom96(t.size * d.scale_percent / 100, d.dpi_x));
    const QColor c = qcolour(t.color);
    // A pen of width 0 is cosmetic in Qt: it stays one pixel wide under any painter transform.
    p.setPen(QPen(c, 0));
    p.setBrush(c);
    const int h = (t.size + 5) * d.scale_percent / 100;  // points
    // Points to pixels with rounding: size 3 at 100 percent gives 8 points, and at 96 dpi (768 +
    // 36) / 72 = 11 pixels. The minimum of 1 is needed because QFont takes only pixel sizes above
    // zero.
    const int hp = std::max(1, static_cast<int>((static_cast<long long>(h) * d.dpi_y + 36) / 72));
    // The font is set again only when the pixel height changes; font_px starts at -1, so the first
    // numbered type sets it.
    if (d.show_sequence && hp != font_px) {
      font.setPixelSize(hp);
      p.setFont(font);
      font_px = hp;
    }
    for (std::size_t i = 0; i < t.marks.size(); ++i) {
      const MarkPoint& m = t.marks[i];
      // Multiplying first keeps the precision, in 64 bits against overflow: x = 7 with mul 3 and
      // div 2 lands at 10.
      const int X = static_cast<int>(static_cast<long long>(m.x) * d.mul / d.div);
      const int Y = static_cast<int>(static_cast<long long>(m.y) * d.mul / d.div);
      if (t.shape == kShapeSquare) {
        p.fillRect(QRect(X - b, Y - b, 2 * b, 2 * b), c);
      } else if (t.shape == kShapeCircle) {
        p.drawEllipse(QRect(X - b, Y - b, 2 * b, 2 * b));
      } else {
        // An unknown shape gives an empty polygon: the mark is not drawn, but its number still is.
        const std::vector<QPoint> poly = MarkShapePolygon(t.shape, QRect(X - b, Y - b, 2 * b, 2 * b));
        p.drawPolygon(poly.data(), static_cast<int>(poly.size()));
      }
      if (d.show_sequence) {
        // The text starts one half-size beyond the mark's right edge and is centred on the mark's
        // y, with a box 32 text heights wide.
        const QRect text(QPoint(X + 2 * b, Y - b - hp), QPoint(X + 2 * b + 32 * hp, Y + b + hp));
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::number(i + 1));
      }
    }
  }
  p.restore();
}

// ---- presets ------------------------------------------------------------------------------------

std::vector<std::uint8_t> WriteManualCountPresets(const ManualCountPresets& presets) {
  std::vector<std::uint8_t> out(kMagicV2, kMagicV2 + 16);
  // Reserves zeroed bytes for the digest, which can be filled in only after everything behind it
  // has been written.
  out.resize(kCountAt, 0);
  put32(out, static_cast<std::uint32_t>(presets.size()));
  for (const ManualCountPreset& p : presets) {
    put_text(out, p.name);
    put32(out, static_cast<std::uint32_t>(p.types.size()));
    // Marks are not part of the format; colour, size, shape and name are all that is kept of a
    // type.
    for (const ManualCountType& t : p.types) {
      put32(out, t.color);
      out.push_back(t.size);
      out.push_back(t.shape);
      put_text(out, t.name);
    }
  }
  const kbase::Md5Digest digest = kbase::md5(out.data() + kCountAt, out.size() - kCountAt);
  std::copy(digest.begin(), digest.end(), out.begin() + kDigestAt);
  return out;
}

// The minimum length of 36 is checked first, so the magic, the digest and the count can be read
// without further tests. Version 1 and 2 differ only in the size and shape bytes of each type.
ManualCountPresets ReadManualCountPresets(const std::uint8_t* bytes, std::size_t length) {
  if (!bytes || length < kRecordsAt) return {};
  const bool v2 = std::memcmp(bytes, kMagicV2, 16) == 0;
  if (!v2 && std::memcmp(bytes, kMagicV1, 16) != 0) return {};
  const kbase::Md5Digest digest = kbase::md5(bytes + kCountAt, length - kCountAt);
  if (std::memcmp(digest.data(), bytes + kDigestAt, 16) != 0) return {};
  Reader in(bytes, length, kCountAt);
  std::uint32_t count = 0;
  in.u32(count);
  // A record takes at least 8 bytes: more presets than that could not have been written.
  ManualCountPresets out(std::min<std::size_t>(count, in.left() / 8));
  for (ManualCountPreset& p : out) {
    std::uint32_t types = 0;
    if (!in.text(p.name) || !in.u32(types)) break;
    // Caps the count by the bytes left, so a wrong count cannot ask for a huge allocation. The
    // smallest type takes 4 + 1 + 1 + 4 = 10 bytes in version 2 and 4 + 4 = 8 in version 1.
    p.types.resize(std::min<std::size_t>(types, in.left() / (v2 ? 10 : 8)));
    for (ManualCountType& t : p.types) {
      t.size = 0;
      if (!in.u32(t.color)) break;
      if (v2) {
        if (!in.u8(t.size) || !in.u8(t.shape)) break;
      } else {
        t.size = kV1Size;
        t.shape = kV1Shape;
      }
      if (!in.text(t.name)) break;
    }
    // A break inside the type loop leaves only that loop; this test ends the preset loop too.
    if (!in.ok()) break;
  }
  return out;
}

void LoadManualCountPresets(ManualCountPresets& list) {
  std::vector<BYTE> bytes;
  if (!kbase::SettingsStore::instance().GetProfileBinary(kCountManualSection, kSave, bytes) || bytes.size() <= kCountAt)
    return;
  // A value that is long enough but not recognised empties the list.
  list = ReadManualCountPresets(bytes.data(), bytes.size());
}

void StoreManualCountPresets(const ManualCountPresets& list) {
  const std::vector<std::uint8_t> blob = WriteManualCountPresets(list);
  kbase::SettingsStore::instance().WriteProfileBinary(kCountManualSection, kSave, blob.data(),
                                                      static_cast<DWORD>(blob.size()));
}

ManualCountTypes TypesWithoutMarks(const ManualCountTypes& types) {
  ManualCountTypes out = types;
  for (ManualCountType& t : out) t.marks.clear();
  return out;
}

// ---- export size options ------------------------------------------------------------------------

int FontWeightOf(int weight_index) {
  static constexpr int kWeights[] = {400, 700, 900};
  return kWeights[std::clamp(weight_index, 0, 2)];
}

// For an image of 1080 rows the overlay base is 17280 / 1024 = 16 points and the manual-count base
// 105 percent; a zoom of 150 makes them 24 and 157. Stored values out of range are clamped on
// reading.
ExportFontChoice ReadExportFontChoice(ExportFontKind kind, int image_height) {
  const FontKeys& k = keys_of(kind);
  auto& s = kbase::SettingsStore::instance();
  ExportFontChoice c;
  c.base = image_height * k.base_per_1024 / 1024;
  c.zoom = clamp_zoom(s.GetProfileInt(k.section, k.zoom, kDefaultExportZoom));
  c.size = c.zoom * c.base / 100;
  c.weight = std::clamp(s.GetProfileInt(k.section, k.weight, kWeightBold), 0, 2);
  return c;
}

void WriteExportFontChoice(ExportFontKind kind, const ExportFontChoice& c) {
  const FontKeys& k = keys_of(kind);
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileInt(k.section, k.zoom, clamp_zoom(c.zoom));
  s.WriteProfileInt(k.section, k.weight, std::clamp(c.weight, 0, 2));
}

}  // namespace kanalysis
