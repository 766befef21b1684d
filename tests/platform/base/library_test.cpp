/*
 * Checks how a Windows-style library name becomes a file name, then a full path, and how the
 * library at that path is loaded, searched for symbols and freed. The folder comes from the
 * environment variable KESTRANE_LIBRARY_DIR or, when that is unset, is the program's own. The
 * variable belongs to the whole process, so each test changes it through a scope object that
 * restores it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace {

class LibraryDir {
 public:
  explicit LibraryDir(const char* dir) {
    // Copied before the variable changes, because setenv and unsetenv may invalidate the pointer
    // that getenv returned.
    if (const char* old = std::getenv("KESTRANE_LIBRARY_DIR")) saved_ = old;
    if (dir) {
      setenv("KESTRANE_LIBRARY_DIR", dir, 1);
    } else {
      unsetenv("KESTRANE_LIBRARY_DIR");
    }
  }
  ~LibraryDir() {
    if (saved_) {
      setenv("KESTRANE_LIBRARY_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("KESTRANE_LIBRARY_DIR");
    }
  }

 private:
  // Empty means the variable was not set, which is different from set to an empty text.
  std::optional<std::string> saved_;
};

}  // namespace

// One .dll ending goes, in either case, and "lib" is added unless present: x.dll.dll becomes
// libx.dll.so. Absolute paths stay untouched.
TEST(Library, OneNamingRule) {
  const struct {
    const char16_t* in;
    const char* want;
  } cases[] = {
      {u"quilmar.dll", "libquilmar.so"},    {u"Pellind.DLL", "libPellind.so"},     {u"quilmar", "libquilmar.so"},
      {u"libquilmar.dll", "libquilmar.so"}, {u"libfoo.so", "libfoo.so"},           {u"x.dll.dll", "libx.dll.so"},
      {u"sub\\x.dll", "sub/libx.so"},       {u"/opt/lib/x.dll", "/opt/lib/x.dll"}, {u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kbase::library_file_name(c.in), fs::path(c.want)) << kbase::u16_to_utf8(c.in);

  // Needs a name: an unnamed temporary would restore the variable at once.
  LibraryDir none(nullptr);
  EXPECT_EQ(kbase::library_path(u"quilmar.dll"), kbase::exe_dir() / "libquilmar.so");
  EXPECT_EQ(kbase::library_path(u"/abs/libz.so"), fs::path("/abs/libz.so"));
}

TEST(Library, LoadsByAbsolutePathBesideTheProgramOnly) {
  LibraryDir dir(K_TEST_PLUGIN_DIR);
  EXPECT_EQ(kbase::library_path(u"ktestplugin.dll"), fs::path(K_TEST_PLUGIN_DIR) / "libktestplugin.so");
  kbase::LibraryHandle h = kbase::load_library(u"KTestPlugin.dll" + std::u16string());
  // The file name keeps its case: only the lower-case name exists.
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(kbase::library_last_error(), "");
  h = kbase::load_library("ktestplugin.dll");
  ASSERT_NE(h, nullptr) << kbase::library_last_error();
  auto add = kbase::get_proc_as<int (*)(int, int)>(h, "ktest_add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 40), 42);
  EXPECT_STREQ(static_cast<const char*>(kbase::get_proc(h, "ktest_name")), "test plugin");
  EXPECT_EQ(kbase::get_proc(h, "DllGetDefAE"), nullptr);
  EXPECT_NE(kbase::library_last_error().find("DllGetDefAE"), std::string::npos) << kbase::library_last_error();
  EXPECT_TRUE(kbase::free_library(h));
  EXPECT_FALSE(kbase::free_library(nullptr));

  // The absolute path is used as it is.
  h = kbase::load_library(kbase::path_to_u16(fs::path(K_TEST_PLUGIN_DIR) / "libktestplugin.so"));
  ASSERT_NE(h, nullptr) << kbase::library_last_error();
  kbase::free_library(h);

  // A library that the system's search path has (the C library) is not found through it.
  EXPECT_EQ(kbase::load_library(u"c.dll"), nullptr);
  // The message names the configured folder, which shows where the library was looked for.
  EXPECT_NE(kbase::library_last_error().find(K_TEST_PLUGIN_DIR), std::string::npos) << kbase::library_last_error();
  EXPECT_EQ(kbase::load_library(u"libc.so.6"), nullptr);
}
