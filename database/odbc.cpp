/*
 * Turns ODBC calls into owned handles, plain values and exceptions. A connection is opened on the
 * shared environment and a statement is allocated on that connection; Execute binds the
 * parameters, runs the text and streams binary values, after which rows are fetched and their
 * columns read in pieces. Failures become a DbException while the handle still holds its
 * diagnostic records, since the next call on that handle discards them. Statements depend on their
 * connection's handle, so they must be gone before it is closed or replaced.
 */
#include "database/odbc.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/text.h"

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must be built with 16-bit SQLWCHAR");

namespace kdb {

namespace {

SQLWCHAR* W(const std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s.c_str())); }

// Repeats the same call while the driver reports asynchronous work, so callers see only a final
// code; f must be callable again with unchanged arguments.
template <class F>
SQLRETURN retry(F f) {
  SQLRETURN rc;
  do rc = f();
  while (rc == SQL_STILL_EXECUTING);
  return rc;
}

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// "[unixODBC][Driver]text": the bracketed prefixes are the origin, the rest the message.
void split_origin(const std::u16string& text, std::u16string& origin, std::u16string& message) {
  // With "[unixODBC][Driver]text" i moves to 10, then 18, so the origin is the first 18 characters
  // and the message is "text". A bracket that never closes stops the scan and stays in the
  // message.
  size_t i = 0;
  while (i < text.size() && text[i] == u'[') {
    size_t e = text.find(u']', i);
    if (e == std::u16string::npos) break;
    i = e + 1;
  }
  origin = text.substr(0, i);
  message = text.substr(i);
}

// The first character a server cannot keep as it is: a NUL (PostgreSQL refuses or cuts at it, C
// strings end there) or a surrogate without its partner (the UTF-8 of the wire has no form for it).
std::optional<std::size_t> unstorable_at(const std::u16string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == 0) return i;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate followed by a low one is a valid pair and both units are skipped: D83D
      // DE00 passes, while a lone D83D at index 4 returns 4.
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return i;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return i;
  }
  return std::nullopt;
}

}  // namespace

void* OdbcEnvironment() {
  // Initialised once, even with several threads calling; a failed allocation leaves null for the
  // rest of the process, which callers must test.
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQLHENV(SQL_NULL_HENV);
    // The version has to be set before a connection handle is allocated on the environment, or the
    // driver manager refuses that allocation.
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

std::vector<OdbcDiagnostic> ReadOdbcDiagnostics(short handle_type, void* handle) {
  std::vector<OdbcDiagnostic> out;
  if (!handle) return out;
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR msg[1024];
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, rec, state, &native, msg, 1024, &len);
    if (!ok(rc)) break;
    OdbcDiagnostic d;
    d.state.assign(reinterpret_cast<const char16_t*>(state), 5);
    d.native = native;
    // len is the full message length even when the buffer cut it: a 1500-character message reports
    // 1500, but only 1023 characters and the terminator are there.
    size_t n = std::min<size_t>(len < 0 ? 0 : static_cast<size_t>(len), 1023);
    d.message.assign(reinterpret_cast<const char16_t*>(msg), n);
    out.push_back(std::move(d));
  }
  return out;
}

DbException MakeDbException(short handle_type, void* handle, short return_code) {
  std::u16string message, state, sqlstate;
  long native = 0;
  if (return_code == SQL_INVALID_HANDLE) return DbException(u"Invalid ODBC handle", {}, return_code);
  auto recs = ReadOdbcDiagnostics(handle_type, handle);
  for (size_t i = 0; i < recs.size(); ++i) {
    std::u16string origin, text;
    split_origin(recs[i].message, origin, text);
    if (i == 0) {
      sqlstate = recs[i].state;
      native = recs[i].native;
      state =
          u"State:" + recs[i].state + u",Native:" + kbase::u16(std::to_string(recs[i].native)) + u",Origin:" + origin;
    }
    if (!message.empty()) message += u"\n";
    message += text;
  }
  return DbException(std::move(message), std::move(state), return_code, std::move(sqlstate), native);
}

