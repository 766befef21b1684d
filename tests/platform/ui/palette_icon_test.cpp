#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>

#include "platform/ui/palette_icon.h"

namespace {

// Relative luminance and the contrast ratio of two colours, as accessibility checks count them.
double luminance(QColor c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any pixel of the icon makes with the surface it is drawn on.
double strongest(const QIcon& icon, QIcon::Mode mode, QColor surface) {
  QImage img(24, 24, QImage::Format_RGB32);
  img.fill(surface);
  {
    QPainter p(&img);
    p.drawPixmap(0, 0, icon.pixmap(QSize(24, 24), mode));
  }
  double best = 1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) best = std::max(best, contrast(img.pixelColor(x, y), surface));
  return best;
}

QPalette dark_palette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x535353));
  p.setColor(QPalette::Button, QColor(0x4A4A4A));
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8C8C8C));
  return p;
}

struct PaletteScope {
  explicit PaletteScope(const QPalette& p) : saved(QApplication::palette()) { QApplication::setPalette(p); }
  ~PaletteScope() { QApplication::setPalette(saved); }
  QPalette saved;
};

// On a dark palette every icon of the program reads against the tool bar as clearly as line art
// must (3:1 at least), and a disabled one stays visible but weaker than an enabled one.
TEST(PaletteIcon, EveryIconReadsOnADarkPalette) {
  PaletteScope scope(dark_palette());
  const QColor bar(0x4A4A4A);
  const QDir dir(QStringLiteral(K_SOURCE_DIR "/resources/icons"));
  const QStringList files = dir.entryList({QStringLiteral("*.svg")});
  ASSERT_GT(files.size(), 100);
  for (const QString& f : files) {
    const QIcon icon = ui::palette_icon(dir.filePath(f));
    ASSERT_FALSE(icon.isNull()) << f.toStdString();
    const double on = strongest(icon, QIcon::Normal, bar), off = strongest(icon, QIcon::Disabled, bar);
    EXPECT_GE(on, 3.0) << f.toStdString();
    EXPECT_GE(off, 1.8) << f.toStdString();
    EXPECT_LT(off, on) << f.toStdString();
  }
}

// A light palette draws the icons as they were drawn.
TEST(PaletteIcon, LightPaletteKeepsTheColours) {
  QPalette light;
  light.setColor(QPalette::Window, QColor(0xF0F0F0));
  const QByteArray svg = "<svg stroke=\"#37474f\"><g stroke=\"#1e73be\"/></svg>";
  EXPECT_EQ(ui::recolour_svg(svg, light, QIcon::Normal), svg);
  const QByteArray dark = ui::recolour_svg(svg, dark_palette(), QIcon::Normal);
  EXPECT_TRUE(dark.contains("#ffffff")) << dark.toStdString();  // the grey line takes the text colour
  EXPECT_FALSE(dark.contains("#1e73be")) << dark.toStdString();  // the dark accent is lightened
}

}  // namespace
