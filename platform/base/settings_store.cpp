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

struct Key {
  std::u16string name;
  std::map<std::u16string, NamedValue> values;             // by folded name
  std::map<std::u16string, std::unique_ptr<Key>> subkeys;  // by folded name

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
constexpr int kFormatVersion = 1;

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
  return const_cast<Key*>(find_key(static_cast<const Key&>(root), path));
}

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

struct BadFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};

RegValue value_from_json(const json& j) {
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) throw BadFile("value without a type");
  const std::string t = j["type"].get<std::string>();
  RegValue v;
  if (t == "dword" || t == "qword") {
    v.type = t == "dword" ? ValueType::Dword : ValueType::Qword;
    const json& d = j.value("data", json());
    if (!d.is_number_unsigned() && !(d.is_number_integer() && d.get<std::int64_t>() >= 0))
      throw BadFile("number value is not an unsigned integer");
    v.number = d.get<std::uint64_t>();
    if (v.type == ValueType::Dword && v.number > 0xFFFFFFFFull) throw BadFile("dword out of range");
  } else if (t == "sz" || t == "expand_sz") {
    v.type = t == "sz" ? ValueType::Sz : ValueType::ExpandSz;
    if (j.contains("utf16le")) {
      std::vector<BYTE> le;
      if (!j["utf16le"].is_string() || !hex_decode(j["utf16le"].get<std::string>(), le) || le.size() % 2)
        throw BadFile("bad utf16le text");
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
    for (const auto& [f, sub] : k.subkeys) keys[u16_to_utf8(sub->name)] = key_to_json(*sub);
  }
  if (!k.values.empty()) {
    json& vals = j["values"] = json::object();
    for (const auto& [f, nv] : k.values) vals[u16_to_utf8(nv.name)] = value_to_json(nv.value);
  }
  return j;
}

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

std::string serialize(const Key& root) {
  json doc;
  doc[kFormatTag] = kFormatVersion;
  doc["root"] = key_to_json(root);
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::unique_ptr<Key> parse(const std::string& text) {
  auto root = std::make_unique<Key>();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return root;  // an empty file is an empty hive
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) throw BadFile("not valid JSON");
  if (!doc.is_object() || !doc.contains(kFormatTag)) throw BadFile("not a settings file");
  const json& ver = doc[kFormatTag];
  if (!ver.is_number_integer() || ver.get<int>() != kFormatVersion) throw BadFile("unknown settings file version");
  if (doc.contains("root")) key_from_json(doc["root"], *root);
  return root;
}

// --- file access ---------------------------------------------------------------------------------

StoreResult failure(int err, std::string what) {
  StoreResult r;
  r.ok = false;
  r.error = err;
  r.message = std::move(what) + ": " + std::strerror(err);
  return r;
}

// Reads an open file to its end.
int read_all(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
  }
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

// Moves an unreadable hive aside so that nothing the user had is overwritten.
void move_aside(const fs::path& file, const std::string& why) {
  const std::string base = file.native() + ".corrupt-" + timestamp();
  std::string target = base;
  for (int n = 1; access(target.c_str(), F_OK) == 0; ++n) target = base + "-" + std::to_string(n);
  if (rename(file.c_str(), target.c_str()) == 0) {
    std::fprintf(stderr, "kestrane: settings file %s cannot be read (%s); kept as %s, starting empty\n", file.c_str(),
                 why.c_str(), target.c_str());
  } else {
    std::fprintf(stderr, "kestrane: settings file %s cannot be read (%s) nor moved aside: %s\n", file.c_str(),
                 why.c_str(), std::strerror(errno));
  }
}

Registry* g_registry = nullptr;
std::vector<std::unique_ptr<Registry>>& retired_registries() {
  static std::vector<std::unique_ptr<Registry>> v;
  return v;
}
std::mutex g_registry_mutex;

}  // namespace

struct Registry::HiveData {
  fs::path file;
  fs::path lock;
  std::unique_ptr<Key> root = std::make_unique<Key>();
  FileId id;
  bool loaded = false;
  bool unmovable = false;  // a bad file that could not be moved aside: never overwrite it
};

// A change applied to a copy of the hive: returns 0 or an errno (ENOENT for a missing key or value)
// and sets changed when the copy differs from what was there.
struct Registry::Change {
  std::function<int(Key& root, bool& changed)> apply;
};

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
  g_registry = nullptr;
}

Registry::Registry(fs::path folder) : folder_(std::move(folder)) {
  user_ = std::make_unique<HiveData>();
  user_->file = hive_file(Hive::CurrentUser);
  user_->lock = user_->file.native() + ".lock";
  machine_ = std::make_unique<HiveData>();
  machine_->file = hive_file(Hive::LocalMachine);
  machine_->lock = machine_->file.native() + ".lock";
  remove_stale_temporaries();
}

