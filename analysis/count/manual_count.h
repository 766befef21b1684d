// Manual counting, window-free: mark types with their marks, the count table the dialog and the
// exports show, hitting and drawing marks, the presets blob ("CountManual"/"save") and the export
// size options ("ExportOptions", "ManualCountExport").
#pragma once

#include <QPoint>
#include <QRect>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPainter;

namespace kanalysis {

inline constexpr char16_t kCountManualSection[] = u"CountManual";
inline constexpr char16_t kExportOptionsSection[] = u"ExportOptions";
inline constexpr char16_t kManualCountExportSection[] = u"ManualCountExport";

enum MarkShape : std::uint8_t {
  kShapeSquare = 0,
  kShapeCircle = 1,
  kShapeApexUp = 2,
  kShapeApexDown = 3,
  kShapeApexRight = 4,
  kShapeApexLeft = 5,
  kShapeDiamond = 6,
};
inline constexpr int kShapeCount = 7;
inline constexpr int kMinMarkSize = 1, kMaxMarkSize = 7, kDefaultMarkSize = 3;
inline constexpr std::size_t kMaxManualPresets = 32;

struct MarkPoint {
  std::int32_t x = 0, y = 0;  // image pixels, top row 0
  bool operator==(const MarkPoint&) const = default;
};

struct ManualCountType {
  std::u16string name;      // may be empty
  std::uint32_t color = 0;  // 0x00BBGGRR
  std::uint8_t size = kDefaultMarkSize;
  std::uint8_t shape = kShapeSquare;
  std::vector<MarkPoint> marks;  // in the order placed
  bool operator==(const ManualCountType&) const = default;
};
using ManualCountTypes = std::vector<ManualCountType>;

// The 20 colours new types take by position (later positions keep the last one); the colour
// pop-ups offer the same.
const std::array<std::uint32_t, 20>& ManualCountPalette();
std::uint32_t ManualCountDefaultColor(std::size_t position);

// The shape drawn in a box (polygon shapes only; square and circle fill the box).
std::vector<QPoint> MarkShapePolygon(int shape, const QRect& box);

std::size_t TotalMarks(const ManualCountTypes& types);
// "12.50%" of the sum, empty when the sum is 0.
std::u16string ManualShareText(std::size_t marks, std::size_t sum);

struct ManualCountTexts {
  std::u16string type, count, percent, total, noname;
};
// The exported table: the header, one row per type, and a total row when there are marks and at
// least two types. Shares are left out while there are no marks.
std::vector<std::vector<std::u16string>> ManualCountExportRows(const ManualCountTypes& types,
                                                               const ManualCountTexts& texts);
// Tab-separated, CR LF after every line but the total row.
std::u16string ManualCountClipboardText(const ManualCountTypes& types, const ManualCountTexts& texts);
// A new workbook of the export rows (texts; plain counts as numbers). Empty error on success.
std::string ExportManualCountWorkbook(const std::string& path, const ManualCountTypes& types,
                                      const ManualCountTexts& texts);

// A size given at 96 dpi on a screen of `dpi` (rounded as an integer multiply-divide).
int ScaleFrom96(int n, int dpi);

// Erase click: per type, the first mark whose window position lies within the type's hit radius
// (size clamped to 2..7, at 96 dpi) is removed. Returns how many went.
int EraseMarksAt(ManualCountTypes& types, QPoint click, const std::function<QPoint(MarkPoint)>& to_window, int dpi_x);

// Draws the marks on a painter whose origin is the image's top-left corner; a mark at (x, y) lands at
// (x·mul/div, y·mul/div). The half-size is size × scale/100 at 96 dpi; sequence numbers (1-based per
// type) go right of each mark in the type's colour.
struct MarkDrawing {
  int mul = 1, div = 1;
  int font_weight = 400;  // 400, 700, 900
  int scale_percent = 100;
  bool show_sequence = false;
  int dpi_x = 96, dpi_y = 96;
};
void DrawManualMarks(QPainter& p, const ManualCountTypes& types, const MarkDrawing& d);

// ---- presets ------------------------------------------------------------------------------------

struct ManualCountPreset {
  std::u16string name;
  ManualCountTypes types;  // without marks
  bool operator==(const ManualCountPreset&) const = default;
};
using ManualCountPresets = std::vector<ManualCountPreset>;

// The blob: magic (version 2), MD5 of everything after offset 32, the count and the records.
std::vector<std::uint8_t> WriteManualCountPresets(const ManualCountPresets& presets);
// Version 1 or 2; an empty list when the blob is not recognised.
ManualCountPresets ReadManualCountPresets(const std::uint8_t* bytes, std::size_t length);
// Replaces the list from "save" when the value is there and longer than 32 bytes.
void LoadManualCountPresets(ManualCountPresets& list);
void StoreManualCountPresets(const ManualCountPresets& list);
// Copies of the types without their marks.
ManualCountTypes TypesWithoutMarks(const ManualCountTypes& types);

// ---- export size options ------------------------------------------------------------------------

inline constexpr int kMinExportZoom = 25, kMaxExportZoom = 400, kDefaultExportZoom = 100, kExportZoomTick = 25;
enum FontWeightIndex : int { kWeightNormal = 0, kWeightBold = 1, kWeightHeavy = 2 };
int FontWeightOf(int weight_index);  // 400, 700, 900

// Base (points for the measurement overlays, percent for the manual-count marks), zoom, the result
// base × zoom / 100, and the weight index.
struct ExportFontChoice {
  int base = 0, zoom = kDefaultExportZoom, size = 0, weight = kWeightBold;
};
enum class ExportFontKind { Overlays, ManualCount };
ExportFontChoice ReadExportFontChoice(ExportFontKind kind, int image_height);
void WriteExportFontChoice(ExportFontKind kind, const ExportFontChoice& c);

}  // namespace kanalysis
