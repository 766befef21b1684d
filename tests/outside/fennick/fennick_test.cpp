// The image-file library against real codecs and outside readers (exiftool).

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "image/dib.h"
#include "image/dib_outside.h"
#include "outside/fennick/fennick.h"
#include "outside/fennick/limits.h"
#include "platform/base/crc32.h"
#include "platform/base/text.h"
#include "tests/support/limits.h"
#include "tests/support/test_files.h"

// After our headers: jpeglib defines TRUE and FALSE as macros.
#include <jpeglib.h>

using kimage::Dib;

namespace {

// A picture whose every pixel differs from its neighbours, so flips and channel swaps show.
Dib make_image(unsigned bits, int w = 13, int h = 7) {
  Dib d = Dib::create(w, h, kimage::dib_is_deep_count(bits) ? bits : bits);
  auto v = kimage::dib_view(&d);
  if (bits <= 8) {
    // The table gets one entry per index value: 2, 16 or 256 of them. Green is 255 - i, so no two
    // entries share a colour, and a wrong index still shows once a picture has been turned into
    // plain colours. Blue and red wrap at 256: entry 100 is blue 188 (700 - 512), green 155, red
    // 44 (300 - 256).
    const unsigned n = 1u << bits;
    for (unsigned i = 0; i < n; ++i)
      v->table[i] = RGBQUAD{static_cast<BYTE>(i * 7), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 3), 0};
  }
  for (int y = 0; y < h; ++y) {
    std::uint8_t* r = v->row(y);
    for (int x = 0; x < w; ++x) {
      // One step to the right adds 31 and one row adds 17, and the branches below take from k what
      // their depth can hold. For x = 2, y = 1, k is 62 + 17 = 79: at 8 bits the index is 79, at 4
      // bits 79 & 15 = 15, at 1 bit (79 >> 2) & 1 = 1. Row 0 is the bottom row of the picture, so
      // y counts upwards here.
      const unsigned k = static_cast<unsigned>(x * 31 + y * 17);
      // The leftmost pixel sits in the highest bit, or at 4 bits in the high nibble: pixel 2 goes
      // to bit 5 of byte 0, or to the high nibble of byte 1. Both packed cases OR into a byte
      // shared with other pixels, so they rely on Dib::create handing out rows that start at zero.
      if (bits == 1) r[x / 8] = static_cast<std::uint8_t>(r[x / 8] | (((k >> 2) & 1) << (7 - x % 8)));
      else if (bits == 4) r[x / 2] = static_cast<std::uint8_t>(r[x / 2] | ((k & 15) << (x % 2 ? 0 : 4)));
      else if (bits == 8) r[x] = static_cast<std::uint8_t>(k);
      else if (bits == 24 || bits == 32) {
        // The channels of one pixel lie 50 apart, so swapping two of them changes the picture. At
        // 32 bits the fourth byte is k + 150 and varies from pixel to pixel, which makes it a real
        // alpha and not the constant 0 or 255 that the alpha test further down writes over it.
        for (unsigned c = 0; c < bits / 8; ++c) r[x * (bits / 8) + c] = static_cast<std::uint8_t>(k + c * 50);
      } else {
        // A deep pixel takes three 16-bit words whatever its nominal depth, so the step is 3 words
        // at 30, 36 and 48 bits alike. Only the range of the values changes with the depth.
        auto* p = reinterpret_cast<std::uint16_t*>(r) + 3 * x;
        // The nominal bit count covers three channels, so 36 means 12 bits each and a maximum of
        // 4095. With k = 79 the first channel is 7663 & 4095 = 3567, the second 8663 & 4095 = 471,
        // the third 9663 & 4095 = 1471. No sample goes beyond its depth, which a lossless round
        // trip needs.
        const unsigned max = (1u << (bits / 3)) - 1;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint16_t>((k * 97 + c * 1000) & max);
      }
    }
  }
  return d;
}

// Keeps the indices of the 8-bit test picture but replaces its table with the ramp where entry i
// is grey level i. An index is then its own brightness, which is what lets a codec store the
// picture as grey samples instead of as a palette.
Dib make_grey8() {
  Dib d = make_image(8);
  auto v = kimage::dib_view(&d);
  for (unsigned i = 0; i < 256; ++i)
    v->table[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  return d;
}

// Equal means the same size, the same bit count, the same row bytes and the same colours in the
// table. Pictures of different depth are unequal by definition, so a caller that expects a change
// of depth has to bring both to one depth first.
bool same_pixels(const Dib& a, const Dib& b) {
  auto va = kimage::dib_view(&a), vb = kimage::dib_view(&b);
  if (!va || !vb || va->width != vb->width || va->height != vb->height || va->bits != vb->bits) return false;
  // Counts the bytes of a row that carry pixels and leaves out the padding, which codecs may fill
  // differently. A 13-pixel row is 2 bytes at 1 bit, 7 at 4 bits, 39 at 24 bits and 78 for deep
  // pictures, which count as 48 bits whatever their nominal depth. Spare bits in a last, partly
  // used byte are compared too.
  const std::size_t n = (static_cast<std::size_t>(va->width) * (va->deep() ? 48 : va->bits) + 7) / 8;
  for (int y = 0; y < va->height; ++y)
    if (std::memcmp(va->row(y), vb->row(y), n) != 0) return false;
  // Compares the entries both tables have, so a reader may return a table of another length. Three
  // bytes are blue, green and red; the reserved fourth byte is left out.
  for (unsigned i = 0; i < va->entries && i < vb->entries; ++i)
    if (std::memcmp(&va->table[i], &vb->table[i], 3) != 0) return false;
  return true;
}

// Works on a copy of rec, so the caller's record is not changed, and the format argument wins over
// rec->format. The check is an EXPECT because gtest's ASSERT macros need a function that returns
// void. After a failure the test goes on with whatever is in out.
std::vector<std::uint8_t> encode(const Dib& d, std::int32_t format, FennickInfo* rec = nullptr) {
  FennickInfo info{};
  if (rec) info = *rec;
  info.format = format;
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(fennick::encode(d, info, out)) << kbase::u16_to_utf8(kbase::u16_from_field(info.error_text, 256));
  return out;
}

// Hands the command to the shell and collects its standard output up to end of file. If the pipe
// cannot be opened the result is empty, and the exit status from pclose is dropped, so callers
// notice a failed command by its missing output or missing file.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The shell's command -v prints something for a name it can run and nothing for one it cannot, so
// non-empty output means the tool is there. Tests use this to skip themselves, or a part of
// themselves, on machines without the tool.
bool have_tool(const char* name) { return run(std::string("command -v ") + name + " 2>/dev/null").size() > 0; }

}  // namespace

// Lossless formats give back the same pixels and depth; what a format cannot hold comes back in the
// nearest form it has.
TEST(FennickRoundTrip, LosslessFormatsKeepPixels) {
  // One round trip per row of the table: encode the picture, open the bytes from memory, compare.
  // Rows with grey set use the grey ramp picture, so the same format is tried once with a colour
  // table and once with a table that is pure grey.
  struct Case {
    std::int32_t format;
    unsigned bits;
    bool grey;
    unsigned expect_bits;  // 0: same
  } cases[] = {
      {kFennickBmp, 1, false, 0},   {kFennickBmp, 4, false, 0},  {kFennickBmp, 8, false, 0},
      {kFennickBmp, 24, false, 0},  {kFennickBmp, 32, false, 0}, {kFennickPng, 1, false, 8},
      {kFennickPng, 4, false, 8},   {kFennickPng, 8, false, 0},  {kFennickPng, 8, true, 0},
      {kFennickPng, 24, false, 0},  {kFennickPng, 36, false, 0}, {kFennickPng, 48, false, 0},
      {kFennickPng, 30, false, 0},  {kFennickTiff, 1, false, 0}, {kFennickTiff, 4, false, 0},
      {kFennickTiff, 8, false, 0},  {kFennickTiff, 8, true, 0},  {kFennickTiff, 24, false, 0},
      {kFennickTiff, 48, false, 0},  {kFennickPng, 32, false, 0}, {kFennickTiff, 32, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + " bits " + std::to_string(c.bits) + (c.grey ? " grey" : ""));
    const Dib src = c.grey ? make_grey8() : make_image(c.bits);
    const auto bytes = encode(src, c.format);
    FennickInfo info{};
    // The format is not passed in: info starts out zeroed, and the reader has to find out from the
    // bytes what they are. The check on info.format below confirms what it found.
    Dib back = fennick::open_memory(bytes.data(), bytes.size(), &info);
    ASSERT_TRUE(back);
    // The unary plus hands gtest a plain integer value instead of a reference to the struct's
    // field.
    EXPECT_EQ(+info.format, c.format);
    if (c.expect_bits == 0) {
      EXPECT_TRUE(same_pixels(src, back));
    } else {
      // Packed palette rows come back one index per byte with the same colours.
      EXPECT_EQ(back.bit_count(), c.expect_bits);
      // same_pixels refuses pictures whose bit counts differ, here 1 or 4 against 8, so both sides
      // are brought to 24 bits and the colours are compared in place of the indices.
      Dib a = kimage::dib_to_24(&src), b = kimage::dib_to_24(&back);
      EXPECT_TRUE(same_pixels(a, b));
    }
  }
}

// A 32-bit picture whose fourth bytes are all 0 (a BMP's unused byte) or all 255 has no alpha to
// keep: PNG and TIFF store its colours alone, and it does not come back see-through.
TEST(FennickRoundTrip, ThirtyTwoBitsWithoutAlphaAreStoredAsColours) {
  for (const std::int32_t format : {kFennickPng, kFennickTiff})
    for (const std::uint8_t fourth : {std::uint8_t{0}, std::uint8_t{255}}) {
      SCOPED_TRACE("format " + std::to_string(format) + " fourth byte " + std::to_string(fourth));
      // make_image gives the fourth byte varying values, which would count as real alpha. The loop
      // below writes one constant over that byte in the whole picture and leaves the colours as
      // they were.
      Dib src = make_image(32);
      auto v = kimage::dib_view(&src);
      for (int y = 0; y < v->height; ++y)
        for (int x = 0; x < v->width; ++x) v->row(y)[4 * x + 3] = fourth;
      const auto bytes = encode(src, format);
      Dib back = fennick::open_memory(bytes.data(), bytes.size(), nullptr);
      ASSERT_TRUE(back);
      EXPECT_EQ(back.bit_count(), 24u);
      // The result has 24 bits and the source 32, so the source is reduced to its colours before
      // the comparison.
      Dib a = kimage::dib_to_24(&src);
      EXPECT_TRUE(same_pixels(a, back));
    }
}

