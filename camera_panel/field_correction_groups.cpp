/*
 * Runs the dark-field and flat-field panels: switching a correction, collecting its reference from
 * several frames, and importing or exporting it. CCameraFieldBaseDlg holds the shared work and
 * picks the back end for each action: the native camera when native() gives one, otherwise the
 * engine's device or cam().fields. The derived dialogs say through served() whether a back end
 * exists, and read it in UpdateControls. Where the state is polled, ReadState starts and stops the
 * timer that calls UpdateControls again; otherwise dark-field progress arrives through
 * OnDarkFieldProgress.
 */
#include "camera_panel/field_correction_groups.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

constexpr char16_t kNum[] = u"Num";
// The engine tells its dark-field progress to the live window only: the group looks until the
// reference is there, for at most this many looks.

int clamp_quantity(long long v) { return int(std::clamp<long long>(v, kFieldFramesMin, kFieldFramesMax)); }

struct FileKind {
  const char* filter;
  const char* ext;
};
constexpr FileKind kDfcFile = {"DFC Files (*.dfc)|*.dfc|All Files (*.*)|*.*||", "dfc"};
constexpr FileKind kFfcFile = {"FFC Files (*.ffc)|*.ffc|All Files (*.*)|*.*||", "ffc"};
constexpr FileKind kBmpFile = {"Bitmap Files (*.bmp)|*.bmp|All Files (*.*)|*.*||", "bmp"};

// The path the user chose, empty when cancelled.
std::u16string choose_file(QWidget* owner, bool open, const FileKind& kind) {
  ui::FileDialogRequest r;
  r.open = open;
  r.filter = QString::fromLatin1(kind.filter);
  r.default_ext = QString::fromLatin1(kind.ext);
  r.overwrite_prompt = !open;
  r.owner = owner;
  const ui::FileDialogResult res = ui::RunFileDialog(r);
  if (!res.ok || res.paths.isEmpty()) return {};
  return res.paths.front().toStdU16String();
}

void say_error(QWidget* owner, const char16_t* key) {
  ui::MessageBox(ui::translated_text(key), ui::MB_OK | ui::MB_ICONERROR, owner);
}

// Negative results are failures. E_INVALIDARG and kFieldNotFitting get a text of their own, apart
// from the general import failure.
void say_import_result(QWidget* owner, int result) {
  if (result >= 0) return;
  say_error(owner, result == E_INVALIDARG || result == kFieldNotFitting ? u"ids_dfcimportmis" : u"ids_dfcimportfail");
}

void say_export_result(QWidget* owner, int result) {
  if (result < 0) say_error(owner, u"ids_dfcexportfail");
}

}  // namespace

CCameraFieldBaseDlg::CCameraFieldBaseDlg(const Kind& kind, const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, kind.template_name, parent), kind_(kind) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  auto* enable_box = add_check(kind.enable_id, tr("&Enable"));
  g->addWidget(enable_box, 0, 0, 1, 2);
  auto* label = new QLabel(tr("&Quantity:"), this);
  quantity_ = new QSpinBox(this);
  quantity_->setProperty("ctrlId", kIdFieldQuantity);
  quantity_->setRange(kFieldFramesMin, kFieldFramesMax);
  quantity_->setValue(kFieldFramesDefault);
  label->setBuddy(quantity_);
  auto* capture = add_button(kind.capture_id, tr("&Capture"));
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(quantity_);
  row->addWidget(capture);
  g->addLayout(row, 1, 0, 1, 2);
  QLabel* state = add_value_text(kIdFieldState);
  state->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  g->addWidget(state, 2, 0, 1, 2);
  auto* import = add_button(kIdFieldImport, tr("&Import..."));
  auto* exp = add_button(kIdFieldExport, tr("E&xport..."));
  g->addWidget(import, 3, 0);
  g->addWidget(exp, 3, 1);
  auto* help = new QLabel(kind.flat ? tr("Remove the sample so that only the even background shows, then click "
                                         "Capture: the frames are averaged into the flat-field reference.")
                                    : tr("Cover the lens, then click Capture: the frames are averaged into the "
                                         "dark-field reference."),
                          this);
  help->setProperty("ctrlId", kIdFieldHelp);
  help->setWordWrap(true);
  g->addWidget(help, 4, 0, 1, 2);
  setTabOrder(enable_box, quantity_);
  setTabOrder(quantity_, capture);
  setTabOrder(capture, import);
  setTabOrder(import, exp);
  progress_ = new QTimer(this);
  progress_->setInterval(kFieldProgressMs);
  // UpdateControls is virtual, so a tick runs the derived dialog's read; the timer is started by
  // FollowProgress, not here.
  connect(progress_, &QTimer::timeout, this, [this] { UpdateControls(); });
  connect(enable_box, &QCheckBox::clicked, this, [this] { OnEnable(); });
  connect(capture, &QPushButton::clicked, this, [this] { OnCapture(); });
  connect(import, &QPushButton::clicked, this, [this] { OnImport(); });
  connect(exp, &QPushButton::clicked, this, [this] { OnExport(); });
}

