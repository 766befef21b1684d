/*
 * Draws a scrolling grid of thumbnails for the live video and the open still pictures, tracks
 * which are selected, and runs commands on that selection. The hooks set in
 * install_thumbnail_strip carry changes of the views to Update and LiveFrame, which add an item or
 * repaint one cell. Layout, hit testing and selection work in document coordinates: the scroll
 * position is added to mouse points and taken off again for painting. Commands gather their
 * pictures from items_ at the moment they run. The frame hosts the view as an MDI child, and
 * ShowThumbnailStrip reuses the one that exists.
 */
#include "views/thumbnails/thumbnail_strip.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "image/dib.h"
#include "image/qt/dib_qimage.h"
#include "kit/app_commands.h"
#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "kit/shell_state.h"
#include "measure/export/export_ids.h"
#include "measure/export/export_rows_build.h"
#include "measure/export/report_templates.h"
#include "measure/export/reports.h"
#include "outside/corvane/corvane.h"
#include "outside/plexara/plexara.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"
#include "platform/ui/desktop_open.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"
#include "views/browser/transfer.h"
#include "views/compare_window.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/text.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_ids.h"

namespace kviews {

namespace {
// Set at the end of the view's constructor and cleared in its destructor. The hooks outlive the
// strip, so they go through instance() and do nothing while this is null.
CThumbnailView* g_strip = nullptr;
// Tells ShowThumbnailStrip whether to activate the existing frame or build one, and gives the menu
// command its check mark.
CThumbnailFrame* g_strip_frame = nullptr;

// The strip's context menu (microscope and astronomy editions); its first pop-up is the menu.
constexpr ui::MenuEntry kMenu405[] = {
    {0, 0, u"Thumbnail"},
    {1, stripcmd::kQuickSave, u"&Quick Save..."},
    {1, stripcmd::kBatchSave, u"&Batch Save..."},
    {1, 0, nullptr},
    {1, stripcmd::kClose, u"&Close"},
    {1, stripcmd::kCloseOthers, u"Close Ot&hers"},
    {1, stripcmd::kDelete, u"&Delete"},
    {1, 0, nullptr},
    {1, 0, u"&File"},
    {2, stripcmd::kFileProperties, u"&File Properties..."},
    {2, stripcmd::kCopyFullPath, u"Cop&y Full Path"},
    {2, stripcmd::kBrowseFolder, u"&Browse Containing Folder"},
    {2, stripcmd::kOpenFolder, u"&Open Containing Folder"},
    {1, stripcmd::kCopy, u"&Copy"},
    {1, stripcmd::kCut, u"Cu&t"},
    {1, stripcmd::kExternal, u"Externa&l Application"},
    {1, 0, nullptr},
    {1, stripcmd::kCompare, u"Co&mpare"},
    {1, stripcmd::kStitch, u"S&titch..."},
    {1, stripcmd::kHdr, u"&High Dynamic Range (HDR)..."},
    {1, stripcmd::kColorComposite, u"Color &Composite..."},
    {1, stripcmd::kEdf, u"ED&F..."},
    {1, 0, nullptr},
    {1, kmeasure::kCmdCurrentReport, u"Current &Report..."},
    {1, 0, u"Re&port"},
    {2, kmeasure::kCmdReportFirst, u"(none)"},
    {1, stripcmd::kInsertIntoDatabase, u"&Insert into Database..."},
    {1, 0, nullptr},
    {1, stripcmd::kSelectAll, u"Select &All"},
    {1, stripcmd::kSelectNone, u"Select &None"},
};
// The menu built when IsAstronomyEdition is set. The file commands stand directly in it, without a
// File pop-up, and it has no entries for quick save, comparing, stacking or reports.
constexpr ui::MenuEntry kMenu513[] = {
    {0, 0, u"Thumbnail"},
    {1, stripcmd::kBatchSave, u"&Batch Save..."},
    {1, 0, nullptr},
    {1, stripcmd::kClose, u"&Close"},
    {1, stripcmd::kCloseOthers, u"Close Ot&hers"},
    {1, stripcmd::kDelete, u"&Delete"},
    {1, 0, nullptr},
    {1, stripcmd::kFileProperties, u"&File Properties..."},
    {1, stripcmd::kCopyFullPath, u"Cop&y Full Path"},
    {1, stripcmd::kBrowseFolder, u"&Browse Containing Folder"},
    {1, stripcmd::kOpenFolder, u"&Open Containing Folder"},
    {1, 0, nullptr},
    {1, stripcmd::kSelectAll, u"Select &All"},
    {1, stripcmd::kSelectNone, u"Select &None"},
};

// Icons of the strip's commands that the shell's table does not have.
constexpr std::pair<std::uint32_t, const char*> kStripIcons[] = {
    {stripcmd::kClose, "close"},         {stripcmd::kCloseOthers, "close-others"},
    {stripcmd::kCompare, "compare"},     {stripcmd::kCopyFullPath, "copy-path"},
    {stripcmd::kBrowseFolder, "browse"}, {stripcmd::kOpenFolder, "open"},
    {stripcmd::kExternal, "shortcut"},   {stripcmd::kFrameClose, "close"},
};

// Decides which views get a still item, both when the strip is built and when a view reports
// itself later. The running video does not pass through here; AddLiveItem handles it.
bool listed_kind(int kind) { return kind == kKindStill || kind == kKindLiveStitch || kind == kKindLiveEdf; }

// The view's frame closes the way its close button does, after the current message.
void post_close(CVantorView* v, bool at_once) {
  if (!v || !v->frame()) return;
  // The direct way, used by Delete once the user has confirmed: the frame gets kFrameCloseNow
  // instead of a close request to its widget.
  if (at_once) {
    ui::PostMessage(v->frame()->hwnd(), kapp::msg::kFrameCloseNow);
    return;
  }
  // A frame in the MDI area sits inside a sub window, and it is that wrapper which has to close.
  // The call is queued so that no view is destroyed while OnClose is still walking its list.
  QWidget* w = v->frame()->parentWidget() ? v->frame()->parentWidget() : v->frame();
  QMetaObject::invokeMethod(w, "close", Qt::QueuedConnection);
}

void activate_child(QWidget* frame) {
  if (!frame) return;
  // A frame whose parent is not an MDI sub window, or a missing main frame, leaves the active
  // window as it is.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(frame->parentWidget()); sub && kapp::frame())
    kapp::frame_window()->activate_child(sub);
}

QString file_name_of(const std::u16string& path) {
  const QString p = QString::fromStdU16String(path);
  // The later of the two separators wins, so "a/b\c.tif" gives "c.tif". A name without either
  // yields -1 and is returned whole.
  const qsizetype cut = std::max(p.lastIndexOf(u'/'), p.lastIndexOf(u'\\'));
  return cut < 0 ? p : p.mid(cut + 1);
}
}  // namespace

// ---- the view ----------------------------------------------------------------------------------------

const ui::CommandTable CThumbnailView::kCommands = [] {
  using V = CThumbnailView;
  // Each entry covers a range from a first to a last id. Entries written out with lambdas pass the
  // id on because one handler serves several commands; the on_command form is for handlers that
  // serve one.
  std::vector<ui::CommandTable::Entry> e = {
      {stripcmd::kClose, stripcmd::kClose, 0,
       [](ui::CommandTarget* t, std::uint32_t id) { static_cast<V*>(t)->OnClose(id); },
       [](ui::CommandTarget* t, ui::CommandState& s) { static_cast<V*>(t)->OnUpdateClose(s); }},
      {stripcmd::kCloseOthers, stripcmd::kCloseOthers, 0,
       [](ui::CommandTarget* t, std::uint32_t id) { static_cast<V*>(t)->OnClose(id); },
       [](ui::CommandTarget* t, ui::CommandState& s) { static_cast<V*>(t)->OnUpdateClose(s); }},
      ui::on_command(stripcmd::kDelete, &V::OnDelete),
      ui::on_update(stripcmd::kDelete, &V::OnUpdateDelete),
      ui::on_command(stripcmd::kQuickSave, &V::OnQuickSave),
      ui::on_update(stripcmd::kQuickSave, &V::OnUpdateQuickSave),
      ui::on_command(stripcmd::kBatchSave, &V::OnBatchSave),
      ui::on_update(stripcmd::kBatchSave, &V::OnUpdateBatchSave),
      ui::on_command(stripcmd::kSelectAll, &V::OnSelectAll),
      ui::on_command(stripcmd::kSelectNone, &V::OnSelectNone),
      ui::on_update(stripcmd::kSelectNone, &V::OnUpdateSelectNone),
      ui::on_command(stripcmd::kCompare, &V::OnCompare),
      ui::on_update(stripcmd::kCompare, &V::OnUpdateCompare),
      ui::on_update(kStripStatusPane, &V::OnUpdateStatusPane),
  };
  // These four are handed to the selected picture's own view, which also decides whether they are
  // enabled.
  for (std::uint32_t id :
       {stripcmd::kCopyFullPath, stripcmd::kBrowseFolder, stripcmd::kOpenFolder, stripcmd::kExternal})
    e.push_back({id, id, 0, [](ui::CommandTarget* t, std::uint32_t c) { static_cast<V*>(t)->OnSingleViewCommand(c); },
                 [](ui::CommandTarget* t, ui::CommandState& s) { static_cast<V*>(t)->OnUpdateSingleViewCommand(s); }});
  // These are looked up in the registry by id at the time of use, so the table can be built before
  // any area has registered its command.
  for (std::uint32_t id :
       {stripcmd::kStitch, stripcmd::kHdr, stripcmd::kEdf, stripcmd::kColorComposite, stripcmd::kInsertIntoDatabase})
    e.push_back({id, id, 0, [](ui::CommandTarget* t, std::uint32_t c) { static_cast<V*>(t)->OnRegistered(c); },
                 [](ui::CommandTarget* t, ui::CommandState& s) { static_cast<V*>(t)->OnUpdateRegistered(s); }});
  e.push_back({kmeasure::kCmdCurrentReport, kmeasure::kCmdCurrentReport, 0,
               [](ui::CommandTarget* t, std::uint32_t c) { static_cast<V*>(t)->OnReport(c); },
               [](ui::CommandTarget* t, ui::CommandState& s) { static_cast<V*>(t)->OnUpdateReport(s); }});
  // The whole range of report templates shares one entry; OnReport turns the id back into a
  // template index by subtracting the first id.
  e.push_back({kmeasure::kCmdReportFirst, kmeasure::kCmdReportLast, 0,
               [](ui::CommandTarget* t, std::uint32_t c) { static_cast<V*>(t)->OnReport(c); },
               [](ui::CommandTarget* t, ui::CommandState& s) { static_cast<V*>(t)->OnUpdateReport(s); }});
  e.push_back(ui::on_command(stripcmd::kFileProperties, &V::OnFileProperties));
  e.push_back(ui::on_update(stripcmd::kFileProperties, &V::OnUpdateFileProperties));
  for (std::uint32_t id : {stripcmd::kCopy, stripcmd::kCut})
    e.push_back({id, id, 0, [](ui::CommandTarget* t, std::uint32_t c) { static_cast<V*>(t)->OnCopyFiles(c); },
                 [](ui::CommandTarget* t, ui::CommandState& s) { static_cast<V*>(t)->OnUpdateCopyFiles(s); }});
  return ui::CommandTable(&ui::CommandTarget::kCommands, std::move(e));
}();

CThumbnailView* CThumbnailView::instance() { return g_strip; }

CThumbnailView::CThumbnailView(QWidget* parent) : QAbstractScrollArea(parent), ui::Window(this) {
  setObjectName(QStringLiteral("thumbnailView"));
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  // With this attribute Qt does not clear the viewport before painting, so paintEvent has to fill
  // every pixel of the clip itself. It does so with the cells plus the region that no cell covers.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  // The three sizes are fixed here in device-scaled pixels. The cached pictures depend on cell_,
  // so code that changes it later must also drop every strip_cache.
  cell_ = ui::scale96(kStripCell, this);
  margin_ = ui::scale96(kStripMargin, this);
  label_ = fontMetrics().height() + ui::scale96(kStripLabelGap, this);
  // The live window first, then the still images in the order they were opened.
  if (current_video_frame()) AddLiveItem();
  for (CVantorView* v : CVantorView::image_views())
    if (listed_kind(v->kind()) && v->HasImage()) AddImageItem(v);
  // Set after the items are in place, so a hook that finds the strip sees a filled list.
  g_strip = this;
  UpdateLayout();
}

CThumbnailView::~CThumbnailView() {
  // The test keeps a dying view from wiping the pointer of a newer one that has already taken its
  // place.
  if (g_strip == this) g_strip = nullptr;
}

void CThumbnailView::AddImageItem(CVantorView* v) {
  auto t = std::make_shared<TThumbnail>();
  t->view = v;
  // The plain address is kept for comparing with the object that destroyed() reports. By then the
  // view is partly torn down, so it must not be dereferenced.
  t->key = v;
  items_.push_back(t);
  // The strip is the context object, so Qt drops the connection if the strip goes before the
  // picture does.
  connect(v, &QObject::destroyed, this, [this](QObject* o) { Remove(o); });
}

void CThumbnailView::AddLiveItem() {
  CVideoFrame* f = current_video_frame();
  if (!f) return;
  auto t = std::make_shared<TThumbnail>();
  t->live = true;
  // The live item goes in front, which shifts the index of every still item by one. Indexes must
  // therefore not be kept across calls; take them anew from index_of or hit.
  items_.insert(items_.begin(), t);
  connect(f, &QObject::destroyed, this, [this](QObject* o) { Remove(o); });
}

void CThumbnailView::Remove(const QObject* gone) {
  // A widget says it goes before its pointers read null: compare with what goes as well.
  const QObject* video = current_video_frame();
  const bool has_video = video && video != gone;
  const auto before = items_.size();
  // One pass serves both kinds: the live item goes when no other video frame remains, a still item
  // when its view is gone. A call for one object thus also clears out any other whose pointer
  // already reads null.
  std::erase_if(items_, [&](const std::shared_ptr<TThumbnail>& t) {
    return t->live ? !has_video : (t->view.isNull() || t->key == gone);
  });
  if (items_.size() != before) UpdateLayout();
}

int CThumbnailView::index_of(const CVantorView* v) const {
  // Live items are passed over because they have no view to compare. The result -1 is what makes
  // Update consider adding the view.
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (!items_[i]->live && items_[i]->view == v) return static_cast<int>(i);
  return -1;
}

void CThumbnailView::Update(CVantorView* v) {
  if (!v) return;
  const int i = index_of(v);
  if (i < 0) {
    // An unknown view is taken in only once it has an image, so a window reported while still
    // empty gets its cell at a later report.
    if (!listed_kind(v->kind()) || !v->HasImage()) return;
    AddImageItem(v);
    UpdateLayout();
    return;
  }
  // Without this the cell would go on showing the old picture, because DrawCells builds the cached
  // one only when it is null.
  items_[static_cast<std::size_t>(i)]->strip_cache = QImage();
  RedrawDocumentRect(GetCellRect(i));
}

void CThumbnailView::LiveFrame() {
  int live = -1;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->live) live = static_cast<int>(i);
  // A video opened after the strip has no item yet, so its first frame adds one. AddLiveItem does
  // nothing when there is no video frame.
  if (live < 0) {
    AddLiveItem();
    UpdateLayout();
    return;
  }
  // Only the live cell: the still pictures are not drawn again for a frame.
  RedrawDocumentRect(GetCellRect(live));
}

