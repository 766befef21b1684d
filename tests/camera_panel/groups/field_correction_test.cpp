// The dark-field and flat-field groups: the stored quantity, the state word on the controls, a
// reference collected through the pane's buttons taking the pattern out of the live picture of a
// simulated raw camera, references carried through files (a file that does not fit is refused and
// the reference in use stays), and the engine's devices (fake) with their own calls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/field_correction_groups.h"
#include "fixtures.h"
#include "platform/base/wintypes.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "platform/usb/protocol_raw.h"
#include "tests/support/wait.h"

using namespace kcam;

namespace {

// Exercises the dark-field and flat-field groups from two sides. FieldGroups opens a simulated
// camera through the SDK, so a click on the pane reaches the camera and its effect is measured in
// the frames that on_frame sums up on the SDK's thread; Stats carries the figures to the test
// thread. A test that measures pictures or collects a reference calls Stream first, then Collect
// or Next. EngineFields swaps the device factories for fakes, so a click ends as a recorded call.
// File dialogs are answered by Dialogs, and Boxes catches the messages where a test expects them.
constexpr std::uintptr_t kFieldHandle = 0x57;

using ktest::wait_for;

// The cast to QAbstractButton covers push buttons and check boxes alike. Qt ignores click() on a
// disabled button, so a click on a control that is not offered changes nothing.
void click(CCameraBaseDlg* d, int id) { static_cast<QAbstractButton*>(d->item(id))->click(); }
bool on(CCameraBaseDlg* d, int id) { return d->item(id)->isEnabled(); }

// The file dialogs answer with the next path (or cancel when empty); message boxes are recorded.
struct Dialogs : ui::CommonDialogs {
  // Stays in force until it is changed, so an export and a following import get the same path.
  QString next;
  ui::FileDialogResult file(const ui::FileDialogRequest&) override {
    ui::FileDialogResult r;
    r.ok = !next.isEmpty();
    if (r.ok) r.paths << next;
    return r;
  }
  std::optional<QString> folder(QWidget*, const QString&, const QString&) override { return {}; }
  std::optional<QColor> colour(QWidget*, const QColor&) override { return {}; }
  std::optional<QFont> font(QWidget*, const QFont&) override { return {}; }
};

struct Boxes {
  std::vector<ui::MessageBoxRequest> seen;
  ui::MessageBoxSink before;
  Boxes() {
    // The sink captures this, so the object has to stay where it is until the destructor puts the
    // previous sink back.
    before = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      seen.push_back(r);
      return ui::IDOK_ANSWER;
    });
  }
  ~Boxes() { ui::set_message_box_sink(before); }
};

// Mean of the live picture's centre, and the spread of its row means (the scene moves sideways, its
// rows keep their levels), measured on the SDK's thread.
struct Stats {
  // Guards mean and rows. frames is atomic instead, so that a waiting test can poll it without the
  // lock.
  std::mutex m;
  double mean = 0, rows = 0;
  std::atomic<int> frames{0};
};
void on_frame(const void* data, const QuilmarFrameInfoV2* info, int32_t, void* ctx) {
  if (!data) return;
  auto* s = static_cast<Stats*>(ctx);
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Rows are three bytes a pixel, padded to a multiple of four: a width of 5 gives 15 bytes and a
  // pitch of 16.
  const std::size_t pitch = (info->width * 3 + 3) / 4 * 4;
  double sum = 0, sq = 0;
  std::size_t rows = 0;
  // Only the middle half of the rows counts: a height of 8 takes rows 2 to 5.
  for (std::uint32_t y = info->height / 4; y < info->height * 3 / 4; ++y, ++rows) {
    double row = 0;
    for (std::uint32_t x = 0; x < info->width * 3; ++x) row += p[y * pitch + x];
    row /= info->width * 3.0;
    sum += row, sq += row * row;
  }
  std::lock_guard l(s->m);
  s->mean = sum / rows;
  // Standard deviation of the row means. Means of 10 and 20 give a mean of 15 and a mean square of
  // 250, so the root of 250 - 225 is 5. Rounding can push the difference of equal rows slightly
  // below zero, hence the max.
  s->rows = std::sqrt(std::max(0.0, sq / rows - s->mean * s->mean));
  // Counted after both figures are written, so whoever sees the new count and then takes the lock
  // reads this frame or a later one.
  ++s->frames;
}

class FieldGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir);
    // The quantity lives in the shared settings store and one test overwrites it, so every test
    // starts from 5 again, before the pane is built.
    kbase::SettingsStore::instance().WriteProfileInt(u"CameraDfc", u"Num", 5);
    kbase::SettingsStore::instance().WriteProfileInt(u"CameraFfc", u"Num", 5);
    ui::set_common_dialogs(dialogs);
    sim = std::make_unique<ktest::SimCamera>(kusb::proto::raw::kVxd404Pid);
    ASSERT_NE(sim->cam, nullptr);
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->resize(320, 900);
    pane->show();
    pane->OnCameraChanged(kFieldHandle, sim->cam, kKindNative, 0, &sim->model);
    dfc = pane->dfc_group();
    ffc = pane->ffc_group();
    ASSERT_TRUE(dfc && ffc);
  }
  void TearDown() override {
    // The stream stops first because its callback writes into stats. The pane goes before sim,
    // whose destructor closes the handle the pane was given. The null checks matter because
    // TearDown also runs after a failed ASSERT in SetUp.
    if (sim && sim->cam) sim->cam->Stop();
    pane.reset();
    sim.reset();
    ui::set_common_dialogs(nullptr);
  }
  void Stream() {
    ASSERT_EQ(Quilmar_StartPushModeV2(sim->cam, on_frame, &stats), S_OK);
    ASSERT_TRUE(wait_for([&] { return stats.frames > 2; }));
  }
  // The picture's statistic after a few more frames.
  double Next(double Stats::*what) {
    const int seen = stats.frames;
    // Waits for at least four new frames, so 10 seen means waiting for 14. This lets frames
    // already under way when a button was clicked pass before the figure is read.
    EXPECT_TRUE(wait_for([&] { return stats.frames > seen + 3; }));
    std::lock_guard l(stats.m);
    return stats.*what;
  }
  std::int32_t Status(std::uint32_t option) {
    // Starts at -1 so that an option that was not delivered does not look like a state of 0.
    // Callers compare only the low byte with the kFieldState values.
    std::int32_t v = -1;
    sim->cam->get_Option(option, &v);
    return v;
  }
  // Collects a reference of n frames through the group's buttons.
  void Collect(CCameraFieldBaseDlg* d, int capture_id, int enable_id, int n) {
    static_cast<QSpinBox*>(d->item(kIdFieldQuantity))->setValue(n);
    click(d, capture_id);
    // The controls themselves tell that the reference has arrived: both are disabled while a group
    // has none. The wait therefore proves something only for the first reference of a group, which
    // is how the tests use it.
    ASSERT_TRUE(wait_for([&] { return on(d, enable_id) && on(d, kIdFieldExport); })) << "no reference came";
  }
  // The process id keeps test processes running side by side out of each other's files.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("fieldgroups-" + std::to_string(getpid()));
  std::shared_ptr<Dialogs> dialogs = std::make_shared<Dialogs>();
  Stats stats;
  std::unique_ptr<ktest::SimCamera> sim;
  std::unique_ptr<CCameraPane> pane;
  CCameraDfcDlg* dfc = nullptr;
  CCameraFfcDlg* ffc = nullptr;
};

TEST_F(FieldGroups, TheStoredQuantityIsKeptInRange) {
  // Pairs of stored and shown values: 0 and -3 rise to 1, 250 drops to 99, and 7 passes unchanged.
  const std::pair<int, int> rows[] = {{0, 1}, {250, 99}, {7, 7}, {-3, 1}};
  for (auto [stored, shown] : rows) {
    kbase::SettingsStore::instance().WriteProfileInt(u"CameraDfc", u"Num", stored);
    // A new dialog for each row, because the group in the pane was laid out with the 5 from SetUp.
    CCameraDfcDlg d(&pane->camera());
    d.InitDialogLayout();
    EXPECT_EQ(static_cast<QSpinBox*>(d.item(kIdFieldQuantity))->value(), shown) << stored;
  }
  // Typed 0 collects one frame and stores 1.
  auto* q = static_cast<QSpinBox*>(dfc->item(kIdFieldQuantity));
  // Goes through the line edit because QSpinBox::setValue would bound the number to the box's
  // range before the group saw it.
  q->findChild<QLineEdit*>()->setText(QStringLiteral("0"));
  click(dfc, kIdDfcCapture);
  // The fallback of -1 tells a missing entry from a stored 1.
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"CameraDfc", u"Num", -1), 1);
  // Factory defaults show 5 and leave the stored value.
  dfc->ReadValues(1);
  EXPECT_EQ(q->value(), 5);
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"CameraDfc", u"Num", -1), 1);
}

