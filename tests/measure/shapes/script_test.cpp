/*
 * Checks what a shape offers to scripts without running Lua: PushLua fills a ScriptTable, and the
 * helpers Keys, Num and Points read it back. The field order differs between kinds of shape and is
 * compared as strictly as the values. The second subject is GetCustomColumnText, which asks an
 * installed hook for a cell text and keeps the answer for finished shapes. That hook and the g_
 * variables behind it outlive a single test, so the test sets them before use and removes the hook
 * at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measure/shapes/angle.h"
#include "measure/shapes/circle.h"
#include "measure/shapes/line2.h"
#include "measure/shapes/point.h"
#include "measure/shapes/poly.h"
#include "measure/shapes/rect.h"
#include "measure/shapes/scalebar.h"
#include "measure/shapes/text.h"
#include "tests/measure/shapes/fake_host.h"

using namespace kmeasure;
using ktest::FakeHost;

namespace {

// Keeps the fields in the order they were pushed, so comparing the result checks order as well as
// presence.
std::vector<std::string> Keys(const ScriptTable& t) {
  std::vector<std::string> k;
  for (const ScriptField& f : t.fields) k.push_back(f.key);
  return k;
}

// A missing field, or one that is not of kind Number, gives -12345. Zero would not do as the
// answer, because 0 is a valid result, such as the area of a flat ellipse.
double Num(const ScriptTable& t, const char* key) {
  const ScriptField* f = t.Find(key);
  return f && f->kind == ScriptField::Kind::Number ? f->number : -12345;
}

// Entries count from 1 as in Lua, and the first gap ends the list. A coordinate that is not an Int
// ends it too, so a wrong kind shows up as a list that is too short.
std::vector<POINT> Points(const ScriptTable& t) {
  std::vector<POINT> out;
  const ScriptField* pt = t.Find("pt");
  if (!pt || pt->kind != ScriptField::Kind::Table) return out;
  for (int i = 1;; ++i) {
    const ScriptField* e = pt->table.At(i);
    if (!e) break;
    const ScriptField* x = e->table.Find("x");
    const ScriptField* y = e->table.Find("y");
    if (!x || !y || x->kind != ScriptField::Kind::Int || y->kind != ScriptField::Kind::Int) break;
    out.push_back({LONG(x->integer), LONG(y->integer)});
  }
  return out;
}

// One shape and the table expected from it. An empty radius list means that no radius values are
// compared; whether the key may appear is settled by keys.
struct KindCase {
  const char* what;
  std::uint32_t sub;  // 99: a point
  RECT box;
  const char16_t* type;
  std::vector<std::string> keys;
  std::vector<std::pair<const char*, double>> numbers;
  std::vector<double> radius;  // the "radius" pair when present
};

// 100 pixels per unit: the values are in the unit, "pt" stays in pixels and in drawing order.
TEST(ScriptTables, KeysInOrderPerKind) {
  // At 100 pixels per unit the 30 x 20 rectangle has width 0.3, area 600 / 10000 = 0.06 and
  // length, its perimeter, 1.0. Drawn backwards it still has positive sides. The radius pair holds
  // half the width, then half the height, not the larger one first: the flat ellipse gives 0 and
  // 0.15. Its length is twice its height, 0.6.
  const std::vector<KindCase> cases = {
      {"point", 99, {120, 70, 120, 70}, u"point", {"name", "type", "pt"}, {}, {}},
      {"rectangle drawn backwards",
       Rect::kRectangle,
       {40, 30, 10, 10},
       u"rect",
       {"name", "type", "pt", "width", "height", "area", "length"},
       {{"width", 0.3}, {"height", 0.2}, {"area", 0.06}, {"length", 1.0}},
       {}},
      {"ellipse",
       Rect::kEllipse,
       {0, 0, 40, 20},
       u"ellipse2p",
       {"name", "type", "pt", "area", "length", "eccentricity", "radius"},
       {{"area", 3.14159265358979 * 40 * 20 / 4 / 10000}, {"eccentricity", 0.866025403784439}},
       {0.2, 0.1}},
      {"flat ellipse leaves eccentricity out",
       Rect::kEllipse,
       {0, 0, 0, 30},
       u"ellipse2p",
       {"name", "type", "pt", "area", "length", "radius"},
       {{"area", 0}, {"length", 0.6}},
       {0, 0.15}},
      {"line", Rect::kLine, {0, 0, 30, 40}, u"line", {"name", "type", "pt", "length"}, {{"length", 0.5}}, {}},
      {"horizontal line",
       Rect::kHLine,
       {5, 9, 65, 9},
       u"line",
       {"name", "type", "pt", "length"},
       {{"length", 0.6}},
       {}},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost h;
    // 100000 pixels per metre divided by 1000 units per metre makes 100 pixels per unit.
    h.Calibrate(100000, 1000);
    // The cast gives both branches a common type; Point* and Rect* do not convert to each other.
    Shape* s = c.sub == 99 ? static_cast<Shape*>(h.Add(new Point({c.box.left, c.box.top}, h.settings)))
                           : h.Add(new Rect(c.sub, c.box, h.settings));
    ScriptTable t;
    ASSERT_TRUE(s->PushLua(t));
    EXPECT_EQ(Keys(t), c.keys);
    std::u16string name;
    s->GetDisplayName(name);
    ASSERT_NE(t.Find("name"), nullptr);
    EXPECT_EQ(t.Find("name")->text, name);
    EXPECT_EQ(t.Find("type")->text, c.type);
    const std::vector<POINT> pts = Points(t);
    if (c.sub == 99) {
      ASSERT_EQ(pts.size(), 1u);
      EXPECT_EQ(pts[0], (POINT{c.box.left, c.box.top}));
    } else {
      ASSERT_EQ(pts.size(), 2u);
      EXPECT_EQ(pts[0], (POINT{c.box.left, c.box.top}));
      EXPECT_EQ(pts[1], (POINT{c.box.right, c.box.bottom}));
    }
    for (auto& [key, v] : c.numbers) EXPECT_NEAR(Num(t, key), v, 1e-9) << key;
    if (!c.radius.empty()) {
      const ScriptField* r = t.Find("radius");
      ASSERT_NE(r, nullptr);
      ASSERT_NE(r->table.At(1), nullptr);
      ASSERT_NE(r->table.At(2), nullptr);
      EXPECT_NEAR(r->table.At(1)->number, c.radius[0], 1e-12);
      EXPECT_NEAR(r->table.At(2)->number, c.radius[1], 1e-12);
      EXPECT_EQ(r->table.fields.size(), 2u);
    }
  }
}

TEST(ScriptTables, ThreePointLinesAndKindsWithoutTable) {
  FakeHost h;
  // While the third point is still missing, the table already holds the two clicks.
  Rect* l = h.Add(new Rect(Rect::kVLine3p, {10, 10, 10, 10}, h.settings));
  // Stands in for the second click: the line now runs from y = 10 to y = 70.
  l->bounds = {10, 10, 10, 70};
  ScriptTable t;
  ASSERT_TRUE(l->PushLua(t));
  EXPECT_EQ(Keys(t), (std::vector<std::string>{"name", "type", "pt", "length"}));
  EXPECT_EQ(Num(t, "length"), 60);  // uncalibrated: pixels
  ASSERT_TRUE(l->AddPoint({40, 30}, 0));
  ScriptTable t3;
  ASSERT_TRUE(l->PushLua(t3));
  const std::vector<POINT> pts = Points(t3);
  ASSERT_EQ(pts.size(), 2u);  // the third point is not in "pt"
  EXPECT_EQ(pts[1], (POINT{10, 70}));

  for (std::uint32_t sub : {std::uint32_t(Rect::kArrow), std::uint32_t(Rect::kUnused)}) {
    Rect* r = h.Add(new Rect(sub, {0, 0, 20, 20}, h.settings));
    ScriptTable none;
    EXPECT_FALSE(r->PushLua(none)) << sub;
    // A refused shape must leave the table untouched, without even a name.
    EXPECT_TRUE(none.fields.empty()) << sub;
  }
}

// Lets a test choose the answer to the group question. The object index is ignored, so the same
// group holds for any object of this host; -1 means not in a group.
class GroupHost : public FakeHost {
 public:
  int group = -1;
  int GroupRowOfObject(int) const override { return group; }
};

TEST(ScriptTables, GroupOnlyForMembersOfCombinedObjects) {
  GroupHost h;
  Point* p = h.Add(new Point({1, 2}, h.settings));
  ScriptTable alone;
  p->PushLua(alone);
  EXPECT_EQ(alone.Find("group"), nullptr);
  h.group = 3;
  ScriptTable member;
  p->PushLua(member);
  // The group slips in between name and type, which shifts the later fields by one place.
  EXPECT_EQ(Keys(member), (std::vector<std::string>{"name", "group", "type", "pt"}));
  EXPECT_EQ(member.Find("group")->integer, 3);
}

int g_calls = 0;
std::u16string g_text;
bool g_ok = true;
// Appends the last digit of the key, so 201 with g_text "v" gives "v1" and mixed-up keys become
// visible. It writes out even when it reports failure, which lets the test see that the caller
// drops that text.
bool CountingColumn(Shape&, std::uint32_t key, std::u16string& out) {
  ++g_calls;
  out = g_text + std::u16string(1, char16_t(u'0' + key % 10));
  return g_ok;
}

TEST(CustomColumns, CachedOnlyForFinishedObjects) {
  FakeHost h;
  Rect* r = h.Add(new Rect(Rect::kRectangle, {0, 0, 10, 10}, h.settings));
  // Filled beforehand to show that a failed call empties the output instead of leaving old text in
  // it.
  std::u16string t = u"stale";
  EXPECT_FALSE(r->GetCustomColumnText(200, t, true));  // no script columns installed
  EXPECT_TRUE(t.empty());

  SetCustomColumnHook(CountingColumn);
  g_calls = 0, g_text = u"v", g_ok = true;
  ASSERT_TRUE(r->GetCustomColumnText(201, t, true));
  EXPECT_EQ(t, u"v1");
  EXPECT_TRUE(r->columnTexts.empty());  // still being drawn: nothing kept

  r->finished = 1;
  r->GetCustomColumnText(201, t, true);
  g_text = u"w";
  ASSERT_TRUE(r->GetCustomColumnText(201, t, true));
  EXPECT_EQ(t, u"v1");
  // One call was made while the shape was unfinished and one filled the cache. The third request
  // was answered from the cache, which is why the text stayed "v1" although the hook would now
  // give "w1".
  EXPECT_EQ(g_calls, 2);
  ASSERT_TRUE(r->GetCustomColumnText(201, t, false));  // exports compute afresh and refresh the cache
  EXPECT_EQ(t, u"w1");
  EXPECT_EQ(r->columnTexts.at(201), u"w1");
  ASSERT_TRUE(r->GetCustomColumnText(202, t, true));  // keys are kept apart
  EXPECT_EQ(t, u"w2");
  EXPECT_EQ(r->columnTexts.size(), 2u);

  g_ok = false;
  EXPECT_FALSE(r->GetCustomColumnText(203, t, true));
  EXPECT_TRUE(t.empty());
  // A failure is not cached, so a later request can ask the hook again.
  EXPECT_EQ(r->columnTexts.count(203), 0u);

  // The hook returns 301 characters here, the digit included; 127 and a terminating zero fill the
  // buffer.
  g_ok = true, g_text = std::u16string(300, u'x');
  ASSERT_TRUE(r->GetCustomColumnText(204, t, false));
  EXPECT_EQ(t.size(), 127u);  // what a 128-character cell buffer holds
  SetCustomColumnHook(nullptr);
}

}  // namespace

namespace {

TEST(ScriptTables, KeysOfTheLaterKinds) {
  FakeHost h;
  auto keys = [](const Shape* s) {
    ScriptTable t;
    return s->PushLua(t) ? Keys(t) : std::vector<std::string>{"<none>"};
  };
  auto* circle = h.Add(new Circle(Circle::kCircle1, {0, 0}, h.settings));
  circle->pts[1] = {3, 4};
  auto* two = h.Add(new Circle(Circle::kTwoCircle1, {0, 0}, h.settings));
  // The second circle uses points 3 and 4, centre and rim, and point 2 stays unused. pointCount is
  // 4 because it counts the placed points, not the highest index.
  two->pts[1] = {3, 0}, two->pts[3] = {20, 0}, two->pts[4] = {25, 0}, two->pointCount = 4;
  auto* flat = h.Add(new Circle(Circle::kCircle3, {0, 0}, h.settings));
  // Three points on one straight line define no circle, so PushLua refuses.
  flat->pts[1] = {5, 5}, flat->pts[2] = {10, 10}, flat->pointCount = 3;
  auto* line = h.Add(new Poly(RECT{}, Poly::kPolyline, 0, h.settings));
  line->points = {{0, 0}, {10, 10}, {30, 30}};
  auto* rect3 = h.Add(new Poly(RECT{}, Poly::kRect3, 0, h.settings));
  rect3->points = {{0, 0}, {10, 0}, {10, 5}};
  auto* v3 = h.Add(new Line2(Line2::kVertical3, {0, 0}, h.settings));
  // The base runs from (0, 0) to (100, 0) and the perpendicular starts at (30, 40). Point 3 is its
  // foot on the base, (30, 0).
  v3->pts[1] = {100, 0}, v3->pts[2] = {30, 40}, v3->pts[3] = {30, 0}, v3->pointCount = 4;
  auto* angle = h.Add(new Angle(true, {0, 0}, h.settings));
  auto* text = h.Add(new Text({0, 0}, h.settings));
  auto* bar = h.Add(new Scalebar({0, 0}, h.settings));
  using K = std::vector<std::string>;
  // The order belongs to the kind: one circle lists length before area, two circles area before
  // length.
  EXPECT_EQ(keys(circle), (K{"name", "type", "pt", "radius", "center", "length", "area"}));
  EXPECT_EQ(keys(two), (K{"name", "type", "pt", "area", "length", "radius", "center", "distance"}));
  EXPECT_EQ(keys(flat), (K{"<none>"}));
  EXPECT_EQ(keys(line), (K{"name", "type", "pt", "length", "segmentlength", "lengthdeviation"}));
  EXPECT_EQ(keys(rect3), (K{"<none>"}));
  EXPECT_EQ(keys(v3), (K{"name", "type", "length", "pt", "foot"}));
  EXPECT_EQ(keys(angle), (K{"<none>"}));  // two points of four placed
  // Texts and scale bars are accepted, but have no measurements to offer beyond their name.
  EXPECT_EQ(keys(text), (K{"name"}));
  EXPECT_EQ(keys(bar), (K{"name"}));

  // A circle's centre is one pair, that of two circles a list of two pairs.
  ScriptTable c, t;
  circle->PushLua(c);
  two->PushLua(t);
  EXPECT_EQ(c.Find("center")->table.At(1)->kind, ScriptField::Kind::Number);
  EXPECT_EQ(t.Find("center")->table.At(2)->table.At(1)->number, 20);
}

}  // namespace
