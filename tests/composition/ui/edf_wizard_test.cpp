// The EDF wizard's pages and chooser, and its progress dialog over the real engine: a stack with a
// known answer, cancel mid-run, and the errors of a file job.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "composition/edf/edf_engine.h"
#include "composition/edf/edf_work.h"
#include "composition/ui/composition_ids.h"
#include "composition/ui/edf_progress.h"
#include "composition/ui/edf_wizard.h"
#include "composition/ui/hdr_dialog.h"
#include "kit/messages.h"
#include "outside/plexara/plexara.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "tests/support/qt_app.h"
#include "tests/support/slowdown.h"

namespace {

using namespace kcompose;

// Dialogs run here without a user: a modal runner, called while DoModal is under way, clicks the
// controls and reads the pages, and the test then checks the options, stored settings and messages
// left behind. Engine jobs deliver their outcome as a message to a sink window, so a test pumps
// messages after DoModal before it reads the sink. The settings store, the modal runner and the
// message box sink are shared by the whole process; the fixture sets or clears them around each of
// its tests. The engine runs only between SetUp and TearDown of the job fixture.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

// The directory and the registry are function statics because the store is handed the registry's
// address: they are made on the first call and last until the process ends. Later calls only point
// the store at them again, so values written by one test are still there for the next unless
// deleted.
void use_test_settings() {
  static QTemporaryDir dir;
  static kbase::Registry reg(std::filesystem::path(dir.path().toStdString()));
  auto& store = kbase::SettingsStore::instance();
  store.set_registry(&reg);
  store.set_root(u"Vantor\\Kestrane", u"Kestrane");
}
kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

// A 24-bit image whose pixels follow a pattern; `blur` smooths it (a defocused frame).
kimage::Dib make_image(int w, int h, int seed = 0) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  const std::int64_t stride = kedf::edf_stride(w);
  // The pixels start right after the header, since a 24-bit image has no palette.
  std::uint8_t* px = d.data() + d.header()->biSize;
  // Each value stays within 128 plus or minus 90, that is 38 to 218, so the cast to a byte cannot
  // wrap. The seed shifts the pattern sideways, which gives frames of one size with different
  // content.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        px[y * stride + x * 3 + c] =
            static_cast<std::uint8_t>(128 + 90 * std::sin((x + seed) * 0.21 + c) * std::cos(y * 0.17 - c));
  return d;
}

// Fine detail everywhere (a blur takes much of it away): a 2-pixel checker over soft shapes, which
// the blend's matcher can lock onto.
kimage::Dib make_texture(int w, int h) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  const std::int64_t stride = kedf::edf_stride(w);
  std::uint8_t* px = d.data() + d.header()->biSize;
  // The checker adds or takes away 50 and the soft shapes at most 60, so values stay between 18
  // and 238 and fit a byte. For example x = 0, y = 0 gives -50 + 128 + 0 = 78, while x = 2, y = 0
  // falls on the next square and gives 50 + 128 + 5.99, stored as 183.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        px[y * stride + x * 3 + c] = static_cast<std::uint8_t>(((x / 2 + y / 2) % 2 ? 50 : -50) + 128 +
                                                               60 * std::sin(x * 0.05) * std::cos(y * 0.07));
  return d;
}

// Collects the messages the progress dialog sends to the main frame.
class Sink : public QWidget, public ui::Window {
 public:
  Sink() : ui::Window(this) {}
  // Message id with its number: the lParam for a result, the wParam (the error code) for an error.
  // The tests count the entries to prove that a job reports exactly once, or not at all after a
  // cancel.
  std::vector<std::pair<std::uint32_t, std::intptr_t>> got;
  // Filled from the message's payload, which the handler takes over. A test that runs several jobs
  // must reset this and the path between them, or it would read the previous job's answer.
  std::unique_ptr<kimage::Dib> result;
  std::unique_ptr<std::u16string> path;
  static const ui::MessageTable kTable;
  ui::LRESULT OnResult(ui::Message& m) {
    got.emplace_back(m.id, m.lParam);
    result = m.payload.take_as<kimage::Dib>();
    return 0;
  }
  ui::LRESULT OnError(ui::Message& m) {
    got.emplace_back(m.id, static_cast<std::intptr_t>(m.wParam));
    path = m.payload.take_as<std::u16string>();
    return 0;
  }

