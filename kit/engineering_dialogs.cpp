/*
 * Builds two dialogs from static control tables and moves values between their controls and
 * callable hooks. The switches dialog fills its controls from engine_switches() and the camera
 * SDK's flag word when it opens, and writes nothing back until OK, which passes the settings to
 * whichever hooks are set. The vendor request dialog turns hexadecimal text into a VendorRequest,
 * hands it to send, and shows the result code and any bytes read in place, so one opening can
 * serve many requests.
 */
#include "kit/engineering_dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "kit/identity.h"
#include "kit/outside_libraries.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/edit_up_down.h"
#include "platform/ui/message_box.h"

namespace kapp {

namespace {

constexpr int kFrameRateRow = 5;  // the edit, with its arrows beside it
constexpr ui::ControlSpec kSecretControls[] = {
    {-1, ui::ControlKind::group, u"Factory Mode", 0, 0, 2, 3},
    {kSecretDisable, ui::ControlKind::radio, u"&Disable", 1, 0},
    {kSecretEnable, ui::ControlKind::radio, u"&Enable", 1, 1},
    {-1, ui::ControlKind::label, u"De&mosaic:", 2, 0},
    {kSecretDemosaic, ui::ControlKind::combo, u"", 2, 1, 1, 2},
    {-1, ui::ControlKind::label, u"Dbg&View:", 3, 0},
    {kSecretDbgView, ui::ControlKind::combo, u"", 3, 1, 1, 2},
    {kSecretRtp, ui::ControlKind::check, u"&Rtp over Rtsp (TCP)", 4, 0, 1, 3},
    {-1, ui::ControlKind::label, u"&Frame rate (%):", kFrameRateRow, 0},
    {kSecretFrameRate, ui::ControlKind::edit, u"", kFrameRateRow, 1},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 6, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 6, 2},
};
constexpr ui::DialogTemplate kSecretTemplate{347, u"IDD_SECRET", u"Secret", kSecretControls};

// The result label has a real id, unlike the other labels, because OnOK rewrites its text. Ids
// need to be unique only within one dialog: kVenDirection and kSecretDemosaic are both 1143.
constexpr ui::ControlSpec kVenReqControls[] = {
    {-1, ui::ControlKind::label, u"&Direction:", 0, 0},
    {kVenDirection, ui::ControlKind::combo, u"", 0, 1},
    {-1, ui::ControlKind::label, u"&Request:", 1, 0},
    {kVenRequest, ui::ControlKind::edit, u"", 1, 1},
    {-1, ui::ControlKind::label, u"&Value:", 2, 0},
    {kVenValue, ui::ControlKind::edit, u"", 2, 1},
    {-1, ui::ControlKind::label, u"&Index:", 3, 0},
    {kVenIndex, ui::ControlKind::edit, u"", 3, 1},
    {-1, ui::ControlKind::label, u"&Length:", 4, 0},
    {kVenLength, ui::ControlKind::edit, u"", 4, 1},
    {-1, ui::ControlKind::label, u"&Buffer:", 5, 0},
    {kVenBuffer, ui::ControlKind::edit, u"", 5, 1},
    {kVenObscure, ui::ControlKind::check, u"&Obscure", 6, 1},
    {kVenResult, ui::ControlKind::label, u"RESULT:", 7, 0, 1, 2},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"&Send", 8, 0},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 8, 1},
};
constexpr ui::DialogTemplate kVenReqTemplate{1598, u"IDD_VENREQ", u"VenReq", kVenReqControls};

// Takes both letter cases, so 'b' and 'B' give 11; -1 marks any other character and leaves the
// caller to decide what it counts as.
int hex_digit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

}  // namespace

// One instance for the whole process, made on the first call; hooks assigned through this
// reference are what the dialog sees the next time it opens or is confirmed.
EngineSwitches& engine_switches() {
  static EngineSwitches s;
  return s;
}

CSecretDlg::CSecretDlg(QWidget* parent) : ui::Dialog(kSecretTemplate, parent) {}

