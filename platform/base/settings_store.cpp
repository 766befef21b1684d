/*
 * Keeps registry-like trees of keys and typed values, one per hive, in JSON files that several
 * processes may share, and offers an application profile on top. A write takes the object's mutex,
 * then the hive's file lock, brings the tree up to date, checks the change and either appends a
 * line to the journal or writes the whole hive anew. A read compares file identities and loads
 * only what changed. A random generation ties a journal to its hive, so a journal left from an
 * older hive is ignored.
 */
#include "platform/base/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <utility>

#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace kbase {

namespace store_detail {

// Case-insensitive identity of a key or value name: the same units u16_icompare compares.
std::u16string fold(std::u16string_view s) { return u16_to_upper(s); }

struct NamedValue {
  std::u16string name;  // as first written
  RegValue value;
};

// A node of the tree. Each map key must equal fold of the name stored beside it; that makes
// lookups case-insensitive while the spelling first written is kept.
struct Key {
  std::u16string name;
  std::map<std::u16string, NamedValue> values;             // by folded name
  std::map<std::u16string, std::unique_ptr<Key>> subkeys;  // by folded name

  // A deep copy; the owned subkeys make the implicit copy unavailable. fold_journal changes such a
  // copy so that a failed write leaves the live tree as it was.
  std::unique_ptr<Key> clone() const {
    auto k = std::make_unique<Key>();
    k->name = name;
    k->values = values;
    for (const auto& [f, sub] : subkeys) k->subkeys.emplace(f, sub->clone());
    return k;
  }
};

}  // namespace store_detail

using store_detail::fold;
using store_detail::Key;

namespace {

constexpr const char* kFormatTag = "kestrane-settings";
constexpr const char* kJournalTag = "kestrane-settings-journal";
constexpr const char* kGenerationTag = "generation";
constexpr int kFormatVersion = 1;
// Bounds of what a hive file or its journal may hold; beyond them the file is damaged, not read.
constexpr std::uint64_t kMaxHiveBytes = 32u << 20;
// Counted in path components. modify refuses deeper keys, so what is written stays within the
// nesting that parse accepts.
constexpr int kMaxKeyDepth = 64;
// The document and "root" take two levels and 64 keys take 128, then "values" and one value object
// add two: 132, below the limit of 136.
constexpr int kMaxJsonDepth = 2 * kMaxKeyDepth + 8;  // a key costs two levels ("keys" and itself)
// A journal is folded into its hive once it outgrows both this and the hive itself, so a write costs
// what its own change costs, however large the hive.
constexpr std::uint64_t kMinJournalBytes = 256u << 10;

// Empty components are dropped, so "\A\\B\" gives A and B, and an empty key gives no parts, which
// means the root itself.
std::vector<std::u16string> split_key(std::u16string_view key) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find(u'\\', start);
    if (end == std::u16string_view::npos) end = key.size();
    if (end > start) parts.emplace_back(key.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

const Key* find_key(const Key& root, std::u16string_view path) {
  const Key* k = &root;
  for (const auto& part : split_key(path)) {
    auto it = k->subkeys.find(fold(part));
    if (it == k->subkeys.end()) return nullptr;
    k = it->second.get();
  }
  return k;
}

Key* find_key(Key& root, std::u16string_view path) {
  // The cast back is sound because root came in non-const, and so did the tree below it.
  return const_cast<Key*>(find_key(static_cast<const Key&>(root), path));
}

// Walks to path and creates what is missing on the way. changed is set when a key was made and is
// never cleared, so the caller initialises it.
Key* make_key(Key& root, std::u16string_view path, bool& changed) {
  Key* k = &root;
  for (const auto& part : split_key(path)) {
    auto& slot = k->subkeys[fold(part)];
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = part;
      changed = true;
    }
    k = slot.get();
  }
  return k;
}

// Compares all fields, also those the type does not use; set therefore copies only the field that
// belongs to the type.
bool same_value(const RegValue& a, const RegValue& b) {
  return a.type == b.type && a.number == b.number && a.text == b.text && a.bytes == b.bytes;
}

// --- file identity -------------------------------------------------------------------------------

struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  static FileId of(const struct stat& st) {
    FileId id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctime_ns = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
  }
  bool operator==(const FileId&) const = default;
};

// --- JSON form -----------------------------------------------------------------------------------

std::string hex_encode(const std::uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// Accepts both letter cases. On a bad digit it returns false with the bytes decoded so far still
// in out, so the caller must not use them.
bool hex_decode(const std::string& s, std::vector<BYTE>& out) {
  if (s.size() % 2) return false;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<BYTE>(hi << 4 | lo));
  }
  return true;
}

// Null for None, which set uses to refuse a value without a type before it can reach the file.
const char* type_word(ValueType t) {
  switch (t) {
    case ValueType::Dword: return "dword";
    case ValueType::Qword: return "qword";
    case ValueType::Sz: return "sz";
    case ValueType::ExpandSz: return "expand_sz";
    case ValueType::Binary: return "binary";
    case ValueType::None: break;
  }
  return nullptr;
}

json value_to_json(const RegValue& v) {
  json j;
  j["type"] = type_word(v.type);
  switch (v.type) {
    case ValueType::Dword: j["data"] = static_cast<std::uint32_t>(v.number); break;
    case ValueType::Qword: j["data"] = v.number; break;
    case ValueType::Sz:
    case ValueType::ExpandSz: {
      const std::string u8 = u16_to_utf8(v.text);
      // The text is converted there and back to see whether UTF-8 carries it exactly; only if it
      // does is the readable form written.
      if (utf8_to_u16(u8) == v.text) {
        j["data"] = u8;
      } else {
        // Text that is not valid UTF-16 (a lone surrogate) keeps its exact units.
        std::vector<std::uint8_t> le;
        for (char16_t c : v.text) {
          le.push_back(static_cast<std::uint8_t>(c & 0xFF));
          le.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        j["utf16le"] = hex_encode(le.data(), le.size());
      }
      break;
    }
    case ValueType::Binary: j["data"] = hex_encode(v.bytes.data(), v.bytes.size()); break;
    case ValueType::None: break;
  }
  return j;
}

// Thrown for content that is not acceptable. load catches it together with the JSON library's
// exceptions and takes its text as the reason shown to the user.
struct BadFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};

