#include "platform/ui/frame.h"

#include <QAction>
#include <QChildEvent>
#include <QCloseEvent>
#include <QDockWidget>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

#include "platform/base/wintypes.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/resource.h"

namespace ui {

int screen_dpi_x(const QWidget* w) {
  QScreen* s = w && w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  const int dpi = s ? static_cast<int>(s->logicalDotsPerInchX()) : 96;
  return dpi > 0 ? dpi : 96;
}

int scale96(int pixels, const QWidget* w) { return MulDiv(pixels, screen_dpi_x(w), 96); }

FrameWindow::FrameWindow(QWidget* parent) : QMainWindow(parent), Window(this), groups_(new MdiGroups(this)) {
  setCentralWidget(groups_);
  setDockNestingEnabled(true);
  idle_ = new QTimer(this);
  connect(idle_, &QTimer::timeout, this, [this] { run_idle_pass(); });
  idle_->start(250);
}

FrameWindow::~FrameWindow() = default;

QMdiArea* FrameWindow::mdi_area() const { return groups_->current_area(); }

QMdiSubWindow* FrameWindow::add_child(ChildFrame* child) {
  QMdiSubWindow* sub = groups_->add(child);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  child->show();
  groups_->activate(sub);
  return sub;
}

QMdiSubWindow* FrameWindow::active_sub_window() const { return groups_->active_sub_window(); }

void FrameWindow::activate_child(QMdiSubWindow* sub) { groups_->activate(sub); }

ChildFrame* FrameWindow::active_child() const {
  QMdiSubWindow* sub = groups_->active_sub_window();
  return sub ? dynamic_cast<ChildFrame*>(sub->widget()) : nullptr;
}

std::vector<ChildFrame*> FrameWindow::children_in_order() const {
  std::vector<ChildFrame*> out;
  for (QMdiSubWindow* sub : groups_->sub_windows())
    // A child closed and waiting for deletion is no longer listed.
    if (auto* c = dynamic_cast<ChildFrame*>(sub->widget()); c && !c->isHidden() && !sub->isHidden()) out.push_back(c);
  return out;
}

QDockWidget* FrameWindow::add_pane(std::uint32_t id, const QString& caption, QWidget* content,
                                   Qt::DockWidgetArea area) {
  auto* dock = new QDockWidget(caption, this);
  dock->setObjectName(QStringLiteral("pane%1").arg(id));
  dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                    QDockWidget::DockWidgetFloatable);
  dock->setWidget(content);
  addDockWidget(area, dock);
  panes_[id] = dock;
  return dock;
}

QDockWidget* FrameWindow::pane(std::uint32_t id) const {
  auto it = panes_.find(id);
  return it == panes_.end() ? nullptr : it->second;
}

void FrameWindow::tab_pane(std::uint32_t id, std::uint32_t beside) {
  if (pane(id) && pane(beside)) tabifyDockWidget(pane(beside), pane(id));
}

void FrameWindow::childEvent(QChildEvent* e) {
  QMainWindow::childEvent(e);
  // The tabs of tabbed panes (made by the window whenever panes are tabbed together) show their
  // whole titles. Without scroll buttons the bar asks for the width of all its tabs, so the dock
  // area grows to show every tab rather than scrolling some of them out of sight.
  if (e->type() != QEvent::ChildPolished) return;
  if (auto* tabs = qobject_cast<QTabBar*>(e->child()); tabs && tabs->parent() == this) {
    tabs->setElideMode(Qt::ElideNone);
    tabs->setUsesScrollButtons(false);
  }
}

namespace {
// A status pane with a small icon before its text.
// A pane of the status bar, drawn at its layout's width while the bar has room. The stretching pane
// takes what is left; a narrower bar first takes the room that the panes' texts do not need (the
// stretching pane's beyond its text, then that of empty and short panes); only a bar narrower than
// the texts (each up to its layout width) cuts them. Panes never lie over each other (a fixed width
// keeps its size where the bar's layout places it, over the next pane). A fixed pane widens for a
// longer text.
class StatusPane final : public QLabel {
 public:
  StatusPane(const QIcon& icon, int width, bool stretch, QWidget* parent)
      : QLabel(QStringLiteral(" "), parent), icon_(icon), width_(width), stretch_(stretch) {
    if (!icon_.isNull()) setIndent(icon_size() + 4);
    setSizePolicy(stretch ? QSizePolicy::Preferred : QSizePolicy::Maximum, QSizePolicy::Preferred);
    if (!stretch) setMaximumWidth(width);
    resize(width, sizeHint().height());
  }
  // The stretching pane asks only for its text and grows by its stretch into what is left.
  QSize sizeHint() const override { return {stretch_ ? text_width() : width_, QLabel::sizeHint().height()}; }
  QSize minimumSizeHint() const override { return {text_width(), QLabel::minimumSizeHint().height()}; }
  void fit_text() {
    if (stretch_) return;
    const int need = QLabel::sizeHint().width();
    if (need <= width_) return;
    width_ = need;
    setMaximumWidth(need);
    updateGeometry();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QLabel::paintEvent(e);
    if (icon_.isNull()) return;
    QPainter p(this);
    const int s = icon_size();
    const QRect r = contentsRect();
    icon_.paint(&p, QRect(r.left() + 2, r.top() + (r.height() - s) / 2, s, s));
  }

