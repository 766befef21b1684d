// The colour button with its pop-up palette, the palette bar (which can report to a host that
// opened it directly), the program's translated colour dialog, and the edit that tells its dialog
// when a typed value should be taken.
#pragma once

#include <QColor>
#include <QColorDialog>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <functional>
#include <optional>
#include <vector>

namespace kapp {

// Told by a palette bar opened directly (not from a colour button).
class ColorBarHost {
 public:
  virtual ~ColorBarHost() = default;
  virtual void ColorChosen(QColor c) = 0;
  virtual void BarDestroyed() = 0;
  virtual void ColorDialogShown(bool before) = 0;
};

// The class library's colour dialog with the program's texts.
class CMFCColorDialogEx : public QColorDialog {
 public:
  explicit CMFCColorDialogEx(QColor initial, QWidget* parent = nullptr);
};

// Runs the colour dialog: the chosen colour, or nothing when cancelled. Tests replace it.
using ColorDialogRunner = std::function<std::optional<QColor>(QColor initial, QWidget* owner)>;
ColorDialogRunner set_color_dialog_runner(ColorDialogRunner runner);
std::optional<QColor> run_color_dialog(QColor initial, QWidget* owner);

// The palette: an automatic entry, the colours, the further-colours entry.
class CMFCColorBarEx : public QFrame {
 public:
  CMFCColorBarEx(const std::vector<QColor>& colors, QColor current, QColor automatic, int columns,
                 QWidget* parent = nullptr);
  ~CMFCColorBarEx() override;
  void set_host(ColorBarHost* host) { host_ = host; }
  // What was chosen, once the bar closed with a choice.
  std::function<void(QColor)> chosen;
  QToolButton* automatic_button() const { return automatic_; }
  QToolButton* other_button() const { return other_; }
  const std::vector<QToolButton*>& swatches() const { return swatches_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Choose(QColor c);
  void OpenDialog();
  QColor current_;
  ColorBarHost* host_ = nullptr;
  QToolButton* automatic_ = nullptr;
  QToolButton* other_ = nullptr;
  std::vector<QToolButton*> swatches_;
};

// The pop-up that holds a palette bar below its button.
class CMFCColorPopupMenuEx : public QFrame {
 public:
  CMFCColorPopupMenuEx(const std::vector<QColor>& colors, QColor current, QColor automatic, int columns,
                       QWidget* parent);
  CMFCColorBarEx* bar() const { return bar_; }

 private:
  CMFCColorBarEx* bar_;
};

class CColorButton : public QToolButton {
 public:
  CColorButton(QColor automatic, int columns, QWidget* parent = nullptr);
  QColor color() const { return color_; }
  void set_color(QColor c);
  void set_colors(std::vector<QColor> colors) { colors_ = std::move(colors); }
  // After the user chose a colour.
  std::function<void(QColor)> changed;
  CMFCColorPopupMenuEx* popup() const { return popup_; }
  // Opens the pop-up, or closes it when it is open.
  void OpenPopup();

 private:
  void Paint();
  QColor automatic_, color_;
  int columns_;
  std::vector<QColor> colors_;
  QPointer<CMFCColorPopupMenuEx> popup_;
};

// The class library's default palette (the 40 colours of its colour pop-ups).
std::vector<QColor> default_palette();

// An edit that posts message 1174 (msg::kFocusEditCommit) to the nearest window that holds it when
// it loses the focus or Return is pressed: that window takes the typed value.
class CFocusEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void focusOutEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Tell();
};

}  // namespace kapp
