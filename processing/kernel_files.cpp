/*
 * Keeps lists of convolution and morphological kernels and converts them between three forms: the
 * image library's pointer-based record, a binary file and the editor's grid of cells. UserKernel,
 * which owns its points, weights and name, sits in the middle of every conversion. Loading goes
 * from read_kernel_file() to decode_kernel_file(), which checks each number before relying on it
 * and yields either the whole list or a refusal with its reason. Saving encodes the list in memory
 * and then replaces the file. Points are offsets from the anchor with dy counted upwards, while
 * grid rows count downwards.
 */
#include "processing/kernel_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cerrno>

#include "kit/identity.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace kproc {

// The record only borrows this kernel's storage: its pointers hold while the kernel lives and its
// points, weights and name stay unchanged. `weights` must be as long as `points`, since the record
// carries a single count.
kimage::KernelRecord UserKernel::record() const {
  return {width, height,        anchor_x,     anchor_y,      static_cast<std::int32_t>(points.size()),
          boost, points.data(), name.c_str(), weights.data()};
}

// A deep copy, so the result does not depend on the record's storage. Points and weights must each
// hold `count` entries; a null name becomes an empty one.
UserKernel copy_kernel(const kimage::KernelRecord& k) {
  UserKernel u;
  u.width = k.width;
  u.height = k.height;
  u.anchor_x = k.anchorX;
  u.anchor_y = k.anchorY;
  u.boost = k.offset;
  u.points.assign(k.points, k.points + k.count);
  u.weights.assign(k.weights, k.weights + k.count);
  u.name = k.name ? std::u16string(k.name) : std::u16string();
  return u;
}

// Appends in the order of the tables without clearing or sorting, so a second call on the same
// lists would duplicate the kernels. Numbers that have no built-in kernel are passed over.
void AddDefaultKernels(KernelList& morphological, KernelList& convolution) {
  static constexpr unsigned kMorph[] = {1, 2, 4, 5, 21, 22, 23, 24, 28};
  static constexpr unsigned kConv[] = {9,  10, 11, 6,  7,  8,  12, 13, 14, 15, 16, 17, 27,
                                       32, 33, 34, 35, 36, 37, 39, 40, 41, 42, 43, 44};
  for (unsigned k : kMorph)
    if (const kimage::KernelRecord* r = kimage::builtin_kernel(k)) morphological.push_back(copy_kernel(*r));
  for (unsigned k : kConv)
    if (const kimage::KernelRecord* r = kimage::builtin_kernel(k)) convolution.push_back(copy_kernel(*r));
}

// ---- the file format -----------------------------------------------------------------------------

