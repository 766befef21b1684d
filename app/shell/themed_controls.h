// Themed controls of the program's own windows: a drop-down list that draws its closed face in the
// dark style, and list headers that take the Office-like styles' text (and in the dark style their
// surface) colours. Both follow a style change at once.
#pragma once

#include <QComboBox>
#include <QHeaderView>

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

}  // namespace kapp
