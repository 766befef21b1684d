// The preset file in its eleven versions, video stacking's sums and the watermark bitmap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "capture/capture_ids.h"
#include "capture/preset_file.h"
#include "capture/stacking.h"
#include "capture/video_tools.h"
#include "platform/base/crc32.h"

namespace fs = std::filesystem;
using namespace kcap;

namespace {
// Checks preset files, frame stacking and watermark bitmaps on byte buffers built in memory,
// mostly without touching the disk. The helpers lay out store names, records, checksums and BMP
// files by hand, so the tests can damage or age a single field and know what must follow. A preset
// file is a 16-byte id, a 64-byte store name, the records and a CRC of everything before it. Any
// hand-made change that should pass must therefore be sealed last.
PresetStoreName store_name(const char16_t* s) {
  PresetStoreName n{};
  // Puts the low byte of each character at an even place and leaves the odd ones zero, which is
  // little-endian UTF-16 for plain ASCII names: "M" becomes 4D 00. A name too long for the array
  // is cut.
  for (std::size_t i = 0; s[i] && 2 * i + 1 < n.size(); ++i) n[2 * i] = static_cast<std::uint8_t>(s[i]);
  return n;
}
PresetRecord named(const char16_t* name, std::uint8_t fill) {
  PresetRecord r;
  // The fill covers the whole record, so it must come before the name or it would wipe it out.
  r.fill(fill);
  set_preset_name(r, name);
  return r;
}
// Writes the CRC of all but the last four bytes into those four. Call it after the last edit and
// with a buffer of at least four bytes.
void seal(std::vector<std::uint8_t>& f) {
  const std::uint32_t c = kbase::crc32(f.data(), f.size() - 4);
  std::memcpy(f.data() + f.size() - 4, &c, 4);
}
std::uint32_t u32(const PresetRecord& r, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, r.data() + at, 4);
  return v;
}
}  // namespace

TEST(PresetFile, RoundTripAndEmptyList) {
  const PresetStoreName s = store_name(u"VXA101 RGB");
  const std::vector<PresetRecord> list = {named(u"Moon", 7), named(u"Deep sky", 9)};
  std::vector<PresetRecord> back;
  auto bytes = build_preset_file(s, list);
  // 80 bytes of header and 4 of CRC make 84; two records of 456 bytes bring the file to 996.
  ASSERT_EQ(bytes.size(), 84u + 2 * 456);
  ASSERT_EQ(parse_preset_file(bytes.data(), bytes.size(), s, back), kPresetOk);
  EXPECT_EQ(back, list);
  EXPECT_EQ(preset_name(back[1]), u"Deep sky");

  // An empty list is 84 bytes whose last four are the CRC of the first 80; it empties the list.
  auto empty = build_preset_file(s, {});
  ASSERT_EQ(empty.size(), 84u);
  std::uint32_t crc;
  std::memcpy(&crc, empty.data() + 80, 4);
  EXPECT_EQ(crc, kbase::crc32(empty.data(), 80));
  EXPECT_EQ(parse_preset_file(empty.data(), empty.size(), s, back), kPresetOk);
  EXPECT_TRUE(back.empty());
}

