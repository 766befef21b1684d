// Kernel files (round trip, the older layout, every kind of damage refused), the editor's kernels,
// and the filter sheet on a real window: apply, undo, the pages' filters and their settings.
#include <sys/stat.h>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <fstream>
#include <numeric>

#include "image/kernels.h"
#include "kit/identity.h"
#include "processing/filter_sheet.h"
#include "processing/image_commands.h"
#include "processing/kernel_files.h"
#include "processing/processing_ids.h"
#include "tests/processing/fixtures.h"
#include "tests/support/fifo.h"

namespace kproc {
namespace {

void put32(std::vector<std::uint8_t>& b, std::int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}

TEST(KernelFiles, DefaultsRoundTrip) {
  KernelList morph, conv;
  AddDefaultKernels(morph, conv);
  ASSERT_EQ(morph.size(), 9u);
  ASSERT_EQ(conv.size(), 25u);
  for (const KernelList* list : {&morph, &conv}) {
    const KernelFileRead r = decode_kernel_file(encode_kernel_file(*list));
    ASSERT_EQ(r.status, KernelFileStatus::ok) << r.reason;
    ASSERT_EQ(r.kernels.size(), list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      const UserKernel &a = (*list)[i], &b = r.kernels[i];
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(a.width, b.width);
      EXPECT_EQ(a.anchor_y, b.anchor_y);
      EXPECT_EQ(a.boost, b.boost);
      EXPECT_EQ(a.weights, b.weights);
      ASSERT_EQ(a.points.size(), b.points.size());
      for (std::size_t p = 0; p < a.points.size(); ++p) {
        EXPECT_EQ(a.points[p].dx, b.points[p].dx);
        EXPECT_EQ(a.points[p].dy, b.points[p].dy);
      }
    }
  }
  const UserKernel& higauss7 = conv[1];
  ASSERT_EQ(higauss7.name, u"higauss 7x7");
  EXPECT_EQ(higauss7.points.size(), 33u);
  EXPECT_EQ(std::accumulate(higauss7.weights.begin(), higauss7.weights.end(), 0), 10);
  EXPECT_EQ(conv[12].boost, 128);  // "sculpt "
}

TEST(KernelFiles, EmptyAndOlderLayoutsAreRead) {
  std::vector<std::uint8_t> empty;
  put32(empty, -1);
  put32(empty, 0);
  const KernelFileRead e = decode_kernel_file(empty);
  EXPECT_EQ(e.status, KernelFileStatus::ok);
  EXPECT_TRUE(e.kernels.empty());

  // No marker, a single-byte name in the older code page (0x80 is the euro sign there).
  std::vector<std::uint8_t> old;
  put32(old, 1);
  for (int v : {1, 1, 0, 0, 1, 5}) put32(old, v);
  put32(old, 0), put32(old, 0);  // the point
  put32(old, 3);
  for (std::uint8_t c : {std::uint8_t('A'), std::uint8_t(0x80), std::uint8_t(0xE9)}) old.push_back(c);
  put32(old, 4);  // its weight
  const KernelFileRead r = decode_kernel_file(old);
  ASSERT_EQ(r.status, KernelFileStatus::ok) << r.reason;
  ASSERT_EQ(r.kernels.size(), 1u);
  EXPECT_EQ(r.kernels[0].name, u"A\u20AC\u00E9");
  EXPECT_EQ(r.kernels[0].weights, std::vector<std::int32_t>{4});
  // Written back in the current layout.
  const std::vector<std::uint8_t> again = encode_kernel_file(r.kernels);
  EXPECT_EQ(again[0], 0xFF);
  EXPECT_EQ(decode_kernel_file(again).kernels[0].name, r.kernels[0].name);
}

TEST(KernelFiles, DamagedFilesAreRefusedWhole) {
  KernelList morph, conv;
  AddDefaultKernels(morph, conv);
  const std::vector<std::uint8_t> good = encode_kernel_file(conv);
  auto with = [&](std::size_t at, std::int32_t v) {
    std::vector<std::uint8_t> b = good;
    for (int i = 0; i < 4; ++i)
      b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
    return b;
  };
  // The first record starts at 8: width, height, anchor x, anchor y, count, boost, then the points.
  struct C {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 3), longer = good;
  longer.push_back(0);
  const C cases[] = {
      {"cut short", cut},
      {"trailing bytes", longer},
      {"huge count", with(4, 0x7FFFFFFF)},
      {"negative count", with(4, -5)},
      {"zero width", with(8, 0)},
      {"wide", with(8, 4000)},
      {"anchor outside", with(16, 9)},
      {"point count beyond the cells", with(24, 26)},
      {"boost", with(28, 999)},
      {"point outside", with(32, 40)},
  };
  for (const C& c : cases) {
    const KernelFileRead r = decode_kernel_file(c.bytes);
    EXPECT_EQ(r.status, KernelFileStatus::damaged) << c.what;
    EXPECT_TRUE(r.kernels.empty()) << c.what;
  }
}

TEST(KernelFiles, WrittenAndReadBack) {
  ktest::TempDir dir("kernels");
  const auto path = dir.path() / "conkernel.dat";
  KernelList morph, conv;
  AddDefaultKernels(morph, conv);
  ASSERT_TRUE(write_kernel_file(path, conv));
  const KernelFileRead r = read_kernel_file(path);
  ASSERT_EQ(r.status, KernelFileStatus::ok);
  EXPECT_EQ(r.kernels.size(), conv.size());
  EXPECT_EQ(read_kernel_file(dir.path() / "none.dat").status, KernelFileStatus::missing);
  EXPECT_FALSE(write_kernel_file(dir.path() / "no" / "such" / "folder.dat", conv));
}

TEST(KernelFiles, AFifoOrAFolderInTheFilesPlaceIsRefusedAtOnce) {
  // Refused with a reason (the sheet names the file and keeps it), never waited on nor written over.
  ktest::TempDir dir("kernels_fifo");
  const auto fifo = dir.path() / "morkernel.dat", folder = dir.path() / "conkernel.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  for (const auto& p : {fifo, folder}) {
    KernelFileRead r;
    EXPECT_TRUE(ktest::returned_by_itself(p, [&] { r = read_kernel_file(p); })) << p;
    EXPECT_EQ(r.status, KernelFileStatus::damaged) << p;
    EXPECT_EQ(r.reason, "it is not a regular file") << p;
  }
}

TEST(EditorKernels, CellsBecomePointsAndWeights) {
  // A convolution kernel of 2s averages the neighbourhood.
  const UserKernel twos = kernel_from_cells(std::vector<int>(9, 2), 3, 3, 1, 1, 0, u"twos", false);
  EXPECT_EQ(twos.points.size(), 9u);
  EXPECT_EQ(twos.weights, std::vector<std::int32_t>(9, 2));
  EXPECT_EQ(twos.points[0].dx, -1);
  EXPECT_EQ(twos.points[0].dy, 1);  // the top-left cell is a row up
  // A convolution cell of 1 keeps its weight, so a box of ones still averages instead of blackening.
  const UserKernel ones = kernel_from_cells(std::vector<int>(9, 1), 3, 3, 1, 1, 0, u"ones", false);
  EXPECT_EQ(ones.weights, std::vector<std::int32_t>(9, 1));
  kimage::Dib d = ktest::grey_fixture(3, 3, [](int x, int y) { return (x == 1 && y == 1) ? 90 : 0; });
  ASSERT_TRUE(run_kernel_filter(&d, &ones, 0, 0, 1, 10));
  EXPECT_EQ(ktest::pixel(d, 1, 1), 10u);
  // A structuring element only needs its points: 1 is weight 0, and shown as 1 again.
  const UserKernel ring = kernel_from_cells({1, 1, 1, 1, 0, 1, 1, 1, 1}, 3, 3, 1, 1, 7, u"ring", true);
  EXPECT_EQ(ring.points.size(), 8u);
  EXPECT_EQ(ring.weights, std::vector<std::int32_t>(8, 0));
  EXPECT_EQ(ring.boost, 0);
  EXPECT_EQ(cells_of_kernel(ring), (std::vector<int>{1, 1, 1, 1, 0, 1, 1, 1, 1}));
}

TEST(EditorKernels, NamesMatchWholeAndSortWithoutCase) {
  KernelList morph, conv;
  AddDefaultKernels(morph, conv);
  EXPECT_EQ(find_kernel(morph, u"Ring"), -1);  // a prefix is another kernel
  EXPECT_EQ(find_kernel(morph, u"ring 3X3"), 4);
  EXPECT_EQ(sorted_position(morph, u"Diamond"), 4u);
}

TEST(SheetFilters, PagesRunTheirKernels) {
  // Low pass 3 x 3 leaves the centre out: a lone bright pixel averages its eight neighbours.
  kimage::Dib d = ktest::grey_fixture(3, 3, [](int x, int y) { return (x == 1 && y == 1) ? 200 : 16; });
  EnhanceSettings e;
  e.strength = 10;
  ASSERT_TRUE(run_enhance_filter(&d, e));
  EXPECT_EQ(ktest::pixel(d, 1, 1), 16u);
  // Flatten and Variance have no operation and report nothing done.
  e.filter_type = 6;
  EXPECT_FALSE(run_enhance_filter(&d, e));
  EdgeSettings g;
  g.filter_type = 4;
  EXPECT_FALSE(run_edge_filter(&d, g));
  // Median of a 3 x 3 window.
  kimage::Dib m = ktest::grey_fixture(3, 3, [](int x, int y) { return static_cast<std::uint8_t>(10 * (x + 3 * y)); });
  e.filter_type = 7;
  ASSERT_TRUE(run_enhance_filter(&m, e));
  EXPECT_EQ(ktest::pixel(m, 1, 1), 40u);
}

class SheetTest : public ktest::WindowTest {
 protected:
  void SetUp() override {
    ktest::WindowTest::SetUp();
    install_image_commands();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(tmp_.path().string()));
    kapp::app_identity().CompanyWord = u"Wendmor";
    kapp::app_identity().ProductName = u"Kestrane";
  }
};

