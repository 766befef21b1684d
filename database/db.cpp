/*
 * Holds the program's one current database connection, builds the column model and moves image
 * files in and out of the blob table. PrepareSession comes first on a connection: it checks the
 * schema row, merges the driver's column description with the stored configuration, and reads the
 * MySQL blob limit that later writes are checked against. The blob methods of CDb let DbException
 * pass to the caller, while the free functions on the current connection catch it, show it and
 * report failure. File contents travel as malloc blocks, which DbFieldValue frees.
 */
#include "database/db.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "database/db_ui.h"
#include "platform/base/file_io.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"

namespace kdb {

namespace {

// The pointer is created on first use, so it does not depend on the initialisation order of other
// files' statics.
std::unique_ptr<CDb>& current() {
  static std::unique_ptr<CDb> db;
  return db;
}

// ODBC SQL type codes of the driver's result columns.
constexpr short kSqlNumeric = 2, kSqlDecimal = 3, kSqlInteger = 4, kSqlSmallInt = 5, kSqlFloat = 6, kSqlReal = 7,
                kSqlDateOld = 9, kSqlTimestampOld = 11, kSqlVarchar = 12, kSqlTypeDate = 91, kSqlTypeTimestamp = 93,
                kSqlBit = -7, kSqlBigInt = -5;

// A code not listed becomes kDbTypeUnknown, which LoadColumnModel replaces with the configured
// type if the column has a configuration row.
std::int16_t type_from_sql(short sql_type) {
  switch (sql_type) {
    case kSqlNumeric:
    case kSqlDecimal: return kDbTypeDecimal;
    case kSqlInteger: return kDbTypeInt;
    case kSqlSmallInt: return kDbTypeSmallInt;
    case kSqlFloat:
    case kSqlReal: return kDbTypeFloat;
    case kSqlDateOld:
    case kSqlTimestampOld:
    case kSqlTypeTimestamp: return kDbTypeTimestamp;
    case kSqlVarchar: return kDbTypeText;
    case kSqlTypeDate: return kDbTypeDate;
    case kSqlBit: return kDbTypeBool;
    case kSqlBigInt: return kDbTypeBigInt;
    default: return kDbTypeUnknown;
  }
}

// Accepts both separators, so "C:\pics\a.tif" and "/pics/a.tif" both give "a.tif"; a path without
// a separator comes back whole.
std::u16string file_part(std::u16string_view path) {
  size_t p = path.find_last_of(u"/\\");
  return std::u16string(p == std::u16string_view::npos ? path : path.substr(p + 1));
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------

DbFieldValue::DbFieldValue(DbFieldValue&& o) noexcept : value(std::move(o.value)), file(std::move(o.file)) {
  // Moving the file record copies its raw pointer. Without this reset both objects would free the
  // same block.
  o.file.data = nullptr;
  o.file.size = 0;
}

DbFieldValue& DbFieldValue::operator=(DbFieldValue&& o) noexcept {
  // On self-assignment the free below would release the very block that is about to be kept.
  if (this != &o) {
    std::free(file.data);
    value = std::move(o.value);
    file = std::move(o.file);
    o.file.data = nullptr;
    o.file.size = 0;
  }
  return *this;
}

// The block must come from malloc, as in ReadFileToBlob; a null pointer is fine for free.
DbFieldValue::~DbFieldValue() {
  std::free(file.data);
  file.data = nullptr;
}

// ---- connection ---------------------------------------------------------------------------------

CDb::~CDb() = default;

bool CDb::PrepareSession() {
  if (!LoadColumnModel()) return false;
  if (serverKind == kDbMySql) {
    // Best effort for later sessions; this session keeps the limit it started with, read below.
    try {
      ExecuteSQL(u"SET GLOBAL max_allowed_packet=1073741824");
    } catch (const DbException&) {
    }
    try {
      const int limit = QueryInt(u"SELECT @@max_allowed_packet");
      // Zero means no known limit, and CheckBlobLimit then lets every size through.
      maxBlobBytes = limit > 0 ? static_cast<std::uint64_t>(limit) : 0;
    } catch (const DbException& e) {
      ShowDbException(e);
      return false;
    }
  }
  return true;
}

// Passes when the '@VER' row holds a negative CORD and a CVLIST equal to DbSchemaSignature. A
// failed query shows its error and then goes through the same test.
bool CDb::CheckSchemaVersion() {
  std::u16string signature;
  try {
    DbStatement st(*this);
    st.Execute(u"SELECT CORD, CVLIST FROM TBCFGPZ WHERE CID = '@VER'");
    if (st.Fetch()) {
      schemaVersion = static_cast<std::int32_t>(st.GetInt(1));
      signature = st.GetText(2).value_or(u"");
    }
  } catch (const DbException& e) {
    ShowDbException(e);
  }
  if (schemaVersion < 0 && signature == DbSchemaSignature) return true;
  DbWarning(DbText(u"ids_dbver", u"The database was not made by this program or has another version."));
  return false;
}

// Works in three passes: collect the columns, overlay each one's TBCFGPZ row, then fill in
// defaults and index state. Indexes 0 to 2 are treated as the built-in columns throughout, so the
// order of the vector matters.
bool CDb::LoadColumnModel() {
  if (!CheckSchemaVersion()) return false;
  columns.clear();
  AddBuiltInDbColumns(columns);
  try {
    DbStatement st(*this);
    // No row is fetched; the query serves to describe the table's columns.
    st.Execute(u"SELECT * FROM TBMAINZY WHERE CID = 0");
    short n = st.ColumnCount();
    // Result columns count from 1 and the first three are covered by the built-in entries. Column
    // 4 therefore gets order 3, its zero-based place.
    for (int i = 4; i <= n; ++i) {
      DbResultColumn rc = st.Describe(i);
      DbColumn c;
      c.fieldName = rc.name;
      c.visible = true;
      c.order = i - 1;
      c.type = type_from_sql(rc.sqlType);
      if (c.type == kDbTypeDecimal) c.scale = rc.scale;
      // The minimum is taken in 64 bits, so a huge size reported by the driver is capped before it
      // is narrowed.
      c.length = static_cast<std::int32_t>(std::min<std::uint64_t>(rc.size, kDbTextLength));
      columns.push_back(std::move(c));
    }
  } catch (const DbException& e) {
    ShowDbException(e);
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    DbColumn& c = columns[i];
    try {
      DbStatement st(*this);
      st.Execute({u"SELECT CNAME, CTYPE, CDEF, CVISIBLE, CWIDTH, CVLIST, CBENUM, CORD FROM TBCFGPZ WHERE CID = ?",
                  {DbConfigId(c.fieldName, serverKind)}});
      // Without a configuration row the column keeps what the driver or the built-in list gave it.
      if (!st.Fetch()) continue;
      std::u16string name = st.GetText(1).value_or(u"");
      int ctype = static_cast<int>(st.GetInt(2));
      std::u16string def = st.GetText(3).value_or(u"");
      bool visible = st.GetInt(4) != 0;
      int width = static_cast<int>(st.GetInt(5));
      std::u16string vlist = st.GetText(6).value_or(u"");
      bool choice = st.GetInt(7) != 0;
      int order = static_cast<int>(st.GetInt(8));
      // Built-in columns take a caption, visibility, width and order from the configuration, but
      // never a type, default or value list.
      if (i < 3) {
        if (!name.empty()) c.caption = name;
      } else {
        c.caption = name;
        // The driver's type normally wins: a column reported as integer but configured as text
        // stays integer. The configured type counts when the driver's is unknown, or when it says
        // something the SQL type cannot show, such as a file reference.
        if (c.type == kDbTypeUnknown) c.type = static_cast<std::int16_t>(ctype);
        else if (ctype == kDbTypeFile) c.type = kDbTypeFile;
        else if (ctype == kDbTypeDate) c.type = kDbTypeDate;
        else if (serverKind == kDbOracle && c.type == kDbTypeDecimal &&
                 (ctype == kDbTypeBigInt || ctype == kDbTypeBool || ctype == kDbTypeSmallInt)) {
          // Oracle stores whole numbers and flags in NUMBER columns, which arrive as decimals; the
          // configuration tells them apart, and their scale is then zero.
          c.type = static_cast<std::int16_t>(ctype);
          c.scale = 0;
        }
        c.defaultText = def;
        c.valueList = vlist;
        c.choiceOnly = choice;
      }
      c.visible = visible;
      c.width = width;
      c.order = order;
    } catch (const DbException& e) {
      ShowDbException(e);
    }
  }
  const int count = static_cast<int>(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    DbColumn& c = columns[i];
    // Columns without a width get an equal share of 1000000: with 8 columns, 125000 each.
    if (c.width == 0) c.width = 1000000 / count;
    if (c.caption.empty()) c.caption = c.fieldName;
    if (i < 3) continue;
    if (c.type == kDbTypeFile) {
      c.indexed = false;
      continue;
    }
    DbSql q = DbIndexQuery(c.fieldName, serverKind, databaseName);
    try {
      if (!q.text.empty()) c.indexed = QueryInt(q) > 0;
    } catch (const DbException& e) {
      ShowDbException(e);  // the model would say "not indexed" without knowing
      return false;
    }
  }
  return columns.size() >= 3;
}

// No row and a stored zero look the same to the caller; both read as "no limit" or "not indexed"
// in this class.
int CDb::QueryInt(const DbSql& sql) {
  DbStatement st(*this);
  st.Execute(sql);
  if (!st.Fetch()) return 0;
  return static_cast<int>(st.GetInt(1));
}

void CDb::CheckBlobLimit(const DbSql& sql) const {
  for (const DbParam& p : sql.params) {
    const DbBlob* b = std::get_if<DbBlob>(&p);
    // The server would drop the connection half-way through; say so before sending.
    if (b && maxBlobBytes && b->size > maxBlobBytes)
      throw DbException(
          kbase::format(DbText(u"ids_dbtoobig",
                               u"The file (%I64u bytes) is larger than the database "
                               u"server accepts (%I64u bytes)."),
                        static_cast<unsigned long long>(b->size), static_cast<unsigned long long>(maxBlobBytes)),
          {}, -1);
  }
}

void CDb::ExecuteWithBlob(const DbSql& sql) {
  CheckBlobLimit(sql);
  ExecuteSQL(sql);
}

// The new key is left in file.key for the caller to refer to. The INSERT names no columns, so the
// values must follow the table's column order.
void CDb::InsertImageBlob(DbImageFile& file) {
  file.key = NewDbKey();
  ExecuteWithBlob({u"INSERT INTO TBIMGTX VALUES (?, ?, ?)", {file.key, file.fileName, DbBlob{file.data, file.size}}});
}

// Turns an attached file into a reference: a value of "/pics/a.tif" becomes the new key, "*" and
// "a.tif". The insert comes first, so the value stays unchanged if it throws. Without file data
// nothing happens.
void CDb::StoreFieldFile(DbFieldValue& value) {
  if (!value.file.data || value.file.size == 0) return;
  InsertImageBlob(value.file);
  std::u16string path;
  if (auto* s = std::get_if<std::u16string>(&value.value)) path = *s;
  value.value = value.file.key + u"*" + file_part(path);
}

// Checks the limit itself instead of using ExecuteWithBlob, because the caller needs the
// statement's row count.
long long CDb::UpdateBlob(const DbImageFile& file) {
  DbSql sql(u"UPDATE TBIMGTX SET CVAL = ? WHERE CID = ?", {DbBlob{file.data, file.size}, file.key});
  CheckBlobLimit(sql);
  DbStatement st(*this);
  st.Execute(sql);
  return st.RowCount();
}

// True means the record exists, not that it has content: with a null blob, data and size keep
// their earlier values.
bool CDb::FetchBlob(DbImageFile& file) {
  DbStatement st(*this);
  st.Execute({u"SELECT CFNAME, CVAL FROM TBIMGTX WHERE CID = ?", {file.key}});
  if (!st.Fetch()) return false;
  file.fileName = st.GetText(1).value_or(u"");
  void* data = nullptr;
  std::uint64_t size = 0;
  if (st.GetBinary(2, data, size) && data) {
    file.data = data;
    file.size = size;
  }
  return true;
}

// ---- the current connection ---------------------------------------------------------------------

CDb* CurrentDb() { return current().get(); }

// Assigning destroys the connection held before; TakeCurrentDb hands it out instead and leaves
// none current.
void SetCurrentDb(std::unique_ptr<CDb> db) { current() = std::move(db); }

std::unique_ptr<CDb> TakeCurrentDb() { return std::move(current()); }

bool IsCurrentDbOpen() { return current() && current()->IsOpen(); }

bool UpdateImageBlob(const DbImageFile& file) {
  CDb* db = CurrentDb();
  if (!db || !db->IsOpen()) return false;
  try {
    DbWaitCursor wait;
    long long n = db->UpdateBlob(file);
    // No row changed: the record is gone (or another database is connected); nothing was saved.
    if (n == 0) {
      DbWarning(DbText(u"ids_dbnoblob", u"The image is no longer stored in the database; it was not saved there."));
      return false;
    }
    return true;
  } catch (const DbException& e) {
    ShowDbException(e);
    return false;
  }
}

void FetchImageBlob(DbImageFile& file) {
  CDb* db = CurrentDb();
  if (!db || !db->IsOpen()) return;
  try {
    DbWaitCursor wait;
    db->FetchBlob(file);
  } catch (const DbException& e) {
    ShowDbException(e);
  }
}

// The old pointer is overwritten, not freed, so the record must not own a block on entry. An empty
// file gives false without a message.
bool ReadFileToBlob(DbImageFile& file, const std::filesystem::path& path) {
  file.data = nullptr;
  file.size = 0;
  // Only a regular file is opened: a FIFO would hold the open for ever.
  std::FILE* f = kbase::fopen_regular_file(path);
  if (!f) {
    // Saved at once, since later calls may change errno.
    const int err = errno;
    DbWarning(err == EINVAL ? DbText(u"ids_erropenfile", u"The file cannot be opened.")
                            : kbase::utf8_to_u16(std::strerror(err)));
    return false;
  }
  struct stat st {};
  bool good = fstat(fileno(f), &st) == 0 && st.st_size > 0;
  if (good) {
    size_t n = static_cast<size_t>(st.st_size);
    void* block = std::malloc(n);
    // A short read counts as failure, so a partly filled block never reaches the caller.
    if (block && std::fread(block, 1, n, f) == n) {
      file.data = block;
      file.size = n;
    } else {
      std::free(block);
      good = false;
    }
  }
  std::fclose(f);
  return good;
}

std::u16string NewDbKey() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    // Without random bytes keys could repeat, so the program stops rather than go on.
    if (!f || std::fread(b, 1, sizeof b, f) != sizeof b) std::abort();
    std::fclose(f);
  }
  // Sets the version and variant bits of a random (version 4) UUID: 0xff becomes 0x4f in byte 6
  // and 0xbf in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char hex[] = "0123456789abcdef";
  std::u16string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += u'-';
    out += static_cast<char16_t>(hex[b[i] >> 4]);
    out += static_cast<char16_t>(hex[b[i] & 15]);
  }
  return out;
}