int CThumbnailView::columns() const {
  const int W = cell_ + 2 * margin_;
  // At least one column, even in a viewport narrower than a cell, because GetCellRect and
  // UpdateLayout divide by this number. With W = 140, a width of 500 gives 3 columns and a width
  // of 90 gives 1.
  return std::max(1, viewport()->width() / W);
}

QRect CThumbnailView::GetCellRect(int i) const {
  const int W = cell_ + 2 * margin_, H = W + label_;
  const int C = columns();
  // Cells run left to right, then down, in document coordinates. With 3 columns, item 7 lies in
  // column 1 of row 2, at (W, 2 * H).
  return QRect((i % C) * W, (i / C) * H, W, H);
}

// The cell without its margins: the picture square plus the label below it. Selecting and hit
// testing use this rectangle, so a press in the gap between two pictures hits neither and starts a
// rubber band.
QRect CThumbnailView::InnerRect(int i) const { return GetCellRect(i).adjusted(margin_, margin_, -margin_, -margin_); }

QPoint CThumbnailView::scroll_position() const {
  return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void CThumbnailView::UpdateLayout() {
  const int W = cell_ + 2 * margin_, H = W + label_;
  const int C = columns();
  // Rounds up, so 7 items in 3 columns need (7 + 2) / 3 = 3 rows, while an empty strip needs (0 +
  // 2) / 3 = 0.
  const int rows = (static_cast<int>(items_.size()) + C - 1) / C;
  const QSize total(C * W, rows * H);
  const QSize vp = viewport()->size();
  // When everything fits, the range shrinks to 0 and the scroll bar pulls its value back into it.
  // A bar that appears or goes changes the viewport's size, and resizeEvent then lays out again
  // with the new column count.
  horizontalScrollBar()->setRange(0, std::max(0, total.width() - vp.width()));
  verticalScrollBar()->setRange(0, std::max(0, total.height() - vp.height()));
  horizontalScrollBar()->setPageStep(std::max(1, vp.width()));
  verticalScrollBar()->setPageStep(std::max(1, vp.height()));
  horizontalScrollBar()->setSingleStep(std::max(1, W / 8));
  verticalScrollBar()->setSingleStep(std::max(1, H / 8));
  viewport()->update();
}

unsigned CThumbnailView::GetSelectedCount() const {
  return static_cast<unsigned>(
      std::count_if(items_.begin(), items_.end(), [](const auto& t) { return t->selected(); }));
}

QString CThumbnailView::StatusText() const {
  // Selected over total, the live video included: two of seven items read "2/7".
  return QString::asprintf("%u/%u", GetSelectedCount(), static_cast<unsigned>(items_.size()));
}

QSize CThumbnailView::FitToCell(QSize s, int side) {
  if (s.width() <= 0 || s.height() <= 0) return {};
  // Pictures are never enlarged: one that fits keeps its own size and is centred by DrawCells.
  if (side >= s.width() && side >= s.height()) return s;
  // The side that overshoots more sets the factor, which keeps the proportions. For 4000 x 3000 in
  // a side of 100, f is 40 and the result 100 x 75. A 5000 x 10 picture has f = 50 and a height of
  // 0.2, which the lower bound lifts to 1 so that it stays visible.
  const double f = std::max(static_cast<double>(s.width()) / side, static_cast<double>(s.height()) / side);
  return {std::max(1, static_cast<int>(s.width() / f)), std::max(1, static_cast<int>(s.height() / f))};
}

QSize CThumbnailView::SourceSize(const TThumbnail& t) const {
  if (t.live) return current_video_frame() ? QSize(GetLiveImageWidth(), GetLiveImageHeight()) : QSize();
  const kimage::Dib* d = t.view && t.view->HasImage() ? t.view->image() : nullptr;
  // The sign of a DIB's height gives its row order, not its size, so the absolute value is taken.
  // A view without an image gives an empty size, which drawing and comparing both treat as nothing
  // there.
  return d ? QSize(d->width(), std::abs(d->height())) : QSize();
}

void CThumbnailView::DrawCells(QPainter& p, const QRect& clip, bool live_only) {
  const QPoint s = scroll_position();
  const QPalette& pal = palette();
  const QColor window = pal.color(QPalette::Base);
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    TThumbnail& t = *items_[i];
    const int n = static_cast<int>(i);
    // From here on the rectangles are in viewport coordinates. Cells outside the clip are skipped
    // before any picture is touched, so scaling is done for pictures that come into sight.
    const QRect cell = GetCellRect(n).translated(-s);
    if (!cell.intersects(clip)) continue;
    if (!t.live && live_only) continue;
    const QSize source = SourceSize(t);
    const QRect inner = InnerRect(n).translated(-s);
    if (!live_only) {
      // The highlight fills the inner rectangle, label included, and leaves the margin in the
      // window's colour, so neighbouring selected items stay visibly apart.
      if (t.selected()) {
        p.fillRect(cell, window);
        p.fillRect(inner, pal.color(QPalette::Highlight));
      } else {
        p.fillRect(cell, window);
      }
    }
    // This also protects the code below: a still item gets past it with a non-empty size, which
    // SourceSize gives only when the view and its image exist.
    if (source.isEmpty()) continue;
    const QSize drawn = FitToCell(source, cell_);
    // Centres the picture in the square part of the cell. With cell_ = 100 and a drawn size of 100
    // x 75 it starts (100 - 75) / 2 = 12 pixels below the margin.
    const QRect dst(cell.left() + margin_ + (cell_ - drawn.width()) / 2,
                    cell.top() + margin_ + (cell_ - drawn.height()) / 2, drawn.width(), drawn.height());
    QString title;
    if (t.live) {
      CVideoFrame* f = current_video_frame();
      // A RECT ends one past its last pixel while QRect::right() is the last pixel itself, hence
      // the + 1. For left 10 and width 100, right() is 109 and the RECT needs 110.
      const RECT r{dst.left(), dst.top(), dst.right() + 1, dst.bottom() + 1};
      if (f && f->connection()) corvane_draw_gdi(f->connection(), &p, &r, nullptr, source.width(), source.height());
      if (f) {
        QString name = QString::fromStdU16String(f->source_name());
        // For a video played from a file the source name is a path, of which the title shows the
        // last part.
        if (f->source_kind() == live::kSourceFile) name = file_name_of(f->source_name());
        title = QStringLiteral("%1 [%2]").arg(tr_key(u"ids_video"), name);
      }
    } else {
      const kimage::Dib* d = t.view->image();
      const bool deep = kimage::dib_is_deep_count(d->bit_count());
      QImage rows = deep ? QImage() : kimage::dib_qimage_view(*d);
      // The cache depends on the picture and on cell_, not on the window's size, so it outlives
      // scrolling and resizing until Update clears it.
      if (t.strip_cache.isNull() && (deep || rows.isNull())) {
        // Deep pictures (and depths the painter cannot read) are scaled to the cell once.
        kimage::Dib d24 = deep ? kimage::dib_deep_to_24(d) : kimage::Dib();
        const kimage::Dib* from = deep ? &d24 : d;
        if (!from->empty()) {
          if (deep) {
            kimage::Dib small = kimage::Dib::create(drawn.width(), drawn.height(), 24, from->header());
            // If scaling fails the cache stays null: the cell shows its background and title
            // without a picture, and the next paint tries again.
            if (!small.empty() && trevo_scale(from, &small) >= 0) t.strip_cache = kimage::dib_to_qimage(small);
          } else {
            // The aspect ratio can be ignored because FitToCell has already put it into the target
            // size.
            t.strip_cache = kimage::dib_to_qimage(*from).scaled(drawn, Qt::IgnoreAspectRatio, Qt::FastTransformation);
          }
        }
      }
      if (!t.strip_cache.isNull()) {
        p.drawImage(dst, t.strip_cache);
      } else if (!rows.isNull()) {
        // The rows as they are, bottom row first: stretched with the picture turned upright.
        const bool bottom_up = d->height() > 0;
        // The flip must not reach the title drawn afterwards, so the painter's state is saved
        // around it.
        p.save();
        if (bottom_up) {
          // Puts the origin just under the target and turns the y axis upward, so that the first
          // stored row lands at the bottom. For top 10 and height 75, bottom() + 1 is 85: local y
          // 0 falls on 85 and local y 75 on 10.
          p.translate(dst.left(), dst.bottom() + 1);
          p.scale(1, -1);
          p.drawImage(QRect(QPoint(0, 0), dst.size()), rows);
        } else {
          p.drawImage(dst, rows);
        }
        p.restore();
      }
      if (!t.view->path().empty()) title = file_name_of(t.view->path());
    }
    // A picture without a path, such as one not yet saved, gets no label.
    if (!title.isEmpty()) {
      p.setPen(t.selected() ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
      p.setFont(font());
      const QRect text(cell.left() + margin_, cell.top() + margin_ + cell_, cell.width() - 2 * margin_, label_);
      p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine,
                 fontMetrics().elidedText(title, Qt::ElideRight, text.width()));
    }
  }
  p.restore();
}

