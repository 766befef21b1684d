/*
 * Keeps the length units in a fixed table of slots, converts pixel lengths and areas with them,
 * and stores the table in a checksummed file. Every conversion goes through PixelsPerUnit, which
 * also decides whether values stay in pixels. Loading has a fixed order: name the built-in slots,
 * clear the user slots, then let ReadUnitFile append the stored units at the first free slot. The
 * MD5 digest stands at the end of the file, so units enter the table before they are verified and
 * are dropped again if the check fails.
 */
#include "measure/settings/units.h"

#include <algorithm>
#include <cstring>

#include "measure/settings/unit_texts.h"
#include "measure/shapes/settings.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/md5.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"

namespace kmeasure {
namespace {

constexpr char kMarker[] = "{D67AA8E2-D559-4B75-9C1B-D03F58D42DE7}";
constexpr char kOldMarker[] = "{064E3698-563A-4457-AB34-2A4B85014F4B}";
constexpr std::size_t kMarkerSize = 39;  // with its zero
// 4 + 4 + 8 + 128 + 32 bytes: the two flags, the ratio, the name and the symbol. The abbreviation
// is not stored.
constexpr std::size_t kRecordSize = 176;

struct Builtin {
  const char16_t* key;
  const char16_t* symbol;
  double ratio;
  const char16_t* abbrKey = nullptr;  // only where the display text differs from the symbol
};
// The position in this list is the slot number, and the unit file stores the current unit as such
// a number (3 is mm). Reordering the rows would change the meaning of saved files.
constexpr Builtin kBuiltins[kBuiltinUnits] = {{u"ids_pixel", u"px", -1.0},
                                              {u"ids_m", u"m", 1},
                                              {u"ids_cm", u"cm", 100},
                                              {u"ids_mm", u"mm", 1000},
                                              {u"ids_um", u"um", 1e6, u"ids_abbrum"},
                                              {u"ids_nm", u"nm", 1e9},
                                              {u"ids_pm", u"pm", 1e12},
                                              {u"ids_in", u"in", 39.37007874015748},
                                              {u"ids_mil", u"mil", 39370.07874015748},
                                              {u"ids_ang", u"ang", 1e10, u"ids_abbrang"}};

// Free user slots: no unit, ratio -1 like the pixel slot.
void ClearUserSlots(UnitTable& t) {
  // The comma keeps both assignments under the if: UnitSlot{} leaves a ratio of 0, which the
  // second one turns into -1.
  for (UnitSlot& s : t.slots)
    if (!s.builtIn) s = UnitSlot{}, s.ratio = -1.0;
}

}  // namespace

// A used slot behind a free one would not be counted. ReadUnitFile leaves no such gap, because it
// places units only through FirstFree.
int UnitTable::UsedCount() const {
  int n = 0;
  while (n < kUnitSlots && slots[std::size_t(n)].used) ++n;
  return n;
}

std::vector<kapp::UnitText> UsedUnitTexts(const UnitTable& t) {
  std::vector<kapp::UnitText> v;
  for (int i = 0; i < t.UsedCount(); ++i) {
    const UnitSlot& u = t.slots[std::size_t(i)];
    v.push_back({kbase::u16_from_field(u.name, 64), kbase::u16_from_field(u.abbreviation, 16)});
  }
  return v;
}

int UnitTable::FirstFree() const {
  const int n = UsedCount();
  return n < kUnitSlots ? n : -1;
}

std::u16string UnitTable::UnitText(int slot) const {
  if (slot < 0 || slot >= kUnitSlots) return {};
  const UnitSlot& s = slots[std::size_t(slot)];
  std::u16string t = kbase::u16_from_field(s.abbreviation, 16);
  if (t.empty()) t = kbase::u16_from_field(s.symbol, 16);
  if (t.empty()) t = kbase::u16_from_field(s.name, 64);
  return t;
}

std::optional<double> UnitTable::PixelsPerUnit(double resolution) const {
  // Written as a negated comparison so that a NaN resolution also counts as uncalibrated; the
  // ratio test below works the same way.
  if (!(resolution > kCalibrationEpsilon) || lengthUnit < 0 || lengthUnit >= kUnitSlots) return std::nullopt;
  const double ratio = slots[std::size_t(lengthUnit)].ratio;
  if (!(ratio > 0)) return std::nullopt;
  // The ratio is units per metre, so the resolution is in pixels per metre: 200000 with mm (1000)
  // gives 200 pixels per mm, and a length of 500 pixels is 2.5 mm.
  return resolution / ratio;
}

double UnitTable::LengthInUnits(double pixels, double resolution) const {
  const auto ppu = PixelsPerUnit(resolution);
  return ppu ? pixels / *ppu : pixels;
}

double UnitTable::AreaInUnits(double pixels, double resolution) const {
  const auto ppu = PixelsPerUnit(resolution);
  // An area needs the factor twice: at 200 pixels per mm, 80000 pixels are 80000 / 40000 = 2
  // square mm.
  return ppu ? pixels / (*ppu * *ppu) : pixels;
}

int UnitTable::DisplaySlot(double resolution) const { return PixelsPerUnit(resolution) ? lengthUnit : 0; }

// Names stay empty until NameBuiltinUnits runs. Free slots have ratio 0 here and -1 after
// ClearUserSlots; PixelsPerUnit treats both as no length unit.
UnitTable DefaultUnitTable() {
  UnitTable t;
  for (int i = 0; i < kBuiltinUnits; ++i) {
    UnitSlot& s = t.slots[std::size_t(i)];
    s.builtIn = 1, s.used = 1, s.ratio = kBuiltins[i].ratio;
    kbase::u16_to_field(kBuiltins[i].symbol, s.symbol, 16);
    kbase::u16_to_field(kBuiltins[i].symbol, s.abbreviation, 16);
  }
  return t;
}

UnitTable& Units() {
  static UnitTable t = DefaultUnitTable();
  return t;
}

double AngleUnitFactor(int angleUnit) {
  // The factors turn radians into degrees (180/pi) or multiples of pi (1/pi): a right angle,
  // 1.5708, becomes 90 or 0.5.
  return angleUnit == 1 ? 57.29577951308232 : angleUnit == 2 ? 0.3183098861837907 : 1.0;
}

std::u16string DecimalsFormat(int decimals, NumberForm form) {
  // The result is itself a number format: %% leaves one percent sign and %d takes the digit, so 2
  // gives "%.2f". A setting of 9 is treated as 6.
  const int d = std::clamp(decimals, 0, 6);
  switch (form) {
    case NumberForm::One: return kbase::format(u"%%.%df", d);
    case NumberForm::Point: return kbase::format(u"(%%.%df, %%.%df)", d, d);
    case NumberForm::Pair: return kbase::format(u"%%.%df, %%.%df", d, d);
    case NumberForm::ListItem: return kbase::format(u"%%.%df, ", d);
  }
  return {};
}

void NameBuiltinUnits(UnitTable& t) {
  for (int i = 0; i < kUnitSlots; ++i) {
    UnitSlot& s = t.slots[std::size_t(i)];
    // The index test keeps a slot that is flagged built-in but lies past the tenth from reading
    // beyond kBuiltins.
    if (!s.builtIn || i >= kBuiltinUnits) continue;
    kbase::u16_to_field(tavrin_string(kBuiltins[i].key), s.name, 64);
    kbase::u16_to_field(kBuiltins[i].symbol, s.symbol, 16);
    std::u16string_view abbr = kBuiltins[i].abbrKey ? tavrin_string(kBuiltins[i].abbrKey) : std::u16string_view();
    // A translation that comes back empty falls back to the symbol, so a built-in unit does not
    // lose its label.
    kbase::u16_to_field(abbr.empty() ? std::u16string_view(kBuiltins[i].symbol) : abbr, s.abbreviation, 16);
  }
}

bool ReadUnitFile(UnitTable& t, const std::vector<std::uint8_t>& bytes) {
  std::size_t pos = 0;
  auto take = [&](std::size_t n) -> const std::uint8_t* {
    // pos never passes the size, so the unsigned subtraction cannot wrap.
    if (bytes.size() - pos < n) return nullptr;
    const std::uint8_t* p = bytes.data() + pos;
    pos += n;
    return p;
  };
  const char* marker = kMarker;
  int records = kUnitSlots;
  // The first marker selects the format for the whole file: the old one has 12 records, and each
  // later marker must match the same text.
  if (bytes.size() >= kMarkerSize && std::memcmp(bytes.data(), kOldMarker, kMarkerSize) == 0) {
    marker = kOldMarker;
    records = 12;
  }
  auto fail = [&] {
    // This frees every user slot, also those filled before the call, and the current unit goes
    // back to the pixel slot, which is always there.
    ClearUserSlots(t);
    t.angleUnit = 1;
    t.lengthUnit = 0;
    return false;
  };
  auto markerOk = [&] {
    const std::uint8_t* m = take(kMarkerSize);
    return m && std::memcmp(m, marker, kMarkerSize) == 0;
  };

  kbase::Md5Context md5;
  kbase::md5_init(&md5);
  for (int r = 0; r < records; ++r) {
    if (!markerOk()) return fail();
    const std::uint8_t* rec = take(kRecordSize);
    if (!rec) return fail();
    // Hashed before the record is judged, because the digest covers skipped records as well. The
    // markers are not part of it.
    kbase::md5_update(&md5, rec, kRecordSize);
    std::int32_t builtIn, used;
    double ratio;
    char16_t name[64], symbol[16];
    std::memcpy(&builtIn, rec, 4);
    std::memcpy(&used, rec + 4, 4);
    std::memcpy(&ratio, rec + 8, 8);
    std::memcpy(name, rec + 16, 128);
    std::memcpy(symbol, rec + 144, 32);
    const std::u16string nameText = kbase::u16_from_field(name, 64);
    // Built-in records are passed over, since those slots come from kBuiltins. The negated range
    // test also drops a NaN ratio.
    if (!used || builtIn || !(ratio >= 1e-36 && ratio <= 1e36) || nameText.empty()) continue;
    const int slot = t.FirstFree();
    if (slot < 0) continue;
    UnitSlot& s = t.slots[std::size_t(slot)];
    s = UnitSlot{};
    s.used = 1;
    s.ratio = ratio;
    kbase::u16_to_field(nameText, s.name, 64);
    const std::u16string sym = kbase::u16_from_field(symbol, 16);
    kbase::u16_to_field(sym, s.symbol, 16);
    // With no abbreviation in the record, the symbol serves as both.
    kbase::u16_to_field(sym, s.abbreviation, 16);
  }
  std::int32_t angle = 0, current = 0;
  const std::uint8_t* p;
  if (!markerOk() || !(p = take(4))) return fail();
  kbase::md5_update(&md5, p, 4);
  std::memcpy(&angle, p, 4);
  if (!markerOk() || !(p = take(4))) return fail();
  kbase::md5_update(&md5, p, 4);
  std::memcpy(&current, p, 4);
  const std::uint8_t* digest = take(16);
  std::uint8_t computed[16];
  kbase::md5_final(computed, &md5);
  if (!digest || std::memcmp(digest, computed, 16) != 0) return fail();

  t.angleUnit = std::clamp(angle, 0, 2);
  // An index at the count would name a free slot: anything from the count on becomes the last unit.
  const int count = t.UsedCount();
  // With 12 used slots, a stored 12 or 30 becomes 11 and a negative index becomes 0.
  t.lengthUnit = current < 0 ? 0 : current >= count ? count - 1 : current;
  return true;
}

// Writes all 24 slots, free and built-in ones too, so the file size is constant: 24 * (39 + 176) +
// 2 * (39 + 4) + 16 = 5262. The number of decimals is not part of the file. Fields and their order
// must match ReadUnitFile, and so must the order of the digest updates.
std::vector<std::uint8_t> WriteUnitFile(const UnitTable& t) {
  std::vector<std::uint8_t> out;
  out.reserve(kUnitFileSize);
  kbase::Md5Context md5;
  kbase::md5_init(&md5);
  auto put = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  for (const UnitSlot& s : t.slots) {
    std::uint8_t rec[kRecordSize]{};
    std::memcpy(rec, &s.builtIn, 4);
    std::memcpy(rec + 4, &s.used, 4);
    std::memcpy(rec + 8, &s.ratio, 8);
    std::memcpy(rec + 16, s.name, 128);
    std::memcpy(rec + 144, s.symbol, 32);
    put(kMarker, kMarkerSize);
    put(rec, kRecordSize);
    kbase::md5_update(&md5, rec, kRecordSize);
  }
  put(kMarker, kMarkerSize);
  put(&t.angleUnit, 4);
  kbase::md5_update(&md5, &t.angleUnit, 4);
  put(kMarker, kMarkerSize);
  put(&t.lengthUnit, 4);
  kbase::md5_update(&md5, &t.lengthUnit, 4);
  std::uint8_t digest[16];
  kbase::md5_final(digest, &md5);
  put(digest, 16);
  return out;
}

std::optional<std::filesystem::path> GetUserDataPath(std::u16string_view extension) {
  const std::u16string key = kbase::SettingsStore::instance().registry_key();
  const auto parts = kbase::u16_split(key, u'\\');
  // The key must be exactly two names joined by a backslash. Otherwise there is no path: LoadUnits
  // then keeps to the built-in units and SaveUnits reports ENOENT.
  if (parts.size() != 2) return std::nullopt;
  return kbase::user_data_path(parts[0], parts[1], extension);
}

void LoadUnitsFrom(const std::filesystem::path& file) {
  UnitTable& t = Units();
  NameBuiltinUnits(t);
  ClearUserSlots(t);
  // A unit file is small; anything far larger is not one of ours and is treated as damaged.
  auto r = kbase::read_whole_file(file, 1 << 16);
  // A file that cannot be opened leaves angle unit and current unit alone. With other read
  // failures the emptied buffer fails at the first marker, so ReadUnitFile resets both.
  if (r.status == kbase::ReadStatus::CannotOpen) return;
  if (r.status != kbase::ReadStatus::Ok) r.bytes.clear();
  ReadUnitFile(t, r.bytes);
}

void LoadUnits() {
  const auto path = GetUserDataPath(u".unit");
  if (!path) {
    NameBuiltinUnits(Units());
    ClearUserSlots(Units());
    return;
  }
  LoadUnitsFrom(*path);
}

kbase::FileResult SaveUnitsTo(const std::filesystem::path& file) {
  const auto bytes = WriteUnitFile(Units());
  return kbase::replace_file_atomically(file, bytes.data(), bytes.size());
}

kbase::FileResult SaveUnits() {
  const auto path = GetUserDataPath(u".unit");
  if (!path) return kbase::FileResult{false, ENOENT, "no user data folder"};
  return SaveUnitsTo(*path);
}

void ApplyUnitsTo(MeasureSettings& s, const UnitTable& t) {
  s.decimals = t.decimals;
  s.angleUnit = t.angleUnit;
  // The clamp protects the array access below. The settings block receives copies, so a later
  // change to the table shows there only after another call.
  const int cur = std::clamp(t.lengthUnit, 0, kUnitSlots - 1);
  s.unitRatio = t.slots[std::size_t(cur)].ratio;
  s.unitAbbr = t.UnitText(cur);
  s.pixelUnitAbbr = t.UnitText(0);
}

}  // namespace kmeasure
