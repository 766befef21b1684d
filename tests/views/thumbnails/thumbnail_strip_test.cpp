// The thumbnail strip on the offscreen platform: its cells, what it lists, the pictures it paints,
// the mouse selection and the selection's commands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <filesystem>

#include "image/dib.h"
#include "measure/export/export_ids.h"
#include "measure/export/export_rows_build.h"
#include "measure/layers/layers.h"
#include "measure/shapes/poly.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "tests/support/qt_app.h"
#include "tests/views/test_settings.h"
#include "views/browser/transfer.h"
#include "views/compare_window.h"
#include "views/strip_commands.h"
#include "views/thumbnails/thumbnail_strip.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kviews {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

kimage::Dib filled(int w, int h, int bits, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  kimage::Dib d = kimage::Dib::create(w, h, bits);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = v->row(y) + (bits / 8) * x;
      if (bits == 24) px[0] = b, px[1] = g, px[2] = r;
      else {  // 48 bits: 16-bit channels
        auto* q = reinterpret_cast<std::uint16_t*>(px);
        q[0] = static_cast<std::uint16_t>(b * 257), q[1] = static_cast<std::uint16_t>(g * 257),
        q[2] = static_cast<std::uint16_t>(r * 257);
      }
    }
  return d;
}

std::unique_ptr<CVantorFrame> window_with(kimage::Dib d, const std::u16string& path = {}) {
  auto f = std::make_unique<CVantorFrame>(kKindStill);
  CVantorView::FillOptions o;
  o.fit = false;
  o.path = path;
  o.titled = !path.empty();
  f->view()->FillWithImage(std::move(d), o);
  return f;
}

class Strip : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_test_settings();
    install_thumbnail_strip();
    ui::set_message_box_sink([](const ui::MessageBoxRequest&) { return ui::IDYES; });
  }
  void TearDown() override { ui::set_message_box_sink({}); }
  // A strip of that client width, made after the windows it should list.
  std::unique_ptr<CThumbnailView> make(int width = 600, int height = 400) {
    auto s = std::make_unique<CThumbnailView>();
    s->resize(width, height);
    s->show();
    QApplication::processEvents();
    return s;
  }
  QImage paint(CThumbnailView& s) {
    QImage out(s.viewport()->size(), QImage::Format_RGB32);
    QPainter p(&out);
    s.DrawCells(p, out.rect(), false);
    return out;
  }
  QPoint centre(const CThumbnailView& s, int i) { return s.InnerRect(i).center() - s.scroll_position(); }
};

