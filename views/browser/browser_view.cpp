/*
 * Runs the folder browser's window: it starts the thumbnail engine, lays the engine's items out as
 * a grid, paints them, and turns mouse, keys and commands into selections, sorts and reloads.
 * Relayout writes the cell of every item, and painting, hit testing and band selection read those
 * cells, so a change to the list, its order or the icon size has to be followed by Relayout. The
 * engine's worker threads reach the view only through posted messages, using the handle kept in
 * the shared BrowserState. The first Reload sets ready_; until then the periodic check and the end
 * of a loading pass are ignored.
 */
#include "views/browser/browser_view.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "platform/base/settings_store.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/resource.h"
#include "views/browser/browser_ids.h"
#include "views/browser/transfer.h"
#include "views/text.h"

namespace kbrowse {
namespace fs = std::filesystem;
using kviews::tr_key;

namespace {

// One empty list for the whole run, so that items() can return a reference even when there is no
// engine.
const std::vector<std::unique_ptr<BrowseItem>>& no_items() {
  static const std::vector<std::unique_ptr<BrowseItem>> empty;
  return empty;
}

// The bytes of the path are read as UTF-8. Invalid sequences turn into replacement characters, so
// the result is for display and not for opening the file.
QString display_name(const fs::path& p) { return QString::fromUtf8(p.filename().native().c_str()); }
QString display_path(const fs::path& p) { return QString::fromUtf8(p.native().c_str()); }

// An item keeps one cell for large icons and one for small ones. Relayout fills the current mode's
// cell alone, so the other one is stale or unset until the mode is switched and laid out again.
const CellRect& cell_of(const BrowseItem& item) { return browser().large_mode ? item.large_cell : item.small_cell; }
CellRect& cell_of(BrowseItem& item) { return browser().large_mode ? item.large_cell : item.small_cell; }

// Relaxed order is enough because the bit announces no other data. The same atomic holds further
// state bits, so changes go through fetch_or and fetch_and and never through a plain store.
bool selected(const BrowseItem& item) { return (item.state.load(std::memory_order_relaxed) & kItemSelected) != 0; }

// Thumbnail rows (bottom-up, padded) as a top-down picture.
QImage thumbnail_image(const ThumbRows& t) {
  // A null image tells paintEvent to draw no picture.
  if (t.empty() || t.width <= 0 || t.height <= 0) return {};
  // The wrapper borrows the rows without copying them, so the thumbnail must stay alive while it
  // is in use. The stride is passed because the padded rows can be longer than three bytes a
  // pixel.
  const QImage wrapped(t.rows.data(), t.width, t.height, static_cast<qsizetype>(thumb_stride(t.width)),
                       QImage::Format_BGR888);
  return wrapped.mirrored(false, true);
}

}  // namespace

// Created at the first call and shared by the engine's hooks, the frame and the view.
BrowserState& browser() {
  static BrowserState state;
  return state;
}

// ---- engine start and stop ------------------------------------------------------------------------

bool BrowseInit(const BrowseInitOptions& o) {
  BrowserState& b = browser();
  auto& store = kbase::SettingsStore::instance();
  b.large = o.large;
  b.small = o.small;
  // The stored numbers are cast to enums below, so they are first forced into range: a stored 9
  // becomes 4, a stored -1 becomes 0.
  const int sortby = std::clamp(store.GetProfileInt(u"browse", u"sortby", 0), 0, 4);
  const int sortmode = std::clamp(store.GetProfileInt(u"browse", u"sortmode", 0), 0, 1);
  b.large_mode = store.GetProfileInt(u"browse", u"bLargemode", 1) != 0;
  BrowseOptions bo;
  bo.thumbnails.astronomy = o.astronomy;
  bo.thumbnails.large_box = o.large.box;
  bo.thumbnails.small_box = o.small.box;
  bo.cache_folder = o.cache_folder;
  // Without a callable from the caller, the one BrowseOptions starts with stays in place.
  if (o.cacheable) bo.cacheable = o.cacheable;
  bo.hooks.is_browsable = o.is_browsable;
  // Both run on the worker's threads: they only post to the view (a view that has gone refuses the
  // post).
  bo.hooks.item_loaded = [](const BrowseItem*) {
    BrowserState& s = browser();
    const auto h = static_cast<ui::Hwnd>(s.view_handle.load());
    // The exchange lets one thread post and holds the others back until OnThumbnailsArrived clears
    // the flag: fifty thumbnails loaded before the view gets to its messages cause one repaint
    // message. A refused post takes the flag back, or no later thumbnail could ask for a repaint.
    if (h != ui::Hwnd::null && !s.repaint_posted.exchange(true) && !ui::PostMessage(h, msg::kThumbnailsArrived))
      s.repaint_posted = false;
  };
  bo.hooks.all_loaded = [] {
    const auto h = static_cast<ui::Hwnd>(browser().view_handle.load());
    if (h != ui::Hwnd::null) ui::PostMessage(h, msg::kThumbnailsReady);
  };
  bo.sort_key = static_cast<SortKey>(sortby);
  bo.sort_direction = static_cast<SortDirection>(sortmode);
  b.engine = std::make_unique<BrowseEngine>(std::move(bo));
  // An engine that fails to start is dropped, so later code meets a null engine, which the view's
  // methods test for, and not a half-started one.
  if (!b.engine->start()) {
    b.engine.reset();
    return false;
  }
  return true;
}

void BrowseShutdown() {
  BrowserState& b = browser();
  auto& store = kbase::SettingsStore::instance();
  // Sort key and direction live in the engine and must be read before it is destroyed. Without an
  // engine the stored sort settings stay as they were.
  if (b.engine) {
    store.WriteProfileInt(u"browse", u"sortby", static_cast<int>(b.engine->sort_key()));
    store.WriteProfileInt(u"browse", u"sortmode", static_cast<int>(b.engine->sort_direction()));
    b.engine->shutdown();
    b.engine.reset();
  }
  store.WriteProfileInt(u"browse", u"bLargemode", b.large_mode ? 1 : 0);
}

// ---- frame ----------------------------------------------------------------------------------------

CBrowseFrame::CBrowseFrame(QWidget* parent) : ui::ChildFrame(parent), view_(new CBrowseView(this)) {
  setObjectName(QStringLiteral("browseFrame"));
  setWindowTitle(tr_key(u"ids_browse"));
  setWindowIcon(kapp::named_icon("pane-folders"));
}

CBrowseFrame::~CBrowseFrame() {
  // Posted and not sent, so the main window deals with it after this destructor has finished.
  if (kapp::frame()) ui::PostMessage(kapp::frame_window()->hwnd(), kapp::msg::kChildFrameDestroyed);
}

// The frame has no layout object; this is what keeps the view as large as the frame.
void CBrowseFrame::resizeEvent(QResizeEvent*) { view_->setGeometry(rect()); }

void CBrowseFrame::OnMDIActivate(bool active) {
  if (kapp::FrameServices* mf = kapp::frame())
    ui::SendMessage(mf->window()->hwnd(), kapp::msg::kBrowserStatusLayout, active ? 1 : 0);
  // The status layout is switched both ways, but the callback and the keyboard focus belong to
  // activation alone.
  if (active) {
    if (browser().activated) browser().activated();
    view_->setFocus(Qt::OtherFocusReason);
  }
}

bool ShowBrowseFrame() {
  kapp::FrameServices* mf = kapp::frame();
  if (!mf) return false;
  BrowserState& b = browser();
  // There is one browser frame at a time: a second call brings the existing window forward, and
  // only if it is not already the active one.
  if (b.frame) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(b.frame->parentWidget());
        sub && mf->window()->active_sub_window() != sub)
      mf->window()->activate_child(sub);
    return true;
  }
  auto* frame = new CBrowseFrame;
  b.frame = frame;
  b.view = frame->view();
  QMdiSubWindow* sub = mf->window()->add_child(frame);
  sub->setWindowIcon(frame->windowIcon());
  sub->showMaximized();
  // The signal reports whichever child became active, so it is compared with this sub-window, and
  // active_ lets OnMDIActivate run on real changes only. Passing the frame as context ends the
  // connection when the frame is destroyed.
  QObject::connect(mf->window()->mdi_groups(), &ui::MdiGroups::child_activated, frame, [frame, sub](QMdiSubWindow* w) {
    const bool now = w == sub;
    if (now != frame->active_) {
      frame->active_ = now;
      frame->OnMDIActivate(now);
    }
  });
  // The window may have become active while it was being added and shown, before the connection
  // above existed. That activation is made up for here, and active_ keeps it from running twice.
  if (mf->window()->active_sub_window() == sub && !frame->active_) {
    frame->active_ = true;
    frame->OnMDIActivate(true);
  }
  // The first folder arrives by message, after the window has its size.
  CBrowseView* v = frame->view();
  // Only the sweep timer starts here. The check timer is started by Relayout once a folder has
  // been loaded.
  v->SetTimer(kTimerSweep, kSweepMs);
  ui::PostMessage(v->hwnd(), msg::kChangeCurrentFolder);
  return true;
}