TEST(PresetFile, DamagedFilesAreRefusedAndTheListStays) {
  const PresetStoreName s = store_name(u"VXA101 RGB");
  const std::vector<PresetRecord> keep = {named(u"Kept", 1)};
  auto good = build_preset_file(s, {named(u"A", 2)});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int code;
  };
  std::vector<Case> cases;
  auto bad_crc = good;
  // Byte 100 lies inside the first record, which starts at 80. The file is not sealed again, so
  // the stored CRC no longer fits.
  bad_crc[100] ^= 1;
  cases.push_back({"checksum", bad_crc, kPresetBadFormat});
  auto bad_guid = good;
  bad_guid[0] ^= 1;
  cases.push_back({"guid", bad_guid, kPresetBadFormat});
  auto short_file = good;
  short_file.resize(good.size() - 10);
  cases.push_back({"short", short_file, kPresetBadFormat});
  // Another store is refused before the length or checksum is looked at.
  auto other = build_preset_file(store_name(u"VXA101 RGB WB"), {});
  // Three extra bytes spoil both the length and the checksum, so getting the other-store code
  // proves the order of the checks.
  other.resize(other.size() + 3);
  cases.push_back({"other store", other, kPresetOtherStore});
  // Twenty bytes are fewer than the 84 of an empty list, so there is not even a full header to
  // read.
  cases.push_back({"tiny", std::vector<std::uint8_t>(20, 0), kPresetBadFormat});
  for (auto& c : cases) {
    // Each case starts from a fresh copy, so a parser that clears or partly fills the list before
    // refusing the file is caught.
    std::vector<PresetRecord> list = keep;
    EXPECT_EQ(parse_preset_file(c.bytes.data(), c.bytes.size(), s, list), c.code) << c.what;
    EXPECT_EQ(list, keep) << c.what;
  }
}

TEST(PresetFile, OlderVersionsConvertWithTheirDefaults) {
  const PresetStoreName s = store_name(u"M");
  // Version 1 (376-byte records): 368..370 go to 416..418, then defaults A.
  std::vector<std::uint8_t> v1(84 + 376);
  const std::uint8_t guid1[16] = {0x5E, 0x00, 0xDF, 0x46, 0x10, 0x5A, 0x6D, 0x49,
                                  0xA8, 0xDB, 0x3D, 0x6E, 0xDC, 0x00, 0x74, 0x2D};
  std::memcpy(v1.data(), guid1, 16);
  std::memcpy(v1.data() + 16, s.data(), 64);
  // The values run from 1 to 251 and are never zero, so a byte that was not copied stands out, and
  // neighbours differ, so a copy that is off by one shows.
  for (std::size_t i = 0; i < 376; ++i) v1[80 + i] = static_cast<std::uint8_t>(i % 251 + 1);
  seal(v1);
  std::vector<PresetRecord> list;
  ASSERT_EQ(parse_preset_file(v1.data(), v1.size(), s, list), kPresetOk);
  ASSERT_EQ(list.size(), 1u);
  const PresetRecord& r = list[0];
  EXPECT_EQ(r[367], 367 % 251 + 1);
  // Old byte 368 holds 368 % 251 + 1 = 118 and must turn up at 416; byte 370 holds 120 and must be
  // at 418.
  EXPECT_EQ(r[416], 368 % 251 + 1);
  EXPECT_EQ(r[418], 370 % 251 + 1);
  // An old record ends at byte 375, so the values from here on at 400, 408, 421 and above are
  // supplied by the conversion.
  EXPECT_EQ(r[400], 1);
  EXPECT_EQ(r[421], 1);
  EXPECT_EQ(u32(r, 408), 5u);
  EXPECT_EQ(u32(r, 436), 350000u);
  EXPECT_EQ(u32(r, 440), 500u);
  EXPECT_EQ(r[450], 0);
  // Exported again it is the current version.
  auto again = build_preset_file(s, list);
  EXPECT_NE(std::memcmp(again.data(), guid1, 16), 0);
  // The single record grew from 376 to 456 bytes, so the file goes from 460 to 540.
  EXPECT_EQ(again.size(), 84u + 456);
}