// 16-bit PNGs written straight through libpng, every colour type with and without sBIT, stored and
// interlaced: each comes back as deep blue, green, red samples at the significant bits (rounded up to
// an even count), alpha dropped. 37 pixels a row, so rows end off the converters' 8-pixel steps.
TEST(FennickPng, OutsideSixteenBitFilesComeBackAsDeepSamples) {
  // An sbit of 0 means that no sBIT chunk is written. The type is a libpng colour type, from which
  // the number of channels is worked out below.
  struct Case {
    const char* name;
    int type, sbit;
    bool interlaced;
  };
  const Case cases[] = {
      {"grey", PNG_COLOR_TYPE_GRAY, 0, false},        {"grey alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 0, false},
      {"rgb", PNG_COLOR_TYPE_RGB, 0, false},          {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 0, false},
      {"grey sbit 12", PNG_COLOR_TYPE_GRAY, 12, false}, {"rgb sbit 11", PNG_COLOR_TYPE_RGB, 11, false},
      {"grey interlaced sbit 12", PNG_COLOR_TYPE_GRAY, 12, true}, {"rgba interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 0, true},
  };
  constexpr int w = 37, h = 5;
  // Steps of 1031 and 517 reach into the low as well as the high bits of a sample, so a lost low
  // byte or swapped bytes show up. The offset of 20011 keeps the channels of a pixel apart. Sample
  // (1, 0, 0) is 1031, or 0x0407.
  auto sample = [](int x, int y, int c) { return static_cast<std::uint16_t>((x * 1031 + y * 517 + c * 20011) & 0xFFFF); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Colour types are bit masks: the colour bit means three channels instead of one, the alpha
    // bit adds one more. That gives 1 for grey, 2 for grey with alpha, 3 for RGB and 4 for RGBA.
    const int channels = (c.type & PNG_COLOR_MASK_COLOR ? 3 : 1) + (c.type & PNG_COLOR_MASK_ALPHA ? 1 : 0);
    std::vector<std::uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns a non-zero
    // value and the test fails. It has to run before the calls that write, since they have no
    // other way to report trouble.
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, png_size_t n) {
          // The pointer given to png_set_write_fn comes back through png_get_io_ptr. The lambda
          // captures nothing, as it must to serve as a C callback, so this is its way to reach the
          // vector.
          auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
          out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, 16, c.type, c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (c.sbit) {
      png_color_8 sig{};
      // The same value goes into every colour field, so grey and RGB files share this code; libpng
      // writes just the fields that the colour type uses, one byte for grey and three for RGB.
      sig.red = sig.green = sig.blue = sig.gray = static_cast<png_byte>(c.sbit);
      sig.alpha = 16;
      png_set_sBIT(png, info, &sig);
    }
    png_write_info(png, info);
    // Rows are laid out as the file wants them: samples interleaved, two bytes each. The pointers
    // collected below point into these vectors, so the rows must not be resized before
    // png_write_image has run.
    std::vector<std::vector<std::uint8_t>> rows(h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * channels * 2));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < channels; ++k) {
          const std::uint16_t v = sample(x, y, k);
          // PNG stores 16-bit samples high byte first, so 0x0407 goes in as 04, 07. Writing the
          // bytes one by one keeps this independent of the machine's byte order.
          rows[y][2 * (x * channels + k)] = static_cast<std::uint8_t>(v >> 8);
          rows[y][2 * (x * channels + k) + 1] = static_cast<std::uint8_t>(v);
        }
      pointers.push_back(rows[y].data());
    }
    // Takes the whole picture at once because Adam7 goes over the rows in several passes;
    // png_write_image runs those passes itself, so stored and interlaced files need no separate
    // code here.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);

    FennickInfo rec{};
    const Dib d = fennick::open_memory(file.data(), file.size(), &rec);
    ASSERT_FALSE(d.empty()) << kbase::u16_to_utf8(kbase::u16_from_field(rec.error_text, 256));
    // An odd count goes up to the next even one: sBIT 11 becomes 12, 12 stays 12, and a file
    // without sBIT keeps all 16. The Dib then has three times that many bits, 36 or 48.
    const unsigned sig = c.sbit ? static_cast<unsigned>(c.sbit + (c.sbit & 1)) : 16;
    auto v = kimage::dib_view(&d);
    ASSERT_EQ(v->bits, 3 * sig);
    ASSERT_EQ(v->width, w);
    ASSERT_EQ(v->height, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The file starts with the top row and the Dib with the bottom one, so file row y is Dib
        // row h - 1 - y. With 5 rows, file row 0 is Dib row 4.
        const auto* p = reinterpret_cast<const std::uint16_t*>(v->row(h - 1 - y)) + 3 * x;
        for (int k = 0; k < 3; ++k) {
          // For colour files Dib sample 0 (blue) is file sample 2 and Dib sample 2 (red) is file
          // sample 0. A grey file fills all three from its sample 0. The alpha sample is not
          // looked up for either kind, which fits its being dropped.
          const int from = channels >= 3 ? 2 - k : 0;  // blue first
          // Samples keep their top bits: with 12 significant bits the 16-bit value is shifted
          // right by 4, so 0x0407 is expected as 0x040.
          ASSERT_EQ(p[k], sample(x, y, from) >> (16 - sig)) << x << "," << y << " sample " << k;
        }
      }
  }
}

// JPEG is lossy, so this cannot use same_pixels. It checks the depth, 8 bits for the grey picture
// and 24 for the colour one, and then one pixel with a tolerance, which is enough to tell the
// right orientation and channel order from a wrong one.
TEST(FennickRoundTrip, JpegIsCloseAndUpright) {
  for (bool grey : {false, true}) {
    const Dib src = grey ? make_grey8() : make_image(24, 64, 48);
    FennickInfo rec{};
    // The highest quality keeps the coding error small, so the tolerance below can stay under the
    // distance to a wrong pixel.
    rec.quality = 100;
    const auto bytes = encode(src, kFennickJpeg, &rec);
    Dib back = fennick::open_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.bit_count(), grey ? 8u : 24u);
    auto a = kimage::dib_view(&src), b = kimage::dib_view(&back);
    // Corner pixels: a flipped or channel-swapped picture is far off.
    const std::uint8_t* ra = a->row(0);
    const std::uint8_t* rb = b->row(0);
    // Pixel 0 of the bottom row is 0, 50, 100 in the colour picture. Upside down, the top row (y =
    // 47) would stand there: 47 x 17 = 799, which is 31 modulo 256, giving 31, 81, 131. That is 31
    // off in each channel, and swapped channels are at least 50 off, both more than the 24
    // allowed.
    for (int c = 0; c < (grey ? 1 : 3); ++c) EXPECT_NEAR(ra[c], rb[c], 24);
  }
}

// The resolution travels both ways: files ImageMagick wrote at 300 dpi or 50 pixels a centimetre open
// with it, and what we write reads back in ImageMagick as we meant it (96 dpi stays 96).
TEST(FennickResolution, OutsideFilesOpenWithItAndOursReadBackTrue) {
  if (!have_tool("convert") || !have_tool("identify")) GTEST_SKIP() << "ImageMagick missing";
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("fennick-dpi-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* file;
    const char* density;
    // The expected resolution in pixels per metre, the unit of the bitmap header: 300 dots an inch
    // is 300 / 0.0254 = 11811, and 50 a centimetre is 5000.
    LONG ppm;
  } cases[] = {{"a.jpg", "-density 300 -units PixelsPerInch", 11811},
               {"b.jpg", "-density 50 -units PixelsPerCentimeter", 5000},
               {"c.tif", "-density 300 -units PixelsPerInch", 11811},
               {"d.tif", "-density 50 -units PixelsPerCentimeter", 5000},
               {"e.png", "-density 300 -units PixelsPerInch", 11811}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = dir / c.file;
    run("convert -size 9x5 gradient:red-blue -depth 8 " + std::string(c.density) + " " + path.string());
    const Dib d = fennick::open_file(path, nullptr);
    ASSERT_TRUE(d);
    // One unit of slack covers rounding, because files may hold the resolution in inches or
    // centimetres and 300 dpi is not a whole number of pixels per metre.
    EXPECT_NEAR(d.header()->biXPelsPerMeter, c.ppm, 1);
    EXPECT_NEAR(d.header()->biYPelsPerMeter, c.ppm, 1);
  }
  // A camera's JPEG has no JFIF segment: its resolution is only in the EXIF (it opened at none).
  if (have_tool("exiftool")) {
    const auto path = dir / "camera.jpg";
    run("convert -size 9x5 gradient:red-blue -depth 8 " + path.string());
    // X and Y get different values so that a reader which copies one to the other is caught: 150 /
    // 0.0254 is 5905.5, checked below as 5906 give or take 1. Removing the JFIF segment leaves the
    // EXIF tags as the one place that states a resolution.
    run("exiftool -q -overwrite_original -JFIF:all= -XResolution=300 -YResolution=150 -ResolutionUnit=inches " +
        path.string());
    const Dib d = fennick::open_file(path, nullptr);
    ASSERT_TRUE(d);
    EXPECT_NEAR(d.header()->biXPelsPerMeter, 11811, 1);
    EXPECT_NEAR(d.header()->biYPelsPerMeter, 5906, 1);
  }
  Dib ours = make_image(24);
  ours.header()->biXPelsPerMeter = ours.header()->biYPelsPerMeter = 3780;  // 96 dpi
  for (const char* name : {"ours.jpg", "ours.tif", "ours.png"}) {
    SCOPED_TRACE(name);
    const auto path = dir / name;
    FennickInfo info{};
    // Dropping the first five characters, "ours.", leaves the bare extension, and a dot is put
    // back in front of it. The file's extension thus picks the format that save_file is told to
    // write.
    info.format = Fennick_GetExtFmt(std::u16string(u"." + kbase::utf8_to_u16(name).substr(5)).c_str());
    ASSERT_TRUE(fennick::save_file(path, ours, info));
    double x = 0;
    std::string unit;
    std::istringstream(run("identify -format '%x %U' " + path.string())) >> x >> unit;
    // ImageMagick may answer in pixels per centimetre, so that case is brought back to inches:
    // 37.8 x 2.54 = 96.012. The rounding of 96 dpi to 3780 pixels per metre causes the 0.012, well
    // inside the 0.05 allowed.
    const double dpi = unit == "PixelsPerCentimeter" ? x * 2.54 : x;
    EXPECT_NEAR(dpi, 96.0, 0.05) << x << " " << unit;
    EXPECT_NEAR(fennick::open_file(path, nullptr).header()->biXPelsPerMeter, 3780, 1);
  }
  std::filesystem::remove_all(dir);
}

// Covers the C entries next to the C++ ones. Success gives a block that starts with the bitmap
// header, and failure gives null. When a record is passed, as for the junk bytes, its error text
// is filled in.
TEST(FennickOpen, FileAndMemoryAgreeAndFailuresExplain) {
  ktest::TempDir dir("fennick_open");
  const Dib src = make_image(24);
  const auto path = dir.path() / "a.png";
  FennickInfo info{};
  info.format = kFennickPng;
  ASSERT_TRUE(fennick::save_file(path, src, info));
  const std::u16string p16 = kbase::utf8_to_u16(path.string());
  void* block = Fennick_Open(p16.c_str(), nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<BITMAPINFOHEADER*>(block)->biWidth, 13);
  // The block from Fennick_Open belongs to the caller and goes back through Fennick_Free, not
  // through free or delete.
  Fennick_Free(block);

  // Begins with the BMP signature, so it can pass for a BMP at first glance, but its 7 bytes are
  // fewer than the 14 of a BMP file header.
  const std::uint8_t junk[] = {'B', 'M', 1, 2, 3, 4, 5};
  FennickInfo bad{};
  EXPECT_EQ(Fennick_OpenMemory(junk, sizeof junk, &bad), nullptr);
  EXPECT_NE(bad.error_text[0], 0);
  const std::u16string missing = kbase::utf8_to_u16((dir.path() / "none.png").string());
  EXPECT_EQ(Fennick_Open(missing.c_str(), nullptr), nullptr);
  // A truncated file of every format is refused, never read past its end.
  for (std::int32_t f : {kFennickBmp, kFennickPng, kFennickJpeg, kFennickTiff}) {
    auto bytes = encode(make_image(24, 40, 30), f);
    // Cutting at half the length keeps the headers readable, so the reader starts on a picture
    // whose data runs out on the way.
    bytes.resize(bytes.size() / 2);
    Dib d = fennick::open_memory(bytes.data(), bytes.size(), nullptr);
    if (f != kFennickJpeg) {
      EXPECT_FALSE(d) << f;  // libjpeg pads a cut-off scan with grey
    }
  }
}

