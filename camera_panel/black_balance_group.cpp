/*
 * Shows and sets a camera's black balance levels, as three sliders for a colour camera or a single
 * one for a grey camera, chosen by colour_ when the group is built. UpdateControls() fits the
 * slider range to the bit depth and loads the levels; OnSlider() sends changes made by the user.
 * showing_ separates the two directions: it is set while code moves the sliders, so their signals
 * do not write back to the camera.
 */
#include "camera_panel/black_balance_group.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "camera_panel/camera_panel_ids.h"

namespace kcam {
namespace {

constexpr int kSliders[3] = {kIdRedSlider, kIdGreenSlider, kIdBlueSlider};
constexpr int kTexts[3] = {kIdRedText, kIdGreenText, kIdBlueText};
constexpr int kLabels[3] = {kIdRedLabel, kIdGreenLabel, kIdBlueLabel};

struct DepthRow {
  int bits, maximum;
};
// The largest level for each depth is 2 to the power of bits, less 1.
constexpr DepthRow kDepthRows[] = {{10, 1023}, {12, 4095}, {14, 16383}, {16, 65535}};
constexpr int kMax8 = 255;

}  // namespace

CCameraAbbBaseDlg::CCameraAbbBaseDlg(bool colour, const CameraRecord* record, QWidget* parent)
    : COnePushBaseDlg(record, u"IDD_CAMERAABB", parent), colour_(colour) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  const QString names[3] = {tr("&Red:"), colour ? tr("&Green:") : tr("&Value:"), tr("B&lue:")};
  std::vector<SliderRow> rows;
  for (int i = 0; i < 3; ++i)
    if (colour || i == 1) rows.push_back({kLabels[i], kTexts[i], kSliders[i], names[i]});
  const int row = add_slider_rows(g, 0, rows, {"0", "65535"}, [this, &rows](int i, QSlider* s, QLabel*) {
    s->setRange(0, kMax8);
    // Copies the id out because rows is a local that is gone by the time a slider moves.
    const int id = rows[i].slider;
    connect(s, &QSlider::valueChanged, this, [this, id] { OnSlider(id); });
  });
  auto* buttons = new QHBoxLayout;
  auto* once = add_button(kIdBlackBalance, tr("&Black Balance"));
  auto* defaults = add_button(kIdBbDefaults, tr("&Defaults"));
  buttons->addWidget(once);
  buttons->addWidget(defaults);
  g->addLayout(buttons, row, 0, 1, 2);
  connect(once, &QPushButton::clicked, this, [this] { OnBlackBalance(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

// 12 bits gives 4095; a depth not in the table falls back to 255.
int CCameraAbbBaseDlg::MaximumOf(int max_bit_depth) {
  for (const DepthRow& r : kDepthRows)
    if (r.bits == max_bit_depth) return r.maximum;
  return kMax8;
}

void CCameraAbbBaseDlg::Show(const std::uint16_t level[3]) {
  // setValue() emits valueChanged() at once, so without the flag the first slider would send its
  // new level together with the old ones of the others.
  showing_ = true;
  for (int i = 0; i < 3; ++i) {
    if (!colour_ && i != 1) continue;
    static_cast<QSlider*>(item(kSliders[i]))->setValue(level[i]);
    static_cast<QLabel*>(item(kTexts[i]))->setText(QString::number(level[i]));
  }
  showing_ = false;
}

void CCameraAbbBaseDlg::UpdateControls() {
  IQuilmar* c = native();
  int maximum = kMax8;
  std::int32_t deep = 0;
  // The deep range applies only if the depth read succeeds and reports 1; otherwise 255 stays.
  if (c && c->get_BitDepth(&deep) >= 0 && deep == 1) maximum = MaximumOf(c->get_MaxBitDepth());
  // A group built for the other colour type stays disabled.
  const bool on = cam().kind == kKindNative && cam().colour() == colour_;
  for (int i = 0; i < 3; ++i) {
    if (!colour_ && i != 1) continue;
    enable(kSliders[i], on);
    // Lowering the maximum, say from 4095 to 255, can clamp the slider and emit valueChanged(),
    // which must not reach the camera.
    showing_ = true;
    static_cast<QSlider*>(item(kSliders[i]))->setMaximum(maximum);
    showing_ = false;
  }
  enable(kIdBlackBalance, on);
  enable(kIdBbDefaults, on);
  std::uint16_t level[3] = {0, 0, 0};
  if (c) c->get_BlackBalance(level);
  Show(level);
}

void CCameraAbbBaseDlg::OnFormatChanged() {
  if (cam().colour() == colour_) UpdateControls();
}

void CCameraAbbBaseDlg::OnSlider(int id) {
  if (showing_) return;
  IQuilmar* c = native();
  if (!c) return;
  std::uint16_t level[3];
  if (cam().colour()) {
    if (!colour_) return;
    // The camera takes all three levels in one call, so the two unmoved sliders are read as well.
    for (int i = 0; i < 3; ++i)
      level[i] = static_cast<std::uint16_t>(static_cast<QSlider*>(item(kSliders[i]))->value());
  } else {
    if (id != kIdGreenSlider) return;
    // A grey camera takes one offset as three equal ones.
    const auto v = static_cast<std::uint16_t>(static_cast<QSlider*>(item(kIdGreenSlider))->value());
    level[0] = level[1] = level[2] = v;
  }
  for (int i = 0; i < 3; ++i)
    if (kSliders[i] == id) static_cast<QLabel*>(item(kTexts[i]))->setText(QString::number(level[i]));
  c->put_BlackBalance(level);
}

// Starts the camera's own measurement and returns. The callback captures nothing and finds the
// dialog through ctx; it ignores the levels passed to it and reads them back from the camera, if
// there still is one.
void CCameraAbbBaseDlg::OnBlackBalance() {
  IQuilmar* c = native();
  if (!c) return;
  c->AbbOnePush(
      [](const std::uint16_t*, void* ctx) {
        Deliver(ctx, [](COnePushBaseDlg* d) {
          auto* self = static_cast<CCameraAbbBaseDlg*>(d);
          if (IQuilmar* c = self->native()) {
            std::uint16_t level[3] = {0, 0, 0};
            c->get_BlackBalance(level);
            self->Show(level);
          }
        });
      },
      context());
}

void CCameraAbbBaseDlg::OnDefaults() {
  IQuilmar* c = native();
  if (!c) return;
  const std::uint16_t zero[3] = {0, 0, 0};
  c->put_BlackBalance(zero);
  // Show() moves the sliders under showing_, so the zeros are not sent a second time.
  Show(zero);
}

}  // namespace kcam
