/*
 * Unpacks a zip into a map from part name to bytes and packs that map into a zip again. A second
 * list, order_, keeps the sequence of the names, and loading, Put and Remove change both together,
 * because Serialize walks the list and looks up each name in the map. Both directions work on
 * memory buffers through libzip, and only Load touches the disk. The free functions at the end
 * work out part names from paths alone, without looking into a package.
 */
#include "platform/office/package.h"

#include <zip.h>

#include <algorithm>
#include <memory>

#include "platform/base/file_io.h"

namespace koffice {
namespace {

// Templates and reports are documents, not archives of media: anything beyond this is refused
// rather than read into memory.
constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;
// Holds for the unpacked sizes of all entries added up, so many small entries reach it like a
// single large one; 256 << 20 is 268,435,456 bytes.
constexpr std::uint64_t kMaxExpandedBytes = 256ull << 20;

std::string ZipText(zip_error_t* e) { return zip_error_strerror(e); }

}  // namespace

// A file that cannot be read leaves the earlier parts in place, while one that LoadBytes refuses
// leaves the package empty.
bool Package::Load(const std::filesystem::path& path, std::string& error) {
  auto r = kbase::read_whole_file(path, kMaxPackageBytes);
  if (r.status != kbase::ReadStatus::Ok) {
    error = r.status == kbase::ReadStatus::TooLarge ? "the file is too large" : "the file cannot be read";
    return false;
  }
  return LoadBytes(std::string(r.bytes.begin(), r.bytes.end()), error);
}

bool Package::LoadBytes(const std::string& bytes, std::string& error) {
  parts_.clear();
  order_.clear();
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 tells libzip not to free the buffer. It reads straight from bytes, which must live until
  // the archive is discarded below.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  if (!src) {
    error = ZipText(&ze);
    zip_error_fini(&ze);
    return false;
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
  if (!za) {
    // The archive takes over the source only when opening succeeds; after a failure it still has
    // to be freed here.
    zip_source_free(src);
    error = "not an Office Open XML file (" + ZipText(&ze) + ")";
    zip_error_fini(&ze);
    return false;
  }
  zip_error_fini(&ze);
  const zip_int64_t n = zip_get_num_entries(za, 0);
  std::uint64_t total = 0;
  bool ok = true;
  for (zip_int64_t i = 0; ok && i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE)) {
      ok = false;
      error = "a damaged entry";
      break;
    }
    std::string name = st.name;
    if (!name.empty() && name.back() == '/') continue;  // folder entries carry nothing
    // The announced size is added and checked before a buffer of that size is allocated.
    total += st.size;
    if (total > kMaxExpandedBytes) {
      ok = false;
      error = "the file expands beyond what a document holds";
      break;
    }
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
    if (!f) {
      ok = false;
      error = "a damaged entry (" + name + ")";
      break;
    }
    zip_int64_t got = st.size ? zip_fread(f, data.data(), st.size) : 0;
    // A read past the announced size means the entry lied about its size.
    char extra;
    // At the true end this one-byte read returns 0; 1 means more data than announced and -1 a read
    // error, and both refuse the file.
    if (got != zip_int64_t(st.size) || zip_fread(f, &extra, 1) != 0) {
      ok = false;
      error = "a damaged entry (" + name + ")";
    }
    zip_fclose(f);
    if (!ok) break;
    // A name that occurs twice keeps its first place in the list and takes the later data.
    if (!parts_.count(name)) order_.push_back(name);
    parts_[name] = std::move(data);
  }
  // Closes the archive without writing and frees the source with it.
  zip_discard(za);
  if (!ok) {
    parts_.clear();
    order_.clear();
    return false;
  }
  if (!Has("[Content_Types].xml")) {
    parts_.clear();
    order_.clear();
    error = "not an Office Open XML file (no content types)";
    return false;
  }
  return true;
}

// The pointer survives a Put of other parts, as map entries do not move, but not the removal of
// this part or a new load.
std::string* Package::Part(const std::string& name) {
  auto it = parts_.find(name);
  return it == parts_.end() ? nullptr : &it->second;
}

const std::string* Package::Part(const std::string& name) const {
  auto it = parts_.find(name);
  return it == parts_.end() ? nullptr : &it->second;
}

// Replacing a part keeps its place in the order; a new one goes to the end.
void Package::Put(const std::string& name, std::string bytes) {
  if (!parts_.count(name)) order_.push_back(name);
  parts_[name] = std::move(bytes);
}

void Package::Remove(const std::string& name) {
  parts_.erase(name);
  order_.erase(std::remove(order_.begin(), order_.end(), name), order_.end());
}

bool Package::Serialize(std::string& out, std::string& error) const {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!mem) {
    error = ZipText(&ze);
    zip_error_fini(&ze);
    return false;
  }
  // Closing the archive gives up one reference to the source. This second one keeps the buffer
  // alive so the finished zip can be read from it.
  zip_source_keep(mem);
  zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &ze);
  if (!za) {
    error = ZipText(&ze);
    // The failed open took neither reference, so both are released.
    zip_source_free(mem);
    zip_source_free(mem);
    zip_error_fini(&ze);
    return false;
  }
  zip_error_fini(&ze);
  // The content types first, as readers that stream a package expect.
  std::vector<std::string> names = order_;
  std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return n == "[Content_Types].xml"; });
  for (const std::string& n : names) {
    const std::string& data = parts_.at(n);
    // The data is borrowed, not copied, and is read only in zip_close, so the parts must stay
    // unchanged until then.
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t idx = s ? zip_file_add(za, n.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (idx < 0) {
      // A source that was not added still belongs to the caller.
      if (s) zip_source_free(s);
      error = zip_strerror(za);
      zip_discard(za);
      zip_source_free(mem);
      return false;
    }
    zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 6);
  }
  if (zip_close(za) != 0) {
    error = zip_strerror(za);
    // A failed close leaves the archive open, so it has to be discarded.
    zip_discard(za);
    zip_source_free(mem);
    return false;
  }
  bool ok = zip_source_open(mem) == 0;
  if (ok) {
    zip_source_seek(mem, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(mem);
    zip_source_seek(mem, 0, SEEK_SET);
    out.assign(size > 0 ? std::size_t(size) : 0, '\0');
    ok = size >= 0 && zip_source_read(mem, out.data(), out.size()) == size;
    zip_source_close(mem);
  }
  zip_source_free(mem);
  if (!ok) error = "the package could not be written";
  return ok;
}

// For "../media/a.png" from "word/charts/c.xml" the list goes word, charts, then word, then word,
// media, a.png, giving "word/media/a.png". A ".." with nothing left to drop is ignored.
std::string ResolvePartName(const std::string& source_part, const std::string& target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::string base = source_part.substr(0, source_part.rfind('/') == std::string::npos ? 0 : source_part.rfind('/'));
  std::vector<std::string> segs;
  auto push = [&](const std::string& path) {
    std::size_t i = 0;
    while (i <= path.size()) {
      std::size_t j = path.find('/', i);
      if (j == std::string::npos) j = path.size();
      std::string seg = path.substr(i, j - i);
      if (seg == "..") {
        if (!segs.empty()) segs.pop_back();
      } else if (!seg.empty() && seg != ".") {
        segs.push_back(seg);
      }
      i = j + 1;
    }
  };
  push(base);
  push(target);
  std::string r;
  for (const auto& s : segs) r += (r.empty() ? "" : "/") + s;
  return r;
}

// An empty name gives "_rels/.rels", the relationships of the package itself.
std::string RelsPartName(const std::string& part) {
  const auto slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

}  // namespace koffice
