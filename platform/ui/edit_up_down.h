#pragma once
// The up-down beside an edit: the arrow keys and the wheel in the edit, and two small arrow buttons
// beside it, step a position inside [lo, hi] by one and write it into the edit. The position starts
// at the given value and follows what is typed whenever the text reads as one; what is typed is not
// bound by the range (the dialog checks it).

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QLineEdit;
class QWidget;

namespace ui {

class EditUpDown : public QObject {
 public:
  using Read = std::function<std::optional<std::int64_t>(const QString&)>;
  using Write = std::function<QString(std::int64_t)>;
  // The arrows take the edit's place in its parent's grid, beside it; an edit outside a grid gets
  // the keys and the wheel only.
  EditUpDown(QLineEdit* edit, std::int64_t lo, std::int64_t hi, std::int64_t pos, Read read, Write write);
  // An up-down whose position is the whole number in its edit.
  static EditUpDown* integer(QLineEdit* edit, std::int64_t lo, std::int64_t hi, std::int64_t pos);

  void Step(int by);
  // What holds the two buttons (null without a grid), e.g. to give it a name.
  QWidget* arrows() const { return arrows_; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  std::int64_t clamp(std::int64_t v) const { return v < lo_ ? lo_ : v > hi_ ? hi_ : v; }
  QLineEdit* edit_;
  QWidget* arrows_ = nullptr;
  std::int64_t lo_, hi_, pos_;
  Read read_;
  Write write_;
};

}  // namespace ui