// Opened for a box (a thumbnail), a JPEG decodes at the smallest n/8 of its size that still covers
// the box's fitted picture either way up, and says the size it holds; a PNG opens whole.
TEST(FennickOpen, ForABoxJpegDecodesReducedOthersWhole) {
  ktest::TempDir dir("fennick_box");
  const struct {
    // The box is square and the last two numbers are the size the decoder should deliver. Reduced
    // sizes round up: 1500 / 8 = 187.5 becomes 188. A box larger than the picture, 4000 here, or
    // 96 for a 64 x 48 picture, leaves it at full size, since the decoder shrinks and does not
    // enlarge.
    std::int32_t format;
    int w, h, box, decoded_w, decoded_h;
  } cases[] = {
      {kFennickJpeg, 2000, 1500, 96, 250, 188},  // 1/8 covers 96 x 72 and, turned, 72 x 96
      {kFennickJpeg, 2000, 1500, 300, 500, 375}, // 2/8: 1/8 is 188 high, short of 225 and of 300 turned
      {kFennickJpeg, 2000, 1500, 4000, 2000, 1500},
      {kFennickJpeg, 64, 48, 96, 64, 48},
      {kFennickPng, 2000, 1500, 96, 2000, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.w << "x" << c.h << " box " << c.box);
    const auto path = dir.path() / (c.format == kFennickJpeg ? "a.jpg" : "a.png");
    FennickInfo save{};
    save.format = c.format;
    ASSERT_TRUE(fennick::save_file(path, make_image(24, c.w, c.h), save));
    FennickInfo info{};
    // This hint goes with the request for a reduced picture; the orientation test sets the same
    // value for what it calls a preview.
    info.decode_hint = 1;
    fennick::StoredSize stored;
    const Dib d = fennick::open_file_for_box(path, c.box, c.box, &info, &stored);
    ASSERT_TRUE(d);
    EXPECT_EQ(d.width(), c.decoded_w);
    EXPECT_EQ(d.height(), c.decoded_h);
    // StoredSize tells the size in the file, not that of the picture handed back: for the first
    // case it is 2000 x 1500 while the Dib is 250 x 188. A caller that shows a thumbnail can still
    // name the true size.
    EXPECT_EQ(stored.width, c.w);
    EXPECT_EQ(stored.height, c.h);
  }
  fennick::StoredSize stored{7, 7};
  EXPECT_FALSE(fennick::open_file_for_box(dir.path() / "none.jpg", 96, 96, nullptr, &stored));
}

