// The shared histogram graph: a dropped marker becomes the owner's levels (swapped when crossed,
// spread when equal, the three colours together), the markers are found where the levels are,
// logarithmic curves of equal counts are flat, and repaints keep to the display's pace.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <array>
#include <cmath>

#include "kit/histogram_graph.h"

namespace {

using kapp::CHistogramGraph;
using Quad = std::array<std::uint16_t, 4>;

struct Owner : kapp::IHistogramGraph {
  Quad lo{0, 0, 0, 0}, hi{255, 255, 255, 255};
  int sets = 0;
  int GetLevels(std::uint16_t l[4], std::uint16_t h[4]) override {
    std::copy(lo.begin(), lo.end(), l);
    std::copy(hi.begin(), hi.end(), h);
    return 1;
  }
  int SetLevels(const std::uint16_t l[4], const std::uint16_t h[4]) override {
    std::copy(l, l + 4, lo.begin());
    std::copy(h, h + 4, hi.begin());
    ++sets;
    return 1;
  }
};

class HistogramGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    graph = std::make_unique<CHistogramGraph>(&owner);
    graph->resize(255, 140);  // one pixel per level
    graph->set_levels_editable(true);
    graph->set_curve_shown(true);
    graph->show();
  }
  // Drags a marker from its level to `to`.
  void Drag(int from, int to) {
    const int y = graph->PlotRect().center().y();
    QTest::mousePress(graph.get(), Qt::LeftButton, {}, QPoint(graph->XOf(from), y));
    QTest::mouseMove(graph.get(), QPoint(graph->XOf(to), y));
    QTest::mouseRelease(graph.get(), Qt::LeftButton, {}, QPoint(graph->XOf(to), y));
  }
  Owner owner;
  std::unique_ptr<CHistogramGraph> graph;
};

TEST_F(HistogramGraph, DroppedMarkersBecomeOrderedLevels) {
  struct Case {
    int channel;
    Quad lo, hi;
    int from, to;
    Quad want_lo, want_hi;
  } cases[] = {
      // Upper dropped onto the lower: one apart.
      {kapp::kChannelRed, {0, 0, 128, 0}, {255, 255, 200, 255}, 200, 128, {0, 0, 127, 0}, {255, 255, 129, 255}},
      {kapp::kChannelBlue, {0, 0, 0, 0}, {10, 255, 255, 255}, 10, 0, {0, 0, 0, 0}, {1, 255, 255, 255}},
      {kapp::kChannelGreen, {0, 255, 0, 0}, {255, 255, 255, 255}, 255, 255, {0, 254, 0, 0}, {255, 255, 255, 255}},
      // Lower dropped right of the upper: swapped.
      {kapp::kChannelGreen, {0, 50, 0, 0}, {255, 100, 255, 255}, 50, 180, {0, 100, 0, 0}, {255, 180, 255, 255}},
      // The three colours: the lower marker sits at the smallest lower level and moves all three.
      {kapp::kChannelRgb, {30, 20, 40, 0}, {200, 210, 220, 255}, 20, 90, {90, 90, 90, 0}, {200, 210, 220, 255}},
  };
  for (const Case& c : cases) {
    owner.lo = c.lo;
    owner.hi = c.hi;
    graph->set_channel(c.channel);
    const int sets = owner.sets;
    Drag(c.from, c.to);
    EXPECT_EQ(owner.sets, sets + 1) << c.channel << " " << c.from;
    EXPECT_EQ(owner.lo, c.want_lo) << c.channel << " " << c.from;
    EXPECT_EQ(owner.hi, c.want_hi) << c.channel << " " << c.from;
  }
}

TEST_F(HistogramGraph, OnlyTheDraggableChannelsTakeClicks) {
  owner.lo = {0, 0, 0, 40};
  owner.hi = {255, 255, 255, 200};
  const int y = graph->PlotRect().center().y();
  graph->set_channel(kapp::kChannelGrey);
  EXPECT_EQ(graph->HitMarker(QPoint(graph->XOf(40), y)), CHistogramGraph::kLowerMarker);
  EXPECT_EQ(graph->HitMarker(QPoint(graph->XOf(200), y)), CHistogramGraph::kUpperMarker);
  EXPECT_EQ(graph->HitMarker(QPoint(graph->XOf(120), y)), CHistogramGraph::kNoMarker);
  // Colour mode: grey cannot be dragged.
  Drag(40, 100);
  EXPECT_EQ(owner.sets, 0);
  graph->set_mono(true);
  Drag(40, 100);
  EXPECT_EQ(owner.lo[3], 100);
  // Without markers enabled nothing is hit.
  graph->set_levels_editable(false);
  EXPECT_EQ(graph->HitMarker(QPoint(graph->XOf(100), y)), CHistogramGraph::kNoMarker);
}

TEST_F(HistogramGraph, LogarithmicCurvesOfEqualCountsAreFlat) {
  CHistogramGraph::Bins b{};
  for (int i = 10; i < 20; ++i) b[3][i] = 7;             // blue
  for (int i = 0; i < 256; ++i) b[1][i] = float(i + 1);  // red
  graph->SetBins(b);
  graph->set_linear(false);
  EXPECT_EQ(graph->ChannelMax(kapp::kChannelBlue), 0.0);
  EXPECT_NEAR(graph->ChannelMax(kapp::kChannelRed), std::log10(256.0), 1e-9);
  graph->set_linear(true);
  EXPECT_EQ(graph->ChannelMax(kapp::kChannelBlue), 7.0);
  // Painting with a flat channel and markers is harmless.
  graph->set_channel(kapp::kChannelBlue);
  graph->set_linear(false);
  graph->repaint();
}

TEST_F(HistogramGraph, RepaintsKeepToTheDisplaysPace) {
  auto pump = [](int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
  };
  pump(100);
  CHistogramGraph::Bins b{};
  const auto before = graph->paints();
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < 2000; ++i) {
    b[0][i % 256] = float(i);
    graph->SetBins(b);
    if (i % 20 == 0) QApplication::processEvents();
  }
  pump(100);
  const double periods = double(t.elapsed()) / graph->repaint_interval_ms();
  EXPECT_LE(double(graph->paints() - before), periods + 2) << t.elapsed() << " ms";
  EXPECT_GT(graph->paints(), before) << "the newest bins never showed";
  EXPECT_EQ(graph->bins()[0][1999 % 256], 1999.0f);
}

}  // namespace