RegValue value_from_json(const json& j) {
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) throw BadFile("value without a type");
  const std::string t = j["type"].get<std::string>();
  RegValue v;
  if (t == "dword" || t == "qword") {
    v.type = t == "dword" ? ValueType::Dword : ValueType::Qword;
    // A missing "data" becomes a null value and then fails the type test, instead of being
    // accessed while absent.
    const json& d = j.value("data", json());
    if (!d.is_number_unsigned() && !(d.is_number_integer() && d.get<std::int64_t>() >= 0))
      throw BadFile("number value is not an unsigned integer");
    v.number = d.get<std::uint64_t>();
    if (v.type == ValueType::Dword && v.number > 0xFFFFFFFFull) throw BadFile("dword out of range");
  } else if (t == "sz" || t == "expand_sz") {
    v.type = t == "sz" ? ValueType::Sz : ValueType::ExpandSz;
    // The exact form is looked for first, since value_to_json writes either "utf16le" or "data"
    // for a text, not both.
    if (j.contains("utf16le")) {
      std::vector<BYTE> le;
      if (!j["utf16le"].is_string() || !hex_decode(j["utf16le"].get<std::string>(), le) || le.size() % 2)
        throw BadFile("bad utf16le text");
      // Low byte first: the bytes 3d d8 become the unit 0xD83D.
      for (size_t i = 0; i < le.size(); i += 2) v.text.push_back(static_cast<char16_t>(le[i] | le[i + 1] << 8));
    } else {
      const json& d = j.value("data", json());
      if (!d.is_string()) throw BadFile("text value is not a string");
      v.text = utf8_to_u16(d.get<std::string>());
    }
  } else if (t == "binary") {
    v.type = ValueType::Binary;
    const json& d = j.value("data", json());
    if (!d.is_string() || !hex_decode(d.get<std::string>(), v.bytes)) throw BadFile("bad binary value");
  } else {
    throw BadFile("unknown value type \"" + t + "\"");
  }
  return v;
}

json key_to_json(const Key& k) {
  json j = json::object();
  if (!k.subkeys.empty()) {
    json& keys = j["keys"] = json::object();
    // The name as written serves as the JSON member; the folded form is not stored and is computed
    // again on reading.
    for (const auto& [f, sub] : k.subkeys) keys[u16_to_utf8(sub->name)] = key_to_json(*sub);
  }
  if (!k.values.empty()) {
    json& vals = j["values"] = json::object();
    for (const auto& [f, nv] : k.values) vals[u16_to_utf8(nv.name)] = value_to_json(nv.value);
  }
  return j;
}

// Both members are optional, so an empty object is an empty key. Names that differ only in case
// fold to the same slot, and the one read last stays.
void key_from_json(const json& j, Key& k) {
  if (!j.is_object()) throw BadFile("key is not an object");
  if (auto it = j.find("keys"); it != j.end()) {
    if (!it->is_object()) throw BadFile("\"keys\" is not an object");
    for (const auto& [name, sub] : it->items()) {
      auto child = std::make_unique<Key>();
      child->name = utf8_to_u16(name);
      key_from_json(sub, *child);
      k.subkeys[fold(child->name)] = std::move(child);
    }
  }
  if (auto it = j.find("values"); it != j.end()) {
    if (!it->is_object()) throw BadFile("\"values\" is not an object");
    for (const auto& [name, val] : it->items()) {
      store_detail::NamedValue nv{utf8_to_u16(name), value_from_json(val)};
      k.values[fold(nv.name)] = std::move(nv);
    }
  }
}

// A hive file as read: its tree and the generation its journal must carry to apply to it.
struct Snapshot {
  std::unique_ptr<Key> root = std::make_unique<Key>();
  std::string generation;
};

// nlohmann's parser and key_from_json recurse: nesting is measured before either sees the text.
void check_nesting(const std::string& text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxJsonDepth) throw BadFile("nested too deep");
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
}

// Invalid UTF-8 is replaced instead of making dump throw, so a single odd string cannot prevent
// the settings from being saved.
std::string serialize(const Key& root, const std::string& generation) {
  json doc;
  doc[kFormatTag] = kFormatVersion;
  doc[kGenerationTag] = generation;
  doc["root"] = key_to_json(root);
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Throws when the text is not a settings file of the known version. A file without "generation" is
// accepted and leaves it empty; load then ignores any journal, and the next write folds the hive
// and gives it a generation.
Snapshot parse(const std::string& text) {
  Snapshot snap;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return snap;  // an empty file is an empty hive
  check_nesting(text);
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) throw BadFile("not valid JSON");
  if (!doc.is_object() || !doc.contains(kFormatTag)) throw BadFile("not a settings file");
  const json& ver = doc[kFormatTag];
  if (!ver.is_number_integer() || ver.get<int>() != kFormatVersion) throw BadFile("unknown settings file version");
  if (doc.contains("root")) key_from_json(doc["root"], *snap.root);
  if (auto it = doc.find(kGenerationTag); it != doc.end() && it->is_string()) snap.generation = it->get<std::string>();
  return snap;
}

// Mixes random bits with the clock and the process id, and returns eight bytes as 16 hexadecimal
// digits. The value is only compared for equality, so the byte order of the host does not matter.
std::string new_generation() {
  std::random_device rd;
  std::uint64_t g = (std::uint64_t(rd()) << 32) ^ rd() ^
                    std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (std::uint64_t(getpid()) << 20);
  return hex_encode(reinterpret_cast<const std::uint8_t*>(&g), sizeof g);
}

// What refresh does when the file changed while it was read.
constexpr int kReadAgain = -1;

// The filter gets a copy of st and may alter it before the identity is taken. Identities that are
// compared must all come through here, or the same file would look changed.
FileId identity(Registry::StatFilter filter, struct stat st) {
  if (filter) filter(st);
  return FileId::of(st);
}

// One line of 64 bytes with its newline, for a generation of 16 digits and a one-digit version.
// follow_journal relies on it being shorter than the 256 bytes it reads.
std::string journal_header(const std::string& generation) {
  json h;
  h[kJournalTag] = kFormatVersion;
  h[kGenerationTag] = generation;
  return h.dump() + "\n";
}