bool CSecretDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const EngineSwitches& e = engine_switches();
  CheckDlgButton(FactoryModeOff ? kSecretDisable : kSecretEnable, true);
  auto* demosaic = control_as<QComboBox>(kSecretDemosaic);
  // The order is the engine's numbering, 0 to 3: the index itself is passed to put_demosaic, so a
  // new entry must not shift the others.
  demosaic->addItems({"BILINEAR", "VNG", "PPG", "AHD"});
  auto* dbg = control_as<QComboBox>(kSecretDbgView);
  dbg->addItems({"None", "Error", "Verbose"});
  const std::uint32_t flags = camera_sdk_functions().get_private_flag ? camera_sdk_functions().get_private_flag() : 0;
  // Verbose wins when both bits are set: flags of 0x300 select entry 2, 0x100 alone selects entry
  // 1.
  dbg->setCurrentIndex((flags & kSdkVerboseTrace) ? 2 : (flags & kSdkErrorTrace) ? 1 : 0);
  CheckDlgButton(kSecretRtp, RtpOverRtsp);
  auto* rate = control_as<QLineEdit>(kSecretFrameRate);
  rate->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), rate));
  // Without a getter the edit starts at 100 percent. The text must be in place before the arrows
  // are made, since their starting value is read from it.
  rate->setText(QString::number(e.get_frame_rate ? e.get_frame_rate() : 100));
  // Arrows step the rate within the engine's range; what is typed is sent as typed.
  if (!findChild<QWidget*>(QString::number(kSecretFrameRateSpin)))
    if (ui::EditUpDown* spin = ui::EditUpDown::integer(rate, kFrameRateSpinMin, kFrameRateSpinMax, rate->text().toLongLong());
        spin && spin->arrows())
      spin->arrows()->setObjectName(QString::number(kSecretFrameRateSpin));
  // The clamp keeps a number outside the list from leaving the combo without a selection: 7 shows
  // AHD, -1 shows BILINEAR.
  demosaic->setCurrentIndex(e.get_demosaic ? std::clamp(e.get_demosaic(), 0, 3) : 0);
  return true;
}

void CSecretDlg::OnOK() {
  const EngineSwitches& e = engine_switches();
  FactoryModeOff = IsDlgButtonChecked(kSecretDisable);
  if (e.factory_mode) e.factory_mode(!FactoryModeOff);
  // The first argument holds the new bits and the second the mask of bits concerned, so switching
  // factory mode leaves the trace bits out of the call.
  if (pellind_pri_flag) pellind_pri_flag(FactoryModeOff ? 0 : kNetFactoryMode, kNetFactoryMode);
  auto sdk = camera_sdk_functions().put_private_flag;
  switch (control_as<QComboBox>(kSecretDbgView)->currentIndex()) {
    case 2:  // an earlier error bit of the camera SDK stays as it was
      if (sdk) sdk(kSdkVerboseTrace, kSdkVerboseTrace);
      if (pellind_pri_flag) pellind_pri_flag(kNetVerboseTrace, kNetVerboseTrace);
      if (e.uvc_trace) e.uvc_trace(true);
      break;
    case 1:
      // The mask covers both bits so that a verbose bit set earlier goes off; otherwise the dialog
      // would show Verbose again at its next opening.
      if (sdk) sdk(kSdkErrorTrace, kSdkErrorTrace | kSdkVerboseTrace);
      if (pellind_pri_flag) pellind_pri_flag(kNetErrorTrace, kNetErrorTrace | kNetVerboseTrace);
      if (e.uvc_trace) e.uvc_trace(true);
      break;
    default:
      if (sdk) sdk(0, kSdkErrorTrace | kSdkVerboseTrace);
      if (pellind_pri_flag) pellind_pri_flag(0, kNetErrorTrace | kNetVerboseTrace);
      if (e.uvc_trace) e.uvc_trace(false);
  }
  RtpOverRtsp = IsDlgButtonChecked(kSecretRtp);
  if (pellind_pri_flag) pellind_pri_flag(RtpOverRtsp ? kNetRtpOverRtsp : 0, kNetRtpOverRtsp);
  // The validator lets the edit be empty, and toUInt then yields 0, which is what the engine
  // receives.
  if (e.set_frame_rate) e.set_frame_rate(GetDlgItemText(kSecretFrameRate).toUInt());
  if (e.put_demosaic) e.put_demosaic(control_as<QComboBox>(kSecretDemosaic)->currentIndex());
  ui::Dialog::OnOK();
}

CVenReqDlg::CVenReqDlg(QWidget* parent) : ui::Dialog(kVenReqTemplate, parent) {}