void CThumbnailView::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QRect clip = e->rect();
  // What no cell covers is the window's colour; the cells fill their own.
  QRegion rest(clip);
  const QPoint s = scroll_position();
  // Taking every cell out of the region means the background is not painted first and then covered
  // again, which could flicker with the live picture.
  for (std::size_t i = 0; i < items_.size(); ++i) rest -= GetCellRect(static_cast<int>(i)).translated(-s);
  for (const QRect& r : rest) p.fillRect(r, palette().color(QPalette::Base));
  DrawCells(p, clip, false);
  if (banding_) {
    // The rubber band: a dotted outline from the anchor to the moving corner.
    const QRect b = band().translated(-s);
    p.setPen(QPen(palette().color(QPalette::Text), 0, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    // drawRect puts its outline one pixel beyond the rectangle's width and height, so the band is
    // shrunk by one to stay within the area that the mouse handlers repaint.
    p.drawRect(b.adjusted(0, 0, -1, -1));
  }
}

void CThumbnailView::RedrawDocumentRect(const QRect& r) {
  // The selection helpers return an empty rectangle when nothing changed, so their result can be
  // passed on without a test.
  if (!r.isEmpty()) viewport()->update(r.translated(-scroll_position()));
}

void CThumbnailView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateLayout();
}

