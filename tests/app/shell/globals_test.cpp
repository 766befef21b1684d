/*
 * Pins the values that the shell's windows share: glyph metrics, message numbers, brushes, pens,
 * browser cell sizes and the registered classes. The tests read them through one accessor and
 * change nothing in it, so they do not depend on their order. Where a lookup could alter the data,
 * the test works on a copy.
 */
#include <gtest/gtest.h>

#include "kit/globals.h"
#include "kit/identity.h"
#include "platform/ui/window.h"

namespace {

using kapp::PlotGlyph;
using kapp::shell_globals;

TEST(ShellGlobals, PlotGlyphsHoldTheThirteenAxisCharacters) {
  auto glyphs = shell_globals().plot_glyphs;  // a copy: lookups below add entries
  ASSERT_EQ(glyphs.size(), 13u);
  std::string keys;
  // Joining the keys as they are iterated checks the order as well as the set: digits come before
  // capital letters.
  for (const auto& [c, g] : glyphs) keys += c;
  EXPECT_EQ(keys, "0123456789XYZ");
  EXPECT_EQ(glyphs['0'], (PlotGlyph{1, 15, 33, 1, 32, 1152}));
  EXPECT_EQ(glyphs['1'], (PlotGlyph{2, 5, 32, 6, 32, 1152}));
  EXPECT_EQ(glyphs['9'], (PlotGlyph{10, 14, 32, 2, 32, 1152}));
  EXPECT_EQ(glyphs['X'], (PlotGlyph{11, 17, 32, 0, 32, 1088}));
  EXPECT_EQ(glyphs['Y'], (PlotGlyph{12, 15, 32, 0, 32, 960}));
  EXPECT_EQ(glyphs['Z'], (PlotGlyph{13, 14, 32, 0, 32, 896}));
  // Any other character: an empty glyph is added, with zero metrics.
  EXPECT_EQ(glyphs['-'], PlotGlyph{});
  // The lookup of the unknown character added one entry to the thirteen. It went into the copy, so
  // the shared table keeps its size.
  EXPECT_EQ(glyphs.size(), 14u);
}

TEST(ShellGlobals, PropertyMessagesAreRegisteredNumbersSharedByName) {
  const auto& g = shell_globals();
  // Registered window messages are numbered from 0xC000 upwards, which keeps them apart from fixed
  // message numbers.
  EXPECT_GE(g.msg_property_editdlg, 0xC000u);
  EXPECT_GE(g.msg_property_editname, 0xC000u);
  EXPECT_NE(g.msg_property_editdlg, g.msg_property_editname);
  // The property grid registers the same names and must get the same numbers.
  EXPECT_EQ(ui::RegisterWindowMessage(u"MSG_PROPERTY_EDITDLG"), g.msg_property_editdlg);
  // Spelled in lower case on purpose: names of registered messages are compared without regard to
  // case.
  EXPECT_EQ(ui::RegisterWindowMessage(u"msg_property_editname"), g.msg_property_editname);
}

TEST(ShellGlobals, BrushesAndOnePixelPens) {
  const auto& g = shell_globals();
  struct Case {
    gfx::Brush brush;
    COLORREF colour;
  };
  for (const Case& c :
       {Case{g.white_brush, RGB(255, 255, 255)}, Case{g.red_brush, RGB(255, 0, 0)}, Case{g.green_brush, RGB(0, 255, 0)},
        Case{g.blue_brush, RGB(0, 0, 255)}, Case{g.grey_brush, RGB(96, 96, 96)}})
    EXPECT_EQ(c.brush, gfx::Brush::Solid(c.colour)) << std::hex << c.colour;
  for (const gfx::Pen& p : {g.black_pen, g.red_pen, g.green_pen, g.blue_pen, g.grey_pen}) {
    EXPECT_EQ(p.style, UINT(PS_SOLID));
    // A cosmetic pen stays one device pixel wide whatever the drawing scale is.
    EXPECT_TRUE(p.cosmetic);
    EXPECT_EQ(p.width, 1.0f);
  }
  EXPECT_EQ(g.black_pen.color, RGB(0, 0, 0));
  EXPECT_EQ(g.red_pen.color, RGB(255, 0, 0));
  EXPECT_EQ(g.green_pen.color, RGB(0, 255, 0));
  EXPECT_EQ(g.blue_pen.color, RGB(0, 0, 255));
  // Not the grey of the brush: the pen is 128 in each channel, while the brush above is 96.
  EXPECT_EQ(g.grey_pen.color, RGB(128, 128, 128));
}

TEST(ShellGlobals, BrowserCellsStayUnscaledAfterDisplayScaling) {
  kapp::LayoutMetrics scaled;
  scaled.scale_remaining(192);
  // Makes sure that scaling really changes these metrics; otherwise the fixed sizes below would
  // prove nothing.
  ASSERT_NE(scaled.BrowseLargeCell.cx, kapp::LayoutMetrics{}.BrowseLargeCell.cx);
  const auto& g = shell_globals();
  // The unscaled sums: the large cell is 96 + 16 = 112 wide and 24 + 16 + 96 = 136 high, the small
  // one 144 + 8 + 12 = 164 wide and 32 + 12 = 44 high.
  EXPECT_EQ(g.browse_large_cell.cx, 96 + 2 * 8);
  EXPECT_EQ(g.browse_large_cell.cy, 24 + 2 * 8 + 96);
  EXPECT_EQ(g.browse_small_cell.cx, 144 + 8 + 2 * 6);
  EXPECT_EQ(g.browse_small_cell.cy, 32 + 2 * 6);
}

TEST(ShellGlobals, ClassesRegisteredOnceInLoadOrder) {
  (void)shell_globals();
  // Comparing the whole list catches a class registered twice or in another order, not just a
  // missing one.
  EXPECT_EQ(kapp::registered_shell_classes(),
            (std::vector<std::string>{"CMFCToolBarComboBoxButtonFindstr", "CMFCToolBarMenuButtonNoCustomize",
                                      "CTabbedPaneEx", "CMFCToolBarComboBoxButtonTooltip"}));
  EXPECT_TRUE(kapp::is_shell_class_registered("CTabbedPaneEx"));
  // Differs from a registered name only by its ending, so the lookup has to compare whole names.
  EXPECT_FALSE(kapp::is_shell_class_registered("CTabbedPane"));
}

}  // namespace
