#include <gtest/gtest.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <memory>
#include <string>
#include <vector>

#include "outside/tavrin/tavrin.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/spin_text.h"
#include "platform/ui/translation.h"

namespace {

constexpr ui::ControlSpec kControls[] = {
    {1000, ui::ControlKind::edit, u"12", 0, 0},    {1001, ui::ControlKind::edit, u"", 0, 1},
    {1002, ui::ControlKind::check, u"Keep", 1, 0}, {1003, ui::ControlKind::label, u"Count", 1, 1},
    {1004, ui::ControlKind::combo, u"", 2, 0},     {1, ui::ControlKind::default_button, u"OK", 3, 0},
    {2, ui::ControlKind::button, u"Cancel", 3, 1},
};
constexpr ui::DialogTemplate kTemplate{900, u"IDD_TESTDIALOG", u"Test", kControls};

// OK reads 1000 as an integer in 1..100; a change of 1001 is counted through the command table.
class CountDlg : public ui::Dialog {
 public:
  CountDlg() : ui::Dialog(kTemplate) {}
  int count = -1;
  int changes = 0;
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  void OnChanged() { ++changes; }
  void OnOK() override {
    if (!GetDlgItemInt(1000, count, 1, 100)) return;
    ui::Dialog::OnOK();
  }
};
const ui::CommandTable CountDlg::kTable(&ui::Dialog::kCommands,
                                        {ui::on_notify(1001, ui::EN_CHANGE, &CountDlg::OnChanged)});

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    const std::u16string folder(dir.begin(), dir.end());
    tavrin_init(folder.c_str(), u"en");
    ui::TranslationHook hook;
    hook.text = [](std::u16string_view key) { return std::u16string(tavrin_string(key)); };
    ui::set_translation_hook(std::move(hook));
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      focused_at_box = r.owner ? r.owner->focusWidget() : nullptr;  // the focus within the dialog
      return ui::IDOK_ANSWER;
    });
  }
  void TearDown() override {
    ui::set_message_box_sink({});
    ui::Dialog::set_modal_runner({});
    ui::set_translation_hook({});
  }
  std::vector<ui::MessageBoxRequest> boxes;
  QWidget* focused_at_box = nullptr;
};

TEST_F(DialogTest, ControlsByIdGetSetEnableCheck) {
  CountDlg d;
  d.Create();
  EXPECT_EQ(d.GetDlgItemText(1000), "12");
  EXPECT_EQ(d.GetDlgItemText(1003), "Count");
  d.SetDlgItemText(1003, "Number");
  EXPECT_EQ(d.GetDlgItemText(1003), "Number");
  EXPECT_TRUE(d.IsControlEnabled(1000));
  d.EnableControl(1000, false);
  EXPECT_FALSE(d.IsControlEnabled(1000));
  EXPECT_FALSE(d.IsDlgButtonChecked(1002));
  d.CheckDlgButton(1002, true);
  EXPECT_TRUE(d.IsDlgButtonChecked(1002));
  d.ClickButton(1002);  // the user's click toggles it back
  EXPECT_FALSE(d.IsDlgButtonChecked(1002));
  EXPECT_EQ(d.control(4711), nullptr);
  EXPECT_EQ(d.GetDlgItemText(4711), "");  // an unknown id is no crash
  d.SetDlgItemText(4711, "x");
  // Edits report changes through WM_COMMAND once initialised.
  d.SetDlgItemText(1001, "a");
  EXPECT_EQ(d.changes, 1);
}

// A label whose template names an access key takes the next control as its buddy; one the
// dialog fills with data shows an "&" in it as it is (drawn, not an access key).
constexpr ui::ControlSpec kLabelControls[] = {
    {-1, ui::ControlKind::label, u"&Name:", 0, 0}, {1010, ui::ControlKind::edit, u"", 0, 1},
    {1011, ui::ControlKind::label, u"", 1, 0},     {1012, ui::ControlKind::edit, u"", 1, 1},
};
constexpr ui::DialogTemplate kLabelTemplate{901, u"IDD_TESTLABELS", u"Labels", kLabelControls};
class LabelDlg : public ui::Dialog {
 public:
  LabelDlg() : ui::Dialog(kLabelTemplate) {}

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    SetDlgItemText(1011, QStringLiteral("R&D.png"));
    return true;
  }
};

TEST_F(DialogTest, OnlyTemplateLabelsTakeAccessKeysDataShowsItsAmpersand) {
  LabelDlg d;
  d.Create();
  const auto labels = d.findChildren<QLabel*>();
  QLabel* name = nullptr;
  for (QLabel* l : labels)
    if (l->text() == "&Name:") name = l;
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->buddy(), d.control(1010));
  auto* data = qobject_cast<QLabel*>(d.control(1011));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), "R&D.png");
  EXPECT_EQ(data->buddy(), nullptr);
}