std::vector<std::u16string> EnumerateOdbcDrivers(short* first_result) {
  std::vector<std::u16string> out;
  if (first_result) *first_result = 0;
  SQLHENV env = OdbcEnvironment();
  if (!env) {
    if (first_result) *first_result = SQL_INVALID_HANDLE;
    return out;
  }
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  while (true) {
    SQLWCHAR desc[260];
    SQLWCHAR attrs[1024];
    SQLSMALLINT dlen = 0, alen = 0;
    SQLRETURN rc = SQLDriversW(env, dir, desc, 260, &dlen, attrs, 1024, &alen);
    if (rc != SQL_SUCCESS) {
      // dir is still SQL_FETCH_FIRST only on the first call, so the SQL_NO_DATA that ends a
      // non-empty list is not reported as a failure.
      if (dir == SQL_FETCH_FIRST && first_result) *first_result = rc;
      break;
    }
    size_t n = std::min<size_t>(dlen < 0 ? 0 : static_cast<size_t>(dlen), 259);
    out.emplace_back(reinterpret_cast<const char16_t*>(desc), n);
    dir = SQL_FETCH_NEXT;
  }
  return out;
}

// ---- connection ---------------------------------------------------------------------------------

DbConnection::DbConnection() = default;

DbConnection::~DbConnection() { Close(); }

void DbConnection::OpenEx(std::u16string_view connect) {
  // Closed before anything can fail: after an exception the object is closed, never still on its
  // old connection.
  Close();
  SQLHENV env = OdbcEnvironment();
  if (!env) throw DbException(u"The ODBC driver manager cannot be started", {}, SQL_ERROR);
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!ok(rc)) throw MakeDbException(SQL_HANDLE_ENV, env, rc);
  if (loginTimeout_)
    SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout_)),
                       SQL_IS_UINTEGER);
  // A copy, because a string_view need not end in the NUL that SQL_NTS relies on, and because the
  // text is overwritten after the call.
  std::u16string cs(connect);
  SQLWCHAR outbuf[1024];
  SQLSMALLINT outlen = 0;
  rc = retry(
      [&] { return SQLDriverConnectW(dbc, nullptr, W(cs), SQL_NTS, outbuf, 1024, &outlen, SQL_DRIVER_NOPROMPT); });
  // The completed string holds the password: it is wiped, never kept.
  std::memset(outbuf, 0, sizeof outbuf);
  std::fill(cs.begin(), cs.end(), u'\0');
  if (!ok(rc)) {
    DbException e = MakeDbException(SQL_HANDLE_DBC, dbc, rc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    throw e;
  }
  // Stored only once connected, which is why a non-null dbc_ can stand for an open connection.
  dbc_ = dbc;
}

void DbConnection::Close() {
  if (!dbc_) return;
  // A handle must be disconnected before it can be freed. Disconnecting also drops statements
  // still allocated on it, so a DbStatement must not outlive this call.
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = nullptr;
}

void DbConnection::TakeHandleFrom(DbConnection& other) {
  if (&other == this) return;
  Close();
  dbc_ = other.dbc_;
  // Ownership has moved: otherwise both destructors would free the same handle. The timeouts of
  // this object stay as they were.
  other.dbc_ = nullptr;
}

long long DbConnection::ExecuteSQL(const DbSql& sql) {
  DbStatement st(*this);
  st.Execute(sql);
  return st.RowCount();
}

bool DbConnection::BeginTrans() {
  if (!dbc_) return false;
  // ODBC has no call that begins a transaction: with automatic commit off, the next statement
  // starts one, and it lasts until CommitTrans or Rollback.
  SQLUSMALLINT cap = SQL_TC_NONE;
  if (!ok(SQLGetInfoW(dbc_, SQL_TXN_CAPABLE, &cap, sizeof cap, nullptr)) || cap == SQL_TC_NONE) return false;
  SQLRETURN rc =
      SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
  return ok(rc);
}

