// The dialogs of the image database: connection settings (also the first step of New), the column
// list of a new database, one column, a new record's values, the options, and the wait dialog.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "database/db_browser.h"
#include "platform/ui/dialog.h"

class QTreeWidget;
class QListWidget;

namespace kdb {

class CDbPropertyGridCtrl;

// Control ids shared by the connection dialog and the first step of New.
inline constexpr int kIdDriver = 1143, kIdServer = 1039, kIdUser = 1050, kIdPassword = 1057, kIdDatabase = 1044,
                     kIdAutoConnect = 1059;
// The column list and its buttons, and the column dialog's controls.
inline constexpr int kIdColumnList = 1136, kIdAdd = 1092, kIdDelete = 1101, kIdEdit = 1131, kIdUp = 1097,
                     kIdDown = 1111;
inline constexpr int kIdColumnId = 1039, kIdColumnName = 1041, kIdColumnType = 1143, kIdDecimals = 1050,
                     kIdDefault = 1147, kIdIndex = 1059;
// Options.
inline constexpr int kIdSearchNormal = 1197, kIdSearchSql = 1207, kIdSearchHelp = 1141, kIdDecimalList = 1143,
                     kIdDateFormatList = 1147;
inline constexpr int kIdDefine = 1092, kIdEnumType = 1059, kIdValueText = 1039;
inline constexpr int kIdWaitText = 1141;
// The record dialog's grid, and the first id of its date pickers (the column's position is added).
inline constexpr int kIdRecordGrid = 1548;
inline constexpr int kDateTimeEditorIdBase = 997;
inline constexpr int kIdBack = 12323;

class CDbConnectDlg : public ui::Dialog {
 public:
  // step: the first step of New (caption and Next instead of OK).
  explicit CDbConnectDlg(COdbcSourceImpl& settings, bool step = false, QWidget* parent = nullptr);
  COdbcSourceImpl& settings;
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnChanged();
  bool step_;
};

// The second step of New: the columns of the new database.
class CDbStep2Dlg : public ui::Dialog {
 public:
  explicit CDbStep2Dlg(std::vector<DbColumn>& columns, QWidget* parent = nullptr);
  std::vector<DbColumn>& columns;
  QTreeWidget* list() const { return list_; }
  // Button handlers (public for tests).
  void OnAdd();
  void OnEdit();
  void OnDelete();
  void OnUp();
  void OnDown();
  void OnBack();
  void OnSelectionChanged();
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void Refill(int select);
  int Selected() const;
  QTreeWidget* list_;
};
// OK code of the second step's Back button.
inline constexpr int kDbWizardBack = 100;

class CDbColumnDlg : public ui::Dialog {
 public:
  CDbColumnDlg(const std::vector<DbColumn>& list, int position, bool idAndTypeMayChange, DbColumn& column,
               QWidget* parent = nullptr);
  DbColumn& column;
  static const ui::CommandTable kTable;
  // The type codes of the type list, in its order.
  static const std::vector<int>& Types();

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnChanged();
  void OnDefine();
  const std::vector<DbColumn>& list_;
  int position_;
  bool mayChange_;
};

// The value list of a column: values in their order and the choice-only flag ("Enum type").
class CDbValueDlg : public ui::Dialog {
 public:
  CDbValueDlg(std::vector<std::u16string>& values, int type, bool& choiceOnly, QWidget* parent = nullptr);
  std::vector<std::u16string>& values;
  QListWidget* list() const { return list_; }
  void OnAdd();
  void OnDelete();
  void OnEnumType();
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  int type_;
  bool& choiceOnly_;
  QListWidget* list_;
};

// One value of a list (at most 259 characters, a number for number columns, not there yet).
class CDbValueNameDlg : public ui::Dialog {
 public:
  CDbValueNameDlg(int type, const std::vector<std::u16string>& existing, QWidget* parent = nullptr);
  std::u16string value;
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnChanged();
  int type_;
  const std::vector<std::u16string>& existing_;
};

// A new record's values, one row per user column of the current connection.
// A new record's values in a property grid, one row per user column of the current connection;
// "~" columns start with the value entered last ("DbDef").
class CDbInserDlg : public ui::Dialog {
 public:
  explicit CDbInserDlg(const std::vector<DbColumn>& columns, QWidget* parent = nullptr);
  std::vector<DbFieldValue> values;  // after OK, one per user column in model order
  CDbPropertyGridCtrl* grid() const { return grid_; }
  // The names' share of the grid's width.
  static constexpr int kNamePercent = 30;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const std::vector<DbColumn>& columns_;
  CDbPropertyGridCtrl* grid_;
};

// The shown columns: one check box per column of the model; OK needs two at least.
class CDbShowDlg : public ui::Dialog {
 public:
  CDbShowDlg(std::vector<DbColumn>& columns, QWidget* parent = nullptr);
  std::vector<DbColumn>& columns;
  std::vector<int> changed;  // model indexes whose visibility OK changed
  QListWidget* list() const { return list_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  QListWidget* list_;
};

class CDbOptionDlg : public ui::Dialog {
 public:
  explicit CDbOptionDlg(QWidget* parent = nullptr);
  bool dateFormatChanged = false, decimalsChanged = false, searchChanged = false;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// "Please wait:" with the seconds gone and the seconds to wait, ending by itself after that time.
class CWaitDlg : public ui::Dialog {
 public:
  explicit CWaitDlg(unsigned ms, QWidget* parent = nullptr) : ui::Dialog(kTemplate, parent), ms_(ms), start_(clock()) {}
  // Milliseconds of a steady clock (tests move it).
  static std::function<std::int64_t()> clock;
  static const ui::MessageTable kMessages;

 protected:
  const ui::MessageTable& messages() const override { return kMessages; }
  bool OnInitDialog() override;

 private:
  ui::LRESULT OnTimer(ui::Message& m);
  static constexpr std::uint32_t kWaitTimer = 1;
  static constexpr ui::ControlSpec kControls[] = {
      {0, ui::ControlKind::label, u"Please wait:", 0, 0},
      {kIdWaitText, ui::ControlKind::label, u"", 0, 1},
  };
  static constexpr ui::DialogTemplate kTemplate{1708, u"IDD_WAIT", u"Wait", kControls};
  unsigned ms_;
  std::int64_t start_;
};

// Shows the wait dialog for that long (the capture engine's wait callback).
void ShowWaitDialog(unsigned milliseconds);

// The commands: New (both steps, then the database), Drop, Options, and the insertion of records.
void DbNewCommand();
void DbDropCommand();
void DbOptionsCommand();
// Asks for the record's values and inserts it with the images; true when it was stored.
bool InsertIntoDatabase(std::vector<DbImageFile>& images);

}  // namespace kdb
