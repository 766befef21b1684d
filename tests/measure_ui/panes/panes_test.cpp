// The property pane, the layer pane, the name, length and text dialogs and the objects' clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "measure/layers/services.h"
#include "measure_ui/panes/annotation_dialogs.h"
#include "measure_ui/panes/layer_dialogs.h"
#include "measure_ui/panes/layer_pane.h"
#include "measure_ui/panes/measure_ui.h"
#include "measure_ui/panes/name_dialog.h"
#include "measure_ui/panes/preset_manager.h"
#include "measure_ui/panes/property_pane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/message_box.h"
#include "tests/measure/tools/view_fixture.h"
#include "tests/support/slowdown.h"

namespace kmeasure {
namespace {

using ktest::MeasureView;

// Drives the property pane, the layer pane and their dialogs against a real measuring view, and
// checks both what the widgets show and what the shapes and layers hold afterwards. Line draws a
// horizontal line from (10,10) to (110,10) by simulated clicks; its 100 pixels read as 10.00, so
// later lengths follow at 0.1 per pixel. Modal dialogs are answered by code: Answer installs a
// runner, and the runner fills the controls and presses button 1 for OK or 2 for Cancel. The
// runner, the message box sink, Units and Defs are shared by the whole process, so what one test
// leaves there is seen by the next.
struct Line {
  MeasureView view;
  Shape* line = nullptr;
  Line() {
    view.mode(kDrawLine);
    // The first click sets the start, the move carries the loose end along, and the second click
    // fixes it and finishes the shape.
    view.click(10, 10);
    view.move(110, 10);
    view.click(110, 10);
    line = view.last();
  }
};

TEST(PropertyPane, FollowsHandleDragsInPlaceAndEditsCoordinates) {
  // Declared before the view, so the view and its shapes are destroyed while the pane still
  // exists.
  CPropertyPane pane;
  pane.show();
  Line f;
  pane.Rebuild();
  ASSERT_EQ(pane.Shown(), f.line);
  QTreeWidgetItem* calc = pane.group(CPropertyPane::kCalculation);
  ASSERT_GT(calc->childCount(), 0);
  int length = -1;  // the row that shows the length
  // The row is found by its value, not by its position, so the order of the calculation rows does
  // not matter.
  for (int i = 0; i < calc->childCount(); ++i)
    if (calc->child(i)->text(1) == QStringLiteral("10.00")) length = i;
  ASSERT_GE(length, 0);
  // Taken once the pane is filled: a later equal count and an unchanged first item prove that a
  // change was written into the existing rows. The index and the item pointers used below hold
  // only as long as no rebuild happens.
  const int builds = pane.rebuilds();
  QTreeWidgetItem* first = calc->child(0);

  f.view.mode(kDrawSelect);
  f.view.layers().view->Select(f.line, true, false);
  // The press lands exactly on the line's second end, so the drag moves that end and not the whole
  // line: 10 to 210 is 200 pixels, shown as 20.00.
  f.view.press(110, 10);
  f.view.move(210, 10, kviews::kMkLButton);
  f.view.release(210, 10);
  EXPECT_EQ(calc->child(length)->text(1), QStringLiteral("20.00"));
  EXPECT_EQ(pane.rebuilds(), builds);  // refreshed in place
  EXPECT_EQ(calc->child(0), first);

  // Coordinates: the second point's X typed in moves the end of the line; a value the object
  // refuses shows the old one again.
  CPropertyItem* x2 = pane.FindItem(1 | kItemCoordinate, kTagX);
  ASSERT_NE(x2, nullptr);
  // Point indices in the item's key start at 0, so 1 is the end of the line. X 60 leaves 50
  // pixels, which reads as 5.00.
  pane.EditItem(x2, 60);
  EXPECT_EQ(f.line->bounds.right, 60);
  EXPECT_EQ(calc->child(length)->text(1), QStringLiteral("5.00"));
  EXPECT_EQ(x2->text(1), QStringLiteral("60"));
  EXPECT_EQ(pane.rebuilds(), builds);
}

TEST(PropertyPane, ForgetsAnObjectThatWasDeleted) {
  CPropertyPane pane;
  pane.show();
  Line f;
  pane.Rebuild();
  // The pane holds a pointer to this shape and gets no Rebuild call here; it has to drop the
  // pointer and the rows because of the deletion itself.
  f.view.layer()->DeleteShape(f.line);
  EXPECT_EQ(pane.Shown(), nullptr);
  EXPECT_EQ(pane.group(CPropertyPane::kCalculation)->childCount(), 0);
}

// Runs a dialog's modal loop with a function that fills it in and presses a button.
template <class F>
void Answer(F fill) {
  // The function is copied into the runner, but what it captured by reference is not, so those
  // variables must live until the dialog has run. The runner stays installed until another one
  // replaces it or an empty one clears it.
  ui::Dialog::set_modal_runner([fill](ui::Dialog& d) { fill(d); });
}

TEST(LayerPane, RowsMarksAndCommands) {
  MeasureView v;
  CLayerPane pane;
  ASSERT_EQ(pane.list()->topLevelItemCount(), 1);  // no layers: the background alone
  pane.list()->topLevelItem(0)->setSelected(true);
  // The background is no layer, so there is nothing to remove, rename or show.
  for (std::uint32_t id : {kCmdLayerRemove, kCmdLayerRename, kCmdLayerShow}) EXPECT_FALSE(pane.Enabled(id)) << id;
  for (int i = 0; i < 3; ++i) v.layers().CreateLayer();
  // Row 0 is the background, so a layer's row is its index plus one: layer 1 is row 2, the only
  // row with a mark in column 1.
  v.layers().SetCurrentLayer(1);
  ASSERT_EQ(pane.list()->topLevelItemCount(), 4);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(pane.list()->topLevelItem(r)->checkState(1) == Qt::Checked, r == 2) << r;
  pane.list()->topLevelItem(2)->setSelected(true);
  // Enabled goes by the selected rows, while MenuEnabled is asked about the row it is given.
  EXPECT_FALSE(pane.Enabled(kCmdLayerRemove));  // the current layer's row
  EXPECT_FALSE(pane.Enabled(kCmdLayerShow));
  EXPECT_FALSE(pane.MenuEnabled(kMenuLayerRemove, 2));
  EXPECT_TRUE(pane.MenuEnabled(kMenuLayerRemove, 3));
  EXPECT_TRUE(pane.MenuEnabled(kMenuLayerCurrent, 0));  // the background: no current layer
  EXPECT_FALSE(pane.MenuEnabled(kMenuLayerRename, 0));
  // Its visibility mark cannot be cleared.
  pane.list()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(v.layers().layers[1]->visible, 1u);
  // The refused change must be undone in the widget as well, or the row would show a hidden layer
  // that is still visible.
  EXPECT_EQ(pane.list()->topLevelItem(2)->checkState(0), Qt::Checked);
  // Another layer's mark hides it; its current mark makes it current.
  pane.list()->topLevelItem(3)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(v.layers().layers[2]->visible, 0u);
  pane.list()->topLevelItem(3)->setCheckState(1, Qt::Checked);
  // Row 3 stands for layer index 2.
  EXPECT_EQ(v.layers().currentIndex, 2);
  // Ctrl+C copies the selected rows.
  pane.list()->clearSelection();
  pane.list()->topLevelItem(0)->setSelected(true);
  pane.list()->topLevelItem(1)->setSelected(true);
  QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier);  // ahead of the frame's Copy
  // A key event starts out accepted. Without this the check below would pass even if the list did
  // nothing with it.
  override.ignore();
  QApplication::sendEvent(pane.list(), &override);
  EXPECT_TRUE(override.isAccepted());
  // The override only claims the key; the copy itself happens on the key press that follows.
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QApplication::sendEvent(pane.list(), &copy);
  const QString bg = QString::fromStdU16String(LayerBackgroundText());
  // The two mark columns have no text, so each line begins with two tabs before the name. Lines
  // are joined by a line feed, with none after the last.
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("\t\t") + bg + QStringLiteral("\n\t\t") + pane.list()->topLevelItem(1)->text(2));
}

