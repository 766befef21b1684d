// Shared types of the image database: server kinds, column type codes, the column model record,
// statements with bound parameters and the database exception.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kdb {

// Server family, from the ODBC driver's name (GetDatabaseServerKind).
using DbServerKind = std::int32_t;
enum : DbServerKind {
  kDbGeneric = 0,
  kDbSqlServer = 1,
  kDbMySql = 2,
  kDbPostgres = 3,
  kDbOracle = 4,
  kDbDb2 = 5,
};

// Column type codes, as stored in TBCFGPZ.CTYPE.
enum DbColumnType : std::int16_t {
  kDbTypeUnknown = 0,
  kDbTypeDecimal = 3,
  kDbTypeSmallInt = 5,
  kDbTypeFloat = 8,
  kDbTypeTimestamp = 11,
  kDbTypeDate = 91,
  kDbTypeBool = -7,
  kDbTypeText = -8,
  kDbTypeInt = -16,
  kDbTypeBigInt = -25,
  kDbTypeFile = -1000,
  kDbTypeBinary = -2,
};

struct DbColumn {
  std::int16_t type = 0;
  std::u16string fieldName;
  std::u16string caption;
  std::u16string defaultText;
  bool indexed = false;
  bool visible = false;
  bool choiceOnly = false;
  std::int32_t width = 0;
  std::int32_t order = -1;
  std::int32_t scale = 0;
  std::u16string valueList;
  std::int32_t length = 0;  // characters a text column holds, as the driver reports them; 0 unknown
};

// A binary parameter: the bytes stay with the caller until the statement has run.
struct DbBlob {
  const void* data = nullptr;
  std::uint64_t size = 0;
};

struct DbNull {};

// One bound parameter: every value that comes from a user reaches the server this way, never as
// text spliced into the statement.
using DbParam = std::variant<DbNull, long long, double, std::u16string, DbBlob>;

// A statement: its text with one '?' per parameter, in order.
struct DbSql {
  std::u16string text;
  std::vector<DbParam> params;

  DbSql() = default;
  DbSql(std::u16string t) : text(std::move(t)) {}
  DbSql(const char16_t* t) : text(t) {}
  DbSql(std::u16string t, std::vector<DbParam> p) : text(std::move(t)), params(std::move(p)) {}
};

// The MySQL family's client codes for a connection that is gone: 2006 "server has gone away", 2013
// "lost connection during query", 5013 and 5014 reading from or writing to the server failed (what
// MariaDB's driver answers first after the server died).
inline constexpr long kDbMySqlConnectionLost[] = {2006, 2013, 5013, 5014};

// The state of a text refused before the server sees it: a NUL or a lone surrogate, which a server
// would cut at, drop or merge ("character not in repertoire").
inline constexpr char16_t kDbStateUnstorableText[] = u"22021";
// A text longer than its column takes, refused before the server sees it.
inline constexpr char16_t kDbStateTextTooLong[] = u"22001";
// A change to a record another program has deleted, or to a file cell it has changed meanwhile:
// nothing was written, and the list is read again.
inline constexpr char16_t kDbStateRecordGone[] = u"02000";

// A failed database call: the driver's message, the state text ("State:<SQLSTATE>,Native:<code>,
// Origin:<driver prefixes>") and the ODBC return code of the call.
class DbException : public std::runtime_error {
 public:
  DbException(std::u16string message, std::u16string state, short return_code, std::u16string sqlstate = {},
              long native_error = 0);

  std::u16string message;
  std::u16string state;
  short returnCode = 0;
  std::u16string sqlstate;  // five characters of the first record, empty when none
  long nativeError = 0;     // native code of the first record
};

}  // namespace kdb
