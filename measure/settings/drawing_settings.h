// The measurement module's drawing settings: per-kind defaults of new objects, the scale-bar and
// text defaults, the general options and the list layout, kept under the user's "mensulk" key;
// and the module's start-up.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "measure/settings/column_layout.h"
#include "measure/settings/units.h"
#include "measure/shapes/settings.h"

namespace kbase {
class Registry;
}

namespace kmeasure {

// What the start-up takes from the desktop: the menu font and the screen.
struct SystemMetrics {
  std::u16string menuFace = u"Sans Serif";
  int menuFontHeight = -12;  // LOGFONT height of the menu font
  int menuFontPoints = 9;    // its size in points
  int dpi = 96;
};

struct DrawingSettings {
  bool hideMoving = false;
  bool showSubobj = true;
  bool autoHilight = true;
  bool showAllAngle = false;
  bool unitDisplay = true;
  int labelFontSize = 11;
  COLORREF labelColor = 0x0000FF;
  bool labelName = true;
  bool autoName = true;
  int cursor = 0;
  std::u16string textFace;  // "TEXT_logfont.lfFaceName"
  // Every numeric per-kind, scale-bar and text value by its value name.
  std::map<std::string, std::int64_t, std::less<>> values;

  std::int64_t Value(std::string_view name) const;
};

DrawingSettings& Drawing();
SystemMetrics& Metrics();

// The built-in values (from the system metrics) of every setting.
DrawingSettings DefaultDrawingSettings(const SystemMetrics& m);

// The label items a measure type offers, in the order the pages list them.
std::vector<int> GetValueKindsForMeasureType(int measureType);

// "Software\<company>\<product>\mensulk" of the current user.
std::u16string MeasureSettingsKey();

// Reading and writing every value of the key. Missing, other-typed or other-sized values give the
// default; values out of range are brought into it as each value's rule says.
void LoadLayerSettings(kbase::Registry& reg, std::u16string_view key, DrawingSettings& s, UnitTable& units,
                       ColumnLayout& layout, Definitions& defs, const SystemMetrics& m);
bool SaveLayerSettings(kbase::Registry& reg, std::u16string_view key, const DrawingSettings& s, const UnitTable& units,
                       const ColumnLayout& layout, const Definitions& defs);
// The same on the program's registry, key, settings, units, layout and definitions.
void LoadLayerSettings();
bool SaveLayerSettings();

// Reads the three stored layout values into a layout; false (layout unchanged) when unusable.
bool LoadMeasureListLayout(kbase::Registry& reg, std::u16string_view key, ColumnLayout& layout, const Definitions& defs,
                           int dpi);

// Writes "ShowSubobj" or "HideMoving" at once (their commands do).
bool StoreSettingNow(std::u16string_view name, bool on);

// The settings block objects read: units, decimals, options and drawing defaults.
void FillMeasureSettings(MeasureSettings& out, const DrawingSettings& s, const UnitTable& units,
                         const SystemMetrics& m);
// The program's settings block, refreshed from the live state.
MeasureSettings& LiveMeasureSettings();
void RefreshLiveMeasureSettings();

// Label font from "Label_FontSize": the menu face at that size in points.
LOGFONTW BuildLabelFont(const DrawingSettings& s, const SystemMetrics& m);

// The translated captions of the label items 0..19 (kept from the module's start).
const std::vector<std::u16string>& LabelItemCaptions();

// The decimal separator numbers are written with (the scale bar's).
char16_t DecimalSeparator();

// Loads the unit file and the definition files and sets the built-in defaults and layout.
void InitMeasurementDefaults();
// The module's start-up; false when its settings key cannot be opened.
bool InitMeasurementModule();

}  // namespace kmeasure
