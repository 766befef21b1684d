// A thin layer over unixODBC (16-bit SQLWCHAR, ODBC 3): one connection, statements with bound
// parameters, binary values streamed in at execution, results read column by column. Every failure
// becomes a DbException carrying the driver's diagnostic records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/db_types.h"

namespace kdb {

// The process-wide ODBC 3 environment handle (SQLHENV), made on first use.
void* OdbcEnvironment();

// Installed drivers as the driver manager lists them: descriptions, in its order. A first call that
// fails leaves the list empty and its return code in first_result (0 otherwise); the environment
// keeps its diagnostics.
std::vector<std::u16string> EnumerateOdbcDrivers(short* first_result = nullptr);

// The diagnostic records of a handle (handle_type: SQL_HANDLE_ENV, _DBC, _STMT).
struct OdbcDiagnostic {
  std::u16string state;
  long native = 0;
  std::u16string message;
};
std::vector<OdbcDiagnostic> ReadOdbcDiagnostics(short handle_type, void* handle);
DbException MakeDbException(short handle_type, void* handle, short return_code);

struct DbResultColumn {
  std::u16string name;
  short sqlType = 0;
  std::uint64_t size = 0;
  short scale = 0;
};

class DbConnection {
 public:
  DbConnection();
  virtual ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  void SetLoginTimeout(unsigned seconds) { loginTimeout_ = seconds; }
  unsigned LoginTimeout() const { return loginTimeout_; }
  void SetQueryTimeout(unsigned seconds) { queryTimeout_ = seconds; }
  unsigned QueryTimeout() const { return queryTimeout_; }

  // Opens with a full connection string; the driver never shows a dialog. Throws DbException.
  void OpenEx(std::u16string_view connect);
  bool IsOpen() const { return dbc_ != nullptr; }
  void Close();
  void* Handle() const { return dbc_; }
  // Takes over the open handle of another connection (this one's is closed first): a lost
  // connection is replaced in place, so everything that holds this object keeps working.
  void TakeHandleFrom(DbConnection& other);

  // Runs a statement without result rows; returns the rows it changed (-1 when the driver does not
  // say). Throws DbException.
  long long ExecuteSQL(const DbSql& sql);

  // Begins a transaction when the driver supports them (automatic commit off); false otherwise.
  bool BeginTrans();
  void CommitTrans();
  void Rollback();

 private:
  void EndTrans(bool commit);
  void* dbc_ = nullptr;
  unsigned loginTimeout_ = 15;
  unsigned queryTimeout_ = 0;
};

// One statement handle on an open connection.
class DbStatement {
 public:
  explicit DbStatement(DbConnection& connection);
  ~DbStatement();
  DbStatement(const DbStatement&) = delete;
  DbStatement& operator=(const DbStatement&) = delete;

  // Binds the parameters and executes directly; binary parameters travel at execution time, each in
  // one piece. Throws DbException (the statement is cancelled first).
  void Execute(const DbSql& sql);
  long long RowCount();

  short ColumnCount();
  DbResultColumn Describe(int column);  // 1-based

  bool Fetch();
  // Column values of the current row (1-based, in ascending order); nullopt for NULL.
  std::optional<std::u16string> GetText(int column);
  // The value as an integer: numbers as such, texts by decimal conversion, NULL or anything else 0.
  long long GetInt(int column);
  // The whole binary value in a block from malloc (the caller frees it); false for NULL. An empty
  // value gives true with a null block and size 0.
  bool GetBinary(int column, void*& data, std::uint64_t& size);

  void* Handle() const { return stmt_; }

 private:
  void* stmt_ = nullptr;
};

}  // namespace kdb
