// Calibration from a drawn line and from typed values, the magnification list and the resolution,
// DPI and grey-calibration dialogs, on real image views.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <cstring>

#include "measure/layers/layers.h"
#include "measure_ui/options/calibrate.h"
#include "measure_ui/options/options_common.h"
#include "measure_ui/options/resolution.h"
#include "tests/measure/tools/view_fixture.h"
#include "tests/measure_ui/options/options_fixture.h"

namespace kmeasure {
namespace {

// Fixture for the calibration dialogs. The shared calibration services are pointed at this
// object's own table, file and counter, so a test can set up the list directly and then see what a
// dialog stored, wrote and announced.
struct Calibration : ktest::OptionsTest {
  kapp::MagnificationTable table;
  // Goes up by one each time the services' changed callback runs. Tests expect exactly 1 after an
  // accepted edit, so a second announcement fails them as surely as a missing one.
  int changes = 0;
  std::filesystem::path file;
  void SetUp() override {
    ktest::OptionsTest::SetUp();
    file = dir / "data" / "test.magn";
    // A reference to shared state: what is set here stays in force for every later caller until
    // TearDown replaces it. The table pointer and both lambdas refer to this fixture, so they must
    // not outlive it.
    CalibrationServices& s = calibration_services();
    s.table = &table;
    s.file = [this] { return std::optional<std::filesystem::path>(file); };
    s.changed = [this] { ++changes; };
  }
  void TearDown() override {
    // Drops the pointer to the table and the lambdas holding this before the fixture is destroyed.
    // Without it, a later use of the services would reach a dead object.
    calibration_services() = CalibrationServices{};
    ktest::OptionsTest::TearDown();
  }
  // Finds the unit slot with the given number of units per metre, such as 1000 for millimetres.
  // The search starts at 1, so slot 0 is not found, and the comparison is exact. The result is -1
  // when no slot matches. The unit boxes start at slot 1, so callers pass the slot minus one as
  // the item index.
  static int SlotOfRatio(double ratio) {
    for (int i = 1; i < Units().UsedCount(); ++i)
      if (Units().slots[size_t(i)].ratio == ratio) return i;
    return -1;
  }
  // Writes an entry straight into the table, past the dialogs' checks and name normalizing. The
  // whole name array is zeroed first, so a shorter name leaves nothing of the old one and is
  // followed by zeros. The length isn't checked: the name must be shorter than the array.
  void Name(int i, const char16_t* n, double r) {
    std::memset(table.entries[size_t(i)].name, 0, sizeof table.entries[0].name);
    std::u16string_view v(n);
    std::copy(v.begin(), v.end(), table.entries[size_t(i)].name);
    table.entries[size_t(i)].resolution = r;
  }
};

// An x is added or raised only where a number stands before it, and blanks around the number go. A
// lone x and words such as oil or ax come back as they were.
TEST(MagnificationName, NumbersGetAnUpperCaseX) {
  const std::pair<const char*, const char*> cases[] = {
      {"40", "40X"}, {"40x", "40X"}, {"40X", "40X"}, {" 10 ", "10X"}, {"2.5", "2.5X"},
      {"x", "x"},    {"oil", "oil"}, {"", ""},       {"ax", "ax"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(NormalizeMagnificationName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(CalibrationLine, WholeLineStopsAtTheImageEdges) {
  // The line is x and y of the first end, then x and y of the second. The second argument of
  // MoveCalibrationLine picks what moves: 0 the first end, 1 the second, 2 both together.
  std::array<double, 4> l{0, 50, 100, 50};
  // Ten pixels left would put the first end at -10, so the shift is cut to nothing. The line keeps
  // its length of 100 instead of being squeezed against the edge.
  MoveCalibrationLine(l, 2, -10, 0, 400, 300);
  EXPECT_EQ(l, (std::array<double, 4>{0, 50, 100, 50}));
  // Both shifts are cut to what fits: the right end may go from 100 to 400, so x moves by 300 and
  // not 500, and y goes from 50 to 300, by 250 and not 400.
  MoveCalibrationLine(l, 2, 500, 400, 400, 300);
  EXPECT_EQ(l, (std::array<double, 4>{300, 300, 400, 300}));
  // A single end is limited on its own: x goes from 300 to 0, and y stays at 300, the image
  // height. The other end doesn't move, so the line grows to 400 pixels.
  MoveCalibrationLine(l, 0, -1000, 5, 400, 300);
  EXPECT_EQ(l, (std::array<double, 4>{0, 300, 400, 300}));
  MoveCalibrationLine(l, 1, 0, 0, 0, 300);  // no image: nothing moves
  EXPECT_EQ(l[2], 400);
}

TEST_F(Calibration, ADrawnLineOfKnownLengthCalibratesTheImageAndItsMeasurements) {
  ktest::MeasureView v;
  // Takes away the 10 pixels per millimetre the view fixture sets, so that the line is drawn on an
  // uncalibrated image.
  v.view->SetResolution(0);
  v.mode(kDrawLine);
  v.click(10, 10);
  v.move(60, 10);
  v.click(60, 10);
  // The layer owns the shape; this plain pointer is kept to show at the end that a line drawn
  // before the calibration takes the new resolution.
  Shape* line = v.last();
  const double uncalibrated = v.layers().resolution;
  EXPECT_LE(uncalibrated, kCalibrationEpsilon);

  CCalibrateDlg* d = CCalibrateDlg::Open(v.view);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(CCalibrateDlg::Open(v.view), nullptr);  // one per view
  const int micrometre = SlotOfRatio(1e6);
  ASSERT_GT(micrometre, 0);
  d->control_as<QComboBox>(CCalibrateDlg::kUnit)->setCurrentIndex(micrometre - 1);
  // Drawn with the mouse: the second end point dragged to 250 pixels from the first.
  d->SetLine(0, 100, 200, 100);
  const QPointF end(200, 100);  // client = image at 100 %
  // The press lands exactly on the second end, so the drag moves that end alone, from x 200 to
  // 250. With the first end at x 0 and both at y 100, the length becomes 250.
  v.press(int(end.x()), int(end.y()));
  v.move(250, 100, kviews::kMkLButton);
  v.release(250, 100);
  EXPECT_DOUBLE_EQ(d->pixelLength(), 250.0);
  d->SetDlgItemText(CCalibrateDlg::kLength, QStringLiteral("100"));
  // Resolutions are held in pixels per metre: 250 pixels over 100 micrometres is 2.5 pixels per
  // micrometre, times 1e6 micrometres per metre gives 2.5e6.
  EXPECT_DOUBLE_EQ(d->Recompute(nullptr, false), 2.5e6);
  EXPECT_EQ(d->GetDlgItemText(CCalibrateDlg::kPixels), QStringLiteral("250.000"));
  EXPECT_FALSE(d->IsControlEnabled(1));  // no magnification name yet
  d->control_as<QComboBox>(CCalibrateDlg::kMagnification)->setEditText(QStringLiteral("40"));
  EXPECT_TRUE(d->IsControlEnabled(1));
  EXPECT_TRUE(d->GetLineLabel().startsWith(QStringLiteral("250.000 ")));
  d->ClickButton(1);
  QApplication::processEvents();
  EXPECT_EQ(CCalibrateDlg::Of(v.view), nullptr);
  // The entry is kept, selected, written and announced; the image and its objects take it.
  ASSERT_EQ(table.named_count(), 1);
  EXPECT_EQ(std::u16string(table.entries[0].name), u"40X");
  EXPECT_DOUBLE_EQ(table.entries[0].resolution, 2.5e6);
  EXPECT_EQ(std::u16string(table.entries[0].unit), std::u16string(Units().slots[size_t(micrometre)].abbreviation));
  EXPECT_EQ(table.selected, 0);
  EXPECT_EQ(changes, 1);
  // Read into a fresh table, so the name can only come from the file and not from the table in
  // memory.
  kapp::MagnificationTable back;
  EXPECT_EQ(kapp::read_magnification_file(back, file), kapp::kMagnOk);
  EXPECT_EQ(std::u16string(back.entries[0].name), u"40X");
  EXPECT_DOUBLE_EQ(v.view->save_info().resolution, 2.5e6);
  EXPECT_DOUBLE_EQ(v.layers().resolution, 2.5e6);
  // The line has its resolution from its layer, so one change reaches objects that are already
  // drawn.
  EXPECT_EQ(line->layer->Resolution(), 2.5e6);
}

struct LengthCase {
  const char* length;
  const char16_t* message;  // the text the resolution field shows; null: a number
};

// Each text is typed against the same line of 100 pixels. A length of zero or blanks gives the
// too-big text, a negative one the too-small text, and text that is no number leaves the field
// blank. For 1e-300 the quotient is 1e302 pixels per unit, also too big.
TEST_F(Calibration, TypedLengthsThatGiveNoResolutionSayWhyInTheField) {
  ktest::MeasureView v;
  CCalibrateDlg* d = CCalibrateDlg::Open(v.view);
  ASSERT_NE(d, nullptr);
  d->control_as<QComboBox>(CCalibrateDlg::kMagnification)->setEditText(QStringLiteral("10X"));
  d->SetLine(10, 10, 110, 10);
  const LengthCase cases[] = {
      {"0", u"ids_calibratedlgtoobig"},      {"   ", u"ids_calibratedlgtoobig"},
      {"-5", u"ids_calibratedlgtoosmall"},   {"12abc", u""},
      {"1e-300", u"ids_calibratedlgtoobig"}, {"2", nullptr},
  };
  for (const LengthCase& c : cases) {
    d->SetDlgItemText(CCalibrateDlg::kLength, QString::fromUtf8(c.length));
    const QString field = d->GetDlgItemText(CCalibrateDlg::kResolution);
    if (c.message) {
      // An empty message in the table means that the field itself must be empty, so no text is
      // looked up for it.
      EXPECT_EQ(field, std::u16string_view(c.message).empty() ? QString() : Tr(c.message)) << c.length;
      EXPECT_FALSE(d->IsControlEnabled(1)) << c.length;
      EXPECT_FALSE(d->IsControlEnabled(CCalibrateDlg::kApply)) << c.length;
      // The message is read from its start and fits the field.
      const QLineEdit* e = d->control_as<QLineEdit>(CCalibrateDlg::kResolution);
      EXPECT_EQ(e->cursorPosition(), 0) << c.length;
      EXPECT_LE(e->fontMetrics().horizontalAdvance(field), e->contentsRect().width() - 8) << c.length;
    } else {
      EXPECT_TRUE(d->IsControlEnabled(1)) << c.length;
    }
  }
  EXPECT_TRUE(boxes.empty());  // input errors never open a box
  // A line of no length gives the too-big text for any length.
  d->SetLine(20, 20, 20, 20);
  EXPECT_EQ(d->GetDlgItemText(CCalibrateDlg::kResolution), Tr(u"ids_calibratedlgtoobig"));
  d->ClickButton(2);
}

TEST_F(Calibration, NamesAreRefusedWhenTakenAndAFullListStillCalibrates) {
  ktest::MeasureView v;
  // Stored with a small x while the dialog is given 40X, so the refusal below shows that names are
  // compared without regard to case.
  Name(0, u"40x", 1000);
  CCalibrateDlg* d = CCalibrateDlg::Open(v.view);
  d->SetLine(0, 0, 100, 0);
  d->SetDlgItemText(CCalibrateDlg::kLength, QStringLiteral("1"));
  d->control_as<QComboBox>(CCalibrateDlg::kMagnification)->setEditText(QStringLiteral("40X"));
  d->ClickButton(1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("40X")));
  // The mask keeps the icon bits of the message box flags and leaves out the buttons.
  EXPECT_EQ(boxFlags[0] & 0xF0, ui::MB_ICONERROR);
  EXPECT_EQ(table.named_count(), 1);
  // Fills each remaining entry with a name of its own: the remainder and the quotient of i by 26
  // give the two last characters, so 1 becomes MBa and 27 becomes MBb. Any repeated name would
  // blur the case tested next, which is a full list and not a taken name.
  for (int i = 1; i < kapp::kMagnificationEntries; ++i)
    Name(i, (u"M" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26))).c_str(),
         5);
  ASSERT_EQ(table.named_count(), kapp::kMagnificationEntries);
  d->control_as<QComboBox>(CCalibrateDlg::kMagnification)->setEditText(QStringLiteral("63X"));
  d->ClickButton(1);
  QApplication::processEvents();
  EXPECT_EQ(boxes.back(), Tr(u"ids_magnfull"));
  EXPECT_EQ(std::u16string(table.entries[1023].name).substr(0, 1), u"M");
  EXPECT_GT(v.view->save_info().resolution, 0);  // applied all the same
}

// Left Ctrl with an arrow moves the first end and right Shift with an arrow the second, one pixel
// a press: x of the first goes from 100 to 99, y of the second from 100 to 101.
TEST_F(Calibration, ArrowsWithCtrlMoveTheLeftOrRightEndPoint) {
  ktest::MeasureView v;
  CCalibrateDlg* d = CCalibrateDlg::Open(v.view);
  d->SetLine(100, 100, 200, 100);
  auto key = [&](int k, Qt::KeyboardModifiers m, quint32 native) {
    // Qt has one key code for both Ctrl keys and one for both Shift keys, so the side is carried
    // by the native virtual key. The arrows need none and pass 0.
    QKeyEvent e(QEvent::KeyPress, k, m, 0, native, 0);
    QApplication::sendEvent(v.view, &e);
  };
  auto release = [&](int k, quint32 native) {
    QKeyEvent e(QEvent::KeyRelease, k, Qt::NoModifier, 0, native, 0);
    QApplication::sendEvent(v.view, &e);
  };
  key(Qt::Key_Control, Qt::ControlModifier, 0xffe3);  // left Ctrl
  key(Qt::Key_Left, Qt::ControlModifier, 0);
  // Ctrl must be let go before Shift goes down, or both would count as held for the second arrow.
  release(Qt::Key_Control, 0xffe3);
  key(Qt::Key_Shift, Qt::ShiftModifier, 0xffe2);  // right Shift
  key(Qt::Key_Down, Qt::ShiftModifier, 0);
  release(Qt::Key_Shift, 0xffe2);
  EXPECT_EQ(d->line(), (std::array<double, 4>{99, 100, 200, 101}));
  d->ClickButton(2);
}

TEST_F(Calibration, MagnificationListEditsAWorkingCopy) {
  Name(0, u"4X", 100);
  Name(1, u"10X", 250);
  Name(2, u"40X", 1000);
  table.selected = 2;
  // The steps are handed over before the command runs, because the command returns only when its
  // dialog has ended.
  Answer<CMagDlg>([this](CMagDlg& m) {
    EXPECT_EQ(m.list()->rowCount(), 3);
    EXPECT_FALSE(m.IsControlEnabled(CMagDlg::kUp));
    m.SelectRow(0);
    EXPECT_FALSE(m.IsControlEnabled(CMagDlg::kUp));
    EXPECT_TRUE(m.IsControlEnabled(CMagDlg::kDown));
    // Swaps the first two rows, and the selection goes along with the moved entry. The working
    // copy now reads 10X, 4X, 40X, so deleting row 2 below removes 40X and leaves 10X first.
    m.ClickButton(CMagDlg::kDown);
    EXPECT_EQ(std::u16string(m.table.entries[1].name), u"4X");
    EXPECT_EQ(m.list()->currentRow(), 1);
    // Ctrl+C: two rows, a tab between name and value, a line end between rows and none after; the
    // clipboard holds the desktop's line feeds.
    m.list()->selectRow(0);
    m.list()->setRangeSelected(QTableWidgetSelectionRange(0, 0, 1, 1), true);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(m.list(), &copy);
    // Qt keeps the modifiers of the last key pressed: a plain key lets go of Ctrl for the clicks below.
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_F35, Qt::NoModifier);
    QApplication::sendEvent(m.list(), &plain);
    EXPECT_EQ(QApplication::clipboard()->text(), m.list()->item(0, 0)->text() + u'\t' + m.list()->item(0, 1)->text() +
                                                     u'\n' + m.list()->item(1, 0)->text() + u'\t' +
                                                     m.list()->item(1, 1)->text());
    m.SelectRow(2);
    boxAnswer = ui::IDYES;
    m.ClickButton(CMagDlg::kDelete);
    EXPECT_EQ(m.list()->rowCount(), 2);
    EXPECT_EQ(m.table.named_count(), 2);
    m.ClickButton(1);
  });
  EXPECT_TRUE(RunMagnificationCommand());
  EXPECT_EQ(table.named_count(), 2);
  EXPECT_EQ(std::u16string(table.entries[0].name), u"10X");
  EXPECT_EQ(table.selected, 1);  // limited to the entries left
  kapp::MagnificationTable back;
  ASSERT_EQ(kapp::read_magnification_file(back, file), kapp::kMagnOk);
  EXPECT_EQ(back.named_count(), 2);
  EXPECT_EQ(changes, 1);
  // Cancel leaves the table alone.
  Answer<CMagDlg>([](CMagDlg& m) {
    m.SelectRow(0);
    m.ClickButton(CMagDlg::kDelete);
    m.ClickButton(2);
  });
  EXPECT_FALSE(RunMagnificationCommand());
  EXPECT_EQ(table.named_count(), 2);
}

TEST_F(Calibration, EditingAnEntryChecksNameAndRange) {
  Name(0, u"4X", 100);
  Name(1, u"10X", 250);
  // In turn: a name that entry 1 has already, apart from case; no name; a value that is no number;
  // and a value too small to accept. Each must raise one box and leave the dialog open, which
  // makes the four boxes counted below.
  const std::pair<const char*, const char*> bad[] = {{"10x", "5"}, {"", "5"}, {"20", "abc"}, {"20", "1e-40"}};
  for (const auto& [name, value] : bad) {
    CMagEditDlg e(&table, 0);
    e.Create();
    e.control_as<QComboBox>(CMagEditDlg::kUnit)->setCurrentIndex(0);
    e.control_as<QComboBox>(CMagEditDlg::kMagnification)->setEditText(QString::fromUtf8(name));
    e.SetDlgItemText(CMagEditDlg::kResolution, QString::fromUtf8(value));
    e.ClickButton(1);
    EXPECT_FALSE(e.ended()) << name << " " << value;
  }
  EXPECT_EQ(boxes.size(), 4u);
  CMagEditDlg e(&table, 0);
  e.Create();
  e.control_as<QComboBox>(CMagEditDlg::kUnit)->setCurrentIndex(0);
  e.control_as<QComboBox>(CMagEditDlg::kMagnification)->setEditText(QStringLiteral("20"));
  e.SetDlgItemText(CMagEditDlg::kResolution, QStringLiteral("1234.5"));
  e.ClickButton(1);
  EXPECT_TRUE(e.ended());
  EXPECT_EQ(std::u16string(table.entries[0].name), u"20X");
  EXPECT_DOUBLE_EQ(table.entries[0].resolution, 1234.5);
}

TEST_F(Calibration, ResolutionDialogSetsClearsAndRefuses) {
  ktest::MeasureView v;  // 10000 pixels per metre
  Name(0, u"40X", 2.5e6);
  const int mm = SlotOfRatio(1000);
  // Runs the command once with the text and unit given and returns its result. A refused value
  // leaves the dialog open, so button 2 is then clicked to end it; otherwise the command would not
  // return.
  auto run = [&](const char* text, int unitItem) {
    Answer<CResDlg>([&](CResDlg& d) {
      d.control_as<QComboBox>(CResDlg::kUnit)->setCurrentIndex(unitItem);
      d.SetDlgItemText(CResDlg::kValue, QString::fromUtf8(text));
      d.ClickButton(1);
      if (!d.ended()) d.ClickButton(2);
    });
    return RunResolutionCommand(v.view);
  };
  // 20 pixels per millimetre.
  EXPECT_TRUE(run("20", mm - 1));
  EXPECT_DOUBLE_EQ(v.view->save_info().resolution, 20000);
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"Settings", u"ResDlgCombo", -1), mm - 1);
  // A negative value is accepted and clears the calibration to 0, unlike the tiny value and the
  // text below, which are refused with a box each.
  EXPECT_TRUE(run("-3", mm - 1));  // not calibrated, no message
  EXPECT_EQ(v.view->save_info().resolution, 0);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(run("1e-43", mm - 1));  // 1e-40 pixels per metre
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(run("abc", mm - 1));
  EXPECT_EQ(boxes.size(), 2u);
  // A magnification shows its value in the unit and locks the edit; custom unlocks it.
  Answer<CResDlg>([&](CResDlg& d) {
    d.control_as<QComboBox>(CResDlg::kUnit)->setCurrentIndex(mm - 1);
    // Item 0 is the custom entry, so the table's first magnification is item 1. Its 2.5e6 pixels
    // per metre show as 2500 per millimetre.
    d.control_as<QComboBox>(CResDlg::kMagnification)->setCurrentIndex(1);
    EXPECT_EQ(d.GetDlgItemText(CResDlg::kValue), FormatResolution(2500));
    EXPECT_FALSE(d.IsControlEnabled(CResDlg::kValue));
    // Going back to custom keeps the 2500 in the field, so OK stores 2500 times 1000, the same
    // 2.5e6.
    d.control_as<QComboBox>(CResDlg::kMagnification)->setCurrentIndex(0);
    EXPECT_TRUE(d.IsControlEnabled(CResDlg::kValue));
    d.ClickButton(1);
  });
  EXPECT_TRUE(RunResolutionCommand(v.view));
  EXPECT_DOUBLE_EQ(v.view->save_info().resolution, 2.5e6);
}