 protected:
  const ui::MessageTable& messages() const override { return kTable; }
};
// The table names the base window's table as its parent and adds the two messages by which a job
// ends.
const ui::MessageTable Sink::kTable = ui::message_table<Sink>(
    &ui::Window::kMessages, {{kapp::msg::kEdfResult, &Sink::OnResult}, {kapp::msg::kEdfJobError, &Sink::OnError}});

class EdfWizard : public ::testing::Test {
 protected:
  // The store outlives the fixture, so the three sections the wizard uses are deleted first;
  // otherwise a test would start from the choices an earlier one saved.
  void SetUp() override {
    use_test_settings();
    for (const char16_t* s : {u"Edf", u"EdfPyd", u"EdfAlign"}) store().DeleteProfileSection(s);
    // Answers OK at once and keeps the text, so a message box cannot block the run and a test can
    // count the boxes.
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return static_cast<int>(ui::IDOK);
    });
  }
  // Both callbacks must go before the fixture does: the box sink captures this, and a runner may
  // capture locals of a test that has already returned.
  void TearDown() override {
    ui::Dialog::set_modal_runner({});
    ui::set_message_box_sink({});
  }
  std::vector<QString> boxes;
};

TEST(EdfAngle, SliderPositionsAndAnglesMapBothWays) {
  struct Row {
    int position, tenths;
  };
  // Angles are in tenths of a degree, and the two halves of the slider have different scales:
  // positions 1 to 101 cover 0.1 to 1 degree, 101 to 201 cover 1 to 10 degrees. So the middle of
  // the lower half, 51, gives 5 tenths and the middle of the upper half, 151, gives 55.
  for (const Row r : {Row{1, 1}, Row{101, 10}, Row{201, 100}, Row{151, 55}, Row{51, 5}})
    EXPECT_EQ(edf_angle_from_position(r.position), r.tenths) << r.position;
  // The round trip is checked from the angle only. The other way cannot hold for every position,
  // because the 101 positions of the lower half share ten values in tenths.
  for (const int tenths : {1, 10, 55, 100})
    EXPECT_EQ(edf_angle_from_position(edf_position_from_angle(tenths)), tenths) << tenths;
}

TEST_F(EdfWizard, StoredAngleOutOfRangeFallsBackToOneDegree) {
  // These are the values just outside the slider's positions 1 to 201.
  for (const int stored : {0, 202}) {
    store().WriteProfileInt(u"EdfAlign", u"MaxAngleP", stored);
    // The sheet reads the stored settings as it is constructed, so the value has to be written
    // before this line.
    CEdfPropertySheet s(kEdfFromFiles);
    EXPECT_EQ(s.options.maxAngle, 10) << stored;
  }
}

TEST_F(EdfWizard, FileSourceOpensOnMethodPageAndBlendEndsOnReferencePage) {
  CEdfPropertySheet s(kEdfFromFiles);
  std::vector<int> shown;
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    EXPECT_EQ(s.GetActivePage(), &s.methodPage);
    // Images from files need no selection page, so the method page is the first and has nothing to
    // go back to.
    EXPECT_FALSE(s.IsControlEnabled(ui::ID_WIZBACK));
    // Index 2 is the blend, which has no pyramid sliders: Next leads straight to the reference
    // page, and the wizard can finish there.
    s.methodPage.control_as<QComboBox>(kIdMethodCombo)->setCurrentIndex(2);
    s.ClickButton(ui::ID_WIZNEXT);
    EXPECT_EQ(s.GetActivePage(), &s.fmPage);
    EXPECT_TRUE(s.IsControlEnabled(ui::ID_WIZFINISH));
    s.fmPage.CheckDlgButton(kIdAutoRef, false);
    s.ClickButton(ui::ID_WIZFINISH);
  });
  EXPECT_EQ(s.DoModal(), kWizardFinished);
  EXPECT_EQ(s.method, 2);
  // For the blend, param[0] carries the automatic reference choice, 0 after the box was cleared.
  EXPECT_EQ(s.options.param[0], 0);
  EXPECT_EQ(store().GetProfileInt(u"Edf", u"Method", -1), 2);
  EXPECT_EQ(store().GetProfileInt(u"Edf", u"AutoRef", -1), 0);
  EXPECT_FALSE(s.pydPage.was_shown());
}

