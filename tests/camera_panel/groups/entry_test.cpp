// The typed exposure-time and gain entries: what each dialog accepts, what it refuses and says,
// driven by id through the modal runner.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <functional>
#include <vector>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_entry.h"
#include "platform/ui/message_box.h"
#include "tests/camera_panel/groups/fixtures.h"

namespace kcam {
namespace {

// Registers the environment during static initialisation, before the tests run. The variable
// exists just to make that call; gtest takes ownership of the object and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::PaneEnv);

// Types the texts into their edits, presses OK, and tells what the dialog did.
struct Outcome {
  int code = 0;
  std::vector<QString> messages;
};

// DoModal() calls the replaced runner instead of waiting for a user. look sees the dialog before
// anything is typed, so it can read the opening texts. Edits not named in typed keep those texts
// and count towards the result. Both hooks capture locals by reference and are put back before
// returning.
Outcome run(ui::Dialog& d, std::vector<std::pair<int, QString>> typed, std::function<void(ui::Dialog&)> look = {}) {
  Outcome out;
  auto previous_sink = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    out.messages.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  auto previous = ui::Dialog::set_modal_runner([&](ui::Dialog& dlg) {
    if (look) look(dlg);
    for (auto& [id, text] : typed) dlg.SetDlgItemText(id, text);
    // One press of OK, with no second attempt: when the entry is refused, DoModal() returns a code
    // other than IDOK.
    dlg.ClickButton(ui::IDOK);
  });
  out.code = d.DoModal();
  ui::Dialog::set_modal_runner(previous);
  ui::set_message_box_sink(previous_sink);
  return out;
}

TEST(ExposureEntry, MillisecondsAcceptTheRangeAndSayWhatIsWrong) {
  struct Case {
    const char* typed;
    bool ok;
    std::uint32_t us;
    const char* says;  // part of the message
  };
  // The range is 100 to 1000000 µs, ends included. 0.1 ms is exactly the minimum; 0.0999 ms is
  // 99.9 µs, cut to 99 and refused; 1000.001 ms is one microsecond too long. Surrounding blanks
  // and an exponent are accepted, whereas infinity is answered as not being a number.
  const Case cases[] = {
      {"0.1", true, 100, nullptr},      {" 1e3 ", true, 1000000, nullptr}, {"12.5", true, 12500, nullptr},
      {"0.0999", false, 0, "0.1ms"},  // 99 µs: the range is said in short texts
      {"1000.001", false, 0, "1000ms"}, {"-5", false, 0, "between"},       {"", false, 0, "enter an exposure time"},
      {"12a", false, 0, "number"},      {"inf", false, 0, "number"},
  };
  for (const Case& c : cases) {
    CExposureTimeDlg d;
    d.minimum = 100, d.maximum = 1000000, d.value = 10000;
    QString range_line, shown;
    const Outcome o = run(d, {{kIdEntryEdit, QString::fromLatin1(c.typed)}}, [&](ui::Dialog& dlg) {
      range_line = dlg.GetDlgItemText(kIdRangeLine);
      shown = dlg.GetDlgItemText(kIdEntryEdit);
    });
    // The range line and the opening value use three decimals, unlike the shortened limits in the
    // refusal messages.
    EXPECT_TRUE(range_line.endsWith(QStringLiteral("[0.100, 1000.000] ms"))) << range_line.toStdString();
    EXPECT_EQ(shown, QStringLiteral("10.000"));
    EXPECT_EQ(o.code == ui::IDOK, c.ok) << c.typed;
    if (c.ok) {
      EXPECT_EQ(d.result, c.us) << c.typed;
      EXPECT_TRUE(o.messages.empty());
    } else {
      ASSERT_EQ(o.messages.size(), 1u) << c.typed;
      EXPECT_TRUE(o.messages[0].contains(QString::fromLatin1(c.says), Qt::CaseInsensitive))
          << c.typed << ": " << o.messages[0].toStdString();
    }
  }
}

TEST(ExposureEntry, MinutesSumTheirFieldsAndShowTheValueWithinItsHour) {
  CExposureTimeMinDlg d;
  // 3605 s does not fit the minutes and seconds shown, so the whole hour is left out: the edits
  // open with 0 and 5.
  d.minimum = 60, d.maximum = 3600000000u, d.value = 3605000000u;  // one hour and five seconds
  QString m, s;
  // Empty fields count as zero, and seconds may have a fraction: 2 × 60 s + 30.5 s = 150.5 s, or
  // 150500000 µs.
  const Outcome o = run(d, {{kIdMinutesEdit, "2"}, {kIdSecondsEdit, "30.5"}, {kIdEntryEdit, ""}, {kIdMicrosEdit, ""}},
                        [&](ui::Dialog& dlg) {
                          m = dlg.GetDlgItemText(kIdMinutesEdit);
                          s = dlg.GetDlgItemText(kIdSecondsEdit);
                        });
  EXPECT_EQ(m, QStringLiteral("0"));
  EXPECT_EQ(s, QStringLiteral("5"));
  EXPECT_EQ(o.code, int(ui::IDOK));
  EXPECT_EQ(d.result, 150500000u);

  CExposureTimeMinDlg bad;
  // The limit is 120 s. Three minutes alone already exceed it, and the message gives the limit in
  // minutes as 2m.
  bad.minimum = 60, bad.maximum = 120000000, bad.value = 1000;
  const Outcome b = run(bad, {{kIdMinutesEdit, "3"}});
  EXPECT_NE(b.code, int(ui::IDOK));
  ASSERT_EQ(b.messages.size(), 1u);
  EXPECT_TRUE(b.messages[0].contains(QStringLiteral("2m"))) << b.messages[0].toStdString();
  CExposureTimeMinDlg letters;
  letters.minimum = 60, letters.maximum = 120000000;
  // The minutes and seconds are not touched here; letters in a single field are enough to refuse
  // the whole entry.
  EXPECT_NE(run(letters, {{kIdMicrosEdit, "5x"}}).code, int(ui::IDOK));
}

TEST(ExposureEntry, DeviceFamiliesAndGain) {
  CExposureTimeSamDlg sam;
  sam.minimum = 100, sam.maximum = 2000000, sam.value = 12500;
  QString shown;
  Outcome o = run(sam, {{kIdEntryEdit, "12.05"}}, [&](ui::Dialog& dlg) { shown = dlg.GetDlgItemText(kIdEntryEdit); });
  // This entry drops trailing zeros: 12500 µs opens as 12.5 and 12000 µs is formatted as 12,
  // without a decimal point.
  EXPECT_EQ(shown, QStringLiteral("12.5"));
  EXPECT_EQ(o.code, int(ui::IDOK));
  EXPECT_EQ(sam.result, 12050u);
  EXPECT_EQ(FormatMilliseconds(12000), QStringLiteral("12"));

  CExposureTimeFbsHisDlg fbs;
  // These values are whole units with no conversion: 40 typed gives 40 as the result, and 1000 is
  // one above the maximum.
  fbs.minimum = 1, fbs.maximum = 999, fbs.value = 16;
  EXPECT_NE(run(fbs, {{kIdEntryEdit, "1000"}}).code, int(ui::IDOK));
  EXPECT_EQ(run(fbs, {{kIdEntryEdit, "40"}}).code, int(ui::IDOK));
  EXPECT_EQ(fbs.result, 40u);

  struct GainCase {
    const char* typed;
    bool ok;
    std::uint16_t value;
  };
  // 70000 does not fit 16 bits. Cut down to them it would be 4464, inside 100 to 4700, so it has
  // to be refused before narrowing. 5000 fits the type but lies above the maximum.
  for (const GainCase& c : {GainCase{"150", true, 150}, GainCase{"", false, 0}, GainCase{"12a", false, 0},
                            GainCase{"70000", false, 0}, GainCase{"5000", false, 0}}) {
    CGainDlg g;
    g.minimum = 100, g.maximum = 4700, g.value = 100;
    o = run(g, {{kIdEntryEdit, QString::fromLatin1(c.typed)}});
    EXPECT_EQ(o.code == ui::IDOK, c.ok) << c.typed;
    if (c.ok) {
      EXPECT_EQ(g.result, c.value);
    } else {
      EXPECT_EQ(o.messages.size(), 1u) << c.typed;
    }
  }
}

// The up-down of each edit: the arrow keys step one unit inside the caller's range, from what is
// typed; the sam entry has none.
TEST(ExposureEntry, ArrowKeysStepTheEditInsideItsRange) {
  struct Step {
    int id;
    const char* typed;  // nullptr: the text the dialog opened with
    Qt::Key key;
    int times;
  };
  // Plays the steps on one open dialog without pressing OK, so a step without typed text continues
  // from where the previous one left the edit.
  auto drive = [](ui::Dialog& d, std::vector<Step> steps) {
    std::vector<QString> got;
    auto previous = ui::Dialog::set_modal_runner([&](ui::Dialog& dlg) {
      for (const Step& s : steps) {
        auto* edit = dlg.control_as<QLineEdit>(s.id);
        if (s.typed) edit->setText(QString::fromLatin1(s.typed));
        for (int i = 0; i < s.times; ++i) QTest::keyClick(edit, s.key);
        got.push_back(edit->text());
      }
    });
    d.DoModal();
    ui::Dialog::set_modal_runner(previous);
    return got;
  };
  CExposureTimeDlg ms;
  ms.minimum = 100, ms.maximum = 1000000, ms.value = 10000;
  // One step is 0.001 ms: 10.000 goes up to 10.001, then three down to 9.998. At either end the
  // text stays at the limit and is rewritten with three decimals. "12x" is not read as 12; the
  // edit ends at 1000.000.
  EXPECT_EQ(drive(ms, {{kIdEntryEdit, nullptr, Qt::Key_Up, 1},
                       {kIdEntryEdit, nullptr, Qt::Key_Down, 3},
                       {kIdEntryEdit, "0.1", Qt::Key_Down, 2},
                       {kIdEntryEdit, "1000", Qt::Key_Up, 1},
                       {kIdEntryEdit, "12x", Qt::Key_Up, 1}}),
            (std::vector<QString>{"10.001", "9.998", "0.100", "1000.000", "1000.000"}));

  CExposureTimeMinDlg min;
  // 59999999 µs opens as 0 min, 59 s, 999 ms and 999 µs. Seconds and microseconds stop at their
  // top without carrying into the next field. Four steps up from minute 0 stop at 2, the whole
  // minutes in 150 s.
  min.minimum = 60, min.maximum = 150000000, min.value = 59999999;  // up to 2m30s
  EXPECT_EQ(drive(min, {{kIdSecondsEdit, nullptr, Qt::Key_Up, 2},
                        {kIdMicrosEdit, nullptr, Qt::Key_Up, 1},
                        {kIdMinutesEdit, nullptr, Qt::Key_Up, 4}}),
            (std::vector<QString>{"59", "999", "2"}));
  CExposureTimeMinDlg hour;  // a one-hour camera steps through the minutes of the hour
  // 3600 s is 60 minutes, yet the field stops at 59 as it holds the minute within the hour: one
  // step gives 1, and 70 more end at 59.
  hour.minimum = 60, hour.maximum = 3600000000u, hour.value = 1000;
  EXPECT_EQ(drive(hour, {{kIdMinutesEdit, nullptr, Qt::Key_Up, 1}, {kIdMinutesEdit, nullptr, Qt::Key_Up, 70}}),
            (std::vector<QString>{"1", "59"}));

  CGainDlg gain;
  // Three steps from 4699 stop at 4700. A typed 50 lies below the range, so even a step down
  // brings it to the minimum of 100.
  gain.minimum = 100, gain.maximum = 4700, gain.value = 4699;
  EXPECT_EQ(drive(gain, {{kIdEntryEdit, nullptr, Qt::Key_Up, 3}, {kIdEntryEdit, "50", Qt::Key_Down, 1}}),
            (std::vector<QString>{"4700", "100"}));

  CExposureTimeSamDlg sam;
  sam.minimum = 100, sam.maximum = 2000000, sam.value = 12500;
  // Without an up-down the key leaves the text as it opened.
  EXPECT_EQ(drive(sam, {{kIdEntryEdit, nullptr, Qt::Key_Up, 1}}), (std::vector<QString>{"12.5"}));
}

}  // namespace
}  // namespace kcam