namespace {

// A 16-bit RGB ZSTD TIFF of one strip: the pixels encoded, or without them the raw strip bytes given.
bool write_zstd_tiff(const std::string& path, std::uint32_t w, std::uint32_t h, const std::uint16_t* pixels,
                     const void* raw, std::size_t raw_size) {
  TIFF* z = TIFFOpen(path.c_str(), "w");
  if (!z) return false;
  TIFFSetField(z, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(z, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(z, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(z, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(z, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(z, TIFFTAG_COMPRESSION, COMPRESSION_ZSTD);
  // A strip height equal to the picture height makes a single strip, so index 0 below stands for
  // the whole picture.
  TIFFSetField(z, TIFFTAG_ROWSPERSTRIP, h);
  // With pixels given, libtiff compresses w * h * 6 bytes: three samples of two bytes each.
  // Without them the raw bytes go into the file as they are, so the header can claim any size over
  // a strip that holds no such picture. The casts are there because libtiff's write calls take
  // non-const pointers.
  const bool ok = pixels ? TIFFWriteEncodedStrip(z, 0, const_cast<std::uint16_t*>(pixels),
                                                 static_cast<tmsize_t>(std::size_t{w} * h * 6)) >= 0
                         : TIFFWriteRawStrip(z, 0, const_cast<void*>(raw), static_cast<tmsize_t>(raw_size)) >= 0;
  // Closing also writes the directory with the tags, so the file can be read only after this.
  TIFFClose(z);
  return ok;
}

}  // namespace

// A PNG or JPEG whose header claims far more picture than its compressed bytes can hold is refused
// before the picture is allocated.
TEST(FennickOpen, SizesBeyondWhatTheDataCanHoldAreRefused) {
  // PNG numbers are big-endian, so the highest byte goes first: 16384 becomes 00 00 40 00. The
  // caller must leave four bytes at that position.
  const auto put_be32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  std::vector<std::uint8_t> png = encode(make_image(24, 16, 16), kFennickPng);
  put_be32(png, 16, 16384), put_be32(png, 20, 16384);  // IHDR width and height, then its CRC
  // The IHDR chunk follows the 8-byte signature: length at 8, type at 12, then 13 data bytes from
  // 16, then the CRC at 29. The CRC covers type and data, 17 bytes from offset 12. Without the new
  // value the file could be refused for a bad checksum, and the size rule would go untested.
  put_be32(png, 29, kbase::crc32(png.data() + 12, 17));
  std::vector<std::uint8_t> jpeg = encode(make_image(24, 16, 16), kFennickJpeg);
  // Starts after the two-byte start marker. The bound i + 9 < size keeps the writes up to i + 8
  // inside the vector. From the marker at i, the length is at i + 2, the precision at i + 4, the
  // height at i + 5 and the width at i + 7; 0x40, 0x00 is 16384 in the file's big-endian order.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      jpeg[i + 5] = 0x40, jpeg[i + 6] = 0, jpeg[i + 7] = 0x40, jpeg[i + 8] = 0;
      break;
    }
  // A TIFF of one LZW strip of a few bytes under a 16384 x 16384 16-bit RGB header.
  ktest::TempDir dir("fennick_claims");
  const std::string tif_path = (dir.path() / "claims.tif").string();
  TIFF* t = TIFFOpen(tif_path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16384);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16384);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16384);
  // Sixteen zero bytes stand for the whole strip, here compressed by LZW and in the ZSTD file
  // below stored raw. The 16-bit RGB header over them claims 16384 x 16384 x 6 bytes, 1.5 GiB.
  std::uint16_t few[8] = {};
  ASSERT_GE(TIFFWriteEncodedStrip(t, 0, few, sizeof few), 0);
  TIFFClose(t);
  std::vector<std::uint8_t> tif = ktest::read_bytes(tif_path);
  // The same claim over a strip of a compression without a table row here (the fuzzer's find: a
  // 1.5 GiB band was cleared before the strip was read).
  const auto zstd_tif = [&](const std::string& path, std::uint32_t w, std::uint32_t h, const std::uint16_t* pixels) {
    return write_zstd_tiff(path, w, h, pixels, few, sizeof few);
  };
  const std::string zstd_path = (dir.path() / "claims-zstd.tif").string();
  ASSERT_TRUE(zstd_tif(zstd_path, 16384, 16384, nullptr));
  std::vector<std::uint8_t> ztif = ktest::read_bytes(zstd_path);
  for (const auto* bytes : {&png, &jpeg, &tif, &ztif}) {
    FennickInfo info{};
    Dib d;
    {
      // 16384 x 16384 x 3 bytes is 768 MiB, three times what the limit leaves, so a reader that
      // allocates first cannot get its picture. The inner block keeps the limit to this one call;
      // the checks and their messages come after it.
      ktest::AddressSpaceLimit limit(std::uint64_t{256} << 20);  // the claim needs 768 MiB
      d = fennick::open_memory(bytes->data(), bytes->size(), &info);
    }
    EXPECT_FALSE(d);
    // Looks for the wording of the ratio rule, so a file refused for another reason, such as a
    // failed allocation or a damaged stream, does not count as a pass.
    EXPECT_NE(kbase::u16_to_utf8(kbase::u16_from_field(info.error_text, 256)).find("shorter than its picture"),
              std::string::npos)
        << kbase::u16_to_utf8(kbase::u16_from_field(info.error_text, 256));
  }
  // Honest pictures of one colour, the most these formats compress, still open.
  for (std::int32_t f : {kFennickPng, kFennickJpeg}) {
    const auto bytes = encode(Dib::create(2000, 1500, 24), f);
    EXPECT_TRUE(fennick::open_memory(bytes.data(), bytes.size(), nullptr)) << f;
  }
  // 36 million equal samples, 72 MB, compress to a tiny file. The ratio rule has to let this
  // through, or it would turn away real pictures with large flat areas.
  const std::vector<std::uint16_t> flat(std::size_t{4000} * 3000 * 3, 0x1234);
  const std::string honest = (dir.path() / "flat-zstd.tif").string();
  ASSERT_TRUE(zstd_tif(honest, 4000, 3000, flat.data()));
  const std::vector<std::uint8_t> hz = ktest::read_bytes(honest);
  FennickInfo info{};
  EXPECT_TRUE(fennick::open_memory(hz.data(), hz.size(), &info))
      << hz.size() << " " << kbase::u16_to_utf8(kbase::u16_from_field(info.error_text, 256));
}

namespace {

// The error text is a fixed field of 256 UTF-16 units. Turning it into UTF-8 lets the tests
// compare it with plain string literals and print it in failure messages.
std::string error_of(const FennickInfo& info) {
  return kbase::u16_to_utf8(kbase::u16_from_field(info.error_text, 256));
}

// A PNG chunk after IHDR: its length as given (a claim) or the data's own.
void insert_chunk_after_ihdr(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data,
                             std::uint32_t length, bool whole) {
  // A PNG chunk is four bytes of length, four of type, the data and a CRC. The eight bytes
  // reserved here take length and type; the data and the CRC are appended after them.
  std::vector<std::uint8_t> c(8);
  for (int i = 0; i < 4; ++i) c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  std::memcpy(c.data() + 4, type, 4);
  c.insert(c.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length field, so a false length does not make
  // it wrong.
  const std::uint32_t crc = kbase::crc32(c.data() + 4, c.size() - 4);
  for (int i = 0; i < 4; ++i) c.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  // Eight bytes of signature and 25 of IHDR: 4 for the length, 4 for the type, 13 of data and 4 of
  // CRC. That makes 33, the first place where another chunk may stand.
  const auto at = png.begin() + 33;  // signature and IHDR
  if (whole) {
    png.insert(at, c.begin(), c.end());
  } else {
    png.erase(at, png.end());  // the file ends inside the claimed chunk
    // The last four bytes, the CRC, are left off, since a chunk that claims more data than there
    // is does not get as far as its CRC.
    png.insert(png.end(), c.begin(), c.end() - 4);
  }
}

// A progressive JPEG of a flat picture, of its true size or with its SOF2 claiming another one.
std::vector<std::uint8_t> progressive_jpeg(int w, int h, std::uint16_t claim_w = 0, std::uint16_t claim_h = 0) {
  jpeg_compress_struct ci{};
  jpeg_error_mgr em{};
  // libjpeg needs its error handler in place before jpeg_create_compress, which may already report
  // through it.
  ci.err = jpeg_std_error(&em);
  jpeg_create_compress(&ci);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // With a null buffer and length 0, libjpeg allocates the output itself and enlarges it as
  // needed. Address and length are final only after jpeg_finish_compress, and the buffer is then
  // the caller's to free.
  jpeg_mem_dest(&ci, &buf, &len);
  ci.image_width = static_cast<JDIMENSION>(w), ci.image_height = static_cast<JDIMENSION>(h);
  ci.input_components = 3, ci.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that has to be set first. The progressive
  // scan script is built on the colour settings the defaults choose, so it comes after them.
  jpeg_set_defaults(&ci);
  jpeg_simple_progression(&ci);
  jpeg_start_compress(&ci, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3, 90);
  // next_scanline moves on by itself as lines are accepted, so the loop ends after exactly
  // image_height rows. The same row is sent each time, which makes the picture flat.
  while (ci.next_scanline < ci.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&ci, &r, 1);
  }
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  std::vector<std::uint8_t> j(buf, buf + len);
  std::free(buf);
  // A claimed width of 0 means that the file stays as it was written. Otherwise the progressive
  // frame header, marker 0xC2, is found and height and width are overwritten at the same offsets
  // as in a baseline header.
  for (std::size_t i = 2; claim_w && i + 9 < j.size(); ++i)
    if (j[i] == 0xFF && j[i + 1] == 0xC2) {  // length, precision, height, width
      j[i + 5] = static_cast<std::uint8_t>(claim_h >> 8), j[i + 6] = static_cast<std::uint8_t>(claim_h);
      j[i + 7] = static_cast<std::uint8_t>(claim_w >> 8), j[i + 8] = static_cast<std::uint8_t>(claim_w);
      break;
    }
  return j;
}

}  // namespace

// The memory bound is on bytes: a deep picture (held at 48 bits a pixel) or one with alpha may have
// fewer pixels than the largest 24-bit one. Files whose data passes the ratio rules yet whose 16-bit
// picture would take 1.5 GiB are refused by their size before the picture is allocated.
TEST(FennickOpen, DeepPicturesKeepTheMemoryBound) {
  using fennick::limits::picture_ok;
  // The rows sit on both sides of 16384 x 16384 x 3 = 805,306,368 bytes. At 6 bytes a pixel 16384
  // x 8192 meets it exactly and passes; 11585 squared takes 805,273,350 and passes, 11586 squared
  // takes 805,412,376 and does not. A 36-bit picture counts 6 bytes a pixel like a 48-bit one, and
  // a 32-bit one counts 4, so 16384 x 12288 just fits.
  const struct {
    std::uint32_t w, h;
    unsigned bits;
    bool ok;
  } sizes[] = {
      {16384, 16384, 24, true},  {16384, 16384, 8, true},   {16384, 16384, 48, false},
      {16384, 16384, 36, false}, {16384, 8192, 48, true},   {11585, 11585, 48, true},
      {11586, 11586, 48, false}, {16384, 16384, 32, false}, {16384, 12288, 32, true},
  };
  for (const auto& c : sizes) EXPECT_EQ(picture_ok(c.w, c.h, c.bits), c.ok) << c.w << " x " << c.h << " at " << c.bits;

  const auto put_be32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // A 16-bit PNG's header made to claim 16384 x 16384, with as many IDAT bytes as deflate needs for it.
  std::vector<std::uint8_t> png = encode(make_image(48, 16, 16), kFennickPng);
  // Byte 24 follows the width at 16 and the height at 20. The check makes sure the encoder really
  // wrote 16-bit samples, since the claim of 1.5 GiB rests on 6 bytes a pixel.
  ASSERT_EQ(png[24], 16);  // bit depth
  put_be32(png, 16, 16384), put_be32(png, 20, 16384);
  put_be32(png, 29, kbase::crc32(png.data() + 12, 17));
  // Drops everything after IHDR; a new IDAT and IEND are put in its place below.
  png.erase(png.begin() + 33, png.end());
  // The claimed picture is 16384 rows of 98304 sample bytes plus a filter byte, 1,610,629,120
  // bytes in all. Deflate shrinks by at most about 1032 to 1, so it needs at least some 1,560,700
  // bytes; these 1,638,400 get past that rule and leave the decision to the memory bound.
  const std::uint32_t idat = 1600 * 1024;
  // Room for length, type, data and CRC in one go. The filler 0x55 is no valid zlib stream, so the
  // expected size error can only come if the reader judges the header before it inflates anything.
  std::vector<std::uint8_t> chunk(8 + idat + 4, 0x55);
  put_be32(chunk, 0, idat);
  std::memcpy(chunk.data() + 4, "IDAT", 4);
  put_be32(chunk, 8 + idat, kbase::crc32(chunk.data() + 4, 4 + idat));
  png.insert(png.end(), chunk.begin(), chunk.end());
  const std::uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  png.insert(png.end(), std::begin(iend), std::end(iend));
  // A ZSTD TIFF of the same claim, its strip as long as ZSTD's ratio needs.
  ktest::TempDir dir("fennick_deep_bound");
  const std::string tif_path = (dir.path() / "deep-zstd.tif").string();
  // 32 KiB for 1.5 GiB is a ratio of 49152 to 1, which the reader's ZSTD rule must still accept
  // for this test to reach the memory bound.
  const std::vector<std::uint8_t> strip(32 * 1024, 0x55);
  ASSERT_TRUE(write_zstd_tiff(tif_path, 16384, 16384, nullptr, strip.data(), strip.size()));
  std::vector<std::uint8_t> tif = ktest::read_bytes(tif_path);
  for (const auto* bytes : {&png, &tif}) {
    FennickInfo info{};
    Dib d;
    {
      ktest::AddressSpaceLimit limit(std::uint64_t{256} << 20);
      d = fennick::open_memory(bytes->data(), bytes->size(), &info);
    }
    EXPECT_FALSE(d);
    // The whole text is compared, and it differs from the "shorter than its picture" of the ratio
    // rules, so this also proves which of the two rules refused the file.
    EXPECT_EQ(error_of(info), "Image size out of range");
  }
}

// Bombs the ratio rules let through: a 250-byte PNG whose zTXt chunk claims 2 GiB, and a 328 KB
// progressive JPEG claiming 16384 x 16384, whose coefficients and picture would pass what one decode
// may hold, are refused before they cost. A PNG with a real text chunk and an honest progressive JPEG
// still open; a cancelled open stops.
TEST(FennickOpen, BombsWithinTheRatioRulesAreRefusedBeforeTheyCost) {
  const std::vector<std::uint8_t> text = {'C',  'o',  'm',  'm',  'e',  'n',  't',  0,    0,    0x78, 0x9C, 0xCB,
                                          0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00, 0x06, 0x2C, 0x02, 0x15};  // zlib "hello"
  std::vector<std::uint8_t> ztxt_bomb = encode(make_image(24, 1, 1), kFennickPng);
  // 0x7FFFFFFF is the largest length a PNG chunk may state. The file ends inside the chunk, and a
  // reader that believed the length would try to set aside 2 GiB.
  insert_chunk_after_ihdr(ztxt_bomb, "zTXt", text, 0x7FFFFFFF, false);
  ztxt_bomb.resize(250, 0);
  std::vector<std::uint8_t> progressive_bomb = progressive_jpeg(64, 64, 16384, 16384);
  // The padding follows the end of the JPEG and carries no picture. At 335,872 bytes the claimed
  // 268 million pixels come to about 800 a byte, so the size rule is met and the memory needed for
  // decoding is left as the reason to refuse.
  progressive_bomb.resize(328 * 1024, 0);  // enough bytes for the picture-per-byte rule
  const struct {
    const char* name;
    const std::vector<std::uint8_t>* bytes;
    const char* reason;
  } bombs[] = {
      {"zTXt claiming 2 GiB", &ztxt_bomb, "claims more bytes than the file holds"},
      {"progressive 16384 x 16384", &progressive_bomb, "needs more memory to decode"},
  };
  for (const auto& b : bombs) {
    SCOPED_TRACE(b.name);
    FennickInfo info{};
    Dib d;
    {
      ktest::AddressSpaceLimit limit(std::uint64_t{256} << 20);
      d = fennick::open_memory(b.bytes->data(), b.bytes->size(), &info);
    }
    EXPECT_FALSE(d);
    EXPECT_NE(error_of(info).find(b.reason), std::string::npos) << error_of(info);
  }
  std::vector<std::uint8_t> with_text = encode(make_image(24), kFennickPng);
  insert_chunk_after_ihdr(with_text, "zTXt", text, static_cast<std::uint32_t>(text.size()), true);
  std::vector<std::uint8_t> honest = progressive_jpeg(2000, 1500);
  for (const auto* bytes : {&with_text, &honest}) {
    FennickInfo info{};
    EXPECT_TRUE(fennick::open_memory(bytes->data(), bytes->size(), &info)) << error_of(info);
  }
  // The flag is set before the opens begin. The two files are the ones that have just opened
  // without trouble, so if they now fail it is because of the watch. The flag must outlive the
  // watch, which holds a pointer to it; declaring it first ensures that.
  std::atomic<int> cancel{1};
  const fennick::OpenWatch watch(&cancel);
  for (const auto* bytes : {&with_text, &honest}) {
    FennickInfo info{};
    EXPECT_FALSE(fennick::open_memory(bytes->data(), bytes->size(), &info));
  }
}

// A save that fails must leave what was at the path as it was. One failure comes from a picture
// the format cannot write, the other from a folder that does not exist.
TEST(FennickSave, FailedSaveKeepsTheOldFile) {
  ktest::TempDir dir("fennick_save");
  const auto path = dir.path() / "keep.bmp";
  ktest::write_bytes(path, {1, 2, 3});
  FennickInfo info{};
  info.format = kFennickBmp;
  Dib deep16 = Dib::create(4, 4, 16);  // a bit count no format writes
  EXPECT_FALSE(fennick::save_file(path, deep16, info));
  EXPECT_EQ(ktest::read_bytes(path), (ktest::Bytes{1, 2, 3}));
  EXPECT_FALSE(fennick::save_file(dir.path() / "no" / "dir.bmp", make_image(24), info));
  // Through the C entry, the extension picks the format.
  const std::u16string p16 = kbase::utf8_to_u16((dir.path() / "x.TIF").string());
  const Dib src = make_image(24);
  // The info pointer is null, so the upper-case extension is the one hint to the format. The first
  // bytes of the written file are then examined, because the name alone would not show that TIFF
  // was really written.
  ASSERT_EQ(Fennick_Save(p16.c_str(), src.data(), nullptr), 1);
  const auto bytes = ktest::read_bytes(dir.path() / "x.TIF");
  EXPECT_EQ(fennick::sniff_format(bytes.data(), bytes.size()), kFennickTiff);
}

// Goes through the formats that can carry the extra block, then the length limits, then the cases
// where the block is dropped and the picture is still saved.
TEST(FennickBlob, TravelsWhereTheFormatCanCarryIt) {
  // 30000 bytes stay below the JPEG limit of 65000 checked further down, so one block serves all
  // three formats. The values step by 13 and wrap at 256, so a shifted or cut copy differs from
  // the original.
  std::vector<std::uint8_t> blob(30000);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 13);
  for (std::int32_t f : {kFennickPng, kFennickJpeg, kFennickTiff}) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(Fennick_GetFmtInfo(f)->caps & kCapLayerBlob);
    FennickInfo rec{};
    rec.layer_blob = blob.data();
    rec.layer_blob_length = static_cast<std::uint32_t>(blob.size());
    const auto bytes = encode(make_image(24), f, &rec);
    FennickInfo ask{};
    // A non-zero length on the way in is the request for the block. On return the field holds the
    // real length and layer_blob points to a buffer that the caller releases with Fennick_Free.
    // With the length left at 0, as in no_ask below, the block is not handed out.
    ask.layer_blob_length = 1;
    Dib d = fennick::open_memory(bytes.data(), bytes.size(), &ask);
    ASSERT_TRUE(d);
    ASSERT_EQ(+ask.layer_blob_length, blob.size());
    EXPECT_EQ(std::memcmp(ask.layer_blob, blob.data(), blob.size()), 0);
    Fennick_Free(ask.layer_blob);
    FennickInfo no_ask{};
    ASSERT_TRUE(fennick::open_memory(bytes.data(), bytes.size(), &no_ask));
    EXPECT_EQ(+no_ask.layer_blob, nullptr);
  }
  const Dib img = make_image(24);
  // The JPEG limit is 65000 bytes inclusive. PNG takes 70000, and BMP takes none, not even 10.
  EXPECT_TRUE(fennick::can_carry_blob(kFennickJpeg, 65000));
  EXPECT_FALSE(fennick::can_carry_blob(kFennickJpeg, 65001));
  EXPECT_TRUE(fennick::can_carry_blob(kFennickPng, 70000));
  EXPECT_FALSE(fennick::can_carry_blob(kFennickBmp, 10));
  // Formats that lose the blob are still offered for the image.
  FennickInfo jpeg{};
  jpeg.format = kFennickJpeg;
  // 70000 is over the JPEG limit, yet the answer is yes: CanSave speaks for the picture, and
  // can_carry_blob is the question to ask about the block.
  jpeg.layer_blob_length = 70000;
  EXPECT_TRUE(Fennick_CanSave(img.data(), &jpeg));
  // Saving with a blob the format cannot carry writes the image alone.
  std::vector<std::uint8_t> big(70000, 1);
  for (std::int32_t f : {kFennickBmp, kFennickJpeg}) {
    FennickInfo rec{};
    rec.layer_blob = big.data();
    rec.layer_blob_length = static_cast<std::uint32_t>(big.size());
    const auto bytes = encode(img, f, &rec);
    FennickInfo ask{};
    ask.layer_blob_length = 1;
    // The open itself succeeds although a block was asked for; a null layer_blob is how its
    // absence is reported.
    ASSERT_TRUE(fennick::open_memory(bytes.data(), bytes.size(), &ask));
    EXPECT_EQ(+ask.layer_blob, nullptr);
  }
}

