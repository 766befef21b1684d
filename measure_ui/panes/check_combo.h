// A drop-down list whose items carry check marks the user toggles without the list closing. The
// check state of an item is its item data (0 not marked, anything else marked); every toggle tells
// the parent window a selection change and then a selection-end-OK, as a combo box does.
#pragma once

#include <QComboBox>
#include <functional>

namespace kmeasure {

class CCheckComboBox final : public QComboBox {
 public:
  explicit CCheckComboBox(QWidget* parent = nullptr, int id = 0);
  ~CCheckComboBox() override;

  int id() const { return id_; }
  void AddItem(const QString& text, bool checked = false);
  bool IsChecked(int index) const;
  void SetChecked(int index, bool on);
  // Toggles the mark of one item as a click on it does, with the parent's notifications.
  void Toggle(int index);
  // Called after every toggle (the property grid's label row listens here).
  std::function<void(int index)> onToggled;

  // The item a click at a point of the open list reaches; -1 below the last item.
  int ItemAt(const QPoint& listPoint) const;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void NotifyParent(std::uint32_t code);
  int id_;
};

}  // namespace kmeasure
