/*
 * Builds and runs the modal dialogs for device controls, the watermark's place and angle, a
 * diagnosis, recording options and a broadcast address. Each run_ function makes its dialog on the
 * stack, calls DoModal and turns the result into its return value. The move, rotate and broadcast
 * dialogs edit their own copy, which the run_ function hands over after OK, while the recording
 * dialogs hold a reference to the caller's object and write to it in OnOK. Input that fails a
 * check leaves OnOK before the base version runs and before any result is stored. The property
 * dialog differs: it sends each change to the device at once, so Cancel has to send the old values
 * back.
 */
#include "outside/corvane/dialogs.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/ui/common_dialogs.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"

namespace corvane {

namespace {

// Lies below kFirstControl, so the button's id can never fall into the range that changed()
// serves.
constexpr int kDefaults = 1019;
constexpr int kFirstControl = 1100;  // each device control takes kIdsPerControl ids from here
constexpr int kIdsPerControl = 3;    // label, slider or check or combo, spin

// Control 0 owns ids 1100 to 1102 and control 1 owns 1103 to 1105. changed() turns an id back into
// an index by dividing, so these three functions and that division must stay in step.
int label_id(std::size_t i) { return kFirstControl + int(i) * kIdsPerControl; }
int main_id(std::size_t i) { return label_id(i) + 1; }
int spin_id(std::size_t i) { return label_id(i) + 2; }

// The template of a property dialog is made from the device's controls; it must outlive the
// dialog's base, so it is a base of its own that is built first.
struct PropertyTemplate {
  // The specs point into these strings, so neither the vector nor its strings may change once the
  // specs are made.
  std::vector<std::u16string> names;
  std::vector<ui::ControlSpec> specs;
  std::u16string caption;
  // Only a placeholder until the constructor has built the caption and specs that the real
  // template refers to.
  ui::DialogTemplate tmpl{0, u"", u"", {}};