// ---- view -----------------------------------------------------------------------------------------

CBrowseView::CBrowseView(QWidget* parent) : QAbstractScrollArea(parent), ui::Window(this) {
  setObjectName(QStringLiteral("browseView"));
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAcceptDrops(true);
  viewport()->setAutoFillBackground(false);
  // Qt does not erase the viewport before painting, so paintEvent has to fill the whole area it is
  // given.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // From here on the engine's hooks have a window to post to. The flag is reset because a message
  // meant for an earlier view may never have been handled, which would leave it set and hold back
  // every repaint request.
  browser().view_handle = static_cast<std::uint64_t>(hwnd());
  browser().repaint_posted = false;
}

CBrowseView::~CBrowseView() {
  BrowserState& b = browser();
  // Cleared before the list goes, so that hooks running from now on find no window.
  b.view_handle = 0;
  // The list lives as long as the window.
  if (BrowseEngine* e = engine()) e->clear_items();
}

const std::vector<std::unique_ptr<BrowseItem>>& CBrowseView::items() const {
  return engine() ? engine()->items() : no_items();
}

// Added to a viewport point this gives a content point, the coordinates in which cells, hit tests
// and the selection band are kept; painting subtracts it again.
QPoint CBrowseView::scroll_position() const { return {horizontalScrollBar()->value(), verticalScrollBar()->value()}; }

