/*
 * Builds the MDI child around an image view, lays out its rulers, slider and toolbar, and opens
 * images in such windows. The view reports scroll offset, mouse position and zoom as messages,
 * which the frame hands on to both rulers. Closing runs through closeEvent, where an open under
 * way, the save question and the view's own teardown are dealt with in that order.
 * CreateImageWindow is the common road for new windows: OpenImageWindow and OpenImageInNewWindow
 * call it first and fill the view afterwards. install_image_windows connects these functions to
 * the shell's hooks.
 */
#include "views/vantor_frame.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QSlider>
#include <QToolBar>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "measure/layers/hub.h"
#include "measure/settings/units.h"
#include "measure/shapes/tools.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/message_box.h"
#include "views/gl_view.h"
#include "views/text.h"
#include "views/view_commands.h"
#include "views/window_makers.h"

namespace kviews {

namespace {
constexpr int kSliderHeight = 20;
constexpr int kSliderPage = 10;
constexpr int kSliderRange = 100;

// Returns a writable slot per kind, and one shared empty entry for a kind outside 0 ..
// kKindLiveEdf, so that readers need no range check of their own.
ImageWindowMakers& makers_of(int kind) {
  static ImageWindowMakers table[kKindLiveEdf + 1];
  static ImageWindowMakers none;
  return kind >= 0 && kind <= kKindLiveEdf ? table[kind] : none;
}

}  // namespace

void set_image_window_makers(int kind, const ImageWindowMakers& makers) {
  // The range is checked here as well, because makers_of would otherwise hand out the shared empty
  // entry and the write would change what each unknown kind gets.
  if (kind >= 0 && kind <= kKindLiveEdf) makers_of(kind) = makers;
}

const ImageWindowMakers& image_window_makers(int kind) { return makers_of(kind); }

// ---- frame ----------------------------------------------------------------------------------------

const ui::CommandTable CVantorFrame::kCommands(&ui::CommandTarget::kCommands,
                                               {ui::on_command(cmd::kFileClose, &CVantorFrame::OnFileClose),
                                                ui::on_update(kUnitPane, &CVantorFrame::OnUpdateUnitPane)});

const ui::MessageTable CVantorFrame::kMessages = ui::message_table<CVantorFrame>(
    &ui::Window::kMessages, {
                                {kapp::msg::kChildFrameCreated, &CVantorFrame::OnShown},
                                {kapp::msg::kSettingsApplied, &CVantorFrame::OnRepaintAll},
                                {kapp::msg::kUnitEvent, &CVantorFrame::OnRepaintAll},
                                {kapp::msg::kFrameCloseNow, &CVantorFrame::OnCloseNow},
                                {msg::kRulerOffset, &CVantorFrame::OnRulerOffset},
                                {msg::kRulerMarker, &CVantorFrame::OnRulerMarker},
                                {msg::kZoomChanged, &CVantorFrame::OnZoomChanged},
                            });

CVantorFrame::CVantorFrame(int kind, QWidget* parent) : ui::ChildFrame(parent), kind_(kind) {
  // Closing the frame widget does not delete it; the view stays usable after closeEvent has run
  // its OnDestroy, until the frame itself is destroyed.
  setAttribute(Qt::WA_DeleteOnClose, false);
  hruler_ = new CVantorRuler(this, 0, kIdHorizontalRuler);
  vruler_ = new CVantorRuler(this, 1, kIdVerticalRuler);
  const ImageWindowMakers& made = image_window_makers(kind);
  view_ = made.view ? made.view(this, kind) : new CVantorView(this, kind);
  hruler_->set_view(view_);
  vruler_->set_view(view_);
  if (kind == kKindPlayback) {
    position_text_ = new QLabel(this);
    position_text_->setObjectName(QStringLiteral("positionText"));
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("playbackToolbar"));
    toolbar_->setMovable(false);
  }
  if (kind == kKindPlayback || kind == kKindSer) {
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("positionSlider"));
    slider_->setTickPosition(QSlider::TicksBothSides);
    // A provisional range that starts at 0; ShowSlider later sets 1 .. count for SER windows.
    slider_->setRange(0, kSliderRange);
    slider_->setPageStep(kSliderPage);
  }
  if (kind == kKindSer) {
    // The slider names frames from 1; the view reads the frame of a position on a worker, and a
    // drag faster than the reads shows the latest position asked for.
    slider_->setAccessibleName(tr_key(u"ids_pbposition"));
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
      // The frame goes to the view as the complement of its zero-based number: position 1 gives ~0
      // = -1, position 5 gives ~4 = -5. The result is negative for each valid position. Position 0
      // exists only in the provisional range and is skipped.
      if (position >= 1) view_->ShowSerFrame(~(position - 1));
    });
  }
  setFocusProxy(view_);
  // Set once all children exist. Before this, RecalcLayout and the two ruler message handlers
  // return at once, since resizes or view messages can arrive while the constructor is still
  // running.
  layout_ready_ = true;
  RecalcLayout();
}

