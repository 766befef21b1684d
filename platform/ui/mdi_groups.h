// The MDI client of the main frame: one or more tab groups, each a tabbed QMdiArea, side by side
// or stacked in one splitter. Activation is the frame's: one child is active across all groups
// (the selected tab of the group used last), and `child_activated` reports it as each area's
// subWindowActivated does for a single area. A group that loses its last window goes away.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

class QMdiArea;
class QMdiSubWindow;
class QSplitter;

namespace ui {

// What the tab menu may offer for the active child (the flags of the tab context menu).
inline constexpr unsigned kTabGroupCanCreateVertical = 1;
inline constexpr unsigned kTabGroupCanCreateHorizontal = 2;
inline constexpr unsigned kTabGroupCanMovePrevious = 4;
inline constexpr unsigned kTabGroupCanMoveNext = 8;

class MdiGroups : public QWidget {
  Q_OBJECT

 public:
  // How the groups are laid out; `none` while there is one group.
  enum class Arrangement { none, horizontal, vertical };

  explicit MdiGroups(QWidget* parent = nullptr);
  ~MdiGroups() override;

  // Adds a child as a tab of the current group (not activated).
  QMdiSubWindow* add(QWidget* child);
  // The group of the active child, or the first group.
  QMdiArea* current_area() const;
  QMdiSubWindow* active_sub_window() const;
  // Makes a child active in its group and its group the current one.
  void activate(QMdiSubWindow* sub);

  // The groups in their order (left to right or top to bottom).
  std::vector<QMdiArea*> areas() const;
  int group_count() const { return static_cast<int>(areas_.size()); }
  // The group index of a child, or -1.
  int group_of(const QMdiSubWindow* sub) const;
  Arrangement arrangement() const { return arrangement_; }
  // Every child, group by group, each group's in the order of its tabs.
  std::vector<QMdiSubWindow*> sub_windows() const;

  // Which tab-group commands apply to the active child (kTabGroupCan*).
  unsigned allowed_items() const;
  // New horizontal group (stacked below) or vertical group (to the right) after the current one,
  // holding the active child. False when the flags do not allow it.
  bool new_group(Arrangement arrangement);
  // Moves the active child to the next (+1) or previous (-1) group.
  bool move_to_group(int step);

 Q_SIGNALS:
  // The active child across all groups changed (null when no child is left).
  void child_activated(QMdiSubWindow* sub);
  // A group was made; the first one before anyone could connect, so callers also walk areas().
  void area_added(QMdiArea* area);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  QMdiArea* make_area();
  void on_area_activated(QMdiArea* area, QMdiSubWindow* sub);
  void report(QMdiSubWindow* sub);
  void move_to(QMdiSubWindow* sub, QMdiArea* to);
  void drop_empty_groups();
  int index_of(const QMdiArea* area) const;
  QMdiArea* area_of(const QWidget* w) const;

  QSplitter* splitter_;
  std::vector<QMdiArea*> areas_;
  QMdiArea* current_ = nullptr;
  QPointer<QMdiSubWindow> reported_;
  Arrangement arrangement_ = Arrangement::none;
  bool moving_ = false;
};

}  // namespace ui
