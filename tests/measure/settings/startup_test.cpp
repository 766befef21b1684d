/*
 * Plays two runs of the measurement module in one process, with its data and configuration folders
 * redirected to a temporary directory. The fixture points the environment there, then resets the
 * registry and the process-wide Defs and Units. The test starts the module, changes and saves its
 * state, puts defaults back and starts it again to see what storage returns.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "measure/settings/drawing_settings.h"
#include "platform/base/settings_store.h"

namespace kmeasure {
namespace {

// The module's start-up and exit against a private data folder and registry.
class StartupTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time out of each other's folders.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("k_startup_" + std::to_string(::getpid()));
  void SetUp() override {
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "config");
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("KESTRANE_CONFIG_DIR", (dir / "config").c_str(), 1);
    // Comes after both folders are redirected and before the store is given its root, so the test
    // does not go on with an earlier registry instance.
    kbase::Registry::reset_instance();
    kbase::SettingsStore::instance().set_root(u"TestCo\\TestApp", u"TestApp");
    Defs() = Definitions{};
    Units() = DefaultUnitTable();
  }
  // These objects outlive the fixture, so they go back to defaults for whatever test runs next in
  // the process.
  void TearDown() override {
    Defs() = Definitions{};
    Units() = DefaultUnitTable();
    Drawing() = DefaultDrawingSettings(Metrics());
    Layout() = ColumnLayout{};
    kbase::Registry::reset_instance();
    std::filesystem::remove_all(dir);
  }
};

TEST_F(StartupTest, SettingsAndFilesSurviveARun) {
  ASSERT_TRUE(InitMeasurementModule());
  EXPECT_EQ(Layout().slots[24].identity, 24);
  EXPECT_EQ(Layout().slots[25].identity, 0);

  // What a run changes: a column type, a unit, a setting, the layout.
  Defs().columnTypes = std::vector<ColumnType>{{"c-1", u"Dicke"}};
  ASSERT_TRUE(SaveColumnTypes());
  Units().slots[10].used = 1, Units().slots[10].ratio = 3.28;
  // The counts include the terminating zero: 4 + 1 for "Foot", 2 + 1 for "ft".
  std::copy_n(u"Foot", 5, Units().slots[10].name);
  std::copy_n(u"ft", 3, Units().slots[10].symbol);
  Units().lengthUnit = 10;
  Drawing().values["RECTANGLE_logpen.lopnColor"] = 0x010203;
  MergeLayoutColumnTypes(Layout(), Defs(), 96);
  ASSERT_TRUE(SaveUnits());
  ASSERT_TRUE(SaveLayerSettings());

  const auto folder = GetUserDataPath();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->parent_path().filename(), "TestCo");
  EXPECT_TRUE(std::filesystem::exists(*GetUserDataPath(u".unit")));

  // The next run.
  Defs() = Definitions{};
  // Without these resets the checks below could pass on values left in memory by the first run.
  Units() = DefaultUnitTable();
  Drawing() = DefaultDrawingSettings(Metrics());
  ASSERT_TRUE(InitMeasurementModule());
  ASSERT_TRUE(Defs().columnTypes);
  EXPECT_EQ((*Defs().columnTypes)[0].name, u"Dicke");
  // Ten built-in units plus the one saved in slot 10.
  EXPECT_EQ(Units().UsedCount(), 11);
  EXPECT_EQ(Units().lengthUnit, 10);
  EXPECT_EQ(Drawing().Value("RECTANGLE_logpen.lopnColor"), 0x010203);
  EXPECT_EQ(Layout().slots[25].columnKey, "c-1");
  EXPECT_EQ(Layout().slots[25].header, u"Dicke");
  EXPECT_EQ(LiveMeasureSettings().unitAbbr, u"ft");
  EXPECT_EQ(LiveMeasureSettings().Drawing("RECTANGLE_logpen.lopnColor", 0), 0x010203);
}

}  // namespace
}  // namespace kmeasure
