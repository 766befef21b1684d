// The column presets' manager: renames and removes presets on a copy of the program's list, which
// OK takes over and writes.
#pragma once

#include <vector>

#include "measure/settings/definitions.h"
#include "measure_ui/panes/name_dialog.h"
#include "platform/ui/dialog.h"

class QTreeWidget;

namespace kmeasure {

inline constexpr std::size_t kPresetRenameUnits = 259;

// The new name of a preset: trimmed, at most 259 characters; its own name closes without a
// question, another preset's name is refused.
class CColpresetRenameDlg final : public CNameDlg {
 public:
  CColpresetRenameDlg(std::u16string name, const std::vector<ColumnPreset>& presets, QWidget* parent = nullptr);

 protected:
  void OnOK() override;

 private:
  std::u16string old_;
  const std::vector<ColumnPreset>& presets_;
};

class CColpresetManDlg final : public ui::Dialog {
 public:
  static constexpr int kList = 1136, kRename = 1340, kRemove = 1343;
  explicit CColpresetManDlg(QWidget* parent = nullptr);
  QTreeWidget* list() const { return list_; }
  const std::vector<ColumnPreset>& Working() const { return work_; }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void Refill();
  void UpdateButtons();
  int SelectedRow() const;
  void OnRename();
  void OnRemove();
  QTreeWidget* list_ = nullptr;
  std::vector<ColumnPreset> work_;
};

}  // namespace kmeasure