// The division drops the fraction, so a row scrolled partly out of sight still counts: at value
// 250 with cells 100 high and 4 columns, 250 / 100 * 4 gives index 8.
int CBrowseView::first_visible_index() const {
  const int h = browser().cell().height;
  return h > 0 ? std::max(0, verticalScrollBar()->value() / h * columns_) : 0;
}

void CBrowseView::Relayout() {
  const auto& list = items();
  const std::size_t n = list.size();
  // The timer is set again only when the period changes, so repeated layouts do not keep pushing
  // the check back. 999 items give 2000 ms, 1500 give 3000, and 5000 are held at 4000.
  if (ready_) {
    const std::uint32_t p = check_period_ms(n);
    if (p != check_period_) {
      check_period_ = p;
      SetTimer(kTimerCheck, p);
    }
  }
  const CellMetrics& c = browser().cell();
  if (n == 0) {
    columns_ = rows_ = 0;
    horizontalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setRange(0, 0);
    viewport()->update();
    return;
  }
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // The width as if no vertical bar were shown, so the result does not depend on it.
  const int width = viewport()->width() + (verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0);
  const int height = viewport()->height();
  const int count = static_cast<int>(n);
  // At least one column, even if the window is narrower than a cell; the horizontal bar then
  // covers the rest.
  columns_ = std::max(1, width / c.width);
  rows_ = (count + columns_ - 1) / columns_;
  // Rows that do not fit need a vertical bar, which may cost a column. Width 610, height 500,
  // cells 150 by 200 and 10 items: 4 columns and 3 rows are 600 high, so with a bar of 16 the
  // width is 594, which gives 3 columns and 4 rows.
  if (rows_ * c.height > height) {
    columns_ = std::max(1, (width - bar) / c.width);
    rows_ = (count + columns_ - 1) / columns_;
  }
  // Cells are in content coordinates, filled row by row in list order, with right and bottom just
  // past the last pixel so that neighbours share an edge value.
  for (int i = 0; i < count; ++i) {
    const int col = i % columns_, row = i / columns_;
    cell_of(*list[static_cast<std::size_t>(i)]) = {col * c.width, row * c.height, (col + 1) * c.width,
                                                   (row + 1) * c.height};
  }
  const int total_w = columns_ * c.width, total_h = rows_ * c.height;
  const int view_w = std::max(1, width - (total_h > height ? bar : 0));
  horizontalScrollBar()->setRange(0, std::max(0, total_w - view_w));
  horizontalScrollBar()->setPageStep(c.width);
  // Cells under 10 pixels would give a step of 0, and the arrow keys would then not scroll.
  horizontalScrollBar()->setSingleStep(std::max(1, c.width / 10));
  verticalScrollBar()->setRange(0, std::max(0, total_h - height));
  verticalScrollBar()->setPageStep(c.height);
  verticalScrollBar()->setSingleStep(std::max(1, c.height / 10));
  viewport()->update();
}

void CBrowseView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  Relayout();
}

void CBrowseView::scrollContentsBy(int, int) {
  // The base class is not called: nothing is shifted, the viewport is simply painted again at the
  // new offset.
  viewport()->update();
  BrowseEngine* e = engine();
  if (!e || e->all_loaded()) return;
  // The pass moves only when the first visible row changed.
  const int first = first_visible_index();
  if (first == last_first_visible_) return;
  last_first_visible_ = first;
  // Sends the running pass to the first visible item, so that what the user is looking at is
  // loaded next.
  e->restart_at(first);
}

