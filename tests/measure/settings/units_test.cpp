/*
 * Checks the unit table, its file format and the conversions made with it. WriteUnitFile turns a
 * table into bytes and ReadUnitFile loads them into a table that already holds defaults, either
 * completely or, when size, markers or digest do not fit, not at all. Single user records that are
 * unacceptable are skipped without failing the load. SaveUnitsTo and LoadUnitsFrom do the same
 * through a file and the process-wide Units(), which the test puts back to defaults.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "measure/settings/units.h"
#include "platform/base/md5.h"
#include "platform/base/text.h"

namespace kmeasure {
namespace {

UnitSlot UserUnit(const char16_t* name, const char16_t* symbol, double ratio) {
  UnitSlot s;
  s.used = 1;
  s.ratio = ratio;
  kbase::u16_to_field(name, s.name, 64);
  kbase::u16_to_field(symbol, s.symbol, 16);
  kbase::u16_to_field(symbol, s.abbreviation, 16);
  return s;
}

// User units begin at slot 10, after the built-in ones. The chosen units 11 and 0 differ from the
// defaults 0 and 1, so a load that did nothing would be noticed.
UnitTable WithUserUnits() {
  UnitTable t = DefaultUnitTable();
  t.slots[10] = UserUnit(u"Furlong", u"fur", 0.004970969537898672);
  t.slots[11] = UserUnit(u"Mikron", u"\u00b5", 1e6);
  t.lengthUnit = 11;
  t.angleUnit = 0;
  return t;
}

// Unused slots are compared by their flag alone, as their other fields carry no meaning. Ratios
// must match exactly, without tolerance.
void ExpectSameUnits(const UnitTable& a, const UnitTable& b) {
  for (int i = 0; i < kUnitSlots; ++i) {
    SCOPED_TRACE(i);
    const UnitSlot &x = a.slots[std::size_t(i)], &y = b.slots[std::size_t(i)];
    EXPECT_EQ(x.used, y.used);
    if (!x.used) continue;
    EXPECT_EQ(x.ratio, y.ratio);
    EXPECT_EQ(kbase::u16_from_field(x.name, 64), kbase::u16_from_field(y.name, 64));
    EXPECT_EQ(kbase::u16_from_field(x.symbol, 16), kbase::u16_from_field(y.symbol, 16));
  }
  EXPECT_EQ(a.lengthUnit, b.lengthUnit);
  EXPECT_EQ(a.angleUnit, b.angleUnit);
}

TEST(UnitFile, RoundTripAndAnyChangedByteRejectsTheWholeFile) {
  const UnitTable t = WithUserUnits();
  const auto bytes = WriteUnitFile(t);
  ASSERT_EQ(bytes.size(), kUnitFileSize);
  UnitTable back = DefaultUnitTable();
  back.lengthUnit = 3;
  EXPECT_TRUE(ReadUnitFile(back, bytes));
  ExpectSameUnits(t, back);

  // A byte of a user record, of a built-in record, of the angle unit, of the current unit, of
  // the digest; a marker byte; the file cut short.
  for (std::size_t offset : {std::size_t(10 * 215 + 39 + 20), std::size_t(39 + 8), std::size_t(5199), std::size_t(5242),
                             std::size_t(5250), std::size_t(5170)}) {
    // A slot takes 39 marker bytes and a 176-byte record, 215 in all, so 24 slots end at 5160.
    // After another marker the angle unit lies at 5199, after the next the current unit at 5242,
    // and the digest starts at 5246. Offset 5170 falls in the marker before the angle unit.
    SCOPED_TRACE(offset);
    auto damaged = bytes;
    damaged[offset] ^= 0x01;
    UnitTable r = DefaultUnitTable();
    EXPECT_FALSE(ReadUnitFile(r, damaged));
    // The table still has its defaults, so nothing is taken over before the whole file has been
    // checked.
    EXPECT_EQ(r.UsedCount(), kBuiltinUnits);
    EXPECT_EQ(r.angleUnit, 1);
    EXPECT_EQ(r.lengthUnit, 0);
  }
  auto shortFile = bytes;
  shortFile.resize(bytes.size() - 1);
  UnitTable r = DefaultUnitTable();
  EXPECT_FALSE(ReadUnitFile(r, shortFile));
  EXPECT_EQ(r.UsedCount(), kBuiltinUnits);
}

TEST(UnitFile, OlderTwelveSlotLayoutLoadsItsUserUnits) {
  // 38 characters and the terminating zero make the 39 bytes that are written for each marker.
  const char marker[] = "{064E3698-563A-4457-AB34-2A4B85014F4B}";
  std::vector<std::uint8_t> f;
  kbase::Md5Context md5;
  kbase::md5_init(&md5);
  auto put = [&](const void* p, std::size_t n) {
    f.insert(f.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
  };
  for (int i = 0; i < 12; ++i) {
    // Record layout: built-in flag at 0, used flag at 4, ratio at 8, name at 16 (64 characters,
    // 128 bytes), symbol at 144 (16 characters, 32 bytes), which ends at 176. The zeroed array
    // supplies the string terminators.
    std::uint8_t rec[176]{};
    // Slots 0 to 9 are built in, slot 10 is the user unit and slot 11 stays unused, which gives
    // the 11 used slots expected below.
    const std::int32_t builtin = i < 10, used = i < 11;
    const double ratio = i == 10 ? 5280.0 / 1609.344 : 1.0;
    std::memcpy(rec, &builtin, 4);
    std::memcpy(rec + 4, &used, 4);
    std::memcpy(rec + 8, &ratio, 8);
    if (i == 10) std::memcpy(rec + 16, u"Foot", 8), std::memcpy(rec + 144, u"ft", 4);
    put(marker, 39);
    put(rec, 176);
    // The digest covers the records and the two choices in file order, but not the markers.
    kbase::md5_update(&md5, rec, 176);
  }
  const std::int32_t angle = 2, current = 10;
  put(marker, 39), put(&angle, 4), kbase::md5_update(&md5, &angle, 4);
  put(marker, 39), put(&current, 4), kbase::md5_update(&md5, &current, 4);
  std::uint8_t digest[16];
  kbase::md5_final(digest, &md5);
  put(digest, 16);
  // 12 * 215 for the slots, 2 * 43 for the two choices with their markers and 16 for the digest:
  // 2682 bytes.
  ASSERT_EQ(f.size(), kOldUnitFileSize);

  UnitTable t = DefaultUnitTable();
  ASSERT_TRUE(ReadUnitFile(t, f));
  EXPECT_EQ(t.UsedCount(), 11);
  EXPECT_EQ(kbase::u16_from_field(t.slots[10].name, 64), u"Foot");
  EXPECT_EQ(t.UnitText(10), u"ft");
  EXPECT_EQ(t.angleUnit, 2);
  EXPECT_EQ(t.lengthUnit, 10);
}

TEST(UnitFile, StoredChoicesAreBroughtIntoRange) {
  // The angle unit is limited to 0..2 and the current unit to the used slots, here 0..11. So 7
  // becomes 2, 15 and 12 become 11, and negative values become 0.
  struct Case {
    std::int32_t angle, current;
    std::int32_t wantAngle, wantCurrent;
  };
  // Two user units: 12 used slots.
  for (const Case c : {Case{7, 15, 2, 11}, Case{-3, -4, 0, 0}, Case{1, 12, 1, 11}, Case{0, 11, 0, 11}}) {
    SCOPED_TRACE(c.current);
    UnitTable t = WithUserUnits();
    t.angleUnit = c.angle, t.lengthUnit = c.current;
    UnitTable r = DefaultUnitTable();
    ASSERT_TRUE(ReadUnitFile(r, WriteUnitFile(t)));
    EXPECT_EQ(r.angleUnit, c.wantAngle);
    EXPECT_EQ(r.lengthUnit, c.wantCurrent);
  }
}

TEST(UnitFile, RecordAcceptanceBoundsAreInclusiveAndBadRecordsAreSkipped) {
  UnitTable t = DefaultUnitTable();
  t.slots[10] = UserUnit(u"Tiny", u"t", 1e-36);
  t.slots[11] = UserUnit(u"Too tiny", u"tt", 1e-37);
  t.slots[12] = UserUnit(u"", u"e", 1);  // no name
  t.slots[13] = UserUnit(u"Huge", u"h", 1e36);
  t.slots[14] = UserUnit(u"Fake", u"f", 1);
  t.slots[14].builtIn = 1;  // a built-in slot is never read from the file
  UnitTable r = DefaultUnitTable();
  ASSERT_TRUE(ReadUnitFile(r, WriteUnitFile(t)));
  // Ten built-in units plus Tiny and Huge. Accepted records are packed without gaps, so Huge moves
  // from file slot 13 to slot 11.
  EXPECT_EQ(r.UsedCount(), 12);
  EXPECT_EQ(r.slots[10].ratio, 1e-36);
  EXPECT_EQ(kbase::u16_from_field(r.slots[11].name, 64), u"Huge");
}

TEST(UnitFile, MissingFileKeepsDefaultsAndSaveLoadGoesThroughTheFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("k_units_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Units() = DefaultUnitTable();
  LoadUnitsFrom(dir / "missing.unit");
  EXPECT_EQ(Units().UsedCount(), kBuiltinUnits);
  EXPECT_EQ(Units().angleUnit, 1);

  Units() = WithUserUnits();
  ASSERT_TRUE(SaveUnitsTo(dir / "k.unit"));
  // Clears the saved units from memory, so the comparison sees what came from the file.
  Units() = DefaultUnitTable();
  LoadUnitsFrom(dir / "k.unit");
  ExpectSameUnits(WithUserUnits(), Units());
  // Without translations the built-in abbreviations fall back to their symbols.
  EXPECT_EQ(Units().UnitText(8), u"mil");
  Units() = DefaultUnitTable();
  std::filesystem::remove_all(dir);
}

TEST(Units, CalibratedValuesAndTheirUnit) {
  UnitTable t = DefaultUnitTable();
  t.lengthUnit = 3;          // mm
  const double res = 10000;  // 10 pixels per millimetre
  // 50 pixels / 10000 pixels per metre * 1000 = 5 mm. Areas apply both factors squared: 400 /
  // 10000² * 1000² = 4 mm².
  EXPECT_DOUBLE_EQ(t.LengthInUnits(50, res), 5.0);
  EXPECT_DOUBLE_EQ(t.AreaInUnits(400, res), 4.0);
  EXPECT_EQ(t.DisplaySlot(res), 3);
  // Uncalibrated (at or below the epsilon), or the pixel unit: pixels with the pixel slot's text.
  for (double r : {0.0, 2.220446049250313e-16}) {
    EXPECT_DOUBLE_EQ(t.LengthInUnits(50, r), 50.0);
    EXPECT_EQ(t.DisplaySlot(r), 0);
  }
  t.lengthUnit = 0;
  EXPECT_DOUBLE_EQ(t.LengthInUnits(50, res), 50.0);
}

TEST(Units, DecimalsFormsAndAngleFactors) {
  EXPECT_EQ(DecimalsFormat(2, NumberForm::One), u"%.2f");
  EXPECT_EQ(DecimalsFormat(0, NumberForm::Point), u"(%.0f, %.0f)");
  EXPECT_EQ(DecimalsFormat(6, NumberForm::Pair), u"%.6f, %.6f");
  EXPECT_EQ(DecimalsFormat(3, NumberForm::ListItem), u"%.3f, ");
  // The factors turn radians into radians, degrees (180 / pi) and multiples of pi (1 / pi): pi / 2
  // gives about 1.57, 90 and 0.5.
  EXPECT_EQ(AngleUnitFactor(0), 1.0);
  EXPECT_EQ(AngleUnitFactor(1), 57.29577951308232);
  EXPECT_EQ(AngleUnitFactor(2), 0.3183098861837907);
}

}  // namespace
}  // namespace kmeasure