// --- file access ---------------------------------------------------------------------------------

StoreResult failure(int err, std::string what) {
  StoreResult r;
  r.ok = false;
  r.error = err;
  r.message = std::move(what) + ": " + std::strerror(err);
  return r;
}

// A hive file or journal as read: only a regular file of bounded size is read (a FIFO or a device in
// its place would block or never end), and what is not is damaged, to be moved aside.
enum class HiveRead { Ok, Missing, Damaged, Failed };
struct ReadOutcome {
  HiveRead status = HiveRead::Missing;
  int error = 0;
  std::string text;
  std::string why;    // what is damaged
  struct stat st {};  // of the file read
};

ReadOutcome read_bounded(const fs::path& file) {
  ReadOutcome r;
  // Without O_NONBLOCK the open of a FIFO would wait for a writer before fstat could reject it;
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    r.status = errno == ENOENT ? HiveRead::Missing : HiveRead::Failed;
    r.error = errno;
    return r;
  }
  // Every exit after the open goes through this, so the descriptor is closed and no partial text
  // is returned with a failure.
  const auto done = [&](HiveRead s, int err, std::string why = {}) {
    close(fd);
    r.status = s;
    r.error = err;
    r.why = std::move(why);
    if (s != HiveRead::Ok) r.text.clear();
    return r;
  };
  if (fstat(fd, &r.st) != 0) return done(HiveRead::Failed, errno);
  if (!S_ISREG(r.st.st_mode)) return done(HiveRead::Damaged, 0, "not a regular file");
  if (std::uint64_t(r.st.st_size) > kMaxHiveBytes) return done(HiveRead::Damaged, 0, "larger than the settings bound");
  r.text.reserve(static_cast<size_t>(r.st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done(HiveRead::Failed, errno);
    }
    if (n == 0) break;
    r.text.append(buf, static_cast<size_t>(n));
    // The size is tested again while reading, because the file may grow after fstat.
    if (r.text.size() > kMaxHiveBytes) return done(HiveRead::Damaged, 0, "larger than the settings bound");
  }
  return done(HiveRead::Ok, 0);
}

// The exclusive lock on "<hive>.lock", held while it lives.
class FileLock {
 public:
  explicit FileLock(const fs::path& lock_file) {
    fd_ = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    // Waits without a limit until the holder lets go. A signal only restarts the wait; any other
    // error leaves fd_ at -1 and is reported by error().
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Writes text as the new content of file; on failure the old file is untouched.
StoreResult replace_file(const fs::path& file, const std::string& text) {
  const FileResult r = replace_file_atomically(file, text.data(), text.size(), 0600, false);
  if (r) return {};
  StoreResult out;
  out.ok = false;
  out.error = r.error;
  out.message = r.message;
  return out;
}

std::string timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Moves an unreadable hive file aside so that nothing the user had is overwritten; returns what the
// user is told.
std::string move_aside(const fs::path& file, const std::string& why) {
  const std::string base = file.native() + ".corrupt-" + timestamp();
  std::string target = base;
  // The time has a resolution of one second, so names already taken get "-1", "-2" and so on
  // instead of being overwritten.
  for (int n = 1; access(target.c_str(), F_OK) == 0; ++n) target = base + "-" + std::to_string(n);
  std::string text;
  if (rename(file.c_str(), target.c_str()) == 0) {
    text = "The settings file " + file.native() + " cannot be read (" + why + "). It was kept as " + target +
           " and the settings start empty.";
  } else {
    text = "The settings file " + file.native() + " cannot be read (" + why +
           ") nor moved aside: " + std::strerror(errno) + ". Settings are not saved until it is mended.";
  }
  std::fprintf(stderr, "kestrane: %s\n", text.c_str());
  return text;
}

// Points at the current object, which the vector below owns; both are used under g_registry_mutex.
Registry* g_registry = nullptr;
// Holds every object instance() ever made. They are destroyed with this static at the end of the
// program, and their destructors then fold the journals they added to.
std::vector<std::unique_ptr<Registry>>& retired_registries() {
  static std::vector<std::unique_ptr<Registry>> v;
  return v;
}
std::mutex g_registry_mutex;

}  // namespace

// One hive as known in memory. root is the hive file's content with the journal applied up to
// journal_end; both identities describe the files at that moment, and refresh compares them with
// the present ones.
struct Registry::HiveData {
  fs::path file;
  fs::path lock;
  fs::path journal;
  std::unique_ptr<Key> root = std::make_unique<Key>();
  FileId id;               // the hive file's, as read
  FileId journal_id;       // the journal's, as far as it was read
  std::string generation;  // the hive file's; its journal carries the same
  std::uint64_t hive_bytes = 0;
  std::uint64_t journal_end = 0;  // the end of the journal's last line applied; 0: no usable journal
  bool loaded = false;
  bool unmovable = false;  // a bad file that could not be moved aside: never overwrite it
  bool appended = false;   // this object added to the journal since the hive was last written
};

// One write, as data: checked against the hive, applied to it, and kept as a journal line.
struct Registry::Change {
  enum class Op { Set, CreateKey, DeleteValue, DeleteTree };
  Op op = Op::Set;
  std::u16string key, name;
  RegValue value;

  // 0, or ENOENT for a missing key or value; changed when applying would alter root.
  int check(const Key& root, bool& changed) const {
    const Key* k = find_key(root, key);
    switch (op) {
      case Op::Set: {
        if (!k) {
          changed = true;
          return 0;
        }
        const auto it = k->values.find(fold(name));
        // A value of the same data but another type counts as different and is written.
        changed = it == k->values.end() || !same_value(it->second.value, value);
        return 0;
      }
      case Op::CreateKey: changed = !k; return 0;
      case Op::DeleteValue:
        if (!k || !k->values.count(fold(name))) return ENOENT;
        changed = true;
        return 0;
      case Op::DeleteTree:
        // The root cannot be deleted, only emptied, so this case never reports ENOENT.
        if (split_key(key).empty()) {
          changed = !root.subkeys.empty() || !root.values.empty();
          return 0;
        }
        if (!k) return ENOENT;
        changed = true;
        return 0;
    }
    return EINVAL;
  }

