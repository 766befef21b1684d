// The groups' controls follow the pane's width by their anchors: the modes as a table, a small
// group widened and narrowed, and every group of a native camera's layout on a wide pane.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "camera_panel/camera_base_dlg.h"
#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "platform/usb/protocol_isp.h"
#include "tests/camera_panel/groups/fixtures.h"

namespace kcam {
namespace {

TEST(Anchors, EachModeMovesOrSizesFromTheRecordedPlace) {
  struct Case {
    int mode, layout_width, width;
    QRect at, want;
  };
  const QRect at(10, 5, 40, 20);  // x 10..50 in a group 100 wide
  const Case cases[] = {
      {kAnchorStretch, 100, 160, at, QRect(10, 5, 100, 20)},
      {kAnchorStretch, 100, 40, at, QRect(10, 5, -20, 20)},  // narrower than the growth: passed on
      {kAnchorRight, 100, 160, at, QRect(70, 5, 40, 20)},
      {kAnchorRight, 100, 80, at, QRect(-10, 5, 40, 20)},
      {kAnchorRightSized, 100, 160, at, QRect(70, 5, 40, 20)},
      {kAnchorCentre, 100, 160, at, QRect(60, 5, 40, 20)},
      {kAnchorCentre, 100, 31, at, QRect(-4, 5, 40, 20)},  // (31 - 40) / 2 truncates towards zero
      {kAnchorStretchHalf, 100, 160, at, QRect(10, 5, 70, 20)},
      {kAnchorStretchHalf, 101, 161, at, QRect(10, 5, 70, 20)},  // halves truncate: 80 - 50
      {kAnchorRightHalf, 100, 160, QRect(50, 5, 50, 20), QRect(80, 5, 80, 20)},
      {kAnchorRightHalf, 100, 80, QRect(50, 5, 50, 20), QRect(40, 5, 40, 20)},
      // Far enough right: it follows; in a narrow group it starts at the centre and ends at its
      // recorded right edge plus the growth.
      {kAnchorRightNotPastCentre, 100, 160, QRect(60, 5, 30, 20), QRect(120, 5, 30, 20)},
      {kAnchorRightNotPastCentre, 100, 70, QRect(60, 5, 30, 20), QRect(35, 5, 25, 20)},
      {kAnchorRightNotPastCentre, 100, 100, QRect(20, 5, 30, 20), QRect(50, 5, 0, 20)},
      {0, 100, 160, at, at},
      {8, 100, 160, at, at},
  };
  for (const Case& c : cases)
    EXPECT_EQ(anchored_rect(c.mode, c.at, c.layout_width, c.width), c.want)
        << "mode " << c.mode << " " << c.layout_width << " -> " << c.width;
}

CameraRecord g_no_camera;

// A group as the pane's are: a grid with a label, a value text, a slider and Defaults.
class SmallGroup : public CCameraBaseDlg {
 public:
  SmallGroup() : CCameraBaseDlg(&g_no_camera, nullptr) {
    auto* g = new QGridLayout(this);
    auto* label = new QLabel(QStringLiteral("Gain:"), this);
    label->setProperty("ctrlId", 1001);
    g->addWidget(label, 0, 0);
    g->addWidget(add_value_text(kIdGainText), 0, 1);
    static_cast<QLabel*>(item(kIdGainText))->setText(QStringLiteral("100"));
    g->addWidget(add_slider(kIdGainSlider), 1, 0, 1, 2);
    g->addWidget(add_button(kIdDefaults, QStringLiteral("Defaults")), 2, 0, 1, 2, Qt::AlignHCenter);
    AddAnchors({{kIdGainText, kAnchorRight},
                {kIdGainSlider, kAnchorStretch},
                {kIdDefaults, kAnchorCentre},
                {4242, kAnchorStretch}});  // no such control: skipped
  }
  QRect at(int id) const { return item(id)->geometry(); }
};

TEST(Anchors, AGroupFollowsItsWidthAndComesBackToItsPlaces) {
  SmallGroup g;
  g.InitDialogLayout();
  g.show();
  QApplication::processEvents();
  const int w0 = g.layout_width();
  ASSERT_GT(w0, 0);
  g.resize(w0, g.height());
  QApplication::processEvents();
  const QRect text0 = g.at(kIdGainText), slider0 = g.at(kIdGainSlider), label0 = g.item(1001)->geometry();

  for (int width : {w0 + 150, w0 + 40, w0 + 300, w0 - 10, w0 + 75}) {
    g.resize(width, g.height());
    QApplication::processEvents();
    const int d = g.width() - w0;  // a group never gets narrower than its layout allows
    EXPECT_EQ(g.at(kIdGainText), text0.translated(d, 0)) << width;
    EXPECT_EQ(g.at(kIdGainSlider), QRect(slider0.topLeft(), QSize(slider0.width() + d, slider0.height()))) << width;
    EXPECT_EQ(g.at(kIdDefaults).left(), (g.width() - g.at(kIdDefaults).width()) / 2) << width;
    EXPECT_EQ(g.item(1001)->geometry(), label0) << "a control without an anchor stays";
  }
  // Back at its own width every control is where it started, whatever came between.
  g.resize(w0, g.height());
  QApplication::processEvents();
  EXPECT_EQ(g.at(kIdGainText), text0);
  EXPECT_EQ(g.at(kIdGainSlider), slider0);

  // A text that grows asks the layout again: the anchors still decide.
  g.resize(w0 + 100, g.height());
  QApplication::processEvents();
  static_cast<QLabel*>(g.item(kIdGainText))->setText(QStringLiteral("1000"));
  QApplication::processEvents();
  EXPECT_EQ(g.at(kIdGainText).right(), g.width() - 1 - (w0 - 1 - text0.right()));
}

// Every group of a layout, unfolded on a wide and then a narrower pane: the anchored controls
// keep inside their group and never cover each other.
void ExpectNoOverlapOnWidePanes(CCameraPane& pane, const char* what) {
  pane.resize(300, 3000);
  pane.show();
  pane.CollapseAll(false);
  for (int width : {700, 420}) {
    pane.resize(width, 3000);
    QApplication::processEvents();
    int groups = 0;
    for (QWidget* child : pane.findChildren<QWidget*>()) {
      auto* dlg = dynamic_cast<CCameraBaseDlg*>(child);  // the groups have no meta-object of their own
      if (!dlg || !dlg->isVisible() || dlg->anchors().empty()) continue;
      EXPECT_LT(dlg->layout_width(), dlg->width()) << typeid(*dlg).name();
      ++groups;
      const std::string name = std::string(what) + " " + typeid(*dlg).name() + " at " + std::to_string(width);
      std::vector<QWidget*> shown;
      for (QObject* o : dlg->children())
        if (o->isWidgetType() && static_cast<QWidget*>(o)->isVisible()) shown.push_back(static_cast<QWidget*>(o));
      for (std::size_t i = 0; i < shown.size(); ++i) {
        const QRect a = shown[i]->geometry();
        const int id = shown[i]->property("ctrlId").toInt();
        EXPECT_GE(a.left(), 0) << name << ": " << id;
        EXPECT_LE(a.right(), dlg->width() - 1) << name << ": " << id;
        for (std::size_t j = i + 1; j < shown.size(); ++j)
          EXPECT_FALSE(a.intersects(shown[j]->geometry()))
              << name << ": " << id << " and " << shown[j]->property("ctrlId").toInt();
      }
    }
    EXPECT_GT(groups, 2) << what << " at " << width;
  }
}

TEST(Anchors, NoGroupOverlapsOnAWidePane) {
  // The second camera brings the autofocus group (two buttons sharing a row).
  for (std::uint16_t pid : {kusb::proto::isp::kVxa101Pid, kusb::proto::isp::kVxe505AfPid}) {
    ktest::SimCamera sim(pid);
    ASSERT_NE(sim.cam, nullptr);
    CCameraPane pane(nullptr);
    pane.OnCameraChanged(0x51, sim.cam, kKindNative, 0, &sim.model);
    ExpectNoOverlapOnWidePanes(pane, "native");
  }
  const DeviceFactories saved = device_factories();
  for (std::uint32_t families : {kFamFbs, kFamHis, kFamSam, 0u}) {
    device_factories().engine = [families](std::uintptr_t) -> std::unique_ptr<EngineDevice> {
      if (!families) return nullptr;
      return std::make_unique<ktest::FakeEngine>();
    };
    device_factories().uvc = [families](std::uintptr_t) -> std::unique_ptr<SovrakControls> {
      if (families) return nullptr;
      auto f = std::make_unique<ktest::FakeUvc>();
      f->controls[SovrakProperty::Exposure] = {{-13, -1, 1, -6, kSovrakAuto | kSovrakManual}, -6, kSovrakManual};
      f->controls[SovrakProperty::Gain] = {{0, 100, 1, 10, kSovrakManual}, 20, kSovrakManual};
      f->controls[SovrakProperty::WhiteBalance] = {
          {2800, 6500, 10, 4600, kSovrakAuto | kSovrakManual}, 4600, kSovrakAuto};
      return f;
    };
    CCameraPane pane(nullptr);
    pane.OnCameraChanged(0x51, nullptr, kKindEngineDevice, families, nullptr);
    ExpectNoOverlapOnWidePanes(pane, families ? "engine" : "uvc");
  }
  device_factories() = saved;
}

}  // namespace
}  // namespace kcam
