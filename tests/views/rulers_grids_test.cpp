// Rulers and grids: tick steps and labels, grid geometry, the preset file, and a real image
// window's manual lines, division and burn-in on the offscreen platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "image/dib.h"
#include "kit/frame_commands.h"
#include "kit/icons.h"
#include "kit/prefs_ids.h"
#include "measure/settings/units.h"
#include "platform/base/md5.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"
#include "tests/views/test_settings.h"
#include "views/grids.h"
#include "views/rulers.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kviews {
namespace {

// The application comes from the environment view_test.cpp registers in this executable.

TEST(Rulers, ZoomTickStepFollowsZoomAndDpi) {
  struct Case {
    int num, den, dpi, step;
  };
  for (const Case c :
       {Case{1, 1, 96, 10}, Case{1, 4, 96, 50}, Case{1, 2, 96, 50}, Case{1, 100, 96, 500}, Case{1, 30, 96, 200},
        Case{4, 1, 96, 5}, Case{8, 1, 96, 2}, Case{16, 1, 96, 1}, Case{1, 1, 192, 50}, Case{0, 1, 96, 1}})
    EXPECT_EQ(zoom_tick_step(c.num, c.den, c.dpi), c.step) << c.num << "/" << c.den << " at " << c.dpi;
}

TEST(Rulers, NiceScaleStepPicksOneTwoFiveAndTheExponent) {
  struct Case {
    double ratio, resolution;
    int num, den;
    double factor;
    int mantissa, exponent;
  };
  // Millimetres (1000 per metre) at 96 dpi: 180 px cover 180000 / resolution mm at 1/1.
  for (const Case c :
       {Case{1000, 10000, 1, 1, 1.0, 1, 1}, Case{1000, 1000, 1, 1, 1.0, 1, 2}, Case{1000, 50000, 1, 1, 1.0, 2, 0},
        Case{1000, 30000, 1, 1, 1.0, 5, 0}, Case{1000, 1e6, 1, 1, 1.0, 1, -1}, Case{1000, 10000, 2, 1, 1.0, 5, 0},
        Case{1000, 10000, 1, 1, 100.0, 100, 1}}) {
    int e = 99;
    EXPECT_EQ(nice_scale_step(c.ratio, &e, c.resolution, c.num, c.den, c.factor), c.mantissa) << c.resolution;
    EXPECT_EQ(e, c.exponent) << c.resolution;
  }
}

TEST(Rulers, LabelsCarryTheExponent) {
  struct Case {
    int number, exponent;
    const char* text;
  };
  for (const Case c : {Case{0, -2, "0"}, Case{5, 0, "5"}, Case{3, 1, "30"}, Case{2, 3, "2000"}, Case{5, -2, "0.05"},
                       Case{10, -2, "0.10"}, Case{15, -2, "0.15"}, Case{2, 4, "2"}, Case{7, -4, "7"}})
    EXPECT_EQ(ruler_label(c.number, c.exponent), QString::fromLatin1(c.text)) << c.number << "e" << c.exponent;
}

TEST(Rulers, StillTicksUncalibratedAndCalibrated) {
  int e = -1;
  // Uncalibrated at 1/1: a tick every 10 image pixels, a label every 100.
  auto t = still_ruler_ticks(20, 250, RulerScale{1, 1, 0, 0, 96}, &e);
  ASSERT_EQ(t.size(), 24u);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(t[1].pos, 30);
  EXPECT_TRUE(t[10].major);
  EXPECT_EQ(t[10].pos, 120);
  EXPECT_EQ(t[10].number, 100);
  EXPECT_FALSE(t[11].major);
  // A quarter: every 50 pixels (12.5 screen pixels), labels every 500.
  t = still_ruler_ticks(0, 200, RulerScale{1, 4, 0, 0, 96}, &e);
  EXPECT_EQ(t[2].pos, 25);
  EXPECT_EQ(t[10].number, 500);
  // 10000 px/m in millimetres: ticks every 1 mm (10 px), labels 0, 10, 20 mm.
  t = still_ruler_ticks(0, 300, RulerScale{1, 1, 10000, 1000, 96}, &e);
  EXPECT_EQ(e, 1);
  EXPECT_EQ(t[1].pos, 10);
  EXPECT_EQ(t[10].pos, 100);
  EXPECT_EQ(ruler_label(t[10].number, e), "10");
  EXPECT_EQ(ruler_label(t[20].number, e), "20");
  // The pixel unit leaves a calibrated image in pixels; no origin yet draws nothing.
  EXPECT_EQ(still_ruler_ticks(0, 300, RulerScale{1, 1, 10000, 0, 96}, &e)[1].pos, 10);
  EXPECT_TRUE(still_ruler_ticks(kOriginUnknown, 300, RulerScale{}, &e).empty());
}

TEST(Rulers, UnitPaneShowsTheMultiplierFromExponentThree) {
  struct Case {
    double resolution, ratio;
    const char* text;
  };
  for (const Case c : {Case{10000, 1000, "mm"}, Case{100, 1000, "mm x1000"}, Case{10, 1000, "mm x10000"},
                       Case{1e9, 1000, "mm 1/10000"}, Case{0, 1000, "px"}, Case{10000, 0, "px"},
                       // Not above the epsilon is uncalibrated, as for the measurements.
                       Case{1.2e-38, 10, "px"}, Case{2.2e-16, 10, "px"},
                       // The largest power a 64-bit number holds, and past it the power itself.
                       Case{1e-13, 1000, "mm x1000000000000000000"}, Case{1e-10, 1e9, "mm x1e21"}})
    EXPECT_EQ(still_unit_pane_text("mm", "px", RulerScale{1, 1, c.resolution, c.ratio, 96}), c.text) << c.resolution;
  // The ruler and the automatic grid of such an image count in pixels too.
  int e = -1;
  const auto t = still_ruler_ticks(0, 300, RulerScale{1, 1, 2.2e-16, 10, 96}, &e);
  EXPECT_EQ(e, 0);
  ASSERT_GT(t.size(), 10u);
  EXPECT_EQ(t[10].number, 100);
  EXPECT_EQ(auto_grid_positions(0, 350, 1, 1, 1.2e-38, 10), (std::vector<int>{100, 200, 300}));
}

TEST(Grids, AutomaticAndDivisionGeometry) {
  using V = std::vector<int>;
  // On the ruler's major ticks, never on the edge: 100 pixels at 1/1, 500 image pixels at 1/2.
  EXPECT_EQ(auto_grid_positions(0, 350, 1, 1, 0, 0), (V{100, 200, 300}));
  EXPECT_EQ(auto_grid_positions(10, 600, 1, 2, 0, 0), (V{260, 510}));
  EXPECT_EQ(auto_grid_positions(5, 305, 1, 1, 10000, 1000), (V{105, 205}));
  EXPECT_EQ(division_positions(0, 100, 1, 1, 25), (V{25, 50, 75}));
  EXPECT_EQ(division_positions(10, 100, 2, 1, 25), (V{60, 110, 160}));
  struct Spacing {
    GridLine line;
    double resolution, expected;
  };
  for (const Spacing s :
       {Spacing{{kGridLineDivision, 25, 0}, 0, 25}, Spacing{{kGridLineDivision, 1, 0}, 0, 0},
        Spacing{{kGridLineDivision, 40000, 0}, 0, 0}, Spacing{{kGridLineDivision | kGridLineLength, 0, 0.001}, 0, 0},
        Spacing{{kGridLineDivision | kGridLineLength, 0, 0.001}, 10000, 10}})
    EXPECT_DOUBLE_EQ(division_spacing(s.line, s.resolution), s.expected);
}

struct TempDir {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("kgrid-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { std::filesystem::create_directories(dir); }
  ~TempDir() { std::filesystem::remove_all(dir); }
  std::filesystem::path write(const char* name, const std::vector<std::uint8_t>& b) const {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return dir / name;
  }
};

const std::vector<GridPreset> kPresets = {
    {u"Cross", {{kGridLineVertical, 50, 0}, {0, 40, 0}}},
    {u"Fine", {{kGridLineDivision | kGridLineLength, 0, 0.0005}}},
};

TEST(GridFile, RoundTripAndEmptyFile) {
  TempDir t;
  ASSERT_EQ(WriteGridPresetFile(t.dir / "a.grid", kPresets), 0);
  std::vector<GridPreset> back;
  ASSERT_EQ(LoadGridPresets(t.dir / "a.grid", back), 0);
  EXPECT_EQ(back, kPresets);
  const auto empty = GridPresetBytes({});
  EXPECT_EQ(empty.size(), 36u);
  EXPECT_EQ(LoadGridPresets(t.write("e.grid", empty), back), 0);
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(LoadGridPresets(t.dir / "missing.grid", back), kGridFileCannotOpen);
}

// A save that cannot finish (a file size limit here; a full disk alike) fails, says why, and leaves
// the presets that were there and no temporary file.
TEST(GridFile, SaveThatCannotFinishKeepsTheOldPresets) {
  TempDir t;
  const auto file = t.dir / "a.grid";
  ASSERT_EQ(WriteGridPresetFile(file, kPresets), 0);
  std::vector<GridPreset> many(200, kPresets[0]);
  ASSERT_GT(GridPresetBytes(many).size(), 4096u);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // as the program does at start-up
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string why;
    const int r = WriteGridPresetFile(file, many, &why);
    _exit(r == kGridFileCannotWrite && why.find(std::strerror(EFBIG)) != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<GridPreset> back;
  ASSERT_EQ(LoadGridPresets(file, back), 0);
  EXPECT_EQ(back, kPresets);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(t.dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a.grid"});
}

TEST(GridFile, DamagedFilesAreRefusedWithAnEmptyList) {
  TempDir t;
  const auto good = GridPresetBytes(kPresets);
  auto bad_digest = good;
  bad_digest.back() ^= 1;
  auto bad_name = good;
  bad_name[26] ^= 1;
  auto huge_count = good;
  huge_count[19] = 0x7f;
  const std::vector<std::vector<std::uint8_t>> cases = {bad_digest,
                                                        bad_name,
                                                        huge_count,
                                                        std::vector<std::uint8_t>(good.begin(), good.end() - 1),
                                                        std::vector<std::uint8_t>(good.begin(), good.begin() + 30),
                                                        std::vector<std::uint8_t>(100, 0x42),
                                                        {}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<GridPreset> out = kPresets;
    EXPECT_EQ(LoadGridPresets(t.write("d.grid", cases[i]), out), kGridFileDamaged) << i;
    EXPECT_TRUE(out.empty()) << i;
  }
  // Bytes after the digest are ignored.
  auto trailing = good;
  trailing.push_back(7);
  std::vector<GridPreset> out;
  EXPECT_EQ(LoadGridPresets(t.write("t.grid", trailing), out), 0);
}

TEST(GridFile, OlderLayoutLoadsWithLengthZero) {
  // Identifier, one preset "A" with one 8-byte line (vertical at 33), digest of the fields.
  std::vector<std::uint8_t> b = {0xc6, 0x05, 0x5b, 0x1e, 0x76, 0x92, 0x05, 0x49,
                                 0xbe, 0x75, 0xad, 0xc1, 0xf4, 0xe8, 0x49, 0x13};
  const std::vector<std::uint8_t> fields = {1, 0, 0, 0, 1, 0, 0, 0, 'A', 0, 1, 0, 0, 0, 1, 0, 0, 0, 33, 0, 0, 0};
  b.insert(b.end(), fields.begin(), fields.end());
  const auto d = kbase::md5(fields.data(), fields.size());
  b.insert(b.end(), d.begin(), d.end());
  TempDir t;
  std::vector<GridPreset> out;
  ASSERT_EQ(LoadGridPresets(t.write("old.grid", b), out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, u"A");
  EXPECT_EQ(out[0].lines, (std::vector<GridLine>{{kGridLineVertical, 33, 0.0}}));
}

TEST(GridFile, ImportOfADamagedFileKeepsThePresetsInUse) {
  TempDir t;
  GridPresets() = kPresets;
  auto bytes = GridPresetBytes({{u"Other", {}}});
  bytes.back() ^= 0xff;
  int shown = 0;
  auto old = ui::set_message_box_sink([&](const ui::MessageBoxRequest&) { return ++shown, 1; });
  EXPECT_EQ(ImportGridPresets(t.write("x.grid", bytes), nullptr), kGridFileDamaged);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(GridPresets(), kPresets);
  ASSERT_EQ(WriteGridPresetFile(t.dir / "ok.grid", {{u"Other", {}}}), 0);
  EXPECT_EQ(ImportGridPresets(t.dir / "ok.grid", nullptr), 0);
  EXPECT_EQ(GridPresets().size(), 1u);
  ui::set_message_box_sink(old);
  GridPresets().clear();
}

// A still window of a 100 x 80 white image, its view 300 x 200 (image at 100, 60).
struct GridWindow {
  std::unique_ptr<CVantorFrame> frame;
  CVantorView* view = nullptr;
  GridWindow() {
    test::use_test_settings();
    kbase::SettingsStore::instance().WriteProfileInt(u"Ruler", u"Grid", kGridNone);
    kbase::SettingsStore::instance().WriteProfileBinary(u"Ruler", u"GridLineV2", "", 0);
    frame = std::make_unique<CVantorFrame>(kKindStill);
    view = frame->view();
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame->resize(320, 220);
    frame->show();
    QApplication::processEvents();
    kimage::Dib d = kimage::Dib::create(100, 80, 24);
    auto v = kimage::dib_view(&d);
    for (int y = 0; y < 80; ++y) std::memset(v->row(y), 0xff, 300);
    CVantorView::FillOptions o;
    o.fit = false;
    view->FillWithImage(std::move(d), o);
    QApplication::processEvents();
  }
  QImage paint() {
    QImage out(view->viewport()->size(), QImage::Format_RGB32);
    QPainter p(&out);
    view->PaintClient(p, out.rect());
    return out;
  }
  int screen_x(int client_x) { return view->viewport()->mapToGlobal(QPoint(client_x, 0)).x(); }
  int screen_y(int client_y) { return view->viewport()->mapToGlobal(QPoint(0, client_y)).y(); }
  std::size_t stored_lines() {
    std::vector<BYTE> b;
    kbase::SettingsStore::instance().GetProfileBinary(u"Ruler", u"GridLineV2", b);
    return b.size() / sizeof(GridLine);
  }
};

bool red(QRgb c) { return qRed(c) > 200 && qGreen(c) < 50 && qBlue(c) < 50; }

TEST(GridView, ManualLinesAddMoveAndLeaveTheImage) {
  GridWindow w;
  ASSERT_EQ(w.view->GetImageRect(), (RECT{100, 60, 200, 140}));
  SetGridMode(*w.view, kGridManual);
  // A new line released over the image is added at its image position and stored.
  BeginGridLineDrag(*w.view, w.screen_x(110), true);
  EndGridLineDrag(*w.view, w.screen_x(130), -1, true);
  ASSERT_EQ(grid_lines(*w.view), (std::vector<GridLine>{{kGridLineVertical, 30, 0}}));
  EXPECT_EQ(w.stored_lines(), 1u);
  EXPECT_TRUE(red(w.paint().pixel(130, 100)));
  EXPECT_FALSE(red(w.paint().pixel(131, 100)));
  // A new line released outside adds nothing.
  EndGridLineDrag(*w.view, w.screen_x(250), -1, true);
  EXPECT_EQ(grid_lines(*w.view).size(), 1u);
  // The ruler lists it and finds it; a horizontal line moved below the image goes, as above it.
  EXPECT_EQ(GetGridLineScreenPositions(*w.view, true), (std::vector<int>{w.screen_x(130)}));
  EXPECT_EQ(GridLineFromRulerPos(*w.view, 0, true), 0);
  EXPECT_EQ(GridLineFromRulerPos(*w.view, 1, true), -1);
  EndGridLineDrag(*w.view, w.screen_y(70), -1, false);
  EndGridLineDrag(*w.view, w.screen_y(75), -1, false);
  ASSERT_EQ(grid_lines(*w.view).size(), 3u);
  EndGridLineDrag(*w.view, w.screen_y(150), 1, false);
  EndGridLineDrag(*w.view, w.screen_y(20), 1, false);
  EXPECT_EQ(grid_lines(*w.view), (std::vector<GridLine>{{kGridLineVertical, 30, 0}}));
  // Moved within the image, the line takes its new place.
  EndGridLineDrag(*w.view, w.screen_x(180), 0, true);
  EXPECT_EQ(grid_lines(*w.view)[0].position, 80);
  EXPECT_EQ(w.stored_lines(), 1u);
}

TEST(GridView, RulerHandleDragsANewLineIntoTheImage) {
  GridWindow w;
  CVantorRuler* r = w.frame->horizontal_ruler();
  r->OnLButtonDown(QPoint(20, 10));  // no effect outside manual mode
  EXPECT_FALSE(r->dragging());
  SetGridMode(*w.view, kGridManual);
  r->OnLButtonDown(QPoint(20, 10));  // the handle at the corner
  ASSERT_TRUE(r->dragging());
  r->OnMouseMove(QPoint(20 + 150, 10));  // ruler x 170 is view x 150, image x 50
  r->OnLButtonUp();
  EXPECT_EQ(grid_lines(*w.view), (std::vector<GridLine>{{kGridLineVertical, 50, 0}}));
  // Pressing that line's handle and dragging it out of the image removes it.
  r->OnLButtonDown(QPoint(170, 10));
  ASSERT_TRUE(r->dragging());
  r->OnMouseMove(QPoint(300, 10));
  r->OnLButtonUp();
  EXPECT_TRUE(grid_lines(*w.view).empty());
}

TEST(GridView, DivisionDrawsInsideTheImageAndBurnsFromTheTop) {
  GridWindow w;
  SetGridMode(*w.view, kGridDivided);
  grid_lines(*w.view) = {{kGridLineDivision, 25, 0}};
  const QImage img = w.paint();
  for (int x : {125, 150, 175}) EXPECT_TRUE(red(img.pixel(x, 100))) << x;
  EXPECT_FALSE(red(img.pixel(100, 100)));  // not on the edge
  EXPECT_FALSE(red(img.pixel(124, 90)));
  // A length spacing on an uncalibrated image draws nothing.
  grid_lines(*w.view) = {{kGridLineDivision | kGridLineLength, 0, 0.001}};
  EXPECT_FALSE(red(w.paint().pixel(125, 100)));

  SetGridMode(*w.view, kGridManual);
  grid_lines(*w.view) = {{0, 10, 0}, {kGridLineVertical, 0, 0}};
  kimage::Dib d = kimage::Dib::create(50, 40, 24);
  RenderGridToImage(*w.view, d, Ratio{1, 1});
  auto v = kimage::dib_view(&d);
  const std::uint8_t* row = v->row(40 - 1 - 10);  // bottom-up storage
  EXPECT_EQ(row[2], 255);
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(v->row(10)[2], 0);
  EXPECT_EQ(v->row(0)[2], 0);  // column 0 is the edge
}

TEST(GridView, RulersDrawTicksFromTheImageOrigin) {
  GridWindow w;
  for (CVantorRuler* r : {w.frame->horizontal_ruler(), w.frame->vertical_ruler()}) {
    QImage img(r->size(), QImage::Format_RGB32);
    r->render(&img);
    if (const char* out = std::getenv("K_RULER_PNG"))
      img.save(QString::fromLatin1(out) + QString::number(r->orientation()) + ".png");
    // The image starts at view x 100 (ruler x 120) and view y 60: a major tick there reaches
    // across the ruler, a minor one 10 pixels on stops short of the far edge.
    const QColor ink = r->palette().color(QPalette::ButtonText);
    const bool h = r->orientation() == 0;
    const int major = h ? 120 : 60;
    auto at = [&](int along, int across) { return QColor(h ? img.pixel(along, across) : img.pixel(across, along)); };
    EXPECT_EQ(at(major, 3), ink) << h;
    EXPECT_EQ(at(major + 10, 17), ink) << h;
    EXPECT_NE(at(major + 10, 3), ink) << h;
  }
}

TEST(GridView, UnitPaneFollowsTheRulerScale) {
  GridWindow w;
  auto& units = kmeasure::Units();
  const int saved = units.lengthUnit;
  const int mm = kviews::test::millimetre_slot();
  ASSERT_GT(mm, 0);
  const QString name = QString::fromUtf16(units.slots[static_cast<std::size_t>(mm)].name);
  const QString pixel = QString::fromUtf16(units.slots[0].name);
  auto pane = [&] {
    ui::CommandState s;
    s.id = kUnitPane;
    w.frame->OnUpdateCmd(s);
    return s.text.value_or(QStringLiteral("?"));
  };
  units.lengthUnit = mm;
  w.frame->SetRulerScale(10000);
  EXPECT_EQ(pane(), name);
  w.frame->SetRulerScale(100);
  EXPECT_EQ(pane(), name + " x1000");
  w.frame->SetRulerScale(0);
  EXPECT_EQ(pane(), pixel);
  units.lengthUnit = saved;
}

TEST(GridView, PresetsSwitchTheModeByTheirFirstLine) {
  static const bool once = (install_grids(), true);
  (void)once;
  GridWindow w;
  GridPresets() = kPresets;
  ui::CommandState s;
  s.id = gridcmd::kFirstPreset + 1;
  w.view->OnUpdateCmd(s);
  EXPECT_TRUE(s.enabled);
  s.id = gridcmd::kFirstPreset + 2;
  w.view->OnUpdateCmd(s);
  EXPECT_FALSE(s.enabled);
  ASSERT_TRUE(w.view->OnCmdMsg(gridcmd::kFirstPreset + 1, 0));
  EXPECT_EQ(w.view->grid_mode(), kGridDivided);
  EXPECT_EQ(grid_lines(*w.view), kPresets[1].lines);
  w.view->OnCmdMsg(gridcmd::kFirstPreset + 0, 0);
  EXPECT_EQ(w.view->grid_mode(), kGridManual);
  EXPECT_EQ(grid_lines(*w.view), kPresets[0].lines);
  EXPECT_EQ(w.stored_lines(), 0u);  // applying a preset does not store the list
  w.view->OnCmdMsg(gridcmd::kNoGrids, 0);
  EXPECT_EQ(w.view->grid_mode(), kGridNone);
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"Ruler", u"Grid", -1), kGridNone);
  EXPECT_EQ(grid_lines(*w.view).size(), 2u);  // the mode commands keep the list
  GridPresets().clear();
}

TEST(GridView, PresetMenuListsThePresetsAsWritten) {
  static const bool once = (install_grids(), true);
  (void)once;
  // Every item of the rulers' grid menu has its picture.
  for (std::uint32_t id :
       {gridcmd::kNoGrids, gridcmd::kAutoGrids, gridcmd::kManualGrids, gridcmd::kDivide, gridcmd::kRemoveAllGrids,
        gridcmd::kAddPreset, gridcmd::kFirstPreset, std::uint32_t{30978}, std::uint32_t{31523}})
    EXPECT_FALSE(kapp::command_icon(id).isNull()) << id;
  QMenu menu;
  menu.addAction(ui::make_command_action(gridcmd::kFirstPreset, QStringLiteral("No Preset"), &menu));
  GridPresets().clear();
  BuildGridPresetMenu(&menu, true);
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_FALSE(menu.actions()[0]->isEnabled()) << "no presets: one disabled item";
  GridPresets() = {GridPreset{u"Fine & Coarse", {}}, GridPreset{u"Cross", {}}};
  // Built twice, as at every display: the items are made anew, not added again.
  BuildGridPresetMenu(&menu, false);
  BuildGridPresetMenu(&menu, true);
  QApplication::processEvents();
  const QList<QAction*> items = menu.actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), QStringLiteral("Fine && Coarse"));
  EXPECT_EQ(ui::command_id(items[1]), gridcmd::kFirstPreset + 1);
  EXPECT_TRUE(items[1]->isEnabled());
  BuildGridPresetMenu(&menu, false);
  EXPECT_FALSE(menu.actions()[0]->isEnabled()) << "no image: the presets are grey";
  GridPresets().clear();
}

// A pick in the rulers' menu runs the view's command once, on the ruler's own window, also when the
// command route (the active window) would reach the same view.
TEST(GridView, RulerMenuRunsTheViewsCommandOnce) {
  static const bool once = (install_grids(), true);
  (void)once;
  GridWindow w;
  GridPresets() = {GridPreset{u"Two lines", {GridLine{kGridLineVertical, 30, 0.0}, GridLine{0, 40, 0.0}}}};
  // The route's first target counts what reaches it that way.
  struct Counter : ui::CommandTarget {
    int runs = 0;
    ui::CommandTable table{&ui::CommandTarget::kCommands,
                           {{gridcmd::kFirstPreset,
                             gridcmd::kFirstPreset + kGridMaxPresets - 1,
                             0,
                             [](ui::CommandTarget* t, std::uint32_t) { ++static_cast<Counter*>(t)->runs; },
                             {}}}};
    const ui::CommandTable& commands() const override { return table; }
  } counter;
  ui::CommandRouter::instance().set_route_provider([&] { return std::vector<ui::CommandTarget*>{&counter, w.view}; });
  int shown = 0;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    ++shown;
    // The microscope edition's menu: the length units, the angle unit, then the grid items in a
    // pop-up of their own.
    const QList<QAction*> top = menu->actions();
    ASSERT_EQ(top.size(), 4);
    EXPECT_NE(top[0]->menu(), nullptr);
    EXPECT_EQ(ui::command_id(top[1]), kapp::cmd::kAngleUnitMenu);
    EXPECT_TRUE(top[2]->isSeparator());
    QMenu* grid_items = top[3]->menu();
    ASSERT_TRUE(grid_items);
    EXPECT_EQ(ui::command_id(grid_items->actions()[0]), kapp::kCmdGridSettings);
    QMenu* presets = nullptr;
    for (QAction* a : grid_items->actions())
      if (a->menu()) presets = a->menu();
    ASSERT_TRUE(presets);
    ASSERT_EQ(presets->actions().size(), 1);
    EXPECT_EQ(presets->actions()[0]->text(), QStringLiteral("Two lines"));
    presets->actions()[0]->trigger();
    menu->close();
  });
  auto* ruler = w.frame->horizontal_ruler();
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(40, 5), ruler->mapToGlobal(QPoint(40, 5)));
  QApplication::sendEvent(ruler, &e);
  ui::CommandRouter::instance().set_route_provider({});
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(counter.runs, 0) << "not also along the route";
  EXPECT_EQ(w.view->grid_mode(), kGridManual);
  EXPECT_EQ(grid_lines(*w.view).size(), 2u);
  GridPresets().clear();
}

}  // namespace
}  // namespace kviews