TEST_F(EdfWizard, PyramidPageReloadsPerMethodAndRotationWritesTheAngle) {
  // The digit at the end of the setting's name is the method it belongs to, so this value must
  // show up only once method 1 is chosen.
  store().WriteProfileInt(u"EdfPyd", u"Brightness1", 200);
  store().WriteProfileInt(u"EdfPyd", u"Foreground0", 5);  // clamped to 10
  CEdfPropertySheet s(kEdfFromThumbnails);
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    s.ClickButton(ui::ID_WIZNEXT);  // method 0
    EXPECT_EQ(s.pydPage.GetPos(kIdSliderDetail), 10);
    s.pydPage.SetPos(kIdSliderBrightness, 150);
    s.ClickButton(ui::ID_WIZBACK);
    s.ClickButton(ui::ID_WIZNEXT);  // same method: the sliders keep what they show
    EXPECT_EQ(s.pydPage.GetPos(kIdSliderBrightness), 150);
    s.ClickButton(ui::ID_WIZBACK);
    s.methodPage.control_as<QComboBox>(kIdMethodCombo)->setCurrentIndex(1);
    s.ClickButton(ui::ID_WIZNEXT);
    // A changed method reloads the sliders: the 150 set for method 0 gives way to the 200 stored
    // for method 1.
    EXPECT_EQ(s.pydPage.GetPos(kIdSliderBrightness), 200);
    s.pydPage.ClickButton(kIdDefaults);
    EXPECT_EQ(s.pydPage.GetPos(kIdSliderDetail), 150);
    s.ClickButton(ui::ID_WIZNEXT);
    EXPECT_EQ(s.GetActivePage(), &s.alignPage);
    // The angle matters only when frames may be rotated, so its slider stays off until that mode
    // is picked.
    EXPECT_FALSE(s.alignPage.IsControlEnabled(kIdAngleSlider));
    s.alignPage.ClickButton(kIdAlignRotate);
    EXPECT_TRUE(s.alignPage.IsControlEnabled(kIdAngleSlider));
    s.alignPage.SetPos(kIdAngleSlider, 201);
    s.ClickButton(ui::ID_WIZFINISH);
  });
  EXPECT_EQ(s.DoModal(), kWizardFinished);
  EXPECT_EQ(s.method, 1);
  EXPECT_EQ(s.alignMode, 2);
  EXPECT_EQ(s.options.maxAngle, 100);
  // These are the defaults of method 1; the Defaults button has replaced the stored brightness of
  // 200 with 110.
  EXPECT_EQ((std::vector<int>{s.options.param[0], s.options.param[1], s.options.param[2]}),
            (std::vector<int>{110, 150, 90}));
  // The store keeps the slider position while the options hold tenths of a degree: the same choice
  // is 201 here and 100 in maxAngle.
  EXPECT_EQ(store().GetProfileInt(u"EdfAlign", u"MaxAngleP", -1), 201);
  // The clamped value is written back for method 0 too, although the wizard finished with method
  // 1.
  EXPECT_EQ(store().GetProfileInt(u"EdfPyd", u"Foreground0", -1), 10);
}

TEST_F(EdfWizard, EachPyramidSliderSitsBesideTheLabelOfWhatItSets) {
  // param[0] is the output gain (the brightness of the whole result), param[1] the detail gain.
  CEdfPropertySheet s(kEdfFromThumbnails);
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    s.ClickButton(ui::ID_WIZNEXT);
    ui::PropertyPage& p = s.pydPage;
    // The label on the slider's row: the one whose vertical middle is the slider's.
    auto label_beside = [&](int slider) {
      // Both centres are mapped to page coordinates, so the comparison holds even if slider and
      // label have different parents.
      const int mid = p.control(slider)->mapTo(&p, p.control(slider)->rect().center()).y();
      // Only texts ending in a colon count, which leaves out other labels on the same row. A
      // centre may be up to 4 pixels off, and the mnemonic mark is removed before the text is
      // compared.
      for (QLabel* l : p.findChildren<QLabel*>())
        if (l->text().endsWith(QLatin1Char(':')) && std::abs(l->mapTo(&p, l->rect().center()).y() - mid) <= 4)
          return l->text().remove(QLatin1Char('&'));
      return QString();
    };
    EXPECT_EQ(label_beside(kIdSliderBrightness), QStringLiteral("Total Brightness:"));
    EXPECT_EQ(label_beside(kIdSliderDetail), QStringLiteral("Detail Clarity:"));
    EXPECT_EQ(label_beside(kIdSliderBackground), QStringLiteral("Background Brightness:"));
    // Three different values, so that two sliders wired to each other's parameter would show in
    // the order checked below.
    p.SetPos(kIdSliderBrightness, 200);
    p.SetPos(kIdSliderDetail, 60);
    p.SetPos(kIdSliderBackground, 90);
    s.ClickButton(ui::ID_WIZNEXT);
    s.ClickButton(ui::ID_WIZFINISH);
  });
  EXPECT_EQ(s.DoModal(), kWizardFinished);
  EXPECT_EQ((std::vector<int>{s.options.param[0], s.options.param[1], s.options.param[2]}),
            (std::vector<int>{200, 60, 90}));
}