// Cells are placed from the scroll bar values when painting, so repainting is all that a scroll
// needs.
void CThumbnailView::scrollContentsBy(int, int) { viewport()->update(); }

// ---- selection -----------------------------------------------------------------------------------------

QRect CThumbnailView::DeselectOutsideRect(const QRect& r) {
  // The selection helpers gather the full cells of the items they change and leave the repaint to
  // the caller, which can join several results into one.
  QRect changed;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    TThumbnail& t = *items_[i];
    if (t.selected() && !InnerRect(static_cast<int>(i)).intersects(r)) {
      t.flags &= ~kThumbSelected;
      changed |= GetCellRect(static_cast<int>(i));
    }
  }
  return changed;
}

QRect CThumbnailView::DeselectOutsidePoint(QPoint p) {
  // A point that lies on no item deselects everything, which is how a click beside the pictures
  // clears the selection.
  QRect changed;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    TThumbnail& t = *items_[i];
    if (t.selected() && !InnerRect(static_cast<int>(i)).contains(p)) {
      t.flags &= ~kThumbSelected;
      changed |= GetCellRect(static_cast<int>(i));
    }
  }
  return changed;
}

QRect CThumbnailView::SelectInRect(const QRect& r) {
  QRect changed;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    TThumbnail& t = *items_[i];
    // Items already selected are passed over and keep their stamp. As a band grows, the stamps
    // therefore record the order in which it reached the pictures, and reports follow that order.
    if (!t.selected() && InnerRect(static_cast<int>(i)).intersects(r)) {
      t.flags |= kThumbSelected;
      Stamp(t);
      changed |= GetCellRect(static_cast<int>(i));
    }
  }
  return changed;
}