// QRect takes its corner points as inclusive, hence the minus one: a cell from 0 to 150 becomes 0
// to 149, still 150 wide.
QRect CBrowseView::CellRect(const BrowseItem& item) const {
  const auto& r = cell_of(item);
  return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

int CBrowseView::HitTest(QPoint content) const {
  // The margin is no part of the target, so a point in the gap between two items hits nothing and
  // a press there starts a band. The point must be in content coordinates.
  const int m = browser().cell().margin;
  const auto& list = items();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (CellRect(*list[i]).adjusted(m, m, -m, -m).contains(content)) return static_cast<int>(i);
  return -1;
}

void CBrowseView::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QRect clip = e->rect();
  p.fillRect(clip, palette().color(QPalette::Base));
  // Nothing while the window is not the shown tab.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
    if (sub->mdiArea() && sub->mdiArea()->currentSubWindow() != sub) return;
  const QPoint off = scroll_position();
  // The icon mode is read once here, and CellRect picks its cell by the same mode, so picture,
  // label and cell belong together.
  const CellMetrics& c = browser().cell();
  const bool large = browser().large_mode;
  const int m = c.margin;
  p.setFont(font());
  const QFontMetrics fm(font());
  for (const auto& ptr : items()) {
    const BrowseItem& item = *ptr;
    const QRect cell = CellRect(item).translated(-off);
    // The loop visits the whole list but draws only what touches the area to repaint, so a small
    // update stays cheap in a long folder.
    if (!cell.intersects(clip)) continue;
    const bool sel = selected(item);
    if (sel) p.fillRect(cell.adjusted(m, m, -m, -m), palette().color(QPalette::Highlight));
    p.setPen(palette().color(sel ? QPalette::HighlightedText : QPalette::Text));
    QRect label;
    // An item that is not loaded yet is drawn with its name alone; its thumbnail rows are not
    // touched.
    if (item.loaded()) {
      const ThumbRows& t = large ? item.thumbs.large : item.thumbs.small;
      const QImage img = thumbnail_image(t);
      if (!img.isNull()) {
        // Centres the picture in its square box: a thumbnail 60 wide in a box of 100 starts 20
        // pixels in from the margin.
        const QPoint at =
            large ? QPoint(cell.left() + m + (c.box - t.width) / 2, cell.top() + m + (c.box - t.height) / 2)
                  : QPoint(cell.left() + m + (c.box - t.width) / 2, cell.top() + m + (c.box - t.height) / 2);
        p.drawImage(at, img);
      }
    }
    int flags = Qt::TextSingleLine | Qt::AlignVCenter;
    if (large) {
      // A strip exactly c.label pixels high above the bottom margin. With bottom 199, label 20 and
      // margin 4 it runs from 176 to 195, both included.
      label =
          QRect(QPoint(cell.left() + m, cell.bottom() + 1 - c.label - m), QPoint(cell.right() - m, cell.bottom() - m));
      flags |= Qt::AlignHCenter;
    } else {
      // Small icons have the name to the right of the box, with one margin on either side of the
      // box.
      label = QRect(QPoint(cell.left() + 2 * m + c.box, cell.top() + m), QPoint(cell.right() - m, cell.bottom() - m));
      flags |= Qt::AlignLeft;
    }
    p.drawText(label, flags, fm.elidedText(display_name(item.path), Qt::ElideRight, label.width()));
  }
  if (banding_) {
    QPen pen(Qt::black, 0, Qt::DotLine);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The moving corner is held inside the viewport so that its edges stay visible when the mouse
    // leaves the window; the selection itself uses the unclamped point. The inner max keeps the
    // upper bound from falling below 1, which std::clamp does not allow.
    QPoint cur = current_ - off;
    cur.setX(std::clamp(cur.x(), 1, std::max(1, viewport()->width() - 1)));
    cur.setY(std::clamp(cur.y(), 1, std::max(1, viewport()->height() - 1)));
    p.drawRect(QRect(anchor_ - off, cur).normalized());
  }
}

// ---- selection ------------------------------------------------------------------------------------

void CBrowseView::Select(BrowseItem& item) {
  // An item that is already selected keeps its number. The counter only grows, so the numbers tell
  // the order in which the current items were selected.
  if (selected(item)) return;
  item.state.fetch_or(kItemSelected, std::memory_order_relaxed);
  item.selection_number = ++browser().selection_counter;
}

// Clears the one bit and leaves selection_number behind, so that number means something only while
// the item is selected.
void CBrowseView::Deselect(BrowseItem& item) { item.state.fetch_and(~kItemSelected, std::memory_order_relaxed); }

std::vector<BrowseItem*> CBrowseView::SelectedItems() const {
  // The result is in list order, not in the order of selection. The pointers belong to the
  // engine's list and must not be kept across a reload.
  std::vector<BrowseItem*> out;
  for (const auto& p : items())
    if (selected(*p)) out.push_back(p.get());
  return out;
}

int CBrowseView::selected_count() const {
  int n = 0;
  for (const auto& p : items()) n += selected(*p) ? 1 : 0;
  return n;
}

void CBrowseView::RepaintItems(const std::vector<BrowseItem*>& changed) {
  if (changed.empty()) return;
  // One rectangle around all changed cells, moved from content to viewport coordinates for a
  // single update.
  QRect u;
  for (const BrowseItem* i : changed) u |= CellRect(*i);
  viewport()->update(u.translated(-scroll_position()));
}

void CBrowseView::ClickAt(QPoint content, bool ctrl) {
  const int hit = HitTest(content);
  std::vector<BrowseItem*> changed;
  const auto& list = items();
  // With Ctrl the item under the point is toggled and the others are left alone; a point that hits
  // nothing changes nothing.
  if (ctrl) {
    if (hit >= 0) {
      BrowseItem& it = *list[static_cast<std::size_t>(hit)];
      selected(it) ? Deselect(it) : Select(it);
      changed.push_back(&it);
    }
  } else {
    for (std::size_t i = 0; i < list.size(); ++i) {
      BrowseItem& it = *list[i];
      // Without Ctrl the hit item ends up as the only selected one. A miss gives -1, which equals
      // no index, so the whole selection is cleared.
      const bool want = static_cast<int>(i) == hit;
      if (want != selected(it)) {
        want ? Select(it) : Deselect(it);
        changed.push_back(&it);
      }
    }
  }
  RepaintItems(changed);
}

