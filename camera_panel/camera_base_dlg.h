// The base of every group of the camera pane: one way to see the current camera (the pane's
// record), one life cycle the pane drives, controls reached by id, texts translated by the
// group's resource name.
#pragma once

#include <QString>
#include <cstdint>

#include "app/shell/themed_dialog.h"
#include "camera_panel/camera_record.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace kcam {

class CCameraPane;

class CCameraBaseDlg : public kapp::CVisualManagerDialog {
 public:
  CCameraBaseDlg(const CameraRecord* record, const char16_t* template_name, QWidget* parent = nullptr);

  // Once, after the pane made the group: texts in the current language, then the camera's values.
  virtual void InitDialogLayout();
  // Every camera change, before UpdateControls: let go of what was registered with the camera.
  virtual void DetachCamera() {}
  // Show the current camera's values; enable what its kind and capabilities allow.
  virtual void UpdateControls() {}
  // The state word had bits set (set) or cleared.
  virtual void OnStateFlags(bool /*set*/, std::uint32_t /*bits*/) {}
  // The camera's values changed outside the group (a preset, an event, Defaults).
  virtual void ReadValues(int /*flag*/) {}

  QWidget* item(int id) const;
  bool ready() const { return ready_; }
  const char16_t* template_name() const { return template_name_; }
  void set_owner(CCameraPane* pane) { owner_ = pane; }
  CCameraPane* owner() const { return owner_; }

 protected:
  const CameraRecord& cam() const { return *rec_; }
  IQuilmar* native() const { return rec_->native(); }
  // Controls with their ids (the English text is replaced by the language's when it has one).
  QCheckBox* add_check(int id, const QString& text);
  QRadioButton* add_radio(int id, const QString& text);
  QPushButton* add_button(int id, const QString& text);
  QSlider* add_slider(int id);
  QLabel* add_value_text(int id);
  void enable(int id, bool on);
  void check(int id, bool on);
  bool checked(int id) const;
  // Selects exactly one of a set of radio buttons (id 0: none).
  void select_radio(std::initializer_list<int> ids, int selected);
  // The camera did not take a value: the control has snapped back, a tip beside it says so.
  void SayRefused(int id);

 private:
  const CameraRecord* rec_;
  const char16_t* template_name_;
  CCameraPane* owner_ = nullptr;
  bool ready_ = false;
};

}  // namespace kcam