// Two readers check each file. exiftool shows that the tags mean the same to other programs, and
// our own reader shows that the record comes back with the values it had.
TEST(FennickExif, ExiftoolReadsWhatWeWriteAndWeReadItBack) {
  if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool missing";
  ktest::TempDir dir("fennick_exif");
  for (std::int32_t f : {kFennickJpeg, kFennickPng, kFennickTiff}) {
    SCOPED_TRACE(f);
    FennickInfo rec{};
    rec.format = f;
    std::strcpy(rec.camera_model, "VXH808");
    std::strcpy(rec.observer, "Ana Example");
    std::strcpy(rec.copyright, "(c) Lab 3");
    std::strcpy(rec.description, "slide 12");
    std::strcpy(rec.comment, "Caf\xc3\xa9 sample");
    std::strcpy(rec.capture_date, "2024-05-01T10:20:30");
    rec.exposure_num = 1;
    rec.exposure_den = 250;
    // Angles are whole millionths of a degree, with south and west negative: -12504166 is
    // -12.504166 degrees. The exact integers are compared again after reading, so the way the file
    // stores them must not lose the last digit.
    rec.latitude = -12504166;
    rec.longitude = 120500000;
    rec.time_stamp = 1234567890123ull;
    rec.sequence = 7;
    // The extension names no format. save_file has to go by rec.format, and open_file has to
    // recognise the contents.
    const auto path = dir.path() / ("m" + std::to_string(f) + ".img");
    ASSERT_TRUE(fennick::save_file(path, make_image(24, 32, 16), rec));
    const std::string j =
        run("exiftool -n -s -Model -Artist -Copyright -ImageDescription -UserComment "
            "-DateTimeOriginal -ExposureTime -GPSLatitude -GPSLongitude '" +
            path.string() + "'");
    EXPECT_NE(j.find("VXH808"), std::string::npos) << j;
    EXPECT_NE(j.find("Ana Example"), std::string::npos) << j;
    EXPECT_NE(j.find("slide 12"), std::string::npos) << j;
    EXPECT_NE(j.find("Caf\xc3\xa9 sample"), std::string::npos) << j;
    // EXIF writes dates with colons and a space, so the ISO form in the record is converted on
    // saving, and converted back on reading, as the check on capture_date below shows.
    EXPECT_NE(j.find("2024:05:01 10:20:30"), std::string::npos) << j;
    // With -n exiftool prints plain numbers: an exposure of 1/250 as 0.004, and the angles as
    // signed decimals instead of degrees with a letter.
    EXPECT_NE(j.find("0.004"), std::string::npos) << j;
    EXPECT_NE(j.find("-12.504166"), std::string::npos) << j;
    EXPECT_NE(j.find("120.5"), std::string::npos) << j;

    FennickInfo back{};
    ASSERT_TRUE(fennick::open_file(path, &back));
    EXPECT_STREQ(back.camera_model, "VXH808");
    EXPECT_STREQ(back.comment, "Caf\xc3\xa9 sample");
    EXPECT_STREQ(back.capture_date, "2024-05-01T10:20:30");
    EXPECT_EQ(+back.exposure_den, 250);
    EXPECT_EQ(+back.latitude, -12504166);
    EXPECT_EQ(+back.longitude, 120500000);
    // The time stamp and the sequence number are not in the exiftool query above, so this read is
    // the one check on them. The stamp needs more than 32 bits, so a field cut to that size would
    // show.
    EXPECT_EQ(+back.time_stamp, 1234567890123ull);
    EXPECT_EQ(+back.sequence, 7);
  }
}

TEST(FennickTiff, ReadsEveryPageOfAnOutsideFile) {
  // Two pages written straight through libtiff: 8-bit grey 5x3, then 16-bit RGB 4x2.
  ktest::TempDir dir("fennick_pages");
  const std::string path = (dir.path() / "pages.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  for (int page = 0; page < 2; ++page) {
    const std::uint32_t w = page ? 4 : 5, h = page ? 2 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, page ? 16 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, page ? 3 : 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, page ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    for (std::uint32_t y = 0; y < h; ++y) {
      // Sized for the wider page: 5 x 3 = 15 samples. Both buffers are filled on either page, and
      // the call below picks the one that fits the page's depth.
      std::uint16_t row16[15];
      std::uint8_t row8[5];
      for (std::uint32_t x = 0; x < w * 3; ++x) row16[x] = static_cast<std::uint16_t>(1000 * y + 10 * x);
      for (std::uint32_t x = 0; x < w; ++x) row8[x] = static_cast<std::uint8_t>(40 * y + x);
      TIFFWriteScanline(t, page ? static_cast<void*>(row16) : static_cast<void*>(row8), y, 0);
    }
    // Finishes the current page; the tags set in the next round go into a new directory.
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  const auto bytes = ktest::read_bytes(path);
  EXPECT_EQ(fennick::page_count(bytes.data(), bytes.size()), 2);
  Dib p0 = fennick::open_page(bytes.data(), bytes.size(), 0, nullptr);
  Dib p1 = fennick::open_page(bytes.data(), bytes.size(), 1, nullptr);
  ASSERT_TRUE(p0);
  ASSERT_TRUE(p1);
  EXPECT_EQ(p0.bit_count(), 8u);
  // Row 0 of the Dib is the file's last row, y = 2, and its pixel 4 was written as 40 x 2 + 4 =
  // 84.
  EXPECT_EQ(kimage::dib_view(&p0)->row(0)[4], 80 + 4);  // bottom row first in the Dib
  EXPECT_EQ(p1.bit_count(), 48u);
  // The second page has two rows, so Dib row 1 is the file's first. Blue was written as 10 x 2 =
  // 20 and red as 0, so a reader that forgot to swap the two would give 0 and 20.
  const auto* top = reinterpret_cast<const std::uint16_t*>(kimage::dib_view(&p1)->row(1));
  EXPECT_EQ(top[0], 20);  // blue of the first pixel: sample 2 of the file's first row
  EXPECT_EQ(top[2], 0);
  // Pages count from 0, so index 2 is one past the end and gives an empty picture.
  EXPECT_FALSE(fennick::open_page(bytes.data(), bytes.size(), 2, nullptr));
}

// CMYK as other programs write it: 8-bit reads, 16-bit (no pixel routine in libtiff) is refused as
// unsupported, not as damaged.
TEST(FennickTiff, CmykReadsOrIsRefusedAsUnsupported) {
  ktest::TempDir dir("fennick_cmyk");
  for (const std::uint16_t bps : {8, 16}) {
    const std::string path = (dir.path() / ("cmyk" + std::to_string(bps) + ".tif")).string();
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    constexpr std::uint32_t w = 6, h = 2;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Four samples a pixel, one per ink, each of one or two bytes. Zero ink in all four is white,
    // which the 8-bit case checks as 255.
    std::vector<std::uint8_t> row(w * 4 * (bps / 8), 0);  // no ink: white
    for (std::uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFClose(t);
    FennickInfo info{};
    Dib d = fennick::open_file(path, &info);
    if (bps == 8) {
      ASSERT_TRUE(d) << error_of(info);
      EXPECT_EQ(kimage::dib_view(&d)->row(0)[0], 255);
    } else {
      EXPECT_FALSE(d);
      EXPECT_EQ(error_of(info), "Unsupported TIFF layout");
    }
  }
}

// 16-bit files in tiles or in planes are read at their depth, as 8-bit grey tiles keep their indices.
TEST(FennickTiff, TiledAndPlanarFilesKeepTheirDepth) {
  ktest::TempDir dir("fennick_layouts");
  // 40 x 21 is no multiple of the 16 x 16 tiles, so the last column of tiles is half used and the
  // last row of tiles holds 5 lines. The largest sample, 39 x 1000 + 20 x 10 + 2 = 39202, still
  // fits 16 bits.
  constexpr std::uint32_t w = 40, h = 21;
  const auto sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return static_cast<std::uint16_t>(x * 1000 + y * 10 + c);
  };
  const struct {
    const char* name;
    bool tiled, planar;
    std::uint16_t bps, compression;
  } cases[] = {
      {"tiled", true, false, 16, COMPRESSION_LZW},
      {"planar strips", false, true, 16, COMPRESSION_NONE},
      {"planar strips deflate", false, true, 16, COMPRESSION_ADOBE_DEFLATE},
      {"tiled planar", true, true, 16, COMPRESSION_NONE},
      {"tiled grey 8", true, false, 8, COMPRESSION_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path() / "t.tif").string();
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const std::uint16_t spp = c.bps == 16 ? 3 : 1;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    const std::uint32_t tw = c.tiled ? 16 : w, th = c.tiled ? 16 : 3;
    if (c.tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
      TIFFSetField(t, TIFFTAG_TILELENGTH, th);
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, th);
    }
    // Separate planes store one channel after the other, each strip or tile with one sample a
    // pixel; otherwise there is a single plane with the samples side by side. The loops below
    // serve both because planes times per comes to the number of channels.
    const std::uint16_t planes = c.planar ? spp : 1, per = c.planar ? 1 : spp;
    const std::size_t bytes = c.bps / 8;
    std::vector<std::uint8_t> unit(std::size_t{tw} * th * per * bytes);
    for (std::uint16_t s = 0; s < planes; ++s)
      for (std::uint32_t y0 = 0; y0 < h; y0 += th)
        for (std::uint32_t x0 = 0; x0 < w; x0 += tw) {
          // Cleared for each unit, so the part of an edge tile outside the picture holds zeros and
          // not the previous tile's pixels.
          std::fill(unit.begin(), unit.end(), 0);
          for (std::uint32_t y = 0; y < th && y0 + y < h; ++y)
            for (std::uint32_t x = 0; x < tw && x0 + x < w; ++x)
              for (std::uint16_t k = 0; k < per; ++k) {
                const std::uint16_t v = sample(x0 + x, y0 + y, c.planar ? s : k);
                // Position within the unit, counted in samples. In a 16-wide tile with three
                // samples a pixel, x = 4, y = 2 starts at (2 x 16 + 4) x 3 = 108.
                const std::size_t at = (std::size_t{y} * tw + x) * per + k;
                if (bytes == 2) std::memcpy(unit.data() + 2 * at, &v, 2);
                else unit[at] = static_cast<std::uint8_t>(v);
              }
          // A tile is written at its full size even at the edge of the picture, while a strip
          // holds just the rows that exist, hence the min.
          const tmsize_t n = c.tiled ? static_cast<tmsize_t>(unit.size())
                                     : static_cast<tmsize_t>(std::size_t{w} * std::min(th, h - y0) * per * bytes);
          if (c.tiled) ASSERT_GE(TIFFWriteEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, s), unit.data(), n), 0);
          else ASSERT_GE(TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y0, s), unit.data(), n), 0);
        }
    TIFFClose(t);
    const auto file = ktest::read_bytes(path);
    Dib d = fennick::open_page(file.data(), file.size(), 0, nullptr);
    ASSERT_TRUE(d);
    ASSERT_EQ(d.bit_count(), c.bps == 16 ? 48u : 8u);
    auto v = kimage::dib_view(&d);
    // Mismatches are counted and checked once, so a wrong layout gives one message per case and
    // not one per pixel. The condition adds 1 for a pixel however many of its channels are wrong.
    int wrong = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* row = v->row(static_cast<int>(h - 1 - y));
        if (c.bps == 16) {
          const auto* p = reinterpret_cast<const std::uint16_t*>(row) + 3 * x;
          wrong += p[2] != sample(x, y, 0) || p[1] != sample(x, y, 1) || p[0] != sample(x, y, 2);
        } else {
          // The 8-bit file was written with the low byte of each sample, so the expected value is
          // cut down the same way.
          wrong += row[x] != static_cast<std::uint8_t>(sample(x, y, 0));
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}