TEST_F(Strip, CellsAndFit) {
  auto s = make(300);
  // 96 dpi: a cell is 128 + 2 x 4 wide; 300 pixels hold two columns.
  EXPECT_EQ(s->columns(), 2);
  const int W = 136, H = 136 + s->label_height();
  EXPECT_EQ(s->GetCellRect(0), QRect(0, 0, W, H));
  EXPECT_EQ(s->GetCellRect(3), QRect(W, H, W, H));
  EXPECT_EQ(s->InnerRect(1), QRect(W + 4, 4, 128, H - 8));
  s->resize(100, 400);  // narrower than a cell: still one column
  QApplication::processEvents();
  EXPECT_EQ(s->columns(), 1);

  struct Case {
    QSize source, drawn;
  } cases[] = {
      {{64, 32}, {64, 32}}, {{1280, 640}, {128, 64}}, {{300, 1200}, {32, 128}}, {{129, 128}, {128, 127}}, {{0, 10}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CThumbnailView::FitToCell(c.source, 128), c.drawn) << c.source.width();
}

TEST_F(Strip, ListsImageWindowsAndFollowsThem) {
  auto empty = make();
  EXPECT_EQ(empty->StatusText(), QStringLiteral("0/0"));
  empty.reset();

  auto a = window_with(filled(40, 30, 24, 255, 0, 0));
  auto ser = std::make_unique<CVantorFrame>(kKindSer);  // SER windows are not listed
  auto s = make();
  ASSERT_EQ(s->items().size(), 1u);
  EXPECT_EQ(s->items()[0]->view, a->view());
  // A window that gets its picture later joins; one that goes leaves.
  auto b = window_with(filled(40, 30, 24, 0, 255, 0));
  EXPECT_EQ(s->items().size(), 2u);
  EXPECT_EQ(s->StatusText(), QStringLiteral("0/2"));
  a.reset();
  ASSERT_EQ(s->items().size(), 1u);
  EXPECT_EQ(s->items()[0]->view, b->view());
}

TEST_F(Strip, PaintsPicturesCentredAndSelectionHighlighted) {
  auto red = window_with(filled(256, 128, 24, 255, 0, 0), u"/tmp/red picture.png");
  auto deep = window_with(filled(64, 64, 48, 0, 0, 255));
  auto s = make();
  QImage out = paint(*s);
  // The red picture is fitted to 128 x 64 and centred in its square.
  const QRect inner = s->InnerRect(0);
  EXPECT_EQ(out.pixelColor(inner.left() + 64, inner.top() + 64), QColor(255, 0, 0));
  EXPECT_NE(out.pixelColor(inner.left() + 64, inner.top() + 20), QColor(255, 0, 0));
  // A deep picture is drawn from its 24-bit copy, made once.
  const QRect inner2 = s->InnerRect(1);
  EXPECT_EQ(out.pixelColor(inner2.center().x(), inner2.top() + 64), QColor(0, 0, 255));
  EXPECT_FALSE(s->items()[1]->strip_cache.isNull());
  // A change of the image drops it.
  deep->view()->OnImageEdited(false);
  EXPECT_TRUE(s->items()[1]->strip_cache.isNull());

  s->OnLButtonDown({}, centre(*s, 0), false);
  s->OnLButtonUp({}, centre(*s, 0));
  out = paint(*s);
  EXPECT_EQ(out.pixelColor(inner.left() + 1, inner.top() + 1), s->palette().color(QPalette::Highlight));
  EXPECT_EQ(out.pixelColor(inner2.left() + 1, inner2.top() + 1), s->palette().color(QPalette::Base));
}

TEST_F(Strip, MouseSelection) {
  std::vector<std::unique_ptr<CVantorFrame>> w;
  for (int i = 0; i < 3; ++i) w.push_back(window_with(filled(20, 20, 24, 10, 20, 30)));
  auto s = make(600);
  auto selected = [&] {
    std::vector<int> out;
    for (std::size_t i = 0; i < s->items().size(); ++i)
      if (s->items()[i]->selected()) out.push_back(static_cast<int>(i));
    return out;
  };
  auto click = [&](int i, Qt::KeyboardModifiers m = {}) {
    s->OnLButtonDown(m, centre(*s, i), false);
    s->OnLButtonUp(m, centre(*s, i));
  };
  click(0);
  EXPECT_EQ(selected(), (std::vector<int>{0}));
  click(2, Qt::ControlModifier);  // Ctrl adds
  EXPECT_EQ(selected(), (std::vector<int>{0, 2}));
  click(2, Qt::ControlModifier);  // Ctrl on a selected one changes nothing
  EXPECT_EQ(selected(), (std::vector<int>{0, 2}));
  click(0);  // a plain click on a selected one keeps the selection (it may be dragged)
  EXPECT_EQ(selected(), (std::vector<int>{0, 2}));
  click(1, Qt::ShiftModifier);  // Shift means nothing: a plain click on an unselected one
  EXPECT_EQ(selected(), (std::vector<int>{1}));
  EXPECT_GT(s->items()[1]->order, s->items()[0]->order);

  // A press between cells starts a band; released where it began it clears the selection, with
  // Ctrl it changes nothing.
  const QPoint gap(1, 1);  // the margin of the first cell
  s->OnLButtonDown(Qt::ControlModifier, gap);
  EXPECT_TRUE(s->banding());
  s->OnLButtonUp(Qt::ControlModifier, gap);
  EXPECT_EQ(selected(), (std::vector<int>{1}));
  s->OnLButtonDown({}, gap);
  s->OnLButtonUp({}, gap);
  EXPECT_TRUE(selected().empty());

  // A band from the first gap across the second cell selects the first two.
  s->OnLButtonDown({}, gap);
  s->OnMouseMove({}, centre(*s, 1));
  EXPECT_EQ(selected(), (std::vector<int>{0, 1}));
  s->OnLButtonUp({}, centre(*s, 1));
  EXPECT_FALSE(s->banding());

  // A right click on an unselected cell makes it the selection before the menu.
  s->OnRButtonUp(centre(*s, 2), false);
  EXPECT_EQ(selected(), (std::vector<int>{2}));
  s->OnRButtonUp(centre(*s, 2), false);
  EXPECT_EQ(selected(), (std::vector<int>{2}));
}

bool enabled(CThumbnailView& s, std::uint32_t id) {
  ui::CommandState st;
  st.id = id;
  return s.OnUpdateCmd(st) != ui::CommandTarget::Update::none && st.enabled;
}

TEST_F(Strip, CompareWantsTwoOrFourOfOneSize) {
  std::vector<std::unique_ptr<CVantorFrame>> w;
  for (int i = 0; i < 3; ++i) w.push_back(window_with(filled(20, 20, 24, 1, 2, 3)));
  w.push_back(window_with(filled(30, 20, 24, 1, 2, 3)));
  auto s = make(800);
  auto select = [&](std::vector<int> which) {
    s->OnCmdMsg(stripcmd::kSelectNone, 0);
    for (int i : which) {
      s->OnLButtonDown(Qt::ControlModifier, centre(*s, i), false);
      s->OnLButtonUp(Qt::ControlModifier, centre(*s, i));
    }
  };
  select({0, 1});
  EXPECT_TRUE(enabled(*s, stripcmd::kCompare));
  select({0, 1, 2});
  EXPECT_FALSE(enabled(*s, stripcmd::kCompare));
  select({0, 3});  // different sizes
  EXPECT_FALSE(enabled(*s, stripcmd::kCompare));
  select({0, 1, 2, 3});
  EXPECT_FALSE(enabled(*s, stripcmd::kCompare));

  EXPECT_TRUE(enabled(*s, stripcmd::kSelectAll));
  s->OnCmdMsg(stripcmd::kSelectAll, 0);
  EXPECT_EQ(s->GetSelectedCount(), 4u);
  EXPECT_FALSE(enabled(*s, stripcmd::kCloseOthers));
  s->OnCmdMsg(stripcmd::kSelectNone, 0);
  EXPECT_FALSE(enabled(*s, stripcmd::kSelectNone));
  EXPECT_FALSE(enabled(*s, stripcmd::kClose));
  EXPECT_TRUE(enabled(*s, stripcmd::kCloseOthers));
}

TEST_F(Strip, CopyAndCutPutTheSelectedFilesOnTheClipboard) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  auto a = window_with(filled(20, 20, 24, 1, 2, 3), (dir / "strip a.png").u16string());
  auto untitled = window_with(filled(20, 20, 24, 1, 2, 3));
  auto s = make();
  s->OnCmdMsg(stripcmd::kSelectAll, 0);
  ASSERT_TRUE(enabled(*s, stripcmd::kCopy));
  s->OnCmdMsg(stripcmd::kCopy, 0);
  const QMimeData* m = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(m);
  // Only the picture with a file; the untitled one has none.
  ASSERT_EQ(kbrowse::FilesOf(m).size(), 1u);
  EXPECT_EQ(kbrowse::FilesOf(m)[0], dir / "strip a.png");
  EXPECT_EQ(kbrowse::PreferredEffect(m), kbrowse::kPreferredAfterCopy);
  s->OnCmdMsg(stripcmd::kCut, 0);
  EXPECT_EQ(kbrowse::PreferredEffect(QApplication::clipboard()->mimeData()), kbrowse::kPreferredAfterCut);

  // Only the untitled one selected: nothing to copy, and one-picture file commands stay off.
  s->OnCmdMsg(stripcmd::kSelectNone, 0);
  s->OnLButtonDown({}, centre(*s, 1), false);
  s->OnLButtonUp({}, centre(*s, 1));
  EXPECT_FALSE(enabled(*s, stripcmd::kCopy));
  EXPECT_FALSE(enabled(*s, stripcmd::kOpenFolder));
  s->OnLButtonDown({}, centre(*s, 0), false);
  s->OnLButtonUp({}, centre(*s, 0));
  EXPECT_TRUE(enabled(*s, stripcmd::kOpenFolder));
  s->OnCmdMsg(stripcmd::kSelectAll, 0);  // one picture only
  EXPECT_FALSE(enabled(*s, stripcmd::kOpenFolder));
}