  // Makes one row for each control: a check box alone, a label with a combo, or a label with a
  // slider and a spin box. The ids come from the index in the list, so a kind that needs fewer
  // than three controls leaves its other ids unused.
  PropertyTemplate(const QString& title, const std::vector<DeviceControl>& controls) {
    caption = title.toStdU16String();
    // All names are complete before the first c_str() is taken. If names were added while specs
    // were being made, a reallocation could leave earlier specs with dangling pointers, above all
    // for short strings that keep their characters inside the object.
    names.reserve(controls.size());
    for (const DeviceControl& c : controls) names.push_back(QString::fromStdString(c.name).toStdU16String() + u":");
    int row = 0;
    for (std::size_t i = 0; i < controls.size(); ++i, ++row) {
      const DeviceControl& c = controls[i];
      if (c.kind == DeviceControl::Kind::Boolean) {
        // The colon must go before c_str() is taken in the next statement: "Flip:" becomes "Flip".
        names[i].pop_back();  // a check box carries its own name
        specs.push_back({main_id(i), ui::ControlKind::check, names[i].c_str(), row, 1, 1, 2});
        continue;
      }
      specs.push_back({label_id(i), ui::ControlKind::label, names[i].c_str(), row, 0});
      if (c.kind == DeviceControl::Kind::Menu) {
        specs.push_back({main_id(i), ui::ControlKind::combo, u"", row, 1, 1, 2});
      } else {
        specs.push_back({main_id(i), ui::ControlKind::slider, u"", row, 1});
        specs.push_back({spin_id(i), ui::ControlKind::spin, u"", row, 2});
      }
    }
    // After the loop row equals the number of controls, so the buttons stand on the row below the
    // last one, or on row 0 when the list is empty.
    specs.push_back({kDefaults, ui::ControlKind::button, u"&Defaults", row, 0});
    specs.push_back({static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", row, 1});
    specs.push_back({static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", row, 2});
    tmpl = ui::DialogTemplate{5001, u"IDD_DEVICEPROPERTIES", caption.c_str(), specs};
  }
};

// Shows a device's controls and passes every user change to the callback straight away. Changes
// come in through one id range in the command table and reach changed(), which corrects the value,
// shows it and then sends it.
class PropertyDialog final : private PropertyTemplate, public ui::Dialog {
 public:
  // The order of initialization matters here. PropertyTemplate is the first base and reads the
  // list before it is moved into controls_, and entries() needs the size of controls_, so that
  // member must stay declared before table_.
  PropertyDialog(const QString& title, std::vector<DeviceControl> controls, SetControl set, QWidget* owner)
      : PropertyTemplate(title, controls),
        ui::Dialog(PropertyTemplate::tmpl, owner),
        controls_(std::move(controls)),
        set_(std::move(set)),
        table_(&ui::Dialog::kCommands, entries()) {}

 protected:
  const ui::CommandTable& commands() const override { return table_; }

  // The base version runs before any control is touched, as in the other dialogs here. The opening
  // values are only shown, not sent to the device.
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    for (std::size_t i = 0; i < controls_.size(); ++i) show_value(i, controls_[i].value);
    return true;
  }

  // Changes have already reached the device by now, so cancelling means sending values again. This
  // works because nothing writes to controls_ after construction: its value fields still hold the
  // opening state. Every control is sent, changed or not.
  void OnCancel() override {
    // What the device had when the dialog opened.
    for (const DeviceControl& c : controls_) set_(c.id, c.value);
    ui::Dialog::OnCancel();
  }

 private:
  // Routes four notification codes for the whole id block to changed(), and the Defaults button to
  // defaults(). The table is built per object because the end of the range depends on the number
  // of controls: two controls give 1100 to 1105.
  std::vector<ui::CommandTable::Entry> entries() {
    std::vector<ui::CommandTable::Entry> e;
    // With no controls last is 1099, below first. The std::max below then keeps the range valid as
    // the single id 1100, and changed() rejects that id because index 0 is past the end.
    const int first = kFirstControl, last = kFirstControl + int(controls_.size()) * kIdsPerControl - 1;
    auto on = [&](std::uint32_t code) {
      e.push_back({std::uint32_t(first),
                   std::uint32_t(std::max(first, last)),
                   code,
                   [](ui::CommandTarget* t, std::uint32_t id) { static_cast<PropertyDialog*>(t)->changed(int(id)); },
                   {}});
    };
    on(ui::TB_POSITION);
    on(ui::SPN_CHANGE);
    on(ui::BN_CLICKED);
    on(ui::CBN_SELCHANGE);
    e.push_back({std::uint32_t(kDefaults),
                 std::uint32_t(kDefaults),
                 ui::BN_CLICKED,
                 [](ui::CommandTarget* t, std::uint32_t) { static_cast<PropertyDialog*>(t)->defaults(); },
                 {}});
    return e;
  }

  // Puts a value on screen without telling the device. showing_ is raised for the whole update, so
  // notifications caused by setting the controls are dropped in changed() instead of coming back
  // as user input.
  void show_value(std::size_t i, int v) {
    const DeviceControl& c = controls_[i];
    showing_ = true;
    switch (c.kind) {
      case DeviceControl::Kind::Boolean: CheckDlgButton(main_id(i), v != 0); break;
      case DeviceControl::Kind::Menu:
        if (auto* cb = control_as<QComboBox>(main_id(i))) {
          // The combo is filled the first time it is shown; later calls find items there and only
          // move the selection. Each item carries the device's value as its data, since menu
          // values need not match positions in the list.
          if (cb->count() == 0)
            for (const auto& [value, text] : c.items) cb->addItem(QString::fromStdString(text), value);
          // findData gives -1 for a value that is not in the menu, and the first entry is then
          // selected.
          cb->setCurrentIndex(std::max(0, cb->findData(v)));
        }
        break;
      case DeviceControl::Kind::Integer:
        // The ranges go in before the positions, so that the value is applied against the device's
        // own limits.
        SetRange(main_id(i), c.minimum, c.maximum);
        SetRange(spin_id(i), c.minimum, c.maximum);
        SetPos(main_id(i), v);
        SetPos(spin_id(i), v);
        break;
    }
    showing_ = false;
  }

  // Handles a user change in any control of the block. The corrected value is shown before it is
  // sent, which also brings the slider and the spin box of an integer control to the same number.
  void changed(int id) {
    if (showing_) return;
    // Any of a control's three ids leads to the same index: 1104 and 1105 both give 1, as (1104 -
    // 1100) / 3 and (1105 - 1100) / 3.
    const std::size_t i = std::size_t((id - kFirstControl) / kIdsPerControl);
    if (i >= controls_.size()) return;
    const DeviceControl& c = controls_[i];
    int v = 0;
    switch (c.kind) {
      case DeviceControl::Kind::Boolean: v = IsDlgButtonChecked(main_id(i)) ? 1 : 0; break;
      case DeviceControl::Kind::Menu:
        if (auto* cb = control_as<QComboBox>(main_id(i))) v = cb->currentData().toInt();
        break;
      case DeviceControl::Kind::Integer: {
        // Reads the control that sent the notification, slider or spin box, because the other one
        // still has the old value.
        v = GetPos(id);
        // The device's step: a value between steps goes to the nearer one.
        if (c.step > 1) v = c.minimum + int(std::lround(double(v - c.minimum) / c.step)) * c.step;
        // Rounding can pass the maximum when the range is not a whole number of steps. From 0 to
        // 100 in steps of 40, a 100 is 2.5 steps, rounds to 3 and gives 120, which is brought back
        // to 100.
        v = std::clamp(v, c.minimum, c.maximum);
        break;
      }
    }
    show_value(i, v);
    set_(c.id, v);
  }

  // Shows and sends each default at once. The opening values in controls_ stay as they were, so
  // Cancel can still undo this.
  void defaults() {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      show_value(i, controls_[i].default_value);
      set_(controls_[i].id, controls_[i].default_value);
    }
  }

  // Holds the values from before the dialog opened and is not updated by edits; OnCancel relies on
  // that.
  std::vector<DeviceControl> controls_;
  SetControl set_;
  ui::CommandTable table_;
  // True only while show_value() runs. It is a plain flag and not a counter, so show_value() must
  // not be nested.
  bool showing_ = false;
};

enum : int { kMoveX = 1001, kMoveY, kAngle };
// The watermark's place can lie beyond the frame on either side.
constexpr int kMaxOffset = 100000;

constexpr ui::ControlSpec kMoveControls[] = {
    {-1, ui::ControlKind::label, u"&Horizontal (pixels):", 0, 0},
    {kMoveX, ui::ControlKind::spin, u"", 0, 1, 1, 2},
    {-1, ui::ControlKind::label, u"&Vertical (pixels):", 1, 0},
    {kMoveY, ui::ControlKind::spin, u"", 1, 1, 1, 2},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 2, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 2, 2},
};
constexpr ui::DialogTemplate kMoveTemplate{5002, u"IDD_WATERMOVE", u"Move Watermark", kMoveControls};

constexpr ui::ControlSpec kRotateControls[] = {
    {-1, ui::ControlKind::label, u"&Angle (degrees):", 0, 0},
    {kAngle, ui::ControlKind::edit, u"", 0, 1, 1, 2},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 1, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kRotateTemplate{5003, u"IDD_WATERROTATE", u"Rotate Watermark", kRotateControls};

// Edits a whole-pixel offset. x and y start as the caller's values and change only in OnOK, so
// they can be read after DoModal returns.
class MoveDialog final : public ui::Dialog {
 public:
  MoveDialog(int x, int y, QWidget* owner) : ui::Dialog(kMoveTemplate, owner), x(x), y(y) {}
  int x, y;

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    // Set before the positions, since a watermark may have a negative offset or one larger than
    // the frame.
    for (int id : {int(kMoveX), int(kMoveY)}) SetRange(id, -kMaxOffset, kMaxOffset);
    SetPos(kMoveX, x);
    SetPos(kMoveY, y);
    return true;
  }
  void OnOK() override {
    x = GetPos(kMoveX);
    y = GetPos(kMoveY);
    ui::Dialog::OnOK();
  }
};

// Edits an angle kept as an integer in thousandths of a degree: 12500 is shown as 12.500.
class RotateDialog final : public ui::Dialog {
 public:
  RotateDialog(int thousandths, QWidget* owner) : ui::Dialog(kRotateTemplate, owner), thousandths(thousandths) {}
  int thousandths;

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    SetDlgItemText(kAngle, QString::number(thousandths / 1000.0, 'f', 3));
    return true;
  }
  void OnOK() override {
    bool ok = false;
    const double degrees = GetDlgItemText(kAngle).trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok || !std::isfinite(degrees) || std::fabs(degrees) > 360.0)
      return FailValidation(kAngle, u"ids_angleinvalid", ui::MB_ICONINFORMATION);
    // Rounds instead of truncating, because a product such as degrees * 1000 can land just below
    // the whole number that was meant.
    thousandths = int(std::lround(degrees * 1000.0));
    ui::Dialog::OnOK();
  }
};

constexpr int kDiagnosisText = 1001;
constexpr int kDiagnosisRename = 1002;
constexpr ui::ControlSpec kDiagnosisControls[] = {
    {kDiagnosisText, ui::ControlKind::label, u"", 0, 0, 1, 2},
    {kDiagnosisRename, ui::ControlKind::button, u"&Rename Camera...", 1, 0},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"&Close", 1, 1},
};
constexpr ui::DialogTemplate kDiagnosisTemplate{5004, u"IDD_DIAGNOSE", u"Diagnosis", kDiagnosisControls};