// 8-bit colour pages, each layout against libtiff's own RGBA reader of the same file (B, G, R and
// alpha of its bottom-left raster): the direct reader and the fallback give the same pixels. Pages
// with alpha keep their colours as the file means them: that reader premultiplies a separate alpha
// (colours came out dark), and an associated one is divided back out.
TEST(FennickTiff, EightBitColourMatchesLibtiffsRgbaReader) {
  ktest::TempDir dir("fennick_rgb8");
  constexpr std::uint32_t w = 37, h = 23;
  const struct {
    const char* name;
    // An extra of 0 means the file has no alpha. Otherwise it is the TIFF code that says whether
    // the colours were already multiplied by the alpha (associated) or not (unassociated).
    std::uint16_t spp, extra, orientation, planar, compression;
    bool tiled;
  } cases[] = {
      {"rgb strips", 3, 0, ORIENTATION_TOPLEFT, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, false},
      {"rgb planar", 3, 0, ORIENTATION_TOPLEFT, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, false},
      {"rgb tiles", 3, 0, ORIENTATION_TOPLEFT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, true},
      {"rgb bottom-up", 3, 0, ORIENTATION_BOTLEFT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false},
      {"rgba unassociated", 4, EXTRASAMPLE_UNASSALPHA, ORIENTATION_TOPLEFT, PLANARCONFIG_CONTIG, COMPRESSION_NONE,
       false},
      {"grey alpha", 2, EXTRASAMPLE_ASSOCALPHA, ORIENTATION_TOPLEFT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false},
      {"rgba planar", 4, EXTRASAMPLE_UNASSALPHA, ORIENTATION_TOPLEFT, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path() / "c.tif").string();
    TIFF* t = TIFFOpen(path.c_str(), c.tiled ? "w" : "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, c.orientation);
    if (c.extra) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &c.extra);
    // Values wrap at 256. The additional 100 for k = 3 sets the alpha of the four-channel files
    // further apart from the colour formula.
    const auto sample = [&](std::uint32_t x, std::uint32_t y, std::uint32_t k) {
      return static_cast<std::uint8_t>(x * 7 + y * 11 + k * 60 + (k == 3 ? 100 : 0));
    };
    if (c.tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
      std::vector<std::uint8_t> tile(16 * 16 * c.spp);
      for (std::uint32_t y0 = 0; y0 < h; y0 += 16)
        for (std::uint32_t x0 = 0; x0 < w; x0 += 16) {
          std::fill(tile.begin(), tile.end(), 0);
          for (std::uint32_t y = y0; y < std::min(h, y0 + 16); ++y)
            for (std::uint32_t x = x0; x < std::min(w, x0 + 16); ++x)
              for (std::uint16_t k = 0; k < c.spp; ++k) tile[((y - y0) * 16 + (x - x0)) * c.spp + k] = sample(x, y, k);
          ASSERT_GE(TIFFWriteTile(t, tile.data(), x0, y0, 0, 0), 0);
        }
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
      // Strips of five rows leave three for the last one, as 23 is 4 x 5 + 3. For separate planes
      // the loop below writes one channel in full before it starts the next.
      const std::uint16_t planes = c.planar == PLANARCONFIG_SEPARATE ? c.spp : 1, per = planes > 1 ? 1 : c.spp;
      std::vector<std::uint8_t> row(std::size_t{w} * per);
      for (std::uint16_t s = 0; s < planes; ++s)
        for (std::uint32_t y = 0; y < h; ++y) {
          for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint16_t k = 0; k < per; ++k) row[x * per + k] = sample(x, y, planes > 1 ? s : k);
          ASSERT_GE(TIFFWriteScanline(t, row.data(), y, s), 0);
        }
    }
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::vector<std::uint32_t> raster(std::size_t{w} * h);
    // Asks for the bottom row first, the row order of a Dib, so raster row y and Dib row y are the
    // same line. libtiff takes the file's own orientation into account, which covers the bottom-up
    // case without special treatment here.
    ASSERT_TRUE(TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_BOTLEFT, 0));
    TIFFClose(t);
    const auto file = ktest::read_bytes(path);
    Dib d = fennick::open_page(file.data(), file.size(), 0, nullptr);
    ASSERT_TRUE(d);
    const bool alpha = c.extra != 0;
    ASSERT_EQ(d.bit_count(), alpha ? 32u : 24u);
    auto v = kimage::dib_view(&d);
    // The size is the 40-byte header plus the rows, so no colour table or masks stand between them
    // at 24 or 32 bits.
    ASSERT_EQ(d.size(), 40 + v->stride * h);
    int wrong = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* o = v->row(static_cast<int>(y)) + (alpha ? 4 : 3) * x;
        // Without alpha, libtiff's raster is the reference. Pages with alpha are checked against
        // the written samples instead, because that raster holds premultiplied colours.
        if (!alpha) {
          const std::uint32_t p = raster[std::size_t{y} * w + x];
          wrong += o[0] != TIFFGetB(p) || o[1] != TIFFGetG(p) || o[2] != TIFFGetR(p);
          continue;
        }
        const std::uint32_t fy = h - 1 - y;  // the file's row (top-left pages)
        const unsigned a = sample(x, fy, c.spp - 1);
        const auto colour = [&](std::uint32_t k) {
          // With two samples a pixel there is one grey value, and it is expected in blue, green
          // and red alike; sample 1 is then the alpha, not a colour.
          const unsigned s = sample(x, fy, c.spp == 2 ? 0 : k);
          // Unassociated colours are expected just as written. For associated ones an alpha of 255
          // changes nothing, and at 0 there is nothing to divide by, so both keep the stored
          // value.
          if (c.extra != EXTRASAMPLE_ASSOCALPHA || a == 0 || a == 255) return s;
          // Undoes the multiplication with rounding to the nearest: a colour of 60 under alpha 120
          // becomes (15300 + 60) / 120 = 128. The test's samples are not limited by their alpha,
          // so the quotient can pass 255 and has to be capped.
          return std::min(255u, (s * 255 + a / 2) / a);
        };
        wrong += o[0] != colour(2) || o[1] != colour(1) || o[2] != colour(0) || o[3] != a;
      }
    EXPECT_EQ(wrong, 0);
  }
}

namespace {

// 48 x 32 with three marked corners (top-left red, top-right green, bottom-left blue) on grey, in
// blocks large enough to survive JPEG.
constexpr int kMarkW = 48, kMarkH = 32, kMarkBlock = 16;
// The first three values index kCornerRgb. The fourth corner has no marker and stays grey, so each
// turn or mirroring puts the three colours in a different arrangement.
enum Corner { kTL, kTR, kBL, kBR };
const std::uint8_t kCornerRgb[3][3] = {{230, 20, 20}, {20, 230, 20}, {20, 20, 230}};

// Takes coordinates from the top left, y downwards. A pixel such as (40, 5) is right (40 >= 32)
// and top (5 < 16), so it is green; bottom right falls through to -1 and gets the grey 128.
void marked_rgb(int x, int y, std::uint8_t rgb[3]) {
  const bool left = x < kMarkBlock, right = x >= kMarkW - kMarkBlock, top = y < kMarkBlock,
             bottom = y >= kMarkH - kMarkBlock;
  const int corner = top && left ? kTL : top && right ? kTR : bottom && left ? kBL : -1;
  for (int k = 0; k < 3; ++k) rgb[k] = corner < 0 ? 128 : kCornerRgb[corner][k];
}

// Which marker lies in a shown corner of the picture (-1 for grey), its colour read through the table
// of an indexed picture.
int corner_marker(const Dib& d, Corner at) {
  auto v = kimage::dib_view(&d);
  // Looks at the middle of the 16-pixel block and not at the corner itself, away from the edges
  // that JPEG blurs: 8 pixels in from either side. The picture's own width and height are used, so
  // this also works after they have been swapped.
  const int x = (at == kTL || at == kBL) ? kMarkBlock / 2 : v->width - 1 - kMarkBlock / 2;
  const int y = (at == kTL || at == kTR) ? kMarkBlock / 2 : v->height - 1 - kMarkBlock / 2;
  const std::uint8_t* row = v->row(v->height - 1 - y);
  int r, g, b;
  if (v->bits <= 8) {
    // The table lookup knows two layouts: one index a byte at 8 bits, and two a byte otherwise,
    // the left pixel in the high nibble.
    const RGBQUAD q = v->color(v->bits == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 15);
    r = q.rgbRed, g = q.rgbGreen, b = q.rgbBlue;
  } else if (v->deep()) {
    const auto* p = reinterpret_cast<const std::uint16_t*>(row) + 3 * x;
    // Brings deep samples down to 8 bits: a 48-bit picture has 16 bits a channel and is shifted by
    // 8, a 36-bit one by 4.
    const unsigned shift = v->bits / 3 - 8;
    b = p[0] >> shift, g = p[1] >> shift, r = p[2] >> shift;
  } else {
    const std::uint8_t* p = row + (v->bits / 8) * x;
    b = p[0], g = p[1], r = p[2];
  }
  // A marker matches when all three channels are within 40 of it, which leaves room for JPEG loss.
  // Grey cannot match: 128 is 102 below the 230 of the strong channel and 108 above the 20 of the
  // others.
  for (int m = 0; m < 3; ++m)
    if (std::abs(r - kCornerRgb[m][0]) < 40 && std::abs(g - kCornerRgb[m][1]) < 40 &&
        std::abs(b - kCornerRgb[m][2]) < 40)
      return m;
  return -1;
}

// A JPEG of the marked picture with an EXIF block that holds only its Orientation.
std::vector<std::uint8_t> marked_jpeg(int orientation) {
  Dib d = Dib::create(kMarkW, kMarkH, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < kMarkH; ++y)
    for (int x = 0; x < kMarkW; ++x) {
      std::uint8_t rgb[3];
      marked_rgb(x, y, rgb);
      // marked_rgb counts rows from the top and gives red first; the Dib wants the bottom row
      // first and blue first, so both are turned round here.
      std::uint8_t* p = v->row(kMarkH - 1 - y) + 3 * x;
      p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0];
    }
  FennickInfo rec{};
  rec.quality = 95;
  auto jpeg = encode(d, kFennickJpeg, &rec);
  const std::uint8_t app1[] = {0xFF,
                               0xE1,
                               0,
                               34,
                               'E',
                               'x',
                               'i',
                               'f',
                               0,
                               0,
                               'I',
                               'I',
                               42,
                               0,
                               8,
                               0,
                               0,
                               0,  // little-endian TIFF header, IFD at 8
                               1,
                               0,  // one entry
                               0x12,
                               0x01,
                               3,
                               0,
                               1,
                               0,
                               0,
                               0,  // Orientation, SHORT, count 1
                               static_cast<std::uint8_t>(orientation),
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0};  // no next IFD
  // Goes in directly after the two-byte start marker, ahead of the other segments.
  jpeg.insert(jpeg.begin() + 2, std::begin(app1), std::end(app1));
  return jpeg;
}

}  // namespace