  // Also run when a journal is replayed, where nothing was checked before. Deleting something that
  // is not there is therefore no error and does nothing.
  void apply(Key& root) const {
    bool made = false;
    switch (op) {
      case Op::Set: {
        auto& slot = make_key(root, key, made)->values[fold(name)];
        // An empty name with type None marks a slot the lookup has just made. An existing value
        // keeps its first spelling: setting "WIDTH" over "Width" changes the data and still lists
        // "Width".
        if (slot.name.empty() && slot.value.type == ValueType::None) slot.name = name;
        slot.value = value;
        break;
      }
      case Op::CreateKey: make_key(root, key, made); break;
      case Op::DeleteValue:
        if (Key* k = find_key(root, key)) k->values.erase(fold(name));
        break;
      case Op::DeleteTree: {
        auto parts = split_key(key);
        if (parts.empty()) {
          root.subkeys.clear();
          root.values.clear();
          break;
        }
        // The last component is the key to delete and the others lead to its parent, which owns
        // it; erasing the entry frees the whole subtree.
        parts.pop_back();
        Key* parent = &root;
        for (const auto& part : parts) {
          auto it = parent->subkeys.find(fold(part));
          if (it == parent->subkeys.end()) return;
          parent = it->second.get();
        }
        parent->subkeys.erase(fold(split_key(key).back()));
        break;
      }
    }
  }

  std::string line() const {
    // Indexed by the value of Op, so the order here has to follow the enum; from_line maps the
    // words back.
    static const char* const words[] = {"set", "create_key", "delete_value", "delete_tree"};
    json j;
    j["op"] = words[static_cast<int>(op)];
    j["key"] = u16_to_utf8(key);
    if (op == Op::Set || op == Op::DeleteValue) j["name"] = u16_to_utf8(name);
    if (op == Op::Set) j["value"] = value_to_json(value);
    // dump without indentation escapes newlines inside strings, so one change is exactly one line
    // and the newline can mark a line as complete.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }

  static Change from_line(const std::string& text) {
    check_nesting(text);
    const json j = json::parse(text, nullptr, false);
    // Text that does not parse yields a discarded value, which is no object, and so fails here
    // too.
    if (!j.is_object() || !j.contains("op") || !j["op"].is_string() || !j.contains("key") || !j["key"].is_string())
      throw BadFile("bad journal line");
    Change c;
    const std::string op = j["op"].get<std::string>();
    c.key = utf8_to_u16(j["key"].get<std::string>());
    if (op == "set") c.op = Op::Set;
    else if (op == "create_key") c.op = Op::CreateKey;
    else if (op == "delete_value") c.op = Op::DeleteValue;
    else if (op == "delete_tree") c.op = Op::DeleteTree;
    else throw BadFile("unknown journal change \"" + op + "\"");
    if (c.op == Op::Set || c.op == Op::DeleteValue) {
      if (!j.contains("name") || !j["name"].is_string()) throw BadFile("journal change without a name");
      c.name = utf8_to_u16(j["name"].get<std::string>());
    }
    if (c.op == Op::Set) {
      if (!j.contains("value")) throw BadFile("journal change without a value");
      c.value = value_from_json(j["value"]);
    }
    return c;
  }
};

namespace {

// Applies the journal's whole lines in text[from, to) to root; returns the end of the last one applied.
std::uint64_t apply_journal_lines(const std::string& text, std::uint64_t from, Key& root) {
  std::uint64_t end = from;
  for (;;) {
    const size_t nl = text.find('\n', end);
    if (nl == std::string::npos) return end;  // a line a killed writer left unfinished
    Registry::Change::from_line(text.substr(end, nl - end)).apply(root);
    // The result is an offset into text. load passes the whole file, so it is a file offset;
    // follow_journal passes only the new part and adds the result to its old end.
    end = nl + 1;
  }
}

// The journal's first line: the generation of the hive it belongs to, or empty when it is not one.
std::string journal_generation(const std::string& header_line) {
  const json h = json::parse(header_line, nullptr, false);
  if (!h.is_object() || !h.contains(kJournalTag) || !h.contains(kGenerationTag) || !h[kGenerationTag].is_string())
    return {};
  return h[kGenerationTag].get<std::string>();
}

// Writes at a fixed offset until all is out, as pwrite may take only a part. Returns 0 or errno,
// and after an error some of the text may already be in the file.
int pwrite_all(int fd, const std::string& text, off_t at) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, at + off_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += size_t(n);
  }
  return 0;
}

}  // namespace

Registry& Registry::instance() {
  std::lock_guard lock(g_registry_mutex);
  if (!g_registry) {
    retired_registries().push_back(std::make_unique<Registry>(config_dir()));
    g_registry = retired_registries().back().get();
  }
  return *g_registry;
}

void Registry::reset_instance() {
  // References handed out before stay valid: the old object is kept, only no longer returned.
  std::lock_guard lock(g_registry_mutex);
  // The next call of instance() asks config_dir() again, so a changed configuration folder takes
  // effect then.
  g_registry = nullptr;
}

Registry::Registry(fs::path folder) : folder_(std::move(folder)) {
  user_ = std::make_unique<HiveData>();
  user_->file = hive_file(Hive::CurrentUser);
  user_->lock = user_->file.native() + ".lock";
  user_->journal = user_->file.native() + ".journal";
  machine_ = std::make_unique<HiveData>();
  machine_->file = hive_file(Hive::LocalMachine);
  machine_->lock = machine_->file.native() + ".lock";
  machine_->journal = machine_->file.native() + ".journal";
  remove_stale_temporaries();
}