// "Clear all objects" follows objects drawn and deleted, which no layer event tells the pane; rows
// keep the owner-drawn list's minimum height.
TEST(LayerPane, ClearObjectsFollowsTheObjectsAndRowsAreTallEnough) {
  CLayerPane pane;
  pane.resize(240, 200);
  pane.show();
  Line f;
  // Waits until the command has the wanted state or the time is up, since the pane notices drawn
  // and deleted objects only after a delay.
  auto enabledSoon = [&](bool want) {
    QElapsedTimer t;
    t.start();
    while (pane.action(kCmdLayerClearObjects)->isEnabled() != want && t.elapsed() < ktest::scaled_ms(3000)) {
      // A short event loop lets the pane's own timers and events run between two looks at the
      // action; a plain sleep would block them.
      QEventLoop idle;
      QTimer::singleShot(20, &idle, &QEventLoop::quit);
      idle.exec();
    }
    // Read once more, so that running out of time gives false.
    return pane.action(kCmdLayerClearObjects)->isEnabled() == want;
  };
  EXPECT_TRUE(enabledSoon(true));
  f.view.layer()->DeleteShape(f.line);
  EXPECT_TRUE(enabledSoon(false));
  // The minimum is 20 pixels at 96 dpi and grows with the resolution: at 144 dpi it is 20 * 144 /
  // 96 = 30.
  const int dpi = pane.list()->logicalDpiY();
  EXPECT_GE(pane.list()->visualItemRect(pane.list()->topLevelItem(0)).height(), 20 * dpi / 96);
}