TEST_F(FieldGroups, WithoutAReferenceOnlyCaptureAndImportAreOffered) {
  ASSERT_TRUE(pane->has_group(kGroupDfc));
  ASSERT_TRUE(pane->has_group(kGroupFfc));
  for (CCameraBaseDlg* d : {static_cast<CCameraBaseDlg*>(dfc), static_cast<CCameraBaseDlg*>(ffc)}) {
    // Enable and capture have ids of their own in each group, while quantity, import and export
    // share theirs.
    const int enable_id = d == dfc ? kIdDfcEnable : kIdFfcEnable, capture_id = d == dfc ? kIdDfcCapture : kIdFfcCapture;
    EXPECT_FALSE(on(d, enable_id));
    EXPECT_FALSE(static_cast<QCheckBox*>(d->item(enable_id))->isChecked());
    EXPECT_FALSE(on(d, kIdFieldExport));
    EXPECT_TRUE(on(d, capture_id));
    EXPECT_TRUE(on(d, kIdFieldImport));
    EXPECT_TRUE(on(d, kIdFieldQuantity));
  }
  // No camera: nothing is offered.
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  for (int id : {kIdDfcCapture, kIdFieldImport, kIdDfcEnable, kIdFieldQuantity}) EXPECT_FALSE(on(dfc, id)) << id;
  for (int id : {kIdFfcCapture, kIdFieldImport, kIdFfcEnable}) EXPECT_FALSE(on(ffc, id)) << id;
}

TEST_F(FieldGroups, ADarkReferenceFromTheButtonsTakesThePictureOff) {
  Stream();
  const double before = Next(&Stats::mean);
  // A picture that is dark from the start would make the halving below meaningless. At the least
  // accepted level, just over 20, the mean has to fall to about 10.
  ASSERT_GT(before, 20.0);
  Collect(dfc, kIdDfcCapture, kIdDfcEnable, 3);
  // Collecting only stores the reference; it is not applied until the enable box is clicked.
  EXPECT_EQ(Status(kOptionDfc) & 0xFF, int(kFieldStateOff));
  click(dfc, kIdDfcEnable);
  EXPECT_EQ(Status(kOptionDfc) & 0xFF, int(kFieldStateOn));
  // The reference is the picture itself: what stays is far darker.
  EXPECT_LT(Next(&Stats::mean), before / 2) << "before " << before;
  click(dfc, kIdDfcEnable);
  // Off rather than none: switching the correction off keeps the reference.
  EXPECT_EQ(Status(kOptionDfc) & 0xFF, int(kFieldStateOff));
}

TEST_F(FieldGroups, AFlatReferenceFromTheButtonsEvensThePictureOut) {
  Stream();
  const double before = Next(&Stats::rows);
  // The rows must differ clearly at first, or a halved spread would prove nothing. Row means are
  // used because the sideways movement of the scene does not alter them.
  ASSERT_GT(before, 3.0);
  Collect(ffc, kIdFfcCapture, kIdFfcEnable, 3);
  click(ffc, kIdFfcEnable);
  EXPECT_EQ(Status(kOptionFfc) & 0xFF, int(kFieldStateOn));
  EXPECT_LT(Next(&Stats::rows), before / 2) << "before " << before;
}