void DbConnection::EndTrans(bool commit) {
  if (!dbc_) throw DbException(u"The database connection is closed", {}, SQL_ERROR);
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
  // Built before automatic commit is switched back on, as that call on the same handle would
  // discard the records. On success it is an empty exception that is not thrown.
  DbException e = ok(rc) ? DbException({}, {}, 0) : MakeDbException(SQL_HANDLE_DBC, dbc_, rc);
  SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
  if (!ok(rc)) throw e;
}

void DbConnection::CommitTrans() { EndTrans(true); }
void DbConnection::Rollback() { EndTrans(false); }

// ---- statement ----------------------------------------------------------------------------------

DbStatement::DbStatement(DbConnection& connection) {
  if (!connection.IsOpen()) throw DbException(u"The database connection is closed", {}, SQL_ERROR);
  SQLHSTMT h = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection.Handle(), &h);
  if (!ok(rc)) throw MakeDbException(SQL_HANDLE_DBC, connection.Handle(), rc);
  stmt_ = h;
  if (connection.QueryTimeout())
    SQLSetStmtAttrW(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connection.QueryTimeout())), SQL_IS_UINTEGER);
}

DbStatement::~DbStatement() {
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

void DbStatement::Execute(const DbSql& sql) {
  // Refused whole, before anything is bound or sent: never stored cut or merged.
  for (const DbParam& p : sql.params)
    if (auto* t = std::get_if<std::u16string>(&p))
      if (const auto at = unstorable_at(*t))
        throw DbException(u"The text holds a character the database cannot keep (a NUL or a lone surrogate, at "
                          u"character " +
                              kbase::u16(std::to_string(*at + 1)) + u").",
                          {}, SQL_ERROR, kDbStateUnstorableText);
  // Lets one object run several statements: closes a cursor left open and forgets bindings that
  // point into the buffers of an earlier run.
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  struct Bound {
    std::u16string text;
    long long i = 0;
    double d = 0;
    SQLLEN ind = 0;
  };
  // The driver keeps pointers into these elements until execution, so the vector gets its full
  // size first; growing it while binding would move them.
  std::vector<Bound> bound(sql.params.size());
  auto fail = [&](SQLRETURN rc) {
    DbException e = MakeDbException(SQL_HANDLE_STMT, stmt_, rc);
    SQLCancel(stmt_);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    throw e;
  };
  for (size_t k = 0; k < sql.params.size(); ++k) {
    Bound& b = bound[k];
    SQLUSMALLINT no = static_cast<SQLUSMALLINT>(k + 1);
    SQLRETURN rc = SQL_SUCCESS;
    const DbParam& p = sql.params[k];
    if (auto* t = std::get_if<std::u16string>(&p)) {
      b.text = *t;
      // The length goes to the driver in bytes: "abc" gives 6. An empty text gives 0 and so stays
      // distinct from NULL, while its column size is raised to 1 because drivers may refuse a size
      // of 0.
      b.ind = static_cast<SQLLEN>(b.text.size() * sizeof(char16_t));
      SQLULEN chars = std::max<SQLULEN>(b.text.size(), 1);
      rc = SQLBindParameter(stmt_, no, SQL_PARAM_INPUT, SQL_C_WCHAR, chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                            chars, 0, W(b.text), b.ind, &b.ind);
    } else if (auto* i = std::get_if<long long>(&p)) {
      b.i = *i;
      rc = SQLBindParameter(stmt_, no, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b.i, 0, nullptr);
    } else if (auto* d = std::get_if<double>(&p)) {
      b.d = *d;
      rc = SQLBindParameter(stmt_, no, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &b.d, 0, nullptr);
    } else if (auto* blob = std::get_if<DbBlob>(&p)) {
      // Sent at execution time: the token is the parameter's number.
      b.ind = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(blob->size));
      rc = SQLBindParameter(stmt_, no, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                            static_cast<SQLULEN>(blob->size), 0,
                            reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(no)), 0, &b.ind);
    } else {
      b.ind = SQL_NULL_DATA;
      rc = SQLBindParameter(stmt_, no, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0, &b.ind);
    }
    if (!ok(rc)) fail(rc);
  }
  std::u16string text = sql.text;
  SQLRETURN rc = retry([&] { return SQLExecDirectW(stmt_, W(text), SQL_NTS); });
  // Each SQLParamData names the next binary parameter that wants data; once all are supplied it
  // completes the statement and returns the final result, which leaves the loop and is judged
  // below.
  while (rc == SQL_NEED_DATA) {
    SQLPOINTER token = nullptr;
    rc = retry([&] { return SQLParamData(stmt_, &token); });
    if (rc != SQL_NEED_DATA) break;
    size_t k = static_cast<size_t>(reinterpret_cast<uintptr_t>(token));
    // Tokens count from 1 and params from 0: token 3 is params[2]. A token that is out of range or
    // names no binary parameter fails the statement.
    const DbBlob* blob = (k >= 1 && k <= sql.params.size()) ? std::get_if<DbBlob>(&sql.params[k - 1]) : nullptr;
    if (!blob) fail(SQL_ERROR);
    static const unsigned char none = 0;
    // An empty value may come with a null data pointer, so a valid address is passed with length
    // 0.
    SQLPOINTER src = blob->size ? const_cast<void*>(blob->data) : const_cast<unsigned char*>(&none);
    SQLRETURN prc = retry([&] { return SQLPutData(stmt_, src, static_cast<SQLLEN>(blob->size)); });
    if (!ok(prc)) fail(prc);
  }
  // A searched change that touches no row answers SQL_NO_DATA: that is no failure.
  if (!ok(rc) && rc != SQL_NO_DATA) fail(rc);
}