void CBrowseView::ApplyBand(QPoint to, bool ctrl) {
  current_ = to;
  const QRect band = QRect(anchor_, current_).normalized();
  const int m = browser().cell().margin;
  std::vector<BrowseItem*> changed;
  for (const auto& p : items()) {
    BrowseItem& it = *p;
    const bool inside = CellRect(it).adjusted(m, m, -m, -m).intersects(band);
    // Without Ctrl the selection follows the band exactly, and items selected earlier are lost
    // once they lie outside it. With Ctrl the band only adds, so an item it has touched stays
    // selected after the band shrinks away from it.
    if (!inside && !ctrl && selected(it)) {
      Deselect(it);
      changed.push_back(&it);
    } else if (inside && !selected(it)) {
      Select(it);
      changed.push_back(&it);
    }
  }
  RepaintItems(changed);
  // The whole viewport, because the old outline of the band has to disappear as well, also where
  // no item changed.
  viewport()->update();
}

void CBrowseView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  if (e->button() != Qt::LeftButton) return;
  const QPoint content = e->position().toPoint() + scroll_position();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  const int hit = HitTest(content);
  drag_armed_ = false;
  if (hit >= 0) {
    BrowseItem& it = *items()[static_cast<std::size_t>(hit)];
    // A press selects an unselected item at once and drops the others unless Ctrl is held, so a
    // drag begun with the same press already carries it.
    if (!selected(it)) {
      std::vector<BrowseItem*> changed{&it};
      if (!ctrl)
        for (const auto& p : items())
          if (p.get() != &it && selected(*p)) {
            Deselect(*p);
            changed.push_back(p.get());
          }
      Select(it);
      RepaintItems(changed);
      drag_armed_ = true;
    } else if (ctrl) {
      Deselect(it);
      RepaintItems({&it});
    } else {
      // A plain press on a selected item changes nothing, so that a group of several can be
      // dragged as a whole.
      drag_armed_ = true;
    }
    // Kept in viewport coordinates, to be compared with later mouse positions; anchor_ and
    // current_ below are content coordinates, so the band stays fixed to the items while the view
    // scrolls.
    press_ = e->position().toPoint();
    return;
  }
  banding_ = true;
  anchor_ = current_ = content;
}

void CBrowseView::mouseMoveEvent(QMouseEvent* e) {
  if (drag_armed_ && (e->buttons() & Qt::LeftButton) &&
      (e->position().toPoint() - press_).manhattanLength() >= QApplication::startDragDistance()) {
    // Disarmed first, so that one press starts at most one drag.
    drag_armed_ = false;
    StartFileDrag(this, press_ + scroll_position());
    return;
  }
  if (banding_) ApplyBand(e->position().toPoint() + scroll_position(), e->modifiers() & Qt::ControlModifier);
}

void CBrowseView::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint content = e->position().toPoint() + scroll_position();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  if (e->button() == Qt::LeftButton) {
    drag_armed_ = false;
    // A press on an item was dealt with in mousePressEvent; only a band has work left at release.
    if (!banding_) return;
    banding_ = false;
    ApplyBand(content, ctrl);
    const QRect band = QRect(anchor_, current_).normalized();
    // A band without width or height is a click at its corner.
    if (anchor_.x() == current_.x() || anchor_.y() == current_.y()) ClickAt(band.topLeft(), ctrl);
    viewport()->update();
    return;
  }
  if (e->button() != Qt::RightButton) return;
  // The menu acts on the selection, so that is settled first. A right click on a selected item
  // keeps the group, on an unselected one selects it alone or adds it with Ctrl, and on empty
  // space clears the selection unless Ctrl is held.
  const int hit = HitTest(content);
  if (hit < 0 || !selected(*items()[static_cast<std::size_t>(hit)])) {
    if (!ctrl) ClickAt(content, false);
    else if (hit >= 0) ClickAt(content, true);
  }
  // The menu is deleted when this function returns, so a popup callback must not hold on to the
  // pointer.
  std::unique_ptr<QMenu> menu(MakeContextMenu());
  if (browser().popup) browser().popup(menu.get(), e->globalPosition().toPoint());
  else menu->exec(e->globalPosition().toPoint());
}

void CBrowseView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Goes by the selection and not by the mouse position, and does nothing unless exactly one item
  // is selected.
  const auto sel = SelectedItems();
  if (sel.size() == 1 && browser().open_file) browser().open_file(sel.front()->image_path());
}