// Shows text lines and may offer a rename. The button closes the dialog with its own id as the
// result, and run_diagnosis_dialog() compares DoModal's result with that id to tell the caller
// that a rename is wanted.
class DiagnosisDialog final : public ui::Dialog {
 public:
  DiagnosisDialog(QStringList lines, bool can_rename, QWidget* owner)
      : ui::Dialog(kDiagnosisTemplate, owner), lines_(std::move(lines)), can_rename_(can_rename) {}
  static const ui::CommandTable kTable;
  void OnRename() { EndDialog(kDiagnosisRename); }

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    if (QWidget* b = control(kDiagnosisRename)) b->setVisible(can_rename_);
    if (auto* l = control_as<QLabel>(kDiagnosisText)) {
      // Without this, QLabel guesses the format, and a line containing something like a tag could
      // be drawn as rich text.
      l->setTextFormat(Qt::PlainText);
      l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      l->setText(lines_.join(QLatin1Char('\n')));
    }
    return true;
  }

 private:
  QStringList lines_;
  bool can_rename_;
};
const ui::CommandTable DiagnosisDialog::kTable(&ui::Dialog::kCommands,
                                               {ui::on_command(kDiagnosisRename, &DiagnosisDialog::OnRename)});

}  // namespace

// Returns DoModal's code unchanged. By then the device already has its final values, since edits
// were sent as they were made and Cancel has sent the opening ones back.
int run_property_dialog(const QString& title, std::vector<DeviceControl> controls, const SetControl& set,
                        QWidget* owner) {
  PropertyDialog d(title, std::move(controls), set, owner);
  return d.DoModal();
}

