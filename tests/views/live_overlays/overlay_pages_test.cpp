// The pages of the engine's overlay: what they read from and write back to the engine and the
// settings, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>

#include "app/prefs/preferences_sheet.h"
#include "kit/color_button.h"
#include "kit/icons.h"
#include "outside/corvane/corvane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "views/live/overlay_pages.h"

namespace kviews {
namespace {

// Drives the overlay pages as a user would and compares the result with what the engine and the
// settings hold. The marker tests follow one path: put a known struct into the engine, create the
// page so that its controls load from it, change controls, call OnApply and read the struct back.
// The engine values, the settings store and the message box sink are shared by the whole process,
// so a test that depends on engine values sets them before it creates its page. The last tests
// look at the sheets that hold the pages.
QString Tr(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

// The text must match in full, "&" included, and the first match wins. Null means either that no
// label has this text or that the label found has no buddy.
QWidget* buddy_of(const QWidget& page, const char16_t* text) {
  for (QLabel* label : page.findChildren<QLabel*>())
    if (label->text() == QString::fromUtf16(text)) return label->buddy();
  return nullptr;
}

TEST(MarkerGeometryPage, ACircleReadsOnlyItsRadiusAndOffsetsAndKeepsTheRotation) {
  MarkerGeometry g{};
  g.type = 1;
  g.size1 = 10, g.size2 = 20, g.size3 = 30, g.size4 = 40;
  // The engine holds thousandths of the unit the page shows: 45000 here appears as 45 in the
  // rotation control.
  g.rotation = 45000;
  g.colour = 0x0000FF;
  marker_set_markergeo(&g);
  CMarkerGeoPage page;
  page.Create();
  EXPECT_EQ(page.control_as<QComboBox>(CMarkerGeoPage::kType)->currentIndex(), 1);
  EXPECT_EQ(page.GetPos(CMarkerGeoPage::kRotation), 45);
  // The page is created but not shown, so isVisible() would be false for all its controls.
  // isVisibleTo() asks whether a control would appear if the page did.
  EXPECT_TRUE(page.control(CMarkerGeoPage::kSizes[1])->isVisibleTo(&page));
  // Qt emits the index change for a call from code as well, so the page reacts as it would to a
  // user's choice.
  page.control_as<QComboBox>(CMarkerGeoPage::kType)->setCurrentIndex(3);
  EXPECT_TRUE(page.is_modified());
  // A circle: one size, no rotation shown, the offsets stay.
  EXPECT_TRUE(page.control(CMarkerGeoPage::kSizes[0])->isVisibleTo(&page));
  EXPECT_FALSE(page.control(CMarkerGeoPage::kSizes[1])->isVisibleTo(&page));
  EXPECT_FALSE(page.control(CMarkerGeoPage::kRotation)->isVisibleTo(&page));
  EXPECT_TRUE(page.control(CMarkerGeoPage::kOffsetX)->isVisibleTo(&page));
  EXPECT_EQ(page.GetDlgItemText(CMarkerGeoPage::kSizeLabels[0]), Tr(u"ids_markerradius"));
  page.SetPos(CMarkerGeoPage::kSizes[0], 7);
  page.SetPos(CMarkerGeoPage::kOffsetX, -12);
  page.CheckDlgButton(CMarkerGeoPage::kScale, true);
  ASSERT_TRUE(page.OnApply());
  const MarkerGeometry now = marker_get_markergeo(0);
  EXPECT_EQ(now.type, 3);
  EXPECT_EQ(now.size1, 7u);
  EXPECT_EQ(now.size2, 20u);  // not read for a circle
  EXPECT_EQ(now.size4, 40u);
  EXPECT_EQ(now.offset_x, -12);
  // Hiding the rotation control must not reset the value: OnApply leaves the engine's 45000 as it
  // was.
  EXPECT_EQ(now.rotation, 45000u);
  // The struct started with no flags, so equality also proves that OnApply sets nothing beyond the
  // ticked scale box.
  EXPECT_EQ(now.flags, kMarkerShowScale);
  EXPECT_EQ(now.colour, 0x0000FFu);
}

TEST(MarkerGeometryPage, NoMarkerHidesEverySizeAndOffset) {
  MarkerGeometry g{};
  marker_set_markergeo(&g);
  CMarkerGeoPage page;
  page.Create();
  for (int id : CMarkerGeoPage::kSizes) EXPECT_FALSE(page.control(id)->isVisibleTo(&page));
  EXPECT_FALSE(page.control(CMarkerGeoPage::kOffsetX)->isVisibleTo(&page));
  EXPECT_FALSE(page.colour_button()->isEnabled());
  EXPECT_FALSE(page.control(CMarkerGeoPage::kIcon)->isVisibleTo(&page)) << "no marker, no picture";
}

TEST(MarkerGeometryPage, EveryMarkerTypeShowsItsPicture) {
  MarkerGeometry g{};
  marker_set_markergeo(&g);
  CMarkerGeoPage page;
  page.Create();
  auto* icon = page.control_as<QLabel>(CMarkerGeoPage::kIcon);
  constexpr int kIcons[] = {226, 229, 225, 228,
                            227};  // cross, rectangle, circle, cross and rectangle, cross and circle
  for (int type = 1; type <= 5; ++type) {
    page.control_as<QComboBox>(CMarkerGeoPage::kType)->setCurrentIndex(type);
    // Type 0 has no picture, so type n uses entry n - 1: type 3, the circle, takes 225. Checking
    // the resource first tells a missing picture apart from a page that fails to set it.
    ASSERT_FALSE(kapp::resource_icon(kIcons[type - 1]).isNull()) << type;
    EXPECT_TRUE(icon->isVisibleTo(&page)) << type;
    EXPECT_FALSE(icon->pixmap().isNull()) << type;
  }
}

// Every label with an access key leads to a control, the colour buttons set in the place of
// their template's placeholders included; without one the label shows its "&".
TEST(OverlayPages, EveryAccessKeyLabelLeadsToAControl) {
  CMarkerGeoPage geometry;
  CMarkerTxtPage text;
  CVideoMsicPage capture;
  // The list type is spelled out because the three pointers differ in type and share just the
  // ui::Dialog base.
  for (ui::Dialog* page : std::initializer_list<ui::Dialog*>{&geometry, &text, &capture}) {
    page->Create();
    for (QLabel* label : page->findChildren<QLabel*>()) {
      const QString t = label->text();
      // In Qt "&&" stands for a literal ampersand, so a label containing it is skipped.
      if (!t.contains(QLatin1Char('&')) || t.contains(QStringLiteral("&&"))) continue;
      // This has to be an ASSERT, as the next line dereferences the buddy.
      ASSERT_NE(label->buddy(), nullptr) << t.toStdString();
      // A QLabel's access key does not move the focus to a buddy whose policy is NoFocus.
      EXPECT_NE(label->buddy()->focusPolicy(), Qt::NoFocus) << t.toStdString();
    }
  }
  EXPECT_EQ(buddy_of(geometry, u"&Colour:"), static_cast<QWidget*>(geometry.colour_button()));
}

TEST(MarkerTextPage, ClampsItsChoicesAndNoPositionIsLeftTop) {
  MarkerText t{};
  // Positions count from 1 in the engine and from 0 in the combo box, so 4 selects index 3.
  t.position = 4;
  t.date_type = 0;
  t.show_clarity = 0;
  t.scale_colour = 0x00FFFF;
  marker_set_markertxt(&t);
  CMarkerTxtPage page;
  page.Create();
  EXPECT_EQ(page.control_as<QComboBox>(CMarkerTxtPage::kPosition)->currentIndex(), 3);
  EXPECT_EQ(page.control_as<QComboBox>(CMarkerTxtPage::kDate)->count(), 4);
  EXPECT_FALSE(page.date_button()->isEnabled());
  EXPECT_FALSE(page.clarity_button()->isEnabled());
  page.control_as<QComboBox>(CMarkerTxtPage::kDate)->setCurrentIndex(2);
  EXPECT_TRUE(page.date_button()->isEnabled());
  // Index -1 clears the selection. Adding one would give 0, which is no valid position, so 1 is
  // expected after OnApply.
  page.control_as<QComboBox>(CMarkerTxtPage::kPosition)->setCurrentIndex(-1);
  page.ClickButton(CMarkerTxtPage::kShowScale);
  ASSERT_TRUE(page.OnApply());
  const MarkerText now = marker_get_markertxt(0);
  EXPECT_EQ(now.position, 1);
  EXPECT_EQ(now.date_type, 2);
  EXPECT_EQ(now.show_scale, 1);
  EXPECT_EQ(now.scale_colour, 0x00FFFF);
}

TEST(CaptureOptionsPage, RefusesANonNumericDpiAndStoresTheRest) {
  kbase::SettingsStore& s = kbase::SettingsStore::instance();
  std::vector<QString> boxes;
  // The sink records the text and answers OK at once, so no box waits for a user.
  ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  CVideoMsicPage page;
  page.Create();
  // An empty text, digits followed by a letter, and a number too large for a 32-bit int: each must
  // be refused with one message.
  for (const char* bad : {"", "12a", "99999999999"}) {
    page.SetDlgItemText(CVideoMsicPage::kDpi, QString::fromUtf8(bad));
    EXPECT_FALSE(page.OnApply()) << bad;
  }
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes.front(), Tr(u"ids_integerinvalid"));
  // Zero is a valid number here and must not be treated like an empty field.
  page.SetDlgItemText(CVideoMsicPage::kDpi, QStringLiteral("0"));
  page.control_as<QComboBox>(CVideoMsicPage::kMeasurement)->setCurrentIndex(2);
  page.CheckDlgButton(CVideoMsicPage::kGrid, true);
  page.CheckDlgButton(CVideoMsicPage::kMarker, true);
  EXPECT_TRUE(page.OnApply());
  // The default of -1 differs from the expected values, so a key that was never written fails the
  // check.
  EXPECT_EQ(s.GetProfileInt(u"Settings", u"CaptureDPI", -1), 0);
  EXPECT_EQ(s.GetProfileInt(u"Settings", u"CaptureWithMeasurement", -1), 2);
  EXPECT_EQ(s.GetProfileInt(u"Settings", u"CaptureWithGrid", -1), 1);
  // The marker choice is read back from the engine, unlike the three values above, which come from
  // the settings store.
  EXPECT_NE(marker_get_captureafter(), 0);
  // The sink refers to the local list of boxes, so it is removed before that list goes away.
  ui::set_message_box_sink({});
}

// The date choice shows each of its samples whole in the sheet ("Year-Month-Da" was cut).
TEST(VideoOverlaySheet, TheDateChoiceShowsEachSampleWhole) {
  CVideoOverlaySheet sheet;
  sheet.Create();
  sheet.show();
  // The sheet is shown and its pending events handled first, so that the combo box has its
  // laid-out width when measured.
  QCoreApplication::processEvents();
  auto* date = sheet.text.control_as<QComboBox>(CMarkerTxtPage::kDate);
  ASSERT_NE(date, nullptr);
  ASSERT_EQ(date->count(), 4);
  for (int i = 0; i < date->count(); ++i) {
    date->setCurrentIndex(i);
    QStyleOptionComboBox o;
    o.initFrom(date);
    o.currentText = date->currentText();
    // The style gives the edit field without frame and arrow; the full width of the combo box
    // would count space the text cannot use.
    const QRect field = date->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, date);
    EXPECT_GE(field.width(), date->fontMetrics().horizontalAdvance(date->currentText())) << date->currentText().toStdString();
  }
  sheet.hide();
}

TEST(VideoOverlaySheet, TextPageFirstAndThePreferencesShowTheCapturePage) {
  CVideoOverlaySheet sheet;
  ASSERT_EQ(sheet.GetPageCount(), 2);
  EXPECT_EQ(sheet.GetPage(0), &sheet.text);
  EXPECT_EQ(sheet.GetPage(1), &sheet.geometry);
  // The pages are installed before the preferences sheet is constructed, which is then expected to
  // hold this capture page.
  install_overlay_pages();
  kapp::CPreferencesSheet prefs(nullptr, 0, 0);
  EXPECT_NE(dynamic_cast<CVideoMsicPage*>(prefs.page(kapp::PrefsPage::capture)), nullptr);
}

}  // namespace
}  // namespace kviews