TEST_F(EdfWizard, SelectionRefusesOtherSizesSkipsDuplicatesAndNeedsTwo) {
  kimage::Dib a = make_image(32, 24), b = make_image(32, 24, 3), odd = make_image(16, 16), c = make_image(32, 24, 5);
  CEdfPropertySheet s(kEdfFromWindows);
  // The candidates hold pointers to the local images, which therefore have to outlive the sheet.
  // The pointer is captured through an initializer because C++17 does not let a lambda capture a
  // structured binding.
  for (auto [name, dib] : {std::pair{"a", &a}, {"b", &b}, {"odd", &odd}, {"c", &c}})
    s.candidates.push_back(ImageCandidate{QString::fromLatin1(name), [d = dib] { return d; }, dib, 0});
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    CEDFSelectPage& p = s.selectPage;
    EXPECT_FALSE(s.IsControlEnabled(ui::ID_WIZNEXT));
    p.chooser.available_list()->item(0)->setSelected(true);
    p.ClickButton(kIdAdd);
    p.chooser.available_list()->item(0)->setSelected(true);
    p.ClickButton(kIdAdd);  // a second time: one entry
    EXPECT_EQ(p.chooser.chosen().size(), 1u);
    EXPECT_FALSE(s.IsControlEnabled(ui::ID_WIZNEXT));
    // Add All goes through the list in order, skips a as already chosen, and ends at the first
    // image of another size, so there is a single message box.
    p.ClickButton(kIdAddAll);  // b taken, odd refused, c not reached
    EXPECT_EQ(p.chooser.chosen_list()->count(), 2);
    EXPECT_TRUE(s.IsControlEnabled(ui::ID_WIZNEXT));
    p.chooser.chosen_list()->item(1)->setSelected(true);
    p.ClickButton(kIdRemove);
    EXPECT_FALSE(s.IsControlEnabled(ui::ID_WIZNEXT));
    // Adding does not take an entry out of the available list, so c is still at index 3.
    p.chooser.available_list()->item(3)->setSelected(true);
    p.ClickButton(kIdAdd);
    s.ClickButton(ui::ID_WIZNEXT);
    EXPECT_EQ(s.GetActivePage(), &s.methodPage);
    s.ClickButton(ui::ID_WIZNEXT);
    s.ClickButton(ui::ID_WIZNEXT);
    s.ClickButton(ui::ID_WIZFINISH);
  });
  EXPECT_EQ(s.DoModal(), kWizardFinished);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].contains(QLatin1String("odd")));
  // The result is the candidates' own pointers in the order they were added, not copies of the
  // images.
  EXPECT_EQ(s.chosenImages, (std::vector<const kimage::Dib*>{&a, &c}));
}

