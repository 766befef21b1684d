// The own image file: layout of each body checked byte by byte and by outside tools, the readers'
// refusals, and writes that never destroy an existing file.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

#include "files/kvq.h"
#include "outside/fennick/limits.h"
#include "platform/base/text.h"
#include "tests/support/limits.h"
#include "tests/support/test_files.h"

namespace {

kimage::Dib make_image(unsigned bits, int w = 7, int h = 5) {
  kimage::Dib d = kimage::Dib::create(w, h, bits);
  auto v = kimage::dib_view(&d);
  for (unsigned i = 0; i < v->entries; ++i) v->table[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 3), 0};
  for (int y = 0; y < h; ++y)
    for (std::size_t x = 0; x < v->stride; ++x)
      v->row(y)[x] = static_cast<std::uint8_t>(x * 7 + static_cast<std::size_t>(y) * 31);
  return d;
}

ImageSaveInfo info_for(std::int32_t mode, std::int32_t quality = 90) {
  ImageSaveInfo i{};
  i.kvq_mode = mode;
  i.kvq_jpeg_quality = quality;
  i.reserved = 1;
  return i;
}

bool same(const kimage::Dib& a, const kimage::Dib& b) {
  return a.size() == b.size() && a.size() > 40 && std::memcmp(a.data() + 40, b.data() + 40, a.size() - 40) == 0 &&
         a.width() == b.width() && a.height() == b.height() && a.bit_count() == b.bit_count();
}

std::string err(const KvqReadResult& r) { return kbase::u16_to_utf8(r.error); }

class KvqTest : public ::testing::Test {
 protected:
  ktest::TempDir dir_{"kvq_test"};
  std::filesystem::path file(const char* name) const { return dir_.path() / name; }
  const std::vector<std::uint8_t> blob_{1, 2, 3, 4, 5, 6, 7, 8, 9};
};

}  // namespace

TEST_F(KvqTest, PlainBodyLayout) {
  struct Case {
    unsigned bits;
    std::uint32_t offset;
  } cases[] = {{1, 62}, {4, 118}, {8, 1078}, {24, 54}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const kimage::Dib img = make_image(c.bits);
    ASSERT_TRUE(WriteKvqFile(file("p.kvq"), img, info_for(kKvqPlain), blob_.data(), blob_.size(), true));
    const auto bytes = ktest::read_bytes(file("p.kvq"));
    BITMAPFILEHEADER fh;
    std::memcpy(&fh, bytes.data(), 14);
    const std::uint32_t rows = ((7 * c.bits + 31) / 8 & ~3u) * 5;
    EXPECT_EQ(+fh.bfType, 0x4D42);
    EXPECT_EQ(+fh.bfOffBits, c.offset);
    EXPECT_EQ(+fh.bfSize, c.offset + rows);
    ASSERT_EQ(bytes.size(), +fh.bfSize + blob_.size());
    EXPECT_TRUE(std::equal(blob_.begin(), blob_.end(), bytes.end() - static_cast<std::ptrdiff_t>(blob_.size())));
    KvqReadResult r = ReadKvqFile(file("p.kvq"), true);
    ASSERT_TRUE(r.ok()) << err(r);
    EXPECT_EQ(r.mode, kKvqPlain);
    EXPECT_TRUE(same(r.image, img));
    EXPECT_EQ(r.blob, blob_);
    EXPECT_TRUE(same(read_dib_file(file("p.kvq")), img));
  }
}

TEST_F(KvqTest, CompressedBodyIsOneBzip2Stream) {
  const kimage::Dib img = make_image(24);
  ASSERT_TRUE(WriteKvqFile(file("c.kvq"), img, info_for(kKvqCompressed), blob_.data(), blob_.size(), true));
  KvqReadResult r = ReadKvqFile(file("c.kvq"), true);
  ASSERT_TRUE(r.ok()) << err(r);
  EXPECT_EQ(r.mode, kKvqCompressed);
  EXPECT_TRUE(same(r.image, img));
  EXPECT_EQ(r.blob, blob_);
  // The outside decompressor sees a BMP file, then the blob length and the blob.
  const std::string out = (dir_.path() / "c.raw").string();
  ASSERT_EQ(std::system(("bzip2 -dc '" + file("c.kvq").string() + "' > '" + out + "'").c_str()), 0);
  const auto raw = ktest::read_bytes(out);
  ASSERT_EQ(raw.size(), 54 + 24 * 5 + 4 + blob_.size());
  EXPECT_EQ(raw[0], 'B');
  EXPECT_EQ(raw[54 + 120], blob_.size());
  // Without layers the stream ends right after the pixels, and reading gives no blob.
  ASSERT_TRUE(WriteKvqFile(file("n.kvq"), img, info_for(kKvqCompressed), nullptr, 0, true));
  ASSERT_EQ(std::system(("bzip2 -dc '" + file("n.kvq").string() + "' > '" + out + "'").c_str()), 0);
  EXPECT_EQ(ktest::read_bytes(out).size(), 54u + 120);
  KvqReadResult n = ReadKvqFile(file("n.kvq"), true);
  ASSERT_TRUE(n.ok());
  EXPECT_TRUE(n.blob.empty());
  EXPECT_TRUE(same(read_dib_file(file("n.kvq")), img));
}