TEST_F(SheetTest, ApplyTwiceThenUndoTwice) {
  fill(ktest::rgb_fixture(20, 20));
  kimage::Dib original = view->image()->clone();
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& sheet = static_cast<CFilterSheet&>(base);
    ASSERT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_FALSE(sheet.undo_button()->isEnabled());
    sheet.ClickButton(static_cast<int>(ui::ID_APPLY_NOW));
    sheet.enhance.SetModified(true);
    sheet.ClickButton(static_cast<int>(ui::ID_APPLY_NOW));
    EXPECT_EQ(sheet.steps(), 2);
    EXPECT_EQ(steps(), 3u);
    EXPECT_FALSE(ktest::same_bytes(*view->image(), original));
    sheet.undo_button()->click();
    sheet.undo_button()->click();
    EXPECT_FALSE(sheet.undo_button()->isEnabled());
    sheet.ClickButton(2);
  });
  run(cmd::kFilterSheet);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), original));
  EXPECT_EQ(steps(), 1u);
}

TEST_F(SheetTest, CancelAfterApplyKeepsTheStepAndTheStartPageIsRemembered) {
  fill(ktest::rgb_fixture(20, 20));
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& sheet = static_cast<CFilterSheet&>(base);
    sheet.SetActivePage(1);  // edges: Sobel
    sheet.ClickButton(static_cast<int>(ui::ID_APPLY_NOW));
    sheet.ClickButton(2);
  });
  run(cmd::kFilterSheet);
  EXPECT_EQ(steps(), 2u);
  EXPECT_EQ(history().entries[1].name, u"Edge Enhancement");
  int start = -1;
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) { start = static_cast<CFilterSheet&>(base).GetActiveIndex(); });
  run(cmd::kFilterSheet);
  EXPECT_EQ(start, 1);
}

