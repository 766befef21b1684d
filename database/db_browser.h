// What the database window does with the connection, without any window: the search state and the
// WHERE clause it gives, date texts typed as searches, one page of records, the text of a cell, and
// the changes a user makes to records, stored files and columns.
//
// Every value a user types reaches the server as a bound parameter; only identifiers that passed
// IsDbIdentifier, operators from a fixed list and numbers the program formats itself are part of
// the statement text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/db.h"
#include "database/db_settings.h"

namespace kdb {

// Display settings of the database (section "Db": "DateFormat" 0..8, "Decimal" 0..6, "Search").
struct DbDisplayOptions {
  int dateFormat = 0;
  int decimals = 2;
};
DbDisplayOptions LoadDbDisplayOptions();
inline constexpr int kDbMaxDateFormat = 8;

// The date formats by index: the options list's name and the pickers' formats (Qt's letters) of
// date and timestamp columns. Index 8 is shown as 7.
struct DbDateFormat {
  const char* name;
  const char* date;
  const char* timestamp;
};
inline constexpr DbDateFormat kDbDateFormats[] = {
    {"YYYY-MM-DD", "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss"}, {"YYYY/MM/DD", "yyyy/MM/dd", "yyyy/MM/dd HH:mm:ss"},
    {"YY-MM-DD", "yy-MM-dd", "yy-MM-dd HH:mm:ss"},       {"YY/MM/DD", "yy/MM/dd", "yy/MM/dd HH:mm:ss"},
    {"MM/DD/YYYY", "MM/dd/yyyy", "MM/dd/yyyy HH:mm:ss"}, {"MM/DD/YY", "MM/dd/yy", "MM/dd/yy HH:mm:ss"},
    {"YYYY.MM.DD", "yyyy.MM.dd", "yyyy.MM.dd HH:mm:ss"}, {"YY.MM.DD", "yy.MM.dd", "yy.MM.dd HH:mm:ss"},
};
inline constexpr int kDbDateFormatCount = static_cast<int>(sizeof(kDbDateFormats) / sizeof(kDbDateFormats[0]));
inline const DbDateFormat& DbDateFormatAt(int index) {
  return kDbDateFormats[index < 0 ? 0 : (index >= kDbDateFormatCount ? kDbDateFormatCount - 1 : index)];
}
inline constexpr int kDbMaxDecimals = 6;

// "Search" 0: "*" is the wildcard and the pattern characters are literal; otherwise LIKE as typed.
inline constexpr int kDbSearchNormal = 0;
inline constexpr int kDbSearchSqlLike = 1;

// Sort of the record list; an empty field means the order of insertion.
struct DbSort {
  std::u16string field;
  bool descending = false;
  bool operator==(const DbSort&) const = default;
};

// What the window searches for.
struct DbSearchState {
  std::u16string searchField;  // fieldName of the searched column
  std::u16string searchText;   // prepared text (a LIKE pattern for text columns)
  bool likeEscape = false;     // the pattern uses "/" as its escape character
  DbSort sort;
  // The date range of CTIME as "yyyy-mm-dd hh:mm:ss"; an end at 23:59:59 already moved to the next
  // midnight (DbRangeEnd).
  std::u16string rangeFrom, rangeTo;
};

// The text as a LIKE pattern; sets escape when pattern characters had to be made literal.
std::u16string PrepareFindText(std::u16string_view typed, int searchMode, bool& escape);
// "yyyy-mm-dd hh:mm:ss" of a picker's value; the end of a range at 23:59:59 becomes the next midnight.
std::u16string DbTimestampText(const SYSTEMTIME& t);
std::u16string DbRangeEnd(const SYSTEMTIME& t);

// One day "yyyy-mm-dd", or the first and last day of a month or a year; empty when not a date.
std::vector<std::u16string> DateSearchValues(std::u16string_view text, int dateFormat);
// The timestamp or date texts a search on a column of that type stands for: one exact value or the
// two ends of a range; empty when the text is not a date (and time).
std::vector<std::u16string> DateSearchTexts(std::u16string_view text, int type, int dateFormat);

// The WHERE clause of the state with its parameters; nullopt after telling the user that the text
// does not fit the column.
std::optional<DbSql> BuildWhereClause(const DbSearchState& s, const std::vector<DbColumn>& columns, DbServerKind kind,
                                      int dateFormat);
// The ORDER BY of the list: the sort column (when it is a column of the model), then CID, so that
// pages never overlap.
std::u16string BuildOrderClause(const DbSort& sort, const std::vector<DbColumn>& columns, DbServerKind kind);
// The page query: SELECT * ... WHERE ... ORDER BY ... with one page's window.
DbSql BuildPageQuery(const DbSql& where, const std::u16string& order, DbServerKind kind, long long first_row, int rows);

// One record of a page: CID and the values in table (model) order, as the driver gives them.
struct DbRecordRow {
  long long cid = 0;
  std::vector<std::optional<std::u16string>> values;
};

struct DbPageResult {
  int totalCount = 0;
  int matchingCount = 0;
  int pageIndex = 0;
  std::vector<DbRecordRow> rows;
};

// Counts and one page (page index clamped to the last page). Throws DbException.
DbPageResult QueryDbPage(CDb& db, const DbSql& where, const DbSort& sort, int pageIndex, int rowsPerPage);
// Whether an error says the connection itself has gone (server stopped, session killed).
bool IsDbConnectionLost(const DbException& e);
// A connection opened anew on the same database, or null while the server is unreachable.
using DbReopen = std::function<std::unique_ptr<CDb>()>;
// QueryDbPage; when the connection has gone it is reopened once in place and the query repeated.
// Throws DbException when the server is still away.
DbPageResult QueryDbPageRecovering(CDb& db, const DbReopen& reopen, const DbSql& where, const DbSort& sort,
                                   int pageIndex, int rowsPerPage);
inline int DbPageCount(int matching, int rowsPerPage) {
  return rowsPerPage <= 0 ? 0 : (matching + rowsPerPage - 1) / rowsPerPage;
}

// The shown text of a value of a column type.
std::u16string DbCellText(const std::optional<std::u16string>& value, int type, const DbDisplayOptions& o);
// A date-time in the date format's timestamp or date pattern.
std::u16string FormatDateTimeText(const SYSTEMTIME& t, int dateFormat);
std::u16string FormatDateText(const SYSTEMTIME& t, int dateFormat);
// A driver's timestamp or date text ("yyyy-mm-dd[ hh:mm:ss[.fff]]") as a time; false when not one.
bool ParseDbTimestamp(std::u16string_view text, SYSTEMTIME& t);

// The keys of a record's stored images (its CIMAGE text split at ";").
std::vector<std::u16string> DbImageKeys(std::u16string_view cimage);
// A file cell "<key>*<name>": key and name, or nullopt when the text is not of that form.
std::optional<std::pair<std::u16string, std::u16string>> SplitFileCell(std::u16string_view text);
// First model index of a visible column shown in list column n; -1 when none.
int ListColumnToModelIndex(const std::vector<DbColumn>& columns, int listColumn);

// ---- changes ------------------------------------------------------------------------------------

// Why a cell entry was refused (the window tells the user).
enum class DbEntryError { none, notNumber, outOfRange, notWritable };
// Shows the warning of a refused entry of a column type.
void ShowDbEntryError(DbEntryError e, int type);

// Checks a number entry of a number column; the value text to store ("0" for an empty entry).
DbEntryError CheckDbNumberEntry(int type, std::u16string_view entered, std::u16string& out);

// A new cell value as the in-place editors give it.
struct DbCellEntry {
  std::u16string text;             // text and number columns
  bool flag = false;               // yes/no columns
  std::optional<SYSTEMTIME> time;  // date and timestamp columns
};

// The longest text of a text column in characters: kDbTextLength, or less where the column of a
// database made before holds less.
int DbTextLimit(const DbColumn& c);
bool DbTextFits(const DbColumn& c, std::u16string_view text);
// "The text of "<caption>" is too long: it may have at most <limit> characters."
std::u16string DbTextTooLongText(const DbColumn& c);
// Throws DbException (kDbStateTextTooLong) with that text unless the text fits.
void RequireDbTextFits(const DbColumn& c, std::u16string_view text);

// Checks and writes one cell; on success the text the cell shows afterwards. Throws DbException, with
// kDbStateRecordGone when another program has deleted the record, and kDbStateTextTooLong.
DbEntryError WriteCellValue(CDb& db, int modelIndex, long long cid, const DbCellEntry& entry, const DbDisplayOptions& o,
                            std::u16string& shown);

// Inserts one record with its images and files in one transaction; the image files get their keys.
// Throws DbException (nothing of the record stays).
void InsertDbRecord(CDb& db, std::vector<DbImageFile>& images, std::vector<DbFieldValue>& values);

// Deletes records with their stored images and files in one transaction. Throws DbException.
void DeleteDbRecords(CDb& db, const std::vector<DbRecordRow>& records);
// The stored file of a file cell removed and the cell emptied; cell is the cell's text as the list
// read it ("<key>*<name>"). Throws DbException (kDbStateRecordGone when the record is gone or the
// cell no longer holds that text: nothing changes then).
void DeleteDbFileCell(CDb& db, int modelIndex, long long cid, std::u16string_view cell);
// A new file for a file cell that holds oldCell as the list read it (empty: no file yet), the old
// file removed; the new cell text. Throws DbException as DeleteDbFileCell (the new file is not kept).
std::u16string ReplaceDbFileCell(CDb& db, int modelIndex, long long cid, std::u16string_view oldCell,
                                 DbFieldValue& file);

// Column layout in TBCFGPZ. Throw DbException.
void SaveDbColumnWidth(CDb& db, const DbColumn& c, int ratio);
void SaveDbColumnVisible(CDb& db, const DbColumn& c);
void SaveDbColumnOrder(CDb& db);
void SaveDbColumnTexts(CDb& db, const DbColumn& c, bool captionOnly);
void SetDbColumnIndexed(CDb& db, const DbColumn& c, bool indexed);
// Adds a column to the table and its row to TBCFGPZ in one transaction. Throws DbException.
void AddDbColumn(CDb& db, const DbColumn& c);
// The new number of decimal places (c.scale) of an existing decimal column: the statement of the
// server's dialect, and running it (throws DbException). The values are kept, rounded.
std::u16string BuildAlterDecimalScale(const DbColumn& c, DbServerKind kind);
void SetDbDecimalScale(CDb& db, const DbColumn& c);
void DeleteDbColumn(CDb& db, int modelIndex);

// New: creates the database named in the settings (an existing one is fine) and its tables, then
// makes it the current connection. False after the user has been told why.
bool CreateDatabaseOnServer(const COdbcSourceImpl& settings);
std::unique_ptr<CDb> CreateDbFromWizard(const COdbcSourceImpl& settings, const std::vector<DbColumn>& columns);
// Drop: the tables and the sequence of the connection's database, each on its own; errors are
// shown and the next one is dropped all the same.
void DropDbTables(CDb& db);

}  // namespace kdb