class EdfJob : public EdfWizard {
 protected:
  void SetUp() override {
    // The base fixture comes first so that settings and message box sink are in place before the
    // engine starts; TearDown goes the opposite way.
    EdfWizard::SetUp();
    ASSERT_TRUE(kedf::edf_engine_init());
  }
  void TearDown() override {
    kedf::edf_engine_shutdown();
    EdfWizard::TearDown();
  }
  // Runs the dialog until it ends by itself, pumping its messages.
  static void run_to_end(ui::Dialog& d) {
    // The deadline keeps a job that never reports from hanging the test run; the checks after
    // DoModal then fail instead.
    const auto until = std::chrono::steady_clock::now() + ktest::scaled(std::chrono::seconds(60));
    while (!d.ended() && std::chrono::steady_clock::now() < until) {
      // The job's reports reach the dialog as messages on this thread, so without pumping it would
      // never end.
      ui::pump_messages();
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The last value is the largest angle in tenths, here one degree. Dialogs get the address of
  // this member, which outlives them.
  kedf::EdfOptions options{{100, 100, 100, 0, 0}, 10};
  Sink sink;
};

// A 5 x 5 box blur of the columns at or right of `from` (to the end) or left of it.
kimage::Dib blurred(const kimage::Dib& src, int from, bool right) {
  kimage::Dib d = src.clone();
  const int w = src.width(), h = src.height();
  const std::int64_t stride = kedf::edf_stride(w);
  // It reads from the source and writes to the clone, so pixels already blurred do not feed into
  // their neighbours. The 40 bytes skipped are the bitmap header.
  const std::uint8_t* in = src.data() + 40;
  std::uint8_t* out = d.data() + 40;
  for (int y = 0; y < h; ++y)
    for (int x = right ? from : 0; x < (right ? w : from); ++x)
      for (int c = 0; c < 3; ++c) {
        // Only neighbours inside the image are summed and counted, so borders do not darken: the
        // corner pixel averages 9 values, an inner pixel 25.
        int sum = 0, n = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const int yy = y + dy, xx = x + dx;
            if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
            sum += in[yy * stride + xx * 3 + c], ++n;
          }
        out[y * stride + x * 3 + c] = static_cast<std::uint8_t>(sum / n);
      }
  return d;
}

// Mean absolute difference per byte after the header. The loop runs over the size of a, so both
// images must have the same dimensions.
double mean_error(const kimage::Dib& a, const kimage::Dib& b) {
  const std::size_t n = a.size() - 40;
  double err = 0;
  for (std::size_t i = 0; i < n; ++i) err += std::abs(int(a.data()[40 + i]) - int(b.data()[40 + i]));
  return err / static_cast<double>(n);
}

TEST_F(EdfJob, TwoHalfSharpFramesFuseCloserToTheSharpImageThanEither) {
  const kimage::Dib sharp = make_texture(128, 96);
  // The first frame is blurred in columns 64 to 127, the second in columns 0 to 63, so each column
  // is sharp in exactly one of them.
  const kimage::Dib left_sharp = blurred(sharp, 64, true), right_sharp = blurred(sharp, 64, false);
  auto fuse = [&](const kimage::Dib& a, const kimage::Dib& b, int method) -> kimage::Dib {
    // The lambda runs twice for the blend, so what the previous job left in the sink must go
    // first.
    sink.got.clear();
    sink.result.reset();
    CEDFProgessDlg dlg(std::vector<const kimage::Dib*>{&a, &b}, method, 0, &options, 1);
    dlg.report_to = sink.hwnd();
    ui::Dialog::set_modal_runner(run_to_end);
    dlg.DoModal();
    // The result may still be queued for the sink when the dialog has closed.
    ui::pump_messages();
    EXPECT_EQ(sink.got.size(), 1u) << method;
    // An empty image comes back on failure, and the size checks in the caller then stop the test.
    if (sink.got.size() != 1 || !sink.result) return {};
    EXPECT_EQ(sink.got[0], (std::pair<std::uint32_t, std::intptr_t>{kapp::msg::kEdfResult, 1}));
    return std::move(*sink.result);
  };
  for (const int method : {0, 1, 2}) {
    const kimage::Dib fused = fuse(left_sharp, right_sharp, method);
    ASSERT_EQ(fused.width(), 128);
    ASSERT_EQ(fused.height(), 96);
    // The blend sharpens its average at the end, so its answer is the blend of the sharp image
    // with itself; the pyramids give the sharp image back.
    const kimage::Dib answer = method == kedf::kEdfMethodBlend ? fuse(sharp, sharp, method) : sharp.clone();
    ASSERT_FALSE(answer.empty());
    // A fusion that merely returned one of its inputs would score at least the smaller input
    // error. With errors of 10 and 12, for instance, the fused picture has to stay below 6.
    EXPECT_LT(mean_error(fused, answer),
              0.6 * std::min(mean_error(left_sharp, answer), mean_error(right_sharp, answer)))
        << method;
  }
}

TEST_F(EdfJob, CancelMidRunLeavesNoResultAndAnIdleEngine) {
  std::vector<kimage::Dib> frames;
  // Twelve frames of 1600 by 1200 make the job long enough to still be running when Cancel is
  // clicked.
  for (int i = 0; i < 12; ++i) frames.push_back(make_image(1600, 1200, i));
  std::vector<const kimage::Dib*> ptrs;
  // Addresses are taken only once the vector is full, since a push_back may move its elements.
  for (const auto& f : frames) ptrs.push_back(&f);
  CEDFProgessDlg dlg(ptrs, 1, 2, &options, 0);
  dlg.report_to = sink.hwnd();
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    EXPECT_TRUE(dlg.job_started());
    // Gives the job a moment to get into its work, so that the cancel meets a running job.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    d.ClickButton(kIdProgressCancel);
    run_to_end(d);  // the dialog ends on the job's report of its stop
  });
  const auto t0 = std::chrono::steady_clock::now();
  dlg.DoModal();
  const auto took = std::chrono::steady_clock::now() - t0;
  // Pumped before the checks, so that a result posted in spite of the cancel would be noticed.
  ui::pump_messages();
  EXPECT_TRUE(sink.got.empty());
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(dlg.job_started());
  EXPECT_LT(took, std::chrono::seconds(20));  // a loose bound: cancel must not wait out the job
  // The engine takes the next job at once.
  std::vector<kimage::Dib> small;
  for (int i = 0; i < 2; ++i) small.push_back(make_image(40, 30));
  CEDFProgessDlg again(std::vector<const kimage::Dib*>{&small[0], &small[1]}, 0, 0, &options, 0);
  again.report_to = sink.hwnd();
  ui::Dialog::set_modal_runner(run_to_end);
  again.DoModal();
  ui::pump_messages();
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].first, kapp::msg::kEdfResult);
}

