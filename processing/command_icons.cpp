/*
 * Ties command ids to the names of their drawn icons. The pairs sit in one constant table, and the
 * registering function walks it and hands each pair to the shell's lookup, so a command gains an
 * icon name by gaining a row.
 */
#include "processing/command_icons.h"

#include <cstdint>
#include <utility>

#include "kit/icons.h"
#include "processing/processing_ids.h"

namespace kproc {

namespace {

// The names are string literals, so the pointers stay valid for the whole run. Some differ from
// their constant, as kClahe does with "histogram-equalize", so one cannot be derived from the
// other.
constexpr std::pair<std::uint32_t, const char*> kIcons[] = {
    // Image
    {cmd::kColorQuantize, "color-quantize"}, {cmd::kGrayScale, "gray-scale"}, {cmd::kDecolor, "decolor"},
    {cmd::kRotate90, "rotate-90"}, {cmd::kRotate180, "rotate-180"}, {cmd::kRotate270, "rotate-270"},
    {cmd::kRotateArbitrary, "rotate"}, {cmd::kFlipHorizontal, "flip-horizontal"},
    {cmd::kFlipVertical, "flip-vertical"}, {cmd::kCrop, "crop"}, {cmd::kDpi, "dpi"}, {cmd::kHistogram, "histogram"},
    {cmd::kProfile, "profile"},
    // Adjust
    {cmd::kAutoLevel, "auto-level"}, {cmd::kAutoContrast, "auto-contrast"},
    {cmd::kBrightnessContrast, "brightness-contrast"}, {cmd::kAdjustColor, "color"}, {cmd::kHms, "hms"},
    {cmd::kGamma, "gamma"}, {cmd::kCurve, "curve"}, {cmd::kFilterColor, "filter-color"},
    {cmd::kExtractColor, "extract-color"}, {cmd::kInvert, "invert"}, {cmd::kPseudoColor, "pseudo-color"},
    {cmd::kRange, "range"}, {cmd::kBinary, "binary"}, {cmd::kAutoCorrection, "auto-correction"},
    // Process
    {cmd::kDeinterlace, "deinterlace"}, {cmd::kWiener, "wiener-filter"}, {cmd::kBilateral, "bilateral-filter"},
    {cmd::kNonLocalMeans, "non-local-means"}, {cmd::kBm3d, "bm3d"}, {cmd::kUnsharpMask, "unsharp-mask"},
    {cmd::kLaplacianSharpen, "laplacian-sharpen"}, {cmd::kEdgePreservingSmooth, "edge-smooth"},
    {cmd::kDetailEnhance, "detail-enhance"}, {cmd::kClahe, "histogram-equalize"},
    {cmd::kLocalColorCorrection, "local-color"}, {cmd::kAmsr, "amsr"}, {cmd::kFilterSheet, "filter-sheet"},
};

}  // namespace

// Pairs are registered in table order, and nothing here looks for a repeated id, so keep each id
// to one row.
void register_command_icons() {
  for (const auto& [id, name] : kIcons) kapp::register_command_icon(id, name);
}

}  // namespace kproc
