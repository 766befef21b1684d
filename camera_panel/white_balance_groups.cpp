/*
 * Runs two white balance panels for native cameras, one with temperature and tint, one with three
 * gains. A slider move sends the panel's whole set of values; readings and measured results are
 * displayed through Show, which raises showing_ so that they are not written back. A one-push
 * request gives the camera the dialog's address, and the answer passes through Deliver, which
 * checks that address against the live set and queues the display to the dialog's thread. The base
 * constructor and destructor keep that set current.
 */
#include "camera_panel/white_balance_groups.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <functional>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/live_set.h"

namespace kcam {
namespace {

// The white balance groups alive: a one-push answer for a group that has gone is dropped.
LiveSet& live_groups() {
  // A function-local static is built on first use, and the language makes that safe when two
  // threads arrive together.
  static LiveSet s;
  return s;
}

QGridLayout* grid(QWidget* w) {
  auto* g = new QGridLayout(w);
  g->setContentsMargins(8, 4, 8, 4);
  return g;
}

QLabel* add_label(CCameraBaseDlg* d, int id, const QString& text) {
  auto* l = new QLabel(text, d);
  l->setProperty("ctrlId", id);
  return l;
}

}  // namespace

COnePushBaseDlg::COnePushBaseDlg(const CameraRecord* record, const char16_t* template_name, QWidget* parent)
    : CCameraBaseDlg(record, template_name, parent) {
  // Registers the same base-class address that context() hands out, which Deliver looks up and
  // casts back.
  live_groups().add(this);
}

// This body runs before the QObject part is destroyed, so the address leaves the set while
// invokeMethod could still be called on it.
COnePushBaseDlg::~COnePushBaseDlg() { live_groups().remove(this); }

void COnePushBaseDlg::Deliver(void* context, std::function<void(COnePushBaseDlg*)> done) {
  // The address is looked up before it is cast or used, because the dialog may be gone. The lock
  // lives to the end of the function and so covers the queuing as well.
  const auto lock = live_groups().hold(context);
  if (!lock) return;
  auto* d = static_cast<COnePushBaseDlg*>(context);
  // Queued to the group's thread; Qt drops it should the group go before it runs.
  QMetaObject::invokeMethod(
      d, [d, done = std::move(done)] { done(d); }, Qt::QueuedConnection);
}

// ---- temperature and tint --------------------------------------------------------------------------

CCameraWBNtvTemptintDlg::CCameraWBNtvTemptintDlg(const CameraRecord* record, QWidget* parent)
    : CCameraWBBaseDlg(record, parent) {
  auto* g = grid(this);
  const std::vector<SliderRow> rows = {{kIdTempLabel, kIdTempText, kIdTempSlider, tr("Color &Temperature:")},
                                       {kIdTintLabel, kIdTintText, kIdTintSlider, tr("T&int:")}};
  const int ranges[2][2] = {{kTempMin, kTempMax}, {kTintMin, kTintMax}};
  // ranges is a local captured by reference, so this callback may run only while the constructor
  // does. The inner slot captures nothing but the dialog and can outlive it.
  add_slider_rows(g, 0, rows, kValueLook, [this, &ranges](int i, QSlider* s, QLabel*) {
    // The range is set before the signal is connected, so clamping the initial value does not
    // reach OnSlider.
    s->setRange(ranges[i][0], ranges[i][1]);
    // A page step is a twentieth of the span: a span of 13000 gives 650.
    s->setPageStep((s->maximum() - s->minimum()) / 20);
    connect(s, &QSlider::valueChanged, this, [this] { OnSlider(); });
  });
  auto* hint = add_label(this, kIdWbHint,
                         tr("Move the ROI (Marked by a red rectangle) to a pure white or gray object and click \"White "
                            "Balance\" to establish the white balance for future video."));
  hint->setWordWrap(true);
  g->addWidget(hint, 4, 0, 1, 2);
  auto* row = new QHBoxLayout;
  auto* once = add_button(kIdWhiteBalance, tr("&White Balance"));
  auto* defaults = add_button(kIdWbDefaults, tr("&Defaults"));
  row->addWidget(once);
  row->addWidget(defaults);
  g->addLayout(row, 5, 0, 1, 2);
  connect(once, &QPushButton::clicked, this, [this] { OnWhiteBalance(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

void CCameraWBNtvTemptintDlg::InitDialogLayout() {
  CCameraWBBaseDlg::InitDialogLayout();
  // With a colour camera open this also writes the default temperature and tint to it, so laying
  // out the dialog resets the camera's values.
  OnDefaults();
}

void CCameraWBNtvTemptintDlg::Show(int temp, int tint) {
  // The flag has to cover both sliders. Going from 6500/1000 to 5000/1200, the first setValue
  // would otherwise send the mixed pair 5000/1000.
  showing_ = true;
  static_cast<QSlider*>(item(kIdTempSlider))->setValue(temp);
  static_cast<QSlider*>(item(kIdTintSlider))->setValue(tint);
  showing_ = false;
  static_cast<QLabel*>(item(kIdTempText))->setText(QString::number(temp));
  static_cast<QLabel*>(item(kIdTintText))->setText(QString::number(tint));
}

void CCameraWBNtvTemptintDlg::UpdateControls() {
  const bool on = native() && cam().colour();
  for (int id : {kIdTempSlider, kIdTintSlider, kIdWbDefaults, kIdWhiteBalance}) enable(id, on);
  ReadValues(0);
}

void CCameraWBNtvTemptintDlg::ReadValues(int) {
  IQuilmar* c = native();
  if (!c || !cam().colour()) return;
  std::int32_t t = kTempDefault, n = kTintDefault;
  // A negative result leaves the sliders and texts as they were.
  if (c->get_TempTint(&t, &n) >= 0) Show(t, n);
}

void CCameraWBNtvTemptintDlg::OnSlider() {
  if (showing_) return;
  const int t = static_cast<QSlider*>(item(kIdTempSlider))->value();
  const int n = static_cast<QSlider*>(item(kIdTintSlider))->value();
  static_cast<QLabel*>(item(kIdTempText))->setText(QString::number(t));
  static_cast<QLabel*>(item(kIdTintText))->setText(QString::number(n));
  IQuilmar* c = native();
  if (!c || !cam().colour()) return;
  c->put_TempTint(t, n);
}

void CCameraWBNtvTemptintDlg::OnWhiteBalance() {
  IQuilmar* c = native();
  if (!c || !cam().colour()) return;
  // The camera measures the next frames' area and already runs with the result: only show it.
  c->put_TempTintInit(
      [](std::int32_t temp, std::int32_t tint, void* ctx) {
        Deliver(ctx, [temp, tint](COnePushBaseDlg* d) {
          auto* self = static_cast<CCameraWBNtvTemptintDlg*>(d);
          // The camera may have closed between its answer and this queued call.
          if (self->native()) self->Show(temp, tint);
        });
      },
      context());
}

void CCameraWBNtvTemptintDlg::OnDefaults() {
  if (IQuilmar* c = native(); c && cam().colour()) c->put_TempTint(kTempDefault, kTintDefault);
  // Shown even without a camera, so the panel never stands without values.
  Show(kTempDefault, kTintDefault);
}

// ---- three gains -----------------------------------------------------------------------------------

namespace {
// Both arrays run red, green, blue, the order in which the gain arrays are filled and read; one
// index serves slider, text and gain.
constexpr int kGainSliders[3] = {kIdRedSlider, kIdGreenSlider, kIdBlueSlider};
constexpr int kGainTexts[3] = {kIdRedText, kIdGreenText, kIdBlueText};
}  // namespace

CCameraWBNtvRgbgainDlg::CCameraWBNtvRgbgainDlg(const CameraRecord* record, QWidget* parent)
    : CCameraWBBaseDlg(record, parent) {
  auto* g = grid(this);
  const int labels[3] = {kIdRedLabel, kIdGreenLabel, kIdBlueLabel};
  const QString names[3] = {tr("&Red:"), tr("&Green:"), tr("B&lue:")};
  std::vector<SliderRow> rows;
  for (int i = 0; i < 3; ++i) rows.push_back({labels[i], kGainTexts[i], kGainSliders[i], names[i]});
  const int next = add_slider_rows(g, 0, rows, kValueLook, [this](int i, QSlider* s, QLabel*) {
    s->setRange(kWbGainMin, kWbGainMax);
    s->setPageStep(8);
    connect(s, &QSlider::valueChanged, this, [this, i] { OnSlider(i); });
  });
  auto* row = new QHBoxLayout;
  auto* once = add_button(kIdWhiteBalance, tr("&White Balance"));
  auto* defaults = add_button(kIdGainDefaults, tr("&Defaults"));
  row->addWidget(once);
  row->addWidget(defaults);
  g->addLayout(row, next, 0, 1, 2);
  connect(once, &QPushButton::clicked, this, [this] { OnWhiteBalance(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

void CCameraWBNtvRgbgainDlg::InitDialogLayout() {
  CCameraWBBaseDlg::InitDialogLayout();
  const std::int32_t zero[3] = {0, 0, 0};
  // With a camera open nothing is shown yet; UpdateControls reads its gains.
  if (!native()) Show(zero);
}

void CCameraWBNtvRgbgainDlg::Show(const std::int32_t gain[3]) {
  showing_ = true;
  for (int i = 0; i < 3; ++i) {
    static_cast<QSlider*>(item(kGainSliders[i]))->setValue(gain[i]);
    static_cast<QLabel*>(item(kGainTexts[i]))->setText(QString::number(gain[i]));
  }
  showing_ = false;
}

void CCameraWBNtvRgbgainDlg::UpdateControls() {
  const bool on = native() && cam().colour();
  for (int id : {kIdRedSlider, kIdGreenSlider, kIdBlueSlider, kIdWhiteBalance, kIdGainDefaults}) enable(id, on);
  ReadValues(0);
}

void CCameraWBNtvRgbgainDlg::ReadValues(int) {
  IQuilmar* c = native();
  if (!c || !cam().colour()) return;
  std::int32_t g[3] = {0, 0, 0};
  c->get_WhiteBalanceGain(g);
  Show(g);
}

void CCameraWBNtvRgbgainDlg::OnSlider(int channel) {
  if (showing_) return;
  std::int32_t g[3];
  // The camera takes the three gains together, so the two unmoved sliders are read as well, while
  // only the moved channel's text needs renewing.
  for (int i = 0; i < 3; ++i) g[i] = static_cast<QSlider*>(item(kGainSliders[i]))->value();
  static_cast<QLabel*>(item(kGainTexts[channel]))->setText(QString::number(g[channel]));
  IQuilmar* c = native();
  if (!c || !cam().colour()) return;
  c->put_WhiteBalanceGain(g);
}

void CCameraWBNtvRgbgainDlg::OnWhiteBalance() {
  IQuilmar* c = native();
  if (!c || !cam().colour()) return;
  c->AwbInit(
      [](const std::int32_t*, void* ctx) {
        Deliver(ctx, [](COnePushBaseDlg* d) {
          auto* self = static_cast<CCameraWBNtvRgbgainDlg*>(d);
          if (IQuilmar* c = self->native()) {
            std::int32_t g[3] = {0, 0, 0};
            c->get_WhiteBalanceGain(g);
            self->Show(g);
          }
        });
      },
      context());
}

void CCameraWBNtvRgbgainDlg::OnDefaults() {
  IQuilmar* c = native();
  // Unlike the temperature panel, this one keeps its display when no camera is open.
  if (!c) return;
  const std::int32_t zero[3] = {0, 0, 0};
  c->put_WhiteBalanceGain(zero);
  Show(zero);
}

}  // namespace kcam