TEST_F(SheetTest, MorphologyOnColourFallsBackToErode) {
  fill(ktest::rgb_fixture(10, 10));
  registry_->set_dword(kbase::Hive::CurrentUser,
                       kbase::SettingsStore::instance().app_key() + u"\\fotrex\\Morphological_Page", u"FilterType", 8);
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& sheet = static_cast<CFilterSheet&>(base);
    sheet.SetActivePage(2);
    EXPECT_EQ(sheet.morph.s.filter_type, 0);
    EXPECT_TRUE(sheet.morph.IsDlgButtonChecked(1085));
    EXPECT_FALSE(sheet.morph.IsControlEnabled(1093));
  });
  run(cmd::kFilterSheet);
}

TEST_F(SheetTest, KernelPageStartsFromDefaultsAndRefusesADamagedFile) {
  fill(ktest::rgb_fixture(10, 10));
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& sheet = static_cast<CFilterSheet&>(base);
    sheet.SetActivePage(3);
    EXPECT_EQ(sheet.kernel.lists[0].size(), 25u);
    EXPECT_EQ(sheet.kernel.list_box()->count(), 25);
    sheet.ClickButton(static_cast<int>(ui::ID_APPLY_NOW));  // "higauss 5x5"
  });
  run(cmd::kFilterSheet);
  EXPECT_EQ(steps(), 2u);
  const auto path = kernel_file_path(true);
  ASSERT_EQ(read_kernel_file(path).kernels.size(), 9u);  // the defaults were written once

  // A damaged file: told so, the defaults used, the file left alone.
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << "\xFF\xFF\xFF\xFF\x05\x00\x00\x00junk"; }
  const std::size_t before = std::filesystem::file_size(path);
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& sheet = static_cast<CFilterSheet&>(base);
    sheet.SetActivePage(3);
    EXPECT_EQ(sheet.kernel.lists[1].size(), 9u);
  });
  run(cmd::kFilterSheet);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("morkernel.dat")));
  EXPECT_EQ(std::filesystem::file_size(path), before);
}

