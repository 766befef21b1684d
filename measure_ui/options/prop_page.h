// The default appearance page of the measurement options: one grid with a group per object kind
// whose rows edit the drawing defaults new objects take (pen, fill, arrows, label content and
// position, the scale bar's and the text's own settings). Built from the live settings when the
// page opens, read back on Apply, reset to the factory values by "Defaults".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/property_sheet.h"

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace kmeasure {

enum class RowKind {
  LabelContent,
  LabelPos,
  Size,
  LineWidth,
  Color,
  LineStyle,
  Arrow,
  Switch,
  SecondWidth,
  Percent,
  FontWeight,
  Rotation,
  Font,
  TextAlign
};

class CPropPage final : public ui::PropertyPage {
 public:
  static constexpr int kGrid = 1548, kDefaults = 1092;
  static constexpr int kGroups = 25;
  CPropPage();
  QTreeWidget* grid() const { return grid_; }
  // Rows by group and position.
  QWidget* Row(int group, int row) const;
  RowKind KindOf(int group, int row) const;
  int RowCount(int group) const;
  // The label-content row of a group as a mask, and its marks from a mask.
  std::uint64_t GetLabelMask(int group) const;
  void SetLabelMask(int group, std::uint64_t mask);
  // A number row as typed (the spin boxes accept any number; Apply limits it).
  void SetNumber(int group, int row, int value);
  int Number(int group, int row) const;
  void SetComboIndex(int group, int row, int index);
  int ComboIndex(int group, int row) const;
  void SetSwitch(int group, int row, bool on);
  bool Switch(int group, int row) const;
  void SetColor(int group, int row, std::int64_t color);  // -1 automatic
  std::int64_t Color(int group, int row) const;
  static const ui::CommandTable kTable;
  bool OnApply() override;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void Build();
  void OnDefaults();
  void Modified() { SetModified(true); }
  QTreeWidget* grid_ = nullptr;
  std::vector<std::vector<QWidget*>> rows_;
};

}  // namespace kmeasure