void CBrowseView::keyPressEvent(QKeyEvent* e) {
  // The keypad bit is masked out, so Enter on the number pad counts as unmodified. The arrow and
  // page keys below scroll the view and leave the selection alone.
  const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  auto& router = ui::CommandRouter::instance();
  switch (e->key()) {
    case Qt::Key_PageUp: verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub); return;
    case Qt::Key_PageDown: verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd); return;
    case Qt::Key_Up: verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_Down: verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); return;
    case Qt::Key_Left: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_Right: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); return;
    // The horizontal ends: only a window narrower than one cell scrolls sideways.
    case Qt::Key_Home: horizontalScrollBar()->setValue(horizontalScrollBar()->minimum()); return;
    case Qt::Key_End: horizontalScrollBar()->setValue(horizontalScrollBar()->maximum()); return;
    case Qt::Key_Delete: router.execute(cmd::kDelete); return;
    // Enter opens the selection, as the context menu's Open does.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (mods == Qt::NoModifier) OnOpen();
      return;
    case Qt::Key_F5: router.execute(cmd::kRefresh); return;
    default: break;
  }
  // The browser's own accelerators beside the main frame's.
  if (e->key() == Qt::Key_C && mods == (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) {
    router.execute(cmd::kClearCache);
    return;
  }
  if (e->key() == Qt::Key_T && mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
    router.execute(cmd::kStitch);
    return;
  }
  // The astronomy edition's context menu has no such entry, so the key falls through to the base
  // class there.
  if (e->key() == Qt::Key_F && mods == Qt::ControlModifier && !kapp::IsAstronomyEdition) {
    router.execute(cmd::kEdf);
    return;
  }
  QAbstractScrollArea::keyPressEvent(e);
}

// The caller owns the menu and deletes it, as mouseReleaseEvent does through a unique_ptr.
QMenu* CBrowseView::MakeContextMenu() {
  const bool astronomy = kapp::IsAstronomyEdition;
  QMenu* menu = astronomy ? ui::build_popup(kMenu469, 0, this) : ui::build_popup(kMenu428, 0, this);
  ui::translate_menu(menu);
  ui::update_menu(menu);
  kapp::attach_command_icons(menu);
  return menu;
}

// ---- status texts ---------------------------------------------------------------------------------

QString CBrowseView::SelectionText() const {
  const auto sel = SelectedItems();
  if (sel.size() != 1) return {};
  const BrowseItem& it = *sel.front();
  QString text = display_name(it.path);
  if (!it.link_target.empty()) {
    // A link whose target lies in its own folder, compared without regard to case, shows just the
    // target's name after the arrow; any other target is shown with its full path.
    const bool same_folder =
        display_path(it.link_target.parent_path()).compare(display_path(it.path.parent_path()), Qt::CaseInsensitive) ==
        0;
    text += QStringLiteral(" --> ") + (same_folder ? display_name(it.link_target) : display_path(it.link_target));
  }
  return text;
}

QString CBrowseView::CountText() const {
  const auto& list = items();
  const int n = static_cast<int>(list.size());
  int s = 0, pos = 0;
  for (int i = 0; i < n; ++i)
    if (selected(*list[static_cast<std::size_t>(i)])) {
      ++s;
      // One-based, and used only when a single item is selected: the third of 12 reads "3/12",
      // four selected read "4, 12", and none reads "0, 12".
      pos = i + 1;
    }
  return s == 1 ? QStringLiteral("%1/%2").arg(pos).arg(n) : QStringLiteral("%1, %2").arg(s).arg(n);
}

QString CBrowseView::SizeText() const {
  const auto& list = items();
  if (list.empty()) return {};
  const BrowseItem* first = nullptr;
  // One size stands for the whole selection. The walk ends at the first item that settles the
  // text: one still loading gives the waiting text, one of a different size gives an empty text.
  for (const auto& p : list) {
    if (!selected(*p)) continue;
    if (!p->loaded()) return tr_key(u"ids_browsewaiting");
    if (!first) first = p.get();
    else if (p->thumbs.source_width != first->thumbs.source_width ||
             p->thumbs.source_height != first->thumbs.source_height)
      return {};
  }
  if (!first) return {};
  return QStringLiteral("%1 %2 %3")
      .arg(first->thumbs.source_width)
      .arg(tr_key(u"ids_mul"))
      .arg(first->thumbs.source_height);
}

// ---- folder, reload, check ------------------------------------------------------------------------

void CBrowseView::ChangeFolder() {
  BrowseEngine* e = engine();
  if (!e) return;
  const std::optional<fs::path> folder = browser().selected_folder ? browser().selected_folder() : std::nullopt;
  if (folder) {
    // The error code keeps a folder that cannot be entered from throwing; the browser is given
    // that folder all the same.
    std::error_code ec;
    fs::current_path(*folder, ec);  // the next start's folder
    e->set_folder(*folder);
  } else {
    e->set_folder({});
  }
  Reload();
}

void CBrowseView::Reload() {
  BrowseEngine* e = engine();
  if (!e) return;
  e->reload();
  // Set before the vertical bar moves: setValue(0) calls scrollContentsBy, which then finds index
  // 0 unchanged and does not restart the pass that has just begun.
  last_first_visible_ = 0;
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  // Must precede Relayout, which starts the check timer only for a view that is ready.
  ready_ = true;
  Relayout();
}

