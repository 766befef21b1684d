// Every visual style on a real X server: the camera pane with a simulated camera and every group
// unfolded, and a plain dialog beside it, captured from the screen once per style. Each check box
// and radio button shown, checked or not, must stand out from the surface around it, and its
// label must be readable. The pictures are kept as style-N.png in the folder given.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_sdk/include/quilmar.h"
#include "kit/identity.h"
#include "kit/themes.h"
#include "kit/translation.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/simcam.h"
#include "tests/camera_panel/groups/shot/shot_setup.h"

namespace {

int fail(const char* why) {
  std::fprintf(stderr, "styles_shot: %s\n", why);
  return 1;
}

void settle(QApplication& app) {
  for (int i = 0; i < 20; ++i) {
    app.processEvents();
    QThread::msleep(20);
  }
}

// The largest grey-level difference from `back` inside r (clipped to the picture).
int contrast(const QImage& shot, QRect r, QRgb back) {
  r &= shot.rect();
  int most = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) most = std::max(most, std::abs(qGray(shot.pixel(x, y)) - qGray(back)));
  return most;
}

// Checks the glyph and the label of every check box and radio button of a window that shows
// entirely; returns how many failed (each is printed).
int check_window(QWidget* window, int style, const std::filesystem::path& picture, int* checked) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage shot = screen->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  shot.save(QString::fromStdString(picture.string()));
  int failed = 0;
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
    const bool radio = qobject_cast<QRadioButton*>(b) != nullptr;
    if ((!radio && !qobject_cast<QCheckBox*>(b)) || !b->isVisible() || b->text().isEmpty()) continue;
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const QRect glyph =
        b->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &opt, b);
    // Only buttons that show whole (the pane scrolls).
    if (!b->visibleRegion().contains(b->rect())) continue;
    const QPoint at = b->mapTo(window, QPoint(0, 0));
    const QRect g = glyph.translated(at);
    const QRect label(g.right() + 4, at.y(), b->width() - glyph.right() - 4, b->height());
    // The surface just left of the glyph (inside the button; a glyph at the very left takes the
    // button's last column).
    const QPoint probe = g.left() > at.x() + 1 ? QPoint(g.left() - 2, g.center().y())
                                               : QPoint(at.x() + b->width() - 1, g.center().y());
    if (!shot.rect().contains(probe)) continue;
    const QRgb back = shot.pixel(probe);
    const int frame = contrast(shot, g, back), text = contrast(shot, label, back);
    const int text_wanted = b->isEnabled() ? 96 : 40;
    ++*checked;
    // The platform's frame on a dark surface used to differ by about 24 grey levels.
    if (frame < 36 || text < text_wanted) {
      std::fprintf(stderr, "style %d: %s \"%s\"%s%s: glyph contrast %d, text contrast %d\n", style,
                   radio ? "radio button" : "check box", qPrintable(b->text()), b->isChecked() ? " (checked)" : "",
                   b->isEnabled() ? "" : " (disabled)", frame, text);
      ++failed;
    }
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: styles_shot FOLDER");
  const std::filesystem::path dir = argv[1];
  kshot::prepare_folder(dir);
  QApplication app(argc, argv);
  kshot::load_settings_and_texts();

  const kshot::NativePane shown = kshot::show_native_pane(kapp::kUiStyleWindows, 740);
  if (!shown.pane) return fail(shown.why);
  kcam::CCameraPane* pane = shown.pane;
  HQuilmar cam = shown.cam;

  // A dialog of the application's own controls, without the pane's themed drawing.
  auto* plain = new QWidget;
  plain->setWindowTitle(QStringLiteral("Plain"));
  auto* layout = new QVBoxLayout(plain);
  auto* group = new QGroupBox(QStringLiteral("Options"));
  auto* inner = new QVBoxLayout(group);
  auto add = [&](QAbstractButton* b, bool on, bool enabled) {
    b->setChecked(on);
    b->setEnabled(enabled);
    inner->addWidget(b);
  };
  add(new QCheckBox(QStringLiteral("Unchecked box")), false, true);
  add(new QCheckBox(QStringLiteral("Checked box")), true, true);
  add(new QCheckBox(QStringLiteral("Disabled box")), false, false);
  add(new QRadioButton(QStringLiteral("Chosen radio")), true, true);
  add(new QRadioButton(QStringLiteral("Other radio")), false, true);
  layout->addWidget(group);
  plain->resize(260, 220);
  plain->move(400, 0);
  plain->show();
  settle(app);

  int failed = 0, checked = 0;
  for (int style = 0; style < kapp::kUiStyleCount; ++style) {
    kapp::ApplyUiStyle(style);
    settle(app);
    failed += check_window(pane, style, dir / ("style-" + std::to_string(style) + ".png"), &checked);
    failed += check_window(plain, style, dir / ("plain-" + std::to_string(style) + ".png"), &checked);
  }
  std::printf("%d glyphs and labels checked over %d styles, %d failed\n", checked, kapp::kUiStyleCount, failed);
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  delete pane;
  delete plain;
  cam->Close();
  if (checked < kapp::kUiStyleCount * 5) return fail("too few controls were on screen");
  return failed ? 1 : 0;
}
