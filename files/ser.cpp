// SER reading, frame deletion through a complete copy, and the recording writer.

#include "files/ser.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/base/file_io.h"

using kimage::Dib;

namespace {

// Null until set_demosaic runs; atomic because frames may be read on a worker thread while it is
// set or replaced.
std::atomic<DemosaicFn> g_demosaic{nullptr};

constexpr char kFileId[14] = {'L', 'U', 'C', 'A', 'M', '-', 'R', 'E', 'C', 'O', 'R', 'D', 'E', 'R'};

// Relies on the four Bayer ids being consecutive, 8 to 11.
bool is_bayer(std::int32_t id) { return id >= kSerBayerRggb && id <= kSerBayerBggr; }
bool is_rgb(std::int32_t id) { return id == kSerRgb || id == kSerBgr; }
unsigned planes(std::int32_t id) { return is_rgb(id) ? 3 : 1; }

// Callers check is_bayer first, so the default branch stands for kSerBayerBggr only.
std::uint32_t bayer_fourcc(std::int32_t id) {
  switch (id) {
    case kSerBayerRggb: return fourcc("RGGB");
    case kSerBayerGrbg: return fourcc("GRBG");
    case kSerBayerGbrg: return fourcc("GBRG");
    default: return fourcc("BGGR");
  }
}

// Bytes of one frame as stored. The first factor is widened so the whole product is 64-bit: 640 x
// 480 RGB at depth 12 gives 640 * 480 * 2 * 3 = 1843200. Bayer frames count one plane, as they
// hold one sample per pixel.
std::uint64_t frame_size(const SerHeader& h) {
  return std::uint64_t{h.width} * h.height * (h.depth <= 8 ? 1 : 2) * planes(h.color_id);
}

// All n bytes at off through pread or pwrite, retrying short transfers and interruptions.
template <class Byte, class Op>
bool transfer_at(int fd, Byte* p, std::size_t n, std::uint64_t off, Op op) {
  while (n) {
    const ssize_t r = op(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    // Zero means the end of the file on a read, so a range that runs past the end fails as a
    // whole.
    if (r <= 0) return false;
    p += r, n -= static_cast<std::size_t>(r), off += static_cast<std::uint64_t>(r);
  }
  return true;
}

bool read_at(int fd, void* buf, std::size_t n, std::uint64_t off) {
  return transfer_at(fd, static_cast<std::uint8_t*>(buf), n, off, ::pread);
}

bool write_at(int fd, const void* buf, std::size_t n, std::uint64_t off) {
  return transfer_at(fd, static_cast<const std::uint8_t*>(buf), n, off, ::pwrite);
}

// Gives 0 when fstat fails, which the callers' minimum size checks then turn into a refusal.
std::uint64_t file_size(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A unique temporary file beside target (same file system, so rename is atomic).
int make_temp_beside(const std::filesystem::path& target, std::filesystem::path& temp) {
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the six X in place, so it needs a writable, zero-terminated copy of the name.
  // For "a.ser" the pattern is ".a.ser.XXXXXX".
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back(0);
  const int fd = mkstemp(buf.data());
  if (fd >= 0) temp = buf.data();
  return fd;
}

// Puts the finished temporary file in the target's place. The data is synced before the rename, so
// after a crash the target name does not lead to half-written content. The caller still owns fd
// and removes temp on false.
bool finish_temp(int fd, const std::filesystem::path& temp, const std::filesystem::path& target) {
  if (fsync(fd) != 0) return false;
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) return false;
  // Syncing the directory makes the rename itself durable. Its failure is not reported, because
  // the target has already been replaced by then.
  const int dir = open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
}

// Copies [from, from + n) of src to dst at dst_off.
bool copy_range(int src, std::uint64_t from, std::uint64_t n, int dst, std::uint64_t dst_off) {
  // At most 4 MiB are held at a time, however large the range. With n of 0 the buffer is empty,
  // the loop is skipped and the copy succeeds.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(n, 4u << 20)));
  while (n) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
    if (!read_at(src, buf.data(), piece, from) || !write_at(dst, buf.data(), piece, dst_off)) return false;
    from += piece, dst_off += piece, n -= piece;
  }
  return true;
}

int open_locked(const std::filesystem::path& path) {
  const int fd = kbase::open_regular_file(path);
  if (fd < 0) return -1;
  // The lock is exclusive and not waited for, so a second opener fails at once, even within this
  // process. It ends when the descriptor is closed.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void set_demosaic(DemosaicFn fn) { g_demosaic.store(fn); }
DemosaicFn demosaic_function() { return g_demosaic.load(); }

SerFile::~SerFile() { CloseSerFile(this); }

std::uint64_t SerFile::frame_bytes() const { return frame_size(header); }

// May be called repeatedly: fd becomes -1 after the close. Header, position and path stay as they
// were.
void CloseSerFile(SerFile* ser) {
  if (ser && ser->fd >= 0) {
    ::close(ser->fd);
    ser->fd = -1;
  }
}

int OpenSerFile(const std::filesystem::path& path, SerFile* ser) {
  if (!ser) return -1;
  // Closing first also gives up this object's own lock, without which opening the same path again
  // would be refused.
  CloseSerFile(ser);
  ser->header = SerHeader{};
  ser->current = 0;
  ser->path = path;
  const int fd = open_locked(path);
  if (fd < 0) return -1;
  SerHeader h;
  // Every refusal after the open goes through here, so the descriptor and its lock are released
  // and ser stays closed with an empty header.
  auto refuse = [&](int code) {
    ::close(fd);
    return code;
  };
  if (!read_at(fd, &h, sizeof h, 0)) return refuse(-2);
  if (std::memcmp(h.file_id, kFileId, 14) != 0 || h.width < 8 || h.height < 8 || h.width > 8192 || h.height > 8192 ||
      h.frame_count == 0 || h.depth < 1 || h.depth > 16)
    return refuse(-2);
  if (h.color_id != kSerMono && !is_bayer(h.color_id) && !is_rgb(h.color_id)) return refuse(-3);
  // The size is checked after the dimensions, whose limits keep this product within 64 bits for
  // any frame count. Ten 640 x 480 mono frames at depth 8 need 178 + 10 * 307200 = 3072178 bytes;
  // a longer file is accepted, since a trailer may follow.
  if (file_size(fd) < 178 + std::uint64_t{h.frame_count} * frame_size(h)) return refuse(-2);
  ser->fd = fd;
  ser->header = h;
  return 0;
}

std::int32_t SerFrameIndex(std::int32_t current, std::int32_t which, std::uint32_t count) {
  // Worked out in 64 bits so that a step up or down from the ends of the 32-bit range cannot
  // overflow.
  std::int64_t index = current;
  if (which == 0) index = 0;
  else if (which == 1) index += 1;
  else if (which == kSerPrevious) index -= 1;
  else if (which < 0) index = ~std::int64_t{which};
  // With 10 frames, next from frame 9 gives 10 and is held to 9, while which = -6 names frame 5.
  // With no frames the upper bound is -1, which the last step lifts to 0.
  index = std::min<std::int64_t>(index, std::int64_t{count} - 1);
  return static_cast<std::int32_t>(std::max<std::int64_t>(index, 0));
}

Dib ReadSerFrame(SerFile* ser, std::int32_t which) {
  if (!ser || ser->fd < 0) return {};
  // The position is stored before the read, so it moves even when the frame cannot be read.
  ser->current = SerFrameIndex(ser->current, which, ser->header.frame_count);
  return ReadSerFrameAt(ser->fd, ser->header, static_cast<std::uint32_t>(ser->current));
}

Dib ReadSerFrameAt(int fd, const SerHeader& h, std::uint32_t index) {
  if (fd < 0 || index >= h.frame_count) return {};
  const unsigned b = h.depth <= 8 ? 1 : 2;
  // Depth 11 becomes 12 and gives 36 bits per pixel, although each sample still takes two bytes in
  // memory. The bit count thus tells the depth, not the storage size.
  const unsigned even_depth = h.depth + (h.depth & 1);
  const unsigned bits = b == 1 ? 24 : 3 * even_depth;
  const std::uint64_t fs = frame_size(h);
  std::vector<std::uint8_t> raw;
  Dib dib = Dib::create(static_cast<std::int32_t>(h.width), static_cast<std::int32_t>(h.height), bits);
  if (!dib) return {};
  raw.resize(static_cast<std::size_t>(fs));
  if (!read_at(fd, raw.data(), raw.size(), 178 + static_cast<std::uint64_t>(index) * fs)) return {};
  // Swaps each pair of bytes to low byte first, the order the copying below and the demosaic
  // function expect. One-byte samples have no order to change.
  if (h.little_endian && b == 2)
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) std::swap(raw[i], raw[i + 1]);
  auto v = kimage::dib_view(&dib);
  const std::size_t w = h.width;
  if (is_bayer(h.color_id)) {
    // Bayer frames cannot be shown without a registered demosaic function, so the result is then
    // empty; mono and colour frames do not need one.
    DemosaicFn fn = demosaic_function();
    if (!fn) return {};
    // Demosaic top-down (the pattern names the top-left pixel), then turn the rows bottom-up.
    fn(bayer_fourcc(h.color_id), static_cast<std::int32_t>(h.width), static_cast<std::int32_t>(h.height), raw.data(),
       v->pixels, static_cast<std::uint8_t>(b == 1 ? 8 : h.depth), static_cast<std::uint8_t>(b == 1 ? 24 : 48));
    kimage::dib_flip_rows(&dib);
  } else {
    const unsigned np = planes(h.color_id);
    const bool bgr = h.color_id == kSerBgr;
    for (std::uint32_t y = 0; y < h.height; ++y) {
      // The file stores the top row first and the Dib the bottom row first, so file row 0 goes to
      // row height - 1.
      std::uint8_t* dst = v->row(static_cast<int>(h.height - 1 - y));
      const std::uint8_t* src = raw.data() + std::size_t{y} * w * np * b;
      for (std::size_t x = 0; x < w; ++x) {
        for (unsigned c = 0; c < 3; ++c) {
          // Dib order is blue, green, red.
          const unsigned from = np == 1 ? 0 : bgr ? c : 2 - c;
          std::memcpy(dst + (x * 3 + c) * b, src + (x * np + from) * b, b);
        }
      }
    }
  }
  return dib;
}

// Takes the file's lock for the duration of the read, so it gives an empty Dib while the file is
// open elsewhere.
Dib ReadSerFirstFrame(const std::filesystem::path& path) {
  SerFile ser;
  if (OpenSerFile(path, &ser) < 0) return {};
  return ReadSerFrame(&ser, 0);
}

std::vector<std::uint64_t> ReadSerTimestamps(const SerFile& ser) {
  if (ser.fd < 0) return {};
  const std::uint64_t end = 178 + std::uint64_t{ser.header.frame_count} * ser.frame_bytes();
  const std::uint64_t need = 8ull * ser.header.frame_count;
  // A trailer too short for one stamp per frame counts as none; bytes beyond the stamps are
  // ignored.
  if (file_size(ser.fd) < end + need) return {};
  std::vector<std::uint64_t> stamps(ser.header.frame_count);
  if (!read_at(ser.fd, stamps.data(), static_cast<std::size_t>(need), end)) return {};
  return stamps;
}

bool DeleteSerFrame(SerFile* ser) {
  // The last remaining frame cannot be deleted, because OpenSerFile refuses a file with no frames.
  if (!ser || ser->fd < 0 || ser->header.frame_count <= 1) return false;
  // The rename needs write permission on the directory only, so without this check a
  // write-protected recording would be replaced.
  if (access(ser->path.c_str(), W_OK) != 0) return false;
  const SerHeader& h = ser->header;
  const std::uint64_t fs = frame_size(h);
  // current can be -1 after an earlier deletion of frame 0; that is taken as frame 0.
  const std::uint64_t index = static_cast<std::uint64_t>(std::max<std::int32_t>(ser->current, 0));
  if (index >= h.frame_count) return false;
  const std::uint64_t frames_end = 178 + std::uint64_t{h.frame_count} * fs;
  const std::uint64_t size = file_size(ser->fd);
  // The file may have become shorter since it was opened; without this check the subtraction below
  // would wrap around.
  if (size < frames_end) return false;
  const std::uint64_t trailer = size - frames_end;
  const bool was_last = index + 1 == h.frame_count && trailer == 0;

  std::filesystem::path temp;
  const int out = make_temp_beside(ser->path, temp);
  if (out < 0) return false;
  struct stat st {};
  // mkstemp creates the file for its owner only, so the old permissions are carried over.
  if (fstat(ser->fd, &st) == 0) fchmod(out, st.st_mode & 07777);
  SerHeader nh = h;
  nh.frame_count = h.frame_count - 1;
  bool ok = write_at(out, &nh, sizeof nh, 0);
  std::uint64_t pos = 178;
  // The frames before and after the deleted one are copied as two blocks that close the gap. With
  // 5 frames and index 2, frames 0 and 1 keep their places and 3 and 4 become 2 and 3.
  ok = ok && copy_range(ser->fd, 178, index * fs, out, pos);
  pos += index * fs;
  ok = ok && copy_range(ser->fd, 178 + (index + 1) * fs, (h.frame_count - index - 1) * fs, out, pos);
  pos += (h.frame_count - index - 1) * fs;
  // With 3 frames, index 1 and a 24-byte trailer, bytes 0 to 7 are copied and then 8 bytes from
  // offset 16. A trailer too short to hold all stamps is copied unchanged.
  if (trailer >= 8ull * h.frame_count) {
    // One stamp per frame: the deleted frame's goes with it; anything after the stamps stays.
    ok = ok && copy_range(ser->fd, frames_end, 8 * index, out, pos);
    pos += 8 * index;
    ok = ok && copy_range(ser->fd, frames_end + 8 * (index + 1), trailer - 8 * (index + 1), out, pos);
  } else {
    ok = ok && copy_range(ser->fd, frames_end, trailer, out, pos);
  }
  ok = ok && finish_temp(out, temp, ser->path);
  ::close(out);
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return false;
  }
  // The old descriptor still names the replaced file: take the new one and its lock.
  ::close(ser->fd);
  ser->fd = open_locked(ser->path);
  ser->header = nh;
  // Stepping back makes a following "next" show the frame that moved into the gap: after deleting
  // frame 2, current is 1 and next gives 2. When the last frame is gone, SerFrameIndex holds next
  // to the new last one.
  if (!was_last) ser->current -= 1;
  return true;
}