 private:
  int icon_size() const { return style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this); }
  int text_width() const { return std::min(width_, QLabel::sizeHint().width()); }
  QIcon icon_;
  int width_;
  bool stretch_;
};
}  // namespace

bool FrameWindow::set_status_panes(const std::vector<StatusPaneSpec>& panes) {
  for (auto& [id, label] : status_) {
    statusBar()->removeWidget(label);
    label->deleteLater();
  }
  status_.clear();
  for (const StatusPaneSpec& p : panes) {
    const QIcon icon = p.icon.isEmpty() ? QIcon() : QIcon(p.icon);
    auto* label = new StatusPane(icon, p.width, p.stretch, this);
    label->setObjectName(QStringLiteral("statuspane%1").arg(p.id));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->installEventFilter(this);
    statusBar()->addWidget(label, p.stretch ? 1 : 0);
    label->show();
    status_.emplace_back(p.id, label);
  }
  return true;
}

std::vector<std::uint32_t> FrameWindow::status_pane_ids() const {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, l] : status_) ids.push_back(id);
  return ids;
}

QLabel* FrameWindow::status_pane(std::uint32_t id) const {
  for (const auto& [i, l] : status_)
    if (i == id) return l;
  return nullptr;
}

void FrameWindow::set_status_pane_text(std::uint32_t id, const QString& text) {
  if (QLabel* l = status_pane(id)) set_pane_label_text(l, text);
}

void FrameWindow::set_pane_label_text(QLabel* pane, const QString& text) {
  if (pane->text() == text) return;
  pane->setText(text);
  // A pane of fixed width grows to fit a longer text (a translation, a long name) and never
  // shrinks below the width of its layout; a new layout starts from its own widths again.
  if (auto* p = dynamic_cast<StatusPane*>(pane)) p->fit_text();
}

QString FrameWindow::status_pane_text(std::uint32_t id) const {
  QLabel* l = status_pane(id);
  return l ? l->text() : QString();
}

void FrameWindow::run_idle_pass() {
  auto& router = CommandRouter::instance();
  for (QToolBar* bar : findChildren<QToolBar*>())
    for (QAction* a : bar->actions())
      if (const std::uint32_t id = command_id(a)) {
        const CommandState s = router.query(id);
        a->setEnabled(s.enabled);
        if (s.checked) a->setCheckable(true);
        if (a->isCheckable()) a->setChecked(s.checked);
      }
  // Status panes stay enabled without a handler; a handler may write the text.
  for (auto& [id, label] : status_) {
    const CommandState s = router.query(id, false);
    label->setEnabled(s.enabled);
    if (s.text) set_pane_label_text(label, *s.text);
  }
}

std::vector<CommandTarget*> FrameWindow::command_route() {
  std::vector<CommandTarget*> r;
  if (ChildFrame* c = active_child()) {
    if (CommandTarget* v = c->active_view()) r.push_back(v);
    r.push_back(c);
  }
  r.push_back(this);
  return r;
}

void FrameWindow::OnStatusPaneDoubleClick(std::uint32_t id) { PostMessage(hwnd(), WM_COMMAND, id, 0); }
void FrameWindow::OnStatusPaneRightClick(std::uint32_t, QPoint) {}

bool FrameWindow::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::MouseButtonDblClick || e->type() == QEvent::MouseButtonRelease) {
    for (const auto& [id, label] : status_) {
      if (label != o) continue;
      auto* me = static_cast<QMouseEvent*>(e);
      if (e->type() == QEvent::MouseButtonDblClick && me->button() == Qt::LeftButton) OnStatusPaneDoubleClick(id);
      if (e->type() == QEvent::MouseButtonRelease && me->button() == Qt::RightButton)
        OnStatusPaneRightClick(id, label->mapTo(statusBar(), me->position().toPoint()));
      break;
    }
  }
  return QMainWindow::eventFilter(o, e);
}

void FrameWindow::closeEvent(QCloseEvent* e) {
  if (OnClose()) e->accept();
  else e->ignore();
}

}  // namespace ui