namespace {
// No valid count is negative, so the first number tells the layouts apart: 3 opens an older file
// with three kernels, while -1 followed by 3 opens a current one.
constexpr std::int32_t kCurrentLayout = -1;

// Windows-1252, the code page older files wrote their names in: 0x80..0x9F differ from Latin-1.
constexpr char16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Reads little-endian numbers from a buffer that must outlive it. A read that does not fit returns
// false and leaves both the position and the output alone, so `at_` never passes the end and
// left() cannot wrap around.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& b) : b_(b) {}
  bool i32(std::int32_t& v) {
    if (left() < 4) return false;
    std::uint32_t u = 0;
    // The lowest byte comes first: 2C 01 00 00 gives 44 + 256 = 300.
    for (int i = 0; i < 4; ++i) u |= std::uint32_t{b_[at_ + static_cast<std::size_t>(i)]} << (8 * i);
    at_ += 4;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool u8(std::uint8_t& v) {
    if (left() < 1) return false;
    v = b_[at_++];
    return true;
  }
  std::size_t left() const { return b_.size() - at_; }

 private:
  const std::vector<std::uint8_t>& b_;
  std::size_t at_ = 0;
};

void put(std::vector<std::uint8_t>& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// Starts from a fresh result, so kernels decoded before the fault are not handed out as a partial
// list.
KernelFileRead refuse(std::string why) {
  KernelFileRead r;
  r.status = KernelFileStatus::damaged;
  r.reason = std::move(why);
  return r;
}

// The smallest record: six numbers and the name length.
constexpr std::size_t kMinRecord = 7 * 4;
}  // namespace

KernelFileRead decode_kernel_file(const std::vector<std::uint8_t>& bytes) {
  Reader in(bytes);
  std::int32_t first = 0, n = 0;
  if (!in.i32(first)) return refuse("too short for its kernel count");
  const bool current = first == kCurrentLayout;
  if (current) {
    if (!in.i32(n)) return refuse("too short for its kernel count");
  } else {
    n = first;
  }
  if (n < 0) return refuse("negative kernel count");
  // Compared before reserve(), so that a damaged count cannot ask for huge memory. Dividing avoids
  // an overflowing product: with 280 bytes left, at most 10 records of 28 bytes fit.
  if (static_cast<std::size_t>(n) > in.left() / kMinRecord) return refuse("more kernels than the file can hold");
  KernelFileRead r;
  r.status = KernelFileStatus::ok;
  r.kernels.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    UserKernel k;
    std::int32_t count = 0, length = 0;
    if (!in.i32(k.width) || !in.i32(k.height) || !in.i32(k.anchor_x) || !in.i32(k.anchor_y) || !in.i32(count) ||
        !in.i32(k.boost))
      return refuse("a kernel record is cut short");
    // The size is checked first because the anchor, point count and point checks all build on it.
    if (k.width < 1 || k.height < 1 || k.width > kMaxKernelSide || k.height > kMaxKernelSide)
      return refuse("a kernel's size is out of range");
    if (k.anchor_x < 0 || k.anchor_y < 0 || k.anchor_x >= k.width || k.anchor_y >= k.height)
      return refuse("a kernel's anchor lies outside it");
    if (k.boost < -255 || k.boost > 255) return refuse("a kernel's boost is out of range");
    if (count < 0 || count > k.width * k.height) return refuse("a kernel's point count is out of range");
    // Checked for all points at once at 8 bytes each, so the reads in the loop cannot run short.
    if (in.left() < static_cast<std::size_t>(count) * 8) return refuse("a kernel record is cut short");
    k.points.resize(static_cast<std::size_t>(count));
    for (auto& p : k.points) {
      in.i32(p.dx);
      in.i32(p.dy);
      // In a 3 x 3 kernel anchored at (1, 1), the point (-1, 1) lies in column 0, row 0.
      const int column = k.anchor_x + p.dx, row = k.anchor_y - p.dy;
      if (column < 0 || column >= k.width || row < 0 || row >= k.height)
        return refuse("a kernel point lies outside its kernel");
    }
    if (!in.i32(length)) return refuse("a kernel record is cut short");
    if (length < 0 || static_cast<std::size_t>(length) > kMaxKernelName) return refuse("a kernel name is too long");
    // `length` counts characters, which take two bytes each in the current layout and one in the
    // older.
    const std::size_t name_bytes = static_cast<std::size_t>(length) * (current ? 2 : 1);
    if (in.left() < name_bytes) return refuse("a kernel record is cut short");
    for (std::int32_t c = 0; c < length; ++c) {
      std::uint8_t lo = 0, hi = 0;
      in.u8(lo);
      if (current) {
        in.u8(hi);
        k.name.push_back(static_cast<char16_t>(lo | (hi << 8)));
      } else {
        k.name.push_back(lo >= 0x80 && lo < 0xA0 ? kCp1252High[lo - 0x80] : static_cast<char16_t>(lo));
      }
    }
    // The weights follow the name, so their room can only be checked once the name has been read.
    if (in.left() < static_cast<std::size_t>(count) * 4) return refuse("a kernel record is cut short");
    k.weights.resize(static_cast<std::size_t>(count));
    for (auto& w : k.weights) in.i32(w);
    // Needs the weights in place, because record() points at them. A kernel without points skips
    // the check and is accepted.
    if (count > 0 && !kimage::kernel_is_valid(k.record())) return refuse("a kernel's weights are out of range");
    r.kernels.push_back(std::move(k));
  }
  // A file must be used up exactly; leftover bytes mean its counts and its contents disagree.
  if (in.left() != 0) return refuse("bytes follow the last kernel");
  return r;
}

// Writes the current layout only, so a list read from an older file changes format when it is
// saved. The field order must match decode_kernel_file().
std::vector<std::uint8_t> encode_kernel_file(const KernelList& kernels) {
  std::vector<std::uint8_t> out;
  put(out, kCurrentLayout);
  put(out, static_cast<std::int32_t>(kernels.size()));
  for (const UserKernel& k : kernels) {
    put(out, k.width);
    put(out, k.height);
    put(out, k.anchor_x);
    put(out, k.anchor_y);
    put(out, static_cast<std::int32_t>(k.points.size()));
    put(out, k.boost);
    for (const auto& p : k.points) put(out, p.dx), put(out, p.dy);
    put(out, static_cast<std::int32_t>(k.name.size()));
    for (char16_t c : k.name)
      out.push_back(static_cast<std::uint8_t>(c)), out.push_back(static_cast<std::uint8_t>(c >> 8));
    // Writes exactly one weight per point, filling gaps with 0, because the reader expects as many
    // weights as points.
    for (std::size_t i = 0; i < k.points.size(); ++i) put(out, i < k.weights.size() ? k.weights[i] : 0);
  }
  return out;
}

