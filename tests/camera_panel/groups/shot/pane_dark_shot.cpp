// The camera pane in the dark style on a real X server: a simulated camera opened, every group
// unfolded, the window captured from the screen. The picture must show the dark surfaces, black
// captions and light text; it is kept as pane_dark.png in the folder given.
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_sdk/include/quilmar.h"
#include "kit/themes.h"
#include "kit/translation.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/simcam.h"
#include "tests/camera_panel/groups/shot/shot_setup.h"

namespace {

int fail(const char* why) {
  std::fprintf(stderr, "pane_dark_shot: %s\n", why);
  return 1;
}

bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: pane_dark_shot FOLDER");
  const std::filesystem::path dir = argv[1];
  kshot::prepare_folder(dir);
  QApplication app(argc, argv);
  kshot::load_settings_and_texts();

  const kshot::NativePane shown = kshot::show_native_pane(kapp::kUiStyleObsidianBlack, 900);
  if (!shown.pane) return fail(shown.why);
  kcam::CCameraPane* pane = shown.pane;
  HQuilmar cam = shown.cam;
  for (int i = 0; i < 40; ++i) {
    app.processEvents();
    QThread::msleep(25);
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage shot = screen->grabWindow(pane->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  shot.save(QString::fromStdString((dir / "pane_dark.png").string()));
  if (shot.width() < 300 || shot.height() < 600) return fail("the window was not captured");

  // The group surfaces, the captions and the text.
  const QRgb surface = kapp::theme_background_color().rgb(), caption = kapp::theme_caption_color(false).rgb();
  int surfaces = 0, captions = 0, light = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb p = shot.pixel(x, y);
      surfaces += near(p, surface, 6);
      captions += near(p, caption, 6);
      light += qGray(p) > 200;
    }
  const int all = shot.width() * shot.height();
  std::printf("surfaces %d, captions %d, light %d of %d pixels\n", surfaces, captions, light, all);
  // The pane lets go of the camera before the camera closes, as the live window's report makes it.
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  delete pane;
  cam->Close();
  if (surfaces < all / 4) return fail("the groups are not on the dark surface");
  if (captions < all / 50) return fail("the group captions are not black");
  if (light < all / 200) return fail("no light text on the dark surfaces");
  if (light > all / 3) return fail("light areas where the dark style has none");
  return 0;
}
