#include "app/shell/themed_controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "app/shell/themes.h"

namespace kapp {
namespace {

void draw_down_arrow(QPainter& p, const QRect& square, const QColor& c) {
  // A solid triangle, half the square wide, in its middle.
  const qreal w = square.width() / 2.0, h = w / 2.0;
  const QPointF mid = QRectF(square).center();
  QPainterPath path;
  path.moveTo(mid.x() - w / 2, mid.y() - h / 2);
  path.lineTo(mid.x() + w / 2, mid.y() - h / 2);
  path.lineTo(mid.x(), mid.y() + h / 2);
  path.closeSubpath();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(path, c);
  p.restore();
}

}  // namespace

void draw_themed_combo(QPainter& p, const QComboBox& combo) {
  const bool on = combo.isEnabled();
  const QColor grey = combo.palette().color(QPalette::Disabled, QPalette::Text);
  QRect r = combo.rect();
  p.fillRect(r, theme_background_color());
  p.setPen(on ? theme_text_color() : grey);
  p.setBrush(Qt::NoBrush);
  p.drawRect(r.adjusted(0, 0, -1, -1));
  r.adjust(kThemedComboMargin, kThemedComboMargin, -kThemedComboMargin, -kThemedComboMargin);
  if (r.width() < kThemedComboMinInner) return;
  const QRect arrow(r.right() - r.height() + 1, r.top(), r.height(), r.height());
  if (combo.currentIndex() >= 0) {
    // The parent's font, as the dialog's other texts; an ampersand is shown, not taken as a key.
    p.setFont(combo.parentWidget() ? combo.parentWidget()->font() : combo.font());
    QRect text = r;
    text.setRight(arrow.left() - 1);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    const QString s = combo.currentText();
    if (on) {
      p.setPen(theme_text_color());
    } else {
      // Disabled: an engraved look, light shadow first.
      p.setPen(combo.palette().color(QPalette::Light));
      p.drawText(text.translated(1, 1), flags, s);
      p.setPen(grey);
    }
    p.drawText(text, flags, s);
  }
  draw_down_arrow(p, arrow, on ? QColor(Qt::white) : grey);
}

CVisualManagerComboBox::CVisualManagerComboBox(QWidget* parent) : QComboBox(parent) {
  // The face is drawn anew in the dark style; a style change repaints it at once.
  const int id = add_theme_listener([this] { update(); });
  connect(this, &QObject::destroyed, [id] { remove_theme_listener(id); });
}

void CVisualManagerComboBox::paintEvent(QPaintEvent* e) {
  if (!is_dark_style()) {
    QComboBox::paintEvent(e);
    return;
  }
  // The open list is a window of its own: the face is always the closed part.
  QPainter p(this);
  draw_themed_combo(p, *this);
}

namespace {

void apply_header_theme(QHeaderView* h) {
  if (!is_office_style()) {
    h->setPalette(QPalette());  // the application's, as every other control
    h->viewport()->update();
    return;
  }
  QPalette p = QApplication::palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::ButtonText, theme_text_color());
    p.setColor(group, QPalette::WindowText, theme_text_color());
  }
  if (is_dark_style()) {
    const QColor back = theme_background_color();
    p.setColor(QPalette::Button, back);
    p.setColor(QPalette::Window, back);
    p.setColor(QPalette::Light, back.lighter(130));
    p.setColor(QPalette::Midlight, back.lighter(115));
    p.setColor(QPalette::Mid, back.darker(130));
    p.setColor(QPalette::Dark, QColor(kDarkHeaderShade));
  }
  h->setPalette(p);
  h->viewport()->update();
}

}  // namespace

void theme_header(QHeaderView* header) {
  if (!header) return;
  apply_header_theme(header);
  const int id = add_theme_listener([header] { apply_header_theme(header); });
  QObject::connect(header, &QObject::destroyed, [id] { remove_theme_listener(id); });
}

CVisualManagerHeaderCtrl::CVisualManagerHeaderCtrl(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {
  theme_header(this);
}

}  // namespace kapp
