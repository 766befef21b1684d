// The measurement options sheet: the general page and the two unit pages keep or restore the live
// settings by OK, Cancel and Apply; the add-unit dialog refuses bad units.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTableWidget>
#include <map>

#include "measure_ui/options/options_common.h"
#include "measure_ui/options/options_sheet.h"
#include "measure_ui/options/unit_pages.h"
#include "tests/measure_ui/options/options_fixture.h"
#include "tests/support/qt_app.h"

namespace kmeasure {
namespace {

// Opens the options sheet through ShowMeasurementOptions() with answers that work its controls as
// a user would, then compares the live Units() and Drawing(), the stored values, the message boxes
// and the host events with what OK, Apply or Cancel should leave. The unit page edits a copy of
// the table, so much of the checking is about when that copy becomes live. Smaller tests use the
// add-unit dialog, the unit page or the change notification without the sheet. This object is
// registered during static initialisation so that the application exists before the first test;
// GoogleTest owns it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

using Sheet = ktest::OptionsTest;

// Reads the registry and not Drawing(), so a test sees what was really stored and not just what is
// in memory.
std::optional<DWORD> StoredDword(const char16_t* name) {
  return kbase::SettingsStore::instance().registry().get_dword(kbase::Hive::CurrentUser, MeasureSettingsKey(), name);
}

TEST_F(Sheet, OpensOnTheAskedPageWithAllFivePagesListedInOrder) {
  Answer<CDefOptionSheet>([](CDefOptionSheet& s) {
    EXPECT_EQ(s.GetActiveIndex(), kPageAngleUnit);
    ASSERT_NE(s.navigation_list(), nullptr);
    QStringList titles;
    for (int i = 0; i < s.navigation_list()->count(); ++i) titles << s.navigation_list()->item(i)->text();
    EXPECT_EQ(titles, (QStringList{Tr(u"ids_general"), Tr(u"ids_lengthunit"), Tr(u"ids_angleunit"),
                                   Tr(u"ids_measurelist"), Tr(u"ids_object")}));
  });
  // The answer presses no button, so the sheet counts as not confirmed.
  EXPECT_FALSE(ShowMeasurementOptions(kPageAngleUnit));
}

// Alt and a letter reaches one control: a letter two visible controls share (a page's and the
// sheet's Apply) only moves the focus between them.
TEST_F(Sheet, EveryPageKeepsItsAltLettersApartFromTheSheetButtons) {
  Answer<CDefOptionSheet>([](CDefOptionSheet& s) {
    for (int page = 0; page < s.GetPageCount(); ++page) {
      ASSERT_TRUE(s.SetActivePage(page));
      // Started afresh for each page, since two pages never show together; the sheet's own buttons
      // are met again on every pass because the search covers the whole sheet.
      std::map<int, QString> taken;
      for (QWidget* w : s.findChildren<QWidget*>()) {
        // Asks for visibility relative to the sheet, so controls of the pages not on show drop out
        // even if the sheet itself is not on screen.
        if (!w->isVisibleTo(&s)) continue;
        QString text;
        // A label's letter acts only through its buddy, so labels without one are passed over.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy()) text = l->text();
        const QKeySequence m = QKeySequence::mnemonic(text);
        if (m.isEmpty()) continue;
        // emplace() keeps the first holder of a letter, so the failure message can name both
        // controls.
        const auto [at, fresh] = taken.emplace(m[0].toCombined(), text);
        EXPECT_TRUE(fresh) << s.GetPage(page)->title().toStdString() << ": " << text.toStdString() << " and "
                           << at->second.toStdString();
      }
    }
    s.ClickButton(ui::IDCANCEL);
  });
  ShowMeasurementOptions(kPageGeneral);
}

TEST_F(Sheet, NavigationWidthGrowsWithTitlesButStopsAt256) {
  // The widest title counts, raised to at least 64 and cut at 256: 20 becomes 64, 150 stays, 900
  // becomes 256. At 192 dpi the 8 and the upper limit double while the last 20 does not: 16 + 512
  // + 20 = 548.
  EXPECT_EQ(NavigationWidth({10, 20}, 96), 8 + 64 + 20);
  EXPECT_EQ(NavigationWidth({150}, 96), 8 + 150 + 20);
  EXPECT_EQ(NavigationWidth({900}, 96), 8 + 256 + 20);
  EXPECT_EQ(NavigationWidth({900}, 192), 16 + 512 + 20);
}

TEST_F(Sheet, HideMovingAloneLeavesApplyOffButOkStoresItAtOnce) {
  Answer<CDefOptionSheet>([](CDefOptionSheet& s) {
    CGeneralPage& g = s.general();
    g.ClickButton(CGeneralPage::kHideMoving);
    EXPECT_FALSE(s.IsControlEnabled(ui::ID_APPLY_NOW));
    // OK stores the page whether or not Apply is enabled, so a setting that does not light Apply
    // is still kept.
    s.ClickButton(ui::IDOK);
  });
  EXPECT_TRUE(ShowMeasurementOptions(kPageGeneral));
  EXPECT_TRUE(Drawing().hideMoving);
  EXPECT_EQ(StoredDword(u"HideMoving"), 1u);
}

TEST_F(Sheet, DecimalsFontAndColourApplyAndCancelKeepsTheRest) {
  Drawing().labelColor = 0x00FF00;
  Answer<CDefOptionSheet>([](CDefOptionSheet& s) {
    CGeneralPage& g = s.general();
    EXPECT_EQ(g.colorButton()->GetColor(), 0x00FF00);
    g.control_as<QComboBox>(CGeneralPage::kDecimals)->setCurrentIndex(4);
    EXPECT_TRUE(s.IsControlEnabled(ui::ID_APPLY_NOW));
    g.control_as<QSpinBox>(CGeneralPage::kFontSize)->setValue(30);
    g.colorButton()->SetColor(0x0000FF);  // red chosen explicitly
    s.ClickButton(ui::ID_APPLY_NOW);
    // Changed again after Apply, then cancelled: what Apply stored stays.
    g.control_as<QComboBox>(CGeneralPage::kDecimals)->setCurrentIndex(1);
    s.ClickButton(ui::IDCANCEL);
  });
  // False although values were stored: the result tells how the sheet was closed, and Cancel does
  // not undo the earlier Apply.
  EXPECT_FALSE(ShowMeasurementOptions(kPageGeneral));
  EXPECT_EQ(Units().decimals, 4);
  EXPECT_EQ(Drawing().labelFontSize, 30);
  EXPECT_EQ(Drawing().labelColor, 0x0000FFu);
  // Only the decimals change is reported to the host; font and colour raise no event, and neither
  // does the index 1 that Cancel threw away.
  EXPECT_EQ(events, std::vector<int>{kEvDecimals});
  // Stored red is the automatic colour: the button shows "automatic" next time.
  Answer<CDefOptionSheet>([](CDefOptionSheet& s) { EXPECT_EQ(s.general().colorButton()->GetColor(), -1); });
  ShowMeasurementOptions(kPageGeneral);
}

TEST_F(Sheet, FontSizeOutOfRangeKeepsTheSheetOpen) {
  int stepped = 0;
  Answer<CDefOptionSheet>([&](CDefOptionSheet& s) {
    auto* spin = s.general().control_as<QSpinBox>(CGeneralPage::kFontSize);
    spin->setRange(0, 999);  // what a typed text could hold
    spin->setValue(200);
    s.ClickButton(ui::IDOK);
    EXPECT_FALSE(s.ended());
    EXPECT_EQ(boxes.size(), 1u);
    // Typed as a person does: what was typed stays in the box through Return and leaving it, and
    // is refused.
    spin->setRange(kLabelFontMin, kLabelFontMax);
    // A valid size is stored first, so the typed 3 is the only pending change when Apply is
    // checked below.
    spin->setValue(20);
    s.ClickButton(ui::ID_APPLY_NOW);
    auto* line = spin->findChild<QLineEdit*>();
    line->selectAll();
    QKeyEvent three(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    QApplication::sendEvent(line, &three);
    EXPECT_TRUE(s.IsControlEnabled(ui::ID_APPLY_NOW));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);  // the box takes Return first
    QApplication::sendEvent(spin, &enter);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);  // and leaving it
    QApplication::sendEvent(spin, &out);
    // A plain QSpinBox would correct an unfinished entry on Return or on losing focus; here the
    // out-of-range 3 must survive so that OK can refuse it.
    EXPECT_EQ(spin->text(), QStringLiteral("3"));
    s.ClickButton(ui::IDOK);
    EXPECT_FALSE(s.ended());
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(spin->text(), QStringLiteral("3"));
    // An arrow key steps from the number shown and forgets the typing.
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(spin, &up);
    EXPECT_NE(spin->text(), QStringLiteral("3"));
    stepped = spin->value();
    s.ClickButton(ui::ID_APPLY_NOW);
    // Still two boxes: the stepped value is back in range, so Apply takes it, and the Cancel that
    // follows leaves it stored.
    EXPECT_EQ(boxes.size(), 2u);
    s.ClickButton(ui::IDCANCEL);
  });
  ShowMeasurementOptions(kPageGeneral);
  EXPECT_EQ(Drawing().labelFontSize, stepped);
}

// Takes the place of the measurement list; only full redraws are counted, since that is the call
// an option change makes here.
struct CountingList final : MeasureListPane {
  int redraws = 0;
  void RebuildRows() override {}
  void SyncRows() override {}
  void RedrawAll() override { ++redraws; }
  void RedrawRows(const LayerEventData&, bool) override {}
  void SyncSelection() override {}
};
struct CountingProperties final : PropertyPane {
  bool visible = false;
  int refreshes = 0, rebuilds = 0;
  bool IsVisible() const override { return visible; }
  void Rebuild() override { ++rebuilds; }
  void RefreshValues() override { ++refreshes; }
  void RefreshShape(bool) override {}
  void RefreshAppearance() override {}
  void ForgetShown() override {}
};

TEST_F(Sheet, UnitChangesReachThePanesUnlessABlobIsBeingRead) {
  CountingList list;
  CountingProperties props;
  Hub().measurePane = &list;
  Hub().propertyPane = &props;
  NotifyMeasureOptionChanged(kEvDecimals, true);  // a hidden property pane is left alone
  EXPECT_EQ(list.redraws, 1);
  EXPECT_EQ(props.refreshes, 0);
  props.visible = true;
  // As the counts show, the second argument brings a list redraw and the third a rebuild of the
  // property pane: redraws stays at 1 while rebuilds rises.
  NotifyMeasureOptionChanged(kEvShowAllAngles, false, true);
  EXPECT_EQ(props.rebuilds, 1);
  Hub().suppressed = true;
  // Otherwise this would bring redraws to 2 and add a third event; while suppressed is set,
  // neither the list nor the host hears of it.
  NotifyMeasureOptionChanged(kEvUnitTable, true);
  Hub().suppressed = false;
  EXPECT_EQ(list.redraws, 1);
  EXPECT_EQ(events, (std::vector<int>{kEvDecimals, kEvShowAllAngles}));
  // The hub holds plain pointers to these locals and TearDown does not reset them, so they must be
  // cleared before the test returns.
  Hub().measurePane = nullptr;
  Hub().propertyPane = nullptr;
}

// ---- units ---------------------------------------------------------------------------------------------

struct AddCase {
  const char* name;
  const char* ratio;
  const char* symbol;
  const char16_t* failure;  // null: accepted
};

TEST_F(Sheet, AddUnitDialogChecksNameSymbolAndRatio) {
  const UnitTable t = Units();
  const QString mm = QString::fromUtf16(t.slots[3].name);
  // At the limits, 1e-36 and 1e36 are refused while 1.5e-36 passes. "12abc" fails because the
  // whole text must be a number, not just its start. A name of spaces counts as empty.
  const AddCase cases[] = {
      {"Furlong", "4.97097e-3", "fur", nullptr}, {"", "1", "x", u"ids_errnullname"},
      {"   ", "1", "x", u"ids_errnullname"},     {"F", "1", "", u"ids_unitsymbol"},
      {"F", "1e-36", "f", u"ids_invalidratio"},  {"F", "1.5e-36", "f", nullptr},
      {"F", "1e36", "f", u"ids_invalidratio"},   {"F", "12abc", "f", u"ids_invalidratio"},
      {"F", "-3", "f", u"ids_invalidratio"},
  };
  for (const AddCase& c : cases) {
    CAddunitDlg d(&t);
    d.Create();
    d.SetDlgItemText(CAddunitDlg::kName, QString::fromUtf8(c.name));
    d.SetDlgItemText(CAddunitDlg::kRatio, QString::fromUtf8(c.ratio));
    d.SetDlgItemText(CAddunitDlg::kSymbol, QString::fromUtf8(c.symbol));
    const auto f = d.Validate(true);
    if (c.failure) EXPECT_EQ(std::u16string_view(f.key ? f.key : u""), c.failure) << c.name << " " << c.ratio;
    else EXPECT_EQ(f.key, nullptr) << c.name << " " << c.ratio;
    EXPECT_EQ(d.IsControlEnabled(1), c.failure == nullptr) << c.ratio;
  }
  // Name and symbol clashes only count on OK, without regard to case.
  CAddunitDlg d(&t);
  d.Create();
  EXPECT_EQ(d.GetDlgItemText(CAddunitDlg::kRatio), QStringLiteral("1"));  // the ratio the dialog is given
  // Slot 3's name in capitals behind two spaces: the clash leaves OK enabled and is found only on
  // the click, after trimming and ignoring case.
  d.SetDlgItemText(CAddunitDlg::kName, QStringLiteral("  ") + mm.toUpper());
  d.SetDlgItemText(CAddunitDlg::kRatio, QStringLiteral("5"));
  d.SetDlgItemText(CAddunitDlg::kSymbol, QStringLiteral("zz"));
  EXPECT_TRUE(d.IsControlEnabled(1));
  d.ClickButton(1);
  EXPECT_FALSE(d.ended());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], Tr(u"ids_sameunit"));
  EXPECT_EQ(d.GetDlgItemText(CAddunitDlg::kName), mm.toUpper());  // trimmed back into the field
}

