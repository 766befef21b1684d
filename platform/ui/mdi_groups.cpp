#include "platform/ui/mdi_groups.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QSplitter>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

MdiGroups::MdiGroups(QWidget* parent) : QWidget(parent), splitter_(new QSplitter(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter_);
  splitter_->setChildrenCollapsible(false);
  QMdiArea* first = make_area();
  splitter_->addWidget(first);
  areas_.push_back(first);
  current_ = first;
  // A click into a child of another group (its view takes the focus) makes that group current.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (moving_) return;
    QMdiArea* a = area_of(now);
    if (a && a != current_ && a->activeSubWindow()) {
      current_ = a;
      report(a->activeSubWindow());
    }
  });
}

MdiGroups::~MdiGroups() {
  // The areas go after this object's members: what they say while they go is not heard.
  for (QMdiArea* a : areas_) disconnect(a, nullptr, this, nullptr);
  disconnect(qApp, nullptr, this, nullptr);
}

QMdiArea* MdiGroups::make_area() {
  auto* area = new QMdiArea;
  area->setViewMode(QMdiArea::TabbedView);
  area->setTabsClosable(true);
  area->setTabsMovable(true);
  area->setDocumentMode(true);
  connect(area, &QMdiArea::subWindowActivated, this,
          [this, area](QMdiSubWindow* sub) { on_area_activated(area, sub); });
  if (auto* tabs = area->findChild<QTabBar*>()) tabs->installEventFilter(this);
  return area;
}

std::vector<QMdiArea*> MdiGroups::areas() const { return areas_; }

int MdiGroups::index_of(const QMdiArea* area) const {
  const auto it = std::find(areas_.begin(), areas_.end(), area);
  return it == areas_.end() ? -1 : static_cast<int>(it - areas_.begin());
}

QMdiArea* MdiGroups::area_of(const QWidget* w) const {
  for (; w; w = w->parentWidget())
    if (auto* a = qobject_cast<const QMdiArea*>(w); a && index_of(a) >= 0) return const_cast<QMdiArea*>(a);
  return nullptr;
}

int MdiGroups::group_of(const QMdiSubWindow* sub) const { return sub ? index_of(sub->mdiArea()) : -1; }

QMdiArea* MdiGroups::current_area() const { return current_ ? current_ : areas_.front(); }

QMdiSubWindow* MdiGroups::active_sub_window() const { return current_area()->activeSubWindow(); }

QMdiSubWindow* MdiGroups::add(QWidget* child) { return current_area()->addSubWindow(child); }

void MdiGroups::activate(QMdiSubWindow* sub) {
  QMdiArea* area = sub ? sub->mdiArea() : nullptr;
  if (index_of(area) < 0) return;
  const bool other_group = area != current_;
  current_ = area;
  area->setActiveSubWindow(sub);
  report(sub);
  // The area keeps the focus where it was when its child was active already.
  if (other_group)
    if (QWidget* w = sub->widget()) w->setFocus(Qt::OtherFocusReason);
}

void MdiGroups::report(QMdiSubWindow* sub) {
  if (reported_ == sub) return;
  reported_ = sub;
  Q_EMIT child_activated(sub);
}

void MdiGroups::on_area_activated(QMdiArea* area, QMdiSubWindow* sub) {
  if (moving_ || index_of(area) < 0) return;
  if (sub) {
    current_ = area;
    report(sub);
    return;
  }
  if (area->subWindowList().isEmpty() && areas_.size() > 1) {
    drop_empty_groups();
    return;
  }
  // With one group (or the window deactivated) the area's own answer stands.
  if (area == current_) report(nullptr);
}

std::vector<QMdiSubWindow*> MdiGroups::sub_windows() const {
  std::vector<QMdiSubWindow*> out;
  for (QMdiArea* a : areas_)
    for (QMdiSubWindow* s : a->subWindowList(QMdiArea::CreationOrder)) out.push_back(s);
  return out;
}

unsigned MdiGroups::allowed_items() const {
  QMdiArea* area = current_area();
  if (!area->activeSubWindow()) return 0;
  unsigned flags = 0;
  // A group of one window cannot give it away to a new group: it would be left empty.
  if (area->subWindowList().size() > 1) {
    if (arrangement_ != Arrangement::horizontal) flags |= kTabGroupCanCreateVertical;
    if (arrangement_ != Arrangement::vertical) flags |= kTabGroupCanCreateHorizontal;
  }
  const int i = index_of(area);
  if (i > 0) flags |= kTabGroupCanMovePrevious;
  if (i + 1 < group_count()) flags |= kTabGroupCanMoveNext;
  return flags;
}

