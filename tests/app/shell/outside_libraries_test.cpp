/*
 * Checks which file types can carry an image's layers at a given size, and that the table of image
 * formats is complete for each extension it lists.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/outside_libraries.h"

namespace {

TEST(OutsideLibraries, SavingKeepsTheLayersOnlyWhereTheFormatCarriesThem) {
  struct Case {
    const char16_t* path;
    std::uint32_t layer_bytes;
    bool format_keeps;
    bool file_keeps;
  };
  // The two answers differ only for .kvq, which the file check accepts and the format check does
  // not. Upper case is fine (.TIF), a JPEG takes 65000 layer bytes but not 65001, and a dot in a
  // folder name does not make an extension.
  const Case cases[] = {
      {u"/d/a.png", 1 << 20, true, true}, {u"/d/a.TIF", 1 << 20, true, true},
      {u"/d/a.jpg", 65000, true, true},   {u"/d/a.jpeg", 65001, false, false},  // one marker segment
      {u"/d/a.bmp", 10, false, false},    {u"/d/a.kvq", 1 << 30, false, true},  // the own format
      {u"/d/a.xyz", 10, false, false},    {u"/d.png/noext", 10, false, false},
  };
  for (const Case& c : cases) {
    const std::u16string p(c.path);
    EXPECT_EQ(kapp::format_can_save(p, c.layer_bytes), c.format_keeps) << std::string(p.begin(), p.end());
    EXPECT_EQ(kapp::file_can_save(p, c.layer_bytes), c.file_keeps) << std::string(p.begin(), p.end());
  }
}

TEST(OutsideLibraries, TheFormatProviderDescribesEveryListedExtension) {
  const kapp::ImageFormatProvider p = kapp::image_library_formats();
  ASSERT_NE(p.extensions, nullptr);
  int n = 0;
  for (const kapp::FormatExtension* e = p.extensions; e->extension; ++e, ++n) {
    const kapp::FormatInfo* info = p.format_info(e->format);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->name, nullptr);
    EXPECT_NE(info->description, nullptr);
    EXPECT_TRUE(kapp::image_library_knows(e->extension));
  }
  EXPECT_GE(n, 4);
  // Format numbers outside the table, on either side, give null.
  EXPECT_EQ(p.format_info(-1), nullptr);
  EXPECT_EQ(p.format_info(1000), nullptr);
}

}  // namespace
