// The Target page of the preferences (astronomy edition): the names the main frame offers as
// observation targets, edited on a copy (add, remove, reorder, import and export a ".tgt" file)
// that goes back to the application on Apply.
#pragma once

#include <filesystem>
#include <functional>

#include "kit/target_list.h"
#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"

class QTableWidget;

namespace kcap {

// A new target's name: OK only while the trimmed text is not empty.
class CTargetNameDlg : public ui::Dialog {
 public:
  explicit CTargetNameDlg(QWidget* parent = nullptr);
  std::u16string name;
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnEdited();
};

class CTargetPage : public ui::PropertyPage {
 public:
  // application: the list the program uses; user_file: where it is kept (empty: not kept).
  CTargetPage(kapp::TargetList* application, std::filesystem::path user_file);
  kapp::TargetList& list() { return list_; }
  QTableWidget* table() const { return table_; }
  void RefillList(int row);
  void OnItemChanged();
  void OnAdd();
  void OnRemove();
  void OnMoveUp();
  void OnMoveDown();
  void OnImport();
  void OnExport();
  bool OnApply() override;
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  int selected_row() const;
  kapp::TargetList* application_;
  std::filesystem::path user_file_;
  kapp::TargetList list_;
  QTableWidget* table_ = nullptr;
};

// The sheet gets the page in the astronomy edition (register_capture_pages).
void register_target_page();

}  // namespace kcap
