// The mouse wheel over the camera pane on a real X server, turned by xdotool as a person turns it:
// over a slider, a spin box and a list that do not have the focus it scrolls the groups and leaves
// the values alone; a slider with the focus takes it. The pane after the wheel is kept as
// pane_wheel.png in the folder given.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "kit/themes.h"
#include "tests/camera_panel/groups/shot/shot_setup.h"

namespace {

int fail(const char* why) {
  std::fprintf(stderr, "pane_wheel_shot: %s\n", why);
  return 1;
}

void settle(QApplication& app, int rounds = 20) {
  for (int i = 0; i < rounds; ++i) {
    app.processEvents();
    QThread::msleep(25);
  }
}

// Wheel notches (button 5 down, 4 up) with the pointer at the middle of the widget.
bool wheel_over(QApplication& app, QWidget* w, int notches, int button = 5) {
  const QPoint p = w->mapToGlobal(w->rect().center());
  const std::string cmd = "xdotool mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " click --repeat " +
                          std::to_string(notches) + " --delay 60 " + std::to_string(button);
  const bool ok = std::system(cmd.c_str()) == 0;
  settle(app);
  return ok;
}

// The first widget of a kind wholly inside the scrolled part that shows, after the top 40 pixels
// (so that the wheel still finds room to scroll the groups).
template <class T>
T* visible_one(QScrollArea* scroll) {
  const QRect view = scroll->viewport()->rect().adjusted(0, 40, 0, -40);
  for (T* w : scroll->widget()->findChildren<T*>()) {
    if (!w->isVisibleTo(scroll->widget()) || !w->isEnabled()) continue;
    const QRect r(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    if (view.contains(r)) return w;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: pane_wheel_shot FOLDER");
  const std::filesystem::path dir = argv[1];
  kshot::prepare_folder(dir);
  QApplication app(argc, argv);
  kshot::load_settings_and_texts();

  const kshot::NativePane shown = kshot::show_native_pane(kapp::kUiStyleWindows, 700);
  if (!shown.pane) return fail(shown.why);
  kcam::CCameraPane* pane = shown.pane;
  settle(app, 40);
  auto* scroll = pane->findChild<QScrollArea*>();
  if (!scroll || scroll->verticalScrollBar()->maximum() < 200) return fail("the groups do not scroll");
  const char* why = nullptr;

  // Over controls without the focus: the groups scroll, the values stay.
  auto unchanged_under_wheel = [&](QWidget* w, const std::function<QString()>& value, const char* what) {
    if (!w) {
      why = what;
      return;
    }
    scroll->verticalScrollBar()->setValue(0);
    settle(app);
    scroll->ensureWidgetVisible(w, 0, 120);
    settle(app);
    const QString before = value();
    const int top = scroll->verticalScrollBar()->value();
    if (!wheel_over(app, w, 2)) why = "xdotool failed";
    std::printf("%s: value %s -> %s, scroll %d -> %d\n", what, qPrintable(before), qPrintable(value()), top,
                scroll->verticalScrollBar()->value());
    if (value() != before) why = what;
    if (scroll->verticalScrollBar()->value() <= top) why = "the groups did not scroll";
  };
  pane->activateWindow();
  settle(app);
  std::printf("pane active: %d\n", int(pane->isActiveWindow()));
  QSlider* slider = visible_one<QSlider>(scroll);
  unchanged_under_wheel(slider, [&] { return QString::number(slider->value()); }, "a slider without the focus took the wheel");
  scroll->verticalScrollBar()->setValue(0);
  settle(app);
  QComboBox* list = visible_one<QComboBox>(scroll);
  unchanged_under_wheel(list, [&] { return list->currentText(); }, "a list without the focus took the wheel");
  scroll->verticalScrollBar()->setValue(0);
  settle(app);
  QAbstractSpinBox* spin = visible_one<QAbstractSpinBox>(scroll);
  if (spin)  // not every layout has one in view
    unchanged_under_wheel(spin, [&] { return spin->text(); }, "a spin box without the focus took the wheel");
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(pane->winId()).toImage();
  shot.save(QString::fromStdString((dir / "pane_wheel.png").string()));

  // A slider with the focus takes the wheel.
  if (!why && slider) {
    scroll->verticalScrollBar()->setValue(0);
    settle(app);
    scroll->ensureWidgetVisible(slider, 0, 120);
    slider->setFocus();
    settle(app);
    const int before = slider->value();
    // Towards the end the value can still go.
    wheel_over(app, slider, 2, before == slider->minimum() ? 4 : 5);
    std::printf("focused slider: value %d -> %d\n", before, slider->value());
    if (slider->value() == before) why = "the slider with the focus did not take the wheel";
  }

  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  delete pane;
  shown.cam->Close();
  return why ? fail(why) : 0;
}
