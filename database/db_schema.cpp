/*
 * Holds the differences between the database servers and builds the SQL text that creates the
 * program's tables, columns and indexes. The server kind found from the driver's name is handed to
 * nearly every builder, which picks type names, quoting, date conversions and name spelling by it.
 * Names are checked by the Require functions, which throw DbException, before they are put into a
 * statement; the values of configuration rows travel as parameters instead.
 * BuildDatabaseDefinition joins the pieces into one ordered list of statements. The builders run
 * nothing themselves, and they expect the three built-in columns at the front of the column list.
 */
#include "database/db_schema.h"

#include <algorithm>

#include "database/db_ui.h"
#include "platform/base/format.h"
#include "platform/base/text.h"

namespace kdb {

using kbase::u16;

// The base class is built first, so msg and st are still whole when what() gets its UTF-8 text;
// only then are they moved into the members. Without a message the state serves as the text.
DbException::DbException(std::u16string msg, std::u16string st, short rc, std::u16string sql_state, long native)
    : std::runtime_error(kbase::u16_to_utf8(msg.empty() ? st : msg)),
      message(std::move(msg)),
      state(std::move(st)),
      returnCode(rc),
      sqlstate(std::move(sql_state)),
      nativeError(native) {}

namespace {

bool icontains(std::u16string_view text, std::u16string_view part) {
  return kbase::u16_to_lower(text).find(kbase::u16_to_lower(part)) != std::u16string::npos;
}

}  // namespace

// Looks for a known name anywhere in the driver's name, ignoring case, and the first match
// decides: "MySQL ODBC Unicode Driver" gives kDbMySql. Unknown drivers are kDbGeneric, for which
// several builders return nothing or unquoted names.
DbServerKind GetDatabaseServerKind(std::u16string_view driver) {
  static const struct {
    const char16_t* name;
    DbServerKind kind;
  } table[] = {
      {u"Sql Server", kDbSqlServer}, {u"Azure Cosmos", kDbSqlServer}, {u"MySql", kDbMySql},
      {u"MariaDB", kDbMySql},        {u"Aurora", kDbMySql},           {u"PolarDB", kDbMySql},
      {u"Postgre", kDbPostgres},     {u"Oracle", kDbOracle},          {u"DB2", kDbDb2},
  };
  for (const auto& e : table)
    if (icontains(driver, e.name)) return e.kind;
  return kDbGeneric;
}

// Used where a text must serve as a key or stays short: the CID of TBCFGPZ and TBIMGTX, names, and
// file cells. A long text type could not be a primary key on every server.
std::u16string DbShortTextType(DbServerKind kind) {
  if (kind == kDbPostgres) return u"VARCHAR(256)";
  // NVARCHAR is three-byte UTF-8 there: no character outside the Basic Multilingual Plane.
  if (kind == kDbMySql) return u"VARCHAR(256) CHARACTER SET utf8mb4";
  if (kind == kDbOracle) return u"NVARCHAR2(256)";
  return u"NVARCHAR(256)";
}

// The bare type name without precision; DbColumnTypeSql adds that for decimals. An unknown type
// gives an empty text.
std::u16string DbSqlTypeName(int type, DbServerKind kind) {
  switch (type) {
    case kDbTypeText:
      // VARCHAR(8000) would outgrow MariaDB's row of 64 KiB: TEXT holds 16383 characters and more,
      // of which the program lets kDbTextLength in, as on PostgreSQL.
      if (kind == kDbMySql) return u"TEXT CHARACTER SET utf8mb4";
      if (kind == kDbPostgres) return u"VARCHAR(8000)";
      if (kind == kDbOracle) return u"NVARCHAR2(2000)";
      // 4000 is the most NVARCHAR takes on SQL Server without MAX.
      return u"NVARCHAR(4000)";
    case kDbTypeSmallInt: return u"SMALLINT";
    case kDbTypeInt: return kind == kDbPostgres ? u"INTEGER" : u"INT";
    // Oracle has no BIGINT for columns; 19 digits are enough for 9223372036854775807.
    case kDbTypeBigInt: return kind == kDbOracle ? u"NUMBER(19,0)" : u"BIGINT";
    case kDbTypeFloat: return kind == kDbOracle ? u"BINARY_DOUBLE" : u"DOUBLE PRECISION";
    case kDbTypeDecimal: return u"DECIMAL";
    case kDbTypeFile: return DbShortTextType(kind);
    case kDbTypeTimestamp:
      // TIMESTAMP on SQL Server is a row version and not a date and time, so it may not be used
      // there.
      return (kind == kDbPostgres || kind == kDbOracle || kind == kDbDb2) ? u"TIMESTAMP" : u"DATETIME";
    case kDbTypeDate: return u"DATE";
    case kDbTypeBool:
      if (kind == kDbSqlServer) return u"BIT";
      if (kind == kDbOracle) return u"NUMBER(1,0)";
      return u"BOOLEAN";
    case kDbTypeBinary:
      if (kind == kDbSqlServer) return u"VARBINARY(MAX)";
      if (kind == kDbMySql) return u"LONGBLOB";
      if (kind == kDbPostgres) return u"BYTEA";
      return u"BLOB";
    default: return {};
  }
}

std::u16string DbImageListType(DbServerKind kind) {
  // TEXT holds about 1800 keys: a longer list would be refused or cut.
  if (kind == kDbMySql) return u"MEDIUMTEXT CHARACTER SET utf8mb4";
  return DbSqlTypeName(kDbTypeText, kind);
}

// Doubles the closing character inside the name so that it cannot end the quoting early: on SQL
// Server "a]b" becomes "[a]]b]". The kinds in the default branch get the name back unquoted, so it
// has to be a checked identifier beforehand.
std::u16string QuoteDbIdentifier(std::u16string_view name, DbServerKind kind) {
  if (name.empty()) return std::u16string(name);
  char16_t open, close;
  switch (kind) {
    case kDbSqlServer:
      open = u'[';
      close = u']';
      break;
    case kDbMySql: open = close = u'`'; break;
    case kDbPostgres: open = close = u'"'; break;
    default: return std::u16string(name);
  }
  std::u16string out(1, open);
  for (char16_t c : name) {
    out += c;
    if (c == close) out += c;
  }
  out += close;
  return out;
}

// Folds a name as the server folds an unquoted one: "Price" is "price" on PostgreSQL, "PRICE" on
// Oracle and unchanged elsewhere. The CID of a TBCFGPZ row thus has the same spelling as the
// table's column.
std::u16string DbConfigId(std::u16string_view fieldName, DbServerKind kind) {
  if (kind == kDbPostgres) return kbase::u16_to_lower(fieldName);
  if (kind == kDbOracle) return kbase::u16_to_upper(fieldName);
  return std::u16string(fieldName);
}

// Must stay in step with DbConfigId. PostgreSQL takes quoted names letter by letter, so a column
// made as "Price" would not match a configuration row named "price".
std::u16string DbNewColumnName(std::u16string_view fieldName, DbServerKind kind) { return DbConfigId(fieldName, kind); }

// Decimals have 38 digits in all, with the places held to 0..20: a scale of 25 gives "DECIMAL(38,
// 20)", which leaves 18 digits before the point.
std::u16string DbColumnTypeSql(const DbColumn& c, DbServerKind kind) {
  if (c.type == kDbTypeFile) return DbShortTextType(kind);
  if (c.type == kDbTypeDecimal)
    return kbase::format(u"%s(%d, %d)", DbSqlTypeName(kDbTypeDecimal, kind), 38, std::clamp(c.scale, 0, 20));
  return DbSqlTypeName(c.type, kind);
}

// "Price" gives "indexprice" on PostgreSQL, "INDEXPRICE" on Oracle and "INDEXPrice" elsewhere.
// DbIndexQuery compares with this spelling, so creating and looking up must both come through
// here.
std::u16string DbIndexName(std::u16string_view name, DbServerKind kind) {
  return DbConfigId(u"INDEX" + std::u16string(name), kind);
}

std::u16string DbColumnTypeText(int type) {
  struct Entry {
    int type;
    const char16_t* key;
    const char16_t* english;
  };
  static const Entry table[] = {
      {kDbTypeText, u"ids_text", u"Text"},
      {kDbTypeSmallInt, u"ids_smallint", u"Small integer"},
      {kDbTypeInt, u"ids_int32", u"Integer"},
      {kDbTypeBigInt, u"ids_bigint", u"Big integer"},
      {kDbTypeFloat, u"ids_floatn", u"Floating point"},
      {kDbTypeDecimal, u"ids_fixn", u"Decimal"},
      {kDbTypeFile, u"ids_file", u"File"},
      {kDbTypeTimestamp, u"ids_timestamp", u"Timestamp"},
      {kDbTypeDate, u"ids_date", u"Date"},
      {kDbTypeBool, u"ids_bool", u"Yes/No"},
  };
  for (const auto& e : table)
    if (e.type == type) return DbText(e.key, e.english);
  // A type that is not in the table, such as kDbTypeBinary, is shown as text.
  return DbText(u"ids_text", u"Text");
}

// Splits at ";" first and only then turns "$$" into ";", so "a$$b;c" gives "a;b" and "c". An empty
// text gives no values, but a ";" at the end gives one more, empty value.
std::vector<std::u16string> SplitValueList(std::u16string_view text) {
  std::vector<std::u16string> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t end = text.find(u';', start);
    std::u16string piece(
        text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
    std::u16string value;
    for (size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == u'$' && i + 1 < piece.size() && piece[i + 1] == u'$') {
        value += u';';
        // Skips the second "$" of the pair, so that "$$$" reads as ";" and one "$".
        ++i;
      } else {
        value += piece[i];
      }
    }
    out.push_back(std::move(value));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Writes a ";" within a value as "$$", so that each ";" left in the text is a separator for
// SplitValueList.
std::u16string JoinValueList(const std::vector<std::u16string>& values) {
  std::u16string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += u';';
    for (char16_t c : values[i]) {
      if (c == u';') out += u"$$";
      else out += c;
    }
  }
  return out;
}

// Takes ASCII letters, and digits after the first place: "A1" passes, "1A" and "A_1" do not. A
// name that passes holds no quote, blank or other character with a meaning in SQL, which the
// statement builders rely on.
bool IsDbIdentifier(std::u16string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    bool digit = c >= u'0' && c <= u'9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// Tells the user itself when the value does not fit, so a caller need not warn again. Both ends
// belong to the range: 32767 passes for a small integer, 32768 does not. Other types are not
// limited here.
bool CheckDbIntegerRange(int type, long long value) {
  long long lo, hi;
  if (type == kDbTypeSmallInt) {
    lo = -32768;
    hi = 32767;
  } else if (type == kDbTypeInt) {
    lo = -2147483648LL;
    hi = 2147483647LL;
  } else {
    return true;
  }
  if (value >= lo && value <= hi) return true;
  DbWarning(kbase::format(DbText(u"ids_intminmax", u"Enter an integer between %d and %d."), lo, hi));
  return false;
}

// File, date, timestamp, yes/no and binary columns give false.
bool IsDbValueType(int type) {
  switch (type) {
    case kDbTypeBigInt:
    case kDbTypeInt:
    case kDbTypeText:
    case kDbTypeDecimal:
    case kDbTypeSmallInt:
    case kDbTypeFloat: return true;
    default: return false;
  }
}

// These three must come first and in this order. BuildCreateMainTable writes them itself and
// begins its loop at index 3, and BuildColumnConfigInsert takes positions from 3 on as user
// columns.
void AddBuiltInDbColumns(std::vector<DbColumn>& columns) {
  auto add = [&](std::int16_t type, const char16_t* name, const char16_t* key, const char16_t* english, bool indexed,
                 int order) {
    DbColumn c;
    c.type = type;
    c.fieldName = name;
    c.caption = DbText(key, english);
    c.defaultText = u"~";
    c.indexed = indexed;
    c.visible = true;
    c.choiceOnly = false;
    c.width = 0;
    c.order = order;
    c.scale = 0;
    columns.push_back(std::move(c));
  };
  add(kDbTypeInt, u"CID", u"ids_id", u"ID", true, 0);
  add(kDbTypeTimestamp, u"CTIME", u"ids_time", u"Time", true, 1);
  add(kDbTypeText, u"CIMAGE", u"ids_imag", u"Images", false, 2);
}

// The message is closed with a full stop unless it ends in one or in a line break, and the state
// follows on its own line. Without a message the state stands alone, and without both the return
// code is shown.
std::u16string DbExceptionText(const DbException& e) {
  if (!e.message.empty()) {
    std::u16string out = e.message;
    if (out.back() != u'\n' && out.back() != u'.') out += u'.';
    out += u"\r\n";
    out += e.state;
    return out;
  }
  if (!e.state.empty()) return e.state;
  return u"ODBC: " + u16(std::to_string(e.returnCode));
}

void ShowDbException(const DbException& e) { DbWarning(DbExceptionText(e)); }

// A quote is doubled, so "O'Neil" becomes 'O''Neil'. In MySQL's default mode a backslash also
// starts an escape, and left single at the end it would swallow the closing quote.
std::u16string DbQuoteLiteral(std::u16string_view text, DbServerKind kind) {
  std::u16string out(1, u'\'');
  for (char16_t c : text) {
    out += c;
    if (c == u'\'' || (c == u'\\' && kind == kDbMySql)) out += c;
  }
  out += u'\'';
  return out;
}

namespace {

// value_sql is put in as it stands: it must already be a quoted literal or the parameter mark. The
// pattern is named outright, so the server's own date settings do not change how "2024-03-05" is
// read.
std::u16string date_expr(std::u16string_view value_sql, DbServerKind kind, bool with_time) {
  std::u16string v(value_sql);
  switch (kind) {
    // Style 20 is the form "yyyy-mm-dd hh:mi:ss".
    case kDbSqlServer: return (with_time ? u"CONVERT(DATETIME, " : u"CONVERT(DATE, ") + v + u", 20)";
    case kDbMySql: return u"STR_TO_DATE(" + v + (with_time ? u", '%Y-%m-%d %H:%i:%s')" : u", '%Y-%m-%d')");
    case kDbPostgres:
      return (with_time ? u"TO_TIMESTAMP(" : u"TO_DATE(") + v +
             (with_time ? u", 'YYYY-MM-DD HH24:MI:SS')" : u", 'YYYY-MM-DD')");
    // Oracle's DATE also carries the time of day, so TO_DATE serves both cases.
    case kDbOracle: return u"TO_DATE(" + v + (with_time ? u", 'YYYY-MM-DD HH24:MI:SS')" : u", 'YYYY-MM-DD')");
    default: return v;
  }
}

}  // namespace

std::u16string DbDateTimeLiteral(std::u16string_view value, DbServerKind kind) {
  if (kind != kDbSqlServer && kind != kDbMySql && kind != kDbPostgres && kind != kDbOracle)
    return std::u16string(value);
  return date_expr(DbQuoteLiteral(value, kind), kind, true);
}

std::u16string DbDateLiteral(std::u16string_view value, DbServerKind kind) {
  if (kind != kDbSqlServer && kind != kDbMySql && kind != kDbPostgres && kind != kDbOracle)
    return std::u16string(value);
  return date_expr(DbQuoteLiteral(value, kind), kind, false);
}

// The mark sits inside the conversion, so the value is bound as text in the same "yyyy-mm-dd
// hh:mm:ss" form that the literals use.
std::u16string DbDateTimeParam(DbServerKind kind) { return date_expr(u"?", kind, true); }
std::u16string DbDateParam(DbServerKind kind) { return date_expr(u"?", kind, false); }

// The statement is left open: the caller adds CIMAGE, the user columns and the closing bracket. No
// column list is given, so the values must follow the order of BuildCreateMainTable.
std::u16string DbInsertHead(DbServerKind kind) {
  switch (kind) {
    // SQL Server fills the IDENTITY column itself and takes no value for it, so this head starts
    // with CTIME.
    case kDbSqlServer: return u"INSERT INTO TBMAINZY VALUES (GETDATE()";
    case kDbPostgres: return u"INSERT INTO TBMAINZY VALUES (NEXTVAL('SMAINXL'), NOW()";
    case kDbOracle: return u"INSERT INTO TBMAINZY VALUES (SMAINXL.NEXTVAL, SYSDATE";
    // NULL for CID lets AUTO_INCREMENT give the number.
    default: return u"INSERT INTO TBMAINZY VALUES (NULL, NOW()";
  }
}

// The query returns a count, and zero means there is no such index. MySQL is asked by column and
// database name, the others by the name DbIndexName gives. Kinds without a known catalogue get an
// empty statement, which the caller must expect.
DbSql DbIndexQuery(std::u16string_view fieldName, DbServerKind kind, std::u16string_view databaseName) {
  std::u16string index = DbIndexName(fieldName, kind);
  switch (kind) {
    case kDbSqlServer:
      return {u"SELECT COUNT(*) FROM sys.indexes WHERE name = ? AND object_id = OBJECT_ID('TBMAINZY')", {index}};
    case kDbMySql:
      return {
          u"SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = "
          u"'TBMAINZY' AND COLUMN_NAME = ?",
          {std::u16string(databaseName), std::u16string(fieldName)}};
    case kDbPostgres:
      // Unquoted names were folded to lower case when the table was made, and the catalogue holds
      // them so; the comparison with a literal is exact.
      return {u"SELECT COUNT(*) FROM pg_indexes WHERE tablename = 'tbmainzy' AND indexname = ?", {index}};
    case kDbOracle: return {u"SELECT COUNT(*) FROM USER_INDEXES WHERE INDEX_NAME = ?", {index}};
    default: return {};
  }
}

std::u16string DbDefaultUser(DbServerKind kind) {
  switch (kind) {
    case kDbSqlServer: return u"sa";
    case kDbMySql: return u"root";
    case kDbPostgres: return u"postgres";
    case kDbOracle: return u"system";
    case kDbDb2: return u"db2admin";
    default: return {};
  }
}

bool DbAlreadyExists(const DbException& e, DbServerKind kind) {
  // By the server's own code: a bare class state (S1000, 37000) also covers refused permissions.
  switch (kind) {
    // These codes speak of a database that already exists, not of a table or an index.
    case kDbPostgres: return e.sqlstate == u"42P04";
    case kDbMySql: return e.nativeError == 1007;
    case kDbSqlServer: return e.nativeError == 1801;
    case kDbOracle: return e.state.find(u"State:S1000") != std::u16string::npos;
    default: return e.state.find(u"State:37000") != std::u16string::npos;
  }
}

// Returns quietly or throws with an empty state and return code -1, so DbExceptionText shows the
// message built here.
void RequireDbIdentifier(std::u16string_view name) {
  if (IsDbIdentifier(name)) return;
  std::u16string text = kbase::format(DbText(u"ids_dbbadname",
                                             u"\"%s\" is not a valid name: use letters and digits only, "
                                             u"beginning with a letter."),
                                      name);
  throw DbException(text, {}, -1);
}

namespace {
// The longest identifier each server takes, less the room of the index name ("INDEX" + name).
struct NameLimit {
  DbServerKind kind;
  std::size_t longest;
};
// The length of "INDEX", which DbIndexName puts before a column's name.
constexpr std::size_t kIndexPrefix = 5;
constexpr NameLimit kNameLimits[] = {
    {kDbSqlServer, 128}, {kDbMySql, 64}, {kDbPostgres, 63}, {kDbOracle, 30}, {kDbDb2, 128}, {kDbGeneric, 30},
};
constexpr const char16_t* kBuiltInColumns[] = {u"CID", u"CTIME", u"CIMAGE"};
}  // namespace

// The name must leave room for its index's name: 63 - 5 = 58 characters on PostgreSQL, 30 - 5 = 25
// on Oracle. PostgreSQL cuts longer identifiers, so two long names could otherwise end up with the
// same index name.
std::size_t DbLongestColumnName(DbServerKind kind) {
  for (const NameLimit& l : kNameLimits)
    if (l.kind == kind) return l.longest - kIndexPrefix;
  return 30 - kIndexPrefix;
}

// The identifier check comes first, so afterwards the name is pure ASCII and its size counts bytes
// as well as characters. Built-in names are compared without regard to case, since "cid" and "CID"
// would be the same column on a server that folds names.
void RequireDbColumnName(std::u16string_view name, DbServerKind kind) {
  RequireDbIdentifier(name);
  for (const char16_t* b : kBuiltInColumns)
    if (kbase::u16_iequals(name, b))
      throw DbException(
          kbase::format(DbText(u"ids_dbbuiltinname", u"\"%s\" is the name of a built-in column: choose another."),
                        name),
          {}, -1);
  if (name.size() > DbLongestColumnName(kind))
    throw DbException(kbase::format(DbText(u"ids_dblongname",
                                           u"\"%s\" is too long: a column name may have at most %d characters here."),
                                    name, static_cast<int>(DbLongestColumnName(kind))),
                      {}, -1);
}

// The columns are written in the order of the vector, and DbInsertHead relies on that order.
// Throws DbException for a user column whose name is refused, before any text is returned.
std::u16string BuildCreateMainTable(DbServerKind kind, const std::vector<DbColumn>& columns) {
  std::u16string ts = DbSqlTypeName(kDbTypeTimestamp, kind);
  std::u16string sql;
  switch (kind) {
    case kDbSqlServer: sql = u"CREATE TABLE TBMAINZY (CID INT IDENTITY(1, 1) PRIMARY KEY, CTIME " + ts; break;
    case kDbMySql: sql = u"CREATE TABLE TBMAINZY (CID INT PRIMARY KEY AUTO_INCREMENT, CTIME " + ts; break;
    case kDbPostgres: sql = u"CREATE TABLE TBMAINZY (CID INTEGER PRIMARY KEY, CTIME " + ts; break;
    case kDbOracle: sql = u"CREATE TABLE TBMAINZY (CID INTEGER, CTIME " + ts; break;
    default: break;  // no head: the server refuses the statement
  }
  sql += u", CIMAGE " + DbImageListType(kind);
  for (size_t i = 3; i < columns.size(); ++i) {
    const DbColumn& c = columns[i];
    RequireDbColumnName(c.fieldName, kind);
    // The name is folded before it is quoted, because quoting keeps the spelling it is given.
    sql += u", " + QuoteDbIdentifier(DbNewColumnName(c.fieldName, kind), kind) + u" " + DbColumnTypeSql(c, kind);
  }
  sql += u")";
  return sql;
}

// The nine values follow the columns of TBCFGPZ as BuildDatabaseDefinition creates them: CID,
// CNAME, CTYPE, CDEF, CORD, CVISIBLE, CWIDTH, CVLIST, CBENUM. CORD takes the position argument,
// not column.order. The flags go in as 0 or 1 because their columns are integers.
DbSql BuildColumnConfigInsert(const DbColumn& column, int position, DbServerKind kind) {
  if (position >= 3) RequireDbColumnName(column.fieldName, kind);  // a user column: before the server sees it
  return {u"INSERT INTO TBCFGPZ VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {DbConfigId(column.fieldName, kind), column.caption, static_cast<long long>(column.type), column.defaultText,
           static_cast<long long>(position), static_cast<long long>(column.visible ? 1 : 0),
           static_cast<long long>(column.width), column.valueList, static_cast<long long>(column.choiceOnly ? 1 : 0)}};
}

// fieldName must have the spelling the column has on the server, as DbNewColumnName gives it,
// because it is quoted here. The index name stays unquoted, which works since it holds only
// letters and digits.
std::u16string BuildCreateIndex(std::u16string_view fieldName, int type, DbServerKind kind) {
  RequireDbIdentifier(fieldName);
  std::u16string key = QuoteDbIdentifier(fieldName, kind);
  // A TEXT column is indexed by its beginning: InnoDB's key holds 3072 bytes, 768 characters.
  if (kind == kDbMySql && type == kDbTypeText) key += u"(" + u16(std::to_string(kDbMySqlIndexPrefix)) + u")";
  return u"CREATE INDEX " + DbIndexName(fieldName, kind) + u" ON TBMAINZY (" + key + u")";
}

namespace {
// The servers' own databases: tables made there would land in the server's catalogue, or in every
// database made from the template later. (information_schema and performance_schema are no
// identifiers: refused as names already.)
struct ServerDatabase {
  DbServerKind kind;
  const char16_t* name;
};
constexpr ServerDatabase kServerDatabases[] = {
    {kDbPostgres, u"postgres"}, {kDbPostgres, u"template0"}, {kDbPostgres, u"template1"},
    {kDbMySql, u"mysql"},       {kDbMySql, u"sys"},          {kDbSqlServer, u"master"},
    {kDbSqlServer, u"model"},   {kDbSqlServer, u"msdb"},     {kDbSqlServer, u"tempdb"},
};
}  // namespace

// Each name counts only for its own kind and in any case: "Master" is refused on SQL Server but
// allowed on MySQL.
bool IsDbServerDatabase(std::u16string_view name, DbServerKind kind) {
  for (const ServerDatabase& d : kServerDatabases)
    if (d.kind == kind && kbase::u16_iequals(name, d.name)) return true;
  return false;
}

void RequireDbUserDatabase(std::u16string_view name, DbServerKind kind) {
  RequireDbIdentifier(name);
  if (IsDbServerDatabase(name, kind))
    throw DbException(
        kbase::format(DbText(u"ids_dbservername", u"\"%s\" is a database of the server itself: choose another name."),
                      name),
        {}, -1);
}

// Quoting keeps the case on PostgreSQL: "Shop" is created as "Shop", unlike the unquoted table
// names, which are folded.
std::u16string BuildCreateDatabase(std::u16string_view name, DbServerKind kind) {
  RequireDbUserDatabase(name, kind);
  return u"CREATE DATABASE " + QuoteDbIdentifier(name, kind);
}

namespace {

// Appends a statement that has no parameters.
void add(std::vector<DbSql>& out, std::u16string text) {
  DbSql sql;
  sql.text = std::move(text);
  out.push_back(std::move(sql));
}

}  // namespace

// The order matters: a table comes before its indexes and rows. The whole list is built before it
// is returned, so a refused column name throws before the caller has a statement to run. With the
// built-in columns alone, PostgreSQL gets nine statements: sequence, main table, index, two more
// tables, the version row and three column rows. MySQL has no sequence and gets eight.
std::vector<DbSql> BuildDatabaseDefinition(DbServerKind kind, const std::vector<DbColumn>& columns) {
  std::vector<DbSql> out;
  if (kind == kDbPostgres) add(out, u"CREATE SEQUENCE SMAINXL INCREMENT BY 1 MINVALUE 1 NO MAXVALUE START WITH 1");
  else if (kind == kDbOracle) add(out, u"CREATE SEQUENCE SMAINXL INCREMENT BY 1 START WITH 1 NOMAXVALUE NOCYCLE");
  add(out, BuildCreateMainTable(kind, columns));
  // CTIME is a fixed column: unquoted it means the same on every server.
  add(out, u"CREATE INDEX " + DbIndexName(u"CTIME", kind) + u" ON TBMAINZY (CTIME)");
  // User columns only: CTIME has its index from above, and the indexed flags of the built-in
  // columns are not read. File columns get no index even when marked.
  for (size_t i = 3; i < columns.size(); ++i)
    if (columns[i].indexed && columns[i].type != kDbTypeFile)
      add(out, BuildCreateIndex(DbNewColumnName(columns[i].fieldName, kind), columns[i].type, kind));
  std::u16string s = DbShortTextType(kind), n = DbSqlTypeName(kDbTypeInt, kind), t = DbSqlTypeName(kDbTypeText, kind);
  add(out, u"CREATE TABLE TBCFGPZ (CID " + s + u" PRIMARY KEY, CNAME " + s + u" DEFAULT '', CTYPE " + n +
               u" DEFAULT 0, CDEF " + t + u", CORD " + n + u" DEFAULT 0, CVISIBLE " + n + u" DEFAULT 0, CWIDTH " + n +
               u" DEFAULT 0, CVLIST " + t + u", CBENUM " + n + u" DEFAULT 0)");
  add(out, u"CREATE TABLE TBIMGTX (CID " + s + u" PRIMARY KEY, CFNAME " + s + u", CVAL " +
               DbSqlTypeName(kDbTypeBinary, kind) + u")");
  // "@VER" is not a valid identifier, so this row can never clash with the row of a column. Its
  // CORD of -1 lies before the columns, which count from 0, and the signature is kept in CVLIST.
  out.emplace_back(DbSql(u"INSERT INTO TBCFGPZ (CID, CORD, CDEF, CVLIST) VALUES ('@VER', -1, '', ?)",
                         {std::u16string(DbSchemaSignature)}));
  // The index serves as CORD, so the configuration starts out in the same order as the columns of
  // the main table.
  for (size_t i = 0; i < columns.size(); ++i)
    out.push_back(BuildColumnConfigInsert(columns[i], static_cast<int>(i), kind));
  return out;
}

}  // namespace kdb