TEST(LayerPane, NewAndRenameAskAboutTakenNames) {
  MeasureView v;
  CLayerPane pane;
  v.layers().CreateLayer(u"Cells");
  ktest::LayerBoxAnswers answers;
  // With No as the answer, the taken name is refused: the command returns false and the layer
  // count stays at 1.
  answers.answer = kIdNo;
  Answer([](ui::Dialog& d) {
    d.SetDlgItemText(CNameDlg::kEdit, QStringLiteral("Cells"));
    d.ClickButton(1);
  });
  EXPECT_FALSE(NewLayerCommand(&pane));
  EXPECT_EQ(answers.asked, std::vector<std::u16string>{u"ids_layersamename"});
  EXPECT_EQ(v.layers().layers.size(), 1u);
  // Renaming to its own name asks nothing; the row count stays.
  answers.asked.clear();
  // The runner from above is still installed and types "Cells" again, which is this layer's own
  // name and therefore not a clash.
  EXPECT_TRUE(RenameLayerCommand(&v.layers(), &pane, 0));
  EXPECT_TRUE(answers.asked.empty());
  // The background and one layer.
  EXPECT_EQ(pane.list()->topLevelItemCount(), 2);
  Answer([](ui::Dialog& d) {
    // The blanks around the name are removed before it is stored.
    d.SetDlgItemText(CNameDlg::kEdit, QStringLiteral("  Nuclei "));
    d.ClickButton(1);
  });
  EXPECT_TRUE(NewLayerCommand(&pane));
  EXPECT_EQ(v.layers().layers.back()->Name(), u"Nuclei");
  EXPECT_EQ(pane.list()->topLevelItemCount(), 3);
  ui::Dialog::set_modal_runner({});
}