// x and y are written only after OK; on any other result they keep the caller's values.
bool run_watermark_move_dialog(int& x, int& y, QWidget* owner) {
  MoveDialog d(x, y, owner);
  if (d.DoModal() != int(ui::IDOK)) return false;
  x = d.x;
  y = d.y;
  return true;
}

bool run_watermark_rotate_dialog(int& thousandths, QWidget* owner) {
  RotateDialog d(thousandths, owner);
  if (d.DoModal() != int(ui::IDOK)) return false;
  thousandths = d.thousandths;
  return true;
}

bool run_diagnosis_dialog(const QStringList& lines, bool can_rename, QWidget* owner) {
  DiagnosisDialog d(lines, can_rename, owner);
  return d.DoModal() == kDiagnosisRename;
}

namespace {

// The order is part of the data: RecordFileOptions::type is an index into this table, through the
// combo that is filled from it. Moving a row would change what an existing index means.
constexpr RecordType kRecordTypes[] = {
    {u"mp4", u"MP4 (H.264)"},
    {u"avi", u"AVI (MJPEG)"},
    {u"ser", u"SER"},
};

enum RecordControl : int { kRecPrefix = 1012, kRecType = 1015, kRecFolder = 1039, kRecBrowse = 1040 };
constexpr ui::ControlSpec kFileControls[] = {
    {-1, ui::ControlKind::label, u"File &prefix:", 0, 0},
    {kRecPrefix, ui::ControlKind::edit, u"", 0, 1, 1, 2},
    {-2, ui::ControlKind::label, u"File &type:", 1, 0},
    {kRecType, ui::ControlKind::combo, u"", 1, 1, 1, 2},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 2, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 2, 2},
};
constexpr ui::DialogTemplate kFileTemplate{5011, u"IDD_RECORDFILEOPTIONS", u"File Name Options", kFileControls};
constexpr ui::ControlSpec kDirControls[] = {
    {-1, ui::ControlKind::label, u"&Directory:", 0, 0},
    {kRecFolder, ui::ControlKind::edit, u"", 0, 1},
    {kRecBrowse, ui::ControlKind::button, u"&Browse...", 0, 2},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 1, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kDirTemplate{5012, u"IDD_RECORDDIROPTIONS", u"Directory Options", kDirControls};

enum RecordNameControl : int { kRecName = 1412, kRecNoAsk = 1059 };
constexpr ui::ControlSpec kNameControls[] = {
    {-1, ui::ControlKind::label, u"&Name:", 0, 0},
    {kRecName, ui::ControlKind::edit, u"", 0, 1, 1, 2},
    {kRecNoAsk, ui::ControlKind::check, u"&Do not ask again", 1, 1, 1, 2},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 2, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 2, 2},
};
constexpr ui::DialogTemplate kNameTemplate{5014, u"IDD_RECORDRENAME", u"Recording Name", kNameControls};

