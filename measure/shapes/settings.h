// The measurement settings that objects read: the values of the measurement options, the slice of
// the unit table they need and the per-kind drawing defaults by registry value name. The settings
// module fills one of these at start-up; tests build their own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/wintypes.h"

namespace kmeasure {

struct MeasureSettings {
  bool autoName = true;            // "Auto_Name"
  int cursor = 0;                  // "Cursor" 0..3
  bool hideMoving = false;         // "HideMoving"
  COLORREF labelColor = 0x0000FF;  // "Label_Color"
  bool labelName = false;          // "Label_Name": captions in labels with several values
  bool showAllAngle = false;       // "ShowAllAngle"
  int decimals = 2;                // "Decimal" 0..6
  int angleUnit = 1;               // 0 radians, 1 degrees, 2 multiples of pi
  bool unitDisplay = true;         // units appended to label values
  bool circleDiameterLine = true;  // circle display: diameter line of new circles
  bool circleCentreCross = false;  // circle display: centre cross of new circles

  double unitRatio = -1;                 // current length unit, units per metre; <= 0 is the pixel unit
  std::u16string unitAbbr;               // abbreviation of the current unit
  std::u16string pixelUnitAbbr = u"px";  // of the first slot of the unit table

  LOGFONTW labelFont{};  // application default label font (face empty: the system's)

  // Per-kind drawing defaults ("RECTANGLE_logpen.lopnColor" -> value); missing names give the
  // kind's built-in default.
  std::map<std::string, std::int64_t, std::less<>> drawing;
  std::int64_t Drawing(std::string_view name, std::int64_t def) const {
    auto it = drawing.find(name);
    return it == drawing.end() ? def : it->second;
  }

  double AngleFactor() const { return angleUnit == 1 ? 57.29577951308232 : angleUnit == 2 ? 0.3183098861837907 : 1.0; }
  // The one-value, point and pair forms of the decimals setting.
  std::u16string OneForm() const;
  std::u16string PointForm() const;
  std::u16string PairForm() const;
};

}  // namespace kmeasure
