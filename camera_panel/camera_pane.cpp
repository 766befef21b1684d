#include "camera_panel/camera_pane.h"

#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/main_frame.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_group.h"
#include "camera_sdk/include/quilmar.h"
#include "outside/tavrin/tavrin.h"

namespace kcam {
namespace {

QPointer<CCameraPane>& the_pane() {
  static QPointer<CCameraPane> p;
  return p;
}

// A caption that folds the group below it.
QToolButton* make_caption(const char16_t* key, QWidget* group, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(QString::fromUtf16(tavrin_string(key)));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setArrowType(Qt::DownArrow);
  b->setCheckable(true);
  b->setChecked(true);
  b->setAutoRaise(true);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QObject::connect(b, &QToolButton::toggled, group, [b, group](bool open) {
    group->setVisible(open);
    b->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  });
  return b;
}

}  // namespace

CCameraPane::CCameraPane(QWidget* camera_list, QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  if (camera_list) v->addWidget(camera_list, 1);
  exposure_ = new CCameraExposureNtvDlg(this);
  exposure_caption_ = make_caption(u"ids_expandgain", exposure_, this);
  v->addWidget(exposure_caption_);
  v->addWidget(exposure_);
  v->addStretch(0);
}

IQuilmar* CCameraPane::native_camera() const {
  return cam_.kind == kKindNative ? static_cast<IQuilmar*>(cam_.object) : nullptr;
}

void CCameraPane::OnCameraChanged(std::uintptr_t capture, void* object, int kind, std::uint32_t families,
                                  const void* /*model*/) {
  cam_.capture = capture;
  cam_.object = object;
  cam_.kind = static_cast<std::uint32_t>(kind);
  cam_.families = families;
  cam_.state = 0;
  // Vignetting correction is always off when a native camera opens.
  if (IQuilmar* c = native_camera()) c->put_VignetEnable(0);
  exposure_->DetachCamera();
  exposure_->UpdateControls(native_camera(), cam_.kind);
}

void install_camera_pane() {
  kapp::CMainFrame::make_camera_pane = [](QWidget* list) {
    auto* pane = new CCameraPane(list);
    the_pane() = pane;
    return pane;
  };
  kapp::CMainFrame::camera_changed = [](std::uintptr_t h, void* obj, int kind, std::uint32_t fam, const void* model) {
    if (CCameraPane* p = the_pane()) p->OnCameraChanged(h, obj, kind, fam, model);
  };
}

}  // namespace kcam