// The look at the folder (a stat a file: a tenth of a second for 10 000) runs on a worker; its
// findings come back as a message and are applied unless the list changed meanwhile.
void CBrowseView::PeriodicCheck() {
  BrowseEngine* e = engine();
  // No look while thumbnails are still loading, and one look at a time.
  if (!e || !ready_ || looking_ || !e->all_loaded()) return;
  auto look = std::make_unique<FolderLook>(e->begin_look());
  if (!look->taken) return;
  looking_ = true;
  // The thread owns the look and knows the view only by its handle, never by this, because it is
  // detached and may outlive the window.
  std::thread([look = std::move(look), me = hwnd()]() mutable {
    look->run();
    ui::PostMessageOwned(me, msg::kFolderLooked, std::move(look));
  }).detach();
}

ui::LRESULT CBrowseView::OnFolderLooked(ui::Message& m) {
  // Cleared before any early return, or no further check would ever start.
  looking_ = false;
  const std::unique_ptr<FolderLook> look = m.payload.take_as<FolderLook>();
  BrowseEngine* e = engine();
  if (!look || !e || !ready_) return 0;
  bool changed = false;
  // True means the list itself has to be laid out again. It is not sorted here; resort_pending_
  // lets the user choose the current sort key once more to do that.
  if (e->finish_look(*look, &changed)) {
    Relayout();
    resort_pending_ = true;
  } else if (changed) {
    viewport()->update();
  }
  return 0;
}

// ---- messages -------------------------------------------------------------------------------------

ui::LRESULT CBrowseView::OnThumbnailsReady(ui::Message&) {
  BrowseEngine* e = engine();
  if (!e || !ready_) return 0;
  const SortKey k = e->sort_key();
  // These three keys are sorted again when a pass ends, since source width and height are known
  // only for loaded items. A new order needs new cells, hence Relayout.
  if ((k == SortKey::Size || k == SortKey::Width || k == SortKey::Height) && e->sort_items()) Relayout();
  viewport()->update();
  return 0;
}

ui::LRESULT CBrowseView::OnThumbnailsArrived(ui::Message&) {
  // Lets the item_loaded hook post again; until this point it holds further messages back.
  browser().repaint_posted = false;
  viewport()->update();
  return 0;
}

ui::LRESULT CBrowseView::OnChangeFolderMessage(ui::Message&) {
  ChangeFolder();
  return 0;
}

ui::LRESULT CBrowseView::OnTimer(ui::Message& m) {
  // The other timer sweeps one cache sub-folder picked at random, with an index from 0 to
  // kCacheSubfolders - 1, so a single tick never walks the whole cache.
  if (m.wParam == kTimerCheck) PeriodicCheck();
  else if (m.wParam == kTimerSweep && engine()) engine()->cache().sweep(std::rand() % kCacheSubfolders);
  return 0;
}

// ---- commands -------------------------------------------------------------------------------------

void CBrowseView::OnOpen() {
  if (!browser().open_file) return;
  for (BrowseItem* it : SelectedItems()) browser().open_file(it->image_path());
}

void CBrowseView::OnSelectAll() {
  for (const auto& p : items()) Select(*p);
  viewport()->update();
}

void CBrowseView::OnSelectNone() {
  for (const auto& p : items()) Deselect(*p);
  viewport()->update();
}

void CBrowseView::OnSortKey(std::uint32_t id) {
  BrowseEngine* e = engine();
  if (!e || !e->all_loaded()) return;
  // The command ids run in the order of the sort keys: 31251 - 31248 gives 3, the entry for width.
  const auto key = static_cast<SortKey>(id - cmd::kSortByName);
  if (key != e->sort_key() || resort_pending_) {
    e->set_sort(key, e->sort_direction());
    e->sort_items();
    Relayout();
  }
  // The list has been sorted by now, or nothing was pending.
  resort_pending_ = false;
}

void CBrowseView::OnSortDirection(std::uint32_t id) {
  BrowseEngine* e = engine();
  if (!e || !e->all_loaded()) return;
  const auto dir = id == cmd::kAscending ? SortDirection::Ascending : SortDirection::Descending;
  if (dir == e->sort_direction()) return;
  e->set_sort(e->sort_key(), dir);
  if (e->sort_items()) Relayout();
}

void CBrowseView::OnIcons(std::uint32_t id) {
  const bool large = id == cmd::kLargeIcons;
  // Choosing the current size again does nothing. A real change needs Relayout, because the cells
  // of the other mode have not been kept up to date.
  if (browser().large_mode == large) return;
  browser().large_mode = large;
  Relayout();
}

void CBrowseView::OnRefresh() { Reload(); }

void CBrowseView::OnClearCache() {
  // Empties the cache alone; the list on screen is not reloaded.
  if (engine()) engine()->cache().clear();
}

