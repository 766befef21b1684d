// The pages that edit what the capture engine draws into the video and into captured stills: the
// marker's geometry, the text block, and the capture options, with the sheet of the first two. The
// engine keeps the marker and text records itself; every opening reads them anew and Cancel writes
// nothing. After applying, a page posts 1926 to the main frame, which hands the record to the live
// window's connection.
#pragma once

#include <cstdint>

#include "outside/corvane/corvane.h"
#include "platform/ui/property_sheet.h"

namespace kapp {
class CColorButton;
}

namespace kviews {

// What a page posts with message 1926.
namespace overlay_changed {
inline constexpr std::uintptr_t kGeometry = 1, kText = 2, kCaptureOptions = 3;
}

// The main frame's command that opens the sheet.
inline constexpr std::uint32_t kVideoOverlayCommand = 30236;

class CMarkerGeoPage : public ui::PropertyPage {
 public:
  static constexpr int kType = 1143, kScale = 1059, kColour = 1300, kIcon = 1126, kRotation = 1298, kOffsetX = 1275,
                       kOffsetY = 1279;
  static constexpr int kSizes[4] = {1077, 1084, 1090, 1094};
  static constexpr int kSizeLabels[4] = {1104, 1108, 1112, 1262};
  static constexpr int kOffsetLabels[2] = {1267, 1270};
  CMarkerGeoPage();
  MarkerGeometry record{};
  kapp::CColorButton* colour_button() const { return colour_; }
  static const ui::CommandTable kTable;

  // The labels of the sizes a marker type uses (null: unused).
  static const char16_t* const* SizeLabels(int type);
  bool OnApply() override;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void LayoutForType();
  void OnTypeChanged();
  void Modified() { SetModified(true); }
  kapp::CColorButton* colour_ = nullptr;
};

class CMarkerTxtPage : public ui::PropertyPage {
 public:
  static constexpr int kPosition = 1143, kFontSize = 1147, kBackground = 1152, kWeight = 1156, kDate = 1160,
                       kScaleSize = 1690, kShowScale = 1059, kShowClarity = 1066, kShowMagnification = 1172,
                       kScaleColour = 1297, kDateColour = 1099, kClarityColour = 1128;
  CMarkerTxtPage();
  MarkerText record{};
  kapp::CColorButton* scale_button() const { return scale_; }
  kapp::CColorButton* date_button() const { return date_; }
  kapp::CColorButton* clarity_button() const { return clarity_; }
  static const ui::CommandTable kTable;
  // Apply and OK: false keeps the sheet on this page.
  bool OnApply() override;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void OnShowScale();
  void OnShowClarity();
  void OnDate();
  void Modified() { SetModified(true); }
  kapp::CColorButton* scale_ = nullptr;
  kapp::CColorButton* date_ = nullptr;
  kapp::CColorButton* clarity_ = nullptr;
};

class CVideoMsicPage : public ui::PropertyPage {
 public:
  static constexpr int kMeasurement = 1143, kMarker = 1059, kGrid = 1067, kFocusNew = 1069, kDpi = 1041;
  CVideoMsicPage();
  static const ui::CommandTable kTable;
  // Apply and OK: false keeps the sheet on this page.
  bool OnApply() override;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void Modified() { SetModified(true); }
};

// Text page first, then the geometry page, in a navigation list.
class CVideoOverlaySheet : public ui::PropertySheet {
 public:
  explicit CVideoOverlaySheet(QWidget* parent = nullptr);
  CMarkerTxtPage text;
  CMarkerGeoPage geometry;
};

// The main frame's Video Overlay... command, and the text and capture pages in the preferences.
void install_overlay_pages();

}  // namespace kviews
