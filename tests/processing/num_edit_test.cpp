// The numeric edit: shown decimals that only grow, the text check, stepping within the range, and
// keystrokes that would leave no valid number undone.
#include <QApplication>
#include <QKeyEvent>

#include "processing/num_edit.h"
#include "tests/processing/fixtures.h"

namespace kproc {
namespace {

void type(CNumEdit& e, Qt::Key key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(&e, &press);
}

TEST(NumEdit, DecimalsFollowTheValuesShown) {
  CNumEdit e;
  EXPECT_TRUE(e.SetValue(2.5f));
  EXPECT_EQ(e.text(), QStringLiteral("2.5"));
  EXPECT_TRUE(e.SetValue(0.0001f));
  EXPECT_TRUE(e.SetValue(0.5f));
  EXPECT_EQ(e.text(), QStringLiteral("0.5000"));
  e.SetRange(0, 1);
  EXPECT_FALSE(e.SetValue(3));
  EXPECT_EQ(e.text(), QStringLiteral("0.5000"));
}

TEST(NumEdit, VerifyTellsNumbersRangesAndSigns) {
  CNumEdit e;
  e.SetRange(0, 5);
  struct C {
    const char* text;
    int result;
  };
  for (const C c : {C{"3", CNumEdit::kValid}, C{" 4.5 ", CNumEdit::kValid}, C{"7", CNumEdit::kOutOfRange},
                    C{"12abc", CNumEdit::kNotNumber}, C{"", CNumEdit::kNotNumber}, C{"-", CNumEdit::kSign},
                    C{"+", CNumEdit::kSign}})
    EXPECT_EQ(e.VerifyText(QString::fromLatin1(c.text)), c.result) << c.text;
  e.setText(QStringLiteral("12abc"));
  EXPECT_EQ(e.GetValue(), 0.0f);  // the minimum
}

TEST(NumEdit, ShownErrorsNameTheFault) {
  std::vector<QString> shown;
  auto old = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    shown.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  CNumEdit e;
  e.SetRange(0, 5);
  e.SetShowErrors(true);
  EXPECT_EQ(e.VerifyText(QStringLiteral("7")), CNumEdit::kOutOfRange);
  ui::set_message_box_sink(std::move(old));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], QStringLiteral("Given value is out of range.\n"));
}

TEST(NumEdit, SpinStepsStopAtTheMaximum) {
  CNumEdit e;
  CNumSpinCtrl spin;
  spin.SetBuddy(&e);
  spin.SetRange(0, 0.0999f);
  spin.SetPos(0.0995f);
  spin.SetDelta(0.0001f);
  for (int i = 0; i < 10; ++i) spin.Step(1);
  EXPECT_EQ(e.text(), QStringLiteral("0.0999"));
  EXPECT_FLOAT_EQ(spin.GetPos(), 0.0999f);
  CNumSpinCtrl lonely;
  EXPECT_EQ(lonely.GetPos(), 0.0f);
}

TEST(NumEdit, KeystrokesThatBreakTheNumberAreUndone) {
  CNumEdit e;
  e.SetRange(0, 0.0999f);
  e.SetValue(0.005f);
  e.setCursorPosition(e.text().size());
  type(e, Qt::Key_A, QStringLiteral("a"));
  EXPECT_EQ(e.text(), QStringLiteral("0.005"));
  EXPECT_TRUE(e.hasSelectedText());
  type(e, Qt::Key_Space, QStringLiteral(" "));
  EXPECT_EQ(e.text(), QStringLiteral("0.005"));
  // A digit that stays in range is kept, and its decimals count from now on.
  e.deselect();
  e.setCursorPosition(e.text().size());
  type(e, Qt::Key_1, QStringLiteral("1"));
  EXPECT_EQ(e.text(), QStringLiteral("0.0051"));
  EXPECT_EQ(e.decimals(), 4);
  // A backspace that empties the edit brings the value back.
  CNumEdit one;
  one.SetValue(5);
  one.setCursorPosition(1);
  type(one, Qt::Key_Backspace, QString());
  EXPECT_EQ(one.text(), QStringLiteral("5"));
  // A sign alone stays while a number is typed.
  CNumEdit sign;
  type(sign, Qt::Key_Minus, QStringLiteral("-"));
  EXPECT_EQ(sign.text(), QStringLiteral("-"));
}

}  // namespace
}  // namespace kproc