TEST_F(DialogTest, DisabledButtonIgnoresClicks) {
  CountDlg d;
  d.Create();
  d.EnableControl(1, false);
  d.ClickButton(1);
  EXPECT_FALSE(d.ended());
}

// The integer check of OK: each bad text keeps the dialog open, selects the edit and says why.
TEST_F(DialogTest, IntegerValidationSelectsControlAndShowsTranslatedText) {
  struct Case {
    const char* text;
    const char16_t* key;  // null: accepted
    int value;
  };
  const Case cases[] = {
      {"abc", u"ids_integerinvalid", 0},
      {"", u"ids_integerinvalid", 0},
      {"4.5", u"ids_integerinvalid", 0},
      {"0", u"ids_outofrange", 0},
      {"101", u"ids_outofrange", 0},
      {"99999999999", u"ids_outofrange", 0},
      {"1", nullptr, 1},
      {" 100 ", nullptr, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    boxes.clear();
    focused_at_box = nullptr;
    CountDlg d;
    d.SetDlgItemText(1000, QString::fromUtf8(c.text));
    int result = 0;
    ui::Dialog::set_modal_runner([&](ui::Dialog& dlg) { dlg.ClickButton(1); });
    result = d.DoModal();
    if (!c.key) {
      EXPECT_EQ(result, static_cast<int>(ui::IDOK));
      EXPECT_EQ(d.count, c.value);
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    EXPECT_EQ(result, static_cast<int>(ui::IDCANCEL));  // never ended by OK: the runner's leftover
    EXPECT_EQ(d.count, -1);
    ASSERT_EQ(boxes.size(), 1u);
    QString expected = QString::fromUtf16(tavrin_string(c.key));
    if (std::u16string_view(c.key) == u"ids_outofrange") expected = "Please enter an integer between 1 and 100.";
    EXPECT_EQ(boxes[0].text, expected);
    EXPECT_FALSE(boxes[0].text.isEmpty());
    EXPECT_EQ(boxes[0].icon(), ui::Icon::warning);
    auto* edit = d.control_as<QLineEdit>(1000);
    EXPECT_EQ(focused_at_box, edit);
    EXPECT_EQ(edit->selectedText(), edit->text());
  }
}

// The range text comes from a language file: a stray %s in a translation must not reach printf.
TEST_F(DialogTest, OutOfRangeTextIsFilledWithoutPrintf) {
  CountDlg d;
  d.Create();
  d.SetDlgItemText(1000, "500");
  int v = 7;
  EXPECT_FALSE(d.GetDlgItemInt(1000, v, -5, 5));
  EXPECT_EQ(v, 7);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Please enter an integer between -5 and 5.");
}

TEST_F(DialogTest, EscapeAndRunnerWithoutAnswerCancel) {
  CountDlg d;
  ui::Dialog::set_modal_runner([](ui::Dialog& dlg) { dlg.ClickButton(2); });
  EXPECT_EQ(d.DoModal(), static_cast<int>(ui::IDCANCEL));
  CountDlg e;
  ui::Dialog::set_modal_runner([](ui::Dialog&) {});
  EXPECT_EQ(e.DoModal(), static_cast<int>(ui::IDCANCEL));
  EXPECT_EQ(e.count, -1);
}

// A runner that sets another (for a nested dialog) replaces itself while it runs: what it holds stays
// whole until it returns.
TEST_F(DialogTest, ARunnerReplacedWhileItRunsKeepsWhatItHolds) {
  static std::weak_ptr<int> held;
  static bool held_after_replacing = false;
  auto token = std::make_shared<int>(1);
  held = token;
  ui::Dialog::set_modal_runner([token](ui::Dialog& dlg) {
    ui::Dialog::set_modal_runner([](ui::Dialog& nested) { nested.ClickButton(2); });
    held_after_replacing = !held.expired();
    dlg.ClickButton(2);
  });
  token.reset();
  CountDlg d;
  EXPECT_EQ(d.DoModal(), static_cast<int>(ui::IDCANCEL));
  EXPECT_TRUE(held_after_replacing);
  EXPECT_TRUE(held.expired());  // and is let go with the replaced runner afterwards
}

}  // namespace

namespace {
constexpr ui::ControlSpec kProgressControls[] = {
    {1169, ui::ControlKind::progress, u"", 0, 0, 1, 2},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kProgressTemplate{1273, u"IDD_TESTPROGRESS", u"Image Stacking", kProgressControls};
}  // namespace

TEST_F(DialogTest, ASmallDialogIsWideEnoughForItsBoldTitleAndThreeTitleButtons) {
  ui::Dialog d(kProgressTemplate);
  d.show();
  QFont bold = d.font();
  bold.setBold(true);
  // An icon and three buttons of about the text's height, and the bar's padding (a window manager's
  // bar cut this title to "Ima... ing" at the width of a plain title beside one button).
  const int square = d.fontMetrics().height();
  EXPECT_GE(d.width(), QFontMetrics(bold).horizontalAdvance(QStringLiteral("Image Stacking")) + 4 * square + 48);
}

namespace {
constexpr ui::ControlSpec kSpinControls[] = {
    {1500, ui::ControlKind::spin, u"", 0, 0},
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kSpinTemplate{901, u"IDD_TESTSPIN", u"Spin", kSpinControls};

void type_into(QWidget* w, const QString& text) {
  for (QChar c : text) {
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &key);
  }
}
void press(QWidget* w, int key) {
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
}  // namespace

// What is typed into a spin box stays there through Return and leaving the box, so OK refuses it
// with the range message instead of closing with the last good number; arrows still step.
TEST_F(DialogTest, SpinBoxesKeepTypedNumbersUntilOkChecksThem) {
  enum class Kind { integer, suffix, real };
  struct Case {
    const char* name;
    Kind kind;
    const char* typed;
    const char* message;  // null: accepted
    double taken;         // accepted: the value OK takes; refused: the value held meanwhile (0: the first)
  };
  // Past the range, the box holds the last good number typed on the way (14 of 145).
  const Case cases[] = {
      {"below the range", Kind::integer, "3", "Please enter an integer between 4 and 144.", 0},
      {"past the range", Kind::integer, "145", "Please enter an integer between 4 and 144.", 14},
      {"no number", Kind::integer, "", "Please enter an integer.", 0},
      {"in the range", Kind::integer, "50", nullptr, 50},
      {"below, with a unit", Kind::suffix, "0", "Please enter an integer between 1 and 1000.", 0},
      {"in, with a unit", Kind::suffix, "250", nullptr, 250},
      {"past, with a unit", Kind::suffix, "1500", "Please enter an integer between 1 and 1000.", 150},
      {"a real below", Kind::real, "0.2", "Enter a number between 0.5 and 10.0.", 0},
      {"a real in", Kind::real, "2.5", nullptr, 2.5},
      {"a real past", Kind::real, "12", "Enter a number between 0.5 and 10.0.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    ui::Dialog d(kSpinTemplate);
    d.Create();
    QAbstractSpinBox* spin = d.control_as<QSpinBox>(1500);
    if (c.kind == Kind::integer) d.SetRange(1500, 4, 144);
    if (c.kind == Kind::suffix) {
      d.SetRange(1500, 1, 1000);
      d.control_as<QSpinBox>(1500)->setSuffix(QStringLiteral(" ms"));
    }
    if (c.kind == Kind::real) {
      d.control(1500)->hide();
      auto* real = new QDoubleSpinBox(&d);
      real->setDecimals(1);
      real->setRange(0.5, 10.0);
      ui::keep_typed_text(real);
      d.layout()->addWidget(real);
      spin = real;
    }
    auto value = [&] {
      if (auto* r = qobject_cast<QDoubleSpinBox*>(spin)) return r->value();
      return double(qobject_cast<QSpinBox*>(spin)->value());
    };
    d.show();
    spin->setFocus();
    spin->selectAll();
    const double before = value();
    press(spin, Qt::Key_Delete);
    type_into(spin, QString::fromUtf8(c.typed));
    const QString shown = spin->text();
    const QString clean = qobject_cast<QDoubleSpinBox*>(spin) ? qobject_cast<QDoubleSpinBox*>(spin)->cleanText()
                                                               : qobject_cast<QSpinBox*>(spin)->cleanText();
    EXPECT_EQ(clean, QString::fromUtf8(c.typed));  // no keystroke refused
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);  // leaving the box
    QApplication::sendEvent(spin, &out);
    press(spin, Qt::Key_Return);  // the box passes Return on to the default button
    if (!c.message) {
      EXPECT_TRUE(d.ended());
      EXPECT_EQ(d.result_code(), int(ui::IDOK));
      EXPECT_DOUBLE_EQ(value(), c.taken);
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    EXPECT_FALSE(d.ended());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.message));
    EXPECT_EQ(spin->text(), shown);  // what was typed, selected in the focused box
    EXPECT_TRUE(spin->hasFocus() || d.focusWidget() == spin);
    EXPECT_EQ(value(), c.taken != 0 ? c.taken : before);
    d.ClickButton(1);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(d.ended());
    // An arrow steps from the last good number, and OK takes it.
    press(spin, Qt::Key_Up);
    EXPECT_NE(spin->text(), shown);
    d.ClickButton(1);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(d.ended());
  }
}
