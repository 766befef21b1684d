// An image view on the offscreen platform whose client area is exactly its image, so client and
// image coordinates agree, calibrated at 10 pixels per millimetre with millimetres as the unit.
#pragma once

#include <QApplication>
#include <QMouseEvent>

#include "image/dib.h"
#include "measure/layers/layers.h"
#include "measure/layers/services.h"
#include "measure/settings/drawing_settings.h"
#include "measure/settings/units.h"
#include "measure/shapes/tools.h"
#include "measure/tools/mouse_tools.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"
#include "views/view_ids.h"

namespace ktest {

inline constexpr int kMillimetreSlot = 3;

struct MeasureView {
  std::unique_ptr<kviews::CVantorFrame> frame;
  kviews::CVantorView* view = nullptr;

  explicit MeasureView(int w = 400, int h = 300) {
    frame = std::make_unique<kviews::CVantorFrame>(kviews::kKindStill);
    view = frame->view();
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame->resize(w + 20, h + 20);  // rulers take 20 pixels
    frame->show();
    QApplication::processEvents();
    kviews::CVantorView::FillOptions o;
    o.fit = false;
    view->FillWithImage(kimage::Dib::create(w, h, 24), o);
    view->SetResolution(10000.0);  // 10 px per mm
    kmeasure::Units().lengthUnit = kMillimetreSlot;
    kmeasure::Units().decimals = 2;
    kmeasure::Units().angleUnit = 1;
    kmeasure::RefreshLiveMeasureSettings();
    kmeasure::SetActiveLayerSet(static_cast<const void*>(view));
  }
  ~MeasureView() { kmeasure::SetCurrentDrawMode(0); }

  kmeasure::CLayerManager& layers() { return view->layers(); }
  kmeasure::CLayer* layer() { return layers().current; }
  int count() { return layer() ? int(layer()->objects.size()) : 0; }
  kmeasure::Shape* last() { return layer()->objects.back().get(); }

  // Chooses a draw mode as the Measurements menu does.
  void mode(int drawMode) {
    if (drawMode == kmeasure::kDrawSelect) {
      view->OnCmdMsg(kviews::cmd::kObjectSelect, 0);
      return;
    }
    for (const auto& c : kviews::cmd::kDrawModeCommands)
      if (c.draw_mode == drawMode) view->OnCmdMsg(c.id, 0);
  }
  void click(int x, int y, unsigned flags = 0) {
    view->OnLButtonDown(flags | kviews::kMkLButton, QPoint(x, y));
    view->OnLButtonUp(flags, QPoint(x, y));
  }
  // A double click as the window system sends it: a click, then the second press as a double click.
  void dblclick(int x, int y, int dx = 0, int dy = 0) {
    click(x, y);
    const QPointF at(x + dx, y + dy);
    QMouseEvent second(QEvent::MouseButtonDblClick, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &second);
    view->OnLButtonUp(0, QPoint(x + dx, y + dy));
  }
  void press(int x, int y, unsigned flags = 0) { view->OnLButtonDown(flags | kviews::kMkLButton, QPoint(x, y)); }
  void release(int x, int y, unsigned flags = 0) { view->OnLButtonUp(flags, QPoint(x, y)); }
  void move(int x, int y, unsigned flags = 0) { view->OnMouseMove(flags, QPoint(x, y)); }
  void right(int x, int y) {
    view->OnRButtonDown(kviews::kMkRButton, QPoint(x, y));
    view->OnRButtonUp(0, QPoint(x, y));
  }
};

// Answers the layer module's questions and records their keys.
struct LayerBoxAnswers {
  std::vector<std::u16string> asked;
  int answer = kmeasure::kIdYes;
  LayerBoxAnswers() {
    kmeasure::SetLayerMessageBox([this](std::u16string_view key, unsigned) {
      asked.emplace_back(key);
      return answer;
    });
  }
  ~LayerBoxAnswers() { kmeasure::SetLayerMessageBox({}); }
};

}  // namespace ktest