TEST_F(FieldGroups, ReferencesTravelThroughFilesAndAFileThatDoesNotFitIsRefused) {
  Stream();
  Collect(dfc, kIdDfcCapture, kIdDfcEnable, 2);
  Boxes boxes;
  const std::string saved = (dir / "dark.dfc").string();
  dialogs->next = QString::fromStdString(saved);
  click(dfc, kIdFieldExport);
  ASSERT_TRUE(boxes.seen.empty());
  ASSERT_TRUE(std::filesystem::exists(saved));
  const auto size = std::filesystem::file_size(saved);

  // Another camera's reference (cut short here, as one of another size is) and a flat reference
  // offered as dark: refused, said so, and the reference in use stays.
  const std::string other = (dir / "other.dfc").string();
  std::filesystem::copy_file(saved, other, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(other, size / 2);
  const std::string flat = (dir / "flat.ffc").string();
  // This file is whole and properly exported, so its refusal rests on its kind and not on damage
  // as with the shortened one.
  Collect(ffc, kIdFfcCapture, kIdFfcEnable, 2);
  dialogs->next = QString::fromStdString(flat);
  click(ffc, kIdFieldExport);
  ASSERT_TRUE(boxes.seen.empty());
  for (const std::string& bad : {other, flat}) {
    // Emptied for each file, so that the count of one below belongs to this import alone.
    boxes.seen.clear();
    dialogs->next = QString::fromStdString(bad);
    click(dfc, kIdFieldImport);
    ASSERT_EQ(boxes.seen.size(), 1u) << bad;
    EXPECT_EQ(boxes.seen[0].icon(), ui::Icon::error);
    EXPECT_EQ(boxes.seen[0].text, ui::translated_text(u"ids_dfcimportmis"));
    // The reference was collected but never switched on, so the check asks only that some
    // reference is still held.
    EXPECT_NE(Status(kOptionDfc) & 0xFF, int(kFieldStateNone)) << "the reference in use went";
    EXPECT_TRUE(on(dfc, kIdDfcEnable));
  }
  // The one that fits comes back without a word; a cancelled dialog does nothing.
  boxes.seen.clear();
  dialogs->next = QString::fromStdString(saved);
  click(dfc, kIdFieldImport);
  EXPECT_TRUE(boxes.seen.empty());
  dialogs->next.clear();
  click(dfc, kIdFieldImport);
  click(dfc, kIdFieldExport);
  EXPECT_TRUE(boxes.seen.empty());
  // A folder that cannot be written to.
  dialogs->next = QString::fromStdString((dir / "missing" / "x.dfc").string());
  click(dfc, kIdFieldExport);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, ui::translated_text(u"ids_dfcexportfail"));
}

// ---- engine devices ----------------------------------------------------------------------------

struct FakeFields : FieldCorrection {
  int on = 0, has = 0, captured = 0, import_result = 0;
  std::vector<std::u16string> imports;
  int is_dfc() override { return on; }
  int has_dfc() override { return has; }
  // Without a reference the call fails and on keeps its value; otherwise v is stored and the comma
  // expression yields 0.
  int dfc_enable(int v) override { return has ? (on = v, 0) : -1; }
  int dfc_capture(int n) override {
    // Only records the request. No reference appears until the test sets has, which lets it play
    // the engine's progress step by step.
    captured = n;
    return 0;
  }
  int dfc_import(const char16_t* p) override {
    imports.push_back(p);
    // A negative result is a refusal and leaves has as it was.
    if (import_result >= 0) has = 1;
    return import_result;
  }
  int dfc_export(const char16_t*) override { return 0; }
  int ffc_import(const char16_t* p) override {
    imports.push_back(p);
    return import_result;
  }
  int ffc_export(const char16_t*) override { return 0; }
};

class EngineFields : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::set_common_dialogs(dialogs);
    // f refers to the global factories, so the copy in saved is what TearDown needs to restore
    // them. The fakes are in place before the pane exists.
    auto& f = device_factories();
    saved = f;
    f.fields = [this](std::uintptr_t) {
      auto p = std::make_unique<FakeFields>();
      // The pane side owns the object; this raw pointer names the latest one made and is good only
      // as long as that device lives.
      fields = p.get();
      return p;
    };
    f.engine = [this](std::uintptr_t) {
      auto p = std::make_unique<ktest::FakeEngine>();
      engine = p.get();
      // FakeEngine answers -1 for numbers it does not hold, so these zero entries are what makes
      // the flat-field properties readable.
      p->props[{kFamSam, prop::kSamFfcStatus}] = {};
      p->props[{kFamSam, prop::kSamFfcCapture}] = {};
      return p;
    };
    f.uvc = [](std::uintptr_t) { return std::unique_ptr<SovrakControls>(); };
    pane = std::make_unique<CCameraPane>(nullptr);
  }
  void TearDown() override {
    // The pane and its fake devices go before the real factories return.
    pane.reset();
    device_factories() = saved;
    ui::set_common_dialogs(nullptr);
  }
  DeviceFactories saved;
  std::shared_ptr<Dialogs> dialogs = std::make_shared<Dialogs>();
  std::unique_ptr<CCameraPane> pane;
  FakeFields* fields = nullptr;
  ktest::FakeEngine* engine = nullptr;
};