SerWriter::~SerWriter() { abort(); }

std::uint64_t SerWriter::frame_bytes() const { return frame_size(header_); }

bool SerWriter::open(const std::filesystem::path& path, std::int32_t color_id, std::uint32_t width,
                     std::uint32_t height, std::uint32_t depth, const std::string& observer,
                     const std::string& instrument, const std::string& telescope, std::uint64_t date_time,
                     std::uint64_t date_time_utc) {
  // A recording still in progress is dropped with its temporary file, even if the new arguments
  // are then refused.
  abort();
  if (width < 8 || height < 8 || width > 8192 || height > 8192 || depth < 1 || depth > 16) return false;
  if (color_id != kSerMono && !is_bayer(color_id) && !is_rgb(color_id)) return false;
  header_ = SerHeader{};
  std::memcpy(header_.file_id, kFileId, 14);
  header_.color_id = color_id;
  header_.little_endian = 0;  // samples little-endian, as the readers in use take a 0 here
  header_.width = width;
  header_.height = height;
  header_.depth = depth;
  // Shorter texts are padded by the zeros of the fresh header; one of 40 bytes or more fills the
  // field with no terminator.
  std::memcpy(header_.observer, observer.data(), std::min<std::size_t>(observer.size(), 40));
  std::memcpy(header_.instrument, instrument.data(), std::min<std::size_t>(instrument.size(), 40));
  std::memcpy(header_.telescope, telescope.data(), std::min<std::size_t>(telescope.size(), 40));
  header_.date_time = date_time;
  header_.date_time_utc = date_time_utc;
  path_ = path;
  stamps_.clear();
  any_stamp_ = false;
  fd_ = make_temp_beside(path, temp_);
  if (fd_ < 0) return false;
  // A replaced recording keeps the old file's mode; a new one follows the umask.
  if (fchmod(fd_, static_cast<mode_t>(kbase::mode_for_replacement(path))) != 0 ||
      !write_at(fd_, &header_, sizeof header_, 0)) {
    abort();
    return false;
  }
  return true;
}

