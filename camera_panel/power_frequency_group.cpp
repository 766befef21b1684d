#include "camera_panel/power_frequency_group.h"

#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "camera_panel/camera_panel_ids.h"
#include "platform/base/wintypes.h"

namespace kcam {
namespace {
struct HzRow {
  int id;
  std::int32_t hz;
  const char* text;
};
const HzRow kHzRows[] = {
    {kIdHz50, kHz50, QT_TRANSLATE_NOOP("kcam::CCameraLsNtvDlg", "AC (&50 Hz)")},
    {kIdHz60, kHz60, QT_TRANSLATE_NOOP("kcam::CCameraLsNtvDlg", "AC (&60 Hz)")},
    {kIdHzDc, kHzDc, QT_TRANSLATE_NOOP("kcam::CCameraLsNtvDlg", "&DC")},
};
}  // namespace

CCameraLsNtvDlg::CCameraLsNtvDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERALS", parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(8, 4, 8, 4);
  for (const HzRow& r : kHzRows) {
    auto* b = add_radio(r.id, tr(r.text));
    v->addWidget(b);
    const std::int32_t hz = r.hz;
    connect(b, &QRadioButton::clicked, this, [this, hz] { OnChoice(hz); });
  }
  auto* text = new QLabel(
      tr("The anti-flicker function can remove side-effects that caused by the power-frequency of illumination used "
         "during imaging, including the flicker-bar exhibited by rolling shutter sensor, and blinking issue for global "
         "shutter sensor. Exposure time will be limited only to multiples of 10ms for 50HZ, and multiples of "
         "(1000/120) ms for 60HZ."),
      this);
  text->setProperty("ctrlId", kIdHzText);
  text->setWordWrap(true);
  v->addWidget(text);
}

void CCameraLsNtvDlg::UpdateControls() {
  IQuilmar* c = native();
  std::int32_t hz = kHzDc;
  const bool read = c && c->get_HZ(&hz) == S_OK;
  for (const HzRow& r : kHzRows) enable(r.id, read);
  if (!read) return;  // the marks stay as they were
  for (const HzRow& r : kHzRows)
    if (r.hz == hz) select_radio({kIdHz50, kIdHz60, kIdHzDc}, r.id);
}

void CCameraLsNtvDlg::OnChoice(std::int32_t hz) {
  IQuilmar* c = native();
  if (!c) return;
  c->put_HZ(hz);
  for (const HzRow& r : kHzRows)
    if (r.hz == hz) select_radio({kIdHz50, kIdHz60, kIdHzDc}, r.id);
  if (exposure_) exposure_->ReadValues(0);
}

}  // namespace kcam