TEST_F(EngineFields, APlainDeviceGetsTheEngineDarkFieldAndNoFlatField) {
  // Family 0 matches none of the fake's entries, which are keyed by kFamSam, so no flat field is
  // found.
  pane->OnCameraChanged(kFieldHandle, nullptr, kKindEngineDevice, 0, nullptr);
  ASSERT_NE(fields, nullptr);
  CCameraDfcDlg* d = pane->dfc_group();
  EXPECT_TRUE(pane->has_group(kGroupDfc));
  EXPECT_FALSE(pane->has_group(kGroupFfc));
  EXPECT_TRUE(on(d, kIdDfcCapture));
  EXPECT_FALSE(on(d, kIdDfcEnable));
  static_cast<QSpinBox*>(d->item(kIdFieldQuantity))->setValue(4);
  click(d, kIdDfcCapture);
  EXPECT_EQ(fields->captured, 4);
  // The engine's progress as the live window passes it on; a refresh of the controls meanwhile
  // keeps the text.
  auto* state = static_cast<QLabel*>(d->item(kIdFieldState));
  // The group writes this text itself on the click; the fake has reported nothing yet.
  EXPECT_EQ(state->text(), QStringLiteral("0 / 4"));
  d->OnDarkFieldProgress(3, 4);
  d->UpdateControls();
  EXPECT_EQ(state->text(), QStringLiteral("3 / 4"));
  EXPECT_FALSE(on(d, kIdDfcEnable));
  // Set before the last progress call, because the controls then ask the device whether it has a
  // reference.
  fields->has = 1;
  // A total of 0 ends the collection and clears the text, unlike the 3 of 4 above.
  d->OnDarkFieldProgress(4, 0);
  EXPECT_TRUE(state->text().isEmpty());
  EXPECT_TRUE(on(d, kIdDfcEnable));
  EXPECT_TRUE(on(d, kIdFieldExport));
  click(d, kIdDfcEnable);
  EXPECT_EQ(fields->on, 1);

  Boxes boxes;
  fields->import_result = kFieldNotFitting;
  // The file need not exist, since the fake only records the path.
  dialogs->next = QStringLiteral("/tmp/dark.bmp");
  click(d, kIdFieldImport);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, ui::translated_text(u"ids_dfcimportmis"));
  EXPECT_TRUE(on(d, kIdDfcEnable)) << "the reference in use stays";

  CCameraFfcDlg* f = pane->ffc_group();
  for (int id : {kIdFfcCapture, kIdFfcEnable, kIdFieldImport, kIdFieldExport}) EXPECT_FALSE(on(f, id)) << id;
}

TEST_F(EngineFields, ASamDeviceTakesItsFlatFieldThroughItsProperties) {
  pane->OnCameraChanged(kFieldHandle, nullptr, kKindEngineDevice, kFamSam, nullptr);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(pane->has_group(kGroupFfc));
  CCameraFfcDlg* f = pane->ffc_group();
  static_cast<QSpinBox*>(f->item(kIdFieldQuantity))->setValue(5);
  // The device reports two of five frames taken of a reference that is on.
  engine->props[{kFamSam, prop::kSamFfcStatus}].value = (5 << 16) | (2 << 8) | 1;
  f->UpdateControls();
  EXPECT_EQ(static_cast<QLabel*>(f->item(kIdFieldState))->text(), QStringLiteral("2 / 5"));
  EXPECT_TRUE(static_cast<QCheckBox*>(f->item(kIdFfcEnable))->isChecked());
  engine->puts.clear();
  click(f, kIdFfcCapture);
  ASSERT_EQ(engine->puts.size(), 2u);
  // The frame count has to reach the device before the capture is started, so the order of the two
  // writes is checked as well.
  EXPECT_EQ(engine->puts[0], (std::pair<int, std::int32_t>{prop::kSamFfcStatus, std::int32_t(kFieldSetFrames | 5)}));
  EXPECT_EQ(engine->puts[1], (std::pair<int, std::int32_t>{prop::kSamFfcCapture, 1}));
  // The fake stored the frame-count command as its status, so the test puts back a word a device
  // would report: a reference held but off. The click then writes 1, for on.
  engine->props[{kFamSam, prop::kSamFfcStatus}].value = 2;
  f->UpdateControls();
  click(f, kIdFfcEnable);
  EXPECT_EQ(engine->puts.back(), (std::pair<int, std::int32_t>{prop::kSamFfcStatus, 1}));
}

}  // namespace