long long DbStatement::RowCount() {
  SQLLEN n = -1;
  if (!ok(SQLRowCount(stmt_, &n))) return -1;
  return n;
}

short DbStatement::ColumnCount() {
  SQLSMALLINT n = 0;
  SQLRETURN rc = SQLNumResultCols(stmt_, &n);
  if (!ok(rc)) throw MakeDbException(SQL_HANDLE_STMT, stmt_, rc);
  return n;
}

DbResultColumn DbStatement::Describe(int column) {
  SQLWCHAR name[256];
  SQLSMALLINT nlen = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  SQLRETURN rc =
      SQLDescribeColW(stmt_, static_cast<SQLUSMALLINT>(column), name, 256, &nlen, &type, &size, &digits, &nullable);
  if (!ok(rc)) throw MakeDbException(SQL_HANDLE_STMT, stmt_, rc);
  DbResultColumn c;
  c.name.assign(reinterpret_cast<const char16_t*>(name), std::min<size_t>(nlen < 0 ? 0 : nlen, 255));
  c.sqlType = type;
  c.size = size;
  c.scale = digits;
  return c;
}

bool DbStatement::Fetch() {
  SQLRETURN rc = retry([&] { return SQLFetch(stmt_); });
  if (rc == SQL_NO_DATA) return false;
  if (!ok(rc)) throw MakeDbException(SQL_HANDLE_STMT, stmt_, rc);
  return true;
}

std::optional<std::u16string> DbStatement::GetText(int column) {
  std::u16string out;
  SQLWCHAR buf[2048];
  while (true) {
    SQLLEN ind = 0;
    SQLRETURN rc =
        retry([&] { return SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, buf, sizeof buf, &ind); });
    // Each SQLGetData call continues where the last one stopped, and SQL_NO_DATA means nothing is
    // left; a column already read to its end therefore gives an empty text, not its value again.
    if (rc == SQL_NO_DATA) break;
    if (!ok(rc)) throw MakeDbException(SQL_HANDLE_STMT, stmt_, rc);
    if (ind == SQL_NULL_DATA) return std::nullopt;
    // One unit of the buffer goes to the terminator, leaving 2047. ind counts the bytes remaining
    // before the call: a 5000-character text is reported as 10000, 5906 and 1812 bytes and arrives
    // as 2047, 2047 and 906 characters.
    size_t max_chars = sizeof buf / sizeof(SQLWCHAR) - 1;
    size_t chars = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) / 2 > max_chars) ? max_chars
                                                                                     : static_cast<size_t>(ind) / 2;
    out.append(reinterpret_cast<const char16_t*>(buf), chars);
    if (rc == SQL_SUCCESS) break;
    // Success with information: more pieces follow when the text was cut (01004).
    auto recs = ReadOdbcDiagnostics(SQL_HANDLE_STMT, stmt_);
    bool truncated = false;
    for (auto& r : recs) truncated |= r.state == u"01004";
    if (!truncated) break;
  }
  return out;
}