void CBrowseView::OnUpdateNeedsSelection(ui::CommandState& s) { s.Enable(selected_count() > 0); }
void CBrowseView::OnUpdateSelectAll(ui::CommandState& s) { s.Enable(true); }
void CBrowseView::OnUpdateAlways(ui::CommandState& s) { s.Enable(engine() != nullptr); }

void CBrowseView::OnUpdateSortKey(ui::CommandState& s) {
  BrowseEngine* e = engine();
  // The same condition as in OnSortKey, so the entry is greyed exactly when the command would be
  // ignored.
  s.Enable(e && e->all_loaded());
  s.SetRadio(e && static_cast<std::uint32_t>(e->sort_key()) == s.id - cmd::kSortByName);
}

void CBrowseView::OnUpdateSortDirection(ui::CommandState& s) {
  BrowseEngine* e = engine();
  s.Enable(e && e->all_loaded());
  const auto dir = s.id == cmd::kAscending ? SortDirection::Ascending : SortDirection::Descending;
  s.SetRadio(e && e->sort_direction() == dir);
}

void CBrowseView::OnUpdateIcons(ui::CommandState& s) {
  s.Enable(true);
  // Serves both entries: for the small one the right side is false, so it is marked when
  // large_mode is false.
  s.SetRadio(browser().large_mode == (s.id == cmd::kLargeIcons));
}

void CBrowseView::OnUpdateSelectionPane(ui::CommandState& s) { s.SetText(SelectionText()); }
void CBrowseView::OnUpdateCountPane(ui::CommandState& s) { s.SetText(CountText()); }
void CBrowseView::OnUpdateSizePane(ui::CommandState& s) { s.SetText(SizeText()); }

namespace {
std::vector<ui::CommandTable::Entry> view_entries() {
  std::vector<ui::CommandTable::Entry> v = {
      ui::on_command(cmd::kOpen, &CBrowseView::OnOpen),
      ui::on_update(cmd::kOpen, &CBrowseView::OnUpdateNeedsSelection),
      ui::on_command(cmd::kSelectAll, &CBrowseView::OnSelectAll),
      ui::on_update(cmd::kSelectAll, &CBrowseView::OnUpdateSelectAll),
      ui::on_command(cmd::kSelectNone, &CBrowseView::OnSelectNone),
      ui::on_update(cmd::kSelectNone, &CBrowseView::OnUpdateNeedsSelection),
      ui::on_command_range(cmd::kSortByName, cmd::kSortByHeight, &CBrowseView::OnSortKey),
      ui::on_update_range(cmd::kSortByName, cmd::kSortByHeight, &CBrowseView::OnUpdateSortKey),
      ui::on_command_range(cmd::kAscending, cmd::kDescending, &CBrowseView::OnSortDirection),
      ui::on_update_range(cmd::kAscending, cmd::kDescending, &CBrowseView::OnUpdateSortDirection),
      ui::on_command_range(cmd::kLargeIcons, cmd::kSmallIcons, &CBrowseView::OnIcons),
      ui::on_update_range(cmd::kLargeIcons, cmd::kSmallIcons, &CBrowseView::OnUpdateIcons),
      ui::on_command(cmd::kRefresh, &CBrowseView::OnRefresh),
      ui::on_update(cmd::kRefresh, &CBrowseView::OnUpdateAlways),
      ui::on_command(cmd::kClearCache, &CBrowseView::OnClearCache),
      ui::on_update(cmd::kClearCache, &CBrowseView::OnUpdateAlways),
      ui::on_update(kStatusSelectionPane, &CBrowseView::OnUpdateSelectionPane),
      ui::on_update(kStatusCountPane, &CBrowseView::OnUpdateCountPane),
      ui::on_update(kStatusSizePane, &CBrowseView::OnUpdateSizePane),
  };
  // The transfer and launcher commands come from their own functions and are joined here into one
  // table for the view.
  for (auto& e : CBrowseView::transfer_entries()) v.push_back(std::move(e));
  for (auto& e : CBrowseView::launcher_entries()) v.push_back(std::move(e));
  return v;
}
}  // namespace

// Built during static initialisation, so view_entries and the functions it calls must not depend
// on objects of other source files, which may not be constructed yet.
const ui::CommandTable CBrowseView::kCommands(&ui::CommandTarget::kCommands, view_entries());

// The first four are posted by the worker hooks, the look's thread and ShowBrowseFrame among
// others; handling them as messages brings their work to the window's own thread, where the cells
// and the selection are changed.
const ui::MessageTable CBrowseView::kMessages = ui::message_table<CBrowseView>(
    &ui::Window::kMessages, {
                                {msg::kThumbnailsReady, &CBrowseView::OnThumbnailsReady},
                                {msg::kThumbnailsArrived, &CBrowseView::OnThumbnailsArrived},
                                {msg::kFolderLooked, &CBrowseView::OnFolderLooked},
                                {msg::kChangeCurrentFolder, &CBrowseView::OnChangeFolderMessage},
                                {msg::kDropFiles, &CBrowseView::OnDropFiles},
                                {ui::WM_TIMER, &CBrowseView::OnTimer},
                            });

}  // namespace kbrowse