TEST_F(KvqTest, JpegBodyHeaderAndQualityClamp) {
  const kimage::Dib img = make_image(24, 32, 24);
  std::size_t sizes[2] = {};
  int k = 0;
  for (int q : {150, -5}) {
    ASSERT_TRUE(WriteKvqFile(file("j.kvq"), img, info_for(kKvqJpeg, q), blob_.data(), blob_.size(), true));
    const auto bytes = ktest::read_bytes(file("j.kvq"));
    EXPECT_EQ(std::memcmp(bytes.data(), "pjpjpjpjpj", 10), 0);
    std::uint32_t len;
    std::memcpy(&len, bytes.data() + 10, 4);
    ASSERT_EQ(bytes.size(), 14 + len + blob_.size());
    EXPECT_EQ(bytes[14], 0xFF);
    EXPECT_EQ(bytes[15], 0xD8);
    EXPECT_EQ(bytes[14 + len - 1], 0xD9);
    sizes[k++] = len;
    KvqReadResult r = ReadKvqFile(file("j.kvq"), true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.mode, kKvqJpeg);
    EXPECT_EQ(r.image.width(), 32);
    EXPECT_EQ(r.blob, blob_);
    EXPECT_TRUE(read_dib_file(file("j.kvq")));
  }
  EXPECT_GT(sizes[0], sizes[1]);  // 100 against the lowest quality
}

