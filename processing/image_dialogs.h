// The parameter dialogs of rotation by any angle, image size and the profile channel choice, and
// install_image_dialogs(), which gives the rotate and image-size commands their dialogs.
#pragma once

#include <QString>

#include "platform/ui/dialog.h"

namespace kviews {
class CVantorView;
}

namespace kproc {

// Settings of the resamplers: 0 bilinear, 1 bicubic.
int read_rotate_quality();
int read_scale_method();

// Angle, direction and quality; OK stays off until a direction is clicked or the angle edited.
class CRotateDlg : public ui::Dialog {
 public:
  explicit CRotateDlg(QWidget* parent = nullptr);
  int direction = 1;  // 1 clockwise, -1 counter-clockwise
  int quality = 0;
  float angle = 0;
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnDirection(std::uint32_t id);
  void OnAngleChanged();
  void OnQuality();
};

// New width and height, optionally keeping the proportion, and the resampling method.
class CScaleDlg : public ui::Dialog {
 public:
  CScaleDlg(int width, int height, int method, QWidget* parent = nullptr);
  bool constrain = true;
  double proportion;  // height / width
  int width, height;
  int start_width, start_height;
  int method;
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnConstrain();
  void OnWidthChanged();
  void OnHeightChanged();
  void OnReset();
  void OnMethod();

 private:
  void UpdateOk();
  static int proportional(int side, int to, int from);
  bool ready_ = false, busy_ = false;
};

// Which columns the profile's text export writes.
class CChannelDlg : public ui::Dialog {
 public:
  explicit CChannelDlg(QWidget* parent = nullptr);
  bool red = true, green = true, blue = true, brightness = true;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// The step names of the two commands.
QString rotate_step_name(int direction, float angle);
QString scale_step_name(int width, int height);

// Sets the rotate, image-size and pseudo-colour hooks (start-up, once).
void install_image_dialogs();

}  // namespace kproc
