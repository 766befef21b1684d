// What the FITS reader checks before CFITSIO sees a file: every header's data lies in the file, and the
// tiles of a tile-compressed image are where their table says, decode within their own bytes and do
// not claim more than their bytes can produce. gzip-wrapped files are unpacked here, with a bound, so
// CFITSIO never sizes a buffer from the gzip trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kfits {

// Memory for an unpacked file: one mapping that grows in place or moves by remapping, so growing
// never copies the bytes or holds an old and a new block at once, and only what is written takes
// pages. The whole capacity counts as address space.
class UnpackedBytes {
 public:
  UnpackedBytes() = default;
  ~UnpackedBytes() { release(); }
  UnpackedBytes(const UnpackedBytes&) = delete;
  UnpackedBytes& operator=(const UnpackedBytes&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  // Room for at least n bytes; false (nothing changed) when the mapping cannot grow.
  bool reserve(std::size_t n);
  // The first n bytes (at most the capacity) are the contents; the mapping shrinks to fit them.
  void resize_to(std::size_t n);
  void release();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

// The bytes of a FITS file: the file itself (read where needed) or its unpacked gzip form in memory.
class FitsSource {
 public:
  FitsSource() = default;
  ~FitsSource();
  FitsSource(const FitsSource&) = delete;
  FitsSource& operator=(const FitsSource&) = delete;

  // An unpacked gzip file may not grow beyond this (the largest image read is 2^28 16-bit samples).
  static constexpr std::uint64_t kMaxUnpacked = std::uint64_t{1} << 30;
  // False with error set when the file cannot be read or its gzip form is damaged or unpacks to more
  // than max_unpacked bytes.
  bool open(const std::filesystem::path& path, std::string& error, std::uint64_t max_unpacked = kMaxUnpacked);
  std::uint64_t size() const { return size_; }
  bool read(std::uint64_t at, void* out, std::size_t n) const;
  // The unpacked bytes of a gzip-wrapped file; empty for a plain one.
  UnpackedBytes& unpacked() { return unpacked_; }
  bool packed() const { return packed_; }
  // The checked descriptor of a plain file (-1 for an unpacked one), for CFITSIO to read the very file
  // that was checked.
  int fd() const { return fd_; }

 private:
  bool inflate_from(int fd, std::uint64_t max_unpacked, std::string& error);
  int fd_ = -1;
  bool packed_ = false;
  std::uint64_t size_ = 0;
  UnpackedBytes unpacked_;
};

// True when CFITSIO may open and decode the file; else error says what is wrong.
bool fits_file_sound(const FitsSource& source, std::string& error);

// Walks one RICE-coded tile exactly as the decoder reads it, failing at the first byte it would fetch
// beyond the tile. pixels: the tile's pixel count; block: BLOCKSIZE; bytepix 1, 2 or 4.
bool rice_tile_sound(const std::uint8_t* c, std::size_t size, std::uint64_t pixels, unsigned block, unsigned bytepix);

}  // namespace kfits
