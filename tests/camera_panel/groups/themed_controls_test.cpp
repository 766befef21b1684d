// The themed drop-down lists and list headers: their look in the dark style, the system look in
// the others, and a style change reaching them while they are open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTableWidget>

#include "app/shell/themed_controls.h"
#include "app/shell/themes.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/histogram_group.h"
#include "camera_panel/preset_group.h"

namespace kcam {
namespace {

constexpr int kVisualStudio97 = 10;  // a style outside the Office-like family

QImage shot(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Pixels of a region in a colour within a small distance (antialiased edges).
int count_near(const QImage& img, const QRect& r, const QColor& c, int tolerance = 40) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor p = img.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) <= tolerance) ++n;
    }
  return n;
}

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
  const QImage system_look = shot(plain);
  EXPECT_EQ(shot(combo), system_look);

  // Switched while the list exists: the same list now draws its own face.
  kapp::ApplyUiStyle(kapp::kUiStyleObsidianBlack);
  const QColor back = kapp::theme_background_color(), text = kapp::theme_text_color();
  QImage img = shot(combo);
  EXPECT_EQ(img.pixelColor(0, 0), text) << "frame";
  EXPECT_EQ(img.pixelColor(1, 1), back) << "surface";
  const QRect arrow(140 - 2 - 22, 2, 22, 22), label(2, 2, 60, 22);
  EXPECT_GT(count_near(img, arrow, Qt::white), 4) << "a white arrow";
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

  kapp::ApplyUiStyle(kVisualStudio97);
  EXPECT_TRUE(is_applications(QPalette::ButtonText) && is_applications(QPalette::Button));

  // A header that has gone is no longer told of style changes.
  {
    kapp::CVisualManagerHeaderCtrl gone(Qt::Horizontal);
    EXPECT_FALSE(gone.palette().color(QPalette::ButtonText) != QApplication::palette().color(QPalette::ButtonText));
  }
  kapp::ApplyUiStyle(kapp::kUiStyleSilver);
  EXPECT_EQ(h->palette().color(QPalette::ButtonText), kapp::theme_text_color());
}

TEST(ThemedCombo, TheHistogramAndPresetListsAreThemed) {
  CameraRecord rec;
  CCameraHistogramDlg hist(&rec);
  for (int id : {kIdHistChannel, kIdHistScale, kIdHistMode})
    EXPECT_NE(dynamic_cast<kapp::CVisualManagerComboBox*>(hist.item(id)), nullptr) << id;
  CCameraPresetDlg presets(&rec);
  EXPECT_NE(dynamic_cast<kapp::CVisualManagerComboBox*>(presets.item(kIdPresetCombo)), nullptr);
}

}  // namespace
}  // namespace kcam