// Builds a name and creates the folder, but not the file. The caller's path changes only on
// success.
bool MakeTempFilePath(std::u16string& path) {
  std::filesystem::path tmp = kbase::temp_dir();
  if (tmp.empty()) return false;
  std::u16string product;
  auto& store = kbase::SettingsStore::instance();
  if (store.has_root()) product = store.profile_name();
  // The name becomes a single folder below the temp directory; a separator or a dot name would
  // lead elsewhere.
  if (product.empty() || product.find_first_of(u"/\\") != std::u16string::npos || product == u"." || product == u"..")
    product = u"Kestrane";
  std::filesystem::path dir = tmp / kbase::path_from_u16(product);
  ::mkdir(dir.c_str(), 0700);
  std::u16string p = kbase::path_to_u16(dir / kbase::path_from_u16(NewDbKey()));
  if (p.size() >= 260) return false;
  path = std::move(p);
  return true;
}

// ---- transactions -------------------------------------------------------------------------------

DbTransactionScope::DbTransactionScope(DbConnection& db) : db_(db) { active_ = db_.BeginTrans(); }

DbTransactionScope::~DbTransactionScope() {
  if (!active_) return;
  // An exception leaving a destructor would end the program, so a failed rollback is dropped.
  try {
    db_.Rollback();
  } catch (const DbException&) {
  }
}

void DbTransactionScope::Commit() {
  if (!active_) return;
  // Cleared before the commit, so if CommitTrans throws, the destructor does not roll back; a
  // second Commit does nothing.
  active_ = false;
  db_.CommitTrans();
}

}  // namespace kdb
