// The measurement-list page of the options: which columns the list shows and in which order, the
// default column set, the four managers of user definitions (which commit on their own OK and
// repair every reference their change made stale) and the measure-table export and import; and the
// script-object manager.
#pragma once

#include <vector>

#include "measure/settings/column_layout.h"
#include "measure/settings/definitions.h"
#include "platform/ui/property_sheet.h"

class QListWidget;
class QTableWidget;

namespace kmeasure {

class CMeasureListPage final : public ui::PropertyPage {
 public:
  static constexpr int kList = 1136, kUp = 1092, kDown = 1101, kDefault = 1131, kCustomObject = 1111,
                       kCustomColumn = 1095, kCustomRow = 1636, kCustomCalculation = 1093, kExport = 1115,
                       kImport = 1123;
  CMeasureListPage();
  ColumnLayout working;  // the sheet's copy of the program's layout
  QListWidget* list() const { return list_; }
  void SelectRow(int row);
  bool OnApplyForTest() { return OnApply(); }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  // Refills the list from the working layout, selecting the slot of that identity and key.
  void Fill(int selectIdentity, const std::string& selectKey, bool keepChecks);
  void TakeChecks();
  void UpdateButtons();
  void Swap(int a, int b);
  void OnUp();
  void OnDown();
  void OnDefault();
  void OnCustomObject();
  void OnCustomColumn();
  void OnCustomRow();
  void OnCustomCalculation();
  void OnExport();
  void OnImport();
  void RebuildMeasureList(bool columns);
  QListWidget* list_ = nullptr;
};

// After the column types were replaced: slots whose column type is gone leave (the later slots move
// up); the others take their type's current name.
void RepairLayoutColumnTypes(ColumnLayout& layout, const Definitions& defs);
// After the measurement types were replaced: combined objects whose type has gone are dissolved
// (their members stay as plain objects), and the custom-object tool finds its type again or goes
// back to selection. Returns how many combined objects were dissolved.
int RepairCombinedObjects();

class CLuamanDlg final : public ui::Dialog {
 public:
  static constexpr int kList = 1136, kAdd = 1101, kDelete = 1092;
  explicit CLuamanDlg(std::vector<LuaObject> working, QWidget* parent = nullptr);
  std::vector<LuaObject> working;
  QTableWidget* list() const { return list_; }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void AddRow(const LuaObject& o);
  void OnAdd();
  void OnDelete();
  QTableWidget* list_ = nullptr;
};

}  // namespace kmeasure
