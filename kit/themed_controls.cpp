#include "kit/themed_controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHoverEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionComplex>
#include <QStyleOptionViewItem>
#include <tuple>

#include "kit/themes.h"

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

constexpr char kHotSectionProperty[] = "kHotSection";

// The section under the mouse, told by hover whether or not the sections can be clicked.
class HotSectionWatch : public QObject {
 public:
  explicit HotSectionWatch(QHeaderView* header) : QObject(header), header_(header) {}
  bool eventFilter(QObject*, QEvent* e) override {
    int hot = -1;
    switch (e->type()) {
      case QEvent::HoverEnter:
      case QEvent::HoverMove: hot = header_->logicalIndexAt(static_cast<QHoverEvent*>(e)->position().toPoint()); break;
      case QEvent::HoverLeave: break;
      default: return false;
    }
    if (header_->property(kHotSectionProperty).toInt() != hot) {
      header_->setProperty(kHotSectionProperty, hot);
      header_->viewport()->update();
    }
    return false;
  }

 private:
  QHeaderView* header_;
};

int hot_header_section(const QWidget* w) {
  const QVariant v = w ? w->property(kHotSectionProperty) : QVariant();
  return v.isValid() ? v.toInt() : -1;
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
  // The section under the mouse is told to the style only when hover events arrive.
  header->setAttribute(Qt::WA_Hover);
  header->viewport()->setAttribute(Qt::WA_Hover);
  header->setProperty(kHotSectionProperty, -1);
  header->viewport()->installEventFilter(new HotSectionWatch(header));
  adopt_themed_style(header);
  apply_header_theme(header);
  const int id = add_theme_listener([header] { apply_header_theme(header); });
  QObject::connect(header, &QObject::destroyed, [id] { remove_theme_listener(id); });
}

CVisualManagerHeaderCtrl::CVisualManagerHeaderCtrl(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {
  theme_header(this);
}

namespace {

constexpr char kThemedStyleProperty[] = "kThemedStyle";
// The most characters of a group box caption that are shown.
constexpr int kGroupCaptionMax = 63;

int dpi_scaled(const QWidget* w, int px) { return px * (w ? w->logicalDpiX() : 96) / 96; }

int mnemonic_flag(const QStyle& s, const QStyleOption* opt, const QWidget* w) {
  return s.styleHint(QStyle::SH_UnderlineShortcut, opt, w) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
}

// A disabled text is engraved: the light shadow one pixel down and right, then grey.
void draw_text(QPainter* p, const QPalette& pal, bool enabled, const QRect& r, int flags, const QString& s) {
  if (enabled) {
    p->setPen(theme_text_color());
  } else {
    p->setPen(pal.color(QPalette::Light));
    p->drawText(r.translated(1, 1), flags, s);
    p->setPen(pal.color(QPalette::Disabled, QPalette::Text));
  }
  p->drawText(r, flags, s);
}

}  // namespace

ThemedControlStyle::ThemedControlStyle() = default;

bool draw_dark_indicator(const QStyle* base, QStyle::PrimitiveElement element, const QStyleOption* opt, QPainter* p,
                         const QWidget* w) {
  if (!base || !opt || !is_dark_style() ||
      (element != QStyle::PE_IndicatorCheckBox && element != QStyle::PE_IndicatorRadioButton))
    return false;
  // The style reads the check box's kind of option; a radio button's draws from any.
  if (const auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt)) {
    QStyleOptionButton o = *b;
    o.palette.setColor(QPalette::Window, QColor(kDarkIndicatorSurface));
    base->drawPrimitive(element, &o, p, w);
  } else if (const auto* v = qstyleoption_cast<const QStyleOptionViewItem*>(opt)) {
    QStyleOptionViewItem o = *v;
    o.palette.setColor(QPalette::Window, QColor(kDarkIndicatorSurface));
    base->drawPrimitive(element, &o, p, w);
  } else {
    QStyleOption o = *opt;
    o.palette.setColor(QPalette::Window, QColor(kDarkIndicatorSurface));
    base->drawPrimitive(element, &o, p, w);
  }
  return true;
}

void ThemedControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* opt, QPainter* p,
                                       const QWidget* w) const {
  if (draw_dark_indicator(baseStyle(), element, opt, p, w)) return;
  QProxyStyle::drawPrimitive(element, opt, p, w);
}

namespace {
class IndicatorStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    if (draw_dark_indicator(baseStyle(), element, opt, p, w)) return;
    QProxyStyle::drawPrimitive(element, opt, p, w);
  }
};
}  // namespace

void install_indicator_style() {
  // Once: a style sheet wraps the application's style in a style of its own afterwards.
  static QPointer<QStyle> installed;
  if (!qApp || installed) return;
  // The proxy takes the current style over; the application owns the proxy.
  installed = new IndicatorStyle(QStyleFactory::create(QApplication::style()->name()));
  QApplication::setStyle(installed);
}