constexpr int kBroadcastSourceEdit = 1039;
constexpr ui::ControlSpec kBroadcastControls[] = {
    {-1, ui::ControlKind::label, u"&Address:", 0, 0},
    {kBroadcastSourceEdit, ui::ControlKind::edit, u"", 0, 1, 1, 2},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 1, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kBroadcastTemplate{5013, u"IDD_OPENBROADCAST", u"Open Broadcast", kBroadcastControls};
// What the stream reader opens; anything else (a file path among them) is refused here.
constexpr const char* kBroadcastSchemes[] = {"udp://",  "rtp://",   "rtsp://", "rtsps://",
                                             "http://", "https://", "rtmp://", "rtmps://"};

// Asks for a stream address. The address member starts as the last one used and is replaced only
// when the new one passes the check in OnOK.
class BroadcastSourceDialog final : public ui::Dialog {
 public:
  BroadcastSourceDialog(const std::u16string& last, QWidget* owner)
      : ui::Dialog(kBroadcastTemplate, owner), address(last) {}
  std::u16string address;

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    SetDlgItemText(kBroadcastSourceEdit, QString::fromStdU16String(address));
    control_as<QLineEdit>(kBroadcastSourceEdit)
        ->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40);
    return true;
  }
  void OnOK() override {
    const QString a = GetDlgItemText(kBroadcastSourceEdit).trimmed();
    // Used only for the comparison; the address is stored as typed, since paths and user names can
    // depend on case.
    const QString lower = a.toLower();
    bool known = false;
    for (const char* s : kBroadcastSchemes)
      known = known || (lower.startsWith(QLatin1String(s)) && a.size() > int(std::strlen(s)));
    if (!known)
      return FailValidation(kBroadcastSourceEdit, u"ids_broadcastaddress", ui::MB_OK | ui::MB_ICONINFORMATION);
    address = a.toStdU16String();
    ui::Dialog::OnOK();
  }
};

// What a file name cannot hold.
bool has_forbidden_char(const QString& text) {
  // Both slashes and the colon are in the set, so accepted text cannot contain a path separator.
  // Empty text passes, and callers that need a name must test for that themselves.
  for (QChar c : text)
    if (QStringLiteral("<>:\"/\\|?*").contains(c)) return true;
  return false;
}

// Edits the prefix and type of recording files directly in the caller's options, which must
// outlive the dialog. Both fields are written together, after the prefix has passed its check.
class RecordFileDialog final : public ui::Dialog {
 public:
  RecordFileDialog(RecordFileOptions& o, QWidget* owner) : ui::Dialog(kFileTemplate, owner), o_(o) {}

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    SetDlgItemText(kRecPrefix, o_.prefix);
    auto* types = control_as<QComboBox>(kRecType);
    for (const RecordType& t : kRecordTypes) types->addItem(QString::fromUtf16(t.text));
    // A stored index outside the table is pulled to the nearest entry: with three types, 7 selects
    // the last one and -1 the first.
    types->setCurrentIndex(std::clamp(o_.type, 0, types->count() - 1));
    return true;
  }
  void OnOK() override {
    const QString prefix = GetDlgItemText(kRecPrefix).trimmed();
    // An empty prefix is accepted here, unlike an empty name in RecordNameDialog.
    if (has_forbidden_char(prefix))
      return FailValidation(kRecPrefix, u"ids_filenr", ui::MB_OK | ui::MB_ICONINFORMATION);
    o_.prefix = prefix;
    o_.type = control_as<QComboBox>(kRecType)->currentIndex();
    ui::Dialog::OnOK();
  }

 private:
  RecordFileOptions& o_;
};

