#include "platform/ui/palette_icon.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <map>
#include <tuple>

namespace ui {

namespace {

// Below this HSL saturation a colour counts as grey: the icon's line colour.
constexpr double kGreySaturation = 0.25;
// Colours darker than this are too faint on a dark surface.
constexpr double kDarkLightness = 0.6;
// What a dark accent is lightened to (HSL lightness), hue and saturation kept.
constexpr double kAccentLightness = 0.74;
// Fills at least this light are the icon's paper; disabled, they sink into the surface.
constexpr double kPaperLightness = 0.8;

QColor recolour(const QColor& c, const QPalette& p, QIcon::Mode mode) {
  const double l = c.lightnessF();
  if (mode == QIcon::Disabled) {
    if (l >= kPaperLightness) return p.color(QPalette::Active, QPalette::Button);
    return p.color(QPalette::Disabled, QPalette::WindowText);
  }
  if (l >= kDarkLightness) return c;
  if (c.hslSaturationF() < kGreySaturation) return p.color(QPalette::Active, QPalette::WindowText);
  return QColor::fromHslF(c.hslHueF(), c.hslSaturationF(), kAccentLightness);
}

class PaletteIconEngine final : public QIconEngine {
 public:
  explicit PaletteIconEngine(QByteArray svg) : svg_(std::move(svg)) {}

  QIconEngine* clone() const override { return new PaletteIconEngine(svg_); }
  QString key() const override { return QStringLiteral("kestrane-palette"); }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap pm = render(rect.size() * dpr, mode);
    pm.setDevicePixelRatio(dpr);
    painter->drawPixmap(rect, pm);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override { return render(size, mode); }

  // The icon asks in device pixels and sets the ratio on what it gets itself.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal) override { return render(size, mode); }

 private:
  QPixmap render(const QSize& px, QIcon::Mode mode) {
    if (px.isEmpty()) return {};
    const QPalette p = qApp ? QApplication::palette() : QPalette();
    const bool dark = is_dark_palette(p);
    // A light palette draws the icon as it is; the style greys the disabled one from it.
    const QIcon::Mode drawn = dark ? mode : QIcon::Normal;
    const Key key{px.width(), px.height(), int(drawn), dark ? p.color(QPalette::Window).rgba() : 0,
                  dark ? p.color(QPalette::Active, QPalette::WindowText).rgba() : 0,
                  dark ? p.color(QPalette::Disabled, QPalette::WindowText).rgba() : 0};
    QPixmap pm;
    if (auto it = cache_.find(key); it != cache_.end()) {
      pm = it->second;
    } else {
      QByteArray bytes = recolour_svg(svg_, p, drawn);
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::ReadOnly);
      QImageReader reader(&buffer, "svg");
      reader.setScaledSize(px);
      pm = QPixmap::fromImage(reader.read());
      if (cache_.size() > 64) cache_.clear();
      cache_.emplace(key, pm);
    }
    if (!dark && mode != QIcon::Normal && qApp) {
      QStyleOption opt;
      opt.palette = p;
      return QApplication::style()->generatedIconPixmap(mode, pm, &opt);
    }
    return pm;
  }

  using Key = std::tuple<int, int, int, QRgb, QRgb, QRgb>;
  QByteArray svg_;
  std::map<Key, QPixmap> cache_;
};

}  // namespace

bool is_dark_palette(const QPalette& p) { return p.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5; }

QByteArray recolour_svg(const QByteArray& svg, const QPalette& p, QIcon::Mode mode) {
  if (!is_dark_palette(p)) return svg;
  static const QRegularExpression colour(QStringLiteral("#([0-9a-fA-F]{6}|[0-9a-fA-F]{3})\\b"));
  const QString text = QString::fromUtf8(svg);
  QString out;
  out.reserve(text.size());
  qsizetype at = 0;
  for (auto it = colour.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(at, m.capturedStart() - at);
    const QColor c = QColor::fromString(m.captured(0));
    out += c.isValid() ? recolour(c, p, mode).name() : m.captured(0);
    at = m.capturedEnd();
  }
  out += QStringView(text).mid(at);
  return out.toUtf8();
}

QIcon palette_icon(const QString& svg_path) {
  QFile f(svg_path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = f.readAll();
  if (svg.isEmpty()) return {};
  return QIcon(new PaletteIconEngine(std::move(svg)));
}

}  // namespace ui
