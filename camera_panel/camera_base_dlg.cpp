#include "camera_panel/camera_base_dlg.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolTip>

#include "app/shell/themes.h"
#include "platform/ui/translation.h"

namespace kcam {

bool CameraCaps::same_as(const CameraCaps& o) const {
  auto b = [](std::int32_t v) { return v != 0; };
  return b(ColorMode) == b(o.ColorMode) && b(IsCool) == b(o.IsCool) && b(IsHeat) == b(o.IsHeat) &&
         b(SupportBps) == b(o.SupportBps) && b(SupportAF) == b(o.SupportAF) && b(SupportCG) == b(o.SupportCG) &&
         b(Precise) == b(o.Precise) && b(SupportNR) == b(o.SupportNR) && b(SupportCodec) == b(o.SupportCodec);
}

CCameraBaseDlg::CCameraBaseDlg(const CameraRecord* record, const char16_t* template_name, QWidget* parent)
    : kapp::CVisualManagerDialog(parent), rec_(record), template_name_(template_name) {}

void CCameraBaseDlg::InitDialogLayout() {
  if (template_name_) {
    if (auto texts = ui::translated_dialog_texts(template_name_)) {
      for (const auto& [id, text] : texts->controls) {
        if (text.empty()) continue;
        QWidget* w = item(id);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(QString::fromStdU16String(text));
        else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(QString::fromStdU16String(text));
      }
    }
  }
  ApplyTheme(false);
  ready_ = true;
  UpdateControls();
}

QWidget* CCameraBaseDlg::item(int id) const {
  for (QWidget* w : findChildren<QWidget*>())
    if (w->property("ctrlId").toInt() == id) return w;
  return nullptr;
}

QCheckBox* CCameraBaseDlg::add_check(int id, const QString& text) {
  auto* c = new QCheckBox(text, this);
  c->setProperty("ctrlId", id);
  return c;
}

QRadioButton* CCameraBaseDlg::add_radio(int id, const QString& text) {
  auto* r = new QRadioButton(text, this);
  r->setProperty("ctrlId", id);
  // The group's buttons are one set, chosen by code too (select_radio).
  r->setAutoExclusive(false);
  return r;
}

QPushButton* CCameraBaseDlg::add_button(int id, const QString& text) {
  auto* b = new QPushButton(text, this);
  b->setProperty("ctrlId", id);
  return b;
}

QSlider* CCameraBaseDlg::add_slider(int id) {
  auto* s = new QSlider(Qt::Horizontal, this);
  s->setProperty("ctrlId", id);
  return s;
}

QLabel* CCameraBaseDlg::add_value_text(int id) {
  auto* l = new QLabel(this);
  l->setProperty("ctrlId", id);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

void CCameraBaseDlg::enable(int id, bool on) { kapp::themed_enable_window(item(id), on); }

void CCameraBaseDlg::check(int id, bool on) {
  if (auto* b = qobject_cast<QAbstractButton*>(item(id))) b->setChecked(on);
}

bool CCameraBaseDlg::checked(int id) const {
  auto* b = qobject_cast<QAbstractButton*>(item(id));
  return b && b->isChecked();
}

void CCameraBaseDlg::SayRefused(int id) {
  QWidget* w = item(id);
  if (!w || !w->isVisible()) return;
  QToolTip::showText(w->mapToGlobal(QPoint(0, w->height())), ui::translated_text(u"ids_camvaluerefused"), w);
}

void CCameraBaseDlg::select_radio(std::initializer_list<int> ids, int selected) {
  for (int id : ids) check(id, id == selected);
}

}  // namespace kcam