// Asks for the name of one recording. The name goes straight to the caller's string on OK, but
// ask_again is a member that run_record_name_dialog() copies out.
class RecordNameDialog final : public ui::Dialog {
 public:
  RecordNameDialog(QString& name, QWidget* owner) : ui::Dialog(kNameTemplate, owner), name_(name) {}
  bool ask_again = true;

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    SetDlgItemText(kRecName, name_);
    control_as<QLineEdit>(kRecName)->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 32);
    return true;
  }
  void OnOK() override {
    const QString name = GetDlgItemText(kRecName).trimmed();
    if (name.isEmpty() || has_forbidden_char(name))
      return FailValidation(kRecName, u"ids_filenr", ui::MB_OK | ui::MB_ICONINFORMATION);
    name_ = name;
    // The check box asks the opposite question, so its state is inverted.
    ask_again = !IsDlgButtonChecked(kRecNoAsk);
    ui::Dialog::OnOK();
  }

 private:
  QString& name_;
};

// Edits a folder path by typing or browsing. Browsing only changes the edit field; the caller's
// string is written in OnOK.
class RecordDirDialog final : public ui::Dialog {
 public:
  RecordDirDialog(QString& folder, QWidget* owner) : ui::Dialog(kDirTemplate, owner), folder_(folder) {}
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    SetDlgItemText(kRecFolder, folder_);
    return true;
  }
  void OnOK() override {
    const QString f = GetDlgItemText(kRecFolder).trimmed();
    if (f.isEmpty()) return FailValidation(kRecFolder, u"ids_emptydir", ui::MB_OK | ui::MB_ICONINFORMATION);
    folder_ = f;
    ui::Dialog::OnOK();
  }

 private:
  void OnBrowse() {
    // The dialog starts from what is typed now, not from the stored folder. When no folder comes
    // back the field keeps its text.
    if (auto f = ui::BrowseForFolder(this, QString(), GetDlgItemText(kRecFolder).trimmed()))
      SetDlgItemText(kRecFolder, *f);
  }
  QString& folder_;
};
// As a static member's initializer this may name the private OnBrowse, so the handler need not be
// public.
const ui::CommandTable RecordDirDialog::kTable(&ui::Dialog::kCommands,
                                               {ui::on_command(kRecBrowse, &RecordDirDialog::OnBrowse)});

enum CodecControl : int {
  kCodecPreset = 1143,
  kCodecQuality = 1162,
  kCodecCrf = 1086,
  kCodecBitrate = 1461,
  kCodecKbps = 1089,
  kCodecKeyInterval = 1041,
  kCodecDefaults = 1344,
};
constexpr ui::ControlSpec kCodecControls[] = {
    {-1, ui::ControlKind::label, u"&Speed:", 0, 0},
    {kCodecPreset, ui::ControlKind::combo, u"", 0, 1, 1, 2},
    {kCodecQuality, ui::ControlKind::radio, u"Constant &quality (0 best, 51 worst):", 1, 0},
    {kCodecCrf, ui::ControlKind::spin, u"", 1, 1, 1, 2},
    {kCodecBitrate, ui::ControlKind::radio, u"Average &bit rate (kbit/s):", 2, 0},
    {kCodecKbps, ui::ControlKind::spin, u"", 2, 1, 1, 2},
    {-2, ui::ControlKind::label, u"&Key frame every (frames):", 3, 0},
    {kCodecKeyInterval, ui::ControlKind::spin, u"", 3, 1, 1, 2},
    {kCodecDefaults, ui::ControlKind::button, u"&Defaults", 4, 0},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 4, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 4, 2},
};
constexpr ui::DialogTemplate kCodecTemplate{5013, u"IDD_RECORDCODECOPTIONS", u"MP4 Options", kCodecControls};