TEST_F(EdfJob, CancelAsksTheJobToStopWithoutHoldingTheWindowThread) {
  // The job is held in its transform planning by a helper that keeps the planning lock, so it
  // reaches no check point until the helper lets go (or gives up): Cancel must return meanwhile,
  // and the dialog ends on the job's own report.
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false, gave_up = false;
  // The same thread takes and frees the planning lock. In between it announces that it holds the
  // lock and waits for release; waiting gives up the mutex, so the test can set the flag
  // meanwhile.
  std::thread holder([&] {
    kedf::edf_fft_lock();
    {
      std::unique_lock l(m);
      held = true;
      cv.notify_all();
      // With a predicate, wait_for returns the predicate's last value, so gave_up turns true only
      // if the time ran out with release still false.
      gave_up = !cv.wait_for(l, ktest::scaled(std::chrono::seconds(30)), [&] { return release; });
    }
    kedf::edf_fft_unlock();
  });
  {
    // The job may start only after the helper has the lock; otherwise it could finish planning
    // before anything holds it up.
    std::unique_lock l(m);
    cv.wait(l, [&] { return held; });
  }
  // A size that no other test plans, so the job has to plan and waits for the lock.
  std::vector<kimage::Dib> frames;
  for (int i = 0; i < 2; ++i) frames.push_back(make_image(203, 157, i));
  CEDFProgessDlg dlg(std::vector<const kimage::Dib*>{&frames[0], &frames[1]}, kedf::kEdfMethodDepthMap, 0, &options, 0);
  dlg.report_to = sink.hwnd();
  bool held_at_return = false, open_after_click = false, button_off = false;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    d.ClickButton(kIdProgressCancel);
    {
      std::lock_guard l(m);
      // Had the click waited for the job, it could have returned only after the helper timed out,
      // and gave_up would be true here.
      held_at_return = !gave_up;
      release = true;
    }
    cv.notify_all();
    // Read before run_to_end pumps messages, so the job's report, even if already posted, has not
    // closed the dialog yet.
    open_after_click = !d.ended();
    button_off = !d.IsControlEnabled(kIdProgressCancel);
    run_to_end(d);
  });
  dlg.DoModal();
  // A thread must be joined before its object is destroyed, and the helper uses the mutex and
  // flags of this function.
  holder.join();
  ui::pump_messages();
  EXPECT_TRUE(held_at_return);
  EXPECT_TRUE(open_after_click);
  EXPECT_TRUE(button_off);
  EXPECT_FALSE(dlg.job_started());
  EXPECT_TRUE(sink.got.empty());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(EdfJob, FileJobReportsTheFailingFileByItsPath) {
  QTemporaryDir dir;
  auto write = [&](const char* name, int w, int h, QImage::Format f) {
    QImage img(w, h, f);
    img.fill(Qt::gray);
    const QString p = dir.filePath(QString::fromLatin1(name));
    EXPECT_TRUE(img.save(p, "BMP"));
    return p.toStdU16String();
  };
  struct Case {
    const char* name;
    int w, h;
    QImage::Format format;
    std::int32_t code;
  };
  // A width of 0 means the file is never written, and the code -1000 is this test's own mark for
  // the case that must succeed.
  for (const Case c : {Case{"small.bmp", 32, 16, QImage::Format_RGB888, kedf::kEdfSizeDiffers},
                       Case{"missing.bmp", 0, 0, QImage::Format_RGB888, kedf::kEdfCannotOpen},
                       Case{"ok.bmp", 64, 48, QImage::Format_RGB888, -1000}}) {
    sink.got.clear();
    sink.path.reset();
    std::vector<std::u16string> paths{write("a.bmp", 64, 48, QImage::Format_RGB888),
                                      write("b.bmp", 64, 48, QImage::Format_RGB888)};
    // The file under test comes third, after two good ones of 64 by 48, so the reported path has
    // to be paths[2] and not simply the first.
    paths.push_back(c.w ? write(c.name, c.w, c.h, c.format)
                        : dir.filePath(QString::fromLatin1(c.name)).toStdU16String());
    CEDFProgessDlg dlg(paths, 0, 0, &options, 0);
    dlg.report_to = sink.hwnd();
    ui::Dialog::set_modal_runner(run_to_end);
    dlg.DoModal();
    ui::pump_messages();
    ASSERT_EQ(sink.got.size(), 1u) << c.name;
    if (c.code == -1000) {
      EXPECT_EQ(sink.got[0].first, kapp::msg::kEdfResult);
      ASSERT_TRUE(sink.result);
      EXPECT_EQ(sink.result->width(), 64);
      continue;
    }
    EXPECT_EQ(sink.got[0], (std::pair<std::uint32_t, std::intptr_t>{kapp::msg::kEdfJobError, c.code})) << c.name;
    ASSERT_TRUE(sink.path) << c.name;
    EXPECT_EQ(*sink.path, paths[2]);
  }
}

}  // namespace

