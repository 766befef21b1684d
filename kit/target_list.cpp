/*
 * Keeps a list of target names in a small checksummed binary file and feeds it to a combo box. The
 * layout is a 16-byte marker, a 32-bit count, one length-prefixed UTF-16 record per name, and an
 * MD5 digest. Memory and file input both go through one parser by way of a small byte-source
 * interface, so the two accept the same bytes. Applying a changed list updates memory first, then
 * the file, then the combo box through a hook held in a function-local static.
 */
#include "kit/target_list.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/base/file_io.h"
#include "platform/base/md5.h"

namespace kapp {
namespace {

static_assert(std::endian::native == std::endian::little, "counts and UTF-16 units are stored little-endian");

constexpr std::size_t kDigestSize = 16;

// Bytes of a target file, from memory or from an open file, with what is left known up front so
// that no count or length is trusted beyond it.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool read(void* dst, std::size_t n) = 0;
  // Cannot wrap below zero, because both read overrides refuse a request larger than this before
  // they advance pos_.
  std::uint64_t remaining() const { return size_ - pos_; }

 protected:
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
};

class MemorySource final : public Source {
 public:
  // Null data counts as zero bytes whatever size says, so parsing then fails at the marker.
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data) { size_ = data ? size : 0; }
  bool read(void* dst, std::size_t n) override {
    if (n > remaining()) return false;
    if (n) std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const std::uint8_t* data_;
};

class FileSource final : public Source {
 public:
  // Borrows the handle, which read_target_file closes. The size is fixed here; if the file shrinks
  // afterwards, the short fread makes the read fail.
  FileSource(std::FILE* f, std::uint64_t size) : f_(f) { size_ = size; }
  bool read(void* dst, std::size_t n) override {
    if (n > remaining()) return false;
    if (n && std::fread(dst, 1, n, f_) != n) return false;
    pos_ += n;
    return true;
  }

 private:
  std::FILE* f_;
};

// The smallest accepted input is an empty list: 16 marker bytes, 4 count bytes and 16 digest
// bytes, 36 in all.
bool parse(Source& src, TargetList& list) {
  std::uint8_t marker[16];
  if (!src.read(marker, sizeof marker) || std::memcmp(marker, kTargetFileMarker, sizeof marker) != 0) return false;
  std::uint32_t count = 0;
  if (!src.read(&count, sizeof count)) return false;
  // Every record takes at least its 4-byte length, and the digest follows them all.
  if (src.remaining() < kDigestSize || count > (src.remaining() - kDigestSize) / 4) return false;

  kbase::Md5Context ctx;
  kbase::md5_init(&ctx);
  kbase::md5_update(&ctx, &count, sizeof count);
  TargetList scratch;
  scratch.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t len = 0;
    if (!src.read(&len, sizeof len)) return false;
    // Dividing what is left, instead of doubling len, keeps the check free of overflow. With 30
    // bytes left, 14 remain beside the digest, so len may be at most 7 code units.
    if (src.remaining() < kDigestSize || len > (src.remaining() - kDigestSize) / 2) return false;
    std::u16string name(len, u'\0');
    if (!src.read(name.data(), std::size_t{len} * 2)) return false;
    // The length is hashed along with the text and in file order, because the writer hashes the
    // same bytes as one block after the marker.
    kbase::md5_update(&ctx, &len, sizeof len);
    kbase::md5_update(&ctx, name.data(), std::size_t{len} * 2);
    scratch.push_back(std::move(name));
  }
  std::uint8_t stored[kDigestSize], digest[kDigestSize];
  if (!src.read(stored, sizeof stored)) return false;
  kbase::md5_final(digest, &ctx);
  if (std::memcmp(stored, digest, sizeof digest) != 0) return false;
  list = std::move(scratch);
  return true;
}

TargetComboRefill& refill_hook() {
  static TargetComboRefill hook;
  return hook;
}

}  // namespace

TargetList default_target_list() {
  return {u"Sun", u"Moon", u"Mercury", u"Venus", u"Mars", u"Jupiter", u"Saturn", u"Uranus", u"Neptune", u"Pluto"};
}

bool parse_target_file(const std::uint8_t* data, std::size_t size, TargetList& list) {
  MemorySource src(data, size);
  return parse(src, list);
}

bool read_target_file(const std::filesystem::path& path, TargetList& list) {
  // Only a regular file is opened: a FIFO would hold the open for ever.
  std::FILE* f = kbase::fopen_regular_file(path);
  if (!f) return false;
  struct stat st {};
  bool ok = false;
  // Asking the open handle, not the path, gives the size of the very file being read. If it fails,
  // ok stays false and the file is still closed.
  if (fstat(fileno(f), &st) == 0) {
    FileSource src(f, static_cast<std::uint64_t>(st.st_size));
    ok = parse(src, list);
  }
  std::fclose(f);
  return ok;
}

kbase::FileResult write_target_file(const std::filesystem::path& path, const TargetList& list) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  const kbase::FileResult too_long{false, EOVERFLOW, "the list is too long for the file"};
  if (list.size() > kMax) return too_long;
  std::vector<std::uint8_t> bytes(kTargetFileMarker, kTargetFileMarker + sizeof kTargetFileMarker);
  auto put = [&bytes](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  const auto count = static_cast<std::uint32_t>(list.size());
  put(&count, sizeof count);
  for (const auto& name : list) {
    if (name.size() > kMax) return too_long;
    const auto len = static_cast<std::uint32_t>(name.size());
    put(&len, sizeof len);
    put(name.data(), name.size() * 2);
  }
  // Digest of everything after the marker.
  const kbase::Md5Digest digest = kbase::md5(bytes.data() + 16, bytes.size() - 16);
  put(digest.data(), digest.size());
  return kbase::replace_file_atomically(path, bytes.data(), bytes.size());
}

bool load_target_list(const std::filesystem::path& user_target_path, TargetList& list) {
  if (user_target_path.empty()) return false;
  return read_target_file(user_target_path, list);
}

void set_target_combo_refill(TargetComboRefill refill) { refill_hook() = std::move(refill); }

// With the ten default names the extra item gets index 10. "Mars" selects 4, while an empty or
// unlisted target keeps 10. If a name occurs twice, the first one is selected.
TargetComboContent target_combo_content(const TargetList& names, std::u16string_view na_text,
                                        std::u16string_view current_target) {
  TargetComboContent c;
  c.items = names;
  c.items.emplace_back(na_text);
  c.selected = static_cast<int>(c.items.size()) - 1;
  if (!current_target.empty()) {
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      if (c.items[i] == current_target) {
        c.selected = static_cast<int>(i);
        break;
      }
    }
  }
  return c;
}

bool apply_target_list(TargetList& current, const TargetList& new_list, const std::filesystem::path& user_target_path,
                       std::string* write_error) {
  // The comparison is by order as well as content, so merely moving a name counts as a change.
  if (current == new_list) return false;
  current = new_list;
  // A failed write is the caller's to report: the list in memory stands and the old file stays
  // whole until a later write succeeds.
  if (!user_target_path.empty()) {
    const kbase::FileResult r = write_target_file(user_target_path, current);
    if (!r && write_error) *write_error = r.message.empty() ? std::string("write failed") : r.message;
  }
  // Runs even after a failed write, so the combo box follows the list in memory. The test is
  // needed because calling an empty std::function throws.
  if (const auto& refill = refill_hook()) refill(current);
  return true;
}

}  // namespace kapp
