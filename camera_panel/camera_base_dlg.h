// The base of every group of the camera pane: one way to see the current camera (the pane's
// record), one life cycle the pane drives, controls reached by id, texts translated by the
// group's resource name.
#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "camera_panel/camera_record.h"
#include "kit/themed_dialog.h"

class QAbstractButton;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace kcam {

class CCameraPane;

// A control that follows the group's width: its id, its mode (kAnchor* of camera_panel_ids.h) and
// where it sat when the group was laid out at its own width.
struct ControlAnchor {
  int id = 0;
  int mode = 0;
  QRect rect;
};

// Where a control laid out at `at` in a group `layout_width` wide goes when the group is `width`
// wide. Widths may come out negative; an unknown mode leaves the control where it was.
QRect anchored_rect(int mode, const QRect& at, int layout_width, int width);

// One labelled slider of a group: its label's, value text's and slider's ids and the label's text.
struct SliderRow {
  int label = 0, text = 0, slider = 0;
  QString caption;
};
// How a slider grid's value texts start: their first text and the widest one they must hold
// (null: only as wide as their text).
struct ValueTextLook {
  const char* first = nullptr;
  const char* widest = nullptr;
};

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
  // Puts the anchored controls where their modes say for the current width.
  virtual void RepositionControls();

  // Adds (control id, mode) pairs, in order; the places are taken when the group is laid out.
  void AddAnchors(std::initializer_list<std::pair<int, int>> pairs);
  const std::vector<ControlAnchor>& anchors() const { return anchors_; }
  // The width the anchored places were recorded at (0 before the group was first laid out).
  int layout_width() const { return layout_width_; }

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
  // Lays `rows` into `g` from grid row `row` on, each label beside its value text and its slider
  // below both; `wire(i, slider, text)` then sets up row i's slider. Returns the grid row after them.
  int add_slider_rows(QGridLayout* g, int row, const std::vector<SliderRow>& rows, const ValueTextLook& look,
                      const std::function<void(int, QSlider*, QLabel*)>& wire);
  // A radio button per choice (id, text) in `g`, `columns` to a grid row from the top; a click on
  // the i-th runs `clicked(i)`.
  void add_radio_grid(QGridLayout* g, const std::vector<std::pair<int, QString>>& choices, int columns,
                      const std::function<void(int)>& clicked);
  void enable(int id, bool on);
  void check(int id, bool on);
  bool checked(int id) const;
  // Selects exactly one of a set of radio buttons (id 0: none).
  void select_radio(std::initializer_list<int> ids, int selected);
  // The camera did not take a value: the control has snapped back, a tip beside it says so.
  void SayRefused(int id);
  bool event(QEvent* e) override;

 private:
  void RecordLayout();
  void PlaceAnchoredControls();
  void OnAnchoredControlMoved();

  const CameraRecord* rec_;
  const char16_t* template_name_;
  CCameraPane* owner_ = nullptr;
  bool ready_ = false;
  std::vector<ControlAnchor> anchors_;
  int layout_width_ = 0;
  bool placing_ = false;
  bool replace_pending_ = false;
  QObject* watch_ = nullptr;  // sees anchored controls moved or sized from elsewhere
};

}  // namespace kcam
