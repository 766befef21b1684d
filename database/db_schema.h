// The schema of the image database and the SQL text helpers per server kind: type names, identifier
// quoting, index names and look-ups, value lists, date literals, the INSERT heads and the definition
// statements of a new database.
//
// Statements carry user values as bound parameters (DbSql). Identifiers (column ids, database names)
// must pass IsDbIdentifier; the builders refuse any that does not.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/db_types.h"

namespace kdb {

// The version row's text; written by New and compared exactly by the schema check.
inline constexpr char16_t DbSchemaSignature[] = u"{5c3e8a71-2b9d-4f06-a8e4-93d1c7b26f58}";

// Kind from the ODBC driver's name (case-insensitive substrings; first table entry found wins).
DbServerKind GetDatabaseServerKind(std::u16string_view driver);

std::u16string DbSqlTypeName(int type, DbServerKind kind);
std::u16string DbShortTextType(DbServerKind kind);
// The type of TBMAINZY.CIMAGE (a ";" list of keys, which outgrows MySQL's NVARCHAR(768)).
std::u16string DbImageListType(DbServerKind kind);

// [name] / `name` / "name" by kind; other kinds and an empty name unchanged. A closing quote
// character inside the name is doubled.
std::u16string QuoteDbIdentifier(std::u16string_view name, DbServerKind kind);
// "INDEX" + name, lower-cased on PostgreSQL, upper-cased on Oracle.
std::u16string DbIndexName(std::u16string_view name, DbServerKind kind);
// The TBCFGPZ.CID of a column: lower-cased on PostgreSQL, upper-cased on Oracle.
std::u16string DbConfigId(std::u16string_view fieldName, DbServerKind kind);
// The name a new user column gets in TBMAINZY: spelt as its TBCFGPZ id, which is also how the
// server folds the name unquoted, so that SQL of the user's own finds the column.
std::u16string DbNewColumnName(std::u16string_view fieldName, DbServerKind kind);
// The SQL type of a user column in a table definition (a decimal with its precision and scale).
std::u16string DbColumnTypeSql(const DbColumn& c, DbServerKind kind);

// The longest text a text column takes, in characters, the same on every server that can hold it
// (SQL Server and DB2 hold 4000, Oracle 2000; a database made before may hold less: its column
// tells). Longer texts are refused with our own message before the server sees them.
inline constexpr int kDbTextLength = 8000;
// The characters of a text column's beginning that its index on the MySQL family covers.
inline constexpr int kDbMySqlIndexPrefix = 768;

// Translated shown name of a type code.
std::u16string DbColumnTypeText(int type);

std::vector<std::u16string> SplitValueList(std::u16string_view text);
std::u16string JoinValueList(const std::vector<std::u16string>& values);

// Not empty, only A-Z, a-z and 0-9, not beginning with a digit.
bool IsDbIdentifier(std::u16string_view text);
// Types 5 and -16 must lie in their ranges; outside, a warning ("ids_intminmax") and false.
bool CheckDbIntegerRange(int type, long long value);
// Value types have their own default and value list.
bool IsDbValueType(int type);

// Appends CID, CTIME and CIMAGE.
void AddBuiltInDbColumns(std::vector<DbColumn>& columns);

std::u16string DbExceptionText(const DbException& e);
void ShowDbException(const DbException& e);

// A text between single quotes with every quote doubled; on MySQL-family servers a backslash is
// doubled too, since they read it as an escape. For program-made texts only: user values are bound.
std::u16string DbQuoteLiteral(std::u16string_view text, DbServerKind kind);

// The SQL expression of a timestamp ("yyyy-mm-dd hh:mm:ss") or date ("yyyy-mm-dd") text.
std::u16string DbDateTimeLiteral(std::u16string_view value, DbServerKind kind);
std::u16string DbDateLiteral(std::u16string_view value, DbServerKind kind);
// The same expressions with a '?' in place of the value, for a bound date text.
std::u16string DbDateTimeParam(DbServerKind kind);
std::u16string DbDateParam(DbServerKind kind);

// "INSERT INTO TBMAINZY VALUES (" with the server's values of CID and CTIME.
std::u16string DbInsertHead(DbServerKind kind);

// The count of indexes named for a column (empty text on kinds 0 and 5, which have no query).
DbSql DbIndexQuery(std::u16string_view fieldName, DbServerKind kind, std::u16string_view databaseName);

// The login used when none is given: sa, root, postgres, system, db2admin; none on kind 0.
std::u16string DbDefaultUser(DbServerKind kind);

// Whether a failed CREATE DATABASE means the database is already there.
bool DbAlreadyExists(const DbException& e, DbServerKind kind);

// Throws DbException unless the name passes IsDbIdentifier.
void RequireDbIdentifier(std::u16string_view name);
// The longest user column name the server takes with room for its index name.
std::size_t DbLongestColumnName(DbServerKind kind);
// Throws DbException, with our own text, unless the name is an identifier, not a built-in column's
// name (CID, CTIME, CIMAGE in any case) and within DbLongestColumnName.
void RequireDbColumnName(std::u16string_view name, DbServerKind kind);

// The TBMAINZY definition for a column list (user columns from position 3).
std::u16string BuildCreateMainTable(DbServerKind kind, const std::vector<DbColumn>& columns);
// The TBCFGPZ row of one column, all values bound; a user column's name (position 3 on) is checked
// with RequireDbColumnName first.
DbSql BuildColumnConfigInsert(const DbColumn& column, int position, DbServerKind kind);
// "CREATE INDEX <index> ON TBMAINZY (<column>)", the column quoted as in the table definition; a text
// column (type) on the MySQL family by its first kDbMySqlIndexPrefix characters.
std::u16string BuildCreateIndex(std::u16string_view fieldName, int type, DbServerKind kind);
// Whether the name is one of the server's own databases (postgres, template1, mysql, master, ...),
// in any case.
bool IsDbServerDatabase(std::u16string_view name, DbServerKind kind);
// Throws DbException, with our own text, unless the name is an identifier and not a server's own
// database: New makes its tables only in a database of the user's.
void RequireDbUserDatabase(std::u16string_view name, DbServerKind kind);
// "CREATE DATABASE <name>" of a name that passed RequireDbUserDatabase.
std::u16string BuildCreateDatabase(std::u16string_view name, DbServerKind kind);
// Every definition statement of a new database, in order: sequence, main table, indexes, the
// configuration and file tables, the version row and one row per column.
std::vector<DbSql> BuildDatabaseDefinition(DbServerKind kind, const std::vector<DbColumn>& columns);

}  // namespace kdb
