/*
 * Checks text boxes in two parts: how they are stored, including damaged and old records, and how
 * they are drawn, listed and edited. Tail builds the part of a record that belongs to the text,
 * ktest::OldRecord puts the common part with it, and the reader turns the bytes back into a shape.
 * The second test uses one Text throughout, so its pen, fill and text settings carry over from
 * step to step. The text dialog is replaced by a hook, which is removed at the end.
 */
#include <gtest/gtest.h>

#include "measure/shapes/text.h"
#include "platform/gfx/recording_canvas.h"
#include "tests/measure/shapes/fake_host.h"
#include "tests/measure/shapes/records.h"

using namespace kmeasure;
using ktest::FakeHost;
using Kind = gfx::RecordingCanvas::Kind;

namespace {

// The box is stored as given, corners possibly swapped, so a test can pass one drawn backwards.
Text* Make(FakeHost& h, RECT box, std::u16string t) {
  auto* s = h.Add(new Text({box.left, box.top}, h.settings));
  s->bounds = box;
  s->text = std::move(t);
  return s;
}

// The tail of a text record: font, colour, format, n and the characters as given.
std::vector<std::uint8_t> Tail(std::uint32_t n, std::u16string chars) {
  RecordWriter w;
  LOGFONTW f = gfx::MakeLogFont(u"Sans", -12);
  w.Raw(&f, sizeof f);
  w.U32(0x00FF00);
  w.U32(2);
  // The count is written apart from the characters, so a test can make the two disagree.
  w.U32(n);
  for (char16_t c : chars) w.U16(c);
  return w.bytes();
}

TEST(TextShape, RecordsLimitsAndOldForms) {
  FakeHost h;
  Text* t = Make(h, {10, 10, 90, 40}, u"two\nlines");
  RecordWriter w;
  t->WriteRecord(w, 0, 0);
  // The nine characters, line break included, take two bytes each on top of a fixed 312.
  ASSERT_EQ(w.size(), 312u + 2 * 9);
  auto back = ktest::Read(w.bytes(), kCurrentBlobVersion, h);
  ASSERT_TRUE(back);
  EXPECT_EQ(dynamic_cast<Text&>(*back).text, u"two\nlines");
  EXPECT_EQ(back->GetMeasureType(), 7);

  // A text longer than a record may hold is cut when written, so the layer still loads.
  t->text.assign(10000, u'x');
  RecordWriter big;
  t->WriteRecord(big, 0, 0);
  // The announced size has to allow for the cut as well, otherwise it would not match the bytes
  // written.
  ASSERT_EQ(big.size(), t->GetRecordSize());
  auto cut = ktest::Read(big.bytes(), kCurrentBlobVersion, h);
  ASSERT_TRUE(cut);
  EXPECT_EQ(dynamic_cast<Text&>(*cut).text.size(), Text::kMaxChars);

  ktest::Common common;
  // A count of 0 makes the whole record fail; it is not read as an empty text.
  EXPECT_FALSE(ktest::Read(ktest::OldRecord(15, 7, common, Tail(0, u"")), 15, h));
  EXPECT_FALSE(ktest::Read(ktest::OldRecord(15, 7, common, Tail(8193, u"")), 15, h));
  // A zero before the n-th character ends the text; the reader still passes all n.
  auto early = ktest::OldRecord(15, 7, common, Tail(5, std::u16string(u"ab\0cd", 5)));
  auto two = early;
  two.insert(two.end(), early.begin(), early.end());
  // One reader runs over both copies. If it stopped at the zero, the four bytes of "cd" would be
  // left over and the second record would start in the wrong place.
  RecordReader r(two.data(), two.size());
  auto first = CreateShapeFromRecord(r, 15, &h);
  ASSERT_TRUE(first);
  EXPECT_EQ(dynamic_cast<Text&>(*first).text, u"ab");
  EXPECT_TRUE(CreateShapeFromRecord(r, 15, &h));

  // Version 2: a LOGFONTA and single-byte text in the Windows code page.
  RecordWriter old;
  LOGFONTW f = gfx::MakeLogFont(u"", -12);
  // The first 28 bytes, five LONGs and eight single bytes, are the same in LOGFONTA and LOGFONTW.
  // Only the face name after them differs, 32 single bytes in the old form.
  old.Raw(&f, 28);
  const char face[32] = "Caf\xE9";
  old.Raw(face, 32);
  old.U32(1), old.U32(0), old.U32(4);
  // The count of 4 includes the zero that ends the literal. Byte 0x80 is the euro sign in code
  // page 1252 but a control character in Latin-1, so it shows which table was used.
  old.Raw("\x80\xE9z", 4);
  auto v2 = ktest::Read(ktest::OldRecord(2, 7, common, old.bytes()), 2, h);
  ASSERT_TRUE(v2);
  auto& tv = dynamic_cast<Text&>(*v2);
  EXPECT_EQ(tv.text, u"\u20AC\u00E9z");
  EXPECT_EQ(std::u16string(tv.font.lfFaceName), u"Caf\u00E9");
}

TEST(TextShape, DrawingRowsAndEdits) {
  FakeHost h;
  Text* t = Make(h, {90, 40, 10, 10}, u"");
  t->penOn = 1;
  t->pen.lopnWidth.x = 0;
  gfx::RecordingCanvas gdi(gfx::Mode::Gdi);
  t->DrawGdi(gdi, 0);
  auto rects = gdi.OfKind(Kind::Rect);
  ASSERT_EQ(rects.size(), 1u);
  // The box was given with its corners swapped; the frame comes out with left below right and top
  // below bottom.
  EXPECT_EQ(rects[0].rect, (gfx::RectF{10, 10, 90, 40}));
  auto texts = gdi.OfKind(Kind::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rect, (gfx::RectF{12, 12, 88, 38}));  // inset by 2 with a pen of width 0
  // The two lowest bits hold the horizontal alignment, and 1 is DT_CENTER.
  EXPECT_EQ(texts[0].flags & 3, 1u);

  t->fillOn = 1;
  t->text = u"Hello";
  gfx::RecordingCanvas d2d(gfx::Mode::D2d);
  gfx::SolidBrush br;
  t->DrawD2D(d2d, br, 0);
  EXPECT_EQ(d2d.OfKind(Kind::Rect).size(), 2u);  // fill, frame
  ASSERT_EQ(d2d.OfKind(Kind::Text).size(), 1u);
  EXPECT_TRUE(d2d.OfKind(Kind::Text)[0].flags & gfx::DT_WORDBREAK);

  struct Short {
    std::u16string text, shown;
  };
  // Spaces at the ends are dropped first, then the length is judged: four characters fit, while
  // five are cut to the first one and three dots. An empty text shows the dots alone.
  for (const Short& s : std::vector<Short>{{u"", u"..."}, {u"  Abcd ", u"Abcd"}, {u"Abcde", u"A..."}}) {
    t->text = s.text;
    PropRowList rows;
    t->FillPropRows(rows, true);
    EXPECT_EQ(rows.appearance.back().text, s.shown);
    EXPECT_EQ(rows.appearance.back().id, 16);
    EXPECT_EQ(rows.values.size(), 2u);
  }

  const int events = int(h.events.size());
  EXPECT_TRUE(t->ApplyProperty({10, 2, u""}));
  EXPECT_EQ(t->format, 2u);
  EXPECT_TRUE(t->ApplyProperty({10, 2, u""}));
  // Both edits were accepted, but the second changed nothing and so raised no event.
  EXPECT_EQ(int(h.events.size()), events + 1);
  PropEdit font{8, 0, u""};
  font.font = gfx::MakeLogFont(u"Mono", 20, 700);
  EXPECT_TRUE(t->ApplyProperty(font));
  EXPECT_EQ(t->font.lfWeight, 700);
  EXPECT_FALSE(t->ApplyProperty({30, 1, u""}));

  // The dialog: OK without a change reports true but does not redraw.
  SetTextDialogHook([](std::u16string&) { return true; });
  const int before = h.invalidations;
  EXPECT_TRUE(t->EditDialog());
  EXPECT_EQ(h.invalidations, before);
  SetTextDialogHook([](std::u16string& s) {
    s = u"new";
    return true;
  });
  EXPECT_TRUE(t->EditDialog());
  EXPECT_EQ(t->text, u"new");
  SetTextDialogHook([](std::u16string&) { return false; });
  EXPECT_FALSE(t->EditDialog());
  // The hook is global, so it must not stay behind for other tests.
  SetTextDialogHook(nullptr);

  ScriptTable table;
  EXPECT_TRUE(t->PushLua(table));
  EXPECT_FALSE(table.Find("type"));
}

}  // namespace
