// The themed drop-down lists and list headers: their look in the dark style, the system look in
// the others, and a style change reaching them while they are open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHoverEvent>
#include <QImage>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QTableWidget>
#include <functional>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/histogram_group.h"
#include "camera_panel/preset_group.h"
#include "kit/themed_controls.h"
#include "kit/themed_dialog.h"
#include "kit/themes.h"

namespace kcam {
namespace {

constexpr int kVisualStudio97 = 10;  // a style outside the Office-like family

// Both sides of a picture comparison go through here: QImage equality also depends on the format,
// so one fixed format lets a themed control be compared with a plain one pixel for pixel.
QImage shot(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Pixels of a region in a colour within a small distance (antialiased edges).
int count_near(const QImage& img, const QRect& r, const QColor& c, int tolerance = 40) {
  // The distance is the sum of the three channel differences: a pixel of 240, 240, 240 is 45 from
  // white, so the default of 40 leaves it out. The region is not clipped to the picture, so
  // callers must pass one that lies inside it.
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor p = img.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) <= tolerance)
        ++n;
    }
  return n;
}

// The style is shared by the whole process, so a test that left another one set would change what
// the next test sees. The destructor also runs when an ASSERT leaves the test early. Declared
// first in a test, it is destroyed last, after the test's widgets have gone.
struct StyleGuard {
  ~StyleGuard() { kapp::ApplyUiStyle(kapp::kUiStyleWindows); }
};

TEST(ThemedCombo, TheDarkStyleDrawsTheFaceAndOtherStylesTheSystemOne) {
  StyleGuard guard;
  kapp::CVisualManagerComboBox combo;
  QComboBox plain;
  for (QComboBox* c : {static_cast<QComboBox*>(&combo), &plain}) {
    c->addItems({QStringLiteral("RGB"), QStringLiteral("Linear")});
    c->resize(140, 26);
  }
  // Taken before any style change, so it holds the look of the style the test starts in; the last
  // check of this test expects exactly this picture again.
  const QImage system_look = shot(plain);
  EXPECT_EQ(shot(combo), system_look);

  // Switched while the list exists: the same list now draws its own face.
  kapp::ApplyUiStyle(kapp::kUiStyleObsidianBlack);
  const QColor back = kapp::theme_background_color(), text = kapp::theme_text_color();
  QImage img = shot(combo);
  EXPECT_EQ(img.pixelColor(0, 0), text) << "frame";
  EXPECT_EQ(img.pixelColor(1, 1), back) << "surface";
  // The arrow's square is 22 pixels wide and ends 2 pixels short of the right edge: 140 - 2 - 22 =
  // 116, so it covers columns 116 to 137. The label's region stays well left of it, so neither
  // count can pick up the other's pixels.
  const QRect arrow(140 - 2 - 22, 2, 22, 22), label(2, 2, 60, 22);
  EXPECT_GT(count_near(img, arrow, Qt::white), 4) << "a white arrow";
  // Thin antialiased strokes blend into the surface, hence the wide tolerance of 120.
  EXPECT_GT(count_near(img, label, text, 120), 4) << "the entry's text";

  // Disabled: a grey frame and arrow, no white.
  combo.setEnabled(false);
  img = shot(combo);
  const QColor grey = combo.palette().color(QPalette::Disabled, QPalette::Text);
  EXPECT_EQ(img.pixelColor(0, 0), grey);
  EXPECT_EQ(count_near(img, arrow, Qt::white, 10), 0);
  EXPECT_GT(count_near(img, arrow, grey, 30), 4);
  combo.setEnabled(true);

  // Narrower than its margins and arrow need: only the frame.
  combo.resize(19, 26);
  img = shot(combo);
  // The inside of a 19 by 26 control without its one-pixel frame is 17 by 24. With tolerance 0 all
  // 408 pixels must be exactly the surface colour, so a stray piece of arrow or text fails the
  // test.
  EXPECT_EQ(count_near(img, QRect(1, 1, 17, 24), back, 0), 17 * 24);

  // Back to a light style: the system look again.
  combo.resize(140, 26);
  kapp::ApplyUiStyle(kapp::kUiStyleWindows);
  EXPECT_EQ(shot(combo), system_look);
}

