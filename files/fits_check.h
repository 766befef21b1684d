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

// The bytes of a FITS file: the file itself (read where needed) or its unpacked gzip form in memory.
class FitsSource {
 public:
  FitsSource() = default;
  ~FitsSource();
  FitsSource(const FitsSource&) = delete;
  FitsSource& operator=(const FitsSource&) = delete;

  // False with error set when the file cannot be read or its gzip form is damaged or too large.
  bool open(const std::filesystem::path& path, std::string& error);
  std::uint64_t size() const { return size_; }
  bool read(std::uint64_t at, void* out, std::size_t n) const;
  // The unpacked bytes of a gzip-wrapped file; empty for a plain one.
  std::vector<std::uint8_t>& unpacked() { return unpacked_; }
  bool packed() const { return packed_; }

 private:
  bool inflate_from(int fd, std::string& error);
  int fd_ = -1;
  bool packed_ = false;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> unpacked_;
};

// True when CFITSIO may open and decode the file; else error says what is wrong.
bool fits_file_sound(const FitsSource& source, std::string& error);

// Walks one RICE-coded tile exactly as the decoder reads it, failing at the first byte it would fetch
// beyond the tile. pixels: the tile's pixel count; block: BLOCKSIZE; bytepix 1, 2 or 4.
bool rice_tile_sound(const std::uint8_t* c, std::size_t size, std::uint64_t pixels, unsigned block, unsigned bytepix);

}  // namespace kfits