TEST_F(SheetTest, EditorStoresNewKernelsAndAsksBeforeReplacing) {
  fill(ktest::rgb_fixture(10, 10));
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& sheet = static_cast<CFilterSheet&>(base);
    sheet.SetActivePage(3);
    CKerPage& page = sheet.kernel;
    {
      CKerStructDlg dlg(&page, nullptr, false);
      dlg.Create();
      dlg.SetDlgItemText(1039, QStringLiteral("box"));
      dlg.BuildGrid(2);
      dlg.ClickButton(1);
      EXPECT_TRUE(dlg.ended());
    }
    {
      // The anchor follows a new size: to the centre while inside it, else to 0.
      CKerStructDlg dlg(&page, nullptr, false);
      dlg.Create();
      dlg.control_as<QSpinBox>(1317)->setValue(5);
      EXPECT_EQ(dlg.GetPos(1243), 2);
      dlg.SetPos(1243, 3);
      dlg.control_as<QSpinBox>(1317)->setValue(2);
      EXPECT_EQ(dlg.GetPos(1243), 0);
    }
    {
      // A size typed outside 1..9 is refused on leaving the edit; the grid keeps its size.
      CKerStructDlg dlg(&page, nullptr, false);
      dlg.Create();
      auto* width = dlg.control_as<QSpinBox>(1317);
      for (const char* typed : {"0", ""}) {
        messages.clear();
        width->findChild<QLineEdit*>()->setText(QString::fromLatin1(typed));
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(width, &out);
        QApplication::processEvents();
        ASSERT_EQ(messages.size(), 1u) << typed;
        EXPECT_EQ(messages[0], step_text(u"ids_pdexceed"));
        EXPECT_EQ(width->value(), 3);
      }
      messages.clear();
      width->findChild<QLineEdit*>()->setText(QStringLiteral("5"));
      QFocusEvent out(QEvent::FocusOut);
      QApplication::sendEvent(width, &out);
      QApplication::processEvents();
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(width->value(), 5);
    }
    {
      // Typed key by key past the range: the box shows 10, not 1, the grid keeps its size while
      // it is typed, and leaving the box says why.
      CKerStructDlg dlg(&page, nullptr, false);
      dlg.Create();
      dlg.show();
      auto* width = dlg.control_as<QSpinBox>(1317);
      width->setFocus();
      width->selectAll();
      for (QChar c : QStringLiteral("10")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(width, &key);
      }
      EXPECT_EQ(width->text(), QStringLiteral("10"));
      EXPECT_EQ(width->value(), 3);
      messages.clear();
      QFocusEvent out(QEvent::FocusOut);
      QApplication::sendEvent(width, &out);
      QApplication::processEvents();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], step_text(u"ids_pdexceed"));
      EXPECT_EQ(width->value(), 3);
    }
    const int at = find_kernel(page.lists[0], u"box");
    ASSERT_EQ(at, 0);  // sorted before "higauss 5x5"
    EXPECT_EQ(page.selected[0], 0);
    EXPECT_EQ(page.lists[0][0].weights, std::vector<std::int32_t>(9, 2));
    EXPECT_EQ(read_kernel_file(kernel_file_path(false)).kernels.size(), 26u);
    // The same name again, changed: asked, and No keeps the old kernel.
    answer = ui::IDNO;
    {
      CKerStructDlg dlg(&page, &page.lists[0][0], false);
      dlg.Create();
      dlg.control_as<QSpinBox>(1317)->setValue(4);  // the width spin: a change
      dlg.BuildGrid(3);
      dlg.ClickButton(1);
      EXPECT_FALSE(dlg.ended());
    }
    EXPECT_EQ(page.lists[0][0].weights, std::vector<std::int32_t>(9, 2));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), step_text(u"ids_pdoverwrite"));
  });
  run(cmd::kFilterSheet);
}

