// The length-unit and angle-unit pages of the measurement options and the add-unit dialog. Both
// pages work on copies and change the live unit state only when applied.
#pragma once

#include <QString>

#include "measure/settings/units.h"
#include "platform/ui/property_sheet.h"

class QTableWidget;

namespace kmeasure {

// Limits of a user unit.
inline constexpr int kUnitNameMax = 64, kUnitSymbolMax = 16;
inline constexpr double kUnitRatioMin = 1e-36, kUnitRatioMax = 1e36;

class CAddunitDlg final : public ui::Dialog {
 public:
  static constexpr int kName = 1039, kRatio = 1041, kSymbol = 1050, kHelp = 1141;
  explicit CAddunitDlg(const UnitTable* table, QWidget* parent = nullptr);
  // Results after OK: trimmed name and symbol, the ratio in units per metre.
  QString name, symbol;
  double ratio = 1.0;
  // The checks without messages (the name and symbol checks against the table only when
  // `againstTable`): the failing key and its control, or no key.
  struct Failure {
    const char16_t* key = nullptr;
    int control = 0;
  };
  Failure Validate(bool againstTable) const;
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnChange();
  const UnitTable* table_;
};

class CUnitPage final : public ui::PropertyPage {
 public:
  static constexpr int kList = 1136, kAdd = 1092, kDelete = 1101;
  CUnitPage();
  // The working copy and working current unit (the sheet fills them from the live state).
  UnitTable table;
  int current = 0;
  QTableWidget* list() const { return list_; }
  // Clicks on the radio cell of a row, as the user does.
  void ClickCurrentMark(int row);
  void SelectRow(int row);
  // Adds a unit to the copy: false (and the message) when all slots are used.
  bool AddUnit(const QString& name, const QString& symbol, double ratio);
  void DeleteRow(int row);
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void Fill();
  void OnAdd();
  void OnDelete();
  void OnSelection();
  QTableWidget* list_ = nullptr;
};

class CAunitPage final : public ui::PropertyPage {
 public:
  static constexpr int kUnit = 1143, kShowAll = 1059;
  CAunitPage();
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void Modified() { SetModified(true); }
};

}  // namespace kmeasure