TEST_F(Calibration, DpiDialogTakesWholeNonNegativeNumbersOnly) {
  ktest::MeasureView v;
  {
    // The number has its up-down arrows over the header's whole range, and they step from the value.
    CDpiDlg d;
    d.value = 3780;
    d.Create();
    auto* spin = d.control_as<QSpinBox>(CDpiDlg::kValue);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->minimum(), 0);
    EXPECT_EQ(spin->maximum(), 2147483647);
    EXPECT_EQ(d.GetDlgItemText(CDpiDlg::kValue), QStringLiteral("3780"));
    spin->stepUp();
    EXPECT_EQ(d.GetDlgItemText(CDpiDlg::kValue), QStringLiteral("3781"));
  }
  // A negative number, no text, one more than the largest 32-bit signed integer, and a fraction:
  // each leaves the dialog open and shows one box.
  for (const char* bad : {"-5", "", "2147483648", "12.5"}) {
    CDpiDlg d;
    d.Create();
    d.SetDlgItemText(CDpiDlg::kValue, QString::fromUtf8(bad));
    d.ClickButton(1);
    EXPECT_FALSE(d.ended()) << bad;
  }
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0], Tr(u"ids_integerinvalid"));
  Answer<CDpiDlg>([](CDpiDlg& d) {
    d.SetDlgItemText(CDpiDlg::kValue, QStringLiteral("3937"));
    d.ClickButton(1);
  });
  EXPECT_TRUE(RunDpiCommand(v.view));
  // The one number typed goes to both directions of the image header, and the image is marked as
  // modified.
  EXPECT_EQ(v.view->image()->header()->biXPelsPerMeter, 3937);
  EXPECT_EQ(v.view->image()->header()->biYPelsPerMeter, 3937);
  EXPECT_TRUE(v.view->state() & kviews::kStateImageModified);
}