TEST(PresetFile, ExportReplacesOnlyWhenWritten) {
  const fs::path dir = fs::path(K_BINARY_DIR) / "test-config" / ("capture-preset-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const PresetStoreName s = store_name(u"M");
  EXPECT_EQ(ExportPresetFile(dir / "a.pgt", s, {named(u"x", 3)}), kPresetOk);
  std::vector<PresetRecord> list;
  EXPECT_EQ(ImportPresetFile(dir / "a.pgt", s, list), kPresetOk);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(ImportPresetFile(dir / "missing.pgt", s, list), kPresetOpenFailed);
  // Export does not create missing folders; it reports that the file could not be opened.
  EXPECT_EQ(ExportPresetFile(dir / "no" / "such" / "b.pgt", s, {}), kPresetOpenFailed);
  fs::remove_all(dir);
}

TEST(Stacking, TwoFramesGiveTheirAverage) {
  BITMAPINFOHEADER h{};
  h.biSize = 40, h.biWidth = 3, h.biHeight = 2, h.biPlanes = 1, h.biBitCount = 24;
  StackingAccumulator acc;
  ASSERT_TRUE(acc.Begin(h));
  // frame_bytes is asked for after Begin, which is what gives the accumulator its picture size.
  std::vector<std::uint8_t> a(acc.frame_bytes(), 10), b(acc.frame_bytes(), 21);
  acc.Add(a.data());
  acc.Add(b.data());
  kimage::Dib out = acc.ToDib();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.width(), 3);
  // The exact mean is 15.5, and the half is dropped.
  EXPECT_EQ(kimage::dib_bits(&out)[0], 15);  // (10 + 21) / 2
  BITMAPINFOHEADER other = h;
  other.biWidth = 4;
  EXPECT_FALSE(acc.Matches(other));
  // The width is put back so that the depth of 32 bits is the only difference left to refuse.
  other.biWidth = 3;
  other.biBitCount = 32;
  EXPECT_FALSE(StackingAccumulator().Begin(other));
}

TEST(Stacking, MatcherUndoesAShift) {
  const int w = 64, hgt = 64;
  // Rows are padded to four bytes. Here 64 * 3 = 192 needs none, and the outer % 4 turns the 4
  // that would be added into 0.
  const std::size_t stride = w * 3 + (4 - (w * 3) % 4) % 4;
  std::vector<std::uint8_t> ref(stride * hgt), work(stride * hgt);
  // Mixing x and y gives a texture that varies both ways, so the matcher has something to lock on
  // to in each direction.
  auto pattern = [](int x, int y) { return static_cast<std::uint8_t>(((x * 7) ^ (y * 13)) * 3); };
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) {
      std::memset(&ref[stride * y + 3 * x], pattern(x, y), 3);
      std::memset(&work[stride * y + 3 * x], pattern(x - 3, y + 2), 3);  // shifted by (3, -2)
    }
  // The matcher moves the work picture in place, so the loop below compares that same buffer with
  // the reference. A negative result means failure.
  ASSERT_GE(trevo_matcher(work.data(), ref.data(), w, hgt), 0);
  // The outer 10 pixels are left out, because after the shift is undone the edge has no true
  // picture data to fill it.
  for (int y = 10; y < 50; ++y)
    for (int x = 10; x < 50; ++x) ASSERT_EQ(work[stride * y + 3 * x], ref[stride * y + 3 * x]) << x << "," << y;
}

namespace {
// Builds a BMP of 14 + 40 header bytes and padded rows. For 3x2 at 24 bits a row is (72 + 31) / 32
// * 4 = 12 bytes and the file 78. The two corner pixels are written after the general fill, which
// would otherwise cover them.
std::vector<std::uint8_t> bmp(int w, int h, int bits, std::uint8_t top_left, std::uint8_t other) {
  const std::size_t stride = ((bits * w + 31) / 32) * 4;
  std::vector<std::uint8_t> f(54 + stride * h, 0);
  f[0] = 'B', f[1] = 'M';
  const std::uint32_t off = 54, size = static_cast<std::uint32_t>(f.size());
  std::memcpy(&f[2], &size, 4);
  std::memcpy(&f[10], &off, 4);
  BITMAPINFOHEADER bh{};
  bh.biSize = 40, bh.biWidth = w, bh.biHeight = h, bh.biPlanes = 1, bh.biBitCount = static_cast<WORD>(bits);
  std::memcpy(&f[14], &bh, 40);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memset(&f[54 + stride * y + (bits / 8) * x], other, bits / 8);
  // Bottom-up: the top-left pixel starts the last stored row.
  std::memset(&f[54 + stride * (h - 1)], top_left, bits / 8);
  std::memset(&f[54], top_left, bits / 8);  // another pixel of the key colour, bottom-left
  return f;
}
}  // namespace

