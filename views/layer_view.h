// What every view with measurement layers shares, an image view or the live view: the layer
// manager known by the view's window, the mouse tools of the Measure mode, the repaint of what the
// tools touch, the paint of the layers over the picture, their burning into a bitmap, and the
// draw-mode and object commands.
#pragma once

#include <QPoint>
#include <Qt>
#include <QRect>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/dib.h"
#include "measure/layers/layers.h"
#include "measure/shapes/tools.h"
#include "platform/ui/command.h"
#include "platform/ui/window.h"

class QCursor;
class QPainter;
class QWidget;

namespace kviews {

// The key and button flags of the view ids (kMk*) for Qt's modifiers and buttons.
unsigned mouse_flags(Qt::KeyboardModifiers m, Qt::MouseButtons b);
// The label font of measurements burnt into a picture of that height without asking: the stored
// export options' zoom and weight ("ExportOptions" "fontzoom", "fontweight").
void export_font_of(int image_height, int* size, int* weight);
// The virtual key the measuring tools know for a Qt key; 0 for the others.
unsigned measure_tool_key(int key);

class LayerView {
 public:
  LayerView(const LayerView&) = delete;
  LayerView& operator=(const LayerView&) = delete;

  kmeasure::CLayerManager& layers() { return *layers_; }
  const kmeasure::CLayerManager& layers() const { return *layers_; }
  // The window the tools, the panes and the layer events know the view by.
  const void* layer_window() const { return window_; }
  // Layers are drawn in and a layer is current (never in the astronomy edition).
  bool has_current_layer() const;
  // A layer event of the measurement module for this view's layers.
  virtual void OnMeasureEvent(int /*code*/) {}
  // Lays the current layer's labels out again when the manager asks for it.
  void RelayoutLabels();

  // A tool's message: objects repaint what they covered before and cover after, once at the end.
  void BeginToolScope() { ++tool_scope_; }
  void EndToolScope();
  void InvalidateShapeArea(const kmeasure::Shape& s);
  // The tools' window service: a cursor chosen during the current mouse message, a repaint.
  void set_tool_cursor(const QCursor& c);
  QWidget* layer_viewport() const { return viewport_of_layers(); }
  // The view's own window (input to others is held while a tool draws in it).
  virtual ui::Hwnd layer_hwnd() const = 0;

  // The visible layers' objects over the image rectangle I (client coordinates), then the tool's
  // feedback (the select tool's band) while measuring.
  void PaintLayers(QPainter& p, const QRect& I, bool measuring);
  bool HasLayerObjects() const;
  // A 24-bit copy of the bitmap with the layers drawn in at one to one, the labels in that font
  // size and weight (deep bitmaps are drawn at 8 bits a sample); empty on failure.
  kimage::Dib BurnLayers(const kimage::Dib& bitmap, int font_size, int weight, bool with_layers = true);

  // The views of every kind that carry layers; the one of a window, or null.
  static LayerView* of_window(const void* window);

  // The draw-mode, measurement-type, object-order and Cut commands, for a view class T.
  template <class T>
  static std::vector<ui::CommandTable::Entry> layer_command_entries();

 protected:
  LayerView() = default;
  virtual ~LayerView();
  // Frees the layer manager while the view is still whole: its last events (the layers removed) reach
  // the panes and tool windows that read the view. The view's destructor calls it.
  void ReleaseLayers();
  // Makes the manager under the view's window; `changed` runs after every change of the layers.
  void InitLayers(const void* window, std::function<void()> changed);

  virtual QWidget* viewport_of_layers() const = 0;
  // The view shows something to measure on.
  virtual bool HasLayerContent() const = 0;
  virtual int layer_mouse_mode() const = 0;
  virtual void set_layer_mouse_mode(int mode) = 0;

  // The Measure mode's mouse and keys, handed to the tool of the current draw mode. A press
  // without a current layer makes the first layer current, or a new one, for the drawing modes;
  // true when a tool took it (the view holds the mouse until the release).
  bool MeasurePress(unsigned flags, QPoint client);
  // The arrow unless the tool chose a cursor.
  void MeasureMove(unsigned flags, QPoint client);
  void MeasureRelease(unsigned flags, QPoint client, bool commit);
  // False without a current layer (the view goes back to Track).
  bool MeasureRightPress(unsigned flags, QPoint client);
  void MeasureRightRelease(unsigned flags, QPoint client);
  // True when the drawing tool gives the double click a meaning of its own.
  bool MeasureDoubleClick(unsigned flags, QPoint client);
  // A key the tools know (virtual-key code); true when the tool used it.
  bool MeasureKey(unsigned vk, int repeat, unsigned flags);

  void OnDrawMode(std::uint32_t id);
  void OnObjectSelect();
  void OnMeasureObjectType(std::uint32_t id);
  void OnOrder(std::uint32_t id);
  void OnCut();
  void OnUpdateMeasureObjectType(ui::CommandState& s);
  void OnUpdateObjectSelect(ui::CommandState& s);
  void OnUpdateDrawMode(ui::CommandState& s);
  void OnUpdateDrawGroup(ui::CommandState& s);
  void OnUpdateOrder(ui::CommandState& s);
  void OnUpdateCut(ui::CommandState& s);
  void OnUpdateWithLayerContent(ui::CommandState& s) { s.Enable(HasLayerContent()); }

  std::unique_ptr<kmeasure::CLayerManager> layers_;
  bool tool_set_cursor_ = false;  // the tool chose the cursor during the current mouse message

 private:
  static std::vector<ui::CommandTable::Entry> layer_entries(
      std::function<LayerView*(ui::CommandTarget*)> cast);
  const void* window_ = nullptr;
  int tool_scope_ = 0;
  QRegion tool_region_;
  std::vector<const kmeasure::Shape*> tool_touched_;
};

template <class T>
std::vector<ui::CommandTable::Entry> LayerView::layer_command_entries() {
  return layer_entries([](ui::CommandTarget* t) -> LayerView* { return static_cast<T*>(t); });
}

// Counts one tool message on a view (see BeginToolScope).
class ToolRepaintScope {
 public:
  explicit ToolRepaintScope(LayerView& v) : view_(v) { view_.BeginToolScope(); }
  ~ToolRepaintScope() { view_.EndToolScope(); }
  ToolRepaintScope(const ToolRepaintScope&) = delete;
  ToolRepaintScope& operator=(const ToolRepaintScope&) = delete;

 private:
  LayerView& view_;
};

}  // namespace kviews