// A name that only begins another kernel's name is a kernel of its own, stored beside it without a
// question; a convolution cell of 1 is stored as weight 1 (editing a built-in box kernel keeps it).
TEST_F(SheetTest, EditorStoresPrefixNamesBesideAndKeepsConvolutionOnes) {
  fill(ktest::rgb_fixture(10, 10));
  const struct {
    std::uint32_t kind_button;
    int list;
    const char* name;
    const char* beside;
    std::vector<int> cells;
    std::vector<std::int32_t> weights;
  } cases[] = {
      {1133, 1, "Ring", "Ring 3x3", {1, 1, 1, 1, 0, 1, 1, 1, 1}, std::vector<std::int32_t>(8, 0)},
      {1224, 0, "higauss", "higauss 5x5", std::vector<int>(9, 1), std::vector<std::int32_t>(9, 1)},
  };
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& sheet = static_cast<CFilterSheet&>(base);
    sheet.SetActivePage(3);
    CKerPage& page = sheet.kernel;
    for (const auto& c : cases) {
      page.ClickButton(static_cast<int>(c.kind_button));
      const std::size_t before = page.lists[c.list].size();
      messages.clear();
      CKerStructDlg dlg(&page, nullptr, c.list == 1);
      dlg.Create();
      dlg.SetDlgItemText(1039, QString::fromLatin1(c.name));
      for (int i = 0; i < 9; ++i) dlg.SetCell(i % 3, i / 3, c.cells[static_cast<std::size_t>(i)]);
      dlg.ClickButton(1);
      EXPECT_TRUE(dlg.ended()) << c.name;
      EXPECT_TRUE(messages.empty()) << c.name << ": " << (messages.empty() ? "" : messages[0].toStdString());
      ASSERT_EQ(page.lists[c.list].size(), before + 1) << c.name;
      const std::u16string name = QString::fromLatin1(c.name).toStdU16String();
      const std::u16string beside = QString::fromLatin1(c.beside).toStdU16String();
      ASSERT_GE(find_kernel(page.lists[c.list], beside), 0) << c.name;
      const int at = find_kernel(page.lists[c.list], name);
      ASSERT_GE(at, 0) << c.name;
      EXPECT_EQ(page.lists[c.list][static_cast<std::size_t>(at)].weights, c.weights) << c.name;
    }
  });
  run(cmd::kFilterSheet);
  // Both stored for good.
  EXPECT_GE(find_kernel(read_kernel_file(kernel_file_path(true)).kernels, u"Ring"), 0);
  EXPECT_GE(find_kernel(read_kernel_file(kernel_file_path(false)).kernels, u"higauss"), 0);
}

TEST_F(SheetTest, PreviewPanStaysInsideTheImage) {
  fill(ktest::rgb_fixture(300, 120));
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& sheet = static_cast<CFilterSheet&>(base);
    PreviewBox* box = sheet.enhance.preview_box();
    box->resize(200, 200);
    box->Pan({100, 100}, {0, 0});  // dragged up and left: the crop moves right
    EXPECT_EQ(box->offset().x(), 100);
    EXPECT_EQ(box->offset().y(), 0);  // the image is lower than the box
    box->Pan({0, 0}, {-50, 0});
    EXPECT_EQ(box->offset().x(), 100);
  });
  run(cmd::kFilterSheet);
}

}  // namespace
}  // namespace kproc
