/*
 * Gives an image view its measurement layers: it owns the view's layer manager, passes
 * Measure-mode mouse and key input to the current tool, paints the layers, burns them into an
 * image copy and serves the layer commands. InitLayers comes first, since several methods use the
 * manager without testing for null. It also enters the view in a static list through which
 * of_window finds it. The draw mode and the current tool are shared by all views, not kept per
 * view. While a tool handles a press, move or key, changed areas are gathered and repainted
 * together when the outermost scope ends.
 */
#include "views/layer_view.h"

#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "image/kernels.h"
#include "image/qt/dib_qimage.h"
#include "kit/identity.h"
#include "measure/layers/hub.h"
#include "measure/settings/definitions.h"
#include "measure/tools/mouse_tools.h"
#include "platform/base/settings_store.h"
#include "platform/gfx/painter_canvas.h"
#include "views/view_commands.h"
#include "views/view_ids.h"
#include "views/view_tools.h"

namespace kviews {

namespace {
// Holds plain pointers and owns none of the views: InitLayers adds one and the destructor takes it
// out. As a function static, the list is built at its first use.
std::vector<LayerView*>& layer_view_list() {
  static std::vector<LayerView*> list;
  return list;
}
POINT pt(QPoint p) { return POINT{p.x(), p.y()}; }
// 0 stands for an id that is no draw-mode command; OnDrawMode refuses it.
int draw_mode_of(std::uint32_t id) {
  for (const auto& c : cmd::kDrawModeCommands)
    if (c.id == id) return c.draw_mode;
  return 0;
}
const cmd::DrawModeGroup* group_of(std::uint32_t id) {
  for (const auto& g : cmd::kDrawModeGroups)
    if (g.id == id) return &g;
  return nullptr;
}
// What the measuring tools have in progress goes when the draw mode changes.
void reset_tool_state() {
  // Every manager is walked, not just one view's, because the draw mode is shared and a tool may
  // be part-way through a shape in another window.
  for (kmeasure::CLayerManager* m : kmeasure::LayerManagers()) kmeasure::CancelAllTools(m);
}
// The window pointer the tools are handed.
void* tool_window(const void* w) { return const_cast<void*>(w); }
}  // namespace

// Buttons and modifiers without a bit here, such as Alt, are dropped. A left press with Shift
// gives kMkLButton | kMkShift.
unsigned mouse_flags(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
  unsigned f = 0;
  if (b & Qt::LeftButton) f |= kMkLButton;
  if (b & Qt::RightButton) f |= kMkRButton;
  if (b & Qt::MiddleButton) f |= kMkMButton;
  if (m & Qt::ShiftModifier) f |= kMkShift;
  if (m & Qt::ControlModifier) f |= kMkControl;
  return f;
}

// The size comes out at 16 per 1024 rows, scaled by the zoom setting: 2048 rows at zoom 150 give
// 32, then 48. The integer divisions truncate in turn, so 1000 rows at zoom 400 give 15, then 60.
// Under 64 rows the first division yields 0 and the size is raised to 1. The height may be
// negative, as in a top-down bitmap, hence the abs.
void export_font_of(int image_height, int* size, int* weight) {
  auto& store = kbase::SettingsStore::instance();
  // A sixteenth of the image height per 1024 rows at zoom 100.
  const int zoom = std::clamp(store.GetProfileInt(u"ExportOptions", u"fontzoom", 100), 25, 400);
  *weight = std::clamp(store.GetProfileInt(u"ExportOptions", u"fontweight", 1), 0, 2);
  *size = std::max(1, std::abs(image_height) * 16 / 1024 * zoom / 100);
}

// Returns 0 for a key the tools have no use for, which MeasureKey then refuses.
unsigned measure_tool_key(int key) {
  switch (key) {
    case Qt::Key_Delete: return kmeasure::kVkDelete;
    case Qt::Key_Left: return kmeasure::kVkLeft;
    case Qt::Key_Up: return kmeasure::kVkUp;
    case Qt::Key_Right: return kmeasure::kVkRight;
    case Qt::Key_Down: return kmeasure::kVkDown;
    case Qt::Key_A: return kmeasure::kVkA;
    default: return 0;
  }
}

// The layers go before the list entry, so that of_window still finds this view while the manager
// sends its last events.
LayerView::~LayerView() {
  ReleaseLayers();
  auto& list = layer_view_list();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// May be called ahead of the destructor: release() leaves layers_ null, so a second call returns
// at once and the deleted manager is not deleted again.
void LayerView::ReleaseLayers() {
  if (!layers_) return;
  // The view is going: the manager's last events repaint it no more.
  layers_->modified = nullptr;
  layers_->invalidate = nullptr;
  layers_->invalidateShape = nullptr;
  // Its last event (the layers removed) reaches panes and tool windows that ask the view for its
  // manager: the view answers with the one going until it is gone (reset() would answer null).
  delete layers_.get();
  (void)layers_.release();
}

// The window pointer is the key by which the manager, the tools and of_window know this view; it
// is stored, not owned. An empty changed function is accepted.
void LayerView::InitLayers(const void* window, std::function<void()> changed) {
  window_ = window;
  layers_ = std::make_unique<kmeasure::CLayerManager>(window, [changed = std::move(changed)](kmeasure::ViewWindow) {
    if (changed) changed();
  });
  // These callbacks capture this, which is why ReleaseLayers clears them before the manager dies.
  // The viewport is asked for at each call, as there may be none.
  layers_->invalidate = [this] {
    if (QWidget* v = viewport_of_layers()) v->update();
  };
  layers_->invalidateShape = [this](const kmeasure::Shape& s) { InvalidateShapeArea(s); };
  install_view_tools();
  layer_view_list().push_back(this);
}

// Compares addresses without looking into the window. Gives null for a null pointer and for a
// window that no listed view was initialised with.
LayerView* LayerView::of_window(const void* window) {
  if (!window) return nullptr;
  for (LayerView* v : layer_view_list())
    if (v->window_ == window) return v;
  return nullptr;
}

// The gate in front of the tools. It tests layers_ itself, so callers that ask it first need no
// null check of their own.
bool LayerView::has_current_layer() const {
  return !kapp::IsAstronomyEdition && layers_ && layers_->currentIndex != -1 && layers_->current != nullptr;
}

bool LayerView::HasLayerObjects() const {
  return !kapp::IsAstronomyEdition && layers_ && layers_->CountLayerObjects() > 0;
}

// The mouse handlers call this in draw mode 1, the object selection, so the tool works on objects
// with up-to-date labels. Without a current layer the stale flag stays set and the layout waits
// until there is one.
void LayerView::RelayoutLabels() {
  if (kapp::IsAstronomyEdition || !layers_->labelsStale || !layers_->current) return;
  layers_->labelsStale = 0;
  // The labels are measured in client coordinates, as the layers draw them on the window.
  QImage scratch(1, 1, QImage::Format_RGB32);
  // The one-pixel image merely gives the painter a device to measure fonts on; nothing drawn there
  // is kept.
  QPainter p(&scratch);
  gfx::PainterCanvas dc(&p, gfx::Mode::Gdi);
  if (const LOGFONTW* font = layers_->current->LabelFont()) dc.SetFont(*font);
  for (auto& o : layers_->current->objects) o->LayoutLabelGdi(dc);
}

// ---- the tools' repaint --------------------------------------------------------------------------

// Outside a tool's message an object's change repaints the view: not every change announces the
// area it ends in.
void LayerView::InvalidateShapeArea(const kmeasure::Shape& s) {
  QWidget* vp = viewport_of_layers();
  if (!tool_scope_) {
    if (vp) vp->update();
    return;
  }
  // This is the extent at the moment of the call; EndToolScope adds the final one, so a moved
  // shape is repainted both where it was announced and where it ended.
  tool_region_ += shape_client_extent(const_cast<kmeasure::Shape&>(s), s.layer ? s.layer->LabelFont() : nullptr);
  // The pointer is kept once per shape and only for comparison. The tool may delete the shape
  // before the scope ends, so it must not be dereferenced.
  if (std::find(tool_touched_.begin(), tool_touched_.end(), &s) == tool_touched_.end()) tool_touched_.push_back(&s);
}

// Scopes may nest: with two open, the first end takes the count from 2 to 1 and returns, the
// second reaches 0 and repaints. Shapes are reached through the layers, never through the
// remembered pointers, so a deleted shape is simply not found.
void LayerView::EndToolScope() {
  if (--tool_scope_ > 0) return;
  // What the touched objects cover now; deleted ones are no longer in a layer.
  if (!tool_touched_.empty())
    for (const auto& l : layers_->layers)
      for (const auto& o : l->objects)
        if (std::find(tool_touched_.begin(), tool_touched_.end(), o.get()) != tool_touched_.end())
          tool_region_ += shape_client_extent(*o, l->LabelFont());
  if (!tool_region_.isEmpty())
    if (QWidget* vp = viewport_of_layers()) vp->update(tool_region_);
  tool_region_ = {};
  tool_touched_.clear();
}

// The flag tells MeasureMove that the tool chose a cursor during this move, so the arrow is not
// put back.
void LayerView::set_tool_cursor(const QCursor& c) {
  tool_set_cursor_ = true;
  if (QWidget* vp = viewport_of_layers()) vp->setCursor(c);
}

// ---- the Measure mode's mouse --------------------------------------------------------------------

bool LayerView::MeasurePress(unsigned flags, QPoint client) {
  if (kapp::IsAstronomyEdition) return false;
  if (kmeasure::CurrentDrawMode() == 1) RelayoutLabels();
  // Drawing needs a layer to draw into: the first existing one is made current, or a new one is
  // created. Draw mode 1 creates none, so a press without a current layer returns false there.
  if (!has_current_layer() && kmeasure::CurrentDrawMode() >= 2) {
    if (!layers_->layers.empty()) layers_->SetCurrentLayer(0);
    else if (layers_->CreateLayer()) layers_->SetCurrentLayer(static_cast<int>(layers_->layers.size()) - 1);
  }
  if (!has_current_layer()) return false;
  kmeasure::CTool* t = kmeasure::GetCurrentTool();
  if (!t) return false;
  ToolRepaintScope scope(*this);
  t->OnLButtonDown(tool_window(window_), flags, pt(client));
  return true;
}

void LayerView::MeasureMove(unsigned flags, QPoint client) {
  if (kapp::IsAstronomyEdition) return;
  if (kmeasure::CurrentDrawMode() == 1) RelayoutLabels();
  // Cleared before the tool runs, so that a cursor set on an earlier move does not count for this
  // one.
  tool_set_cursor_ = false;
  if (has_current_layer())
    if (kmeasure::CTool* t = kmeasure::GetCurrentTool()) {
      ToolRepaintScope scope(*this);
      t->OnMouseMove(tool_window(window_), flags, pt(client));
    }
  // When the tool set no cursor the arrow returns; the shape test avoids setting it again on every
  // move.
  if (!tool_set_cursor_)
    if (QWidget* vp = viewport_of_layers(); vp && vp->cursor().shape() != Qt::ArrowCursor) vp->setCursor(Qt::ArrowCursor);
}

void LayerView::MeasureRelease(unsigned flags, QPoint client, bool commit) {
  if (kapp::IsAstronomyEdition || layers_->currentIndex == -1) return;
  if (kmeasure::CurrentDrawMode() == 1) RelayoutLabels();
  if (has_current_layer())
    if (kmeasure::CTool* t = kmeasure::GetCurrentTool()) {
      ToolRepaintScope scope(*this);
      // A release that must not commit still reaches the tool, marked with kToolCancel, so the
      // tool sees the end of the press either way.
      t->OnLButtonUp(tool_window(window_), commit ? flags : (flags | kmeasure::kToolCancel), pt(client));
    }
}

// Returns true whenever there is a current layer, even with no tool to take the press, unlike
// MeasurePress and MeasureKey.
bool LayerView::MeasureRightPress(unsigned flags, QPoint client) {
  if (!has_current_layer()) return false;
  if (kmeasure::CTool* t = kmeasure::GetCurrentTool()) {
    ToolRepaintScope scope(*this);
    t->OnRButtonDown(tool_window(window_), flags, pt(client));
    // The move at the same point lets the tool react to what the press changed under the pointer;
    // both calls share one scope and so one repaint.
    if (kmeasure::CurrentDrawMode() == 1) t->OnMouseMove(tool_window(window_), flags, pt(client));
  }
  return true;
}

// No repaint scope is opened here, so a shape change during the release repaints the whole
// viewport through InvalidateShapeArea.
void LayerView::MeasureRightRelease(unsigned flags, QPoint client) {
  if (has_current_layer())
    if (kmeasure::CTool* t = kmeasure::GetCurrentTool()) t->OnRButtonUp(tool_window(window_), flags, pt(client));
}

bool LayerView::MeasureDoubleClick(unsigned flags, QPoint client) {
  if (!has_current_layer()) return false;
  ToolRepaintScope scope(*this);
  return kmeasure::ToolDoubleClick(tool_window(window_), flags, pt(client));
}

bool LayerView::MeasureKey(unsigned vk, int repeat, unsigned flags) {
  if (!has_current_layer() || !vk) return false;
  kmeasure::CTool* t = kmeasure::GetCurrentTool();
  if (!t) return false;
  ToolRepaintScope scope(*this);
  // A repeat count of 0 or less becomes 1 before the cast; a negative one would otherwise turn
  // into a huge unsigned number.
  return t->OnKeyDown(tool_window(window_), vk, static_cast<unsigned>(std::max(1, repeat)), flags);
}

// ---- paint and burning ---------------------------------------------------------------------------

void LayerView::PaintLayers(QPainter& p, const QRect& I, bool measuring) {
  if (kapp::IsAstronomyEdition) return;
  if (layers_->CountLayerObjects() > 0) {
    // The scroll is the image corner in client coordinates, negative once the image runs past the
    // left or top edge: a rectangle starting at (-120, 40) stores (-120, 40).
    layers_->view->scroll = POINT{I.left(), I.top()};
    // Objects draw in zoomed image coordinates: the image's corner is their origin.
    p.save();
    p.translate(I.topLeft());
    gfx::PainterCanvas canvas(&p, gfx::Mode::Gdi);
    layers_->DrawGdi(canvas, false, 0, 0);
    p.restore();
  }
  // The tracker is drawn after restore(), so without the image offset and on top of the objects.
  // It stands outside the object count test and thus also shows over empty layers.
  if (measuring)
    if (kmeasure::CTool* t = kmeasure::GetCurrentTool()) {
      gfx::PainterCanvas canvas(&p, gfx::Mode::Gdi);
      t->DrawTrackerGdi(tool_window(window_), canvas);
    }
}

// Returns a new 24-bit image and leaves the bitmap's pixels alone; an empty Dib means a conversion
// failed. Without layers or objects the result is the plain converted image.
kimage::Dib LayerView::BurnLayers(const kimage::Dib& bitmap, int font_size, int weight, bool with_layers) {
  // Declared at function level because src may point to it until the conversion to a QImage is
  // done.
  kimage::Dib deep_copy;
  const kimage::Dib* src = &bitmap;
  if (kimage::dib_is_deep_count(bitmap.bit_count())) {
    deep_copy = kimage::dib_deep_to_24(&bitmap);
    if (deep_copy.empty()) return {};
    src = &deep_copy;
  }
  // QPainter cannot draw on an indexed image, so whatever format arrives is turned into RGB32
  // first.
  QImage canvas_image = kimage::dib_to_qimage(*src).convertToFormat(QImage::Format_RGB32);
  if (canvas_image.isNull()) return {};
  if (with_layers && HasLayerObjects()) {
    QPainter p(&canvas_image);
    gfx::PainterCanvas canvas(&p, gfx::Mode::Gdi);
    auto& v = *layers_->view;
    // The live view's zoom and scroll are borrowed for the burn and put back afterwards. At 1:1
    // with no scroll the objects land on image pixels: what a 1/2 zoom shows at x 100 is burned at
    // x 200.
    const int n = v.zoomNumerator, d = v.zoomDenominator;
    const POINT scroll = v.scroll;
    v.zoomNumerator = 1, v.zoomDenominator = 1, v.scroll = POINT{0, 0};
    layers_->MarkLabelsStale();
    layers_->DrawGdi(canvas, true, font_size, weight);
    v.zoomNumerator = n, v.zoomDenominator = d, v.scroll = scroll;
    // The labels are now laid out for the burned image, so they are marked stale again to be laid
    // out anew for the window.
    layers_->MarkLabelsStale();
  }
  kimage::Dib out = kimage::dib_from_qimage(canvas_image.convertToFormat(QImage::Format_RGB888));
  if (out.empty()) return {};
  // Keep the source's resolution fields.
  out.header()->biXPelsPerMeter = bitmap.header()->biXPelsPerMeter;
  out.header()->biYPelsPerMeter = bitmap.header()->biYPelsPerMeter;
  return out;
}

// ---- commands ------------------------------------------------------------------------------------

std::vector<ui::CommandTable::Entry> LayerView::layer_entries(std::function<LayerView*(ui::CommandTarget*)> cast) {
  using Command = void (LayerView::*)();
  using RangeCommand = void (LayerView::*)(std::uint32_t);
  using Update = void (LayerView::*)(ui::CommandState&);
  // Each helper builds an entry with either an action or an update handler, so a command with both
  // takes two entries. The lambdas hold their own copy of cast because the entries outlive this
  // call. Its result is used unchecked: it must not be null for a target the table serves.
  auto command = [cast](std::uint32_t first, std::uint32_t last, RangeCommand fn) {
    return ui::CommandTable::Entry{
        first, last, 0, [cast, fn](ui::CommandTarget* t, std::uint32_t id) { (cast(t)->*fn)(id); }, {}};
  };
  auto plain = [cast](std::uint32_t id, Command fn) {
    return ui::CommandTable::Entry{id, id, 0, [cast, fn](ui::CommandTarget* t, std::uint32_t) { (cast(t)->*fn)(); },
                                   {}};
  };
  auto update = [cast](std::uint32_t first, std::uint32_t last, Update fn) {
    return ui::CommandTable::Entry{
        first, last, 0, {}, [cast, fn](ui::CommandTarget* t, ui::CommandState& s) { (cast(t)->*fn)(s); }};
  };
  std::vector<ui::CommandTable::Entry> e = {
      plain(cmd::kObjectSelect, &LayerView::OnObjectSelect),
      update(cmd::kObjectSelect, cmd::kObjectSelect, &LayerView::OnUpdateObjectSelect),
      command(cmd::kBringToFront, cmd::kMoveDown, &LayerView::OnOrder),
      update(cmd::kBringToFront, cmd::kMoveDown, &LayerView::OnUpdateOrder),
      plain(cmd::kCut, &LayerView::OnCut),
      update(cmd::kCut, cmd::kCut, &LayerView::OnUpdateCut),
  };
  for (const auto& d : cmd::kDrawModeCommands) {
    e.push_back(command(d.id, d.id, &LayerView::OnDrawMode));
    e.push_back(update(d.id, d.id, &LayerView::OnUpdateDrawMode));
  }
  // Groups get only an update entry: this table sets their enabled and pressed state but gives
  // them no action.
  for (const auto& g : cmd::kDrawModeGroups) e.push_back(update(g.id, g.id, &LayerView::OnUpdateDrawGroup));
  e.push_back(command(cmd::kMeasureObjectTypeFirst, cmd::kMeasureObjectTypeLast, &LayerView::OnMeasureObjectType));
  e.push_back(
      update(cmd::kMeasureObjectTypeFirst, cmd::kMeasureObjectTypeLast, &LayerView::OnUpdateMeasureObjectType));
  e.push_back(update(cmd::kMeasureObjectButton, cmd::kMeasureObjectButton, &LayerView::OnUpdateWithLayerContent));
  return e;
}

void LayerView::OnObjectSelect() {
  if (!HasLayerContent() || layers_->layers.empty()) return;
  // Choosing the mode already in use does nothing, so whatever the tool has in progress is not
  // cancelled.
  if (layer_mouse_mode() == kModeMeasure && kmeasure::CurrentDrawMode() == 1) return;
  kmeasure::SetCurrentDrawMode(1);
  reset_tool_state();
  kmeasure::DrawModeChosen(1);
  // Selecting needs a current layer, so the first is taken. OnDrawMode has no such step, because
  // MeasurePress finds or creates the layer at the first press.
  if (layers_->currentIndex == -1) layers_->SetCurrentLayer(0);
  set_layer_mouse_mode(kModeMeasure);
}

void LayerView::OnDrawMode(std::uint32_t id) {
  const int k = draw_mode_of(id);
  if (!HasLayerContent() || k == 0) return;
  if (layer_mouse_mode() == kModeMeasure && kmeasure::CurrentDrawMode() == k) return;
  kmeasure::SetCurrentDrawMode(k);
  reset_tool_state();
  kmeasure::DrawModeChosen(k);
  set_layer_mouse_mode(kModeMeasure);
}

void LayerView::OnMeasureObjectType(std::uint32_t id) {
  if (!HasLayerContent()) return;
  // Comes before the choice, so work in progress is cancelled even when the type is then refused
  // and the mouse mode stays as it was.
  reset_tool_state();
  if (!kmeasure::ChooseMeasureObjectType(static_cast<int>(id - cmd::kMeasureObjectTypeFirst))) return;
  set_layer_mouse_mode(kModeMeasure);
}

void LayerView::OnUpdateMeasureObjectType(ui::CommandState& s) {
  const auto& types = kmeasure::Defs().measureTypes;
  // The id's offset is the index into the types: with two types defined, first + 2 gives index 2,
  // which does not exist, and the item is grey. The check below reads the type's key only after
  // exists has held.
  const std::size_t i = s.id - cmd::kMeasureObjectTypeFirst;
  const bool exists = types && i < types->size();
  // The combined object gathers into the current layer: without one the types stay grey.
  s.Enable(HasLayerContent() && exists && layers_->current != nullptr);
  s.SetCheck(exists && layer_mouse_mode() == kModeMeasure && kmeasure::CurrentDrawMode() == kmeasure::kDrawUserType &&
             kmeasure::CurrentMeasureObjectType() == (*types)[i].key);
}

void LayerView::OnUpdateObjectSelect(ui::CommandState& s) {
  s.Enable(HasLayerContent() && !layers_->layers.empty());
  s.SetCheck(layer_mouse_mode() == kModeMeasure && kmeasure::CurrentDrawMode() == 1);
}

void LayerView::OnUpdateDrawMode(ui::CommandState& s) {
  s.Enable(HasLayerContent());
  s.SetCheck(HasLayerContent() && layer_mouse_mode() == kModeMeasure && kmeasure::CurrentDrawMode() == draw_mode_of(s.id));
}

void LayerView::OnUpdateDrawGroup(ui::CommandState& s) {
  s.Enable(HasLayerContent());
  bool on = false;
  if (const cmd::DrawModeGroup* g = group_of(s.id))
    for (int m : g->modes)
      if (m != 0 && m == kmeasure::CurrentDrawMode()) on = true;
  // Pressed only while its tool draws, as the single tools are: the draw mode outlives Track,
  // Pipette and Image Select, and a group pressed beside them would show two tools at once.
  s.SetCheck(HasLayerContent() && layer_mouse_mode() == kModeMeasure && on);
}

void LayerView::OnOrder(std::uint32_t id) {
  if (!has_current_layer()) return;
  kmeasure::CLayer* l = layers_->current;
  if (id == cmd::kBringToFront) l->BringToFront();
  else if (id == cmd::kSendToBack) l->SendToBack();
  else if (id == cmd::kMoveUp) l->MoveUp();
  else if (id == cmd::kMoveDown) l->MoveDown();
  // Restacking runs outside a tool scope and has no area of its own, so the whole viewport is
  // repainted.
  if (QWidget* vp = viewport_of_layers()) vp->update();
}

// Ordering asks for a focused shape, whereas OnUpdateCut asks for a non-empty selection.
void LayerView::OnUpdateOrder(ui::CommandState& s) {
  s.Enable(!kapp::IsAstronomyEdition && layers_->currentIndex != -1 && layers_->GetFocusedShape() != nullptr);
}

void LayerView::OnCut() {
  if (!has_current_layer()) return;
  layers_->current->RemoveSelected(true, false);
  if (QWidget* vp = viewport_of_layers()) vp->update();
}

void LayerView::OnUpdateCut(ui::CommandState& s) {
  s.Enable(!kapp::IsAstronomyEdition && layers_->currentIndex != -1 && !layers_->view->selection.empty());
}

}  // namespace kviews