bool MdiGroups::new_group(Arrangement arrangement) {
  const unsigned need = arrangement == Arrangement::vertical     ? kTabGroupCanCreateVertical
                        : arrangement == Arrangement::horizontal ? kTabGroupCanCreateHorizontal
                                                                 : 0;
  if (!need || !(allowed_items() & need)) return false;
  QMdiSubWindow* sub = active_sub_window();
  const int i = index_of(current_area());
  // Vertical groups stand side by side; horizontal ones are stacked.
  splitter_->setOrientation(arrangement == Arrangement::vertical ? Qt::Horizontal : Qt::Vertical);
  QList<int> sizes = splitter_->sizes();
  QMdiArea* area = make_area();
  splitter_->insertWidget(i + 1, area);
  areas_.insert(areas_.begin() + i + 1, area);
  arrangement_ = arrangement;
  // The new group takes half of the space of the group it came from.
  if (sizes.size() == group_count() - 1 && sizes[i] > 0) {
    const int half = sizes[i] / 2;
    sizes[i] -= half;
    sizes.insert(i + 1, half);
    splitter_->setSizes(sizes);
  }
  area->show();
  Q_EMIT area_added(area);
  move_to(sub, area);
  return true;
}

bool MdiGroups::move_to_group(int step) {
  QMdiSubWindow* sub = active_sub_window();
  const int to = index_of(current_area()) + step;
  if (!sub || step == 0 || to < 0 || to >= group_count()) return false;
  move_to(sub, areas_[static_cast<std::size_t>(to)]);
  return true;
}

void MdiGroups::move_to(QMdiSubWindow* sub, QMdiArea* to) {
  QMdiArea* from = sub->mdiArea();
  if (from == to) return;
  moving_ = true;
  from->removeSubWindow(sub);
  // The area lets the tabs it keeps fall out of their maximised state when the active one goes.
  for (QMdiSubWindow* s : from->subWindowList())
    if (!s->isMaximized()) s->showMaximized();
  to->addSubWindow(sub);
  sub->showMaximized();
  to->setActiveSubWindow(sub);
  moving_ = false;
  current_ = to;
  report(sub);
  if (QWidget* w = sub->widget()) w->setFocus(Qt::OtherFocusReason);
  drop_empty_groups();
}

void MdiGroups::drop_empty_groups() {
  for (std::size_t i = 0; i < areas_.size() && areas_.size() > 1;) {
    QMdiArea* a = areas_[i];
    if (!a->subWindowList().isEmpty()) {
      ++i;
      continue;
    }
    areas_.erase(areas_.begin() + static_cast<std::ptrdiff_t>(i));
    a->hide();
    a->deleteLater();  // may be inside the area's own signal
    if (a == current_) current_ = areas_[i > 0 ? i - 1 : 0];
  }
  if (areas_.size() == 1) arrangement_ = Arrangement::none;
  if (QMdiSubWindow* sub = current_area()->activeSubWindow()) {
    if (reported_ != sub) activate(sub);
  } else {
    report(nullptr);
  }
}

namespace {
// The area names a tab after its child's title, where a "&" would mark a mnemonic ("A&B.png" read
// "AB.png"): each text it sets is shown with its ampersands doubled. The tab's data keeps the text
// shown, so a text already doubled is left.
void show_tab_titles_whole(QTabBar* tabs) {
  for (int i = 0; i < tabs->count(); ++i) {
    const QString set = tabs->tabText(i);
    if (tabs->tabData(i).toString() == set) continue;
    QString shown = set;
    shown.replace(u'&', QStringLiteral("&&"));
    tabs->setTabData(i, shown);
    if (shown != set) tabs->setTabText(i, shown);
  }
}
}  // namespace

bool MdiGroups::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::Paint)
    if (auto* tabs = qobject_cast<QTabBar*>(o)) show_tab_titles_whole(tabs);
  // A press on the selected tab of another group changes no tab, so the area says nothing.
  if (e->type() == QEvent::MouseButtonPress)
    if (auto* tabs = qobject_cast<QTabBar*>(o))
      if (QMdiArea* a = area_of(tabs); a && a != current_ && a->activeSubWindow()) {
        const int index = tabs->tabAt(static_cast<QMouseEvent*>(e)->position().toPoint());
        if (index < 0 || index == tabs->currentIndex()) activate(a->activeSubWindow());
      }
  return QWidget::eventFilter(o, e);
}

}  // namespace ui