QRect CThumbnailView::SelectAtPoint(QPoint p) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    TThumbnail& t = *items_[i];
    // Inner rectangles do not overlap, so the search can end at the first match. Clicking an item
    // that is already selected changes nothing and gives an empty rectangle.
    if (!t.selected() && InnerRect(static_cast<int>(i)).contains(p)) {
      t.flags |= kThumbSelected;
      Stamp(t);
      return GetCellRect(static_cast<int>(i));
    }
  }
  return {};
}

int CThumbnailView::hit(QPoint document) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (InnerRect(static_cast<int>(i)).contains(document)) return static_cast<int>(i);
  return -1;
}

// ---- mouse and keys ----------------------------------------------------------------------------------

void CThumbnailView::OnLButtonDown(Qt::KeyboardModifiers mods, QPoint client, bool drag_allowed) {
  const QPoint d = client + scroll_position();
  const bool ctrl = mods & Qt::ControlModifier;
  const int i = hit(d);
  if (i >= 0) {
    QRect changed;
    // A plain press on an unselected picture replaces the selection. On a selected one it keeps
    // the others, so that several files can be dragged together.
    if (!ctrl && !items_[static_cast<std::size_t>(i)]->selected()) changed |= DeselectOutsidePoint(d);
    changed |= SelectAtPoint(d);
    RedrawDocumentRect(changed);
    // A drag of the files begins once the mouse leaves the press's neighbourhood.
    press_armed_ = drag_allowed;
    press_ = d;
    return;
  }
  // A press beside the pictures starts a rubber band. Its corners are document coordinates, so the
  // anchor stays on the same spot of the content if the view scrolls during the drag.
  banding_ = true;
  band_anchor_ = band_corner_ = d;
}

void CThumbnailView::OnMouseMove(Qt::KeyboardModifiers mods, QPoint client) {
  const QPoint d = client + scroll_position();
  if (press_armed_) {
    if ((d - press_).manhattanLength() >= QApplication::startDragDistance()) {
      // Disarmed first, because the drag runs its own event loop and the button's release may not
      // come back to this view.
      press_armed_ = false;
      // The press point is passed, not the current one: by now the mouse may be over a
      // neighbouring picture.
      StartFileDrag(press_);
    }
    return;
  }
  if (!banding_) return;
  const QRect before = band();
  band_corner_ = d;
  QRect changed;
  // Without Ctrl the selection follows the band, so pictures it has withdrawn from are let go.
  // With Ctrl the band only adds.
  if (!(mods & Qt::ControlModifier)) changed |= DeselectOutsideRect(band());
  changed |= SelectInRect(band());
  // The old and the new band are both repainted, one pixel larger on each side, so that no dots of
  // the outline are left behind.
  RedrawDocumentRect(changed | before.adjusted(-1, -1, 1, 1) | band().adjusted(-1, -1, 1, 1));
}

void CThumbnailView::OnLButtonUp(Qt::KeyboardModifiers mods, QPoint client) {
  press_armed_ = false;
  if (!banding_) return;
  banding_ = false;
  const QPoint d = client + scroll_position();
  const QRect before = band();
  band_corner_ = d;
  const QRect b = band();
  const bool ctrl = mods & Qt::ControlModifier;
  QRect changed;
  // A band of more than one pixel in either direction is finished as a band; anything smaller
  // counts as a click.
  if (b.width() > 1 || b.height() > 1) {
    if (!ctrl) changed |= DeselectOutsideRect(b);
    changed |= SelectInRect(b);
  } else if (ctrl) {
    const int i = hit(b.topLeft());
    if (i >= 0) {
      TThumbnail& t = *items_[static_cast<std::size_t>(i)];
      t.flags ^= kThumbSelected;
      Stamp(t);
      changed |= GetCellRect(i);
    }
  } else {
    // A plain click replaces the selection with whatever lies under it; on empty space that is
    // nothing, and the selection is cleared.
    changed |= DeselectOutsidePoint(b.topLeft());
    changed |= SelectAtPoint(b.topLeft());
  }
  RedrawDocumentRect(changed | before.adjusted(-1, -1, 1, 1) | b.adjusted(-1, -1, 1, 1));
}

void CThumbnailView::OnRButtonUp(QPoint client, bool show_menu) {
  const QPoint d = client + scroll_position();
  if (GetSelectedCount() == 0) {
    if (hit(d) >= 0) RedrawDocumentRect(SelectAtPoint(d));
  } else {
    const int i = hit(d);
    // A right click inside the selection keeps it, so the menu acts on all of it. Elsewhere the
    // selection first moves to the picture under the mouse, or is cleared when there is none.
    if (i < 0 || !items_[static_cast<std::size_t>(i)]->selected())
      RedrawDocumentRect(DeselectOutsidePoint(d) | SelectAtPoint(d));
  }
  if (!show_menu) return;
  std::unique_ptr<QMenu> menu(kapp::IsAstronomyEdition ? ui::build_popup(kMenu513, 0, this)
                                                       : ui::build_popup(kMenu405, 0, this));
  if (!menu) return;
  ui::translate_menu(menu.get());
  // The report templates fill their pop-up when it opens.
  for (QAction* a : menu->actions())
    if (QMenu* sub = a->menu())
      for (QAction* item : sub->actions())
        if (ui::command_id(item) == kmeasure::kCmdReportFirst)
          connect(sub, &QMenu::aboutToShow, sub,
                  [this, sub] { kmeasure::BuildReportMenu(sub, !SelectedViews().empty()); });
  kapp::attach_command_icons(menu.get());
  menu->exec(viewport()->mapToGlobal(client));
}

void CThumbnailView::OnDoubleClick(QPoint client) {
  const int i = hit(client + scroll_position());
  if (i < 0) return;
  const TThumbnail& t = *items_[static_cast<std::size_t>(i)];
  // The live item has no view of its own, so its window is asked for at the moment of the click.
  if (t.live) activate_child(current_video_frame());
  else if (t.view) activate_child(t.view->frame());
}

