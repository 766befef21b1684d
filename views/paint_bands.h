// Rows of a picture for one paint made on the painting thread and on helper threads at once, so a
// paint on a loaded machine gets more than one thread's share of the cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace kviews {

// Makes row j (0 up) of the picture into `out`.
using MakeRow = std::function<void(int j, std::uint32_t* out)>;

// Rows [0, rows) of `width` words into `dst` (rows `stride` bytes apart), by `make` on the calling
// thread and the paint's helper threads: bands of rows handed out by one counter; a band a helper
// began and has not finished in twice a band's time (it waits for a core) is made again here, and
// the first to finish a band writes it. Returns once every row is written. A helper still at a band
// then may go on calling `make` for a while: `keep` (what make reads) lives until the last is done.
void make_rows_in_bands(int rows, int width, std::uint32_t* dst, std::ptrdiff_t stride, MakeRow make,
                        std::shared_ptr<void> keep);

}  // namespace kviews