long long DbStatement::GetInt(int column) {
  auto t = GetText(column);
  if (!t) return 0;
  return kbase::u16_to_int(*t, 10);
}

bool DbStatement::GetBinary(int column, void*& data, std::uint64_t& size) {
  data = nullptr;
  size = 0;
  SQLUSMALLINT col = static_cast<SQLUSMALLINT>(column);
  unsigned char probe = 0;
  SQLLEN ind = 0;
  // A one-byte read first: its indicator gives the whole length.
  SQLRETURN rc = retry([&] { return SQLGetData(stmt_, col, SQL_C_BINARY, &probe, 1, &ind); });
  if (rc == SQL_NO_DATA) return true;
  if (!ok(rc)) throw MakeDbException(SQL_HANDLE_STMT, stmt_, rc);
  if (ind == SQL_NULL_DATA) return false;
  if (ind == 0) return true;
  if (rc == SQL_SUCCESS) {  // the value was one byte
    data = std::malloc(1);
    if (!data) throw DbException(u"Out of memory", {}, SQL_ERROR);
    *static_cast<unsigned char*>(data) = probe;
    size = 1;
    return true;
  }
  // The rest in one read when the length is known; in growing pieces when the driver cannot say.
  std::uint64_t cap = ind == SQL_NO_TOTAL ? (1u << 20) : static_cast<std::uint64_t>(ind);
  // When the length is known, a 10-byte value gets a 10-byte block, with the probe byte in place
  // and 9 bytes left to read. The failure paths below free the block themselves, since the caller
  // receives it only at the end.
  unsigned char* block = static_cast<unsigned char*>(std::malloc(cap));
  if (!block) throw DbException(u"Out of memory", {}, SQL_ERROR);
  block[0] = probe;
  std::uint64_t have = 1;
  while (true) {
    // The next read needs room above 0, so a full block is doubled, for example from 1048576 to
    // 2097152 bytes.
    if (have == cap) {
      std::uint64_t ncap = cap * 2;
      auto* nb = static_cast<unsigned char*>(std::realloc(block, ncap));
      if (!nb) {
        std::free(block);
        throw DbException(u"Out of memory", {}, SQL_ERROR);
      }
      block = nb;
      cap = ncap;
    }
    SQLLEN room = static_cast<SQLLEN>(cap - have);
    SQLLEN got = 0;
    rc = retry([&] { return SQLGetData(stmt_, col, SQL_C_BINARY, block + have, room, &got); });
    if (rc == SQL_NO_DATA) break;
    if (!ok(rc)) {
      DbException e = MakeDbException(SQL_HANDLE_STMT, stmt_, rc);
      std::free(block);
      throw e;
    }
    if (rc == SQL_SUCCESS) {
      have += (got == SQL_NO_TOTAL || got > room) ? room : got;
      break;
    }
    have += room;  // cut: more follows
    if (got != SQL_NO_TOTAL && got > room && cap < have + (got - room)) {
      // got is what remained before the read, so got - room is still to come. With a 1048576-byte
      // block and 3000000 bytes left after the probe, 1048575 are read now and the block grows to
      // 3000001, the exact size.
      std::uint64_t ncap = have + (got - room);
      auto* nb = static_cast<unsigned char*>(std::realloc(block, ncap));
      if (!nb) {
        std::free(block);
        throw DbException(u"Out of memory", {}, SQL_ERROR);
      }
      block = nb;
      cap = ncap;
    }
  }
  data = block;
  size = have;
  return true;
}

}  // namespace kdb
