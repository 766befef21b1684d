// The camera preset group: keep the native camera's settings under a name, load a kept preset or
// the factory settings, overwrite a preset with the current settings, and open the manager (which
// lives with the preset file in capture/, installed through `open_manager`).
#pragma once

#include <functional>
#include <string>

#include "camera_panel/camera_base_dlg.h"
#include "platform/ui/dialog.h"

struct IQuilmarPreset;
class QComboBox;

namespace kcam {

// The warning box of a preset result (negative codes of the camera and the preset file).
void ShowPresetError(int code, QWidget* owner);
// The camera's preset interface, null when it does not answer.
IQuilmarPreset* preset_interface(IQuilmar* camera);
// A name as the name dialogs keep it: blanks trimmed at both ends, at most 127 characters.
std::u16string trimmed_preset_name(const QString& text);

// The name of a new preset: not the factory entry's, not one the camera has.
class CCameraPresetNameDlg : public ui::Dialog {
 public:
  CCameraPresetNameDlg(IQuilmarPreset* presets, QWidget* parent = nullptr);
  std::u16string name;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  IQuilmarPreset* presets_;
};

class CCameraPresetDlg : public CCameraBaseDlg {
 public:
  explicit CCameraPresetDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override { RefreshControls(0); }
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void RefreshControls(int index);
  void FillPresetCombo(int index);
  void OnPresetSelChange();
  void OnSave();
  void OnLoad();
  void OnOverwrite();
  void OnManage();
  QComboBox* combo() const { return combo_; }

  // The manager over the camera's presets; true after its OK.
  static inline std::function<bool(IQuilmarPreset* presets, QWidget* owner)> open_manager;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool load_allowed_for_factory(std::uint32_t busy_mask) const;
  QComboBox* combo_ = nullptr;
};

}  // namespace kcam
