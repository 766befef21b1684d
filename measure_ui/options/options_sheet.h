// The measurement options sheet: one modal sheet with a navigation list of five pages (general,
// length unit, angle unit, measurement list, object defaults). Every page edits a copy of the live
// settings and writes it back in its Apply step; OK ends with a repaint of every view.
#pragma once

#include <memory>

#include "measure_ui/options/options_ids.h"
#include "platform/ui/property_sheet.h"

namespace kmeasure {

class CColorButton;
class CUnitPage;
class CAunitPage;
class CMeasureListPage;
class CPropPage;

class CGeneralPage final : public ui::PropertyPage {
 public:
  static constexpr int kDecimals = 1143, kFontSize = 1039, kColor = 1071, kHideMoving = 1067, kWithUnit = 1066,
                       kWithName = 1172, kAutoName = 1559;
  CGeneralPage();
  // Fields the sheet fills from the live settings.
  int decimals = 2;
  unsigned fontSize = 11;
  std::int64_t labelColor = -1;  // -1 automatic
  bool withUnit = true, withName = true, autoName = true;
  CColorButton* colorButton() const { return color_; }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void Modified() { SetModified(true); }
  CColorButton* color_ = nullptr;
};

class CDefOptionSheet final : public ui::PropertySheet {
 public:
  explicit CDefOptionSheet(int startPage);
  ~CDefOptionSheet() override;
  CGeneralPage& general() { return *general_; }
  CUnitPage& lengthUnit() { return *unit_; }
  CAunitPage& angleUnit() { return *aunit_; }
  CMeasureListPage& measureList() { return *list_; }
  CPropPage& object() { return *prop_; }
  // The width the navigation list gets.
  int navigationWidth() const { return navWidth_; }

 private:
  // Constructed in the order length unit, angle unit, general, list, object; added in page order.
  std::unique_ptr<CUnitPage> unit_;
  std::unique_ptr<CAunitPage> aunit_;
  std::unique_ptr<CGeneralPage> general_;
  std::unique_ptr<CMeasureListPage> list_;
  std::unique_ptr<CPropPage> prop_;
  int navWidth_ = 0;
};

// Opens the sheet on a page; after OK every view lays out its labels again and repaints. Returns
// whether the sheet ended with OK.
bool ShowMeasurementOptions(int page);

// The navigation list's width for a set of title widths: at least 64, at most 256 pixels at 96
// dpi, plus the fixed margins.
int NavigationWidth(const std::vector<int>& titleWidths, int dpiY);

}  // namespace kmeasure
