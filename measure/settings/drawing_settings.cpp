/*
 * Keeps the drawing and label settings of the measuring tools and moves them between memory and
 * the registry. One generated table gives the name, default and acceptance rule of each numeric
 * value; defaults, loading and saving all walk it, so a value added there takes part in all three.
 * Start-up fills the lists and defaults first, then creates the registry key and loads the stored
 * values over them. The shared Drawing, Units, Layout, Defs and Metrics objects are the working
 * state, and a flattened copy of part of it is rebuilt for the measuring code after each load.
 */
#include "measure/settings/drawing_settings.h"

#include <algorithm>
#include <cstring>

#include "measure/shapes/shape.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"

namespace kmeasure {
namespace {

// Selects what ApplyRule makes of a number found in the registry. The rules work on loading only:
// a missing value gets the table default without passing through them, and saving writes the value
// in memory unchanged.
enum class Rule {
  Stored,      // taken as stored
  PenStyle,    // 0..4, else the default
  PenWidth,    // 0..8, else 0
  LabelMix,    // kept to the label items of the measure type; 0 stays 0
  LabelPos,    // low byte; other than 0 and 1 gives 0
  Clamp,       // into lo..hi (signed)
  LowByteMax,  // low byte, above hi becomes hi
  RangeOrDef,  // lo..hi, else the default
  FontHeight,  // |v| <= 3 gives -4, |v| >= 145 gives -144
  FontWeight,  // 400 or 700, else 400
  LowByte,
  AboveGivesDef,  // above hi gives the default
  AboveMax,       // above hi (unsigned) becomes hi
  WriteOnly,      // written at exit, never read
};

// One numeric registry value. lo and hi matter only to the rules that name them, and qword decides
// both the registry type written and the only type accepted on reading.
struct Spec {
  std::string name;
  std::int64_t def;
  Rule rule = Rule::Stored;
  int lo = 0, hi = 0;
  int measureType = -1;  // label masks
  bool qword = false;
};

// The settings a kind of shape has in common; DrawingSpecs expands each group into its single
// values. Because 0 in second means no second line, a second line with black as its default colour
// cannot be expressed here.
struct Group {
  const char* prefix;
  COLORREF pen;
  std::int64_t mask;  // -1: no label mask
  int measureType;
  bool styleWidth;
  bool fill;
  COLORREF second;  // 0: no second line
};

constexpr Group kGroups[] = {
    {"POINT", 0xFF3E00, 0x2, 0, false, false, 0},
    {"ANGLE", 0x00FFFF, 0x100, 1, true, false, 0},
    {"ANGLE4P", 0x00FFFF, 0x100, 1, true, false, 0},
    {"ARC", 0x00FFD2, 0x4, 11, true, false, 0},
    {"ANNULUS", 0x00C0C0, 0x80, 12, true, true, 0},
    {"TWOCIRCLE", 0x00C026, 0x10, 13, true, true, 0},
    {"PROFILEDEGREE", 0x605078, 0x10000, 20, true, false, 0},
    {"FLATNESSRATIO", 0x60C060, 0x40000, 23, true, false, 0},
    {"CIRCLEHOLLOWNESS", 0x6078FF, 0x20000, 21, true, false, 0},
    {"POLYHOLLOWNESS", 0x5050C0, 0x20000, 22, true, false, 0},
    {"PARALLEL", 0xC000FF, 0x10, 8, true, false, 0xC000FF},
    {"PARALLEL4", 0x800080, 0x10, 14, true, false, 0x800080},
    {"VERTICAL", 0x008000, 0x4, 9, true, false, 0x008000},
    {"RECTANGLE", 0x805000, 0x200, 3, true, true, 0},
    {"ELLIPSE", 0x0042FF, 0x20, 5, true, true, 0},
    {"CIRCLE", 0x00C0C0, 0x80, 10, true, true, 0},
    {"LINE", 0x0000FF, 0x4, 2, true, false, 0},
    {"LINE3P", 0x0000FF, 0x4, 2, true, false, 0},
    {"ARROW", 0x0000FF, -1, 18, true, false, 0},
    {"POLY", 0x508000, 0x200, 6, true, true, 0},
    {"CURVE1", 0x508000, 0x4, 16, true, false, 0},
    {"CURVE2", 0x508000, 0x4000, 17, true, false, 0},
    {"LINEMULTI", 0x508000, 0x2000, 19, true, false, 0},
};

// Values after a group's common part.
void AddExtras(std::vector<Spec>& v, std::string_view prefix) {
  // Builds full value names from prefix and suffix, so a prefix renamed in kGroups must be renamed
  // here too or its extra values silently disappear from loading and saving.
  const std::string p(prefix);
  auto add = [&](const char* suffix, std::int64_t def, Rule r = Rule::Stored, int lo = 0, int hi = 0) {
    v.push_back(Spec{p + suffix, def, r, lo, hi});
  };
  if (p == "POINT") add("_len", 8);
  if (p == "ANGLE4P") add("_arrow", 0, Rule::LowByteMax, 0, 2);
  if (p == "CIRCLE") add("_bDiameter", 1), add("_bCentre", 0);
  if (p == "LINE")
    add("_arrow1", 0, Rule::Clamp, 0, 5), add("_arrow2", 0, Rule::Clamp, 0, 5), add("_labelpos", 0, Rule::LabelPos);
  if (p == "LINE3P") add("_arrow", 0, Rule::Clamp, 0, 2);
  if (p == "ARROW") add("_arrow", 0, Rule::Clamp, 0, 1);
  if (p == "POLY") add("_bConnectionPoint", 0);
  if (p == "CURVE1") add("_bConnectionPoint", 1);
  if (p == "CURVE2") add("_labelpos", 0, Rule::LabelPos), add("_bConnectionPoint", 1);
  if (p == "LINEMULTI") add("_labelpos", 0, Rule::LabelPos);
}

// Every numeric value in the order it is read and written, without the general values.
std::vector<Spec> DrawingSpecs(const SystemMetrics& m) {
  // The table is rebuilt on each call because the default text height depends on the metrics
  // passed in; the names and rules do not.
  std::vector<Spec> v;
  for (const Group& g : kGroups) {
    const std::string p = g.prefix;
    // ARROW has its width ahead of its colour and no style value. This branch never looks at
    // styleWidth, so the flag in its group has no effect.
    if (p == "ARROW") {
      v.push_back(Spec{p + "_logpen.lopnWidth.x", 0, Rule::PenWidth});
      v.push_back(Spec{p + "_logpen.lopnColor", g.pen});
    } else {
      v.push_back(Spec{p + "_logpen.lopnColor", g.pen});
      if (g.styleWidth) {
        v.push_back(Spec{p + "_logpen.lopnStyle", 0, Rule::PenStyle});
        v.push_back(Spec{p + "_logpen.lopnWidth.x", 0, Rule::PenWidth});
      }
    }
    if (g.second) {
      v.push_back(Spec{p + "_blogpenx", 1});
      v.push_back(Spec{p + "_logpenx.lopnColor", g.second});
      v.push_back(Spec{p + "_logpenx.lopnStyle", 2, Rule::PenStyle});
      v.push_back(Spec{p + "_logpenx.lopnWidth.x", 0, Rule::PenWidth});
    }
    if (g.fill) {
      v.push_back(Spec{p + "_bBrush", 0});
      v.push_back(Spec{p + "_logbrush.lbColor", 0xC0C0C0});
    }
    // A group with mask -1, such as ARROW, gets no label value at all. The mask is the only value
    // kept as 64 bits, and the measure type goes along so that ApplyRule can filter a stored mask.
    if (g.mask >= 0) v.push_back(Spec{p + "_labelMix", g.mask, Rule::LabelMix, 0, 0, g.measureType, true});
    AddExtras(v, p);
  }
  const std::vector<Spec> rest = {
      {"SCALEBAR_logpen.lopnWidth.x.Percent", 100, Rule::RangeOrDef, 25, 400},
      {"SCALEBAR_logpen.lopnColor", 0x0000FF},
      {"SCALEBAR_fontsizePercent", 100, Rule::Clamp, 25, 400},
      {"SCALEBAR_color", 0x0000FF},
      {"SCALEBAR_bkcolor", 0xFFFFFF},
      {"SCALEBAR_bkmode", 1},
      {"SCALEBAR_nohstyle", 0},
      {"SCALEBAR_fnWeight", 0, Rule::AboveMax, 0, 2},
      {"SCALEBAR_rotate", 0, Rule::Clamp, 0, 3},
      {"SCALEBAR_logpen.lopnStyle", 0, Rule::WriteOnly},
      {"TEXT_bPen", 0},
      {"TEXT_logpen.lopnStyle", 0, Rule::PenStyle},
      {"TEXT_logpen.lopnWidth.x", 0, Rule::PenWidth},
      {"TEXT_logpen.lopnColor", 0x800000},
      {"TEXT_bBrush", 0},
      {"TEXT_logbrush.lbColor", 0xC0C0C0},
      {"TEXT_logfont.lfHeight", std::int64_t(m.menuFontHeight) * 2, Rule::FontHeight},
      {"TEXT_logfont.lfWeight", 400, Rule::FontWeight},
      {"TEXT_logfont.lfItalic", 0, Rule::LowByte},
      {"TEXT_color", 0x0000FF},
      {"TEXT_format", 1, Rule::AboveGivesDef, 0, 2},
  };
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

// Wraps the in-place filter so that it can be used in an expression; the by-value parameter keeps
// the caller's mask unchanged.
std::uint64_t FilterMix(std::uint64_t mask, int measureType) {
  FilterLabelMask(mask, measureType);
  return mask;
}

std::int64_t ApplyRule(const Spec& s, std::uint64_t raw) {
  // Signed view of the low 32 bits, so a stored 0xFFFFFFFF counts as -1 in the range checks below.
  const auto v32 = std::int32_t(std::uint32_t(raw));
  switch (s.rule) {
    // Widened without a sign, so large values such as 0xFFFFFFFF stay positive in the 64-bit map
    // and narrow back to the same 32 bits on saving.
    case Rule::Stored: return std::int64_t(std::uint32_t(raw));
    case Rule::PenStyle: return v32 >= 0 && v32 <= 4 ? v32 : s.def;
    case Rule::PenWidth: return v32 >= 0 && v32 <= 8 ? v32 : 0;
    case Rule::LabelMix: {
      if (raw == 0) return 0;
      // The replacement has to come before the filter, which then judges 0x4000 instead of the
      // stored 2. For other names a 2 goes to the filter as it is.
      if (raw == 2 && (s.name == "CURVE2_labelMix" || s.name == "LINEMULTI_labelMix")) raw = 0x4000;
      return std::int64_t(FilterMix(raw, s.measureType));
    }
    case Rule::LabelPos: {
      // Only the low byte counts: 0x101 gives 1, while 2 gives 0.
      const auto b = raw & 0xFF;
      return b <= 1 ? std::int64_t(b) : 0;
    }
    // Moves to the nearest bound, where RangeOrDef goes back to the default: a stored 500 with the
    // range 25..400 gives 400 here, but 100 for the scale bar's pen width percentage.
    case Rule::Clamp: return std::clamp(v32, s.lo, s.hi);
    case Rule::LowByteMax: return std::min<std::int64_t>(std::int64_t(raw & 0xFF), s.hi);
    case Rule::RangeOrDef: return v32 >= s.lo && v32 <= s.hi ? v32 : s.def;
    case Rule::FontHeight: {
      // Negated in 64 bits because the smallest 32-bit value has no positive counterpart in 32
      // bits. Sizes within the limits keep their sign, so 20 stays 20, while 200 and -200 both
      // become -144.
      const std::int64_t mag = v32 < 0 ? -std::int64_t(v32) : v32;
      return mag <= 3 ? -4 : mag >= 145 ? -144 : v32;
    }
    case Rule::FontWeight: return v32 == 400 || v32 == 700 ? v32 : 400;
    case Rule::LowByte: return std::int64_t(raw & 0xFF);
    case Rule::AboveGivesDef: return v32 >= s.lo && v32 <= s.hi ? v32 : s.def;
    // Compared unsigned, so 0xFFFFFFFF gives hi here, whereas Clamp would read it as -1 and give
    // lo.
    case Rule::AboveMax: return std::min<std::int64_t>(std::uint32_t(raw), s.hi);
    case Rule::WriteOnly: return s.def;
  }
  return s.def;
}

// A value of the wrong registry type counts as missing, so a label mask stored as a Dword falls
// back to its default.
std::optional<std::uint64_t> ReadNumber(kbase::Registry& reg, std::u16string_view key, const std::string& name,
                                        bool qword) {
  const auto v = reg.get(kbase::Hive::CurrentUser, key, kbase::utf8_to_u16(name));
  if (!v || v->type != (qword ? kbase::ValueType::Qword : kbase::ValueType::Dword)) return std::nullopt;
  return v->number;
}

std::optional<DWORD> ReadDword(kbase::Registry& reg, std::u16string_view key, std::u16string_view name) {
  const auto v = reg.get(kbase::Hive::CurrentUser, key, name);
  if (!v || v->type != kbase::ValueType::Dword) return std::nullopt;
  return DWORD(v->number);
}

// A stored layout value: 512 bytes, or one of the older layouts of 13, 20, 24 or 25 columns.
enum class Stored { Missing, Full, Old, Other };
// Copies only as many bytes as are stored, so after an older layout the remaining slots keep what
// the caller put in out. The older sizes are four bytes a column: 13 columns make 52 bytes and 25
// make 100. For Missing and Other, out is left untouched.
Stored ReadLayoutArray(kbase::Registry& reg, std::u16string_view key, std::u16string_view name,
                       std::array<std::uint32_t, kLayoutSlots>& out) {
  const auto v = reg.get(kbase::Hive::CurrentUser, key, name);
  if (!v) return Stored::Missing;
  const std::size_t n = v->bytes.size();
  if (v->type == kbase::ValueType::Binary && n == 512) {
    std::memcpy(out.data(), v->bytes.data(), 512);
    return Stored::Full;
  }
  if (n == 52 || n == 80 || n == 96 || n == 100) {
    std::memcpy(out.data(), v->bytes.data(), n);
    return Stored::Old;
  }
  return Stored::Other;
}

}  // namespace

// An unknown name reads as 0, which cannot be told from a stored 0.
std::int64_t DrawingSettings::Value(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? 0 : it->second;
}

// Built on the first call from the metrics as they are then; later changes to Metrics reach it
// only when the defaults are assigned again, as InitMeasurementDefaults does.
DrawingSettings& Drawing() {
  static DrawingSettings s = DefaultDrawingSettings(Metrics());
  return s;
}

SystemMetrics& Metrics() {
  static SystemMetrics m;
  return m;
}

// Gives each name in the table a value, including the write-only one that loading skips.
DrawingSettings DefaultDrawingSettings(const SystemMetrics& m) {
  DrawingSettings s;
  for (const Spec& spec : DrawingSpecs(m)) s.values[spec.name] = spec.def;
  s.textFace = m.menuFace;
  // A quarter larger than the menu font, rounded down by the integer division: 9 points give 1125
  // / 100 = 11.
  s.labelFontSize = std::clamp(m.menuFontPoints * 125 / 100, 4, 144);
  return s;
}

std::vector<int> GetValueKindsForMeasureType(int t) {
  const std::span<const int> kinds = ValueKindsForMeasureType(t);
  return {kinds.begin(), kinds.end()};
}

std::u16string MeasureSettingsKey() { return kbase::SettingsStore::instance().app_key() + u"\\mensulk"; }

// Reads the three column arrays, fills gaps left by older or unusable data and leaves the verdict
// to ValidateLayout, whose result it returns.
bool LoadMeasureListLayout(kbase::Registry& reg, std::u16string_view key, ColumnLayout& layout, const Definitions& defs,
                           int dpi) {
  std::array<std::uint32_t, kLayoutSlots> order{}, vis{}, wid{};
  const Stored o = ReadLayoutArray(reg, key, u"MeasureListOrder", order);
  if (o == Stored::Old || o == Stored::Other) {
    if (o == Stored::Other) order.fill(0);
    // Gives empty standard slots their own number. An order of 52 bytes fills slots 0 to 12, so
    // slot 13 is still 0 and becomes 13. Slot 0 is left out because 0 is itself a column kind, the
    // row number. A missing order skips this step and goes to ValidateLayout as zeros.
    for (int i = 1; i <= kStandardColumns; ++i)
      if (order[std::size_t(i)] == 0) order[std::size_t(i)] = std::uint32_t(i);
  }
  std::array<std::uint32_t, kLayoutSlots> fallback{};
  for (int i = 0; i < 13; ++i) fallback[std::size_t(i)] = 1;
  // Preset with the fallback, which shows the first 13 slots; an older, shorter array overwrites
  // only its own columns.
  std::array<std::uint32_t, kLayoutSlots> tmp = fallback;
  const Stored v = ReadLayoutArray(reg, key, u"MeasureListVisible", tmp);
  vis = v == Stored::Full || v == Stored::Old ? tmp : fallback;
  tmp.fill(0);
  const Stored w = ReadLayoutArray(reg, key, u"MeasureListWidth", tmp);
  if (w == Stored::Full || w == Stored::Old) wid = tmp;
  std::array<std::int32_t, kLayoutSlots> visible{}, widths{};
  for (int i = 0; i < kLayoutSlots; ++i)
    visible[std::size_t(i)] = std::int32_t(vis[std::size_t(i)]),
    widths[std::size_t(i)] = std::int32_t(wid[std::size_t(i)]);
  return ValidateLayout(layout, order, widths, visible, defs, dpi);
}

// Leaves everything as it was when the key does not exist. Otherwise absent table values and flags
// return to their defaults, while an absent Decimal, label font size, label colour or cursor keeps
// the value already in memory.
void LoadLayerSettings(kbase::Registry& reg, std::u16string_view key, DrawingSettings& s, UnitTable& units,
                       ColumnLayout& layout, Definitions& defs, const SystemMetrics& m) {
  if (!reg.key_exists(kbase::Hive::CurrentUser, key)) return;
  auto flag = [&](std::u16string_view name, bool def) {
    const auto v = ReadDword(reg, key, name);
    return v ? *v != 0 : def;
  };
  s.hideMoving = flag(u"HideMoving", false);
  s.showSubobj = flag(u"ShowSubobj", true);
  for (const Spec& spec : DrawingSpecs(m)) {
    // Skipping it keeps the value in memory, which comes from DefaultDrawingSettings.
    if (spec.rule == Rule::WriteOnly) continue;
    const auto raw = ReadNumber(reg, key, spec.name, spec.qword);
    s.values[spec.name] = raw ? ApplyRule(spec, *raw) : spec.def;
  }
  s.textFace = m.menuFace;
  // Accepts 1 to 31 characters, which leaves room for the terminating null in the 32-character
  // face name field of LOGFONTW; anything else leaves the menu font's face.
  if (const auto face = reg.get(kbase::Hive::CurrentUser, key, u"TEXT_logfont.lfFaceName");
      face && face->type == kbase::ValueType::Sz && !face->text.empty() && face->text.size() < 32)
    s.textFace = face->text;
  s.autoHilight = flag(u"AutoHilight", true);
  // Converted to signed before clamping, so 0xFFFFFFFF becomes -1 and ends as 0 decimals, while
  // 300 ends as 6.
  if (const auto d = ReadDword(reg, key, u"Decimal")) units.decimals = std::clamp(std::int32_t(*d), 0, 6);
  s.showAllAngle = flag(u"ShowAllAngle", false);
  s.unitDisplay = flag(u"DrawSize_Unit", true);
  if (const auto f = ReadDword(reg, key, u"Label_FontSize")) s.labelFontSize = std::clamp(std::int32_t(*f), 4, 144);
  if (const auto c = ReadDword(reg, key, u"Label_Color")) s.labelColor = *c;
  s.labelName = flag(u"Label_Name", true);
  s.autoName = flag(u"Auto_Name", true);
  if (const auto c = ReadDword(reg, key, u"Cursor")) s.cursor = std::clamp(std::int32_t(*c), 0, 3);
  // Loading works on a copy so that a rejected layout cannot leave the current one half changed.
  // The headers are refreshed in either case.
  ColumnLayout copy = layout;
  if (LoadMeasureListLayout(reg, key, copy, defs, m.dpi)) layout = std::move(copy);
  RefreshLayoutHeaders(layout, defs);
}

// Writes all values even after a failure and returns true only if each write succeeded.
bool SaveLayerSettings(kbase::Registry& reg, std::u16string_view key, const DrawingSettings& s, const UnitTable& units,
                       const ColumnLayout& layout, const Definitions& defs) {
  bool ok = true;
  auto dword = [&](std::u16string_view name, std::int64_t v) {
    // The write stands before && so that it still runs once ok is false; the other way round, the
    // first failure would stop all later writes.
    ok = reg.set_dword(kbase::Hive::CurrentUser, key, name, DWORD(std::uint32_t(v))).ok && ok;
  };
  // Default metrics are enough here, as they only influence defaults and this loop uses just the
  // names and the qword flag.
  const SystemMetrics m;
  for (const Spec& spec : DrawingSpecs(m)) {
    // Value names match without regard to case; this one has always been written in lower case.
    const std::string name = spec.name == "SCALEBAR_nohstyle" ? "scalebar_nohstyle" : spec.name;
    const std::int64_t v = s.Value(spec.name);
    if (spec.qword)
      ok = reg.set_qword(kbase::Hive::CurrentUser, key, kbase::utf8_to_u16(name), std::uint64_t(v)).ok && ok;
    else dword(kbase::utf8_to_u16(name), v);
    // Hooks the face name in behind the italic flag, since the table holds numbers only. It is cut
    // to 31 characters, the longest name the loader accepts.
    if (spec.name == "TEXT_logfont.lfItalic")
      ok = reg.set_string(kbase::Hive::CurrentUser, key, u"TEXT_logfont.lfFaceName", s.textFace.substr(0, 31)).ok && ok;
  }
  dword(u"AutoHilight", s.autoHilight);
  dword(u"Decimal", units.decimals);
  dword(u"ShowAllAngle", s.showAllAngle);
  dword(u"DrawSize_Unit", s.unitDisplay);
  dword(u"Label_FontSize", s.labelFontSize);
  dword(u"Label_Color", s.labelColor);
  dword(u"Label_Name", s.labelName);
  dword(u"Auto_Name", s.autoName);
  dword(u"Cursor", s.cursor);
  const auto order = EncodeLayoutOrder(layout, defs);
  std::array<std::int32_t, kLayoutSlots> vis{}, wid{};
  for (int i = 0; i < kLayoutSlots; ++i)
    vis[std::size_t(i)] = layout.slots[std::size_t(i)].visible,
    wid[std::size_t(i)] = layout.slots[std::size_t(i)].width;
  // 512 bytes is the size that ReadLayoutArray recognises as a full layout, so the two must change
  // together.
  auto binary = [&](std::u16string_view name, const void* p) {
    ok = reg.set_binary(kbase::Hive::CurrentUser, key, name, p, 512).ok && ok;
  };
  binary(u"MeasureListOrder", order.data());
  binary(u"MeasureListVisible", vis.data());
  binary(u"MeasureListWidth", wid.data());
  return ok;
}

// Loads into the shared objects and then rebuilds the live copy, which would otherwise go on
// showing the earlier values.
void LoadLayerSettings() {
  LoadLayerSettings(kbase::SettingsStore::instance().registry(), MeasureSettingsKey(), Drawing(), Units(), Layout(),
                    Defs(), Metrics());
  RefreshLiveMeasureSettings();
}

bool SaveLayerSettings() {
  auto& reg = kbase::SettingsStore::instance().registry();
  const std::u16string key = MeasureSettingsKey();
  // Saving does not create the key; without it nothing is written and the result is false.
  // InitMeasurementModule is what creates it.
  if (!reg.key_exists(kbase::Hive::CurrentUser, key)) return false;
  return SaveLayerSettings(reg, key, Drawing(), Units(), Layout(), Defs());
}

// Writes a single flag at once under the same key. SaveLayerSettings does not write HideMoving or
// ShowSubobj, so changes to those two are not stored by it.
bool StoreSettingNow(std::u16string_view name, bool on) {
  return kbase::SettingsStore::instance()
      .registry()
      .set_dword(kbase::Hive::CurrentUser, MeasureSettingsKey(), name, on ? 1 : 0)
      .ok;
}

LOGFONTW BuildLabelFont(const DrawingSettings& s, const SystemMetrics& m) {
  LOGFONTW f{};
  // Turns points into pixels; the negative sign asks Windows for character height rather than cell
  // height. 10 points at 96 dpi give 960 / 72, rounded to 13, hence -13.
  f.lfHeight = -MulDiv(s.labelFontSize, m.dpi, 72);
  f.lfWeight = 400;
  // 1 is DEFAULT_CHARSET, which lets the system locale decide the character set.
  f.lfCharSet = 1;
  kbase::u16_to_field(m.menuFace, f.lfFaceName, 32);
  return f;
}

// Copies the settings rather than referring to them, so out is out of date after any later change
// until it is filled again.
void FillMeasureSettings(MeasureSettings& out, const DrawingSettings& s, const UnitTable& units,
                         const SystemMetrics& m) {
  out.autoName = s.autoName;
  out.cursor = s.cursor;
  out.hideMoving = s.hideMoving;
  out.labelColor = s.labelColor;
  out.labelName = s.labelName;
  out.showAllAngle = s.showAllAngle;
  out.unitDisplay = s.unitDisplay;
  ApplyUnitsTo(out, units);
  out.labelFont = BuildLabelFont(s, m);
  // Emptied first so that no entry of an earlier fill remains.
  out.drawing.clear();
  for (const auto& [name, v] : s.values) out.drawing.emplace(name, v);
}

MeasureSettings& LiveMeasureSettings() {
  static MeasureSettings s;
  return s;
}

void RefreshLiveMeasureSettings() { FillMeasureSettings(LiveMeasureSettings(), Drawing(), Units(), Metrics()); }

const std::vector<std::u16string>& LabelItemCaptions() {
  // The captions are fetched once, on the first call, and stay the same until the program ends.
  // Their order is that of the key table.
  static const std::vector<std::u16string> captions = [] {
    static const char16_t* const kKeys[20] = {
        u"ids_none",    u"ids_coordinates", u"ids_sheet5",           u"ids_perimeter",
        u"ids_sheet9",  u"ids_labelaxis",   u"ids_radius",           u"ids_sheet3",
        u"ids_angle",   u"ids_sheet4",      u"ids_labelwidthheight", u"ids_name",
        u"ids_ecce",    u"ids_seglength",   u"ids_ttllength",        u"ids_avglength",
        u"ids_pdegree", u"ids_hollowness",  u"ids_fratio",           u"ids_meanintensity"};
    std::vector<std::u16string> v;
    for (const char16_t* k : kKeys) v.emplace_back(tavrin_string(k));
    return v;
  }();
  return captions;
}

char16_t DecimalSeparator() {
  // Formats 1.0 and takes the character after the single leading digit: "1,000000" gives a comma.
  const std::u16string t = kbase::format(u"%f", 1.0);
  return t.size() > 1 ? t[1] : u'.';
}

// The order matters: script objects resolve against the measurement, column and row types already
// loaded, and the default layout is built from the definitions. The live copy comes last because
// it is taken from the finished values.
void InitMeasurementDefaults() {
  LoadUnits();
  LoadMeasureTypes();
  LoadColumnTypes();
  LoadRowTypes();
  LoadLuaObjects();
  LoadColumnPresets();
  Drawing() = DefaultDrawingSettings(Metrics());
  Layout() = DefaultColumnLayout(Defs(), Metrics().dpi);
  RefreshLiveMeasureSettings();
}

bool InitMeasurementModule() {
  (void)LabelItemCaptions();
  InitMeasurementDefaults();
  auto& reg = kbase::SettingsStore::instance().registry();
  const std::u16string key = MeasureSettingsKey();
  // The key must exist before loading, since LoadLayerSettings returns early without it. If it
  // cannot be created, the defaults set above stay in force and the result is false.
  if (!reg.create_key(kbase::Hive::CurrentUser, key).ok) return false;
  LoadLayerSettings();
  return true;
}

}  // namespace kmeasure
