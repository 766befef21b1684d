/*
 * Keeps the built-in convolution kernels and structuring shapes as readable text rows and turns
 * them into KernelRecords. The first call of either lookup function builds one shared object that
 * parses the whole table; later calls only index into it. The records point into vectors owned by
 * that object, so callers get read-only pointers that last until static objects are destroyed at
 * exit. Both lookups go by position, so a row added in the middle shifts the numbers of those
 * after it.
 */
#include "image/kernels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "image/pixel_access.h"

namespace kimage {

namespace {

// One kernel as written in the table. The anchor is a zero-based column and row counted from the
// top left cell; flat marks a pure shape, whose cells say only which points belong to it.
struct KernelText {
  const char16_t* name;
  int width, height, anchor_x, anchor_y, offset;
  bool flat;
  int count;
  const char* cells;  // rows from the top, "/" between rows, "." for a cell that is no point
};

// Kinds 0 to 44, then the three Gaussian records.
const KernelText kTable[] = {
    {u"Circle 3x3", 3, 3, 1, 1, 0, true, 9, "1 1 1 / 1 1 1 / 1 1 1"},
    {u"Circle 5x5", 5, 5, 2, 2, 0, true, 21, ". 1 1 1 . / 1 1 1 1 1 / 1 1 1 1 1 / 1 1 1 1 1 / . 1 1 1 ."},
    {u"Circle 7x7", 7, 7, 3, 3, 0, true, 37, ". . 1 1 1 . . / . 1 1 1 1 1 . / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / . 1 1 1 1 1 . / . . 1 1 1 . ."},
    {u"Circle 11x11", 11, 11, 5, 5, 0, true, 97, ". . . 1 1 1 1 1 . . . / . . 1 1 1 1 1 1 1 . . / . 1 1 1 1 1 1 1 1 1 . / 1 1 1 1 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 1 1 1 1 / . 1 1 1 1 1 1 1 1 1 . / . . 1 1 1 1 1 1 1 . . / . . . 1 1 1 1 1 . . ."},
    {u"Colomn 1x3", 1, 3, 0, 1, 0, true, 3, "1 / 1 / 1"},
    {u"Cross 3x3", 3, 3, 1, 1, 0, true, 5, ". 1 . / 1 1 1 / . 1 ."},
    {u"hipass 3x3", 3, 3, 1, 1, 0, false, 9, "-1 -1 -1 / -1 9 -1 / -1 -1 -1"},
    {u"hipass 5x5", 5, 5, 2, 2, 0, false, 21, ". -1 -1 -1 . / -1 -1 -1 -1 -1 / -1 -1 21 -1 -1 / -1 -1 -1 -1 -1 / . -1 -1 -1 ."},
    {u"hipass 7x7", 7, 7, 3, 3, 0, false, 37, ". . -1 -1 -1 . . / . -1 -1 -1 -1 -1 . / -1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 37 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1 / . -1 -1 -1 -1 -1 . / . . -1 -1 -1 . ."},
    {u"higauss 5x5", 5, 5, 2, 2, 0, false, 17, ". -1 -1 -1 . / -1 . 2 . -1 / -1 2 5 2 -1 / -1 . 2 . -1 / . -1 -1 -1 ."},
    {u"higauss 7x7", 7, 7, 3, 3, 0, false, 33, ". . -1 -1 -1 . . / . -1 -1 . -1 -1 . / -1 -1 2 4 2 -1 -1 / -1 . 4 10 4 . -1 / -1 -1 2 4 2 -1 -1 / . -1 -1 . -1 -1 . / . . -1 -1 -1 . ."},
    {u"higauss 9x9", 9, 9, 4, 4, 0, false, 73, "-1 . -1 -3 -4 -3 -1 . -1 / . -2 -7 -8 -7 -8 -7 -2 . / -1 -7 -5 3 7 3 -5 -7 -1 / -3 -8 3 19 27 19 3 -8 -3 / -4 -7 7 27 42 27 7 -7 -4 / -3 -8 3 19 27 19 3 -8 -3 / -1 -7 -5 3 7 3 -5 -7 -1 / . -2 -7 -8 -7 -8 -7 -2 . / -1 . -1 -3 -4 -3 -1 . -1"},
    {u"horzedge 3x3", 3, 3, 1, 1, 0, false, 6, "-1 -2 -1 / . . . / 1 2 1"},
    {u"horzedge 5x5", 5, 5, 2, 2, 0, false, 20, "-1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 / . . . . . / 1 1 1 1 1 / 1 1 1 1 1"},
    {u"horzedge 7x7", 7, 7, 3, 3, 0, false, 42, "-1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1 / . . . . . . . / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1"},
    {u"laplace 3x3", 3, 3, 1, 1, 0, false, 9, "-1 -1 -1 / -1 8 -1 / -1 -1 -1"},
    {u"laplace 5x5", 5, 5, 2, 2, 0, false, 17, ". -1 -1 -1 . / -1 . 1 . -1 / -1 1 8 1 -1 / -1 . 1 . -1 / . -1 -1 -1 ."},
    {u"laplace 7x7", 7, 7, 3, 3, 0, false, 49, "-1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 48 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1"},
    {u"lopass 3x3", 3, 3, 1, 1, 0, false, 8, "1 1 1 / 1 . 1 / 1 1 1"},
    {u"lopass 5x5", 5, 5, 2, 2, 0, false, 25, "1 1 1 1 1 / 1 1 1 1 1 / 1 1 1 1 1 / 1 1 1 1 1 / 1 1 1 1 1"},
    {u"lopass 7x7", 7, 7, 3, 3, 0, false, 49, "1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1"},
    {u"Ring 3x3", 3, 3, 1, 1, 0, true, 8, "1 1 1 / 1 . 1 / 1 1 1"},
    {u"Ring 5x5", 5, 5, 2, 2, 0, true, 16, ". 1 1 1 . / 1 1 . 1 1 / 1 . . . 1 / 1 1 . 1 1 / . 1 1 1 ."},
    {u"Ring 7x7", 7, 7, 3, 3, 0, true, 28, ". . 1 1 1 . . / . 1 1 1 1 1 . / 1 1 . . . 1 1 / 1 1 . . . 1 1 / 1 1 . . . 1 1 / . 1 1 1 1 1 . / . . 1 1 1 . ."},
    {u"Row 3x1", 3, 1, 1, 0, 0, true, 3, "1 1 1"},
    {u"Row 5x1", 5, 1, 2, 0, 0, true, 5, "1 1 1 1 1"},
    {u"Row 7x1", 7, 1, 3, 0, 0, true, 7, "1 1 1 1 1 1 1"},
    {u"sculpt ", 3, 3, 1, 1, 128, false, 2, "-1 . . / . . . / . . 1"},
    {u"Square 2x2", 2, 2, 0, 0, 0, true, 4, "1 1 / 1 1"},
    {u"Square 3x3", 3, 3, 1, 1, 0, true, 9, "1 1 1 / 1 1 1 / 1 1 1"},
    {u"Square 5x5", 5, 5, 2, 2, 0, true, 25, "1 1 1 1 1 / 1 1 1 1 1 / 1 1 1 1 1 / 1 1 1 1 1 / 1 1 1 1 1"},
    {u"Square 7x7", 7, 7, 3, 3, 0, true, 49, "1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1"},
    {u"tophat 3x3", 3, 3, 1, 1, 0, false, 9, "-1 -1 -1 / -1 8 -1 / -1 -1 -1"},
    {u"tophat 5x5", 5, 5, 2, 2, 0, false, 21, ". -1 -1 -1 . / -1 -1 3 -1 -1 / -1 3 4 3 -1 / -1 -1 3 -1 -1 / . -1 -1 -1 ."},
    {u"tophat 7x7", 7, 7, 3, 3, 0, false, 37, ". . -1 -1 -1 . . / . -1 -1 -1 -1 -1 . / -1 -1 3 3 3 -1 -1 / -1 -1 3 4 3 -1 -1 / -1 -1 3 3 3 -1 -1 / . -1 -1 -1 -1 -1 . / . . -1 -1 -1 . ."},
    {u"unsharp 3x3", 3, 3, 1, 1, 0, false, 9, "-1 -1 -1 / -1 17 -1 / -1 -1 -1"},
    {u"unsharp 5x5", 5, 5, 2, 2, 0, false, 25, "-1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 / -1 -1 49 -1 -1 / -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1"},
    {u"unsharp 7x7", 7, 7, 3, 3, 0, false, 49, "-1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 97 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 -1 -1"},
    {u"variance 3x3", 3, 3, 1, 1, 0, false, 8, "1 1 1 / 1 . 1 / 1 1 1"},
    {u"vertedge 3x3", 3, 3, 1, 1, 0, false, 6, "-1 . 1 / -2 . 2 / -1 . 1"},
    {u"vertedge 5x5", 5, 5, 2, 2, 0, false, 20, "-1 -1 . 1 1 / -1 -1 . 1 1 / -1 -1 . 1 1 / -1 -1 . 1 1 / -1 -1 . 1 1"},
    {u"vertedge 7x7", 7, 7, 3, 3, 0, false, 42, "-1 -1 -1 . 1 1 1 / -1 -1 -1 . 1 1 1 / -1 -1 -1 . 1 1 1 / -1 -1 -1 . 1 1 1 / -1 -1 -1 . 1 1 1 / -1 -1 -1 . 1 1 1 / -1 -1 -1 . 1 1 1"},
    {u"well 3x3", 3, 3, 1, 1, 0, false, 9, "1 1 1 / 1 -8 1 / 1 1 1"},
    {u"well 5x5", 5, 5, 2, 2, 0, false, 21, ". 1 1 1 . / 1 1 -3 1 1 / 1 -3 -4 -3 1 / 1 1 -3 1 1 / . 1 1 1 ."},
    {u"well 7x7", 7, 7, 3, 3, 0, false, 37, ". . 1 1 1 . . / . 1 1 1 1 1 . / 1 1 -3 -3 -3 1 1 / 1 1 -3 -4 -3 1 1 / 1 1 -3 -3 -3 1 1 / . 1 1 1 1 1 . / . . 1 1 1 . ."},
    {u"gauss 3x3", 3, 3, 1, 1, 0, false, 9, "1 2 1 / 2 4 2 / 1 2 1"},
    {u"gauss 5x5", 5, 5, 2, 2, 0, false, 25, "1 1 2 1 1 / 1 2 4 2 1 / 2 4 8 4 2 / 1 2 4 2 1 / 1 1 2 1 1"},
    {u"gauss 7x7", 7, 7, 3, 3, 0, false, 49, "1 1 2 2 2 1 1 / 1 2 2 4 2 2 1 / 2 2 4 8 4 2 2 / 2 4 8 16 8 4 2 / 2 2 4 8 4 2 2 / 1 2 2 4 2 2 1 / 1 1 2 2 2 1 1"},
};
// Splits the table: rows 0 to 44 answer to a kind, while rows 45 to 47 are reached by size alone.
// A new numbered kernel goes just before the Gaussian rows and raises this by one.
constexpr unsigned kNumbered = 45;

// Owns the parsed arrays, all indexed like kTable. Each record holds raw pointers into the two
// vectors at its index, so a copy of this object would have records that still point into the
// original.
struct BuiltIn {
  std::vector<KernelPoint> points[std::size(kTable)];
  std::vector<std::int32_t> weights[std::size(kTable)];
  KernelRecord records[std::size(kTable)];

