// Picking a channel's colour: a hue slider under a hue gradient, seven fixed colours and the dyes of
// the dye list, with the colour before the change beside the new one. The Add variant also offers
// "Background" (the channel keeps its own colours).
#pragma once

#include <QPushButton>
#include <QWidget>
#include <map>

#include "analysis/composite/dye_file.h"
#include "platform/ui/dialog.h"

class QSlider;

namespace kanalysis {

// A button that shows a colour inset 3 pixels in its frame (the button face while the flag is set).
class CExtraColorButton : public QPushButton {
 public:
  explicit CExtraColorButton(QWidget* parent = nullptr);
  std::uint32_t color() const { return color_; }
  void SetColor(std::uint32_t c, bool flag = false);
  bool flag() const { return flag_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::uint32_t color_ = 0x00C0C0C0;
  bool flag_ = false;
};

// A horizontal hue gradient: column x of w in entry min(359, x * 360 / w) of the hue table.
class CGradient : public QWidget {
 public:
  explicit CGradient(QWidget* parent = nullptr);
  void SetBaseColor(std::uint32_t c);
  const HueTable& FillHueTable() const { return table_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::uint32_t base_ = kHueBaseRed;
  HueTable table_{};
};

namespace picker_ids {
inline constexpr int kForFile = 1261, kGradient = 1117, kHue = 1263;
inline constexpr int kSelected = 1212, kSelectedText = 1268, kCurrent = 1219, kCurrentText = 1271;
inline constexpr int kDyeSwatch = 1209, kDyeCombo = 1280, kBackground = 1059;
}  // namespace picker_ids

struct FixedColour {
  int id;
  std::uint32_t color;
};
inline constexpr FixedColour kFixedColours[] = {
    {1174, 0x000000FF}, {1642, 0x0000FF00}, {1276, 0x00FF0000}, {1189, 0x0000FFFF},
    {1194, 0x00FFFF00}, {1199, 0x00FF00FF}, {1204, 0x00FFFFFF},
};

// "%s: %03d, %s: %03d, %s: %03d" of the translated component names.
QString ComponentText(std::uint32_t color);

class CDialogSelectColor : public ui::Dialog {
 public:
  enum Mode { kOpened = 0, kByHue = 1, kByFixed = 2, kByDye = 3 };
  CDialogSelectColor(const QString& name, std::uint32_t color, QWidget* parent = nullptr);
  std::uint32_t selected() const { return selected_; }
  std::uint32_t current() const { return current_; }
  int mode() const { return mode_; }
  QSlider* hue_slider() const { return slider_; }
  CExtraColorButton* swatch(int id) const;
  void Refresh();
  static const ui::CommandTable kTable;

 protected:
  CDialogSelectColor(const ui::DialogTemplate& t, const QString& name, std::uint32_t color, QWidget* parent);
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void SetPickingEnabled(bool on);

 private:
  void Build(int top_row);
  void OnHue(int pos);
  void OnFixed(std::uint32_t color);
  void OnDye();
  QString name_;
  int mode_ = kOpened;
  int dye_index_ = -1;
  std::uint32_t selected_, current_;
  CGradient* gradient_ = nullptr;
  QSlider* slider_ = nullptr;
  std::map<int, CExtraColorButton*> swatches_;
};

class CDialogAddChannel : public CDialogSelectColor {
 public:
  CDialogAddChannel(const QString& name, std::uint32_t color, QWidget* parent = nullptr);
  bool background_allowed = true;
  bool background = false;
  static const ui::CommandTable kAddTable;

 protected:
  const ui::CommandTable& commands() const override { return kAddTable; }
  bool OnInitDialog() override;

 private:
  void OnBackground();
};

}  // namespace kanalysis