TEST(LayerDialogs, CurrentRemoveAndShowHideWorkOnTheViewsLayers) {
  MeasureView v;
  CLayerManager& m = v.layers();
  // The middle layer has an empty name, so the list must show the text LayerRowText makes for it.
  for (const char16_t* n : {u"A", u"", u"C"}) m.CreateLayer(n);
  m.SetCurrentLayer(1);
  QStringList listed;
  Answer([&](ui::Dialog& d) {
    auto* c = d.control_as<QComboBox>(CLayerCurrentDlg::kLayers);
    for (int i = 0; i < c->count(); ++i) listed << c->itemText(i);
    EXPECT_EQ(c->currentIndex(), 2);  // current index + 1
    c->setCurrentIndex(0);            // the background
    d.ClickButton(1);
  });
  EXPECT_TRUE(CurrentLayerCommand(&m, v.view));
  EXPECT_EQ(listed, (QStringList{QString::fromStdU16String(LayerBackgroundText()), QStringLiteral("A"),
                                 QString::fromStdU16String(LayerRowText(*m.layers[1])), QStringLiteral("C")}));
  // Entry 0 is the background, which is stored as current index -1, meaning no current layer.
  EXPECT_EQ(m.currentIndex, -1);

  m.SetCurrentLayer(0);
  ktest::LayerBoxAnswers answers;  // the manager asks before removing
  Answer([](ui::Dialog& d) {
    auto* c = d.control_as<QComboBox>(CLayerDeleteDlg::kLayers);
    EXPECT_EQ(c->currentIndex(), 0);
    // Removing the last entry must leave A in front, with two layers remaining.
    c->setCurrentIndex(2);
    d.ClickButton(1);
  });
  EXPECT_TRUE(RemoveLayerCommand(&m, v.view));
  ASSERT_EQ(m.layers.size(), 2u);
  EXPECT_EQ(m.layers[0]->Name(), u"A");

  // Show/Hide: a double-click on the name of a hidden layer checks it, the current layer stays;
  // Cancel changes nothing, OK applies.
  m.layers[1]->visible = 0;
  // Cancel has to come first. Each pass expects to find layer 1 hidden, and OK makes it visible
  // for good.
  for (int button : {2, 1}) {
    Answer([button](ui::Dialog& d) {
      auto& dlg = static_cast<CLayerManageDlg&>(d);
      // An ASSERT in here leaves only this function, not the whole test; the loop then goes on to
      // the check after the command.
      ASSERT_EQ(dlg.list()->topLevelItemCount(), 2);
      EXPECT_EQ(dlg.list()->topLevelItem(1)->checkState(CLayerManageDlg::kColVisible), Qt::Unchecked);
      // The signal is emitted directly, so no mouse position on the row is needed.
      Q_EMIT dlg.list()->itemDoubleClicked(dlg.list()->topLevelItem(1), CLayerManageDlg::kColName);
      EXPECT_EQ(dlg.list()->topLevelItem(1)->checkState(CLayerManageDlg::kColVisible), Qt::Checked);
      dlg.ToggleRow(0);  // the current layer
      // Working holds the dialog's own copy of the visibility flags. The layers take it over on
      // OK, which is why Cancel leaves layer 1 hidden although its box was checked.
      EXPECT_EQ(dlg.Working()[0], 1);
      d.ClickButton(button);
    });
    ManageLayersCommand(&m, v.view);
    EXPECT_EQ(m.layers[1]->visible, button == 1 ? 1u : 0u) << button;
  }
  ui::Dialog::set_modal_runner({});
}

TEST(LayerDialogs, TheViewsLayerMenuReachesThem) {
  InstallMeasureUi();
  MeasureView v;
  // Asks the view for a command's state as a menu would: only the id is filled in, and the view
  // sets the rest.
  auto enabled = [&](std::uint32_t id) {
    ui::CommandState s;
    s.id = id;
    v.view->OnUpdateCmd(s);
    return s.enabled;
  };
  EXPECT_TRUE(enabled(kviews::cmd::kLayerNew));
  // Without layers only New: there is no layer to choose, remove, show or rename.
  for (std::uint32_t id : {kviews::cmd::kLayerRemove, kviews::cmd::kLayerCurrent, kviews::cmd::kLayerShowHide,
                           kviews::cmd::kLayerRename})
    EXPECT_FALSE(enabled(id)) << id;
  Answer([](ui::Dialog& d) {
    d.SetDlgItemText(CNameDlg::kEdit, QStringLiteral("Nuclei"));
    d.ClickButton(1);
  });
  // The command runs the dialog before it returns, so the runner can be cleared straight after it.
  EXPECT_TRUE(v.view->OnCmdMsg(kviews::cmd::kLayerNew, 0));
  ui::Dialog::set_modal_runner({});
  ASSERT_EQ(v.layers().layers.size(), 1u);
  EXPECT_EQ(v.layers().layers[0]->Name(), u"Nuclei");
  for (std::uint32_t id : {kviews::cmd::kLayerRemove, kviews::cmd::kLayerCurrent, kviews::cmd::kLayerShowHide,
                           kviews::cmd::kLayerRename})
    EXPECT_TRUE(enabled(id)) << id;
}

