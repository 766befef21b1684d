// The settings store: a registry of two hives (current user, local machine) with case-insensitive
// key paths, typed values and the application-profile calls on top.
//
// Each hive is one JSON file in the configuration folder (KESTRANE_CONFIG_DIR, else
// $XDG_CONFIG_HOME/kestrane, else ~/.config/kestrane): "user.json" and "machine.json". Every write
// takes an exclusive lock on the hive's lock file, catches up with what other processes wrote, and
// adds the one change as a synced line to the hive's journal ("user.json.journal"); the hive file is
// replaced whole (temporary file, fsync, rename) only when the journal has outgrown it. So writes of
// several processes (the program, the camera SDK, a second instance) never lose each other, and a
// write costs its change, not the hive. A write that fails leaves the files and memory as they were
// and is reported. A file that cannot be read as a hive (not JSON, nested too deep, too large, not a
// regular file) is renamed aside ("user.json.corrupt-<time>") and the hive starts empty; it is never
// silently overwritten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/wintypes.h"

struct stat;

namespace kbase {

enum class Hive { CurrentUser, LocalMachine };

// Registry value types with their registry numbers.
enum class ValueType : DWORD { None = 0, Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4, Qword = 11 };

struct RegValue {
  ValueType type = ValueType::None;
  std::uint64_t number = 0;  // Dword (low 32 bits) and Qword
  std::u16string text;       // Sz and ExpandSz
  std::vector<BYTE> bytes;   // Binary
};

// Result of a write: ok, or the errno of the failure (ENOSPC, EACCES, ...), with a message.
struct StoreResult {
  bool ok = true;
  int error = 0;
  std::string message;
  explicit operator bool() const { return ok; }
};

class Registry {
 public:
  // The process-wide registry in the configuration folder.
  static Registry& instance();
  // Re-reads the configuration folder from the environment (tests change KESTRANE_CONFIG_DIR).
  static void reset_instance();

  explicit Registry(std::filesystem::path folder);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path hive_file(Hive h) const;

  // Key paths use backslashes ("Software\\Company\\Product\\Section"); comparison ignores case.
  bool key_exists(Hive h, std::u16string_view key);
  std::optional<RegValue> get(Hive h, std::u16string_view key, std::u16string_view name);
  std::optional<DWORD> get_dword(Hive h, std::u16string_view key, std::u16string_view name);
  std::optional<std::uint64_t> get_qword(Hive h, std::u16string_view key, std::u16string_view name);
  std::optional<std::u16string> get_string(Hive h, std::u16string_view key, std::u16string_view name);
  std::optional<std::vector<BYTE>> get_binary(Hive h, std::u16string_view key, std::u16string_view name);

  StoreResult set(Hive h, std::u16string_view key, std::u16string_view name, const RegValue& v);
  StoreResult set_dword(Hive h, std::u16string_view key, std::u16string_view name, DWORD v);
  StoreResult set_qword(Hive h, std::u16string_view key, std::u16string_view name, std::uint64_t v);
  StoreResult set_string(Hive h, std::u16string_view key, std::u16string_view name, std::u16string_view v,
                         ValueType type = ValueType::Sz);
  StoreResult set_binary(Hive h, std::u16string_view key, std::u16string_view name, const void* data, size_t size);

  StoreResult create_key(Hive h, std::u16string_view key);
  // A missing key or value gives error ENOENT.
  StoreResult delete_value(Hive h, std::u16string_view key, std::u16string_view name);
  // Deletes the key with all its subkeys and values (RegDeleteTree); the empty path empties the hive.
  StoreResult delete_tree(Hive h, std::u16string_view key);
  // Direct subkey names and value names, in the case they were created with, sorted.
  std::vector<std::u16string> subkeys(Hive h, std::u16string_view key);
  std::vector<std::u16string> value_names(Hive h, std::u16string_view key);

  // Adjusts every stat the store takes a hive file's identity from. Tests stand in a file system whose
  // times are coarse and whose renames hand back inode numbers (null: the file system's own answer).
  using StatFilter = void (*)(struct ::stat& st);
  void set_stat_filter(StatFilter f);

  // What the user must be told about the hive files since the last call: a damaged file (not JSON,
  // nested too deep, too large, not a regular file) moved aside.
  std::vector<std::string> take_notices();

  struct Change;  // one write, as data (a journal line)

 private:
  struct HiveData;
  HiveData& hive(Hive h);
  // Brings the hive in memory up to date with its file and journal (cheap when neither changed).
  // holding_lock: the caller holds the hive's file lock. Returns 0 or the errno of a failed read.
  // writer: under the lock, where identities repeat (coarse times): the journal's generation and
  // length decide instead.
  int refresh(HiveData& d, bool holding_lock, bool writer = false);
  // Applies what other writers added to the journal since it was last read; false when the journal
  // is not the hive's any more (the hive is read whole then).
  bool follow_journal(HiveData& d);
  // Reads the hive file and its journal whole; a damaged file is moved aside.
  int load(HiveData& d, bool holding_lock);
  // One change as a line at the journal's end, synced: the cost of the change, not of the hive.
  StoreResult append(HiveData& d, const Change& change, const std::string& line);
  // The hive (with change, when given) written whole under a new generation, and a new journal.
  StoreResult fold_journal(HiveData& d, const Change* change);
  // Removes temporary files that writes killed part-way left beside the hive files.
  void remove_stale_temporaries();
  // One write: lock, refresh, check the change, then a journal line or the whole hive anew.
  StoreResult modify(Hive h, const Change& change);
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::unique_ptr<HiveData> user_;
  std::unique_ptr<HiveData> machine_;
  StatFilter stat_filter_ = nullptr;
  std::vector<std::string> notices_;
};

// The application profile: "Software\<registry key>\<profile name>\<section>" under the current
// user, with the class-library calls the program uses. Reading a missing value, a missing section or
// a value of another type gives the caller's default.
class SettingsStore {
 public:
  static SettingsStore& instance();

  // registry_key is "Company\Product"; the profile name is the product name.
  void set_root(std::u16string_view registry_key, std::u16string_view profile_name);
  bool has_root() const;
  std::u16string registry_key() const;
  std::u16string profile_name() const;
  // "Software\<registry key>\<profile name>"
  std::u16string profile_key() const;
  // "Software\<registry key>" (keys such as mensulk and fotrex lie beside the profile).
  std::u16string app_key() const;

  int GetProfileInt(std::u16string_view section, std::u16string_view name, int def);
  std::u16string GetProfileString(std::u16string_view section, std::u16string_view name, std::u16string_view def);
  // True with the bytes when the value exists as binary; false (out cleared) otherwise.
  bool GetProfileBinary(std::u16string_view section, std::u16string_view name, std::vector<BYTE>& out);

  StoreResult WriteProfileInt(std::u16string_view section, std::u16string_view name, int value);
  StoreResult WriteProfileString(std::u16string_view section, std::u16string_view name, std::u16string_view value);
  StoreResult WriteProfileBinary(std::u16string_view section, std::u16string_view name, const void* data, size_t size);
  StoreResult DeleteProfileValue(std::u16string_view section, std::u16string_view name);
  StoreResult DeleteProfileSection(std::u16string_view section);

  Registry& registry();
  void set_registry(Registry* r);  // tests point the profile at their own registry

 private:
  std::u16string section_key(std::u16string_view section) const;
  mutable std::mutex mutex_;
  std::u16string registry_key_;
  std::u16string profile_name_;
  Registry* registry_ = nullptr;
};

}  // namespace kbase