TEST_F(Sheet, UnitPageAddsDeletesAndAppliesOnlyOnApply) {
  Units().lengthUnit = 3;
  const int used = Units().UsedCount();
  // Numbers the units Span1 and Span2, so that neither names nor symbols clash and both additions
  // are accepted.
  int added = 0;
  Answer<CAddunitDlg>([&added](CAddunitDlg& d) {
    ++added;
    d.SetDlgItemText(CAddunitDlg::kName, QStringLiteral("Span%1").arg(added));
    d.SetDlgItemText(CAddunitDlg::kRatio, QStringLiteral("4.5"));
    d.SetDlgItemText(CAddunitDlg::kSymbol, QStringLiteral("sp%1").arg(added));
    d.ClickButton(1);
  });
  // Both answers are needed: the add dialog opens inside this handler and is passed on by type to
  // the answer above.
  Answer<CDefOptionSheet>([&](CDefOptionSheet& s) {
    CUnitPage& p = s.lengthUnit();
    ASSERT_EQ(p.list()->rowCount(), used);
    // Every heading fits its column at the page's widths.
    const int widths[] = {120, 70, 56, 70, 80};
    const QHeaderView* header = p.list()->horizontalHeader();
    for (int c = 0; c < 5; ++c)
      EXPECT_LE(header->fontMetrics().horizontalAdvance(p.list()->horizontalHeaderItem(c)->text()) + 8,
                widths[c] * p.list()->logicalDpiX() / 96)
          << c;
    p.SelectRow(1);
    EXPECT_FALSE(p.IsControlEnabled(CUnitPage::kDelete));  // built in
    p.ClickButton(CUnitPage::kAdd);
    p.ClickButton(CUnitPage::kAdd);  // a second user unit
    ASSERT_EQ(p.list()->rowCount(), used + 2);
    EXPECT_EQ(Units().UsedCount(), used);  // the live table waits for Apply
    // Marks the second new unit: Span1 is row used, Span2 is row used + 1. Deleting Span1 moves
    // Span2 up to row used, and current has to move with it.
    p.ClickCurrentMark(used + 1);
    EXPECT_EQ(p.current, used + 1);
    // Deleting a unit before the current one keeps the same unit current.
    p.SelectRow(used);
    EXPECT_TRUE(p.IsControlEnabled(CUnitPage::kDelete));
    p.ClickButton(CUnitPage::kDelete);
    EXPECT_EQ(p.current, used);
    EXPECT_EQ(p.list()->item(used, 4)->text(), QStringLiteral("4.5"));
    s.ClickButton(ui::IDOK);
  });
  EXPECT_TRUE(ShowMeasurementOptions(kPageLengthUnit));
  EXPECT_EQ(Units().UsedCount(), used + 1);
  EXPECT_EQ(Units().lengthUnit, used);
  EXPECT_EQ(std::u16string(Units().slots[size_t(used)].abbreviation), u"sp2");
  // Two additions, a deletion and a new current unit reach the host as one event, sent when OK
  // applies the table.
  EXPECT_EQ(events, std::vector<int>{kEvUnitTable});
  // The unit file written at exit carries the new unit and the current one.
  ASSERT_TRUE(SaveUnits().ok);
  // Resetting the table first makes sure that what follows was read from the file and not left in
  // memory.
  Units() = DefaultUnitTable();
  LoadUnits();
  EXPECT_EQ(std::u16string(Units().slots[size_t(used)].abbreviation), u"sp2");
  EXPECT_EQ(Units().lengthUnit, used);
  // Deleting the current unit selects the pixel unit; Cancel throws it away.
  Answer<CDefOptionSheet>([&](CDefOptionSheet& s) {
    s.lengthUnit().DeleteRow(used);
    EXPECT_EQ(s.lengthUnit().current, 0);
    s.ClickButton(ui::IDCANCEL);
  });
  ShowMeasurementOptions(kPageLengthUnit);
  EXPECT_EQ(Units().lengthUnit, used);
}