// Clamped, since a settings value may lie outside the range the spin box accepts.
int CCameraFieldBaseDlg::StoredQuantity() const {
  const int v = kbase::SettingsStore::instance().GetProfileInt(kind_.section, kNum, kFieldFramesDefault);
  return clamp_quantity(v);
}

void CCameraFieldBaseDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  quantity_->setValue(StoredQuantity());
  static_cast<QLabel*>(item(kIdFieldState))->clear();
}

void CCameraFieldBaseDlg::ReadValues(int flag) {
  UpdateControls();
  // Factory defaults: the quantity shows its default; the stored one stays.
  if (flag & 0xFF) quantity_->setValue(kFieldFramesDefault);
}

// Works from the text as typed. Text that is no number, or one too large for 64 bits, becomes 0
// and is then clamped into the frame range. The result goes back to the box and into the settings,
// where StoredQuantity finds it next time.
int CCameraFieldBaseDlg::TakeQuantity() {
  bool number = false;
  const long long typed = quantity_->cleanText().trimmed().toLongLong(&number);
  const int n = clamp_quantity(number ? typed : 0);
  quantity_->setValue(n);
  kbase::SettingsStore::instance().WriteProfileInt(kind_.section, kNum, n);
  return n;
}

// Sets the controls from one status word. The option matters for a native camera alone; the other
// branch reads the flat-field status whatever is passed, so the dark field must not come here
// without a native camera. When it returns false nothing has changed, not even the timer.
bool CCameraFieldBaseDlg::ReadState(std::uint32_t option) {
  std::int32_t word = 0;
  bool read = false;
  if (IQuilmar* c = native()) read = c->get_Option(option, &word) >= 0;
  else if (cam().engine(kFamSam) && cam().device) read = cam().device->get(kFamSam, prop::kSamFfcStatus, &word) >= 0;
  if (!read) return false;
  const auto w = static_cast<std::uint32_t>(word);
  // The low byte is the state, the next the frames taken, the third the frames wanted: 0x0A03
  // above the state byte shows as 3 / 10.
  const std::uint32_t state = w & 0xFF;
  // A state outside these three leaves the box and Export as they are.
  if (state == kFieldStateNone || state == kFieldStateOn || state == kFieldStateOff) {
    check(kind_.enable_id, state == kFieldStateOn);
    enable(kind_.enable_id, state != kFieldStateNone);
    enable(kIdFieldExport, state != kFieldStateNone);
  }
  const std::uint32_t wanted = (w >> 16) & 0xFF, taken = (w >> 8) & 0xFF;
  auto* text = static_cast<QLabel*>(item(kIdFieldState));
  if (wanted) text->setText(QStringLiteral("%1 / %2").arg(taken).arg(wanted));
  else text->clear();
  // A wanted count of zero ends the polling.
  FollowProgress(wanted != 0);
  return true;
}

