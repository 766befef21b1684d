// The small dialogs of the Image and Options menus: brightness and contrast, colour balance,
// gamma and highlight/midtone/shadow with their live preview, the clipping fractions of the
// automatic corrections, the bit-count choices and the colour-channel choice; and two colour helpers.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "platform/ui/dialog.h"
#include "processing/preview.h"

namespace kviews {
class CVantorView;
}

namespace kproc {

class CNumEdit;
class CNumSpinCtrl;

// A dialog whose sliders preview their operation live on the view's image. It opens with OK
// disabled; every new slider position previews (on a worker), OK keeps the newest preview once it
// is on the view, Cancel puts the image back byte for byte.
class PreviewDialog : public ui::Dialog {
 public:
  struct Slider {
    int id;
    int value_text;  // the static that shows the position
  };
  PreviewDialog(const ui::DialogTemplate& tmpl, kviews::CVantorView* view, std::span<const Slider> sliders);
  LivePreview& preview() { return preview_; }
  int value(int slider_id) const;
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // The operation with all current values, to run on a copy of the image.
  virtual LivePreview::Operation MakeOperation() const = 0;
  // The value text of a slider position.
  virtual QString ValueText(int, int pos) const { return QString::number(pos); }
  // Previews only when a slider is released (the slow filters).
  virtual bool PreviewOnRelease() const { return false; }
  // Everything the operation depends on; OK previews once more when it changed since the last one.
  virtual std::vector<int> Params() const;
  // A slider moved to a new value, before its preview.
  virtual void OnValuesChanged() {}
  void SetSlider(int id, int min, int max, int pos, int tick);
  void PreviewNow();
  void OnSliderPosition(int id);
  void OnSliderReleased(int id);
  kviews::CVantorView* view_;
  std::span<const Slider> sliders_;
  std::map<int, int> values_;

 private:
  std::vector<int> last_params_;
  LivePreview preview_;
  bool closing_ = false;
};

class CAdjustBCDlg : public PreviewDialog {
 public:
  explicit CAdjustBCDlg(kviews::CVantorView* view);
  int brightness() const { return value(1389); }
  int contrast() const { return value(1223); }

 protected:
  bool OnInitDialog() override;
  LivePreview::Operation MakeOperation() const override;
};

class CAdjustColorDlg : public PreviewDialog {
 public:
  explicit CAdjustColorDlg(kviews::CVantorView* view);
  int mode() const { return mode_; }
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  LivePreview::Operation MakeOperation() const override;
  void OnMode(std::uint32_t id);
  void ApplyMode(int mode);
  int mode_ = 0;
};

class CAdjustGammaDlg : public PreviewDialog {
 public:
  explicit CAdjustGammaDlg(kviews::CVantorView* view);
  double gamma() const { return value(1217) / 10.0; }

 protected:
  bool OnInitDialog() override;
  LivePreview::Operation MakeOperation() const override;
  QString ValueText(int, int pos) const override;
};

class CAdjustHmsDlg : public PreviewDialog {
 public:
  explicit CAdjustHmsDlg(kviews::CVantorView* view);

 protected:
  bool OnInitDialog() override;
  LivePreview::Operation MakeOperation() const override;
};

// Color Quantize's bit count: 24, 8, 4 or 1.
class CClrQuantDlg : public ui::Dialog {
 public:
  CClrQuantDlg(int bits, QWidget* parent);
  int bits;
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnBits(std::uint32_t id);
};

// The filter sheet's question for another bit count (4 and 1 bit are offered but disabled).
class CColorBitsDlg : public ui::Dialog {
 public:
  CColorBitsDlg(int bits, QWidget* parent);
  int bits;
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnBits(std::uint32_t id);
};

// Filter Color's and Extract Color's channel: 1 red, 2 green, 3 blue.
class CColorDlg : public ui::Dialog {
 public:
  explicit CColorDlg(QWidget* parent);
  int channel = 1;
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnChannel(std::uint32_t id);
};

// Options > Auto Correction: the clipped fractions of Auto Level and Auto Contrast.
class CAutoClippingDlg : public ui::Dialog {
 public:
  explicit CAutoClippingDlg(QWidget* parent = nullptr);
  ~CAutoClippingDlg() override;
  // The four edits in the order low level, high level, low contrast, high contrast.
  CNumEdit* edit(int i) const { return edits_[static_cast<std::size_t>(i)]; }
  CNumSpinCtrl* spin(int i) const { return spins_[static_cast<std::size_t>(i)]; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  std::array<CNumEdit*, 4> edits_{};
  std::array<CNumSpinCtrl*, 4> spins_{};
};

// Runs the adjustment dialog of a command on the view; true (with the step's name) on OK.
bool RunAdjustDialog(std::uint32_t command, kviews::CVantorView* view, QString* step_name);

// Hue, saturation and lightness of an RGB colour, computed once.
struct ColorHsl {
  std::uint8_t red = 0, green = 0, blue = 0;
  float hue = 0, saturation = 0, lightness = 0;
  bool computed = false;
  void FromRgb();
};
// One channel of an HSL-to-RGB conversion, 0..255.
int HueToByte(float m1, float m2, float hue);

}  // namespace kproc