void Registry::remove_stale_temporaries() {
  constexpr auto kStale = std::chrono::minutes(1);
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return;
  const auto now = fs::file_time_type::clock::now();
  // Both lists are gathered per hive because each hive has its own lock, which protects the
  // temporaries of the hive and of its journal alike.
  for (const HiveData* d : {user_.get(), machine_.get()}) {
    // replace_file_atomically names them ".<file>.tmp-XXXXXX".
    const std::string prefix = "." + d->file.filename().native() + ".tmp-";
    const std::string journal_prefix = "." + d->journal.filename().native() + ".tmp-";
    std::vector<fs::path> stale;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
      const std::string name = e.path().filename().native();
      std::error_code ec2;
      if ((name.compare(0, prefix.size(), prefix) != 0 &&
           name.compare(0, journal_prefix.size(), journal_prefix) != 0) ||
          !e.is_regular_file(ec2))
        continue;
      const auto t = e.last_write_time(ec2);
      // Files younger than a minute are left alone, so the lock is not even tried for a write that
      // may be running now.
      if (!ec2 && now - t > kStale) stale.push_back(e.path());
    }
    if (stale.empty()) continue;
    // Writers hold the hive's lock while their temporary exists: with the lock taken here none is
    // being written. A lock held elsewhere leaves them for a later open.
    const int fd = open(d->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    // LOCK_NB keeps the constructor from waiting for another process that is writing.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      for (const fs::path& p : stale) fs::remove(p, ec);
    close(fd);
  }
}

Registry::~Registry() {
  // A hive this object added to the journal of is left whole in its file, for readers of the file alone.
  std::lock_guard guard(mutex_);
  for (HiveData* d : {user_.get(), machine_.get()}) {
    if (!d->appended) continue;
    FileLock lock(d->lock);
    // Another process may have written since, so the hive is refreshed under the lock first. An
    // end of 0 after that means there is no usable journal to fold, and an error leaves the files
    // as they are.
    if (lock.error() || refresh(*d, true, true) || d->journal_end == 0) continue;
    fold_journal(*d, nullptr);
  }
}

fs::path Registry::hive_file(Hive h) const { return folder_ / (h == Hive::CurrentUser ? "user.json" : "machine.json"); }

Registry::HiveData& Registry::hive(Hive h) { return h == Hive::CurrentUser ? *user_ : *machine_; }

void Registry::set_stat_filter(StatFilter f) {
  std::lock_guard guard(mutex_);
  stat_filter_ = f;
  // Stored identities were taken through the old filter and cannot be compared with new ones, so
  // both hives are read again at the next use.
  user_->loaded = machine_->loaded = false;
}

// Brings d up to date and returns 0 or an errno value. Callers hold mutex_; holding_lock says
// whether they also hold the hive's file lock, and writer asks for the stricter check. Readers
// ignore the result and answer from whatever tree d has.
int Registry::refresh(HiveData& d, bool holding_lock, bool writer) {
  for (int round = 0;; ++round) {
    struct stat st {};
    const bool there = stat(d.file.c_str(), &st) == 0;
    if (!there && errno != ENOENT) return errno;
    const FileId hive_id = there ? identity(stat_filter_, st) : FileId{};
    struct stat jst {};
    const FileId journal_id = stat(d.journal.c_str(), &jst) == 0 ? identity(stat_filter_, jst) : FileId{};
    if (d.loaded && d.id == hive_id) {
      // The error stops modify before it could overwrite the bad file; readers see the empty tree
      // that load left.
      if (d.unmovable) return EIO;
      // Writers never trust an unchanged identity alone: the journal's generation tells them whether
      // the hive was written again, and its length what was added.
      if (!writer && d.journal_id == journal_id) return 0;
      // Without a hive file there is no generation a journal could belong to, so the empty state
      // stands. Otherwise only the journal's new lines are read, and a journal that does not fit
      // falls through to a full load.
      if (!there || follow_journal(d)) return 0;
    }
    const int r = load(d, holding_lock);
    // A file that keeps changing under the reader is tried ten times, rounds 0 to 9, before EAGAIN
    // is returned.
    if (r != kReadAgain || round > 8) return r == kReadAgain ? EAGAIN : r;
  }
}