void ThemedControlStyle::drawControl(ControlElement element, const QStyleOption* opt, QPainter* p,
                                     const QWidget* w) const {
  const bool radio = element == CE_RadioButton;
  const auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt);
  if ((element == CE_CheckBox || radio) && b && is_dark_style()) {
    p->save();
    p->fillRect(b->rect, theme_background_color());
    // The glyph keeps the system look, never hot or pressed: only its check and enabled state.
    QStyleOptionButton glyph = *b;
    glyph.state &= ~(State_MouseOver | State_Sunken);
    glyph.rect = subElementRect(radio ? SE_RadioButtonIndicator : SE_CheckBoxIndicator, b, w);
    drawPrimitive(radio ? PE_IndicatorRadioButton : PE_IndicatorCheckBox, &glyph, p, w);
    const int spacing = pixelMetric(radio ? PM_RadioButtonLabelSpacing : PM_CheckBoxLabelSpacing, b, w);
    QRect text = b->rect;
    text.setLeft(glyph.rect.right() + spacing + dpi_scaled(w, 1));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | mnemonic_flag(*this, b, w);
    const QFont font = w ? w->font() : QApplication::font();
    p->setFont(font);
    const QString shown = QFontMetrics(font).elidedText(b->text, Qt::ElideRight, text.width(), flags);
    draw_text(p, b->palette, b->state & State_Enabled, text, flags, shown);
    if (b->state & State_HasFocus) {
      QStyleOptionFocusRect focus;
      focus.QStyleOption::operator=(*b);
      focus.rect = p->boundingRect(text, flags, shown).adjusted(-1, 0, 1, 0) & b->rect;
      drawPrimitive(PE_FrameFocusRect, &focus, p, w);
    }
    p->restore();
    return;
  }
  const auto* h = qstyleoption_cast<const QStyleOptionHeader*>(opt);
  if (element == CE_HeaderSection && h && is_dark_style() && !(h->state & State_Sunken) &&
      ((h->state & State_MouseOver) || hot_header_section(w) == h->section)) {
    // The hot section: near-black at the top into the theme's surface, with near-black edges.
    const QRect r = h->rect;
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(kDarkHeaderShade));
    g.setColorAt(1, theme_background_color());
    p->save();
    p->fillRect(r, g);
    p->setPen(QColor(kDarkHeaderShade));
    p->drawLine(r.topRight(), r.bottomRight());
    p->drawLine(r.bottomLeft(), r.bottomRight());
    p->restore();
    return;
  }
  QProxyStyle::drawControl(element, opt, p, w);
}

void ThemedControlStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* opt, QPainter* p,
                                            const QWidget* w) const {
  const auto* gb = qstyleoption_cast<const QStyleOptionGroupBox*>(opt);
  // A group box with a check box of its own keeps the system drawing.
  if (control == CC_GroupBox && gb && is_dark_style() && !(gb->subControls & SC_GroupBoxCheckBox)) {
    p->save();
    const QFont font = w ? w->font() : QApplication::font();
    p->setFont(font);
    const QFontMetrics fm(font);
    const QString caption = gb->text.left(kGroupCaptionMax);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | mnemonic_flag(*this, gb, w);
    const int h = fm.height();  // one line, with or without a caption
    QRect frame = gb->rect;
    frame.setTop(frame.top() + h / 2);
    p->setPen(theme_text_color());
    p->setBrush(Qt::NoBrush);
    p->drawRect(frame.adjusted(0, 0, -1, -1));
    if (!caption.isEmpty()) {
      const QRect r(gb->rect.left() + dpi_scaled(w, kThemedGroupCaptionInset), gb->rect.top(),
                    fm.size(flags, caption).width(), h);
      p->fillRect(r, theme_background_color());
      p->drawText(r, flags, caption);
    }
    p->restore();
    return;
  }
  if (const auto* sb = qstyleoption_cast<const QStyleOptionSpinBox*>(opt);
      control == CC_SpinBox && sb && is_office_style()) {
    // The arrows' face is the theme's surface, as the dialog around them.
    QProxyStyle::drawComplexControl(control, opt, p, w);
    for (const auto& [sc, arrow, step] :
         {std::tuple{SC_SpinBoxUp, PE_IndicatorSpinUp, QAbstractSpinBox::StepUpEnabled},
          std::tuple{SC_SpinBoxDown, PE_IndicatorSpinDown, QAbstractSpinBox::StepDownEnabled}}) {
      if (!(sb->subControls & sc)) continue;
      QStyleOptionSpinBox face = *sb;
      face.rect = subControlRect(CC_SpinBox, sb, sc, w);
      if (!(sb->stepEnabled & step)) face.state &= ~State_Enabled;
      if (!(sb->activeSubControls & sc)) face.state &= ~State_Sunken;
      p->fillRect(face.rect, theme_background_color());
      drawPrimitive(arrow, &face, p, w);
    }
    return;
  }
  QProxyStyle::drawComplexControl(control, opt, p, w);
}

QStyle* themed_control_style() {
  static QPointer<ThemedControlStyle> style;
  if (!style) {
    style = new ThemedControlStyle;
    style->setParent(qApp);
  }
  return style;
}

bool adopt_themed_style(QWidget* w) {
  if (!w) return false;
  if (w->property(kThemedStyleProperty).toBool()) return true;
  if (w->testAttribute(Qt::WA_SetStyle)) return false;
  w->setStyle(themed_control_style());
  w->setProperty(kThemedStyleProperty, true);
  return true;
}

}  // namespace kapp