TEST(Watermark, KeyColourBecomesTransparent) {
  WatermarkError e;
  auto out = watermark_from_bmp(bmp(3, 2, 24, 0, 200), &e);
  ASSERT_EQ(e, WatermarkError::kNone);
  // The result has no file header: a 40-byte info header, then four bytes a pixel with the opacity
  // last.
  ASSERT_EQ(out.size(), 40u + 3 * 2 * 4);
  const std::uint8_t* px = out.data() + 40;
  EXPECT_EQ(px[3], 0);  // bottom-left: key colour, transparent
  EXPECT_EQ(px[4 + 3], 255);
  EXPECT_EQ(px[4], 200);
  const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(out.data());
  EXPECT_EQ(h->biBitCount, 32);
  EXPECT_EQ(h->biSizeImage, 0u);
}

TEST(Watermark, BadFilesAsTable) {
  auto truncated = bmp(8, 8, 24, 0, 1);
  // 60 bytes keep the full 54-byte header but just 6 of the 192 pixel bytes.
  truncated.resize(60);
  auto short_header = bmp(8, 8, 24, 0, 1);
  // 20 bytes end inside the info header, which runs from 14 to 54.
  short_header.resize(20);
  auto depth = bmp(8, 8, 24, 0, 1);
  // Byte 28 is the low byte of biBitCount, 14 bytes into the info header.
  depth[28] = 8;
  auto not_bmp = bmp(8, 8, 24, 0, 1);
  not_bmp[0] = 'X';
  const struct {
    const char* what;
    std::vector<std::uint8_t> f;
    WatermarkError e;
  } rows[] = {{"pixels short", truncated, WatermarkError::kUnreadable},
              {"header short", short_header, WatermarkError::kUnreadable},
              {"8 bits", depth, WatermarkError::kDepth},
              {"not BM", not_bmp, WatermarkError::kUnreadable}};
  for (const auto& r : rows) {
    WatermarkError e;
    EXPECT_TRUE(watermark_from_bmp(r.f, &e).empty()) << r.what;
    EXPECT_EQ(e, r.e) << r.what;
  }
  WatermarkError e;
  EXPECT_EQ(watermark_from_bmp(bmp(2, 2, 32, 5, 6), &e).size(), 40u + 16);
}

TEST(Watermark, DialogReadsPixelsWhereTheFileHeaderSaysTheyStart) {
  // A valid file with four spare bytes between the info header and the pixels.
  std::vector<std::uint8_t> f = bmp(3, 2, 24, 0, 200);
  // A reader that assumed the pixels start at 54 would take these 0x77 bytes for the first pixel,
  // and the colour checks below would fail.
  f.insert(f.begin() + 54, 4, 0x77);
  const std::uint32_t off = 58, size = static_cast<std::uint32_t>(f.size());
  std::memcpy(&f[2], &size, 4);
  std::memcpy(&f[10], &off, 4);
  int e = -1;
  // Passing an int pointer picks a different overload from the WatermarkError tests above.
  const std::vector<std::uint8_t> out = kcap::watermark_from_bmp(f, &e);
  ASSERT_EQ(e, kWatermarkOk);
  ASSERT_EQ(out.size(), 40u + 3 * 2 * 4);
  const std::uint8_t* px = out.data() + 40;
  EXPECT_EQ(px[3], 0);  // the key colour stays transparent
  EXPECT_EQ(px[4], 200);
  EXPECT_EQ(px[4 + 3], 255);
}

TEST(Stacking, StartFailureNamesTheFile) {
  // The message must carry the full path, not just the file name.
  EXPECT_TRUE(stacking_start_failed_text("/videos/broken.avi").contains(QStringLiteral("/videos/broken.avi")));
}