CVantorFrame::~CVantorFrame() {
  if (kapp::frame()) {
    // The shell keeps the handle of the live video window, so it is cleared here if it names this
    // frame. The message below is posted, not sent, and is therefore handled after the destructor
    // has finished.
    if (is_live_kind(kind_) && kapp::frame()->video_frame() == hwnd()) kapp::frame()->set_video_frame(ui::Hwnd::null);
    ui::PostMessage(kapp::frame_window()->hwnd(), kapp::msg::kChildFrameDestroyed, 0, 0);
  }
}

void CVantorFrame::ShowSlider(std::uint32_t count) {
  if (!slider_) return;
  // Moving the minimum from 0 to 1 also moves the slider's value and would emit valueChanged,
  // which asks the view to read a frame. Blocking the signal keeps this a pure range change. A
  // count of 0 is treated as 1, giving the range 1 .. 1.
  const QSignalBlocker quiet(slider_);
  slider_->setRange(1, static_cast<int>(std::max<std::uint32_t>(count, 1)));
  slider_->show();
  RecalcLayout();
}

void CVantorFrame::RecalcLayout() {
  if (!layout_ready_) return;
  FrameLayoutInput in;
  in.width = width();
  in.height = height();
  in.ruler = ui::scale96(kRulerThickness, this);
  in.slider = ui::scale96(kSliderHeight, this);
  in.has_slider = slider_ != nullptr;
  in.has_toolbar = toolbar_ != nullptr;
  if (toolbar_) in.toolbar = SIZE{toolbar_->sizeHint().width(), toolbar_->sizeHint().height()};
  in.has_position_text = position_text_ != nullptr;
  // layout_frame works on plain numbers and returns rectangles; the slider, toolbar and position
  // text come back as optionals and are placed only when present.
  const FrameLayout l = layout_frame(in);
  auto place = [](QWidget* w, const RECT& r) {
    // RECT's right and bottom lie outside the area, so the size is a plain difference: left 20 and
    // right 320 give a width of 300.
    if (w) w->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
  };
  place(hruler_, l.horizontal_ruler);
  place(vruler_, l.vertical_ruler);
  place(view_, l.view);
  if (l.slider) place(slider_, *l.slider);
  if (l.toolbar) place(toolbar_, *l.toolbar);
  if (l.position_text) place(position_text_, *l.position_text);
}

void CVantorFrame::resizeEvent(QResizeEvent* e) {
  ui::ChildFrame::resizeEvent(e);
  RecalcLayout();
}

void CVantorFrame::SetRulerScale(double scale) {
  hruler_->set_resolution(scale);
  vruler_->set_resolution(scale);
  hruler_->update();
  vruler_->update();
}

void CVantorFrame::UpdateTitle() {
  const QString t = view_->TitleText();
  setWindowTitle(t);
  // The caption shown on the tab belongs to the MDI window around the frame. Before the frame has
  // been added to the MDI area the cast gives null and only the frame's own title is set.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->setWindowTitle(t);
}

void CVantorFrame::OnMDIActivate(bool active) {
  if (kapp::frame())
    ui::SendMessage(kapp::frame_window()->hwnd(),
                    is_live_kind(kind_) ? kapp::msg::kVideoStatusLayout : kapp::msg::kImageStatusLayout, active ? 1 : 0,
                    0);
  view_->OnActivateView(active);
}

bool CVantorFrame::OnCloseQuery() { return view_->QuerySaveOnClose(); }

ui::LRESULT CVantorFrame::default_proc(ui::Message& m) {
  if (m.id == ui::WM_CLOSE) {
    // Closing goes through the MDI window so the tab goes with the frame.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->close();
    else close();
    return 0;
  }
  return ui::ChildFrame::default_proc(m);
}