// Pictures stored turned or mirrored (cameras write the EXIF orientation, scanners and editors the
// TIFF tag) open the way up they are meant to be seen, with width and height swapped for 5 to 8,
// in every depth the TIFF reader has a road for. They opened as stored: sideways or mirrored.
TEST(FennickOrientation, JpegExifAndTiffTagOpenUpright) {
  // Where the stored top-left, top-right and bottom-left markers are shown, per orientation.
  const struct {
    // The columns say where each stored corner must appear. With orientation 6, for example, the
    // stored top-left marker is shown top right, the top-right one bottom right and the
    // bottom-left one top left, a quarter turn clockwise.
    int orientation;
    Corner tl, tr, bl;
  } cases[] = {
      {1, kTL, kTR, kBL}, {2, kTR, kTL, kBR}, {3, kBR, kBL, kTR}, {4, kBL, kBR, kTL},
      {5, kTL, kBL, kTR}, {6, kTR, kBR, kTL}, {7, kBR, kTR, kBL}, {8, kBL, kTL, kBR},
  };
  // Shared by the JPEG and TIFF cases. A failed ASSERT leaves just this lambda, so the remaining
  // cases still run.
  const auto check = [](const Dib& d, const auto& c) {
    ASSERT_TRUE(d);
    const bool swapped = c.orientation >= 5;
    EXPECT_EQ(d.width(), swapped ? kMarkH : kMarkW);
    EXPECT_EQ(d.height(), swapped ? kMarkW : kMarkH);
    EXPECT_EQ(corner_marker(d, c.tl), kTL);
    EXPECT_EQ(corner_marker(d, c.tr), kTR);
    EXPECT_EQ(corner_marker(d, c.bl), kBL);
  };
  ktest::TempDir dir("fennick_orientation");
  // TIFF layouts, one for each road of the reader: 8-bit RGB, 16-bit RGB, 8- and 4-bit palettes, and
  // CMYK through libtiff's RGBA reader.
  const struct {
    const char* name;
    std::uint16_t bps, spp, photometric;
  } layouts[] = {
      {"rgb 8", 8, 3, PHOTOMETRIC_RGB},         {"rgb 16", 16, 3, PHOTOMETRIC_RGB},
      {"palette 8", 8, 1, PHOTOMETRIC_PALETTE}, {"palette 4", 4, 1, PHOTOMETRIC_PALETTE},
      {"cmyk 8", 8, 4, PHOTOMETRIC_SEPARATED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    {
      SCOPED_TRACE("jpeg");
      const auto jpeg = marked_jpeg(c.orientation);
      check(fennick::open_memory(jpeg.data(), jpeg.size(), nullptr), c);
      // The same file again with the preview hint set, since a preview must come out upright as
      // well.
      FennickInfo preview{};
      preview.decode_hint = 1;
      check(fennick::open_memory(jpeg.data(), jpeg.size(), &preview), c);
    }
    for (const auto& l : layouts) {
      SCOPED_TRACE(l.name);
      const std::string path = (dir.path() / "o.tif").string();
      TIFF* t = TIFFOpen(path.c_str(), "w");
      ASSERT_NE(t, nullptr);
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kMarkW);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, kMarkH);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bps);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(t, TIFFTAG_ORIENTATION, c.orientation);
      // Starts every entry at grey, so index 0 and the unused indices are the background. TIFF
      // colour maps hold 16-bit values, and multiplying by 257 repeats the byte: 230 becomes
      // 59110, or 0xE6E6, and 255 reaches the full 65535.
      std::vector<std::uint16_t> map(std::size_t{1} << l.bps, 32896);  // grey 128
      std::vector<std::uint16_t> red = map, green = map, blue = map;
      if (l.photometric == PHOTOMETRIC_PALETTE) {
        for (int m = 0; m < 3; ++m) {
          red[1 + m] = static_cast<std::uint16_t>(kCornerRgb[m][0] * 257);
          green[1 + m] = static_cast<std::uint16_t>(kCornerRgb[m][1] * 257);
          blue[1 + m] = static_cast<std::uint16_t>(kCornerRgb[m][2] * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
      }
      // Six bytes a pixel is what 16-bit RGB, the widest of the layouts, needs; the others use the
      // front part of the buffer.
      std::vector<std::uint8_t> row(kMarkW * 6, 0);
      for (int y = 0; y < kMarkH; ++y) {
        // The 4-bit case ORs two pixels into a byte and the CMYK case does not write the black
        // ink, so both need the row back at zero before each line.
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < kMarkW; ++x) {
          std::uint8_t rgb[3];
          marked_rgb(x, y, rgb);
          // Finds the pixel's palette index by its colour: 1 to 3 for the markers, 0 for grey. The
          // colours come straight from marked_rgb, so an exact comparison is enough.
          int index = 0;
          for (int m = 0; m < 3; ++m)
            if (std::memcmp(rgb, kCornerRgb[m], 3) == 0) index = 1 + m;
          if (l.photometric == PHOTOMETRIC_PALETTE && l.bps == 8) row[x] = static_cast<std::uint8_t>(index);
          else if (l.photometric == PHOTOMETRIC_PALETTE)
            row[x / 2] |= static_cast<std::uint8_t>(index << (x % 2 ? 0 : 4));
          else if (l.photometric == PHOTOMETRIC_SEPARATED)
            for (int k = 0; k < 3; ++k) row[4 * x + k] = static_cast<std::uint8_t>(255 - rgb[k]);
          else if (l.bps == 8) std::memcpy(&row[3 * x], rgb, 3);
          else
            for (int k = 0; k < 3; ++k) {
              const std::uint16_t s = static_cast<std::uint16_t>(rgb[k] * 257);
              std::memcpy(&row[6 * x + 2 * k], &s, 2);
            }
        }
        ASSERT_GE(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), 0);
      }
      TIFFClose(t);
      const auto file = ktest::read_bytes(path);
      check(fennick::open_page(file.data(), file.size(), 0, nullptr), c);
    }
  }
}

// BigTIFF (64-bit offsets, as scanners and large-picture tools write it) is a TIFF like any other.
TEST(FennickTiff, BigTiffOpens) {
  ktest::TempDir dir("fennick_bigtiff");
  const std::string path = (dir.path() / "big.tif").string();
  // The 8 in the mode asks libtiff for the BigTIFF layout, which has another version number and
  // wider offsets in its header than the classic one.
  TIFF* t = TIFFOpen(path.c_str(), "w8");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 5);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  for (std::uint32_t y = 0; y < 2; ++y) {
    std::uint8_t row[15];
    for (int i = 0; i < 15; ++i) row[i] = static_cast<std::uint8_t>(y * 100 + i);
    TIFFWriteScanline(t, row, y, 0);
  }
  TIFFClose(t);
  FennickInfo info{};
  Dib d = fennick::open_file(path, &info);
  ASSERT_TRUE(d) << error_of(info);
  EXPECT_EQ(info.format, kFennickTiff);
  EXPECT_EQ(d.width(), 5);
  const std::uint8_t* top = kimage::dib_view(&d)->row(1);
  EXPECT_EQ(top[0], 2);  // blue of the first pixel
  EXPECT_EQ(top[2], 0);
}

// Floating-point and 32-bit samples (image analysis programs write them) are refused with what the
// file holds; 16-bit floats went to libtiff's RGBA reader as if they were integers.
TEST(FennickTiff, FloatAndWideSamplesAreRefusedSayingWhat) {
  ktest::TempDir dir("fennick_float");
  const struct {
    // The two fields together tell the refused files apart: 32 bits occurs both as float and as
    // integer, and the expected message names the width as well as the kind.
    std::uint16_t bps, format;
    const char* text;
  } cases[] = {
      {32, SAMPLEFORMAT_IEEEFP, "The TIFF samples are 32-bit floating point; only integer samples of up to 16 bits are read"},
      {16, SAMPLEFORMAT_IEEEFP, "The TIFF samples are 16-bit floating point; only integer samples of up to 16 bits are read"},
      {32, SAMPLEFORMAT_UINT, "The TIFF samples are 32-bit integers; only integer samples of up to 16 bits are read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = (dir.path() / "f.tif").string();
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // Three pixels at 32 bits take 12 bytes; the 16-bit case uses the first 6.
    std::uint8_t row[12] = {};
    for (std::uint32_t y = 0; y < 2; ++y) ASSERT_GE(TIFFWriteScanline(t, row, y, 0), 0);
    TIFFClose(t);
    FennickInfo info{};
    EXPECT_FALSE(fennick::open_file(path, &info));
    EXPECT_EQ(error_of(info), c.text);
  }
}

// A flat picture in one deflate strip, a few KB that stand for 18 MB: the picture is the only large
// allocation (no raster or strip of the whole picture beside it).
TEST(FennickTiff, OneStripPictureNeedsLittleMoreThanItself) {
  ktest::TempDir dir("fennick_flat");
  constexpr std::uint32_t w = 3000, h = 2000;
  const std::string path = (dir.path() / "flat.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // One strip for the full height is the hard case: a reader that unpacks strip by strip into a
  // buffer of its own would need the whole picture a second time.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  std::vector<std::uint8_t> row(std::size_t{w} * 3, 0x5A);
  for (std::uint32_t y = 0; y < h; ++y) ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
  TIFFClose(t);
  const auto file = ktest::read_bytes(path);
  const std::uint64_t picture = std::uint64_t{w} * 3 * h;
  Dib d;
  {
    // The picture is 3000 x 3 x 2000 = 18,000,000 bytes and the limit 27,000,000, enough for one
    // copy and some working memory but not for two. The ok() check guards against the test passing
    // without a limit in force.
    ktest::AddressSpaceLimit limit(picture * 3 / 2);
    ASSERT_TRUE(limit.ok());
    d = fennick::open_page(file.data(), file.size(), 0, nullptr);
  }
  ASSERT_TRUE(d);
  EXPECT_EQ(kimage::dib_view(&d)->row(h / 2)[w], 0x5A);
}

// Every EXIF tag is written in its standard type: libtiff reads ExposureTime (RATIONAL, unsigned)
// from the EXIF directory only when it is, and exiftool names each tag's format.
TEST(FennickExif, TagsHaveTheirStandardTypes) {
  ktest::TempDir dir("fennick_exif_types");
  FennickInfo rec{};
  rec.format = kFennickTiff;
  std::strcpy(rec.camera_model, "VXH808");
  std::strcpy(rec.capture_date, "2024-05-01T10:20:30");
  std::strcpy(rec.observer, "Ana");
  std::strcpy(rec.comment, "note");
  rec.exposure_num = 1;
  rec.exposure_den = 250;
  rec.latitude = 12500000;
  rec.longitude = -3250000;
  rec.image_id_flag = 1;
  const auto path = dir.path() / "e.tif";
  ASSERT_TRUE(fennick::save_file(path, make_image(24, 16, 8), rec));
  TIFF* t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  toff_t exif = 0;
  // The EXIF tags live in a directory of their own, and this tag of the main directory holds its
  // offset. TIFFReadEXIFDirectory then makes it the current one, so the TIFFGetField after it
  // looks there.
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exif));
  ASSERT_TRUE(TIFFReadEXIFDirectory(t, exif));
  float exposure = 0;  // libtiff hands EXIF rationals out as float
  EXPECT_TRUE(TIFFGetField(t, EXIFTAG_EXPOSURETIME, &exposure));
  EXPECT_NEAR(exposure, 0.004, 1e-7);
  TIFFClose(t);
  // The libtiff half has been checked by now, so a machine without exiftool ends here with a pass,
  // not with a skip.
  if (!have_tool("exiftool")) return;
  const std::string out = run("exiftool -v2 '" + path.string() + "' 2>&1");
  const struct {
    const char* tag;
    const char* format;
  } expected[] = {
      {"Model", "string"},
      {"Artist", "string"},
      {"ExposureTime", "rational64u"},
      {"DateTimeOriginal", "string"},
      {"UserComment", "undef"},
      {"ImageUniqueID", "string"},
      {"GPSVersionID", "int8u"},
      {"GPSLatitudeRef", "string"},
      {"GPSLatitude", "rational64u"},
      {"GPSLongitude", "rational64u"},
  };
  for (const auto& e : expected) {
    // The search includes " = " so that GPSLatitude does not stop at GPSLatitudeRef. The verbose
    // listing gives a tag's format on the line below its value, so the slice runs to the end of
    // the second line.
    const std::size_t at = out.find(std::string(e.tag) + " = ");
    ASSERT_NE(at, std::string::npos) << e.tag << "\n" << out;
    const std::size_t line_end = out.find('\n', out.find('\n', at) + 1);
    EXPECT_NE(out.substr(at, line_end - at).find(std::string(", ") + e.format), std::string::npos)
        << e.tag << ": " << out.substr(at, line_end - at);
  }
}

