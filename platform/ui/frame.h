// Frames: the main frame (QMainWindow with tabbed MDI groups, docking panes by id, toolbars and a
// status bar of panes by id) and the MDI child frames that hold the views. Both route commands and
// run the idle pass that refreshes toolbar buttons and status panes from the update handlers.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/window.h"

class QDockWidget;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QTimer;
class QToolBar;

namespace ui {

class MdiGroups;

// Pixel sizes given at 96 dots per inch, scaled to the screen's horizontal dpi (MulDiv).
int screen_dpi_x(const QWidget* w = nullptr);
int scale96(int pixels, const QWidget* w = nullptr);

class ChildFrame : public QWidget, public Window, public CommandTarget {
 public:
  explicit ChildFrame(QWidget* parent = nullptr) : QWidget(parent), Window(this) {}
  // The view that gets commands first; null routes straight to this frame.
  virtual CommandTarget* active_view() { return nullptr; }
  CommandTarget* as_command_target() override { return this; }
};

// One status pane of a layout.
struct StatusPaneSpec {
  std::uint32_t id;
  int width;  // pixels (already scaled)
  bool stretch = false;
  QString icon;  // resource icon path, or empty: drawn at the small-icon size before the text
};

class FrameWindow : public QMainWindow, public Window, public CommandTarget {
 public:
  explicit FrameWindow(QWidget* parent = nullptr);
  ~FrameWindow() override;

  // The MDI client: its tab groups and the one active child across them (`child_activated`).
  MdiGroups* mdi_groups() const { return groups_; }
  // The tab group of the active child (the first group when there is none).
  QMdiArea* mdi_area() const;
  // Adds a child frame as a tab of the current tab group and activates it.
  QMdiSubWindow* add_child(ChildFrame* child);
  ChildFrame* active_child() const;
  QMdiSubWindow* active_sub_window() const;
  // Selects a child's tab in its group and makes it the active child.
  void activate_child(QMdiSubWindow* sub);
  // Every child, group by group (each in the order of its tabs).
  std::vector<ChildFrame*> children_in_order() const;

  // Docking panes by control id.
  QDockWidget* add_pane(std::uint32_t id, const QString& caption, QWidget* content, Qt::DockWidgetArea area);
  QDockWidget* pane(std::uint32_t id) const;
  void tab_pane(std::uint32_t id, std::uint32_t beside);

  // Status bar: the panes of the current layout, their texts by id.
  bool set_status_panes(const std::vector<StatusPaneSpec>& panes);
  std::vector<std::uint32_t> status_pane_ids() const;
  QLabel* status_pane(std::uint32_t id) const;
  void set_status_pane_text(std::uint32_t id, const QString& text);
  // Writes a pane's text; a pane of fixed width widens to fit it.
  static void set_pane_label_text(QLabel* pane, const QString& text);
  QString status_pane_text(std::uint32_t id) const;

  // The idle pass: toolbar buttons and status panes from the update handlers. Runs on a short
  // timer and after every routed command; tests call it directly.
  void run_idle_pass();

  CommandTarget* as_command_target() override { return this; }
  // The route of commands: active view, its frame, this frame (the application follows).
  std::vector<CommandTarget*> command_route();

 protected:
  // Status pane clicks: double click posts WM_COMMAND with the pane's id to the frame.
  virtual void OnStatusPaneDoubleClick(std::uint32_t id);
  virtual void OnStatusPaneRightClick(std::uint32_t id, QPoint client_point);
  void closeEvent(QCloseEvent* e) override;
  // The frame's close: true lets the window close.
  virtual bool OnClose() { return true; }
  bool eventFilter(QObject* o, QEvent* e) override;
  void childEvent(QChildEvent* e) override;

 private:
  MdiGroups* groups_;
  QTimer* idle_;
  std::map<std::uint32_t, QDockWidget*> panes_;
  std::vector<std::pair<std::uint32_t, QLabel*>> status_;
};

}  // namespace ui