void CCameraFieldBaseDlg::FollowProgress(bool on) {
  // Calling start() on a running timer would begin its interval anew, so an active one is left
  // alone.
  if (on && !progress_->isActive()) progress_->start();
  else if (!on) progress_->stop();
}

void CCameraFieldBaseDlg::OnEnable() {
  // The bare 0 or 1 shares its option with the frame count, which OnCapture marks with
  // kFieldSetFrames.
  const std::int32_t v = checked(kind_.enable_id) ? 1 : 0;
  if (IQuilmar* c = native()) c->put_Option(kind_.flat ? kOptionFfc : kOptionDfc, v);
  else if (kind_.flat) {
    if (cam().engine(kFamSam) && cam().device) cam().device->put(kFamSam, prop::kSamFfcStatus, v);
  } else if (cam().capture && cam().fields) {
    cam().fields->dfc_enable(v);
  }
}

void CCameraFieldBaseDlg::OnCapture() {
  if (!served()) return;
  const int n = TakeQuantity();
  const std::int32_t frames = static_cast<std::int32_t>(kFieldSetFrames | std::uint32_t(n));
  if (IQuilmar* c = native()) {
    const std::uint32_t option = kind_.flat ? kOptionFfc : kOptionDfc;
    // A camera without the correction refuses the count: nothing is collected.
    if (c->put_Option(option, frames) < 0) return;
    // The refresh reads the status word, and a wanted count in it starts the polling that follows
    // the capture.
    if ((kind_.flat ? c->FfcOnePush() : c->DfcOnePush()) >= 0) UpdateControls();
  } else if (kind_.flat) {
    EngineDevice* d = cam().device;
    // Same order as the native branch: the frame count first, then the trigger, and no trigger
    // when the count is refused.
    if (d && d->put(kFamSam, prop::kSamFfcStatus, frames) >= 0) {
      d->put(kFamSam, prop::kSamFfcCapture, 1);
      ReadState(kOptionFfc);
    }
  } else if (cam().fields) {
    // The engine tells its progress frame by frame (the live window's dark-field message).
    if (cam().fields->dfc_capture(n) >= 0) EngineCaptureStarted(static_cast<std::uint32_t>(n));
  }
}

void CCameraFieldBaseDlg::OnImport() {
  if (!served()) return;
  IQuilmar* c = native();
  // The flat field uses one file type for both back ends; the dark field offers DFC files with a
  // native camera and bitmaps otherwise.
  const FileKind& kind = kind_.flat ? kFfcFile : c ? kDfcFile : kBmpFile;
  const std::u16string path = choose_file(this, true, kind);
  if (path.empty()) return;
  // Stays negative when neither back end can take the file, so the user gets the import error
  // rather than silence.
  int r = -1;
  if (c) r = kind_.flat ? c->FfcImport(path.c_str()) : c->DfcImport(path.c_str());
  else if (cam().fields)
    r = kind_.flat ? cam().fields->ffc_import(path.c_str()) : cam().fields->dfc_import(path.c_str());
  // The reference in force stays when a file is refused; the state shows whichever holds now.
  UpdateControls();
  // Comes last, so the controls already show the present state when the message appears.
  say_import_result(this, r);
}

void CCameraFieldBaseDlg::OnExport() {
  if (!served()) return;
  IQuilmar* c = native();
  const FileKind& kind = kind_.flat ? kFfcFile : c ? kDfcFile : kBmpFile;
  const std::u16string path = choose_file(this, false, kind);
  if (path.empty()) return;
  int r = -1;
  if (c) r = kind_.flat ? c->FfcExport(path.c_str()) : c->DfcExport(path.c_str());
  else if (cam().fields)
    r = kind_.flat ? cam().fields->ffc_export(path.c_str()) : cam().fields->dfc_export(path.c_str());
  if (kind_.flat && r >= 0 && cam().engine(kFamSam)) ReadState(kOptionFfc);
  say_export_result(this, r);
}