// The layer and preset dialogs as a person sees them: every button shows its whole text; the
// pictures stay beside the build for a look.
TEST(PanesDialogsOnScreen, ButtonsFitTheirTexts) {
  MeasureView v;
  CLayerManager& m = v.layers();
  for (const char16_t* n : {u"Cells", u"Nuclei"}) m.CreateLayer(n);
  // Put into the shared definitions before the preset dialog is built, and taken out again at the
  // end so that other tests do not meet them.
  Defs().columnPresets = std::vector<ColumnPreset>{{u"Lengths and areas", {}}, {u"All columns", {}}};
  CLayerCurrentDlg current(&m);
  CLayerManageDlg manage(&m);
  CColpresetManDlg presets;
  int n = 0;
  for (ui::Dialog* d : std::initializer_list<ui::Dialog*>{&current, &manage, &presets}) {
    // Create and show, not DoModal: the three dialogs stay on screen without a modal loop, so no
    // runner is needed.
    d->Create();
    d->show();
    // Lets the layout settle; before that the button widths are not the final ones.
    QApplication::processEvents();
    d->grab().save(QStringLiteral(K_BINARY_DIR "/panes_dialog_%1.png").arg(n++));
    // The ampersand only marks the shortcut letter and takes no room on the button, so it is left
    // out of the measured text.
    for (QPushButton* b : d->findChildren<QPushButton*>())
      EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text().remove(QLatin1Char('&'))))
          << b->text().toStdString();
    d->EndDialog(2);
  }
  EXPECT_EQ(manage.list()->topLevelItemCount(), 2);
  Defs().columnPresets.reset();
}

TEST(ScalebarDialogs, LengthsAndPixelsAreChecked) {
  struct Case {
    const char* text;
    double ratio;
    std::optional<double> metres;
  };
  // The ratio is the number of units in a metre: 12.5 / 1000 = 0.0125. Blanks around the number
  // are accepted; trailing letters, zero, negative numbers and an empty text give no value.
  const Case lengths[] = {{"12.5", 1000, 0.0125},        {" 3 ", 1, 3.0},
                          {"12.5x", 1000, std::nullopt}, {"0", 1000, std::nullopt},
                          {"-2", 1000, std::nullopt},    {"", 1000, std::nullopt}};
  for (const Case& c : lengths) {
    const auto m = ParseScalebarLength(QString::fromLatin1(c.text), c.ratio);
    // Both sides must agree on having a value before either is dereferenced.
    ASSERT_EQ(m.has_value(), c.metres.has_value()) << c.text;
    if (m) {
      EXPECT_DOUBLE_EQ(*m, *c.metres) << c.text;
    }
  }
  // Both limits belong to the range 10 to 10000, so these are the first value below it, the last
  // one in it and the first one above.
  EXPECT_EQ(ParseScalebarPixels(QStringLiteral("9")), std::nullopt);
  EXPECT_EQ(ParseScalebarPixels(QStringLiteral("10000")), 10000);
  EXPECT_EQ(ParseScalebarPixels(QStringLiteral("10001")), std::nullopt);
}

TEST(ScalebarDialogs, PixelUnitOpensWithNoUnitAndOkDisabled) {
  // Unit 0 is the pixel, which cannot measure a real length and so is not offered in the list.
  Units().lengthUnit = 0;
  CScalebarlenDlg d;
  // Starts as the opposite of what is expected, as does the selection, so the test fails if the
  // runner never runs.
  bool okEnabled = true;
  int entries = 0, selected = 0;
  Answer([&](ui::Dialog& dlg) {
    okEnabled = dlg.control(1)->isEnabled();
    entries = dlg.control_as<QComboBox>(CScalebarlenDlg::kUnits)->count();
    selected = dlg.control_as<QComboBox>(CScalebarlenDlg::kUnits)->currentIndex();
    // The list leaves out the pixel at slot 0, so a unit's position is its slot less one. A unit
    // has to be chosen before OK can be pressed.
    dlg.control_as<QComboBox>(CScalebarlenDlg::kUnits)->setCurrentIndex(ktest::kMillimetreSlot - 1);
    dlg.SetDlgItemText(CScalebarlenDlg::kEdit, QStringLiteral("12.5"));
    dlg.ClickButton(1);
  });
  EXPECT_EQ(d.DoModal(), 1);
  EXPECT_FALSE(okEnabled);
  EXPECT_EQ(selected, -1);
  EXPECT_EQ(entries, Units().UsedCount() - 1);  // every used unit but the pixel
  EXPECT_DOUBLE_EQ(d.metres, 0.0125);
  ui::Dialog::set_modal_runner({});
}