TEST(ThemedHeader, LabelsTakeTheOfficeColoursAndTheSystemLookElsewhere) {
  StyleGuard guard;
  QTableWidget table(2, 2);
  QHeaderView* h = table.horizontalHeader();
  kapp::theme_header(h);
  // Compares with the application's palette at the moment of the call, so the check holds whatever
  // colours the platform gives.
  const auto is_applications = [&](QPalette::ColorRole role) {
    return h->palette().color(role) == QApplication::palette().color(role);
  };
  EXPECT_TRUE(is_applications(QPalette::ButtonText) && is_applications(QPalette::Button));

  kapp::ApplyUiStyle(kapp::kUiStyleLunaBlue);
  EXPECT_EQ(h->palette().color(QPalette::ButtonText), kapp::theme_text_color());
  EXPECT_TRUE(is_applications(QPalette::Button)) << "only the labels change outside the dark style";

  kapp::ApplyUiStyle(kapp::kUiStyleObsidianBlack);
  EXPECT_EQ(h->palette().color(QPalette::ButtonText), kapp::theme_text_color());
  EXPECT_EQ(h->palette().color(QPalette::Button), kapp::theme_background_color());

  // Coming straight from the dark style, this shows that both colours set there are taken back,
  // not just left unset in a style that never had them.
  kapp::ApplyUiStyle(kVisualStudio97);
  EXPECT_TRUE(is_applications(QPalette::ButtonText) && is_applications(QPalette::Button));

  // A header that has gone is no longer told of style changes.
  {
    kapp::CVisualManagerHeaderCtrl gone(Qt::Horizontal);
    EXPECT_FALSE(gone.palette().color(QPalette::ButtonText) != QApplication::palette().color(QPalette::ButtonText));
  }
  // If the destroyed header were still on the list of those to tell, this change would reach a
  // dead object. The table's header must go on following.
  kapp::ApplyUiStyle(kapp::kUiStyleSilver);
  EXPECT_EQ(h->palette().color(QPalette::ButtonText), kapp::theme_text_color());
}

TEST(ThemedCombo, TheHistogramAndPresetListsAreThemed) {
  // Declared before the two groups that are given its address, so it outlives them.
  CameraRecord rec;
  CCameraHistogramDlg hist(&rec);
  for (int id : {kIdHistChannel, kIdHistScale, kIdHistMode})
    EXPECT_NE(dynamic_cast<kapp::CVisualManagerComboBox*>(hist.item(id)), nullptr) << id;
  CCameraPresetDlg presets(&rec);
  EXPECT_NE(dynamic_cast<kapp::CVisualManagerComboBox*>(presets.item(kIdPresetCombo)), nullptr);
}

// The system painting of a control in the same colours: a plain copy on its own.
template <class W>
QImage system_look(W& w, const std::function<void(W&)>& same) {
  // Without a parent the copy stays outside the themed dialog. Only palette and size are carried
  // over, so the callback has to repeat any text or checked state the test gave the control.
  W plain;
  plain.setPalette(w.palette());
  plain.resize(w.size());
  same(plain);
  return shot(plain);
}

// A themed dialog holding a control twice: once as it comes, once bound to a style of its own
// before the dialog themes it, which must keep the system painting.
template <class W>
struct Pair {
  // Must stay the first member: the two controls are made as its children, and it deletes them
  // when it goes, so the bare pointers need no delete.
  kapp::CVisualManagerDialog dlg;
  W* themed = new W(&dlg);
  W* bound = new W(&dlg);
  explicit Pair(QSize size) {
    bound->setStyle(QApplication::style());
    for (W* w : {themed, bound}) w->resize(size);
    // The second control sits 4 pixels below the first. For 160 by 22 it starts at row 26, and the
    // dialog is 52 high.
    bound->move(0, size.height() + 4);
    dlg.resize(size.width(), 2 * size.height() + 8);
    dlg.ApplyTheme(false);
  }
};

// The styles that matter: the system look, an Office-like light one, the dark one, another family.
constexpr int kStyleTable[] = {kapp::kUiStyleWindows, kapp::kUiStyleLunaBlue, kapp::kUiStyleObsidianBlack,
                               kVisualStudio97};