TEST_F(Sheet, AFullUnitTableRefusesAnotherUnit) {
  CUnitPage p;
  // Fills the page's own table from the first free slot to the last, with a different name and
  // symbol each time so that only the lack of room can cause the refusal below.
  for (int i = p.table.UsedCount(); i < kUnitSlots; ++i)
    ASSERT_TRUE(p.AddUnit(QStringLiteral("U%1").arg(i), QStringLiteral("u%1").arg(i), 2.0));
  const UnitTable before = p.table;
  EXPECT_FALSE(p.AddUnit(QStringLiteral("More"), QStringLiteral("m2"), 2.0));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], Tr(u"ids_toomanyunit"));
  // The refused unit must not have overwritten an occupied slot.
  EXPECT_EQ(std::u16string(p.table.slots[23].name), std::u16string(before.slots[23].name));
}

TEST_F(Sheet, AnglePageAppliesUnitAndShowAllSeparately) {
  Answer<CDefOptionSheet>([](CDefOptionSheet& s) {
    CAunitPage& a = s.angleUnit();
    a.control_as<QComboBox>(CAunitPage::kUnit)->setCurrentIndex(2);
    a.ClickButton(CAunitPage::kShowAll);
    EXPECT_TRUE(s.IsControlEnabled(ui::ID_APPLY_NOW));
    s.ClickButton(ui::IDOK);
  });
  ShowMeasurementOptions(kPageAngleUnit);
  EXPECT_EQ(Units().angleUnit, 2);
  EXPECT_TRUE(Drawing().showAllAngle);
  // Two settings on one page give two events, the unit first and the show-all flag second.
  EXPECT_EQ(events, (std::vector<int>{kEvAngleUnit, kEvShowAllAngles}));
}

}  // namespace
}  // namespace kmeasure
