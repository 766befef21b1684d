// The sequencer presets' dialogs: the name of a preset (no two alike) and the management of the
// list (rename, remove), which works on its own copy until OK.
#pragma once

#include <QString>
#include <vector>

#include "camera_panel/sequencer.h"
#include "platform/ui/dialog.h"

class QTableWidget;

namespace kcam {

class CSequencerNameDlg : public ui::Dialog {
 public:
  CSequencerNameDlg(const std::vector<NamedStepList>* presets, const std::u16string& initial,
                    QWidget* parent = nullptr);
  std::u16string name;  // the entered name on IDOK

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const std::vector<NamedStepList>* presets_;
  std::u16string initial_;
};

class CSequencerManDlg : public ui::Dialog {
 public:
  explicit CSequencerManDlg(QWidget* parent = nullptr);
  std::vector<NamedStepList>& presets() { return presets_; }
  QTableWidget* list() const { return list_; }
  void RefillPresetNameList();
  void OnRename();
  void OnRemove();
  void OnSelectionChanged();
  static const ui::CommandTable kCommands;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  const ui::CommandTable& commands() const override { return kCommands; }

 private:
  int selected_row() const;
  std::vector<NamedStepList> presets_;
  QTableWidget* list_ = nullptr;
};

}  // namespace kcam