// Selects the cells in this order (each stamped after the one before).
void select_in_order(CThumbnailView& s, std::initializer_list<int> which) {
  s.OnCmdMsg(stripcmd::kSelectNone, 0);
  for (int i : which) {
    const QPoint c = s.InnerRect(i).center() - s.scroll_position();
    s.OnLButtonDown(Qt::ControlModifier, c, false);
    s.OnLButtonUp(Qt::ControlModifier, c);
  }
}

std::vector<CVantorView*> views_of(const std::vector<std::unique_ptr<CVantorFrame>>& w,
                                   std::initializer_list<int> which) {
  std::vector<CVantorView*> out;
  for (int i : which) out.push_back(w[static_cast<std::size_t>(i)]->view());
  return out;
}

TEST_F(Strip, StackRuleTakesTheSelectionOrEverythingOfTheFirstUsableDepth) {
  // Depths 8, 24, 8.
  std::vector<std::unique_ptr<CVantorFrame>> w;
  w.push_back(window_with(kimage::Dib::create(20, 20, 8)));
  w.push_back(window_with(filled(20, 20, 24, 1, 2, 3)));
  w.push_back(window_with(kimage::Dib::create(20, 20, 8)));
  auto s = make(800);
  ASSERT_EQ(s->items().size(), 3u);
  struct Case {
    std::initializer_list<int> selection;
    std::initializer_list<int> stack;
  } cases[] = {
      {{}, {0, 2}},         // nothing selected: all of them, the first fixes 8 bits
      {{1, 2, 0}, {0, 2}},  // strip order, not selection order: picture 0 fixes 8 bits
      {{1}, {1}},
  };
  for (const Case& c : cases) {
    select_in_order(*s, c.selection);
    const StripPicks picks = s->Picks();
    EXPECT_EQ(StripStack(picks), views_of(w, c.stack)) << c.selection.size();
    EXPECT_FALSE(StripStackFusable(picks)) << "one 24-bit picture only";
  }
  // Two 24-bit pictures fuse; two 8-bit ones stack (Stitch, HDR) but do not fuse.
  w.push_back(window_with(filled(20, 20, 24, 1, 2, 3)));
  select_in_order(*s, {1, 3});
  EXPECT_TRUE(StripStackFusable(s->Picks()));
  select_in_order(*s, {0, 2});
  EXPECT_EQ(StripStack(s->Picks()).size(), 2u);
  EXPECT_FALSE(StripStackFusable(s->Picks()));
}

