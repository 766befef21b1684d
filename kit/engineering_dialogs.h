// Two hidden dialogs for service staff, opened by accelerators while the space bar is held: the
// engine and trace switches, and one raw vendor request to the camera of the video window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/dialog.h"

namespace kapp {

// What the switches dialog reaches of the capture engine and the camera libraries; unset members
// leave their switch without effect.
struct EngineSwitches {
  std::function<void(bool on)> factory_mode;
  std::function<std::uint32_t()> get_frame_rate;  // percent
  std::function<void(std::uint32_t)> set_frame_rate;
  std::function<int()> get_demosaic;  // 0 bilinear .. 3 AHD
  std::function<void(int)> put_demosaic;
  std::function<void(bool on)> uvc_trace;  // the UVC camera library's trace
};
EngineSwitches& engine_switches();

// The trace bits of the camera SDK's and the network-camera library's private flag words.
inline constexpr std::uint32_t kSdkErrorTrace = 0x100;
inline constexpr std::uint32_t kSdkVerboseTrace = 0x200;
inline constexpr std::uint32_t kNetRtpOverRtsp = 0x01;
inline constexpr std::uint32_t kNetErrorTrace = 0x08;
inline constexpr std::uint32_t kNetVerboseTrace = 0x10;
inline constexpr std::uint32_t kNetFactoryMode = 0x20;

enum SecretControl : int {
  kSecretDisable = 1197,
  kSecretEnable = 1207,
  kSecretDemosaic = 1143,
  kSecretDbgView = 1147,
  kSecretRtp = 1355,
  kSecretFrameRate = 1041,
  kSecretFrameRateSpin = 1155,
};
// The frame rate's arrows run over this range (percent); the edit itself takes any digits.
inline constexpr int kFrameRateSpinMin = 1;
inline constexpr int kFrameRateSpinMax = 10000;

class CSecretDlg : public ui::Dialog {
 public:
  explicit CSecretDlg(QWidget* parent = nullptr);
  std::uint32_t (*pellind_pri_flag)(std::uint32_t, std::uint32_t) = nullptr;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// One vendor request; the answer's bytes land in buffer, transferred says how many.
struct VendorRequest {
  bool scramble = false;
  std::uint8_t request = 0;
  std::uint8_t direction = 0;  // 0 out, 1 in
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::vector<std::uint8_t> buffer;
  std::uint32_t transferred = 0;
};
// The largest request a control transfer carries.
inline constexpr std::uint32_t kVendorRequestMaxLength = 0xFFFF;
inline constexpr std::int32_t kGeneralFailure = static_cast<std::int32_t>(0x80004005);

enum VenReqControl : int {
  kVenDirection = 1143,
  kVenRequest = 1039,
  kVenValue = 1041,
  kVenIndex = 1050,
  kVenLength = 1057,
  kVenBuffer = 1044,
  kVenObscure = 1059,
  kVenResult = 1141,
};

class CVenReqDlg : public ui::Dialog {
 public:
  explicit CVenReqDlg(QWidget* parent = nullptr);
  // Sends the request to the camera; the result code (0 success), or none when there is no camera
  // to send to any more (the dialog then shows nothing new). Unset: nothing is sent.
  std::function<std::optional<std::int32_t>(VendorRequest&)> send;
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override;  // Send; the dialog stays open

 private:
  bool read_hex(int id, std::uint32_t& value, std::uint32_t max);
};

}  // namespace kapp