// Edits the H.264 settings in the caller's object. Show() moves settings to the controls and OnOK
// gathers them back, with clamped() applied in both directions.
class RecordCodecDialog final : public ui::Dialog {
 public:
  RecordCodecDialog(H264Options& o, QWidget* owner) : ui::Dialog(kCodecTemplate, owner), o_(o) {}
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    auto* presets = control_as<QComboBox>(kCodecPreset);
    // The position in this list is what H264Options::preset stores, so the combo must be filled in
    // the same order and before Show() selects an entry.
    for (const char* p : h264_presets()) presets->addItem(QString::fromLatin1(p));
    SetRange(kCodecCrf, 0, kCrfMax);
    SetRange(kCodecKbps, kBitrateMinKbps, kBitrateMaxKbps);
    SetRange(kCodecKeyInterval, kKeyIntervalMin, kKeyIntervalMax);
    // Comes last, when the combo has its entries and the spin boxes their ranges. Clamping first
    // keeps stored settings that are out of range from reaching the controls.
    Show(o_.clamped());
    return true;
  }
  void OnOK() override {
    // Collected in a local object, so the caller's options change in a single assignment. Both
    // numbers are read, including that of the disabled field, so the one not in use is kept for
    // the next time.
    H264Options o;
    o.preset = control_as<QComboBox>(kCodecPreset)->currentIndex();
    o.rate_control = IsDlgButtonChecked(kCodecBitrate) ? H264Options::kBitrate : H264Options::kQuality;
    o.crf = GetPos(kCodecCrf);
    o.bitrate_kbps = GetPos(kCodecKbps);
    o.key_interval = GetPos(kCodecKeyInterval);
    o_ = o.clamped();
    ui::Dialog::OnOK();
  }

 private:
  // Serves both the opening state and the Defaults button. It ends with OnRateControl() so that
  // the enabled fields match the radio button just set.
  void Show(const H264Options& o) {
    control_as<QComboBox>(kCodecPreset)->setCurrentIndex(o.preset);
    CheckDlgButton(kCodecQuality, o.rate_control == H264Options::kQuality);
    CheckDlgButton(kCodecBitrate, o.rate_control == H264Options::kBitrate);
    SetPos(kCodecCrf, o.crf);
    SetPos(kCodecKbps, o.bitrate_kbps);
    SetPos(kCodecKeyInterval, o.key_interval);
    OnRateControl();
  }
  // Only the number of the chosen rate control can be typed.
  void OnRateControl() {
    // Both radio buttons lead here, and looking at one of them is enough: whichever was clicked,
    // its state decides both fields.
    const bool bitrate = IsDlgButtonChecked(kCodecBitrate);
    EnableControl(kCodecCrf, !bitrate);
    EnableControl(kCodecKbps, bitrate);
  }
  // Changes only what is on screen; o_ keeps its values until OK.
  void OnDefaults() { Show(H264Options{}); }
  H264Options& o_;
};
const ui::CommandTable RecordCodecDialog::kTable(&ui::Dialog::kCommands,
                                                 {ui::on_command(kCodecQuality, &RecordCodecDialog::OnRateControl),
                                                  ui::on_command(kCodecBitrate, &RecordCodecDialog::OnRateControl),
                                                  ui::on_command(kCodecDefaults, &RecordCodecDialog::OnDefaults)});

}  // namespace

// The span refers to a constant table with static storage, so it stays valid for the whole run.
std::span<const RecordType> record_types() { return kRecordTypes; }

bool run_record_codec_dialog(H264Options& options, QWidget* owner) {
  RecordCodecDialog d(options, owner);
  return d.DoModal() == static_cast<int>(ui::IDOK);
}

bool run_record_file_dialog(RecordFileOptions& options, QWidget* owner) {
  RecordFileDialog d(options, owner);
  return d.DoModal() == static_cast<int>(ui::IDOK);
}

// An empty optional means the dialog was not accepted, so the caller can tell that from an
// address.
std::optional<std::u16string> run_broadcast_source_dialog(const std::u16string& last, QWidget* owner) {
  BroadcastSourceDialog d(last, owner);
  if (d.DoModal() != static_cast<int>(ui::IDOK)) return std::nullopt;
  return d.address;
}

// When the dialog is not accepted neither argument changes, so a ticked box is ignored together
// with the name.
bool run_record_name_dialog(QString& name, bool& ask_again, QWidget* owner) {
  RecordNameDialog d(name, owner);
  if (d.DoModal() != static_cast<int>(ui::IDOK)) return false;
  ask_again = d.ask_again;
  return true;
}

bool run_record_dir_dialog(QString& folder, QWidget* owner) {
  RecordDirDialog d(folder, owner);
  return d.DoModal() == static_cast<int>(ui::IDOK);
}

}  // namespace corvane