// Checks the grey test and the conversion on one picture, before and after it is made grey, and
// then on a deep and on an already grey one.
TEST(FennickGrey, CheckAndConvert) {
  Dib colour = make_image(24);
  EXPECT_EQ(fennick_checkgreyscale(colour.data()), 0);
  auto v = kimage::dib_view(&colour);
  for (int y = 0; y < v->height; ++y)
    for (int x = 0; x < v->width; ++x)
      v->row(y)[3 * x] = v->row(y)[3 * x + 1] = v->row(y)[3 * x + 2] = static_cast<std::uint8_t>(x + y);
  EXPECT_EQ(fennick_checkgreyscale(colour.data()), 1);
  auto* raw = static_cast<BITMAPINFOHEADER*>(fennick_convertgreyscale(colour.data(), 0));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->biBitCount, 8);
  EXPECT_EQ(std::memcmp(&raw->biCompression, "YYYY", 4), 0);
  // The pixels start right after the header: the converted block has no colour table, and the four
  // letters in biCompression mark it as grey samples.
  const auto* px = reinterpret_cast<const std::uint8_t*>(raw + 1);
  // Rows are 13 bytes with no padding to a multiple of four, so pixel 5 of row 2 is byte 31, and
  // its value is x + y = 7.
  EXPECT_EQ(px[13 * 2 + 5], 2 + 5);  // unpadded rows, bottom-up like the source
  Fennick_Free(raw);
  Dib deep = make_image(36);
  auto* deep_raw = static_cast<BITMAPINFOHEADER*>(fennick_convertgreyscale(deep.data(), 0));
  ASSERT_NE(deep_raw, nullptr);
  // The bit count of the result is that of one channel: 36 bits for three give 12.
  EXPECT_EQ(deep_raw->biBitCount, 12);
  Fennick_Free(deep_raw);
  // A picture that is 8-bit grey already has nothing to convert, and the answer is null, not a
  // copy.
  EXPECT_EQ(fennick_convertgreyscale(make_grey8().data(), 0), nullptr);
}

// Extensions are matched with or without the dot and in either case, and an unknown one gives -1.
// The extension list ends at an entry whose ext is null, and each format it names must have an
// info record; an id equal to the format count is out of range and gives null.
TEST(FennickTable, ExtensionsAndOptions) {
  EXPECT_EQ(Fennick_GetExtFmt(u".JPG"), kFennickJpeg);
  EXPECT_EQ(Fennick_GetExtFmt(u"tiff"), kFennickTiff);
  EXPECT_EQ(Fennick_GetExtFmt(u"kvq"), -1);
  int rows = 0;
  for (const FennickExtEntry* e = Fennick_ExtFmt(); e->ext; ++e, ++rows) ASSERT_NE(Fennick_GetFmtInfo(e->id), nullptr);
  EXPECT_GE(rows, 4);
  EXPECT_EQ(Fennick_GetFmtInfo(kFennickFormatCount), nullptr);
  EXPECT_FALSE(Fennick_GetFmtInfo(kFennickBmp)->caps & kCapLayerBlob);
  FormatOptions o{};
  ostrel_get_default(&o, kFennickJpeg);
  // Byte 6 of the options is the one the formats keep their setting in, which the next test reads
  // for each format; for JPEG the built-in value is 90.
  EXPECT_EQ(o.bytes[6], 90);
  EXPECT_EQ(ostrel_bDlg(kFennickBmp), 0);
}

// A format's default options: the built-in ones, and while the option dialogs are started the byte
// the user stored for the format (what every save, the quiet and captured ones too, starts from).
TEST(FennickOptions, StoredDefaultsHoldFromInitToFini) {
  const auto dir = std::filesystem::temp_directory_path() / ("fennick-ostrel-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  // The variable is set before the registry instance is reset, so the instance made after that
  // finds the test's folder and not the user's own settings.
  setenv("KESTRANE_CONFIG_DIR", dir.c_str(), 1);
  kbase::Registry::reset_instance();
  auto& store = kbase::SettingsStore::instance();
  store.set_root(u"Varnolt\\Kestrane", u"Kestrane");
  store.WriteProfileInt(u"ostrel", u"jpg", 70);
  store.WriteProfileInt(u"ostrel", u"png", 300);  // out of range: the built-in default stays
  const struct {
    std::int32_t format;
    // The two columns differ for JPEG alone: it has a stored value within range. PNG's 300 is
    // rejected, and TIFF and BMP have nothing stored, so those three keep the built-in value
    // throughout.
    int built_in, started;
  } cases[] = {{kFennickJpeg, 90, 70}, {kFennickPng, 7, 7}, {kFennickTiff, 1, 1}, {kFennickBmp, 0, 0}};
  auto defaults_are = [&](bool started) {
    for (const auto& c : cases) {
      FormatOptions o{};
      ASSERT_EQ(ostrel_get_default(&o, c.format), &o);
      EXPECT_EQ(o.bytes[6], started ? c.started : c.built_in) << c.format << (started ? " started" : " not started");
    }
  };
  // The order matters: the stored 70 is in place already, yet it must not count before ostrel_init
  // and must stop counting after ostrel_fini, so the same check runs three times.
  defaults_are(false);
  ASSERT_EQ(ostrel_init(kbase::Hive::CurrentUser, u"Varnolt", u"Kestrane"), 1);
  defaults_are(true);
  ostrel_fini();
  defaults_are(false);
  std::filesystem::remove_all(dir);
}

TEST(FennickThreads, ConcurrentEncodeAndDecode) {
  std::vector<std::thread> threads;
  // The threads count failures in an atomic instead of using gtest's macros; the total is read
  // after the joins, when no thread can change it.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 10; ++i) {
        // Starting at t makes the threads work on different formats at the same moment, and each
        // goes through the formats below kFennickDng in turn.
        const std::int32_t f = (t + i) % kFennickDng;  // the formats of ordinary pictures
        FennickInfo info{};
        info.format = f;
        std::strcpy(info.camera_model, "cam");
        std::vector<std::uint8_t> out;
        // Each thread has a width of its own, 50 to 53, so a picture that got mixed up between
        // threads is noticed by its width.
        const Dib src = make_image(24, 50 + t, 20 + i);
        if (!fennick::encode(src, info, out)) ++failures;
        Dib back = fennick::open_memory(out.data(), out.size(), nullptr);
        if (!back || back.width() != src.width()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// DNG holds raw pictures only, in the program's raw layout, and reads them back as they were.
TEST(FennickDng, RawMosaicsAndMonoRoundTripAndOtherPicturesAreRefused) {
  struct Case {
    const char* code;
    unsigned bits;
  };
  for (const Case c : {Case{"RGGB", 12}, Case{"GBRG", 8}, Case{"BGGR", 16}, Case{"YYYY", 10}}) {
    SCOPED_TRACE(c.code);
    const int w = 34, h = 21;
    // Samples of more than 8 bits take two bytes. The rows have no padding: 34 x 21 is 714 bytes
    // at 8 bits and 1428 above that.
    const std::size_t bytes = static_cast<std::size_t>(w) * h * (c.bits > 8 ? 2 : 1);
    Dib raw = Dib::allocate(40 + bytes);
    BITMAPINFOHEADER* hd = raw.header();
    hd->biSize = 40;
    hd->biWidth = w;
    hd->biHeight = h;
    hd->biPlanes = 1;
    hd->biBitCount = static_cast<std::uint16_t>(c.bits);
    // The four letters go into biCompression byte for byte. They name the mosaic pattern, or YYYY
    // for mono, and mark the block as raw samples instead of a bitmap.
    std::memcpy(&hd->biCompression, c.code, 4);
    for (std::size_t i = 0; i < bytes; ++i) raw.data()[40 + i] = static_cast<std::uint8_t>(i * 7 + i / 5);
    // Clears the bits a sample of this depth cannot have. The high byte is the second of each
    // pair, at 40 + i + 1: for 12 bits it is masked with 0x0F, for 10 bits with 0x03. At 8 and 16
    // bits each bit pattern is a valid sample.
    if (c.bits > 8 && c.bits < 16)
      for (std::size_t i = 0; i < bytes; i += 2)
        raw.data()[41 + i] &= static_cast<std::uint8_t>((1u << (c.bits - 8)) - 1);
    FennickInfo info{};
    info.format = kFennickDng;
    std::strcpy(info.camera_model, "cam");
    std::strcpy(info.capture_date, "2026-12-16T14:55:01");
    std::strcpy(info.observer, "Ada");
    std::strcpy(info.copyright, "Kestrane tests");
    std::strcpy(info.description, "a frame");
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(fennick::encode(raw, info, out)) << std::u16string(info.error_text).size();
    FennickInfo read{};
    // Asks for the samples as stored; the open without this hint, further down, gives a colour
    // picture instead.
    read.decode_hint = kFennickDecodeRaw;
    const Dib back = fennick::open_memory(out.data(), out.size(), &read);
    ASSERT_TRUE(back);
    EXPECT_EQ(read.format, kFennickDng);
    EXPECT_EQ(back.header()->biCompression, hd->biCompression);
    EXPECT_EQ(back.header()->biBitCount, c.bits);
    EXPECT_EQ(back.width(), w);
    EXPECT_EQ(back.height(), h);
    EXPECT_EQ(std::memcmp(back.data() + 40, raw.data() + 40, bytes), 0);
    // The C entry the save road uses takes the raw block as it is.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("dng-" + std::to_string(::getpid()) + ".dng");
    FennickInfo c_info = info;
    ASSERT_TRUE(Fennick_Save(file.u16string().c_str(), raw.data(), &c_info));
    FennickInfo raw_hint{};
    raw_hint.decode_hint = kFennickDecodeRaw;
    const Dib from_file = fennick::open_file(file, &raw_hint);
    // Without the hint: a colour picture every caller can show, 48 bits for deep samples.
    const Dib shown = fennick::open_file(file, nullptr);
    // Removed before the checks, so a failed ASSERT does not leave the file behind.
    std::filesystem::remove(file);
    ASSERT_TRUE(from_file);
    EXPECT_EQ(std::memcmp(from_file.data() + 40, raw.data() + 40, bytes), 0);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown.header()->biCompression, 0u);
    EXPECT_EQ(shown.bit_count(), c.bits > 8 ? 48u : 24u);
    EXPECT_EQ(shown.width(), w);
    FennickInfo png{};
    png.format = kFennickPng;
    // The refusal works both ways: a raw block cannot go into a PNG, and below an ordinary 24-bit
    // picture cannot go into a DNG, neither by CanSave's answer nor by encode itself.
    EXPECT_FALSE(Fennick_CanSave(raw.data(), &png));
  }
  const Dib rgb = make_image(24, 8, 8);
  FennickInfo info{};
  info.format = kFennickDng;
  EXPECT_FALSE(Fennick_CanSave(rgb.data(), &info));
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(fennick::encode(rgb, info, out));
  EXPECT_EQ(Fennick_GetExtFmt(u".DNG"), kFennickDng);
}
