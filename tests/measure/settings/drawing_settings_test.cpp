/*
 * Checks how layer settings travel between the registry and the drawing settings, the unit table
 * and the column layout. The fixture opens a registry on a temporary directory and holds default
 * objects; a test stores raw values, calls Load and compares the members. The round trip puts the
 * members back to their defaults between saving and loading, so that what it compares comes from
 * the registry. The last test needs no registry and fills a settings block straight from the
 * defaults.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "measure/settings/drawing_settings.h"
#include "platform/base/settings_store.h"

namespace kmeasure {
namespace {

constexpr std::u16string_view kKey = u"Software\\TestCo\\TestApp\\mensulk";

class DrawingSettingsTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("k_mensulk_" + std::to_string(::getpid()));
  std::unique_ptr<kbase::Registry> reg;
  // The order of these members matters, as they are initialised from top to bottom: s reads m, and
  // layout reads defs.
  SystemMetrics m;
  DrawingSettings s = DefaultDrawingSettings(m);
  UnitTable units = DefaultUnitTable();
  Definitions defs;
  ColumnLayout layout = DefaultColumnLayout(defs, 96);

  void SetUp() override {
    std::filesystem::create_directories(dir);
    reg = std::make_unique<kbase::Registry>(dir);
    reg->create_key(kbase::Hive::CurrentUser, kKey);
  }
  void TearDown() override {
    // The registry works on the directory, so it is closed before the directory is deleted.
    reg.reset();
    std::filesystem::remove_all(dir);
  }
  void Dword(std::u16string_view name, std::int32_t v) {
    // The cast keeps the 32 bits of a negative number: -1 is stored as 0xFFFFFFFF and must be read
    // back as signed.
    reg->set_dword(kbase::Hive::CurrentUser, kKey, name, DWORD(v));
  }
  void Load() { LoadLayerSettings(*reg, kKey, s, units, layout, defs, m); }
};

TEST_F(DrawingSettingsTest, StoredValuesAreBroughtIntoTheirRanges) {
  struct Case {
    const char16_t* name;
    std::int32_t stored;
    const char* value;  // null: a general value checked below
    std::int64_t want;
  };
  const Case cases[] = {
      {u"TEXT_logfont.lfHeight", 2, "TEXT_logfont.lfHeight", -4},
      {u"SCALEBAR_logpen.lopnWidth.x.Percent", 10, "SCALEBAR_logpen.lopnWidth.x.Percent", 100},
      {u"SCALEBAR_fontsizePercent", 10, "SCALEBAR_fontsizePercent", 25},
      {u"TEXT_logfont.lfWeight", 600, "TEXT_logfont.lfWeight", 400},
      {u"TEXT_format", 3, "TEXT_format", 1},
      {u"SCALEBAR_rotate", 9, "SCALEBAR_rotate", 3},
      {u"SCALEBAR_fnWeight", -1, "SCALEBAR_fnWeight", 2},
      {u"LINE_arrow1", 9, "LINE_arrow1", 5},
      {u"ANGLE4P_arrow", 0x105, "ANGLE4P_arrow", 2},
      {u"RECTANGLE_logpen.lopnStyle", 7, "RECTANGLE_logpen.lopnStyle", 0},
      {u"PARALLEL_logpenx.lopnStyle", 9, "PARALLEL_logpenx.lopnStyle", 2},
      {u"ELLIPSE_logpen.lopnWidth.x", 9, "ELLIPSE_logpen.lopnWidth.x", 0},
      {u"LINE_labelpos", 0x201, "LINE_labelpos", 1},
      {u"CURVE2_labelpos", 5, "CURVE2_labelpos", 0},
  };
  // The values are stored together and loaded once, so a name may appear in only one row. Bad
  // values are not treated alike: LINE_arrow1 goes from 9 to 5, but RECTANGLE_logpen.lopnStyle
  // from 7 to 0.
  for (const Case& c : cases) Dword(c.name, c.stored);
  Load();
  for (const Case& c : cases) EXPECT_EQ(s.Value(c.value), c.want) << c.value;

  // Negative heights are held between -144 and -4: -300 and -145 become -144, and -3 becomes -4. A
  // positive 50 stays, whereas the small positive 2 in the table above became -4.
  for (auto [stored, want] : {std::pair{-300, -144}, {50, 50}, {-145, -144}, {-3, -4}}) {
    Dword(u"TEXT_logfont.lfHeight", stored);
    Load();
    EXPECT_EQ(s.Value("TEXT_logfont.lfHeight"), want) << stored;
  }
  // Decimals stay within 0 to 6, so 9 becomes 6 and -1 becomes 0.
  for (auto [stored, want] : {std::pair{9, 6}, {-1, 0}, {4, 4}}) {
    Dword(u"Decimal", stored);
    Load();
    EXPECT_EQ(units.decimals, want);
  }
  Dword(u"Label_FontSize", 1000);
  Dword(u"Cursor", 7);
  Load();
  EXPECT_EQ(s.labelFontSize, 144);
  EXPECT_EQ(s.cursor, 3);
}

TEST_F(DrawingSettingsTest, LabelMasksKeepTheItemsTheirKindOffers) {
  reg->set_qword(kbase::Hive::CurrentUser, kKey, u"CURVE2_labelMix", 2);
  reg->set_qword(kbase::Hive::CurrentUser, kKey, u"LINEMULTI_labelMix", 0);
  // The stored mask is 0xA04; bit 0x4 is not offered for rectangles and is removed, which leaves
  // 0xA00.
  reg->set_qword(kbase::Hive::CurrentUser, kKey, u"RECTANGLE_labelMix", 0x200 | 0x4 | 0x800);
  Dword(u"ELLIPSE_labelMix", 0x800);  // another type than REG_QWORD: the default
  Load();
  // The stored 2 holds no item this kind offers, and the result is 0x4000, not an empty mask. A
  // stored 0, as for LINEMULTI, does stay 0.
  EXPECT_EQ(s.Value("CURVE2_labelMix"), 0x4000);
  EXPECT_EQ(s.Value("LINEMULTI_labelMix"), 0);
  EXPECT_EQ(s.Value("RECTANGLE_labelMix"), 0x200 | 0x800);
  EXPECT_EQ(s.Value("ELLIPSE_labelMix"), 0x20);
}

TEST_F(DrawingSettingsTest, SaveAndLoadRoundTrip) {
  s.values["LINE_logpen.lopnColor"] = 0x123456;
  s.values["SCALEBAR_nohstyle"] = 1;
  s.values["POLY_labelMix"] = 0x808;
  s.textFace = u"Liberation Serif";
  s.cursor = 2;
  s.labelFontSize = 20;
  units.decimals = 5;
  layout.slots[4].width = 77;
  ASSERT_TRUE(SaveLayerSettings(*reg, kKey, s, units, layout, defs));
  // Masks must be written as Qword, because loading ignores a mask of another type.
  EXPECT_EQ(reg->get(kbase::Hive::CurrentUser, kKey, u"POLY_labelMix")->type, kbase::ValueType::Qword);
  const auto names = reg->value_names(kbase::Hive::CurrentUser, kKey);
  // The value is stored under a lower-case name, although the settings use SCALEBAR_nohstyle; the
  // comparison below shows that loading finds it again.
  EXPECT_NE(std::find(names.begin(), names.end(), u"scalebar_nohstyle"), names.end());

  const DrawingSettings saved = s;
  // Without this reset the checks would pass even if Load did nothing.
  s = DefaultDrawingSettings(m);
  units = DefaultUnitTable();
  layout = DefaultColumnLayout(defs, 96);
  Load();
  // Goes over the whole saved map, so values left at their defaults are checked along with the
  // three changed ones.
  for (const auto& [name, v] : saved.values) EXPECT_EQ(s.Value(name), v) << name;
  EXPECT_EQ(s.textFace, u"Liberation Serif");
  EXPECT_EQ(s.cursor, 2);
  EXPECT_EQ(s.labelFontSize, 20);
  EXPECT_EQ(units.decimals, 5);
  EXPECT_EQ(layout.slots[4].width, 77);
}

TEST_F(DrawingSettingsTest, OlderLayoutsAreCompletedAndBadOnesKeepTheDefault) {
  // Thirteen 32-bit numbers make the 52 bytes stored below; a present-day layout has more columns
  // than that.
  std::vector<std::uint32_t> order(13);
  for (std::uint32_t i = 0; i < 13; ++i) order[i] = i;
  std::swap(order[3], order[4]);
  std::vector<std::uint32_t> width(13, 50);
  reg->set_binary(kbase::Hive::CurrentUser, kKey, u"MeasureListOrder", order.data(), 52);
  reg->set_binary(kbase::Hive::CurrentUser, kKey, u"MeasureListWidth", width.data(), 52);
  ColumnLayout l = DefaultColumnLayout(defs, 96);
  ASSERT_TRUE(LoadMeasureListLayout(*reg, kKey, l, defs, 96));
  EXPECT_EQ(l.slots[3].identity, 4);
  // Columns from 13 on are missing in the stored data and are filled in at their own places,
  // hidden and 96 wide. The 13 stored ones are visible although no visibility was saved.
  EXPECT_EQ(l.slots[20].identity, 20);
  EXPECT_EQ(l.slots[12].visible, 1);
  EXPECT_EQ(l.slots[13].visible, 0);
  EXPECT_EQ(l.slots[5].width, 50);
  EXPECT_EQ(l.slots[14].width, 96);

  order[12] = 14;  // 14 is also filled in at its own place: repeated, the whole layout is refused
  reg->set_binary(kbase::Hive::CurrentUser, kKey, u"MeasureListOrder", order.data(), 52);
  // A refused load must leave the layout exactly as it was, not half overwritten.
  const ColumnLayout before = l;
  EXPECT_FALSE(LoadMeasureListLayout(*reg, kKey, l, defs, 96));
  EXPECT_EQ(l, before);

  // A saved layout that lacks a column type created since is refused.
  Definitions withType;
  withType.columnTypes = std::vector<ColumnType>{{"new", u"New"}};
  // Saved with defs, which has no column types, and read back below with withType, which has one.
  ASSERT_TRUE(SaveLayerSettings(*reg, kKey, s, units, DefaultColumnLayout(defs, 96), defs));
  EXPECT_FALSE(LoadMeasureListLayout(*reg, kKey, l, withType, 96));
}

TEST(MeasureSettingsBlock, CarriesUnitsAndDefaults) {
  SystemMetrics m;
  DrawingSettings s = DefaultDrawingSettings(m);
  UnitTable t = DefaultUnitTable();
  // Length unit 4 is what the ratio 1e6 and the abbreviation "um" below belong to; the pixel
  // abbreviation does not depend on it.
  t.lengthUnit = 4;
  t.angleUnit = 2;
  MeasureSettings out;
  FillMeasureSettings(out, s, t, m);
  EXPECT_EQ(out.unitRatio, 1e6);
  EXPECT_EQ(out.unitAbbr, u"um");
  EXPECT_EQ(out.pixelUnitAbbr, u"px");
  EXPECT_EQ(out.angleUnit, 2);
  EXPECT_EQ(out.Drawing("CIRCLE_logpen.lopnColor", 0), 0x00C0C0);
  EXPECT_EQ(out.Drawing("POINT_len", 0), 8);
  // The default text height is twice the menu font height of the metrics, so the expected value is
  // computed and not written as a number.
  EXPECT_EQ(out.Drawing("TEXT_logfont.lfHeight", 0), 2 * m.menuFontHeight);
  EXPECT_EQ(DecimalSeparator(), u'.');
  // The order of the kinds is part of the result, as vectors compare element by element.
  EXPECT_EQ(GetValueKindsForMeasureType(3), (std::vector<int>{11, 9, 3, 10, 19}));
  EXPECT_TRUE(GetValueKindsForMeasureType(15).empty());
}

}  // namespace
}  // namespace kmeasure
