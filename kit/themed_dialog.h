// The themed dialog base of the camera sidebar's groups: paints itself and its plain controls in
// the current style's colours and follows a style change at once, without being made again.
#pragma once

#include <QWidget>

class QAbstractButton;

namespace kapp {

class CVisualManagerDialog : public QWidget {
 public:
  explicit CVisualManagerDialog(QWidget* parent = nullptr);
  ~CVisualManagerDialog() override;

  // Takes the current style's colours; with refresh the controls that keep their own drawing
  // (sliders) are made to repaint in them.
  void ApplyTheme(bool refresh);

 protected:
  void hideEvent(QHideEvent* e) override;

 private:
  int listener_ = 0;
};

// Themes one control of a themed dialog: push buttons take the dialog's face and text colours in
// the Office-like styles; with refresh, sliders repaint by switching their state there and back.
void subclass_themed_control(QWidget* w, bool refresh);

// Resizes a check box or radio button, without moving it, to its glyph and text.
void fit_control_to_text(QAbstractButton* button);

}  // namespace kapp
