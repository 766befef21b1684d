// The open image database: the connection with its server kind, schema version and column model,
// the current connection of the program, and whole files stored as binary values of TBIMGTX.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "database/db_schema.h"
#include "database/odbc.h"
#include "platform/base/wintypes.h"

namespace kdb {

// One file to be stored as a binary value. The block (from malloc) belongs to the record's owner.
struct DbImageFile {
  void* data = nullptr;
  std::uint64_t size = 0;
  std::u16string key;
  std::u16string fileName;
};

// The value of one user column as the record dialog gives it.
using DbVariant = std::variant<std::monostate, bool, long long, double, std::u16string, SYSTEMTIME>;

// A value entered for a user column; for a file column first the file's full path, then (after
// StoreFieldFile) the key, "*" and the file name. Owns the file's block.
struct DbFieldValue {
  DbVariant value;
  DbImageFile file;

  DbFieldValue() = default;
  DbFieldValue(DbFieldValue&& o) noexcept;
  DbFieldValue& operator=(DbFieldValue&& o) noexcept;
  DbFieldValue(const DbFieldValue&) = delete;
  DbFieldValue& operator=(const DbFieldValue&) = delete;
  ~DbFieldValue();
};

class CDb : public DbConnection {
 public:
  CDb() = default;
  ~CDb() override;

  std::u16string databaseName;
  DbServerKind serverKind = kDbGeneric;
  std::int32_t schemaVersion = 0;
  std::vector<DbColumn> columns;
  // The largest binary value the server takes in this session (MySQL family; 0 = not limited here).
  std::uint64_t maxBlobBytes = 0;

  // Right after opening: the column model, and on MySQL the packet limit. False when the database
  // is not one of ours (the user has been told).
  bool PrepareSession();
  bool CheckSchemaVersion();
  bool LoadColumnModel();
  // First column of the first row as an integer; 0 on no row. Throws DbException: a lost server
  // is not a count of 0.
  int QueryInt(const DbSql& sql);

  // Runs a statement whose parameters include the file's bytes (as a DbBlob). Throws DbException.
  void ExecuteWithBlob(const DbSql& sql);
  // Stores the file under a new key (set in file.key). Throws DbException.
  void InsertImageBlob(DbImageFile& file);
  // A file value with data: stores it and turns the value into "<key>*<file name>". Throws.
  void StoreFieldFile(DbFieldValue& value);
  // Replaces a stored file's bytes; the number of rows changed. Throws DbException.
  long long UpdateBlob(const DbImageFile& file);
  // Reads a stored file by file.key; false when no row has that key. Throws DbException.
  bool FetchBlob(DbImageFile& file);

 private:
  void CheckBlobLimit(const DbSql& sql) const;
};

// The program's one connection (null while none).
CDb* CurrentDb();
// Makes db the current connection, deleting the previous one.
void SetCurrentDb(std::unique_ptr<CDb> db);
// Takes the current connection out (none is current afterwards).
std::unique_ptr<CDb> TakeCurrentDb();
// A current connection whose ODBC connection is open.
bool IsCurrentDbOpen();

// On the current connection; errors are shown. True only when exactly the stored row was replaced.
bool UpdateImageBlob(const DbImageFile& file);
// On the current connection: fills fileName, data and size when the key is stored.
void FetchImageBlob(DbImageFile& file);
// Reads a whole file into data/size; false for an empty or unreadable file (an open failure is
// shown).
bool ReadFileToBlob(DbImageFile& file, const std::filesystem::path& path);

// A new UUID in its 36-character lower-case text form.
std::u16string NewDbKey();

// "<temp>/<product>/<uuid>" (the folder made when missing, mode 0700); false without a temp folder.
bool MakeTempFilePath(std::u16string& path);

// A transaction on a connection: rolled back when left without Commit.
class DbTransactionScope {
 public:
  explicit DbTransactionScope(DbConnection& db);
  ~DbTransactionScope();
  DbTransactionScope(const DbTransactionScope&) = delete;
  DbTransactionScope& operator=(const DbTransactionScope&) = delete;
  bool active() const { return active_; }
  void Commit();

 private:
  DbConnection& db_;
  bool active_ = false;
};

}  // namespace kdb