void CVantorFrame::closeEvent(QCloseEvent* e) {
  // A view in its open is not destroyed under it: the open is cancelled and closes the window.
  if (view_->opening()) {
    view_->CancelOpen();
    e->ignore();
    return;
  }
  // closing_now_ skips the save question for closes that were already decided. The view's
  // OnDestroy runs only once nothing can refuse the close any more, because it drops the undo
  // history.
  if (!closing_now_ && !OnCloseQuery()) {
    e->ignore();
    return;
  }
  view_->OnDestroy();
  e->accept();
}

void CVantorFrame::OnUpdateUnitPane(ui::CommandState& s) {
  const auto& u = kmeasure::Units();
  const auto name = [&](int slot) { return QString::fromUtf16(u.slots[static_cast<std::size_t>(slot)].name); };
  // The stored unit is clamped before it indexes the slot table, so a value of -1 or one past the
  // end reads the first or last slot.
  const int slot = std::clamp(u.lengthUnit, 0, kmeasure::kUnitSlots - 1);
  s.Enable(true);
  s.SetText(still_unit_pane_text(name(slot), name(0), hruler_->scale()));
}

void CVantorFrame::OnFileClose() { ui::SendMessage(hwnd(), ui::WM_CLOSE); }

ui::LRESULT CVantorFrame::OnShown(ui::Message&) {
  shown_ = true;
  hruler_->update();
  vruler_->update();
  view_->viewport()->update();
  return 0;
}

ui::LRESULT CVantorFrame::OnRepaintAll(ui::Message& m) {
  // A new length unit: labels burnt into a count's result follow it.
  if (m.id == kapp::msg::kUnitEvent && m.wParam == kmeasure::kEvLengthUnit && CVantorView::length_unit_hook)
    CVantorView::length_unit_hook(view_);
  hruler_->update();
  vruler_->update();
  view_->viewport()->update();
  return 0;
}

ui::LRESULT CVantorFrame::OnCloseNow(ui::Message&) {
  // Must be set before close(), because closeEvent runs inside that call and reads the flag to
  // skip the save question.
  closing_now_ = true;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->close();
  else close();
  return 0;
}

ui::LRESULT CVantorFrame::OnRulerOffset(ui::Message& m) {
  if (!layout_ready_) return 0;
  // wParam is unsigned; going through intptr_t brings a negative x back as negative, as happens on
  // scrolling or on a screen left of the main one.
  const int x = static_cast<int>(static_cast<std::intptr_t>(m.wParam)), y = static_cast<int>(m.lParam);
  hruler_->set_origin(x, y);
  vruler_->set_origin(x, y);
  return 0;
}

ui::LRESULT CVantorFrame::OnRulerMarker(ui::Message& m) {
  if (!layout_ready_) return 0;
  const int x = static_cast<int>(static_cast<std::intptr_t>(m.wParam)), y = static_cast<int>(m.lParam);
  // The position is in screen coordinates, and x = 0 or y <= 0 hides the marker. A negative x
  // counts as a position: (-300, 40) is shown, (0, 40) is not. Each ruler maps the point into its
  // own coordinates.
  const bool shown = x != 0 && y > 0;
  hruler_->set_marker(shown, hruler_->mapFromGlobal(QPoint(x, y)));
  vruler_->set_marker(shown, vruler_->mapFromGlobal(QPoint(x, y)));
  return 0;
}

ui::LRESULT CVantorFrame::OnZoomChanged(ui::Message& m) {
  const Ratio r{static_cast<int>(m.wParam), static_cast<int>(m.lParam)};
  hruler_->set_zoom(r);
  vruler_->set_zoom(r);
  hruler_->update();
  vruler_->update();
  // The zoom box is shared by all windows, so a zoom change in a background window must not
  // overwrite the text of the active one.
  if (kapp::frame() && kapp::frame_window()->active_child() == this)
    kapp::frame()->set_zoom_combo_text(static_cast<unsigned>(r.num), static_cast<unsigned>(r.den));
  return 0;
}

// ---- windows of the main frame --------------------------------------------------------------------

