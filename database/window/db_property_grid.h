// The property grid of the record dialog: one row per value, its name on the left, its value on the
// right, edited in place by an editor that suits its kind (text, a list of values, yes/no, a date or
// timestamp picker, a file chooser). The rows are walked with the arrows and Tab, F2 or typing
// edits, Enter or leaving the row keeps the value, Escape takes the edit back; the divider between
// names and values is dragged with the mouse.
#pragma once

#include <QDateTime>
#include <QDateTimeEdit>
#include <QPointer>
#include <QStringList>
#include <QTreeWidget>

namespace kdb {

class CDbPropertyGridCtrl;
class CPropertyGridDateTimeProperty;

// A plain row: a text value, or a yes/no value shown with the grid's labels; a row with options
// offers them in a list, which admits free typing unless the row is choice-only.
class CDbGridProperty : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 40;
  CDbGridProperty(const QString& name, const QString& value);
  CDbGridProperty(const QString& name, bool value);

  QString name() const { return text(0); }
  bool is_bool() const { return bool_; }
  void AddOption(const QString& option) { options_.push_back(option); }
  const QStringList& options() const { return options_; }
  void AllowEdit(bool freeTyping) { free_typing_ = freeTyping; }
  bool free_typing() const { return free_typing_; }

  // Text rows (text, number and file columns).
  const QString& value_text() const { return text_; }
  void SetValueText(const QString& t);
  // Yes/no rows.
  bool flag() const { return flag_; }
  void SetFlag(bool on);
  // The next option of a list row (a double click): yes and no swap.
  void CycleOption();

  // The value as the grid shows it.
  virtual QString FormatProperty() const;
  // The in-place editor, its content from the value, and the value from it (commit).
  virtual QWidget* OnEdit(QWidget* parent);
  virtual void SetEditorData(QWidget* editor) const;
  virtual void OnEndEdit(QWidget* editor);
  // The value's text drawn again, after a change.
  void ShowValue();
  CDbPropertyGridCtrl* grid() const;

 protected:
  explicit CDbGridProperty(const QString& name);

 private:
  QString text_;
  bool bool_ = false;
  bool flag_ = false;
  bool free_typing_ = true;
  QStringList options_;
};

// The in-place editor of a date or timestamp row; it knows its row.
class CDateTimePropertyCtrl : public QDateTimeEdit {
 public:
  CDateTimePropertyCtrl(CPropertyGridDateTimeProperty* row, QWidget* parent);
  CPropertyGridDateTimeProperty* row() const { return row_; }

 private:
  CPropertyGridDateTimeProperty* row_;
};

// A timestamp (type 11) or date (type 91) row: its value is a date and time shown in the current
// date format; its editor's id is the column's position + 997.
class CPropertyGridDateTimeProperty : public CDbGridProperty {
 public:
  CPropertyGridDateTimeProperty(const QString& name, const QDateTime& value, int type, int editorId);
  const QDateTime& value() const { return time_; }
  void SetValue(const QDateTime& t);
  int column_type() const { return type_; }
  int editor_id() const { return editor_id_; }
  // The editor while the row is edited, else null.
  CDateTimePropertyCtrl* editor() const { return editor_; }
  // The picker's format by the current date format and the column's type.
  QString PickerFormat() const;

  QString FormatProperty() const override;
  QWidget* OnEdit(QWidget* parent) override;
  void SetEditorData(QWidget* editor) const override;
  void OnEndEdit(QWidget* editor) override;

 private:
  QDateTime time_;
  int type_;
  int editor_id_;
  QPointer<CDateTimePropertyCtrl> editor_;
};

// A file row: a path typed, or chosen with the open-file dialog (the editor's button, F4, or a
// double click on the value).
class CPropertyGridFileProperty : public CDbGridProperty {
 public:
  explicit CPropertyGridFileProperty(const QString& name);
  // Asks for a file; true when one was chosen (the row's value is then its path).
  bool Browse();

  QWidget* OnEdit(QWidget* parent) override;
  void SetEditorData(QWidget* editor) const override;
  void OnEndEdit(QWidget* editor) override;
};

class CDbPropertyGridCtrl : public QTreeWidget {
 public:
  explicit CDbPropertyGridCtrl(QWidget* parent = nullptr);
  using QTreeWidget::edit;

  void AddProperty(CDbGridProperty* p);
  int GetPropertyCount() const { return topLevelItemCount(); }
  CDbGridProperty* GetProperty(int row) const;
  CDbGridProperty* GetCurrentSelection() const;
  // Selects the row and shows it.
  void SetCurSel(int row);
  // Opens the row's editor; false for a row that does not exist.
  bool EditProperty(int row);
  // The editor open now (null: none), and keeping its value.
  QWidget* editor() const;
  void EndEditItem();

  // The labels of the yes/no rows.
  void SetBoolLabels(const QString& yes, const QString& no);
  const QString& true_label() const { return yes_; }
  const QString& false_label() const { return no_; }

  // Width of the names' column, and how wide the widest name is.
  int left_column_width() const { return columnWidth(0); }
  void SetLeftColumnWidth(int width);
  int NameWidthHint() const;
  // Height of one row (every editor fits in it).
  int row_height() const { return row_height_; }
  // Size that shows every name whole in a names' column of `percent` of the grid, and `rows` rows.
  QSize FittingSize(int percent, int rows) const;

  bool dragging_divider() const { return dragging_; }
  // The share of the names' column that PropertyGridSetLeftColumnPercent set last: kept on every
  // new size of the grid, and the size hint shows every name whole with it.
  int left_percent() const { return left_percent_; }
  void set_left_percent(int percent) {
    left_percent_ = percent;
    updateGeometry();
  }
  QSize sizeHint() const override;

 protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  bool viewportEvent(QEvent* e) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  bool near_divider(int x) const;
  // Moves to the row `step` away and edits it; false when there is none.
  bool StepRow(int step);

  QString yes_, no_;
  int row_height_ = 0;
  int left_percent_ = 0;
  bool dragging_ = false;
};

// Sets the names' column to percent % of the grid's client width (integer division).
void PropertyGridSetLeftColumnPercent(CDbPropertyGridCtrl* grid, int percent);

}  // namespace kdb