bool CThumbnailView::OnKeyDown(int key) {
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  // The keys scroll and leave the selection alone. Home and End act on the horizontal bar. The
  // return value false passes a key on to the base class.
  switch (key) {
    case Qt::Key_PageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); return true;
    case Qt::Key_PageDown: v->triggerAction(QAbstractSlider::SliderPageStepAdd); return true;
    case Qt::Key_Up: v->triggerAction(QAbstractSlider::SliderSingleStepSub); return true;
    case Qt::Key_Down: v->triggerAction(QAbstractSlider::SliderSingleStepAdd); return true;
    case Qt::Key_Left: h->triggerAction(QAbstractSlider::SliderSingleStepSub); return true;
    case Qt::Key_Right: h->triggerAction(QAbstractSlider::SliderSingleStepAdd); return true;
    case Qt::Key_Home: h->setValue(0); return true;
    case Qt::Key_End: h->setValue(h->maximum()); return true;
    default: return false;
  }
}

void CThumbnailView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  if (e->button() == Qt::LeftButton) OnLButtonDown(e->modifiers(), e->position().toPoint());
}
void CThumbnailView::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(e->modifiers(), e->position().toPoint()); }
void CThumbnailView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonUp(e->modifiers(), e->position().toPoint());
  else if (e->button() == Qt::RightButton) OnRButtonUp(e->position().toPoint());
}
void CThumbnailView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnDoubleClick(e->position().toPoint());
}
void CThumbnailView::keyPressEvent(QKeyEvent* e) {
  if (!OnKeyDown(e->key())) QAbstractScrollArea::keyPressEvent(e);
}

// ---- the selection's files ---------------------------------------------------------------------------

std::vector<CVantorView*> CThumbnailView::SelectedViews() const {
  // The result is in strip order and leaves out the live video, so it can be shorter than
  // GetSelectedCount(). The pointers are plain ones: use them before control returns to the event
  // loop, where a view may be closed.
  std::vector<CVantorView*> out;
  for (const auto& t : items_)
    if (t->selected() && !t->live && t->view) out.push_back(t->view.data());
  return out;
}

std::vector<std::filesystem::path> CThumbnailView::SelectedFiles() const {
  std::vector<std::filesystem::path> out;
  // Only pictures that have a local file of their own count, so unsaved ones and those opened from
  // a URL are left out silently.
  for (CVantorView* v : SelectedViews())
    if (v->titled() && !v->is_url() && !v->path().empty()) out.emplace_back(v->path());
  return out;
}

QMimeData* CThumbnailView::FileList(int effect) const {
  const auto files = SelectedFiles();
  // Null means there are no files. Otherwise the caller owns the object until it hands it to the
  // clipboard or to a drag.
  return files.empty() ? nullptr : kbrowse::BuildFileList(files, effect);
}

bool CThumbnailView::PutFilesOnClipboard(int effect) const {
  QMimeData* data = FileList(effect);
  if (!data) return false;
  // The clipboard takes ownership of the data, so it must not be deleted here.
  QApplication::clipboard()->setMimeData(data);
  return true;
}

void CThumbnailView::StartFileDrag(QPoint document) {
  const int i = hit(document);
  // The pressed item must still be there and selected, since the files dragged are those of the
  // selection.
  if (i < 0 || !items_[static_cast<std::size_t>(i)]->selected()) return;
  QMimeData* data = FileList(kbrowse::kEffectNone);
  if (!data) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  // The strip refuses its own drag while it runs.
  dragging_ = true;
  kapp::shell_state().thumbnail_drag_source = true;
  drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
  // exec returns after the drop or the cancel, so both flags cover the whole drag and have to be
  // cleared together here.
  kapp::shell_state().thumbnail_drag_source = false;
  dragging_ = false;
}

// ---- commands ------------------------------------------------------------------------------------------

void CThumbnailView::OnClose(std::uint32_t id) {
  const bool selected = id == stripcmd::kClose;
  std::vector<CVantorView*> views;
  bool video = false;
  for (const auto& t : items_) {
    // One loop serves both commands: Close takes the items that are selected, Close Others those
    // that are not.
    if (t->selected() != selected) continue;
    if (t->live) video = true;
    else if (t->view) views.push_back(t->view.data());
  }
  for (CVantorView* v : views) post_close(v, false);
  if (video)
    if (CVideoFrame* f = current_video_frame()) {
      QWidget* w = f->parentWidget() ? f->parentWidget() : f;
      QMetaObject::invokeMethod(w, "close", Qt::QueuedConnection);
    }
}

void CThumbnailView::OnUpdateClose(ui::CommandState& s) {
  const unsigned n = GetSelectedCount();
  // Close needs one selected item at least, Close Others one that is not selected. With 3 of 3
  // selected only Close is enabled, with 0 of 3 only Close Others.
  s.Enable(s.id == stripcmd::kClose ? n > 0 : n < items_.size());
}

void CThumbnailView::OnDelete() {
  if (GetSelectedCount() == 0) return;
  if (ui::MessageBox(tr_key(u"ids_deleteitem"), ui::MB_YESNO | ui::MB_ICONQUESTION, window()) != ui::IDYES) return;
  // The selection is read after the question, because events are handled while the message box is
  // open and a picture may have closed meanwhile.
  for (CVantorView* v : SelectedViews()) post_close(v, true);
  for (const auto& t : items_)
    if (t->selected() && t->live)
      if (CVideoFrame* f = current_video_frame()) ui::PostMessage(f->hwnd(), kapp::msg::kFrameCloseNow);
}
void CThumbnailView::OnUpdateDelete(ui::CommandState& s) { s.Enable(GetSelectedCount() > 0); }

void CThumbnailView::OnQuickSave() {
  const ViewServices& vs = view_services();
  // Quick save is a service set from outside this view. Without quick_save the command does
  // nothing; without can_quick_save every selected picture is accepted. The update handler applies
  // the same rule.
  if (!vs.quick_save) return;
  for (CVantorView* v : SelectedViews())
    if (!vs.can_quick_save || vs.can_quick_save(v)) vs.quick_save(v);
}
void CThumbnailView::OnUpdateQuickSave(ui::CommandState& s) {
  const ViewServices& vs = view_services();
  bool any = false;
  if (vs.quick_save)
    for (CVantorView* v : SelectedViews()) any = any || !vs.can_quick_save || vs.can_quick_save(v);
  s.Enable(any);
}

void CThumbnailView::OnBatchSave() {
  std::vector<kapp::SaveableView*> views;
  for (CVantorView* v : SelectedViews()) views.push_back(v);
  if (views.empty()) return;
  if (kapp::FrameServices* mf = kapp::frame(); mf && mf->can_batch_save()) mf->batch_save(views);
}
void CThumbnailView::OnUpdateBatchSave(ui::CommandState& s) {
  // One selected picture with something to save is enough. Unsaved layers count outside the
  // astronomy edition only; an edited image counts in both.
  bool any = false;
  for (CVantorView* v : SelectedViews())
    any = any || (v->HasImage() && (v->image_modified() || (!kapp::IsAstronomyEdition && v->HasUnsavedLayers())));
  s.Enable(any && kapp::frame() && kapp::frame()->can_batch_save());
}