// Keeps one dialog open through all the styles. Outside the dark one the themed control must equal
// a plain copy; in the dark one the surface, label, pressed and disabled looks are checked in
// turn. Each state is undone before the next style, because the plain copy is always enabled and
// not pressed.
template <class W>
void check_button_kind(const char* kind) {
  StyleGuard guard;
  Pair<W> c(QSize(160, 22));
  for (W* w : {c.themed, c.bound}) {
    w->setText(QStringLiteral("&Auto exposure"));
    // Radio buttons with the same parent exclude each other by default, so checking the second
    // would clear the first.
    w->setAutoExclusive(false);  // both stay checked
  }
  c.themed->setChecked(true);
  c.bound->setChecked(true);
  for (int style : kStyleTable) {
    kapp::ApplyUiStyle(style);  // the dialog is open: it follows at once
    SCOPED_TRACE(std::string(kind) + " style " + std::to_string(style));
    const QImage img = shot(*c.themed);
    if (!kapp::is_dark_style()) {
      EXPECT_EQ(img, system_look<W>(*c.themed,
                                    [](W& w) {
                                      w.setText(QStringLiteral("&Auto exposure"));
                                      w.setChecked(true);
                                    }))
          << "the system painting";
      continue;
    }
    const QColor back = kapp::theme_background_color(), text = kapp::theme_text_color();
    EXPECT_EQ(img.pixelColor(159, 0), back);
    EXPECT_EQ(img.pixelColor(159, 21), back);
    const QRect label(24, 0, 120, 22);
    EXPECT_GT(count_near(img, label, text, 60), 10) << "the label in the theme's text colour";
    // Pressed never changes the themed glyph; the bound control keeps the system's pressed look.
    const QImage bound_up = shot(*c.bound);
    // setDown changes only the pressed look and toggles nothing, so any difference in the pictures
    // comes from the pressed state alone.
    for (W* w : {c.themed, c.bound}) w->setDown(true);
    EXPECT_EQ(shot(*c.themed), img);
    EXPECT_NE(shot(*c.bound), bound_up);
    for (W* w : {c.themed, c.bound}) w->setDown(false);
    c.themed->setEnabled(false);
    const QImage off = shot(*c.themed);
    const QColor grey = c.themed->palette().color(QPalette::Disabled, QPalette::Text);
    EXPECT_EQ(count_near(off, label, text, 10), 0) << "no enabled text when disabled";
    EXPECT_GT(count_near(off, label, grey, 10), 10) << "the grey text";
    c.themed->setEnabled(true);
  }
}

TEST(ThemedButtons, CheckBoxesAndRadioButtonsDrawThemselvesOnlyInTheDarkStyle) {
  check_button_kind<QCheckBox>("check box");
  check_button_kind<QRadioButton>("radio button");
}

TEST(ThemedButtons, GroupBoxesDrawTheirFrameAndCaptionInTheDarkStyle) {
  StyleGuard guard;
  Pair<QGroupBox> g(QSize(180, 60));
  // The frame's top edge is expected at half this height: with a line of 16 pixels it is row 8,
  // and row 7 must still be plain surface.
  const int h = g.themed->fontMetrics().height();
  for (int style : kStyleTable) {
    kapp::ApplyUiStyle(style);
    SCOPED_TRACE(style);
    for (const QString& caption : {QString(), QStringLiteral("Gain")}) {
      g.themed->setTitle(caption);
      g.bound->setTitle(caption);
      const QImage img = shot(*g.themed);
      if (!kapp::is_dark_style()) {
        EXPECT_EQ(img, system_look<QGroupBox>(*g.themed, [&](QGroupBox& b) { b.setTitle(caption); }));
        continue;
      }
      const QColor back = kapp::theme_background_color(), text = kapp::theme_text_color();
      // The frame starts half a line down, with or without a caption.
      EXPECT_EQ(img.pixelColor(170, h / 2), text) << "top edge";
      EXPECT_EQ(img.pixelColor(170, h / 2 - 1), back) << "above the frame";
      EXPECT_EQ(img.pixelColor(0, 40), text) << "left edge";
      EXPECT_EQ(img.pixelColor(179, 59), text) << "bottom right";
      EXPECT_EQ(img.pixelColor(3, h / 2), text) << "the edge left of the caption";
      const int inset = kapp::kThemedGroupCaptionInset, wide = g.themed->fontMetrics().horizontalAdvance(caption);
      const QRect cap(inset, 0, wide, h);
      if (caption.isEmpty()) {
        EXPECT_EQ(img.pixelColor(inset + 4, h / 2), text) << "no gap without a caption";
      } else {
        EXPECT_GT(count_near(img, cap, text, 60), 5) << "the caption";
        // With tolerance 0 an unbroken edge would count exactly as many pixels as the caption is
        // wide; fewer means that the caption interrupts it.
        EXPECT_LT(count_near(img, QRect(inset, h / 2, wide, 1), text, 0), wide) << "the caption breaks the edge";
        EXPECT_EQ(img.pixelColor(inset + wide + 2, h / 2), text) << "the edge after the caption";
      }
    }
  }
}

