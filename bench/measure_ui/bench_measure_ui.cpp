// The measurement list with 10,000 objects on one image: filling the list (rows laid out and the
// visible cells painted) and the update of one row after an object was edited, against the outside
// reference of a QStandardItemModel filled with the same texts made beforehand.
//   build/bin/bench_measure_ui      (offscreen; QT_QPA_PLATFORM is set when empty)
// Goals: a fill under 200 ms, a row update under 1 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <memory>

#include "bench/support/qt_main.h"
#include "measure/layers/layers.h"
#include "measure/settings/drawing_settings.h"
#include "measure/shapes/rect.h"
#include "measure_ui/panes/measure_list.h"

namespace {

constexpr int kObjects = 10000;

struct Scene {
  int token = 0;  // the fake view window
  std::unique_ptr<kmeasure::CLayerManager> manager;
  std::unique_ptr<kmeasure::CMeasureList> list;
  Scene() {
    kmeasure::Layout() = kmeasure::DefaultColumnLayout(kmeasure::Defs(), 96);
    manager = std::make_unique<kmeasure::CLayerManager>(&token, nullptr);
    manager->SetImageRect({0, 0, 4000, 4000});
    manager->SetResolution(10000);
    manager->CreateLayer();
    manager->SetCurrentLayer(0);
    kmeasure::Hub().active = manager.get();
    list = std::make_unique<kmeasure::CMeasureList>();
    list->resize(1200, 600);
    list->show();
    kmeasure::Hub().suppressed = true;  // building the scene is not what is measured
    for (int i = 0; i < kObjects; ++i) {
      const LONG x = i % 3900, y = (i / 3900) * 10;
      manager->current->AddShape(
          new kmeasure::Rect(kmeasure::Rect::kLine, {x, y, x + 50, y + 30}, kmeasure::LiveMeasureSettings()));
    }
    kmeasure::Hub().suppressed = false;
  }
  ~Scene() {
    list.reset();
    kmeasure::Hub().active = nullptr;
  }
  void paint(QWidget* w) {
    QImage out(w->size(), QImage::Format_RGB32);
    w->render(&out);
  }
};

std::unique_ptr<Scene>& scene_slot() {
  static std::unique_ptr<Scene> s;
  return s;
}
Scene& scene() {
  if (!scene_slot()) scene_slot() = std::make_unique<Scene>();
  return *scene_slot();
}

void BM_ListFill(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    s.list->RebuildRows();
    s.paint(s.list.get());
  }
  st.counters["rows"] = s.list->model().rowCount();
}
BENCHMARK(BM_ListFill)->Unit(benchmark::kMillisecond);

// Reference: the same rows as stored texts in a standard item model.
void BM_ReferenceStoredTexts(benchmark::State& st) {
  Scene& s = scene();
  s.list->RebuildRows();
  const int cols = s.list->model().columnCount();
  std::vector<QString> texts;
  texts.reserve(size_t(kObjects * cols));
  for (int r = 0; r < kObjects; ++r)
    for (int c = 0; c < cols; ++c)
      texts.push_back(s.list->model().data(s.list->model().index(r, c), Qt::DisplayRole).toString());
  QTableView view;
  view.resize(1200, 600);
  view.show();
  for (auto _ : st) {
    QStandardItemModel model(kObjects, cols);
    for (int r = 0; r < kObjects; ++r)
      for (int c = 0; c < cols; ++c) model.setItem(r, c, new QStandardItem(texts[size_t(r * cols + c)]));
    view.setModel(&model);
    s.paint(&view);
    view.setModel(nullptr);
  }
}
BENCHMARK(BM_ReferenceStoredTexts)->Unit(benchmark::kMillisecond);

// One object edited (moved by a pixel) and its row redrawn through the event hub, then painted.
void BM_RowUpdateAfterEdit(benchmark::State& st) {
  Scene& s = scene();
  s.list->RebuildRows();
  s.paint(s.list.get());
  kmeasure::Shape* target = s.manager->current->objects[5].get();
  LONG dx = 1;
  for (auto _ : st) {
    target->MoveHandle(2, {target->bounds.right + dx, target->bounds.bottom}, 0);
    dx = -dx;
    QApplication::processEvents();
  }
}
BENCHMARK(BM_RowUpdateAfterEdit)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The widgets go while the application still exists.
  return kbench::qt_benchmark_main(argc, argv, {{}, [] { scene_slot().reset(); }});
}
