// Themed controls of the program's own windows: a drop-down list that draws its closed face in the
// dark style, and list headers that take the Office-like styles' text (and in the dark style their
// surface) colours. Both follow a style change at once.
#pragma once

#include <QComboBox>
#include <QHeaderView>
#include <QProxyStyle>

class QPainter;

namespace kapp {

// Paints the closed face of a drop-down list in the dark style: the theme's surface framed in its
// text colour, the current entry and a down arrow. A face whose inside (within the margins) is
// narrower than kThemedComboMinInner shows only the frame.
void draw_themed_combo(QPainter& p, const QComboBox& combo);
inline constexpr int kThemedComboMargin = 2;
inline constexpr int kThemedComboMinInner = 16;
// The dark style's near-black of docking captions and header edges.
inline constexpr QRgb kDarkHeaderShade = 0x101010;

class CVisualManagerComboBox : public QComboBox {
 public:
  explicit CVisualManagerComboBox(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// Keeps a list header in the current style's colours, now and after every style change, for as
// long as the header lives: the Office-like styles give its labels the theme's text colour, the
// dark style also its surface with near-black edges; other styles leave the system look.
void theme_header(QHeaderView* header);

class CVisualManagerHeaderCtrl : public QHeaderView {
 public:
  explicit CVisualManagerHeaderCtrl(Qt::Orientation orientation, QWidget* parent = nullptr);
};

// The dark style's own drawing of check boxes, radio buttons and group boxes (the glyph in the
// system look on the theme's surface, texts and frames in the theme's text colour), spin buttons
// faced in the theme's surface in the Office-like styles, and a list header's section under the
// mouse in near-black. Everything else, and every other style, is the application's own drawing.
class ThemedControlStyle : public QProxyStyle {
 public:
  ThemedControlStyle();
  void drawPrimitive(PrimitiveElement element, const QStyleOption* opt, QPainter* p, const QWidget* w) const override;
  void drawControl(ControlElement element, const QStyleOption* opt, QPainter* p, const QWidget* w) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* opt, QPainter* p,
                          const QWidget* w) const override;
};

// The one shared instance, owned by the application.
QStyle* themed_control_style();

// The platform style frames an unchecked check box or radio button in a shade of the surface
// around it, which vanishes on the dark style's surfaces: there the glyph is drawn by `base` with a
// light frame. False (nothing drawn) for other elements and styles.
bool draw_dark_indicator(const QStyle* base, QStyle::PrimitiveElement element, const QStyleOption* opt, QPainter* p,
                         const QWidget* w);
// The frame colour the platform style derives from this surface colour.
inline constexpr QRgb kDarkIndicatorSurface = 0xD0D0D0;
// Puts the application's style under a proxy that draws the glyphs that way (once; the palette
// and style sheet are set afterwards).
void install_indicator_style();
// Gives a control the themed drawing unless it already has a style of its own (a control bound
// elsewhere keeps its painting). Returns whether the control draws themed.
bool adopt_themed_style(QWidget* w);
// The group box caption's left inset, before dpi scaling.
inline constexpr int kThemedGroupCaptionInset = 6;

}  // namespace kapp
