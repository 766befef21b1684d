// The camera preset manager: a working copy of the camera's presets to rename, remove, reorder,
// import from and export to a ".pgt" file; the camera gets the list only on OK.
#pragma once

#include <vector>

#include "capture/preset_file.h"
#include "platform/ui/dialog.h"

struct IQuilmarPreset;
class QTableWidget;

namespace kcap {

// A rename: the preset's own name back closes at once, another preset's name is refused.
class CCameraPresetRenameDlg : public ui::Dialog {
 public:
  CCameraPresetRenameDlg(const std::vector<PresetRecord>* list, std::u16string old_name, QWidget* parent = nullptr);
  std::u16string name;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const std::vector<PresetRecord>* list_;
  std::u16string old_;
};

class CPresetManDlg : public ui::Dialog {
 public:
  CPresetManDlg(IQuilmarPreset* presets, const PresetStoreName& store, std::vector<PresetRecord> list,
                QWidget* parent = nullptr);
  // From the camera: its store name and a copy of its presets.
  static CPresetManDlg* FromCamera(IQuilmarPreset* presets, QWidget* parent);

  std::vector<PresetRecord>& list() { return list_; }
  QTableWidget* table() const { return table_; }
  void RefillList(int row);
  void OnItemChanged();
  void OnRename();
  void OnRemove();
  void OnMoveUp();
  void OnMoveDown();
  void OnImport();
  void OnExport();
  static const ui::CommandTable kCommands;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  const ui::CommandTable& commands() const override { return kCommands; }

 private:
  int selected_row() const;
  IQuilmarPreset* presets_;
  PresetStoreName store_;
  std::vector<PresetRecord> list_;
  QTableWidget* table_ = nullptr;
};

// The pane's Management... button opens the manager (capture_install).
void install_preset_manager();

}  // namespace kcap