  BuiltIn() {
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
      const KernelText& t = kTable[i];
      // Position of the cell being read: a slash starts the next row, and a dot moves on one
      // column without adding a point.
      int row = 0, col = 0;
      for (const char* p = t.cells; *p;) {
        if (*p == ' ') {
          ++p;
        } else if (*p == '/') {
          ++row, col = 0, ++p;
        } else if (*p == '.') {
          ++col, ++p;
        } else {
          // Anything else has to begin an integer, sign included. strtol leaves end just past its
          // digits; on any other character p would not move and the loop would not finish.
          char* end = nullptr;
          const long w = std::strtol(p, &end, 10);
          // Text rows run downward while dy grows upward in the picture, hence the reversed
          // subtraction. In Square 2x2, anchored at its top left cell, the lower right 1 becomes
          // (1, -1).
          points[i].push_back({col - t.anchor_x, t.anchor_y - row});
          // A flat shape gets weight 0 despite the 1 in its text, so dib_convolve, which skips
          // zero weights, finds nothing to sum in it.
          weights[i].push_back(t.flat ? 0 : static_cast<std::int32_t>(w));
          ++col;
          p = end;
        }
      }
      // Made only once both vectors are complete, since a later push_back could move their
      // storage. Dots are not counted: Ring 3x3 has 8 points in its 9 cells.
      records[i] = KernelRecord{t.width, t.height, t.anchor_x, t.anchor_y,
                                static_cast<std::int32_t>(points[i].size()), t.offset,
                                points[i].data(), t.name, weights[i].data()};
    }
  }
};

const BuiltIn& builtins() {
  // A local static is built on first use, and just once even when several threads arrive together.
  static const BuiltIn b;
  return b;
}

}  // namespace

// The unsigned comparison also turns away a negative int, which arrives as a huge value.
const KernelRecord* builtin_kernel(unsigned kind) {
  return kind < kNumbered ? &builtins().records[kind] : nullptr;
}

// Relies on the Gaussian rows standing last in the table, in the order 3, 5, 7.
const KernelRecord* builtin_gauss_kernel(int size) {
  switch (size) {
    case 3: return &builtins().records[kNumbered];
    case 5: return &builtins().records[kNumbered + 1];
    case 7: return &builtins().records[kNumbered + 2];
    default: return nullptr;
  }
}

}  // namespace kimage