const ui::CommandTable CVenReqDlg::kCommands(&ui::Dialog::kCommands, {});

bool CVenReqDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto* dir = control_as<QComboBox>(kVenDirection);
  dir->addItems({"OUT", "IN"});
  dir->setCurrentIndex(0);
  return true;
}

// Reads a field as hexadecimal, with or without a 0x prefix: "10" gives 16, and an empty field
// gives 0. On failure the user is told, value stays untouched and the caller must stop.
bool CVenReqDlg::read_hex(int id, std::uint32_t& value, std::uint32_t max) {
  const QString t = GetDlgItemText(id).trimmed();
  bool ok = true;
  const qulonglong v = t.isEmpty() ? 0 : t.toULongLong(&ok, 16);
  // A length beyond what one control transfer carries is refused like any unreadable number.
  if (!ok || v > max) {
    FailValidation(id, u"ids_inputv", ui::MB_ICONINFORMATION);
    return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

void CVenReqDlg::OnOK() {
  if (!send) return;
  VendorRequest r;
  std::uint32_t request = 0, value = 0, index = 0, length = 0;
  // The checks stop at the first bad field, so the user gets one message at a time and nothing is
  // sent.
  if (!read_hex(kVenRequest, request, 0xFFFFFFFF) || !read_hex(kVenValue, value, 0xFFFFFFFF) ||
      !read_hex(kVenIndex, index, 0xFFFFFFFF) || !read_hex(kVenLength, length, kVendorRequestMaxLength))
    return;
  r.scramble = IsDlgButtonChecked(kVenObscure);
  r.direction = control_as<QComboBox>(kVenDirection)->currentIndex() == 1 ? 1 : 0;
  // Only the low bits that fit the request's fields are kept: a typed 1FF goes out as request FF,
  // and value and index keep their low 16 bits.
  r.request = static_cast<std::uint8_t>(request & 0xFF);
  r.value = static_cast<std::uint16_t>(value);
  r.index = static_cast<std::uint16_t>(index);
  // Sized for both directions: for IN it is the zeroed room for the answer, for OUT the bytes that
  // the typed text does not reach stay 0.
  r.buffer.assign(length, 0);
  if (r.direction == 0 && length) {
    const QString hex = GetDlgItemText(kVenBuffer).trimmed();
    // Two digits make one byte, and the length field decides how many bytes go out. With length 3,
    // "1A2" gives 1A, 20, 00: the missing low digit counts as 0, as does a character that is not
    // hexadecimal.
    for (std::uint32_t i = 0; i < length && 2 * i < static_cast<std::uint32_t>(hex.size()); ++i) {
      const int hi = hex_digit(hex[2 * i]);
      const int lo = 2 * i + 1 < static_cast<std::uint32_t>(hex.size()) ? hex_digit(hex[2 * i + 1]) : 0;
      r.buffer[i] = static_cast<std::uint8_t>((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
    }
  }
  const std::optional<std::int32_t> sent = send(r);
  if (!sent) return;
  const std::int32_t hr = *sent;
  if (hr == 0) {
    if (r.direction == 1) {
      // Written in base 16 because read_hex reads this field again at the next Send.
      SetDlgItemText(kVenLength, QString::number(r.transferred, 16));
      QString bytes;
      // Bounded by the buffer as well as by the reported count, so a larger count cannot read past
      // the end.
      for (std::uint32_t i = 0; i < r.transferred && i < r.buffer.size(); ++i)
        bytes += QStringLiteral("%1").arg(r.buffer[i], 2, 16, QLatin1Char('0'));
      SetDlgItemText(kVenBuffer, bytes);
    }
    SetDlgItemText(kVenResult, QStringLiteral("HRESULT: OK"));
    return;
  }
  // Clears the bytes of an earlier answer, which could otherwise be taken for the result of this
  // failed read.
  if (r.direction == 1) SetDlgItemText(kVenBuffer, QString());
  // The cast to unsigned prints a negative code as its bit pattern: -1 shows as 0xffffffff, not
  // with a minus sign.
  SetDlgItemText(kVenResult,
                 hr == kGeneralFailure
                     ? QStringLiteral("HRESULT: FAIL")
                     : QStringLiteral("HRESULT: 0x%1").arg(static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0')));
}

}  // namespace kapp