CVantorFrame* CreateImageWindow(int kind) {
  kapp::FrameServices* mf = kapp::frame();
  if (!mf) return nullptr;
  const ImageWindowMakers& made = image_window_makers(kind);
  CVantorFrame* frame = made.frame ? made.frame(kind) : new CVantorFrame(kind);
  QMdiSubWindow* sub = mf->window()->add_child(frame);
  // Follows add_child, since UpdateTitle finds the MDI window through the frame's parent.
  frame->UpdateTitle();
  // Activation moves the panes, the zoom box and the status layout to the active window.
  QObject::connect(mf->window()->mdi_groups(), &ui::MdiGroups::child_activated, frame, [frame, sub](QMdiSubWindow* w) {
    // The handler runs for every activation in the MDI area. Comparing with active_ reduces that
    // to real changes: the window that gains and the one that loses activation each get one
    // OnMDIActivate.
    const bool now = w == sub;
    if (now != frame->active_) {
      frame->active_ = now;
      frame->OnMDIActivate(now);
    }
  });
  // add_child may already have activated the window before the signal was connected. That
  // activation is made up for here, and the active_ test prevents doing it twice.
  if (mf->window()->active_sub_window() == sub && !frame->active_) {
    frame->active_ = true;
    frame->OnMDIActivate(true);
  }
  // Posted, so OnShown runs from the event loop, after the caller has had the chance to fill the
  // view.
  ui::PostMessage(frame->hwnd(), kapp::msg::kChildFrameCreated);
  return frame;
}

namespace {
bool same_file(const std::u16string& a, const std::u16string& b) {
  // Equal strings match without touching the disk, which also covers addresses and files that are
  // gone. Otherwise the file system decides, so two paths to one file through a link match; an
  // error counts as different.
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(kbase::path_from_u16(a), kbase::path_from_u16(b), ec) && !ec;
}
}  // namespace

bool OpenImageWindow(const std::u16string& path) {
  kapp::FrameServices* mf = kapp::frame();
  if (!mf || path.empty()) return false;
  for (CVantorView* v : CVantorView::image_views())
    if (v->titled() && same_file(v->path(), path)) {
      v->activate_frame();
      return true;
    }
  // An address always opens in a still image window, whatever its name ends in.
  const QString p = QString::fromStdU16String(path);
  const QUrl url(p);
  // A one-letter scheme is a drive letter: "C:/a.ser" parses with the scheme "c" and is a file,
  // while "https" has more than one letter and makes an address.
  const bool address = url.isValid() && url.scheme().size() > 1;
  const bool ser = !address && p.endsWith(QLatin1String(".ser"), Qt::CaseInsensitive);
  CVantorFrame* frame = CreateImageWindow(ser ? kKindSer : kKindStill);
  if (!frame) return false;
  if (!frame->view()->OpenFile(path)) {
    // The new window is removed at once and without the save question. OpenFile also returns false
    // when the user cancelled or closed the window during the open.
    ui::SendMessage(frame->hwnd(), kapp::msg::kFrameCloseNow);
    return false;
  }
  return true;
}

CVantorView* OpenImageInNewWindow(kimage::Dib dib, const ImageSaveInfo* info) {
  if (dib.empty()) return nullptr;
  CVantorFrame* frame = CreateImageWindow(kKindStill);
  if (!frame) return nullptr;
  CVantorView* v = frame->view();
  // Set before the fill, so the save information is in place when the view refreshes itself. The
  // empty path in the options makes the image untitled.
  if (info) v->save_info() = *info;
  CVantorView::FillOptions o;
  v->FillWithImage(std::move(dib), o);
  // The image exists nowhere on disk yet; the bit makes closing the window ask about saving it.
  v->set_state_bits(kStateImageModified);
  return v;
}

void install_image_windows() {
  init_view_metrics();
  install_accelerated_view();
  kapp::ImageWindowHooks& h = kapp::image_window_hooks();
  h.open_path = [](const std::u16string& path) { return OpenImageWindow(path); };
  h.open_dib = [](kimage::Dib dib) { return OpenImageInNewWindow(std::move(dib)) != nullptr; };
  h.measure_event = [](int code, const void* window) {
    if (LayerView* v = LayerView::of_window(window)) v->OnMeasureEvent(code);
  };
  h.drawing_window = [] {
    const void* window = kmeasure::DrawingWindow();
    LayerView* v = LayerView::of_window(window);
    return v ? v->layer_hwnd() : ui::Hwnd::null;
  };
  // The toolbar's zoom box zooms the active image window.
  kapp::shell_hooks().zoom_sink = [](int zoom) {
    // A dynamic_cast of null gives null, so this one test covers a missing main frame, no active
    // child and an active child of another type.
    if (auto* f = dynamic_cast<CVantorFrame*>(kapp::frame() ? kapp::frame_window()->active_child() : nullptr))
      f->view()->ZoomTo(zoom);
  };
  ViewServices& s = view_services();
  // An open_copy that was installed earlier is kept.
  if (!s.open_copy)
    s.open_copy = [](kimage::Dib dib, const ImageSaveInfo* info) { OpenImageInNewWindow(std::move(dib), info); };
}

}  // namespace kviews
