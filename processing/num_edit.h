// A numeric edit that holds one floating-point value inside a range and refuses keystrokes that
// would leave anything else, and the up-down buttons that step it by a floating-point amount.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cfloat>
#include <cstdint>

namespace kproc {

class CNumEdit : public QLineEdit {
 public:
  // What a text is.
  enum Check : int { kValid = 0, kOutOfRange = 1, kNotNumber = 2, kSign = 3 };

  explicit CNumEdit(QWidget* parent = nullptr);

  void ChangeBy(int steps);
  float GetDelta() const { return step_; }
  void SetDelta(float step) { step_ = step; }
  void GetRange(float* minimum, float* maximum) const;
  void SetRange(float minimum, float maximum);
  bool GetShowErrors() const { return show_errors_; }
  void SetShowErrors(bool on) { show_errors_ = on; }
  int VerifyText(const QString& text) const;
  int Verify() const { return VerifyText(text()); }
  // False (text unchanged) outside the range.
  bool SetValue(float value);
  // The minimum when the text is not a valid value.
  float GetValue() const;
  // The printf format that shows the value; the decimals seen so far only grow.
  QString GetFormat(float value);
  int decimals() const { return decimals_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  std::uint8_t decimals_ = 0;
  bool show_errors_ = false;
  float step_ = 1.0f;
  float min_ = -FLT_MAX;
  float max_ = FLT_MAX;
};

// Two arrow buttons that step their buddy edit.
class CNumSpinCtrl : public QWidget {
 public:
  explicit CNumSpinCtrl(QWidget* parent = nullptr);
  void SetBuddy(CNumEdit* edit);
  CNumEdit* GetBuddy() const { return buddy_; }
  void SetRange(float minimum, float maximum);
  void GetRange(float* minimum, float* maximum) const;
  void SetPos(float value);
  float GetPos() const;
  void SetDelta(float step);
  float GetDelta() const;
  // One arrow click: +1 up, -1 down.
  void Step(int delta);

 private:
  QPointer<CNumEdit> buddy_;
};

}  // namespace kproc