void Registry::remove_stale_temporaries() {
  constexpr auto kStale = std::chrono::minutes(1);
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return;
  const auto now = fs::file_time_type::clock::now();
  for (const HiveData* d : {user_.get(), machine_.get()}) {
    // replace_file_atomically names them ".<file>.tmp-XXXXXX".
    const std::string prefix = "." + d->file.filename().native() + ".tmp-";
    std::vector<fs::path> stale;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
      const std::string name = e.path().filename().native();
      std::error_code ec2;
      if (name.compare(0, prefix.size(), prefix) != 0 || !e.is_regular_file(ec2)) continue;
      const auto t = e.last_write_time(ec2);
      if (!ec2 && now - t > kStale) stale.push_back(e.path());
    }
    if (stale.empty()) continue;
    // Writers hold the hive's lock while their temporary exists: with the lock taken here none is
    // being written. A lock held elsewhere leaves them for a later open.
    const int fd = open(d->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      for (const fs::path& p : stale) fs::remove(p, ec);
    close(fd);
  }
}

Registry::~Registry() = default;

fs::path Registry::hive_file(Hive h) const { return folder_ / (h == Hive::CurrentUser ? "user.json" : "machine.json"); }

Registry::HiveData& Registry::hive(Hive h) { return h == Hive::CurrentUser ? *user_ : *machine_; }

void Registry::set_stat_filter(StatFilter f) {
  std::lock_guard guard(mutex_);
  stat_filter_ = f;
  user_->loaded = machine_->loaded = false;
}

int Registry::refresh(HiveData& d, bool holding_lock, bool reread) {
  const auto id_of = [this](struct stat st) {
    if (stat_filter_) stat_filter_(st);
    return FileId::of(st);
  };
  for (;;) {
    struct stat st {};
    if (stat(d.file.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      if (!d.loaded || d.id.exists) {
        d.root = std::make_unique<Key>();
        d.id = FileId{};
        d.loaded = true;
      }
      d.unmovable = false;
      return 0;
    }
    if (!reread && d.loaded && d.id == id_of(st)) return d.unmovable ? EIO : 0;
    const int fd = open(d.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // replaced between stat and open
      return errno;
    }
    struct stat fst {};
    std::string text;
    int err = fstat(fd, &fst) != 0 ? errno : read_all(fd, text);
    close(fd);
    if (err) return err;
    std::string why;
    try {
      d.root = parse(text);
      d.id = id_of(fst);
      d.loaded = true;
      d.unmovable = false;
      return 0;
    } catch (const std::exception& e) {
      why = e.what();
    }
    // Only a writer may move the file: without the lock another process could have put a good file
    // in its place meanwhile.
    std::optional<FileLock> lock;
    if (!holding_lock) {
      lock.emplace(d.lock);
      if (lock->error()) return lock->error();
    }
    struct stat now {};
    if (stat(d.file.c_str(), &now) != 0 || id_of(now) != id_of(fst)) continue;  // changed: read again
    move_aside(d.file, why);
    if (access(d.file.c_str(), F_OK) == 0) {
      // Still there: keep it, show an empty hive, refuse writes over it.
      d.root = std::make_unique<Key>();
      d.id = id_of(fst);
      d.loaded = true;
      d.unmovable = true;
      return EIO;
    }
    d.root = std::make_unique<Key>();
    d.id = FileId{};
    d.loaded = true;
    d.unmovable = false;
    return 0;
  }
}

StoreResult Registry::modify(Hive h, const Change& change) {
  std::lock_guard guard(mutex_);
  HiveData& d = hive(h);
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) {
    // Settings are private to the user.
    fs::create_directories(folder_, ec);
    if (!ec) fs::permissions(folder_, fs::perms::owner_all, ec);
    if (ec) return failure(ec.value(), "cannot create the settings folder " + folder_.native());
  }
  FileLock lock(d.lock);
  if (lock.error()) return failure(lock.error(), "cannot lock " + d.lock.native());
  if (int e = refresh(d, true, true)) return failure(e, "cannot read " + d.file.native());
  auto copy = d.root->clone();
  bool changed = false;
  if (int e = change.apply(*copy, changed)) return failure(e, "no such key or value");
  if (!changed) return {};
  StoreResult r = replace_file(d.file, serialize(*copy));
  if (!r) return r;
  d.root = std::move(copy);
  struct stat st {};
  if (stat(d.file.c_str(), &st) == 0) {
    if (stat_filter_) stat_filter_(st);
    d.id = FileId::of(st);
  } else {
    d.loaded = false;  // read again next time
  }
  return r;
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
  return it->second.value;
}