KernelFileRead read_kernel_file(const std::filesystem::path& path) {
  // Only a regular file is opened (a FIFO would hold the open for ever); one far beyond any list of
  // kernels is not read into memory.
  const kbase::ReadFileResult f = kbase::read_whole_file(path, kMaxKernelFileBytes);
  switch (f.status) {
    case kbase::ReadStatus::CannotOpen:
      if (f.error == EINVAL) return refuse("it is not a regular file");
      // A missing file is not damage: it gives the default result, without a reason.
      if (f.error == ENOENT || f.error == ENOTDIR) return {};
      return refuse("it could not be opened");
    case kbase::ReadStatus::TooLarge: return refuse("it is far larger than a kernel file");
    case kbase::ReadStatus::ReadError: return refuse("it could not be read");
    case kbase::ReadStatus::Ok: break;
  }
  return decode_kernel_file(f.bytes);
}

bool write_kernel_file(const std::filesystem::path& path, const KernelList& kernels) {
  const std::vector<std::uint8_t> bytes = encode_kernel_file(kernels);
  return kbase::replace_file_atomically(path, bytes.data(), bytes.size()).ok;
}

// ---- the editor's kernels ------------------------------------------------------------------------

UserKernel kernel_from_cells(const std::vector<int>& cells, int width, int height, int anchor_x, int anchor_y,
                             int boost, const std::u16string& name, bool morphological) {
  UserKernel k;
  k.width = width;
  k.height = height;
  k.anchor_x = anchor_x;
  k.anchor_y = anchor_y;
  k.boost = morphological ? 0 : boost;
  k.name = name;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) {
      const std::size_t at = static_cast<std::size_t>(row * width + column);
      // Cells beyond the end of the vector count as 0, and a 0 cell makes no point, so a blank
      // grid gives a kernel without points.
      const int v = at < cells.size() ? cells[at] : 0;
      if (v == 0) continue;
      k.points.push_back({column - anchor_x, anchor_y - row});
      // A plain morphological cell of 1 is stored with weight 0, and cells_of_kernel() turns it
      // back into 1. Cells 1 and 3 are stored as 0 and 3 and come back as 1 and 3.
      k.weights.push_back(morphological && v == 1 ? 0 : v);
    }
  return k;
}

std::vector<int> cells_of_kernel(const UserKernel& k) {
  // The lower bound of 0 keeps a negative product from becoming an enormous size.
  std::vector<int> cells(static_cast<std::size_t>(std::max(0, k.width * k.height)), 0);
  for (std::size_t i = 0; i < k.points.size(); ++i) {
    const int column = k.anchor_x + k.points[i].dx, row = k.anchor_y - k.points[i].dy;
    // Points outside the grid are dropped, as they would index past the cells. When two points
    // share a cell, the later one wins.
    if (column < 0 || column >= k.width || row < 0 || row >= k.height) continue;
    const int w = i < k.weights.size() ? k.weights[i] : 0;
    cells[static_cast<std::size_t>(row * k.width + column)] = w == 0 ? 1 : w;
  }
  return cells;
}

// Ignores case and gives the first match, or -1 when there is none.
int find_kernel(const KernelList& list, const std::u16string& name) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (kbase::u16_icompare(list[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

// Expects a list already sorted without regard to case. Equal names are passed, so a new kernel
// lands after them; the result may be list.size(), meaning the end.
std::size_t sorted_position(const KernelList& list, const std::u16string& name) {
  std::size_t i = 0;
  while (i < list.size() && kbase::u16_icompare(list[i].name, name) <= 0) ++i;
  return i;
}

// The file does not record which kind of kernel it holds, so the two kinds are told apart by file
// name alone. Without a user data folder the program's own folder is used.
std::filesystem::path kernel_file_path(bool morphological) {
  const kapp::AppIdentity& id = kapp::app_identity();
  const char16_t* name = morphological ? u"morkernel.dat" : u"conkernel.dat";
  if (auto dir = kbase::user_data_dir(id.CompanyWord, id.ProductName)) return *dir / std::filesystem::path(name);
  return kbase::exe_dir() / std::filesystem::path(name);
}

}  // namespace kproc