// Applies what others appended since the last read. False means the journal cannot simply be
// continued, and the caller must load everything again, also because the tree may be partly
// changed by then.
bool Registry::follow_journal(HiveData& d) {
  if (d.journal_end == 0) return false;
  const int fd = open(d.journal.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  std::string text;
  // A file shorter than the part already applied was cut or replaced, so its tail cannot be
  // trusted to continue our state.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) >= d.journal_end &&
            std::uint64_t(st.st_size) <= kMaxHiveBytes;
  if (ok) {
    // The generation first (one short line), then only what was added since the last read.
    std::string head(256, '\0');
    const ssize_t n = pread(fd, head.data(), head.size(), 0);
    const size_t nl = n > 0 ? head.find('\n') : std::string::npos;
    ok = nl != std::string::npos && nl < size_t(n) && journal_generation(head.substr(0, nl)) == d.generation;
  }
  if (ok && std::uint64_t(st.st_size) > d.journal_end) {
    text.resize(size_t(std::uint64_t(st.st_size) - d.journal_end));
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = pread(fd, text.data() + got, text.size() - got, off_t(d.journal_end + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    // A short read does no harm: only whole lines are applied, and journal_end stays behind the
    // last of them.
    text.resize(got);
  }
  close(fd);
  if (!ok) return false;
  try {
    d.journal_end += apply_journal_lines(text, 0, *d.root);
  } catch (const std::exception&) {
    return false;  // the whole hive is read again, and the damaged journal dealt with there
  }
  // The identity is from before the reading, so lines added meanwhile make it differ at the next
  // refresh and are picked up then.
  d.journal_id = identity(stat_filter_, st);
  return true;
}

// Reads the hive and its journal from the start into a fresh tree and puts it in place only at the
// end. kReadAgain means a file changed in between and d was left as it was. A damaged hive is
// moved aside and replaced by an empty tree.
int Registry::load(HiveData& d, bool holding_lock) {
  const ReadOutcome hive_read = read_bounded(d.file);
  if (hive_read.status == HiveRead::Failed) return hive_read.error;
  std::string why = hive_read.why;
  Snapshot snap;
  if (hive_read.status == HiveRead::Ok) {
    try {
      snap = parse(hive_read.text);
    } catch (const std::exception& e) {
      why = e.what();
    }
  }
  if (!why.empty()) {
    // Only a writer may move the file: without the lock another process could have put a good file
    // in its place meanwhile.
    std::optional<FileLock> lock;
    // A second flock from this process would wait for the first for ever, so the lock is taken
    // only if the caller does not have it.
    if (!holding_lock) {
      lock.emplace(d.lock);
      if (lock->error()) return lock->error();
    }
    struct stat now {};
    // With the lock held, the file has to be the very one found damaged; a good file written in
    // the meantime must not be moved away.
    if (stat(d.file.c_str(), &now) != 0 || identity(stat_filter_, now) != identity(stat_filter_, hive_read.st))
      return kReadAgain;
    notices_.push_back(move_aside(d.file, why));
    d.root = std::make_unique<Key>();
    d.generation.clear();
    // The journal belonged to the hive that was moved aside. With its end at 0 the next write goes
    // through fold_journal and starts a new one.
    d.hive_bytes = 0;
    d.journal_end = 0;
    d.journal_id = FileId{};
    d.loaded = true;
    if (access(d.file.c_str(), F_OK) == 0) {
      // Still there: keep it, show an empty hive, refuse writes over it.
      d.id = identity(stat_filter_, hive_read.st);
      d.unmovable = true;
      return EIO;
    }
    d.id = FileId{};
    d.unmovable = false;
    return 0;
  }
  // The journal applies only to the hive of its generation: one of another is already in the hive
  // (a write stopped between the two files) or belongs to none.
  std::uint64_t journal_end = 0;
  FileId journal_id;
  if (!snap.generation.empty()) {
    const ReadOutcome j = read_bounded(d.journal);
    if (j.status != HiveRead::Missing) journal_id = identity(stat_filter_, j.st);
    const size_t nl = j.status == HiveRead::Ok ? j.text.find('\n') : std::string::npos;
    // On a match the lines after the header are applied; otherwise the end stays 0, which sends
    // the next write to fold_journal.
    if (nl != std::string::npos && journal_generation(j.text.substr(0, nl)) == snap.generation) {
      try {
        journal_end = apply_journal_lines(j.text, nl + 1, *snap.root);
      } catch (const std::exception& e) {
        // What the lines before it changed is kept; the next write folds the hive anew.
        std::fprintf(stderr, "kestrane: settings journal %s is damaged (%s); its later changes are lost\n",
                     d.journal.c_str(), e.what());
        journal_end = 0;
      }
    }
  }
  if (hive_read.status == HiveRead::Ok) {
    struct stat now {};
    // The hive was replaced while its journal was read: both again.
    if (stat(d.file.c_str(), &now) == 0 && identity(stat_filter_, now) != identity(stat_filter_, hive_read.st))
      return kReadAgain;
  }
  d.root = std::move(snap.root);
  d.generation = snap.generation;
  d.id = hive_read.status == HiveRead::Ok ? identity(stat_filter_, hive_read.st) : FileId{};
  d.hive_bytes = hive_read.text.size();
  d.journal_end = journal_end;
  d.journal_id = journal_id;
  d.loaded = true;
  d.unmovable = false;
  return 0;
}

// Called by modify with the file lock held, a refreshed hive and journal_end above 0. The tree is
// changed only after the line has reached the disk, so memory never shows a setting that a failed
// write lost.
StoreResult Registry::append(HiveData& d, const Change& change, const std::string& line) {
  const int fd = open(d.journal.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return failure(errno, "cannot open " + d.journal.native());
  struct stat st {};
  int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  // A line a killed writer left unfinished goes first.
  if (!err && std::uint64_t(st.st_size) != d.journal_end && ftruncate(fd, off_t(d.journal_end)) != 0) err = errno;
  if (!err) err = pwrite_all(fd, line, off_t(d.journal_end));
  // The write counts as done only once the data is on the device.
  if (!err && fdatasync(fd) != 0) err = errno;
  if (err) {
    // Nothing of a failed write stays for others to read (an unfinished line would be dropped anyway).
    if (ftruncate(fd, off_t(d.journal_end)) != 0)
      std::fprintf(stderr, "kestrane: %s could not be cut back: %s\n", d.journal.c_str(), std::strerror(errno));
    close(fd);
    return failure(err, "cannot write " + d.journal.native());
  }
  // Taken after the write, so that the next read recognises the journal as known and does not
  // follow its own line again.
  fstat(fd, &st);
  close(fd);
  change.apply(*d.root);
  d.journal_end += line.size();
  d.journal_id = identity(stat_filter_, st);
  d.appended = true;
  return {};
}

// Writes the whole tree, with change applied if there is one, as a new hive and starts an empty
// journal for it. The caller holds the file lock. A failure before the hive is replaced leaves
// memory and files as they were.
StoreResult Registry::fold_journal(HiveData& d, const Change* change) {
  std::unique_ptr<Key> copy = d.root->clone();
  if (change) change->apply(*copy);
  const std::string generation = new_generation();
  const std::string text = serialize(*copy, generation);
  // A larger file would be judged damaged by read_bounded and moved aside at the next load, so it
  // is refused before anything is written.
  if (text.size() > kMaxHiveBytes)
    return failure(EFBIG, "the settings would outgrow their bound in " + d.file.native());
  // The hive goes first. If the program stops before the journal is replaced, the old journal
  // carries another generation and is ignored, and its changes are already in the hive. In the
  // other order those changes would be lost.
  StoreResult r = replace_file(d.file, text);
  if (!r) return r;
  d.root = std::move(copy);
  d.generation = generation;
  d.hive_bytes = text.size();
  d.appended = false;
  struct stat st {};
  if (stat(d.file.c_str(), &st) == 0) {
    d.id = identity(stat_filter_, st);
  } else {
    d.loaded = false;  // read again next time
  }
  // The hive holds everything now; a journal of the old generation no longer applies to it.
  const std::string header = journal_header(generation);
  if (replace_file_atomically(d.journal, header.data(), header.size(), 0600, false)) {
    d.journal_end = header.size();
    d.journal_id = stat(d.journal.c_str(), &st) == 0 ? identity(stat_filter_, st) : FileId{};
  } else {
    // The hive is already saved, so a journal that cannot be started is no failure of the write;
    // with its end at 0 the next write folds again.
    unlink(d.journal.c_str());
    d.journal_end = 0;
    d.journal_id = FileId{};
  }
  return r;
}

// The path all writes take. The order matters: the folder must exist before the lock file in it,
// the lock must be held before refresh, and check must see the refreshed tree, so that no change
// of another process is overwritten.
StoreResult Registry::modify(Hive h, const Change& change) {
  if (split_key(change.key).size() > size_t(kMaxKeyDepth)) return failure(EINVAL, "key nested too deep");
  std::lock_guard guard(mutex_);
  HiveData& d = hive(h);
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) {
    // Settings are private to the user.
    fs::create_directories(folder_, ec);
    // Only a folder created here has its permissions set to the owner alone; an existing one keeps
    // what it has.
    if (!ec) fs::permissions(folder_, fs::perms::owner_all, ec);
    if (ec) return failure(ec.value(), "cannot create the settings folder " + folder_.native());
  }
  FileLock lock(d.lock);
  if (lock.error()) return failure(lock.error(), "cannot lock " + d.lock.native());
  if (int e = refresh(d, true, true)) return failure(e, "cannot read " + d.file.native());
  bool changed = false;
  if (int e = change.check(*d.root, changed)) return failure(e, "no such key or value");
  // Writing what is already there succeeds without touching a file.
  if (!changed) return {};
  // A change costs its own line in the journal; the hive file is written whole only when the journal
  // has outgrown it (or there is none to add to).
  const std::string line = change.line();
  // With a hive of 10 KiB the journal may grow to 256 KiB, with one of 1 MiB to 1 MiB. The line
  // that would exceed the limit is not appended; its change goes into the folded hive directly.
  if (d.journal_end > 0 && d.journal_end + line.size() <= std::max<std::uint64_t>(kMinJournalBytes, d.hive_bytes))
    return append(d, change, line);
  return fold_journal(d, &change);
}

std::vector<std::string> Registry::take_notices() {
  std::lock_guard guard(mutex_);
  // Hands the messages over and leaves the list empty, so each is delivered once.
  return std::exchange(notices_, {});
}

bool Registry::key_exists(Hive h, std::u16string_view key) {
  std::lock_guard guard(mutex_);
  HiveData& d = hive(h);
  refresh(d, false);
  return find_key(*d.root, key) != nullptr;
}

std::optional<RegValue> Registry::get(Hive h, std::u16string_view key, std::u16string_view name) {
  std::lock_guard guard(mutex_);
  HiveData& d = hive(h);
  refresh(d, false);  // on a read error the last known state is answered
  const Key* k = find_key(*d.root, key);
  if (!k) return std::nullopt;
  auto it = k->values.find(fold(name));
  if (it == k->values.end()) return std::nullopt;
  // Returns a copy, since the tree may be replaced by the next refresh once the mutex is free.
  return it->second.value;
}

std::optional<DWORD> Registry::get_dword(Hive h, std::u16string_view key, std::u16string_view name) {
  auto v = get(h, key, name);
  // The typed getters do not convert: a value stored under another type reads as absent.
  if (!v || v->type != ValueType::Dword) return std::nullopt;
  return static_cast<DWORD>(v->number);
}

std::optional<std::uint64_t> Registry::get_qword(Hive h, std::u16string_view key, std::u16string_view name) {
  auto v = get(h, key, name);
  if (!v || v->type != ValueType::Qword) return std::nullopt;
  return v->number;
}

std::optional<std::u16string> Registry::get_string(Hive h, std::u16string_view key, std::u16string_view name) {
  auto v = get(h, key, name);
  // Both text types are accepted, and variables in an ExpandSz text are returned unexpanded.
  if (!v || (v->type != ValueType::Sz && v->type != ValueType::ExpandSz)) return std::nullopt;
  return std::move(v->text);
}

std::optional<std::vector<BYTE>> Registry::get_binary(Hive h, std::u16string_view key, std::u16string_view name) {
  auto v = get(h, key, name);
  if (!v || v->type != ValueType::Binary) return std::nullopt;
  return std::move(v->bytes);
}

StoreResult Registry::set(Hive h, std::u16string_view key, std::u16string_view name, const RegValue& v) {
  if (!type_word(v.type)) return failure(EINVAL, "value without a type");
  // A new value takes only the field its type uses, since leftovers in the others would make
  // same_value see a difference and cause a needless write.
  RegValue value;
  value.type = v.type;
  switch (v.type) {
    // 0x100000005 is stored as 5; a number above 32 bits would be rejected by value_from_json when
    // the file is read back.
    case ValueType::Dword: value.number = v.number & 0xFFFFFFFFull; break;
    case ValueType::Qword: value.number = v.number; break;
    case ValueType::Sz:
    case ValueType::ExpandSz: value.text = v.text; break;
    case ValueType::Binary: value.bytes = v.bytes; break;
    case ValueType::None: break;
  }
  return modify(h, {Change::Op::Set, std::u16string(key), std::u16string(name), std::move(value)});
}

StoreResult Registry::set_dword(Hive h, std::u16string_view key, std::u16string_view name, DWORD v) {
  RegValue r;
  r.type = ValueType::Dword;
  r.number = v;
  return set(h, key, name, r);
}

StoreResult Registry::set_qword(Hive h, std::u16string_view key, std::u16string_view name, std::uint64_t v) {
  RegValue r;
  r.type = ValueType::Qword;
  r.number = v;
  return set(h, key, name, r);
}

StoreResult Registry::set_string(Hive h, std::u16string_view key, std::u16string_view name, std::u16string_view v,
                                 ValueType type) {
  if (type != ValueType::Sz && type != ValueType::ExpandSz) return failure(EINVAL, "not a text type");
  RegValue r;
  r.type = type;
  r.text = v;
  return set(h, key, name, r);
}

StoreResult Registry::set_binary(Hive h, std::u16string_view key, std::u16string_view name, const void* data,
                                 size_t size) {
  // A null pointer with size 0 is allowed and stores an empty value.
  if (!data && size) return failure(EINVAL, "no data");
  RegValue r;
  r.type = ValueType::Binary;
  const auto* p = static_cast<const BYTE*>(data);
  r.bytes.assign(p, p + size);
  return set(h, key, name, r);
}

StoreResult Registry::create_key(Hive h, std::u16string_view key) {
  // An existing key is a success without a write, and missing parents are created along with the
  // key.
  return modify(h, {Change::Op::CreateKey, std::u16string(key), {}, {}});
}

StoreResult Registry::delete_value(Hive h, std::u16string_view key, std::u16string_view name) {
  return modify(h, {Change::Op::DeleteValue, std::u16string(key), std::u16string(name), {}});
}

// Removes the key with its values and all keys below it. An empty key empties the whole hive,
// while a key that is missing gives ENOENT.
StoreResult Registry::delete_tree(Hive h, std::u16string_view key) {
  return modify(h, {Change::Op::DeleteTree, std::u16string(key), {}, {}});
}

std::vector<std::u16string> Registry::subkeys(Hive h, std::u16string_view key) {
  std::lock_guard guard(mutex_);
  HiveData& d = hive(h);
  refresh(d, false);
  std::vector<std::u16string> out;
  if (const Key* k = find_key(*d.root, key)) {
    // The map is ordered by folded name, so the result is sorted without regard to case, in the
    // spelling first written. A missing key gives an empty list, the same as a key without
    // subkeys.
    for (const auto& [f, sub] : k->subkeys) out.push_back(sub->name);
  }
  return out;
}

std::vector<std::u16string> Registry::value_names(Hive h, std::u16string_view key) {
  std::lock_guard guard(mutex_);
  HiveData& d = hive(h);
  refresh(d, false);
  std::vector<std::u16string> out;
  if (const Key* k = find_key(*d.root, key)) {
    for (const auto& [f, nv] : k->values) out.push_back(nv.name);
  }
  return out;
}

// --- application profile -------------------------------------------------------------------------

SettingsStore& SettingsStore::instance() {
  static SettingsStore store;
  return store;
}

void SettingsStore::set_root(std::u16string_view registry_key, std::u16string_view profile_name) {
  std::lock_guard lock(mutex_);
  registry_key_ = registry_key;
  profile_name_ = profile_name;
}

bool SettingsStore::has_root() const {
  std::lock_guard lock(mutex_);
  // Both parts are needed; until set_root has supplied them, the profile readers return their
  // defaults and the writers fail.
  return !registry_key_.empty() && !profile_name_.empty();
}

std::u16string SettingsStore::registry_key() const {
  std::lock_guard lock(mutex_);
  return registry_key_;
}

std::u16string SettingsStore::profile_name() const {
  std::lock_guard lock(mutex_);
  return profile_name_;
}

std::u16string SettingsStore::profile_key() const {
  std::lock_guard lock(mutex_);
  // The keys "Acme" and "Viewer" give Software\Acme\Viewer, and section_key adds the section
  // behind it.
  return u"Software\\" + registry_key_ + u"\\" + profile_name_;
}

std::u16string SettingsStore::app_key() const {
  std::lock_guard lock(mutex_);
  return u"Software\\" + registry_key_;
}

std::u16string SettingsStore::section_key(std::u16string_view section) const {
  // profile_key takes the mutex itself, so it is not taken here. An empty section means the
  // profile key itself.
  std::u16string k = profile_key();
  if (!section.empty()) {
    k += u'\\';
    k += section;
  }
  return k;
}

Registry& SettingsStore::registry() {
  std::lock_guard lock(mutex_);
  // The mutex covers only the choice of the object; the registry returned does its own locking.
  return registry_ ? *registry_ : Registry::instance();
}

// The pointer is not owned, so r has to live as long as it is set here; null goes back to the
// shared instance.
void SettingsStore::set_registry(Registry* r) {
  std::lock_guard lock(mutex_);
  registry_ = r;
}

int SettingsStore::GetProfileInt(std::u16string_view section, std::u16string_view name, int def) {
  if (!has_root()) return def;
  auto v = registry().get_dword(Hive::CurrentUser, section_key(section), name);
  // Goes through the signed 32-bit type to undo the cast in WriteProfileInt: -1 is stored as
  // 0xFFFFFFFF and comes back as -1.
  return v ? static_cast<int>(static_cast<std::int32_t>(*v)) : def;
}

std::u16string SettingsStore::GetProfileString(std::u16string_view section, std::u16string_view name,
                                               std::u16string_view def) {
  if (!has_root()) return std::u16string(def);
  auto v = registry().get(Hive::CurrentUser, section_key(section), name);
  // Only plain text counts here; an ExpandSz value, which get_string would return, gives the
  // default.
  if (!v || v->type != ValueType::Sz) return std::u16string(def);
  return v->text;
}

bool SettingsStore::GetProfileBinary(std::u16string_view section, std::u16string_view name, std::vector<BYTE>& out) {
  // Cleared first, so a caller that ignores the result finds no old bytes in out.
  out.clear();
  if (!has_root()) return false;
  auto v = registry().get_binary(Hive::CurrentUser, section_key(section), name);
  if (!v) return false;
  out = std::move(*v);
  return true;
}

namespace {
StoreResult no_root() { return failure(EINVAL, "the settings root is not set"); }
}  // namespace

StoreResult SettingsStore::WriteProfileInt(std::u16string_view section, std::u16string_view name, int value) {
  if (!has_root()) return no_root();
  return registry().set_dword(Hive::CurrentUser, section_key(section), name, static_cast<DWORD>(value));
}

StoreResult SettingsStore::WriteProfileString(std::u16string_view section, std::u16string_view name,
                                              std::u16string_view value) {
  if (!has_root()) return no_root();
  return registry().set_string(Hive::CurrentUser, section_key(section), name, value);
}

StoreResult SettingsStore::WriteProfileBinary(std::u16string_view section, std::u16string_view name, const void* data,
                                              size_t size) {
  if (!has_root()) return no_root();
  return registry().set_binary(Hive::CurrentUser, section_key(section), name, data, size);
}

StoreResult SettingsStore::DeleteProfileValue(std::u16string_view section, std::u16string_view name) {
  if (!has_root()) return no_root();
  // A value that does not exist is reported as a failure with ENOENT, not as a success.
  return registry().delete_value(Hive::CurrentUser, section_key(section), name);
}

StoreResult SettingsStore::DeleteProfileSection(std::u16string_view section) {
  if (!has_root()) return no_root();
  // With an empty section the key is the profile key itself, so the whole profile with all its
  // sections is deleted.
  return registry().delete_tree(Hive::CurrentUser, section_key(section));
}

}  // namespace kbase