std::optional<DWORD> Registry::get_dword(Hive h, std::u16string_view key, std::u16string_view name) {
  auto v = get(h, key, name);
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
  RegValue value;
  value.type = v.type;
  switch (v.type) {
    case ValueType::Dword: value.number = v.number & 0xFFFFFFFFull; break;
    case ValueType::Qword: value.number = v.number; break;
    case ValueType::Sz:
    case ValueType::ExpandSz: value.text = v.text; break;
    case ValueType::Binary: value.bytes = v.bytes; break;
    case ValueType::None: break;
  }
  const std::u16string key_s(key), name_s(name);
  return modify(h, {[&](Key& root, bool& changed) {
                  Key* k = make_key(root, key_s, changed);
                  auto& slot = k->values[fold(name_s)];
                  if (slot.name.empty() && slot.value.type == ValueType::None) {
                    slot.name = name_s;
                  } else if (same_value(slot.value, value)) {
                    return 0;
                  }
                  slot.value = value;
                  changed = true;
                  return 0;
                }});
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
  if (!data && size) return failure(EINVAL, "no data");
  RegValue r;
  r.type = ValueType::Binary;
  const auto* p = static_cast<const BYTE*>(data);
  r.bytes.assign(p, p + size);
  return set(h, key, name, r);
}

StoreResult Registry::create_key(Hive h, std::u16string_view key) {
  const std::u16string key_s(key);
  return modify(h, {[&](Key& root, bool& changed) {
                  make_key(root, key_s, changed);
                  return 0;
                }});
}

StoreResult Registry::delete_value(Hive h, std::u16string_view key, std::u16string_view name) {
  const std::u16string key_s(key), name_s(name);
  return modify(h, {[&](Key& root, bool& changed) {
                  Key* k = find_key(root, key_s);
                  if (!k || k->values.erase(fold(name_s)) == 0) return ENOENT;
                  changed = true;
                  return 0;
                }});
}

StoreResult Registry::delete_tree(Hive h, std::u16string_view key) {
  const std::u16string key_s(key);
  return modify(h, {[&](Key& root, bool& changed) {
                  auto parts = split_key(key_s);
                  if (parts.empty()) {
                    // The root itself cannot go: it is emptied.
                    changed = !root.subkeys.empty() || !root.values.empty();
                    root.subkeys.clear();
                    root.values.clear();
                    return 0;
                  }
                  Key* parent = &root;
                  for (size_t i = 0; i + 1 < parts.size(); ++i) {
                    auto it = parent->subkeys.find(fold(parts[i]));
                    if (it == parent->subkeys.end()) return ENOENT;
                    parent = it->second.get();
                  }
                  if (parent->subkeys.erase(fold(parts.back())) == 0) return ENOENT;
                  changed = true;
                  return 0;
                }});
}

std::vector<std::u16string> Registry::subkeys(Hive h, std::u16string_view key) {
  std::lock_guard guard(mutex_);
  HiveData& d = hive(h);
  refresh(d, false);
  std::vector<std::u16string> out;
  if (const Key* k = find_key(*d.root, key)) {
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
  return u"Software\\" + registry_key_ + u"\\" + profile_name_;
}

std::u16string SettingsStore::app_key() const {
  std::lock_guard lock(mutex_);
  return u"Software\\" + registry_key_;
}

std::u16string SettingsStore::section_key(std::u16string_view section) const {
  std::u16string k = profile_key();
  if (!section.empty()) {
    k += u'\\';
    k += section;
  }
  return k;
}

Registry& SettingsStore::registry() {
  std::lock_guard lock(mutex_);
  return registry_ ? *registry_ : Registry::instance();
}

void SettingsStore::set_registry(Registry* r) {
  std::lock_guard lock(mutex_);
  registry_ = r;
}

int SettingsStore::GetProfileInt(std::u16string_view section, std::u16string_view name, int def) {
  if (!has_root()) return def;
  auto v = registry().get_dword(Hive::CurrentUser, section_key(section), name);
  return v ? static_cast<int>(static_cast<std::int32_t>(*v)) : def;
}

std::u16string SettingsStore::GetProfileString(std::u16string_view section, std::u16string_view name,
                                               std::u16string_view def) {
  if (!has_root()) return std::u16string(def);
  auto v = registry().get(Hive::CurrentUser, section_key(section), name);
  if (!v || v->type != ValueType::Sz) return std::u16string(def);
  return v->text;
}

bool SettingsStore::GetProfileBinary(std::u16string_view section, std::u16string_view name, std::vector<BYTE>& out) {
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
  return registry().delete_value(Hive::CurrentUser, section_key(section), name);
}

StoreResult SettingsStore::DeleteProfileSection(std::u16string_view section) {
  if (!has_root()) return no_root();
  return registry().delete_tree(Hive::CurrentUser, section_key(section));
}

}  // namespace kbase