bool SerWriter::add_frame(const void* data, std::size_t size, std::uint64_t utc_ticks) {
  // Only whole frames are taken, because a frame's offset is computed from its number and this one
  // size.
  if (fd_ < 0 || !data || size != frame_bytes()) return false;
  const std::uint64_t off = 178 + std::uint64_t{header_.frame_count} * size;
  if (!write_at(fd_, data, size, off)) return false;
  // The count follows the frames, so a file cut short by a crash still opens.
  const std::uint32_t count = header_.frame_count + 1;
  if (!write_at(fd_, &count, 4, offsetof(SerHeader, frame_count))) return false;
  // The count in memory grows only after both writes succeed, so after a failure the next frame
  // goes to the same offset. Stamps grow along with it, zeros included, which keeps one stamp per
  // frame.
  header_.frame_count = count;
  stamps_.push_back(utc_ticks);
  any_stamp_ = any_stamp_ || utc_ticks != 0;
  return true;
}

bool SerWriter::close() {
  if (fd_ < 0) return false;
  // A recording without frames is not kept: close() returns false and removes the temporary file.
  bool ok = header_.frame_count > 0;
  // The trailer is written as soon as one frame had a stamp; frames without one keep 0 in it.
  if (ok && any_stamp_) {
    const std::uint64_t off = 178 + std::uint64_t{header_.frame_count} * frame_bytes();
    ok = write_at(fd_, stamps_.data(), stamps_.size() * 8, off);
  }
  ok = ok && finish_temp(fd_, temp_, path_);
  ::close(fd_);
  fd_ = -1;
  // Whatever step failed, the temporary file is removed and the target stays as it was before the
  // recording.
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }
  return ok;
}

void SerWriter::abort() {
  // After a close() there is nothing left to drop, so the destructor's call does not touch the
  // finished recording.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  std::error_code ec;
  std::filesystem::remove(temp_, ec);
}
