// Segmentation counts, window-free: the options of one count ("CountOptions"), the parameter block
// they make, the rows of the result table and the workbook export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/dib.h"
#include "outside/plexara/plexara.h"

namespace kanalysis {

inline constexpr double kNoFilterMax = 3.4028234663852886e38;  // the largest float: no upper bound
inline constexpr char16_t kCountOptionsSection[] = u"CountOptions";

enum LabelMethod : int { kLabelXor = 0, kLabelColoured = 1, kLabelNone = 2 };
enum LabelType : int { kLabelIndex = 0, kLabelArea = 1, kLabelPerimeter = 2 };
enum Approximation : int { kApproxNone = 0, kApproxCircle = 1, kApproxEllipse = 2 };
enum OutlineStyle : int { kOutline = 0, kFilled = 1, kNoOutline = 2 };
inline constexpr std::uint32_t kAutomaticRed = 0x0000FF;

// Labels and filters of one count; minima and maxima in pixels, the texts as typed.
struct CountFilter {
  int label_method = kLabelXor;
  int label_type = kLabelIndex;
  std::uint32_t label_color = kAutomaticRed;
  bool area_on = false;
  double area_min = 0, area_max = kNoFilterMax;
  std::u16string area_min_text, area_max_text;
  bool perimeter_on = false;
  double perimeter_min = 0, perimeter_max = kNoFilterMax;
  std::u16string perimeter_min_text, perimeter_max_text;
};

struct CountOptions {
  int approximation = kApproxNone;
  bool with_holes = false;
  int outline = kFilled;
  std::uint32_t object_color = kAutomaticRed;
  CountFilter filter;
};

CountOptions ReadCountOptions();
void WriteCountOptions(const CountOptions& o);

// A filter text: trimmed; empty gives nullopt with ok set; trailing characters clear ok.
std::optional<double> ParseFilterNumber(std::u16string_view text, bool& ok);

// The block for trevo_segm_param (levels zero): colours split blue, green, red; filter ranges in
// pixels, swapped when reversed, open when off.
CountParams MakeCountParams(const CountOptions& o);

// Values per pixel of the current length unit at a resolution (1: values in pixels).
double CountUnitFactor(double resolution);

// Translation keys of the table's columns for an approximation.
std::vector<std::u16string> CountColumnKeys(int approximation);

struct CountRow {
  int label = 0;  // -1 for the average row
  std::vector<std::u16string> cells;
};

// The records with their centres' y counted from the top row, as the rulers and the measurements
// count it (the segmentation gives stored rows, bottom-up, for an image of `height` rows; a
// top-down image, negative height, is left as it is). The table, its sorting and its workbook use
// these.
std::vector<SegmObjectRecord> CountRecordsFromTop(std::vector<SegmObjectRecord> records, int height);
// The records in display order for a sorted column (0 keeps the order; descending lists the result
// backwards).
std::vector<SegmObjectRecord> SortCountRecords(const std::vector<SegmObjectRecord>& records, int approximation,
                                               int column, bool ascending);
// One row per record in the given order, then an average row for two or more records.
std::vector<CountRow> CountTableRows(const std::vector<SegmObjectRecord>& records, int approximation, double factor,
                                     int decimals, bool with_average, const std::u16string& average_text);

// A new workbook: the header row, one row per object (label id as a number), columns fitted to
// their texts, and the result picture at 2/3 of its size below the table. Empty error on success.
std::string ExportCountWorkbook(const std::string& path, const std::vector<std::u16string>& headers,
                                const std::vector<CountRow>& rows, const kimage::Dib* picture);

}  // namespace kanalysis
