// The dialogs that create and delete the user's definitions: measurement types (a named sequence
// of object kinds drawn as one combined object), column and row types, and script objects (a Lua
// file computing one column for one object kind, measurement type or row type). They work on
// copies; existing items are deleted and made again, never edited.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "measure/settings/column_layout.h"
#include "measure/settings/definitions.h"
#include "measure_ui/panes/name_dialog.h"
#include "platform/ui/dialog.h"

class QListWidget;
class QTableWidget;

namespace kmeasure {

// The object kinds offered for measurement types and script objects, in display order.
const std::vector<ObjectKind>& OfferedObjectKinds();
// The translated name of an object kind; empty for a kind not offered.
QString GetObjectKindName(ObjectKind kind);
// A new definition key: a fresh UUID as 36 characters without braces.
std::string NewDefinitionKey();
// The translated header of a standard column kind.
QString StandardColumnHeader(int kind);

// The script test of the dialog: the chunk loads and runs once in the script sandbox and defines a
// function "main". The error text, or empty when it passes.
QString TestLuaScript(const std::string& code);

class CLuaobjDlg final : public ui::Dialog {
 public:
  static constexpr int kList = 1136;
  explicit CLuaobjDlg(QWidget* parent = nullptr);
  ObjectKind kind = 0;
  QListWidget* list() const { return list_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  QListWidget* list_ = nullptr;
};

class CAddMeatypeDlg final : public ui::Dialog {
 public:
  static constexpr int kName = 1039, kList = 1136, kAdd = 1092, kDelete = 1101;
  explicit CAddMeatypeDlg(QWidget* parent = nullptr);
  std::vector<ObjectKind> kinds;
  QString name;
  QListWidget* list() const { return list_; }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void UpdateOk();
  void OnAdd();
  void OnDelete();
  QListWidget* list_ = nullptr;
};

class CMeatypeDlg final : public ui::Dialog {
 public:
  static constexpr int kList = 1136, kAdd = 1092, kDelete = 1101;
  explicit CMeatypeDlg(std::vector<MeasureType> working, QWidget* parent = nullptr);
  std::vector<MeasureType> working;
  QTableWidget* list() const { return list_; }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void AddRow(const MeasureType& t);
  void OnAdd();
  void OnDelete();
  QTableWidget* list_ = nullptr;
};

// Commits a new measurement-type list: script objects follow by key (those of removed types
// leave), the list and the script objects are written, the measurement list is rebuilt.
void CommitMeasureTypes(std::vector<MeasureType> list);

// A column or row name: trimmed, cut below the maximum, and not the name of another entry of the
// list or of a standard column.
class CTypeNameDlg final : public CNameDlg {
 public:
  static constexpr int kMaximum = 128;
  CTypeNameDlg(std::vector<std::u16string> taken, bool column, QWidget* parent = nullptr);

 protected:
  void OnOK() override;

 private:
  std::vector<std::u16string> taken_;
};

// The column-type and row-type managers (dialogs 1635 and 1637).
class CTypeListDlg final : public ui::Dialog {
 public:
  static constexpr int kList = 1136, kAdd = 1092, kDelete = 1101;
  CTypeListDlg(bool columns, std::vector<std::pair<std::string, std::u16string>> working, QWidget* parent = nullptr);
  std::vector<std::pair<std::string, std::u16string>> working;  // key, name
  QListWidget* list() const { return list_; }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void OnAdd();
  void OnDelete();
  bool columns_;
  QListWidget* list_ = nullptr;
};

class CLuaDlg final : public ui::Dialog {
 public:
  static constexpr int kColumn = 1152, kObject = 1147, kType = 1143, kPath = 1041, kBrowse = 1042;
  CLuaDlg(const std::vector<LuaObject>* working, QWidget* parent = nullptr);
  LuaObject result;
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnColumn();
  void UpdateOk();
  void OnBrowse();
  const std::vector<LuaObject>* working_;
};

}  // namespace kmeasure
