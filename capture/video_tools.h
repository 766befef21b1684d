// Two tools of the Capture menu: Image Stacking (a video file stacked into one picture that opens
// in a new window) and Video Watermark (a BMP laid over the current live video by the engine).
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/corvane/corvane.h"
#include "platform/ui/dialog.h"

namespace kcap {

inline constexpr std::uint32_t kStackingCommand = 30253;
inline constexpr std::uint32_t kWatermarkCommand = 30985;

// The warning of a video that cannot be opened or started for stacking; it names the file.
QString stacking_start_failed_text(const std::string& path);

// The 32-bit bitmap (header and bottom-up B, G, R, alpha rows) the engine takes as a watermark,
// from a BMP file's bytes: a 24-bit file's key colour (its top-left pixel) becomes transparent, a
// 32-bit file is taken as it is. Empty with error 1 for an unreadable or malformed file, 2 for
// another depth.
enum WatermarkReadResult : int { kWatermarkOk = 0, kWatermarkBadFile = 1, kWatermarkWrongDepth = 2 };
std::vector<std::uint8_t> watermark_from_bmp(const std::vector<std::uint8_t>& file, int* error);

// A BMP path for the live video of one engine connection; an empty path removes the watermark.
class CWatermarkDlg : public ui::Dialog {
 public:
  CWatermarkDlg(HCorvane capture, QWidget* parent);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnBrowse();
  static const ui::CommandTable kCommands;
  const ui::CommandTable& commands() const override { return kCommands; }
  HCorvane capture_;
};

// The two commands: stacking on the main frame, the watermark on the live views.
void install_video_tools();

}  // namespace kcap
