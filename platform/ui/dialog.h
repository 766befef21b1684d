// Dialogs from templates: controls carry their numeric ids, are laid out on a grid by Qt layouts,
// and are reached by id; buttons and edits report through WM_COMMAND to the dialog's command table.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <span>

#include "platform/ui/command.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "platform/ui/window.h"

namespace ui {

enum class ControlKind {
  label,
  edit,
  button,
  default_button,
  check,
  radio,
  combo,
  combo_edit,
  progress,
  group,
  slider,
  spin
};

// Notifications of the slider and spin kinds (WM_COMMAND's high word). A slider reports every new
// position, also while its thumb is dragged, and the release of its thumb; a spin box its new value.
inline constexpr std::uint32_t TB_POSITION = 0x0F01;
inline constexpr std::uint32_t TB_RELEASED = 0x0F02;
inline constexpr std::uint32_t SPN_CHANGE = 0x0F03;

// One control: id, kind, English text, grid cell. A group that spans rows holds the controls of the
// cells below its title row (they keep their ids; their cells count from the group's second row).
struct ControlSpec {
  int id;
  ControlKind kind;
  const char16_t* text;
  int row;
  int column;
  int row_span = 1;
  int column_span = 1;
};

struct DialogTemplate {
  int id;                   // resource number
  const char16_t* name;     // resource name the translation layer knows ("IDD_PROGRESS")
  const char16_t* caption;  // English caption
  std::span<const ControlSpec> controls;
};

class Dialog : public QDialog, public Window, public CommandTarget {
 public:
  explicit Dialog(const DialogTemplate& tmpl, QWidget* parent = nullptr);
  ~Dialog() override;

  // Runs OnInitDialog and shows the dialog modally; returns the code given to EndDialog (IDOK,
  // IDCANCEL, ...). Under a modal runner (tests) the runner answers instead of the user.
  int DoModal();
  // OnInitDialog without the modal loop (modeless use, tests).
  bool Create();
  void EndDialog(int code);
  int result_code() const { return result_code_; }
  bool ended() const { return ended_; }

  QWidget* control(int id) const;
  template <class W>
  W* control_as(int id) const {
    return qobject_cast<W*>(control(id));
  }
  QString GetDlgItemText(int id) const;
  void SetDlgItemText(int id, const QString& text);
  void EnableControl(int id, bool on);
  bool IsControlEnabled(int id) const;
  void CheckDlgButton(int id, bool on);
  bool IsDlgButtonChecked(int id) const;
  // Sliders and spin boxes: range, position (no notification while set by code).
  void SetRange(int id, int min, int max);
  void SetPos(int id, int pos);
  int GetPos(int id) const;
  void FocusControl(int id);
  // Clicks a button the way the user does (tests, default buttons).
  void ClickButton(int id);

  // Validation failed on a control: it gets the focus (its text selected) and the translated text
  // of key is shown with the given icon. The dialog stays open.
  void FailValidation(int id, const char16_t* key, std::uint32_t icon_flags);
  void FailValidationText(int id, const QString& text, std::uint32_t icon_flags);
  // Reads an integer from a control and checks it lies in [min, max]. A text that is no integer
  // fails with "ids_integerinvalid", one outside the range with "ids_outofrange" (its two %d are the
  // bounds); both select the control and leave value untouched. The message carries the icon given
  // (pages whose every message is an information box pass that).
  bool GetDlgItemInt(int id, int& value, int min, int max, std::uint32_t icon_flags = MB_ICONWARNING);

  const DialogTemplate& dialog_template() const { return tmpl_; }
  void apply_texts(const DialogTexts& texts);
  void replace_control_text(const QString& text, const QString& translation);
  CommandTarget* as_command_target() override { return this; }

  using ModalRunner = std::function<void(Dialog&)>;
  // Tests: every DoModal calls the runner after OnInitDialog instead of running a modal loop; the
  // runner drives the dialog (ClickButton ...) and a dialog not ended counts as cancelled.
  static ModalRunner set_modal_runner(ModalRunner runner);

 protected:
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  // Translates caption and controls by the template's name (part of OnInitDialog's usual work).
  void TranslateDialog();
  void reject() override;  // Esc and the title bar's close: IDCANCEL
  // WM_COMMAND of IDOK and IDCANCEL without a handler in the table: OnOK, OnCancel.
  LRESULT default_proc(Message& m) override;
  void accept() override;
  void showEvent(QShowEvent* e) override;

 private:
  void build();
  void link_label_mnemonics();
  void notify(int id, std::uint32_t code);
  const DialogTemplate& tmpl_;
  std::map<int, QWidget*> controls_;
  std::vector<QPointer<QWidget>> in_order_;  // as the template lists them
  int result_code_ = 0;
  bool ended_ = false;
  bool initialised_ = false;
};

}  // namespace ui
