/*
 * Applies check_floors to the tree at K_SOURCE_DIR with the program's own house, then proves the
 * checker itself on small made-up trees. Each FixtureTree writes its files below the temporary
 * folder, runs the check against kFixtureHouse on request and deletes the folder when it goes out
 * of scope. One test holds includes that must pass, the other holds cases with the exact problem
 * texts they must yield, so a change of wording in check_floors has to be repeated here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/floors/floors.h"

namespace fs = std::filesystem;

namespace {

// The floors of the program, lowest first (docs/architecture.md). A new folder gets a row here.
const kfloors::House kHouse = {
    /*  1 */ {"platform/base"},
    /*  2 */ {"platform/usb", "platform/gfx", "platform/ui", "platform/office"},
    /*  3 */ {"camera_sdk", "outside/tavrin", "outside/pellind", "outside/sovrak"},
    /*  4 */ {"image"},
    /*  5 */ {"outside/corvane", "outside/fennick", "outside/plexara"},
    /*  6 */ {"files"},
    /*  7 */ {"kit"},
    /*  8 */ {"measure", "composition/edf", "database", "views/browser/engine"},
    /*  9 */ {"views/undo"},
    /* 10 */ {"views"},
    /* 11 */ {"views/live", "views/open_save", "camera_panel"},
    /* 12 */ {"processing", "composition/ui", "database/window", "capture"},
    /* 13 */ {"measure_ui"},
    /* 14 */ {"analysis"},
    /* 15 */ {"views/browser"},
    /* 16 */ {"views/thumbnails"},
    /* 17 */ {"app"},
    /* 18 */ {"app/prefs"},
    /* 19 */ {"app/shell"},
    /* 20 */ {"app/main"},
};

// Problem lines come first, then the totals per pair of entries, which show where a long list has
// its source.
std::string listing(const kfloors::Report& report) {
  std::string text;
  for (const auto& p : report.problems) text += p.text + "\n";
  return text + "\nby entry:\n" + kfloors::summary_by_entry(report.problems);
}

TEST(Floors, SourceTreeIncludesOnlyLowerFloors) {
  const kfloors::Report report = kfloors::check_floors(K_SOURCE_DIR, kHouse);
  // A wrong root would pass with nothing read.
  ASSERT_GT(report.files, 0);
  // Files alone prove nothing: if no include resolved, no direction was checked.
  ASSERT_GT(report.includes, 0);
  EXPECT_TRUE(report.problems.empty()) << report.problems.size() << " problems in " << report.files << " files:\n"
                                       << listing(report);
}

// A small house of its own: "top/inner" sits below its parent "top", "mid" and "side" share a row.
const kfloors::House kFixtureHouse = {{"base"}, {"mid", "side", "top/inner"}, {"top"}};

using Files = std::vector<std::pair<std::string, std::string>>;

class FixtureTree {
 public:
  explicit FixtureTree(const Files& files) {
    static int count = 0;
    // The process id keeps test processes running side by side apart, and the counter keeps the
    // trees of one process apart.
    root_ = fs::temp_directory_path() / ("kfloors-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    for (const auto& [path, text] : files) {
      fs::create_directories((root_ / path).parent_path());
      // The temporary stream closes at the end of the statement, so the text is on disk before a
      // check reads it.
      std::ofstream(root_ / path) << text;
    }
  }
  ~FixtureTree() { fs::remove_all(root_); }
  std::vector<std::string> problems() const {
    std::vector<std::string> texts;
    // The loop binds to a member of the temporary report, which keeps the whole report alive until
    // the loop ends.
    for (const auto& p : kfloors::check_floors(root_, kFixtureHouse).problems) {
      texts.push_back(p.text);
    }
    return texts;
  }

 private:
  fs::path root_;
};

TEST(Floors, AllowedIncludesPass) {
  // The skipped folders hold files that would be reported if they were read: tests, docs and the
  // others are on no floor of kFixtureHouse.
  const FixtureTree tree({
      {"base/b.h", ""},
      {"mid/m.cpp", "#include \"base/b.h\"\n"},
      // Within one entry, into and out of its subfolders.
      {"mid/m.h", "#include \"mid/deep/d.h\"\n"},
      {"mid/deep/d.h", "#include \"mid/m.h\"\n"},
      // A nested entry on a lower floor than its parent folder.
      {"top/inner/i.h", ""},
      {"top/t.cpp", "#include \"top/inner/i.h\"\n#include \"side/s.h\"\n"},
      {"side/s.h", ""},
      // Angle includes of files outside the tree, unresolvable (generated) and resource includes do
      // not count.
      {"base/b.cpp",
       "#include <vector>\n#include <QWidget>\n#include \"mid/generated.inc\"\n"
       "#include \"resources/ui/menus.inc\"\n#include <base/b.h>\n"},
      {"resources/ui/menus.inc", ""},
      // Not program code: never read.
      {"tests/t.cpp", "#include \"top/t.cpp\"\n"},
      {"build-asan/gen.cpp", "#include \"top/t.cpp\"\n"},
      {"docs/x.cpp", ""},
      {".git/x.cpp", ""},
  });
  EXPECT_THAT(tree.problems(), testing::IsEmpty());
}

TEST(Floors, ForbiddenIncludesAndUnlistedFoldersAreListed) {
  const struct {
    const char* what;
    Files files;
    std::vector<std::string> problems;
  } kCases[] = {
      {"up",
       {{"mid/m.h", ""},
        {"top/t.h", ""},
        {"base/b.cpp", "// base\n#include \"mid/m.h\"\n  #  include \"top/t.h\"  // spaced\n"}},
       {"base/b.cpp:2 includes mid/m.h (floor 2, entry mid) from floor 1, entry base",
        "base/b.cpp:3 includes top/t.h (floor 3, entry top) from floor 1, entry base"}},
      {"up in angle brackets",
       {{"mid/m.h", ""}, {"top/t.h", ""}, {"base/b.cpp", "#include <mid/m.h>\n # include <top/t.h> // spaced\n"}},
       {"base/b.cpp:1 includes mid/m.h (floor 2, entry mid) from floor 1, entry base",
        "base/b.cpp:2 includes top/t.h (floor 3, entry top) from floor 1, entry base"}},
      {"sideways",
       {{"side/s.h", ""}, {"mid/deep/m.cpp", "#include \"side/s.h\"\n"}},
       {"mid/deep/m.cpp:1 includes side/s.h (floor 2, entry side) from floor 2, entry mid"}},
      {"a nested entry up into its parent",
       {{"top/t.h", ""}, {"top/inner/i.cpp", "#include \"top/t.h\"\n"}},
       {"top/inner/i.cpp:1 includes top/t.h (floor 3, entry top) from floor 2, entry top/inner"}},
      {"unlisted folders, also one whose name starts like an entry",
       {{"stray/x.cpp", ""}, {"midway/y.h", ""}, {"loose.c", ""}},
       {"loose.c: folder (root) is on no floor", "midway/y.h: folder midway is on no floor",
        "stray/x.cpp: folder stray is on no floor"}},
      {"an include of a file on no floor",
       {{"stray/x.h", ""}, {"top/t.cpp", "#include \"stray/x.h\"\n"}},
       {"stray/x.h: folder stray is on no floor",
        "top/t.cpp:1 includes stray/x.h (on no floor) from floor 3, entry top"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Order is free but the set must be exact: a missing or an extra problem fails the case.
    EXPECT_THAT(FixtureTree(c.files).problems(), testing::UnorderedElementsAreArray(c.problems));
  }
}

}  // namespace