TEST(ThemedButtons, SpinButtonsTakeTheSurfaceOfTheOfficeStyles) {
  StyleGuard guard;
  Pair<QSpinBox> s(QSize(90, 26));
  // Asks the control's own style where the up button lies, then trims 2 pixels from each side to
  // keep the border out of the count.
  const auto up_button = [&](QSpinBox* box) {
    QStyleOptionSpinBox opt;
    opt.initFrom(box);
    opt.subControls = QStyle::SC_SpinBoxUp;
    return box->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxUp, box).adjusted(2, 2, -2, -2);
  };
  for (int style : kStyleTable) {
    kapp::ApplyUiStyle(style);
    SCOPED_TRACE(style);
    const QImage img = shot(*s.themed);
    // The split here is by the Office family, not by the dark style as in the other button tests,
    // so the light Office-like style must face its spin buttons too.
    if (!kapp::is_office_style()) {
      EXPECT_EQ(img, system_look<QSpinBox>(*s.themed, [](QSpinBox&) {}));
      continue;
    }
    const QRect r = up_button(s.themed);
    ASSERT_FALSE(r.isEmpty());
    // A third of the area is enough, since the arrow takes part of the button: for 12 by 6 pixels,
    // more than 24 of the 72.
    EXPECT_GT(count_near(img, r, kapp::theme_background_color(), 24), r.width() * r.height() / 3)
        << "faced in the theme's surface";
  }
}

TEST(ThemedHeader, TheSectionUnderTheMouseIsNearBlackInTheDarkStyleOnly) {
  StyleGuard guard;
  QTableWidget table(2, 2);
  table.resize(300, 120);
  QHeaderView* h = table.horizontalHeader();
  kapp::theme_header(h);
  const int x0 = h->sectionViewportPosition(0) + h->sectionSize(0) / 2;
  const int x1 = h->sectionViewportPosition(1) + h->sectionSize(1) / 2;
  // A made-up hover event stands in for the mouse. It is sent once before the loop, so the header
  // must remember the section under the mouse across style changes.
  QHoverEvent move(QEvent::HoverMove, QPointF(x0, 5), QPointF(x0, 5), QPointF(x0, 4));
  QApplication::sendEvent(h->viewport(), &move);
  const QColor shade(kapp::kDarkHeaderShade);
  for (int style : kStyleTable) {
    kapp::ApplyUiStyle(style);
    SCOPED_TRACE(style);
    const QImage img = h->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Ten pixels of the top row around the section's middle; in the dark style at least 8 must
    // have the shade.
    const int hot = count_near(img, QRect(x0 - 5, 0, 10, 1), shade, 12);
    if (kapp::is_dark_style()) {
      EXPECT_GE(hot, 8) << "the hot section's top";
      EXPECT_EQ(count_near(img, QRect(x1 - 5, 0, 10, 3), shade, 12), 0) << "the other section";
      QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(x0, 5));
      QApplication::sendEvent(h->viewport(), &leave);
      const QImage left = h->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
      EXPECT_EQ(count_near(left, QRect(x0 - 5, 0, 10, 3), shade, 12), 0) << "the mouse has left";
      // Puts the mouse back, so that the style after the dark one is also tested with a section
      // under it.
      QApplication::sendEvent(h->viewport(), &move);
    } else {
      EXPECT_EQ(hot, 0);
    }
  }
}

}  // namespace
}  // namespace kcam