TEST_F(KvqTest, ReadersRefuseBadFiles) {
  const kimage::Dib img = make_image(24);
  ASSERT_TRUE(WriteKvqFile(file("ok.kvq"), img, info_for(kKvqPlain), nullptr, 0, false));
  const auto good = ktest::read_bytes(file("ok.kvq"));
  auto variant = [&](const char* name, auto edit) {
    auto b = good;
    edit(b);
    ktest::write_bytes(file(name), b);
    return file(name);
  };
  struct Case {
    const char* name;
    std::function<void(ktest::Bytes&)> edit;
    const char* view_error;
    bool free_reader_reads;
  } cases[] = {
      {"size.kvq", [](ktest::Bytes& b) { b[2] += 1; }, "Invalid file size", true},
      {"res.kvq", [](ktest::Bytes& b) { b[6] = 1; }, "Failed to read file", false},
      {"bits.kvq", [](ktest::Bytes& b) { b[14 + 14] = 16; }, "BitCount not supported", false},
      {"hdr.kvq", [](ktest::Bytes& b) { b[14] = 12; }, "Bad BITMAPINFOHEADER", false},
      {"cut.kvq", [](ktest::Bytes& b) { b.resize(b.size() - 30); }, "Failed to read file", false},
      {"tiny.kvq", [](ktest::Bytes& b) { b.resize(10); }, "Failed to read file", false},
      {"height.kvq", [](ktest::Bytes& b) { b[14 + 8] = 0xFF, b[14 + 9] = 0xFF, b[14 + 10] = 0xFF, b[14 + 11] = 0x7F; },
       "Bad BITMAPINFOHEADER", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = variant(c.name, c.edit);
    KvqReadResult r = ReadKvqFile(p, true);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(err(r), c.view_error);
    EXPECT_EQ(static_cast<bool>(read_dib_file(p)), c.free_reader_reads);
  }
  // A bzip2 stream whose first bytes are no BMP header.
  ASSERT_TRUE(WriteKvqFile(file("c.kvq"), img, info_for(kKvqCompressed), nullptr, 0, false));
  auto c = ktest::read_bytes(file("c.kvq"));
  ASSERT_EQ(std::system(("printf 'XXXXXXXXXXXXXXXXXXXXXX' | bzip2 > '" + file("s.kvq").string() + "'").c_str()), 0);
  EXPECT_EQ(err(ReadKvqFile(file("s.kvq"), true)), "Bad syntax");
  c.resize(c.size() / 2);
  ktest::write_bytes(file("ct.kvq"), c);
  EXPECT_EQ(err(ReadKvqFile(file("ct.kvq"), true)), "Failed to read file");
  EXPECT_FALSE(read_dib_file(file("ct.kvq")));
  // JPEG marker with a length beyond the file.
  ktest::write_bytes(file("jl.kvq"), {'p', 'j', 'p', 'j', 'p', 'j', 'p', 'j', 'p', 'j', 0xFF, 0xFF, 0, 0, 0xFF, 0xD8});
  KvqReadResult jl = ReadKvqFile(file("jl.kvq"), true);
  EXPECT_FALSE(jl.ok());
  EXPECT_TRUE(jl.error.empty());
  EXPECT_FALSE(ReadKvqFile(file("missing.kvq"), true).error.empty());
}

TEST_F(KvqTest, WriterRefusesAndKeepsTheOldFile) {
  ktest::write_bytes(file("keep.kvq"), {9, 9, 9});
  for (unsigned bits : {16u, 32u, 48u}) {
    EXPECT_FALSE(
        WriteKvqFile(file("keep.kvq"), kimage::Dib::create(4, 4, bits), info_for(kKvqPlain), nullptr, 0, true));
  }
  EXPECT_EQ(ktest::read_bytes(file("keep.kvq")), (ktest::Bytes{9, 9, 9}));
  EXPECT_FALSE(WriteKvqFile(dir_.path() / "none" / "x.kvq", make_image(8), info_for(kKvqPlain), nullptr, 0, true));
  // A short colour table is written full; the reader's block says so.
  kimage::Dib shortt = make_image(8);
  shortt.header()->biClrUsed = 0;
  ASSERT_TRUE(WriteKvqFile(file("t.kvq"), shortt, info_for(kKvqPlain), nullptr, 0, false));
  KvqReadResult r = ReadKvqFile(file("t.kvq"), false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.image.header()->biClrUsed, 256u);
  // A 24-bit header that claims a colour table: the block read back says none, so its rows are where
  // every pixel routine looks for them.
  ASSERT_TRUE(WriteKvqFile(file("c24.kvq"), make_image(24), info_for(kKvqPlain), nullptr, 0, false));
  auto c24 = ktest::read_bytes(file("c24.kvq"));
  c24[14 + 32] = 5;  // biClrUsed
  ktest::write_bytes(file("c24.kvq"), c24);
  const kimage::Dib view_read = std::move(ReadKvqFile(file("c24.kvq"), false).image);
  const kimage::Dib thumb_read = read_dib_file(file("c24.kvq"));
  for (const kimage::Dib* d : {&view_read, &thumb_read}) {
    ASSERT_TRUE(kimage::dib_view(d));
    EXPECT_TRUE(same(*d, make_image(24)));
  }
  // Without layers (astronomy edition) nothing follows the pixels.
  ASSERT_TRUE(WriteKvqFile(file("a.kvq"), make_image(24), info_for(kKvqPlain), blob_.data(), blob_.size(), false));
  EXPECT_EQ(ktest::read_bytes(file("a.kvq")).size(), 54u + 120);
}

// A compressed body unpacks to no more than its header promises and the picture limits allow, straight
// into the picture: a 1.5 KB file claiming 716 megapixels is refused from its header, an honest large
// one needs little more than its picture, and a cancelled open stops.
TEST_F(KvqTest, CompressedBodyIsBoundedAndUnpacksIntoThePicture) {
  auto bz_file = [&](const char* name, std::int32_t w, std::int32_t h) {
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = 54;
    BITMAPINFOHEADER ih{};
    ih.biSize = 40, ih.biWidth = w, ih.biHeight = h, ih.biPlanes = 1, ih.biBitCount = 24;
    fh.bfSize = static_cast<DWORD>(54 + (std::uint64_t(w) * 3 + 3) / 4 * 4 * std::uint64_t(h));
    ktest::Bytes raw(54);
    std::memcpy(raw.data(), &fh, 14);
    std::memcpy(raw.data() + 14, &ih, 40);
    raw.resize(raw.size() + 4096);  // the first rows; the stream ends long before the rest
    ktest::write_bytes(file("raw"), raw);
    const std::string cmd = "bzip2 -c '" + file("raw").string() + "' > '" + file(name).string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return file(name);
  };
  {
    const auto huge = bz_file("huge.kvq", 32768, 21845);  // 2 GiB of rows, within the body's size rule
    ktest::AddressSpaceLimit limit(std::uint64_t{64} << 20);
    EXPECT_EQ(err(ReadKvqFile(huge, true)), "The picture is larger than the program opens");
    EXPECT_FALSE(read_dib_file(huge));
  }
  const auto cut = bz_file("cut.kvq", 8192, 8192);  // within the limits, but the stream is short
  EXPECT_EQ(err(ReadKvqFile(cut, true)), "Failed to read file");

  const kimage::Dib flat = kimage::Dib::create(4096, 4096, 24);
  ASSERT_TRUE(WriteKvqFile(file("flat.kvq"), flat, info_for(kKvqCompressed), blob_.data(), blob_.size(), true));
  EXPECT_LT(ktest::read_bytes(file("flat.kvq")).size(), 4096u);
  {
    ktest::AddressSpaceLimit limit(flat.size() * 3 / 2);  // no room for a second copy of the body
    ASSERT_TRUE(limit.ok());
    const KvqReadResult r = ReadKvqFile(file("flat.kvq"), true);
    ASSERT_TRUE(r.ok()) << err(r);
    EXPECT_TRUE(same(r.image, flat));
    EXPECT_EQ(r.blob, blob_);
  }
  std::atomic<int> cancel{1};
  const fennick::OpenWatch watch(&cancel);
  EXPECT_FALSE(ReadKvqFile(file("flat.kvq"), true).ok());
}