// The pixel length is typed into an edit with its up-down control (10..10000); OK checks the text.
TEST(ScalebarDialogs, PixelLengthHasItsUpDownAndOkChecksTheRange) {
  // The warning is compared word for word below, so the English texts must be loaded first. The
  // path is widened one character at a time, which suits ASCII.
  const std::string texts = std::string(K_SOURCE_DIR) + "/resources/tavrin";
  tavrin_init(std::u16string(texts.begin(), texts.end()).c_str(), u"en");
  std::vector<QString> warnings;
  // Takes the place of the real box, which would wait for a click, and keeps the text for the
  // checks.
  ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    warnings.push_back(r.text);
    return ui::IDOK;
  });
  struct Case {
    const char* typed;
    int result;  // 0: the dialog stays open with the warning
  };
  for (const Case c : {Case{"9", 0}, Case{"10000", 10000}, Case{"10", 10}}) {
    warnings.clear();
    CScalebarpxdlg d;
    // A start value that no case types, so an unchanged result can be told from an accepted one.
    d.pixels = 250;
    int lo = 0, hi = 0, shown = 0;
    bool stayedOpen = false;
    Answer([&](ui::Dialog& dlg) {
      auto* spin = dlg.control_as<QSpinBox>(CScalebarpxdlg::kEdit);
      ASSERT_NE(spin, nullptr);
      lo = spin->minimum();
      hi = spin->maximum();
      shown = dlg.GetDlgItemText(CScalebarpxdlg::kEdit).toInt();
      // The keys go to the spin box's inner edit. Setting the value through the spin box would
      // clamp 9 to 10 and the refusal would never be reached.
      QLineEdit* line = spin->findChild<QLineEdit*>();
      line->selectAll();
      QTest::keyClicks(line, QString::fromLatin1(c.typed));
      dlg.ClickButton(1);
      stayedOpen = dlg.isVisible() || !warnings.empty();
      // After a refusal the dialog is still up, so Cancel ends it.
      if (!warnings.empty()) dlg.ClickButton(2);
    });
    const int rc = d.DoModal();
    EXPECT_EQ(lo, kScalebarMinPixels);
    EXPECT_EQ(hi, kScalebarMaxPixels);
    EXPECT_EQ(shown, 250);
    if (c.result) {
      EXPECT_EQ(rc, 1) << c.typed;
      EXPECT_EQ(d.pixels, c.result) << c.typed;
      EXPECT_TRUE(warnings.empty()) << c.typed;
    } else {
      EXPECT_TRUE(stayedOpen) << c.typed;
      // Guards the access to the first warning, and shows that one press of OK warns just once.
      ASSERT_EQ(warnings.size(), 1u) << c.typed;
      EXPECT_EQ(warnings[0], QStringLiteral("Enter an integer between 10 and 10000.")) << c.typed;
      EXPECT_EQ(d.pixels, 250) << c.typed;
    }
  }
  ui::Dialog::set_modal_runner({});
  ui::set_message_box_sink({});
}

TEST(TextDialog, KeepsLineBreaks) {
  CTextDlg d;
  d.text = std::u16string(u"start");
  Answer([](ui::Dialog& dlg) {
    auto& t = static_cast<CTextDlg&>(dlg);
    t.edit()->setPlainText(QStringLiteral("first\nsecond"));
    dlg.ClickButton(1);
  });
  EXPECT_EQ(d.DoModal(), 1);
  // The break is stored as a single line feed, with no carriage return.
  EXPECT_EQ(d.text, u"first\nsecond");
  ui::Dialog::set_modal_runner({});
}

TEST(ObjectClipboard, ObjectsCopyFromOneImageAndPasteIntoAnother) {
  InstallMeasureUi();
  // Answers Yes to whatever copying or pasting may ask, so that no box stops the test.
  ui::set_message_box_sink([](const ui::MessageBoxRequest&) { return ui::IDYES; });
  Line a;
  ASSERT_TRUE(a.view.layer()->CopySelectionToClipboard({a.line}));
  MeasureView b;
  b.layers().CreateLayer();
  // The target gets a current layer before the paste, so the pasted object has somewhere to go.
  b.layers().SetCurrentLayer(0);
  ASSERT_TRUE(b.layer()->PasteFromClipboard());
  ASSERT_EQ(b.count(), 1);
  std::u16string length;
  EXPECT_TRUE(b.last()->GetLengthText(length));
  // The same length as in the first view, so the geometry came through the clipboard and was
  // measured anew in the second.
  EXPECT_EQ(length, u"10.00");
  ui::set_message_box_sink({});
}

}  // namespace
}  // namespace kmeasure
