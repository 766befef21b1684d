#include "camera_panel/camera_base_dlg.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolTip>
#include <algorithm>
#include <functional>

#include "camera_panel/camera_panel_ids.h"
#include "kit/themes.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

constexpr const char* kWatchedProperty = "anchorWatched";

// Tells its group when an anchored control was moved or sized by someone else: a list that sizes
// itself to its entries resizes itself later, outside any layout run.
class AnchorWatch : public QObject {
 public:
  AnchorWatch(QObject* parent, std::function<void()> moved) : QObject(parent), moved_(std::move(moved)) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Resize || e->type() == QEvent::Move) moved_();
    return QObject::eventFilter(o, e);
  }

 private:
  std::function<void()> moved_;
};

}  // namespace

bool CameraCaps::same_as(const CameraCaps& o) const {
  auto b = [](std::int32_t v) { return v != 0; };
  return b(ColorMode) == b(o.ColorMode) && b(IsCool) == b(o.IsCool) && b(IsHeat) == b(o.IsHeat) &&
         b(SupportBps) == b(o.SupportBps) && b(SupportAF) == b(o.SupportAF) && b(SupportCG) == b(o.SupportCG) &&
         b(Precise) == b(o.Precise) && b(SupportNR) == b(o.SupportNR) && b(SupportCodec) == b(o.SupportCodec);
}

QRect anchored_rect(int mode, const QRect& at, int layout_width, int width) {
  const int d = width - layout_width;
  const int half = width / 2 - layout_width / 2;
  QRect r = at;
  switch (mode) {
    case kAnchorStretch: r.setWidth(at.width() + d); break;
    case kAnchorRight:
    case kAnchorRightSized: r.moveLeft(at.left() + d); break;
    case kAnchorCentre: r.moveLeft((width - at.width()) / 2); break;
    case kAnchorStretchHalf: r.setWidth(at.width() + half); break;
    case kAnchorRightHalf:
      r.setLeft(at.left() + half);
      r.setWidth(at.x() + at.width() + d - r.left());
      break;
    case kAnchorRightNotPastCentre:
      r.moveLeft(at.left() + d);
      if (r.left() < width / 2) {
        r.setLeft(width / 2);
        r.setWidth(at.x() + at.width() + d - r.left());
      }
      break;
    default: break;
  }
  return r;
}

CCameraBaseDlg::CCameraBaseDlg(const CameraRecord* record, const char16_t* template_name, QWidget* parent)
    : kapp::CVisualManagerDialog(parent), rec_(record), template_name_(template_name) {
  watch_ = new AnchorWatch(this, [this] { OnAnchoredControlMoved(); });
}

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

void CCameraBaseDlg::AddAnchors(std::initializer_list<std::pair<int, int>> pairs) {
  for (const auto& [id, mode] : pairs) anchors_.push_back({id, mode, QRect()});
}

void CCameraBaseDlg::RecordLayout() {
  // Every group is drawn for one width (its template's, in dialog units of its font); the
  // anchors count from there. A layout that cannot get that narrow counts from its narrowest.
  if (layout_width_ == 0) layout_width_ = kGroupTemplateDlu * fontMetrics().averageCharWidth() / kDluPerChar;
  if (layout()) layout_width_ = std::max(layout_width_, layout()->minimumSize().width());
}

void CCameraBaseDlg::RepositionControls() {
  if (!ready_ || anchors_.empty() || !layout() || width() <= 0) return;
  RecordLayout();
  placing_ = true;
  PlaceAnchoredControls();
  placing_ = false;
  update();
}

namespace {
void invalidate_all(QLayout* l) {
  for (int i = 0; i < l->count(); ++i)
    if (QLayout* sub = l->itemAt(i)->layout()) invalidate_all(sub);
  l->invalidate();
}
}  // namespace

void CCameraBaseDlg::PlaceAnchoredControls() {
  // The group's layout puts every control where it sits at the recorded width, hidden rows
  // left out; the anchored ones then follow the real width from there, never from where the
  // last change left them. Layouts already at their size place nothing again, so all of them
  // run once in full first (the request that asks for it is answered here and dropped).
  invalidate_all(layout());
  layout()->activate();
  QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
  QRect at = contentsRect();
  at.setWidth(layout_width_ - (width() - at.width()));
  layout()->setGeometry(at);
  for (ControlAnchor& a : anchors_) {
    QWidget* w = nullptr;
    for (QObject* o : children())
      if (o->isWidgetType() && o->property("ctrlId").toInt() == a.id) {
        w = static_cast<QWidget*>(o);
        break;
      }
    if (!w) continue;  // not in this group (or not its own control): left alone
    if (!w->property(kWatchedProperty).toBool()) {
      w->setProperty(kWatchedProperty, true);
      w->installEventFilter(watch_);
    }
    a.rect = w->geometry();
    w->setGeometry(anchored_rect(a.mode, a.rect, layout_width_, width()));
  }
}

bool CCameraBaseDlg::event(QEvent* e) {
  const bool done = kapp::CVisualManagerDialog::event(e);
  // Qt's layout has just laid the group out at its full width; the anchors decide instead.
  if (!placing_ && (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest)) RepositionControls();
  return done;
}

void CCameraBaseDlg::OnAnchoredControlMoved() {
  if (placing_ || replace_pending_) return;
  replace_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        replace_pending_ = false;
        RepositionControls();
      },
      Qt::QueuedConnection);
}

QWidget* CCameraBaseDlg::item(int id) const {
  // Ids repeat across groups, and a group may hold another (the trigger group holds the video-mode
  // exposure block): its own control comes first, one of the held group's only when it has none.
  auto owner = [](const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
      if (auto* g = dynamic_cast<const CCameraBaseDlg*>(p)) return g;
    return static_cast<const CCameraBaseDlg*>(nullptr);
  };
  QWidget* held = nullptr;
  for (QWidget* w : findChildren<QWidget*>()) {
    if (w->property("ctrlId").toInt() != id) continue;
    if (owner(w) == this) return w;
    if (!held) held = w;
  }
  return held;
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

void CCameraBaseDlg::add_radio_grid(QGridLayout* g, const std::vector<std::pair<int, QString>>& choices, int columns,
                                    const std::function<void(int)>& clicked) {
  for (int i = 0; i < static_cast<int>(choices.size()); ++i) {
    QRadioButton* r = add_radio(choices[i].first, choices[i].second);
    g->addWidget(r, i / columns, i % columns);
    connect(r, &QRadioButton::clicked, this, [clicked, i] { clicked(i); });
  }
}

int CCameraBaseDlg::add_slider_rows(QGridLayout* g, int row, const std::vector<SliderRow>& rows,
                                    const ValueTextLook& look,
                                    const std::function<void(int, QSlider*, QLabel*)>& wire) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SliderRow& r = rows[i];
    auto* label = new QLabel(r.caption, this);
    label->setProperty("ctrlId", r.label);
    QLabel* text = add_value_text(r.text);
    if (look.first) text->setText(QString::fromLatin1(look.first));
    if (look.widest) text->setMinimumWidth(text->fontMetrics().horizontalAdvance(QString::fromLatin1(look.widest)));
    QSlider* s = add_slider(r.slider);
    label->setBuddy(s);
    g->addWidget(label, row, 0);
    g->addWidget(text, row, 1);
    g->addWidget(s, row + 1, 0, 1, 2);
    row += 2;
    if (wire) wire(static_cast<int>(i), s, text);
  }
  return row;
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
