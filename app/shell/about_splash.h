// The About box and the splash picture shown while the program starts.
#pragma once

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/ui/dialog.h"

namespace kapp {

// The About box's controls.
enum AboutControl : int {
  kAboutLink = 1138,
  kAboutProduct = 1141,
  kAboutNotice = 1182,
  kAboutVersion = 1192,
  kAboutCompatibility = 1202,
  kAboutBuilt = 1177,
  kAboutTelephone = 1178,
  kAboutEmail = 1327,
  kAboutUpgrade = 1092,
};

class CAboutDlg : public ui::Dialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  static const ui::CommandTable kCommands;
  // The texts Ctrl+C copies, each line ended by "\r\n".
  QString CopyText() const;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;

 private:
  void OnUpgrade();
};

// The splash file: 28 key bytes, then a scrambled BMP file without colour table. The picture's
// rows must lie inside the file; anything else means no splash.
std::optional<std::vector<std::uint8_t>> descramble_splash(const std::vector<std::uint8_t>& file);
// The picture (information header and rows) of the splash file beside the program, or nothing.
std::optional<std::vector<std::uint8_t>> LoadSplashBitmap(const std::filesystem::path& file);
// The scrambling itself, its own inverse (the tool that makes splash files uses it too).
void scramble_splash_body(std::uint8_t* body, std::size_t length, const std::uint8_t key[28]);

// A borderless top-most window with the picture, gone after 2000 ms or at the first key or button
// press (the message filter dismisses it).
class CSplashWnd : public QWidget {
 public:
  explicit CSplashWnd(std::vector<std::uint8_t> bitmap);
  static constexpr int kShowMs = 2000;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
};

}  // namespace kapp