// ---- dark field ------------------------------------------------------------------------------------

CCameraDfcDlg::CCameraDfcDlg(const CameraRecord* record, QWidget* parent)
    : CCameraFieldBaseDlg({false, u"CameraDfc", kIdDfcEnable, kIdDfcCapture, u"IDD_CAMERADFC"}, record, parent) {}

// Unlike the flat field, the dark field needs a capture even when there is a native camera.
bool CCameraDfcDlg::served() const { return cam().capture != 0 && (native() || cam().fields); }

// With a native camera the status word sets the box, Export and the progress text. Otherwise
// is_dfc gives the box, and has_dfc tells whether there is a reference to enable or export.
void CCameraDfcDlg::UpdateControls() {
  const bool handle = served();
  for (int id : {kIdFieldQuantity, kIdDfcCapture, kIdFieldImport}) enable(id, handle);
  if (native()) {
    ReadState(kOptionDfc);
    return;
  }
  bool has = false;
  if (handle) {
    FieldCorrection* f = cam().fields;
    check(kIdDfcEnable, f->is_dfc() != 0);
    has = f->has_dfc() != 0;
  } else {
    // Without a back end OnDarkFieldProgress returns early and could not clear this, so the
    // progress text would stay.
    collecting_ = false;
  }
  enable(kIdDfcEnable, has);
  enable(kIdFieldExport, has);
  FollowProgress(false);
  // The progress text stays while the engine collects.
  if (!collecting_) static_cast<QLabel*>(item(kIdFieldState))->clear();
}

// A wanted count of 0 ends the collection. Calls are ignored with a native camera, whose progress
// comes from the polled status word.
void CCameraDfcDlg::OnDarkFieldProgress(std::uint32_t taken, std::uint32_t wanted) {
  if (native() || !served()) return;
  auto* text = static_cast<QLabel*>(item(kIdFieldState));
  if (wanted) {
    collecting_ = true;
    text->setText(QStringLiteral("%1 / %2").arg(taken).arg(wanted));
    return;
  }
  collecting_ = false;
  text->clear();
  // Asked again because the collection may have produced the first reference; the box and Export
  // then become usable without a full UpdateControls.
  const bool has = cam().fields->has_dfc() != 0;
  enable(kIdDfcEnable, has);
  enable(kIdFieldExport, has);
}

void CCameraDfcDlg::OnStateFlags(bool, std::uint32_t bits) {
  if (bits & (kStateFormatChanged | kStateDeviceDialog2)) UpdateControls();
}

// ---- flat field ------------------------------------------------------------------------------------

CCameraFfcDlg::CCameraFfcDlg(const CameraRecord* record, QWidget* parent)
    : CCameraFieldBaseDlg({true, u"CameraFfc", kIdFfcEnable, kIdFfcCapture, u"IDD_CAMERAFFC"}, record, parent) {}

bool CCameraFfcDlg::served() const { return native() || (cam().engine(kFamSam) && cam().device); }

void CCameraFfcDlg::UpdateControls() {
  const bool on = served();
  for (int id : {kIdFieldQuantity, kIdFfcCapture, kIdFieldImport}) enable(id, on);
  if (on && ReadState(kOptionFfc)) return;
  if (on) return;  // a failed read leaves the controls as they were
  // Reached when no back end serves the flat field: polling stops and the text goes. Quantity and
  // Capture were already disabled above.
  FollowProgress(false);
  static_cast<QLabel*>(item(kIdFieldState))->clear();
  for (int id : {kIdFfcEnable, kIdFieldImport, kIdFieldExport}) enable(id, false);
}

void CCameraFfcDlg::OnStateFlags(bool, std::uint32_t bits) {
  if (bits & kStateFormatChanged) UpdateControls();
}

}  // namespace kcam