TEST_F(Calibration, GreyValueOfTheAreaAndNoneForOtherDepths) {
  ktest::MeasureView v;
  kimage::Dib img = kimage::Dib::create(400, 300, 24);
  auto view = kimage::dib_view(&img);
  // Three bytes per pixel at 24 bits, all set to 100, so the mean grey is exactly 100 whatever the
  // weights of the colours. Going row by row leaves the row padding alone.
  for (int y = 0; y < view->height; ++y) std::memset(view->row(y), 100, size_t(view->width) * 3);
  // The pixels now belong to the view; neither img nor the row access taken from it may be used
  // after this.
  v.view->ReplaceImage(std::move(img));
  CGreycalibrationDlg::Toggle(v.view);
  CGreycalibrationDlg* g = CGreycalibrationDlg::Of(v.view);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->ValueText(), QStringLiteral("100.0"));
  CGreycalibrationDlg::Toggle(v.view);  // the command closes it again
  QApplication::processEvents();
  EXPECT_EQ(CGreycalibrationDlg::Of(v.view), nullptr);
  EXPECT_TRUE(IsGreyCalibrationDepth(48));
  EXPECT_FALSE(IsGreyCalibrationDepth(16));
  EXPECT_FALSE(IsGreyCalibrationDepth(1));
}

// The value is passed in and not read from the control, so the empty dialog is enough. With bounds
// 1 and 10, 5 passes silently, while 11 fails with one box that names the upper bound.
TEST_F(Calibration, RangeCheckOutsideTheBoundsShowsTheMessage) {
  CDpiDlg d;
  d.Create();
  EXPECT_TRUE(DdvIntRange(d, CDpiDlg::kValue, 5, 1, 10));
  EXPECT_FALSE(DdvIntRange(d, CDpiDlg::kValue, 11, 1, 10));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("10")));
}

}  // namespace
}  // namespace kmeasure