namespace {

using namespace kcompose;

TEST_F(EdfWizard, HdrDialogNeedsTwoSameSizedImagesAndTheirMergeLiesBetween) {
  auto exposed = [](int level, int w = 48) {
    kimage::Dib d = kimage::Dib::create(w, 32, 24);
    // Every byte after the header gets the same level, which makes a flat grey picture.
    std::memset(d.data() + 40, level, d.size() - 40);
    return d;
  };
  kimage::Dib dark = exposed(40), bright = exposed(220), odd = exposed(128, 20);
  std::vector<ImageCandidate> offered;
  for (auto [name, dib] : {std::pair{"dark", &dark}, {"odd", &odd}, {"bright", &bright}})
    offered.push_back(ImageCandidate{QString::fromLatin1(name), [d = dib] { return d; }, dib, 0});
  CHdrDlg dlg(offered);
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    EXPECT_FALSE(dlg.IsControlEnabled(ui::IDOK));
    // Add All ends at the refused image and never reaches bright, which is therefore added by its
    // index below.
    dlg.ClickButton(kIdStitchAddAll);  // dark taken, odd refused
    EXPECT_EQ(dlg.chooser.chosen().size(), 1u);
    dlg.chooser.available_list()->item(2)->setSelected(true);
    dlg.ClickButton(kIdStitchAdd);
    EXPECT_TRUE(dlg.IsControlEnabled(ui::IDOK));
    dlg.ClickButton(ui::IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), static_cast<int>(ui::IDOK));
  ASSERT_EQ(dlg.chosen.size(), 2u);
  EXPECT_EQ(boxes.size(), 1u);
  kimage::Dib* both[] = {&dark, &bright};
  const kimage::Dib merged = trevo_hdr(both, 2);
  ASSERT_FALSE(merged.empty());
  // The first byte of the pixel at index 10 in the first stored row; the inputs are flat, so one
  // pixel is enough to sample. A value strictly between 40 and 220 shows that neither image was
  // simply passed through.
  const int mid = merged.data()[40 + 3 * 10];
  EXPECT_GT(mid, 40);
  EXPECT_LT(mid, 220);
}

}  // namespace
