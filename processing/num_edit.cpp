/*
 * A line edit whose text is its value: no number is stored beside it, and GetValue parses the text
 * on each call. keyPressEvent lets the base class apply an editing key, checks the result with
 * VerifyText and puts the old value back if it fails. SetValue writes through GetFormat, which
 * also tracks how many decimals to show. The spin control forwards its calls to the buddy edit and
 * has no value of its own.
 */
#include "processing/num_edit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/ui/message_box.h"

namespace kproc {

CNumEdit::CNumEdit(QWidget* parent) : QLineEdit(parent) {}

void CNumEdit::GetRange(float* minimum, float* maximum) const {
  if (minimum) *minimum = min_;
  if (maximum) *maximum = max_;
}

void CNumEdit::SetRange(float minimum, float maximum) {
  min_ = minimum;
  max_ = maximum;
}

int CNumEdit::VerifyText(const QString& t) const {
  int r = kValid;
  // A lone sign may begin a number, so it gets its own result and raises no message. It is not
  // kValid either, so GetValue then gives the minimum.
  if (t.size() == 1 && (t[0] == u'+' || t[0] == u'-')) return kSign;
  const std::string s = t.toStdString();
  float v = 0;
  char rest[2];
  // The second conversion catches leftovers: "12" yields 1, "12x" yields 2, and empty text yields
  // EOF. Only 1 counts as a number.
  const int n = std::sscanf(s.c_str(), "%f%1s", &v, rest);
  if (n == 1) r = (v > max_ || v < min_) ? kOutOfRange : kValid;
  else r = kNotNumber;
  if (show_errors_ && r != kValid) {
    QString msg;
    if (r == kOutOfRange) msg += QStringLiteral("Given value is out of range.\n");
    if (r == kNotNumber) msg += QStringLiteral("Characters must be a number.\n");
    ui::MessageBox(msg, ui::MB_OK | ui::MB_ICONERROR, window());
  }
  return r;
}

QString CNumEdit::GetFormat(float value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%G", static_cast<double>(value));
  const std::string t(buf);
  // "%G" drops trailing zeros, so 0.125 shows three decimals and the format becomes "%.3f". A
  // later 2 is then written as "2.000".
  const auto dot = t.find('.');
  if (!t.empty() && dot != std::string::npos) {
    const std::size_t n = t.size() - dot - 1;
    if (n > decimals_) decimals_ = static_cast<std::uint8_t>(n);
  }
  return QStringLiteral("%.%1f").arg(decimals_);
}

bool CNumEdit::SetValue(float value) {
  if (value < min_ || value > max_) return false;
  const QString fmt = GetFormat(value);
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt.toLatin1().constData(), static_cast<double>(value));
  setText(QString::fromLatin1(buf));
  return true;
}

float CNumEdit::GetValue() const {
  float v = min_;
  if (Verify() == kValid) std::sscanf(text().toStdString().c_str(), "%f", &v);
  return v;
}

void CNumEdit::ChangeBy(int steps) {
  float v = GetValue() + static_cast<float>(steps) * step_;
  // Clamped first because SetValue refuses values outside the range: with a maximum of 10, 9.8
  // plus 0.5 lands on 10.
  v = v > max_ ? max_ : std::max(v, min_);
  SetValue(v);
}

void CNumEdit::keyPressEvent(QKeyEvent* e) {
  const QString typed = e->text();
  if (typed == QStringLiteral(" ")) return;
  // Only keys that change the text are checked; moves and shortcuts pass as they are.
  const bool edits = (!typed.isEmpty() && typed[0].isPrint()) || e->key() == Qt::Key_Backspace ||
                     e->key() == Qt::Key_Delete;
  if (!edits) return QLineEdit::keyPressEvent(e);
  // Must be read before the base class changes the text.
  const float old = GetValue();
  QLineEdit::keyPressEvent(e);
  const int r = Verify();
  if (r == kValid) {
    float v = 0;
    std::sscanf(text().toStdString().c_str(), "%f", &v);
    // Called for its side effect: typing 1.25 raises decimals_ to 2, so later steps keep both
    // places.
    GetFormat(v);
  } else if (r != kSign) {
    // Deleting the last digit also ends here, since empty text is not a number. The restored value
    // is selected, so the next key replaces it.
    SetValue(old);
    selectAll();
  }
}

CNumSpinCtrl::CNumSpinCtrl(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* up = new QToolButton(this);
  auto* down = new QToolButton(this);
  up->setArrowType(Qt::UpArrow);
  down->setArrowType(Qt::DownArrow);
  up->setAutoRepeat(true);
  down->setAutoRepeat(true);
  // Keeps the keyboard focus in the edit while the arrows are clicked.
  up->setFocusPolicy(Qt::NoFocus);
  down->setFocusPolicy(Qt::NoFocus);
  column->addWidget(up);
  column->addWidget(down);
  connect(up, &QToolButton::clicked, this, [this] { Step(1); });
  connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
}

void CNumSpinCtrl::SetBuddy(CNumEdit* edit) {
  buddy_ = edit;
  // Resets the edit to 0, unless its range excludes 0, in which case the text stays.
  if (buddy_) buddy_->SetValue(0);
}
void CNumSpinCtrl::SetRange(float minimum, float maximum) {
  if (buddy_) buddy_->SetRange(minimum, maximum);
}
void CNumSpinCtrl::GetRange(float* minimum, float* maximum) const {
  if (buddy_) return buddy_->GetRange(minimum, maximum);
  if (minimum) *minimum = 0;
  if (maximum) *maximum = 0;
}
void CNumSpinCtrl::SetPos(float value) {
  if (buddy_) buddy_->SetValue(value);
}
// buddy_ becomes null when the edit is destroyed; getters then give 0 and setters do nothing.
float CNumSpinCtrl::GetPos() const { return buddy_ ? buddy_->GetValue() : 0.0f; }
void CNumSpinCtrl::SetDelta(float step) {
  if (buddy_) buddy_->SetDelta(step);
}
float CNumSpinCtrl::GetDelta() const { return buddy_ ? buddy_->GetDelta() : 0.0f; }
void CNumSpinCtrl::Step(int delta) {
  if (buddy_) buddy_->ChangeBy(delta);
}

}  // namespace kproc