void CThumbnailView::OnSelectAll() {
  bool changed = false;
  for (auto& t : items_)
    if (!t->selected()) {
      t->flags |= kThumbSelected;
      // Pictures newly selected here are stamped in strip order, while those selected before keep
      // their earlier stamps. If the third of three was picked first, the order afterwards is
      // third, first, second.
      Stamp(*t);
      changed = true;
    }
  if (changed) viewport()->update();
}

void CThumbnailView::OnSelectNone() {
  bool changed = false;
  for (auto& t : items_)
    if (t->selected()) {
      t->flags &= ~kThumbSelected;
      changed = true;
    }
  if (changed) viewport()->update();
}
void CThumbnailView::OnUpdateSelectNone(ui::CommandState& s) { s.Enable(GetSelectedCount() > 0); }

std::vector<CVantorView*> CThumbnailView::CompareSources() const {
  // The live video is the null source.
  std::vector<CVantorView*> out;
  // The first selected item sets the size that all others must match. Sizes come from SourceSize,
  // so pictures that differ only in row order still match.
  QSize first;
  for (const auto& t : items_) {
    if (!t->selected()) continue;
    if (!t->live && !t->view) return {};
    const QSize s = SourceSize(*t);
    if (s.isEmpty() || (!first.isEmpty() && s != first)) return {};
    if (first.isEmpty()) first = s;
    out.push_back(t->live ? nullptr : t->view.data());
  }
  // Comparing works with two or four pictures; three give an empty result, which both disables the
  // command and makes it do nothing. Test the list itself, not its entries, because a null entry
  // is valid.
  if (out.size() != 2 && out.size() != 4) return {};
  return out;
}
void CThumbnailView::OnCompare() {
  const auto sources = CompareSources();
  if (!sources.empty()) OpenCompareWindow(sources);
}
void CThumbnailView::OnUpdateCompare(ui::CommandState& s) { s.Enable(!CompareSources().empty()); }

// Commands of one selected picture are that window's own.
void CThumbnailView::OnSingleViewCommand(std::uint32_t id) {
  const auto views = SelectedViews();
  // Both tests are needed, since the count includes the live video: the video with one picture
  // gives 2 and 1, the video alone 1 and 0.
  if (GetSelectedCount() != 1 || views.size() != 1) return;
  ui::CommandState s;
  s.id = id;
  // The view is asked for the command's state again before running it, so a command that reached
  // the strip without a menu update is still refused when the view has it disabled.
  if (views.front()->OnUpdateCmd(s) != ui::CommandTarget::Update::none && s.enabled) views.front()->OnCmdMsg(id, 0);
}
void CThumbnailView::OnUpdateSingleViewCommand(ui::CommandState& s) {
  const auto views = SelectedViews();
  if (GetSelectedCount() != 1 || views.size() != 1) return s.Enable(false);
  // A separate state is used, so that of the view's answer only the enabled flag reaches the
  // strip's own menu item.
  ui::CommandState probe;
  probe.id = s.id;
  s.Enable(views.front()->OnUpdateCmd(probe) != ui::CommandTarget::Update::none && probe.enabled);
}

void CThumbnailView::OnCopyFiles(std::uint32_t id) {
  // Copy and Cut put the same files on the clipboard and differ in the effect handed along with
  // them. No file is moved here.
  PutFilesOnClipboard(id == stripcmd::kCopy ? kbrowse::kPreferredAfterCopy : kbrowse::kPreferredAfterCut);
}
void CThumbnailView::OnUpdateCopyFiles(ui::CommandState& s) { s.Enable(!SelectedFiles().empty()); }

StripPicks CThumbnailView::Picks() const {
  StripPicks out;
  out.owner = kapp::frame() ? kapp::frame_widget() : window();
  for (const auto& t : items_) {
    // An item whose view has gone must be left out: passed on with a null view, it would be taken
    // for the live video.
    if (!t->live && !t->view) continue;
    out.items.push_back({t->live ? nullptr : t->view.data(), t->selected(), t->order});
  }
  return out;
}

// Stitch, HDR, EDF, the colour composite and the database insert are their areas' own.
void CThumbnailView::OnRegistered(std::uint32_t id) {
  const StripCommand* c = strip_command(id);
  if (!c || !c->run) return;
  // One snapshot serves both the check and the run, so the command works on exactly the pictures
  // it approved.
  const StripPicks picks = Picks();
  if (!c->enabled || c->enabled(picks)) c->run(picks);
}
void CThumbnailView::OnUpdateRegistered(ui::CommandState& s) {
  const StripCommand* c = strip_command(s.id);
  // A command without an enabled callback counts as enabled as soon as it is registered with
  // something to run.
  s.Enable(c && c->run && (!c->enabled || c->enabled(Picks())));
}

bool CThumbnailView::CollectReportImages(std::vector<kimage::Dib>& images,
                                         std::vector<kmeasure::ExportRowTable>& records) const {
  images.clear();
  records.clear();
  std::vector<CVantorView*> views;
  // Reports take the pictures in the order they were selected, not in strip order.
  for (CVantorView* v : Picks().selected_images_by_order())
    if (v->HasImage() && v->image()) views.push_back(v);
  if (views.empty()) return false;
  const bool objects =
      std::any_of(views.begin(), views.end(), [](CVantorView* v) { return v->layers().CountLayerObjects() > 0; });
  const int base = std::abs(views.front()->image()->height());
  const ViewServices& vs = view_services();
  // The options dialog comes up only when a picture has layer objects, the service is set and the
  // ShowDlg setting is not 0; it counts as 1 when absent. A false answer from the dialog abandons
  // the report.
  if (base > 0 && objects && vs.export_options &&
      kbase::SettingsStore::instance().GetProfileInt(u"ExportOptions", u"ShowDlg", 1) != 0 &&
      !vs.export_options(base, window()))
    return false;
  for (CVantorView* v : views) {
    kimage::Dib picture = v->RenderWithOverlays(nullptr, nullptr);
    // Skipped before either list grows, so images[i] and records[i] keep describing the same
    // picture.
    if (picture.empty()) continue;
    images.push_back(std::move(picture));
    records.emplace_back();
    kmeasure::AppendExportRows(v->layers(), records.back());
  }
  return !images.empty();
}

bool CThumbnailView::MakeReport(const std::u16string& template_name) {
  std::vector<kimage::Dib> images;
  std::vector<kmeasure::ExportRowTable> records;
  if (!CollectReportImages(images, records)) return false;
  // The report wants pointers. They are taken once images is complete, because a growing vector
  // would move its elements and leave them dangling.
  std::vector<const kimage::Dib*> pictures;
  for (const kimage::Dib& d : images) pictures.push_back(&d);
  return !kmeasure::CreateReport(pictures, records, template_name).empty();
}

