// The typed entry of an exposure time or a gain: small modal dialogs with a range line, the edits,
// OK and Cancel. They never touch a camera: the caller fills minimum, maximum and value, runs
// DoModal and reads result on IDOK. Nothing outside the caller's range ends a dialog with OK.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "platform/ui/dialog.h"

namespace kcam {

// Milliseconds with decimals (cameras up to one minute).
class CExposureTimeDlg : public ui::Dialog {
 public:
  CExposureTimeDlg();
  std::uint32_t minimum = 0, maximum = 0, value = 0, result = 0;
  // The edit's time in µs; messages only when asked.
  std::optional<std::uint32_t> ParseExposureTime(bool show_messages);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// Minutes, seconds, milliseconds and microseconds (cameras beyond one minute).
class CExposureTimeMinDlg : public ui::Dialog {
 public:
  CExposureTimeMinDlg();
  std::uint32_t minimum = 0, maximum = 0, value = 0, result = 0;
  std::optional<std::uint32_t> ParseExposureTime();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// Whole milliseconds (fbs and his devices).
class CExposureTimeFbsHisDlg : public ui::Dialog {
 public:
  CExposureTimeFbsHisDlg();
  std::uint32_t minimum = 0, maximum = 0, value = 0, result = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// Milliseconds with decimals, the value in µs (sam devices).
class CExposureTimeSamDlg : public ui::Dialog {
 public:
  CExposureTimeSamDlg();
  std::uint32_t minimum = 0, maximum = 0, value = 0, result = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// A whole gain value.
class CGainDlg : public ui::Dialog {
 public:
  CGainDlg();
  std::uint16_t minimum = 0, maximum = 0, value = 0, result = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// Reads an unsigned number from a control of dlg: empty reads 0; a number followed by other
// characters, or one beyond 16 bits, selects the control and says "ids_inputv".
bool ReadUnsignedItem(ui::Dialog& dlg, int id, std::uint16_t& out, int base);

// "12.5" for 12,500 µs, "12" for 12,000 µs.
QString FormatMilliseconds(std::uint32_t us);

}  // namespace kcam