TEST_F(Strip, RegisteredCommandsRunOverTheSelectionInBothOrders) {
  std::vector<std::unique_ptr<CVantorFrame>> w;
  for (int i = 0; i < 3; ++i) w.push_back(window_with(filled(20, 20, 24, 1, 2, 3)));
  auto s = make(800);
  // Nothing registered for Stitch yet in this process: shown disabled.
  register_strip_command(stripcmd::kStitch, {});
  EXPECT_FALSE(enabled(*s, stripcmd::kStitch));

  std::vector<CVantorView*> by_strip, by_order;
  int runs = 0;
  register_strip_command(stripcmd::kStitch, {[](const StripPicks& p) { return p.selected_images().size() >= 2; },
                                             [&](const StripPicks& p) {
                                               ++runs;
                                               by_strip = p.selected_images();
                                               by_order = p.selected_images_by_order();
                                             }});
  select_in_order(*s, {2});
  EXPECT_FALSE(enabled(*s, stripcmd::kStitch));
  s->OnCmdMsg(stripcmd::kStitch, 0);
  EXPECT_EQ(runs, 0) << "a disabled command does not run";
  select_in_order(*s, {2, 0});
  ASSERT_TRUE(enabled(*s, stripcmd::kStitch));
  s->OnCmdMsg(stripcmd::kStitch, 0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(by_strip, views_of(w, {0, 2}));
  EXPECT_EQ(by_order, views_of(w, {2, 0}));
  register_strip_command(stripcmd::kStitch, {});
}

TEST_F(Strip, ReportPicturesFollowTheSelectionOrderAndAskTheTextSizeOnlyForMeasurements) {
  std::vector<std::unique_ptr<CVantorFrame>> w;
  w.push_back(window_with(filled(30, 20, 24, 255, 0, 0)));
  w.push_back(window_with(filled(40, 20, 24, 0, 255, 0)));
  auto s = make(800);
  int asked = 0, height = 0;
  bool answer = true;
  view_services().export_options = [&](int h, QWidget*) {
    ++asked;
    height = h;
    return answer;
  };
  EXPECT_FALSE(enabled(*s, kmeasure::kCmdCurrentReport));
  select_in_order(*s, {1, 0});
  EXPECT_TRUE(enabled(*s, kmeasure::kCmdCurrentReport));
  std::vector<kimage::Dib> images;
  std::vector<kmeasure::ExportRowTable> records;
  ASSERT_TRUE(s->CollectReportImages(images, records));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(images[0].width(), 40) << "the picture selected first comes first";
  EXPECT_EQ(asked, 0) << "no measurements: nothing to size";

  // A measurement on the second window: the question is asked with the first picture's height, and
  // a cancel makes no report.
  kmeasure::CLayerManager& m = w[0]->view()->layers();
  m.CreateLayer();
  m.SetCurrentLayer(0);
  auto* line = new kmeasure::Poly(kmeasure::Poly::kPolyline);
  line->points = {{2, 5}, {12, 5}};
  m.AddShape(line);
  answer = false;
  EXPECT_FALSE(s->CollectReportImages(images, records));
  EXPECT_TRUE(images.empty());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(height, 20);
  // Switched off in the settings, the question is not asked.
  kbase::SettingsStore::instance().WriteProfileInt(u"ExportOptions", u"ShowDlg", 0);
  EXPECT_TRUE(s->CollectReportImages(images, records));
  EXPECT_EQ(asked, 1);
  kbase::SettingsStore::instance().WriteProfileInt(u"ExportOptions", u"ShowDlg", 1);
  view_services().export_options = {};
}

TEST_F(Strip, FilePropertiesWantsOneTitledPicture) {
  auto a = window_with(filled(20, 20, 24, 1, 2, 3), u"/tmp/strip props.png");
  auto untitled = window_with(filled(20, 20, 24, 1, 2, 3));
  auto s = make();
  select_in_order(*s, {0});
  EXPECT_TRUE(enabled(*s, stripcmd::kFileProperties));
  select_in_order(*s, {1});
  EXPECT_FALSE(enabled(*s, stripcmd::kFileProperties));
  select_in_order(*s, {0, 1});
  EXPECT_FALSE(enabled(*s, stripcmd::kFileProperties));
}

TEST_F(Strip, CompareTakesTheLiveVideoOfTheSameSize) {
  // The live video as the compare window's live side gives it (no camera here).
  CompareLiveSource& live = compare_live_source();
  const CompareLiveSource saved = live;
  QSize live_size(20, 20);
  live.size = [&] { return live_size; };
  auto a = window_with(filled(20, 20, 24, 1, 2, 3));
  CCompareView view(nullptr, {a->view(), nullptr});
  EXPECT_TRUE(view.has_live());
  EXPECT_EQ(view.image_size().cx, 20);
  // The live pane counts as open only while its window is there: none here.
  EXPECT_EQ(view.live_panes(), 1);
  live = saved;
}

}  // namespace
}  // namespace kviews