void CThumbnailView::OnReport(std::uint32_t id) {
  if (id == kmeasure::kCmdCurrentReport) {
    MakeReport({});
    return;
  }
  const auto names = kmeasure::ReportMenuNames();
  // The id's distance from the first one is the index, so first + 2 takes names[2]. An id beyond
  // the list, such as the placeholder "(none)" entry when there are no templates, is ignored.
  const std::size_t index = id - kmeasure::kCmdReportFirst;
  if (index < names.size()) MakeReport(names[index]);
}
void CThumbnailView::OnUpdateReport(ui::CommandState& s) { s.Enable(!SelectedViews().empty()); }

void CThumbnailView::OnFileProperties() {
  if (GetSelectedCount() != 1) return;
  const auto files = SelectedFiles();
  if (!files.empty()) ui::ShowFilePropertiesOrSay(QString::fromStdU16String(files.front().u16string()), this);
}
void CThumbnailView::OnUpdateFileProperties(ui::CommandState& s) {
  // A single selected item is not enough: the live video, or a picture without a local file, has
  // no properties to show.
  s.Enable(GetSelectedCount() == 1 && !SelectedFiles().empty());
}

void CThumbnailView::OnUpdateStatusPane(ui::CommandState& s) {
  s.Enable(true);
  s.SetText(StatusText());
}

// ---- the frame ----------------------------------------------------------------------------------------

const ui::CommandTable CThumbnailFrame::kCommands(&ui::CommandTarget::kCommands,
                                                  {{stripcmd::kFrameClose,
                                                    stripcmd::kFrameClose,
                                                    0,
                                                    [](ui::CommandTarget* t, std::uint32_t) {
                                                      auto* f = static_cast<CThumbnailFrame*>(t);
                                                      QWidget* w = f->parentWidget() ? f->parentWidget() : f;
                                                      // Queued, so that the frame is not closed while its
                                                      // own command handler is still on the stack.
                                                      QMetaObject::invokeMethod(w, "close", Qt::QueuedConnection);
                                                    },
                                                    {}}});

CThumbnailFrame::CThumbnailFrame(QWidget* parent) : ui::ChildFrame(parent), view_(new CThumbnailView(this)) {
  setObjectName(QStringLiteral("thumbnailFrame"));
  setWindowTitle(tr_key(u"ids_thumbnail"));
  setWindowIcon(kapp::named_icon("thumbnails"));
  g_strip_frame = this;
}

CThumbnailFrame::~CThumbnailFrame() {
  // A newer frame that has already registered itself keeps its place.
  if (g_strip_frame == this) g_strip_frame = nullptr;
  // The main frame puts back the status bar of the window now active.
  if (kapp::frame()) ui::PostMessage(kapp::frame_window()->hwnd(), kapp::msg::kChildFrameDestroyed);
}

// The frame has no layout, so the view is fitted to it by hand at every resize.
void CThumbnailFrame::resizeEvent(QResizeEvent*) { view_->setGeometry(rect()); }

void CThumbnailFrame::OnMDIActivate(bool active) {
  if (kapp::FrameServices* mf = kapp::frame())
    ui::SendMessage(mf->window()->hwnd(), kapp::msg::kThumbnailStatusLayout, active ? 1 : 0);
  // The view takes the focus on activation so that the scrolling keys work without a click first.
  if (active) view_->setFocus(Qt::OtherFocusReason);
}

CThumbnailFrame* thumbnail_strip_frame() { return g_strip_frame; }

CThumbnailFrame* ShowThumbnailStrip() {
  kapp::FrameServices* mf = kapp::frame();
  if (!mf) return nullptr;
  // An open strip is brought to the front instead of building a second one.
  if (CThumbnailFrame* f = g_strip_frame) {
    activate_child(f);
    return f;
  }
  auto* frame = new CThumbnailFrame;
  QMdiSubWindow* sub = mf->window()->add_child(frame);
  sub->setWindowIcon(frame->windowIcon());
  sub->showMaximized();
  QObject::connect(mf->window()->mdi_groups(), &ui::MdiGroups::child_activated, frame, [frame, sub](QMdiSubWindow* w) {
    // The signal comes for any child that is activated, so the strip compares it with its own sub
    // window and acts only when its state changes. The frame is the context object, which ends the
    // connection with it.
    const bool now = w == sub;
    if (now != frame->active_) {
      frame->active_ = now;
      frame->OnMDIActivate(now);
    }
  });
  // The sub window may have become active while it was being shown, before the signal was
  // connected. This makes up for the missed call, and active_ keeps it from being made twice.
  if (mf->window()->active_sub_window() == sub && !frame->active_) {
    frame->active_ = true;
    frame->OnMDIActivate(true);
  }
  return frame;
}

void install_thumbnail_strip() {
  for (const auto& [id, name] : kStripIcons) kapp::register_command_icon(id, name);
  // The hook looks the strip up at each call instead of holding a pointer, so it stays valid while
  // strips are opened and closed.
  CVantorView::strip_hook = [](CVantorView* v) {
    if (CThumbnailView* s = CThumbnailView::instance()) s->Update(v);
  };
  CLiveView::strip_frame_hook = [] {
    if (CThumbnailView* s = CThumbnailView::instance()) s->LiveFrame();
    // Compare windows are refreshed for each live frame as well, whether or not a strip is open.
    CCompareView::LiveFrameAll();
  };
  // The compare window reaches the live video through these three functions. Each asks for the
  // current video frame when called, so a video that has been closed gives an empty size, a null
  // window or no drawing.
  CompareLiveSource& live = compare_live_source();
  live.size = [] { return current_video_frame() ? QSize(GetLiveImageWidth(), GetLiveImageHeight()) : QSize(); };
  live.window = []() -> QWidget* { return current_video_frame(); };
  live.draw = [](QPainter& p, const QRect& dst, const QRect& src) {
    CVideoFrame* f = current_video_frame();
    if (!f || !f->connection()) return;
    const RECT d{dst.left(), dst.top(), dst.right() + 1, dst.bottom() + 1};
    // The part of the live image to show, converted to exclusive right and bottom edges like the
    // target above it.
    const RECT r{src.left(), src.top(), src.right() + 1, src.bottom() + 1};
    corvane_draw_gdi(f->connection(), &p, &d, &r, GetLiveImageWidth(), GetLiveImageHeight());
  };
  using E = ui::CommandTable::Entry;
  // The command that opens the strip belongs to the main frame, so it works while no strip exists.
  // Its check mark shows whether one is open.
  kapp::add_frame_commands(
      {E{stripcmd::kShowStrip, stripcmd::kShowStrip, 0, [](ui::CommandTarget*, std::uint32_t) { ShowThumbnailStrip(); },
         [](ui::CommandTarget*, ui::CommandState& s) {
           s.Enable(true);
           s.SetCheck(g_strip_frame != nullptr);
         }}});
}

}  // namespace kviews
