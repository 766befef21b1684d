// FITS files we write, checked by fitsverify and read back by astropy; our reader on files of both.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "camera_sdk/include/quilmar.h"
#include "files/fits.h"
#include "files/fits_check.h"
#include "files/ser.h"
#include "tests/support/limits.h"
#include "tests/support/test_files.h"

namespace {

std::string run(const std::string& cmd, int* code = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (code) *code = WEXITSTATUS(rc);
  return out;
}

bool have_astropy() {
  int rc = 1;
  run("/usr/bin/python3 -c 'import astropy, numpy'", &rc);
  return rc == 0;
}

bool have_fitsverify() { return !run("command -v fitsverify").empty(); }

// fitsverify's verdict: no errors and no warnings.
void expect_verified(const std::filesystem::path& p) {
  if (!have_fitsverify()) return;
  int rc = 0;
  const std::string out = run("fitsverify '" + p.string() + "'", &rc);
  EXPECT_NE(out.find("found 0 warning(s) and 0 error(s)"), std::string::npos) << out;
  EXPECT_EQ(rc, 0) << out;
}

// Runs python with astropy on the file; the script's stdout.
std::string astropy(const std::filesystem::path& p, const std::string& body) {
  const std::string script =
      "import sys, numpy as np\nfrom astropy.io import fits\n"
      "hdul = fits.open(sys.argv[1])\n"
      "hdu = next(h for h in hdul if h.data is not None)\n"
      "d = hdu.data\nh = hdu.header\n" +
      body;
  const auto sp = p.string() + ".py";
  std::ofstream(sp) << script;
  return run("/usr/bin/python3 '" + sp + "' '" + p.string() + "'");
}

// A bottom-up unpadded raw block with the code in biCompression.
kimage::Dib make_raw(const char (&code)[5], int w, int h, unsigned bits) {
  const std::size_t bps = bits > 8 ? 2 : 1;
  kimage::Dib d = kimage::Dib::allocate(40 + bps * static_cast<std::size_t>(w * h));
  auto* hd = d.header();
  hd->biSize = 40, hd->biWidth = w, hd->biHeight = h, hd->biPlanes = 1, hd->biBitCount = static_cast<WORD>(bits);
  hd->biCompression = fourcc(code);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Value of the top-down row (h - 1 - y) so the file's first row holds the top.
      const unsigned v = static_cast<unsigned>((h - 1 - y) * 100 + x) & ((1u << bits) - 1);
      if (bps == 2) reinterpret_cast<std::uint16_t*>(d.data() + 40)[y * w + x] = static_cast<std::uint16_t>(v);
      else d.data()[40 + static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(v);
    }
  return d;
}

class FitsTest : public ::testing::Test {
 protected:
  void SetUp() override { set_demosaic(&Quilmar_deBayerV2); }
  ktest::TempDir dir_{"fits_test"};
  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
};

}  // namespace

TEST_F(FitsTest, RawMosaicStretchAndBayerKeywords) {
  if (!have_astropy()) GTEST_SKIP() << "astropy missing";
  struct Case {
    const char* code;
    int stretch;
    const char* expect;
  } cases[] = {
      {"RGGB", 1, "RGGB 0 0 None 32768 16"}, {"RGGB", 0, "RGGB 0 0 12 32768 1"},
      {"GRBG", 1, "GRBG 0 1 None 32768 16"}, {"GBRG", 1, "GBRG 1 0 None 32768 16"},
      {"BGGR", 1, "BGGR 1 1 None 32768 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " stretch " + std::to_string(c.stretch));
    char code[5];
    std::memcpy(code, c.code, 5);
    const auto path = file(std::string("raw_") + c.code + std::to_string(c.stretch) + ".fits");
    FitsWriteArgs a;
    a.stretch = c.stretch;
    ASSERT_EQ(WriteFitsBayer(path, make_raw(code, 6, 4, 12), a), 0);
    expect_verified(path);
    const std::string out = astropy(
        path,
        "print(h['BAYERPAT'], h['BAYOFFX'], h['BAYOFFY'], h.get('BITDEPTH'), h['BZERO'], "
        "int(d[1][2]) // (1 if h.get('BITDEPTH') else 1) // 102 if h.get('BITDEPTH') else int(d[1][2]) // 102)");
    EXPECT_NE(out.find(c.expect), std::string::npos) << out;
  }
}

TEST_F(FitsTest, ImagesReadBackIdenticallyInAstropyAndOurReader) {
  if (!have_astropy()) GTEST_SKIP() << "astropy missing";
  // 24-bit colour, 48-bit colour, 8-bit grey: planes R, G, B, first row the top.
  for (unsigned bits : {24u, 48u, 8u}) {
    SCOPED_TRACE(bits);
    kimage::Dib img = kimage::Dib::create(5, 3, bits);
    auto v = kimage::dib_view(&img);
    if (bits == 8)
      for (unsigned i = 0; i < 256; ++i) v->table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const int top = 2 - y;  // Dib row y is image row 2 - y
        if (bits == 8) v->row(y)[x] = static_cast<std::uint8_t>(top * 10 + x);
        else if (bits == 24)
          for (int c = 0; c < 3; ++c) v->row(y)[3 * x + c] = static_cast<std::uint8_t>(top * 10 + x + 100 * (2 - c));
        else
          for (int c = 0; c < 3; ++c)
            reinterpret_cast<std::uint16_t*>(v->row(y))[3 * x + c] =
                static_cast<std::uint16_t>(top * 10 + x + 1000 * (2 - c));
      }
    const auto path = file("img" + std::to_string(bits) + ".fits");
    ASSERT_EQ(WriteFitsImage(path, img, FitsWriteArgs{}, false), 0);
    expect_verified(path);
    const std::string out = astropy(path, "print(d.shape, int(d.flat[0]), int(d.flat[d.size - 1]), h.get('COLORTYP'))");
    const char* expect = bits == 8 ? "(3, 5) 0 24 None" : bits == 24 ? "(3, 3, 5) 0 224 RGB" : "(3, 3, 5) 0 2024 RGB";
    EXPECT_NE(out.find(expect), std::string::npos) << out;
    kimage::Dib back = ReadFitsImage(path);
    ASSERT_TRUE(back);
    auto b = kimage::dib_view(&back);
    EXPECT_EQ(b->bits, bits == 48 ? 48u : 24u);
    if (bits == 8) {
      EXPECT_EQ(b->row(2)[3 * 4], 4);   // top row, last pixel
      EXPECT_EQ(b->row(0)[0 + 1], 20);  // bottom row, green of the first pixel
    } else {
      EXPECT_TRUE(std::memcmp(b->row(0), v->row(0), bits / 8 * 5) == 0);
      EXPECT_TRUE(std::memcmp(b->row(2), v->row(2), bits / 8 * 5) == 0);
    }
  }
}

TEST_F(FitsTest, TileCompressedFilesReadBack) {
  kimage::Dib img = kimage::Dib::create(40, 30, 48);
  auto v = kimage::dib_view(&img);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x)
      reinterpret_cast<std::uint16_t*>(v->row(y))[x] = static_cast<std::uint16_t>(x * 300 + y);
  for (int comp : {kFitsGzip, kFitsRice, kFitsHcompress}) {
    SCOPED_TRACE(comp);
    FitsWriteArgs a;
    a.compression = comp;
    const auto path = file("c" + std::to_string(comp) + ".fits");
    ASSERT_EQ(WriteFitsImage(path, img, a, false), 0);
    expect_verified(path);
    kimage::Dib back = ReadFitsImage(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::memcmp(kimage::dib_view(&back)->pixels, v->pixels, v->stride * 30) == 0);
  }
  // Bayer through a compressed file, demosaiced by the SDK in the right phase: red sites only.
  kimage::Dib raw = make_raw("RGGB", 8, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) raw.data()[40 + y * 8 + x] = ((7 - y) % 2 == 0 && x % 2 == 0) ? 200 : 0;
  FitsWriteArgs a;
  a.compression = kFitsRice;
  ASSERT_EQ(WriteFitsBayer(file("b.fits"), raw, a), 0);
  kimage::Dib rgb = ReadFitsImage(file("b.fits"));
  ASSERT_TRUE(rgb);
  const std::uint8_t* px = kimage::dib_view(&rgb)->row(4) + 3 * 3;
  EXPECT_GT(px[2], 150);
  EXPECT_LT(px[1], 20);
  EXPECT_LT(px[0], 20);
}

// CFITSIO divides by the tile sizes while it counts the HDUs; damaged sizes must be refused before.
TEST_F(FitsTest, DamagedTileSizesAreRefusedPlainAndGzipped) {
  kimage::Dib img = kimage::Dib::create(8, 6, 24);
  FitsWriteArgs a;
  a.compression = kFitsRice;
  ASSERT_EQ(WriteFitsImage(file("c.fits"), img, a, false), 0);
  std::string bytes;
  {
    std::ifstream in(file("c.fits"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto card = [](const std::string& key, const std::string& value) {
    std::string c = key;
    c.resize(8, ' ');
    c += "= " + std::string(20 - std::min<std::size_t>(20, value.size()), ' ') + value;
    c.resize(80, ' ');
    return c;
  };
  const auto with = [&](std::initializer_list<std::pair<std::string, std::string>> cards) {
    std::string b = bytes;
    for (const auto& [key, replacement] : cards) {
      std::string k = key;
      k.resize(8, ' ');
      std::size_t at = 0;
      while (at < b.size() && b.compare(at, 8, k) != 0) at += 80;
      EXPECT_LT(at, b.size()) << key;
      if (at < b.size()) b.replace(at, 80, replacement);
    }
    return b;
  };
  const std::string comment = std::string("COMMENT").append(73, ' ');
  const struct {
    const char* name;
    std::string bytes;
    bool reads;
  } cases[] = {
      {"intact", bytes, true},
      {"tile 0", with({{"ZTILE2", card("ZTILE2", "0")}}), false},
      {"tile 0 quoted", with({{"ZTILE1", card("ZTILE1", "'0'")}}), false},
      {"no tile, axis 0", with({{"ZTILE1", comment}, {"ZNAXIS1", card("ZNAXIS1", "0")}}), false},
      // CFITSIO aborts on numbers it cannot read, in any HDU: refused before it parses them.
      {"ZBITPIX of 55 letters", with({{"ZBITPIX", card("ZBITPIX", std::string(55, 'A'))}}), false},
      {"ZBITPIX of quoted letters", with({{"ZBITPIX", card("ZBITPIX", "'" + std::string(55, 'A') + "'")}}), false},
      {"ZTILE1 beyond 64 bits", with({{"ZTILE1", card("ZTILE1", std::string(30, '1'))}}), false},
      {"BITPIX of the primary HDU", with({{"BITPIX", card("BITPIX", std::string(40, '9'))}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file("d.fits"), std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(static_cast<bool>(ReadFitsImage(file("d.fits"))), c.reads);
    ASSERT_EQ(std::system(("gzip -cf " + file("d.fits").string() + " > " + file("d.fits.gz").string()).c_str()), 0);
    EXPECT_EQ(static_cast<bool>(ReadFitsImage(file("d.fits.gz"))), c.reads);
  }
}

namespace {

// The numbers of a header's cards and where its data starts: enough to find a compressed image's tiles.
struct HeaderAt {
  std::size_t data = 0;
  std::map<std::string, long long> values;
};
HeaderAt header_at(const std::string& b, std::size_t at) {
  HeaderAt h;
  for (std::size_t c = at; c + 80 <= b.size(); c += 80) {
    std::string key = b.substr(c, 8);
    key.erase(key.find_last_not_of(' ') + 1);
    if (key == "END") {
      h.data = (c / 2880 + 1) * 2880;
      break;
    }
    if (b.compare(c + 8, 2, "= ") == 0) h.values[key] = std::atoll(b.substr(c + 10, 20).c_str());
  }
  return h;
}

std::uint32_t be32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

// Damaged and forged files are refused, with the reason, before CFITSIO or the reader allocates or
// decodes what they claim; a gzip wrapping is unpacked here, whatever its trailer says.
TEST_F(FitsTest, DamagedAndForgedFilesAreRefusedBeforeTheyCost) {
  kimage::Dib img = kimage::Dib::create(64, 32, 48);
  auto v = kimage::dib_view(&img);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 192; ++x)
      reinterpret_cast<std::uint16_t*>(v->row(y))[x] = static_cast<std::uint16_t>(x * 977 + y * 31);
  FitsWriteArgs a;
  a.compression = kFitsRice;
  ASSERT_EQ(WriteFitsImage(file("r.fits"), img, a, false), 0);
  std::string rice;
  {
    std::ifstream in(file("r.fits"), std::ios::binary);
    rice.assign(std::istreambuf_iterator<char>(in), {});
  }
  const HeaderAt ext = header_at(rice, header_at(rice, 0).data);
  const std::size_t table = static_cast<std::size_t>(ext.values.at("NAXIS1") * ext.values.at("NAXIS2"));
  const std::size_t heap =
      ext.data + (ext.values.count("THEAP") ? static_cast<std::size_t>(ext.values.at("THEAP")) : table);
  const std::uint32_t count = be32_at(rice, ext.data), offset = be32_at(rice, ext.data + 4);
  ASSERT_GT(count, 4u);
  // The first tile: code choice 0 after the first sample, then only zero bits, so the decoder runs on
  // into the next tile's bytes looking for a one bit.
  std::string zero_run = rice;
  zero_run[heap + offset + 2] = 0x10;
  std::fill(zero_run.begin() + static_cast<long>(heap + offset + 3),
            zero_run.begin() + static_cast<long>(heap + offset + count), 0);
  std::string outside = rice;  // the first tile's offset far beyond the heap
  outside[ext.data + 4] = 0x10;
  // The same with its compressed-image flag written "T)": CFITSIO reads the tiles by the first letter,
  // and a first tile claiming 2 GiB.
  std::string loose_flag = outside;
  const std::size_t zimage = loose_flag.find("ZIMAGE  =");
  ASSERT_NE(zimage, std::string::npos);
  ASSERT_EQ(loose_flag[zimage + 29], 'T');
  loose_flag[zimage + 30] = ')';
  loose_flag[ext.data] = 0x7f;
  // A tile size repeated with a value that is no number: CFITSIO reads on from its last card and may
  // take the repeat (and then divides by it).
  std::string repeated = rice;
  {
    const std::size_t ext_at = header_at(rice, 0).data;
    std::size_t end = ext_at;
    while (repeated.compare(end, 8, "END     ") != 0) end += 80;
    ASSERT_LT(end + 80, ext.data);  // room for one more card before the data
    std::string card = "ZTILE2  = 'BYTEPIX '";
    card.resize(80, ' ');
    repeated.replace(end, 80, card);
    repeated.replace(end + 80, 3, "END");
  }
  // "ZTILE1  =0   64": CFITSIO reads it as a value card (a tile size of 0, then a division by zero).
  std::string tight = rice;
  {
    const std::size_t ztile1 = tight.find("ZTILE1  = ");
    ASSERT_NE(ztile1, std::string::npos);
    tight[ztile1 + 9] = '0';
  }
  // A compressed sample kind of 0, which CFITSIO sizes its tile buffers by.
  std::string no_kind = rice;
  {
    const std::size_t zbitpix = no_kind.find("ZBITPIX =");
    ASSERT_NE(zbitpix, std::string::npos);
    no_kind.replace(zbitpix + 28, 2, "00");
  }

  // One card of the compressed image's header with another value: counts of axes and of fields that
  // CFITSIO, and the checks before it, would walk or allocate for.
  const auto ext_card = [&](const char* key, const char* value) {
    std::string b = rice;
    std::string k = key;
    k.resize(8, ' ');
    std::size_t at = header_at(rice, 0).data;
    while (at < ext.data && b.compare(at, 8, k) != 0) at += 80;
    EXPECT_LT(at, ext.data) << key;
    std::string c = k + "= " + std::string(20 - std::strlen(value), ' ') + value;
    c.resize(80, ' ');
    if (at < ext.data) b.replace(at, 80, c);
    return b;
  };

  std::string forged(2880, ' ');  // 16384 x 16384 16-bit samples claimed, 2000 bytes there
  const char* cards[] = {"SIMPLE  =                    T", "BITPIX  =                   16",
                         "NAXIS   =                    2", "NAXIS1  =                16384",
                         "NAXIS2  =                16384", "END"};
  for (std::size_t i = 0; i < std::size(cards); ++i) forged.replace(80 * i, std::strlen(cards[i]), cards[i]);
  forged.append(2000, '\0');

  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"rice tile read beyond its bytes", zero_run, "tile is damaged"},
      {"tile outside the heap", outside, "outside its heap"},
      {"tile outside the heap, flag read by its first letter", loose_flag, "outside its heap"},
      {"tile size repeated as text", repeated, "malformed number in ZTILE2"},
      {"compressed samples of no kind", no_kind, "invalid ZBITPIX"},
      {"tile size without the space after its =", tight, "malformed number in ZTILE1"},
      {"data larger than the file", forged, "shorter than its header"},
      {"2^31 - 1 compressed axes", ext_card("ZNAXIS", "2147483647"), "invalid ZNAXIS"},
      {"2^32 - 1 compressed axes", ext_card("ZNAXIS", "4294967295"), "invalid ZNAXIS"},
      {"2^31 - 1 table fields", ext_card("TFIELDS", "2147483647"), "invalid TFIELDS"},
      {"a million table fields", ext_card("TFIELDS", "1000000"), "invalid TFIELDS"},
      {"-1 table fields", ext_card("TFIELDS", "-1"), "invalid TFIELDS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool gz : {false, true}) {
      std::ofstream(file("d.fits"), std::ios::binary | std::ios::trunc) << c.bytes;
      if (gz) {
        ASSERT_EQ(std::system(("gzip -f " + file("d.fits").string()).c_str()), 0);
      }
      std::string why;
      {
        ktest::AddressSpaceLimit limit(std::uint64_t{256} << 20);  // the claims need more
        EXPECT_FALSE(ReadFitsImage(file(gz ? "d.fits.gz" : "d.fits"), &why));
      }
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }

  // A gzip file whose trailer claims 4 GiB (bytes after the stream, which gzip readers skip) is read
  // in what it really holds.
  ASSERT_EQ(WriteFitsImage(file("s.fits"), kimage::Dib::create(8, 6, 24), FitsWriteArgs{}, false), 0);
  ASSERT_EQ(std::system(("gzip -f " + file("s.fits").string()).c_str()), 0);
  { std::ofstream(file("s.fits.gz"), std::ios::binary | std::ios::app) << std::string("\xf0\xff\xff\xff", 4); }
  EXPECT_LT(std::filesystem::file_size(file("s.fits.gz")), 1024u);
  std::string why;
  {
    ktest::AddressSpaceLimit limit(std::uint64_t{1} << 30);
    EXPECT_TRUE(ReadFitsImage(file("s.fits.gz"), &why)) << why;
  }
}

// A gzip file that unpacks past the cap (64 MiB here, 1 GiB in the reader) is refused there without
// holding more than the cap meanwhile: the buffer grows by remapping, never into a second block, and
// is given back at once. A real file whose unpacking takes several steps of growth, in two gzip
// members, reads back as its plain form does.
TEST_F(FitsTest, GzipBombIsRefusedAtTheCapWithinItAndRealFilesStillRead) {
  // Five members of 16 MiB of zeros, each about 16 KB.
  ASSERT_EQ(std::system(("head -c 16777216 /dev/zero | gzip -c > " + file("m.gz").string()).c_str()), 0);
  const ktest::Bytes member = ktest::read_bytes(file("m.gz"));
  {
    std::ofstream out(file("bomb.fits.gz"), std::ios::binary);
    for (int i = 0; i < 5; ++i)
      out.write(reinterpret_cast<const char*>(member.data()), static_cast<long>(member.size()));
  }
  {
    constexpr std::uint64_t cap = std::uint64_t{64} << 20;
    kfits::FitsSource source;
    std::string why;
    {
      ktest::AddressSpaceLimit limit(cap + (std::uint64_t{8} << 20));
      ASSERT_TRUE(limit.ok());
      EXPECT_FALSE(source.open(file("bomb.fits.gz"), why, cap));
    }
    EXPECT_NE(why.find("larger than 64 MiB"), std::string::npos) << why;
    EXPECT_EQ(source.unpacked().capacity(), 0u);  // given back at once
  }
  kimage::Dib img = kimage::Dib::create(1500, 1000, 48);  // 9 MB unpacked
  auto v = kimage::dib_view(&img);
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 4500; ++x)
      reinterpret_cast<std::uint16_t*>(v->row(y))[x] = static_cast<std::uint16_t>(x * 7919 + y * 104729);
  ASSERT_EQ(WriteFitsImage(file("p.fits"), img, FitsWriteArgs{}, false), 0);
  const std::string p = file("p.fits").string();
  ASSERT_EQ(std::system(
                ("(head -c 1440000 " + p + " | gzip -c; tail -c +1440001 " + p + " | gzip -c) > " + p + ".gz").c_str()),
            0);
  kfits::FitsSource source;
  std::string why;
  ASSERT_TRUE(source.open(file("p.fits.gz"), why)) << why;
  EXPECT_EQ(source.size(), std::filesystem::file_size(file("p.fits")));
  EXPECT_LT(source.unpacked().capacity() - source.size(), 4096u);  // the growth's spare room given back
  const kimage::Dib plain = ReadFitsImage(file("p.fits"));
  const kimage::Dib packed = ReadFitsImage(file("p.fits.gz"), &why);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(packed) << why;
  ASSERT_EQ(packed.size(), plain.size());
  EXPECT_EQ(std::memcmp(packed.data(), plain.data(), plain.size()), 0);
}

TEST_F(FitsTest, GreyCheckAndRefusals) {
  kimage::Dib grey = kimage::Dib::create(4, 4, 24);
  auto v = kimage::dib_view(&grey);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) v->row(y)[x] = static_cast<std::uint8_t>(y * 4 + x / 3);
  ASSERT_EQ(WriteFitsImage(file("g.fits"), grey, FitsWriteArgs{}, true), 0);
  if (have_astropy()) {
    const std::string out = astropy(file("g.fits"), "print(d.shape, d.dtype, h.get('COLORTYP'))");
    EXPECT_NE(out.find("(4, 4) uint8 None"), std::string::npos) << out;
  }
  kimage::Dib pal = kimage::Dib::create(4, 4, 8);
  kimage::dib_view(&pal)->table[1] = RGBQUAD{0, 0, 255, 0};
  EXPECT_EQ(WriteFitsImage(file("p.fits"), pal, FitsWriteArgs{}, false), E_NOTIMPL);
  EXPECT_EQ(WriteFitsImage(file("p.fits"), kimage::Dib::create(4, 4, 32), FitsWriteArgs{}, false), E_NOTIMPL);
  EXPECT_EQ(WriteFitsImage(file("p.fits"), kimage::Dib::create(4, 4, 16), FitsWriteArgs{}, false), E_NOTIMPL);
  EXPECT_FALSE(std::filesystem::exists(file("p.fits")));
}

TEST_F(FitsTest, ReaderRefusesWhatItCannotShow) {
  if (!have_astropy()) GTEST_SKIP() << "astropy missing";
  const std::string make = R"PY(
import sys, numpy as np
from astropy.io import fits
d = sys.argv[1]
fits.PrimaryHDU(np.zeros((4, 5), dtype=np.float32)).writeto(d + '/f32.fits', overwrite=True)
fits.PrimaryHDU(np.zeros((4, 4, 5), dtype=np.uint8)).writeto(d + '/n4.fits', overwrite=True)
fits.PrimaryHDU(np.arange(20, dtype=np.int16).reshape(4, 5) - 5).writeto(d + '/s16.fits', overwrite=True)
# Legal (up to 999 axes) and read by astropy, but more axes than numpy, and CFITSIO, can take.
cards = [fits.Card('SIMPLE', True), fits.Card('BITPIX', 8), fits.Card('NAXIS', 110)]
cards += [fits.Card('NAXIS%d' % i, 2 if i <= 2 else 1) for i in range(1, 111)]
head = ''.join(c.image for c in cards) + 'END'.ljust(80)
open(d + '/n110.fits', 'wb').write((head + ' ' * (-len(head) % 2880)).encode() + bytes(2880))
with fits.open(d + '/n110.fits') as f:
    assert f[0].header['NAXIS'] == 110 and f[0].header['NAXIS110'] == 1
)PY";
  std::ofstream(file("make.py")) << make;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + file("make.py").string() + " " + dir_.path().string()).c_str()), 0);
  EXPECT_FALSE(ReadFitsImage(file("f32.fits")));
  EXPECT_FALSE(ReadFitsImage(file("n4.fits")));
  std::string why;
  EXPECT_FALSE(ReadFitsImage(file("n110.fits"), &why));  // before CFITSIO, which dies opening it
  EXPECT_NE(why.find("110 axes"), std::string::npos) << why;
  EXPECT_FALSE(ReadFitsImage(file("missing.fits")));
  kimage::Dib s16 = ReadFitsImage(file("s16.fits"));  // negative samples clamp to 0
  ASSERT_TRUE(s16);
  EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(kimage::dib_view(&s16)->row(3))[0], 0);
  // Truncated files are refused.
  ASSERT_EQ(WriteFitsImage(file("t.fits"), kimage::Dib::create(60, 60, 24), FitsWriteArgs{}, false), 0);
  std::filesystem::resize_file(file("t.fits"), 4000);
  EXPECT_FALSE(ReadFitsImage(file("t.fits")));
}

TEST_F(FitsTest, KeywordsFollowTheStoreAndStayValidCards) {
  if (!have_astropy()) GTEST_SKIP() << "astropy missing";
  MetadataStore store;
  store.InitDefaults(true);
  store.Find(u"exptime").enabled = 0;
  store.Find(u"observer").value = u"Caf\u00e9 Team";
  store.Find(u"comment").value = u"first light";
  store.Find(u"latitude").value = u"12.30.15S";
  store.Find(u"longitude").value = u"abc";
  store.Find(u"focal").value = u"1200.5";
  ASSERT_TRUE(store.AddUserKey(u"focus", u"3200", kUserKeyInt, true));
  EXPECT_FALSE(store.AddUserKey(u"bzero", u"0", kUserKeyInt, true));
  EXPECT_FALSE(store.AddUserKey(u"date-obs", u"x", kUserKeyStr, true));
  FitsWriteArgs a;
  a.write_keywords = true;
  a.store = &store;
  a.exposure = 0.5;
  a.gain = 100;
  a.model = "VXH808";
  a.binning = 2;
  a.capture_date = "2024-05-01T10:20:30";
  a.sensor_temperature = "-10.5";
  a.time_stamp = 123456789012ull;
  a.sequence = 4;
  const auto path = file("k[1](x).fits");  // filter syntax is never applied to our names
  ASSERT_EQ(WriteFitsImage(path, kimage::Dib::create(8, 8, 24), a, false), 0);
  ASSERT_TRUE(std::filesystem::exists(path));
  // fitsverify itself would read the brackets as a filter: check a copy under a plain name.
  std::filesystem::copy_file(path, file("plain.fits"));
  expect_verified(file("plain.fits"));
  const std::string out = astropy(
      path,
      "print('EXPTIME' in h, h['EXPOSURE'], h['GAIN'], h['INSTRUME'], h['XBINNING'], h['YBINNING'], h['CCD-TEMP'])\n"
      "print(h['OBSERVER'], h['LATITUDE'], 'LONGITUD' in h, h['FOCALLEN'], h['FOCUS'], h['TIMESTAM'], h['SEQUENCE'])\n"
      "print(list(h['COMMENT']), h['DATE-OBS'], h['BZERO'] if 'BZERO' in h else 'nobzero', h['CREATOR'])\n");
  EXPECT_NE(out.find("False 0.5 100 VXH808 2 2 -10.5"), std::string::npos) << out;
  EXPECT_NE(out.find("Caf? Team -12.50416666"), std::string::npos) << out;
  EXPECT_NE(out.find("False 1200.5 3200 123456789012 4"), std::string::npos) << out;
  EXPECT_NE(out.find("'first light'] 2024-05-01T10:20:30 nobzero Kestrane V"), std::string::npos) << out;
  EXPECT_TRUE(ReadFitsImage(path));
  // Without the write-keywords flag none of it.
  FitsWriteArgs none = a;
  none.write_keywords = false;
  ASSERT_EQ(WriteFitsImage(file("n.fits"), kimage::Dib::create(8, 8, 24), none, false), 0);
  EXPECT_NE(astropy(file("n.fits"), "print('GAIN' in h, 'OBSERVER' in h)").find("False False"), std::string::npos);
  // The software cards name the product and version the program's identity gives.
  set_fits_software("Skyrane V5.2.17524.20200729");
  ASSERT_EQ(WriteFitsImage(file("s.fits"), kimage::Dib::create(8, 8, 24), a, false), 0);
  set_fits_software({});
  EXPECT_NE(astropy(file("s.fits"), "print(h['CREATOR'], h['PROGRAM'], h['SWCREATE'])")
                .find("Skyrane V5.2.17524.20200729 Skyrane V5.2.17524.20200729 Skyrane V5.2.17524.20200729"),
            std::string::npos);
}

TEST_F(FitsTest, SavingOverAFileReplacesItAndAFailureKeepsIt) {
  ktest::write_bytes(file("old.fits"), {1, 2, 3});
  ASSERT_EQ(WriteFitsImage(file("old.fits"), kimage::Dib::create(8, 8, 24), FitsWriteArgs{}, false), 0);
  EXPECT_TRUE(ReadFitsImage(file("old.fits")));
  ktest::write_bytes(file("keep.fits"), {1, 2, 3});
  kimage::Dib bad = kimage::Dib::create(8, 8, 24);
  EXPECT_NE(WriteFitsImage(dir_.path() / "no" / "x.fits", bad, FitsWriteArgs{}, false), 0);
  EXPECT_EQ(WriteFitsImage(file("keep.fits"), kimage::Dib::create(8, 8, 32), FitsWriteArgs{}, false), E_NOTIMPL);
  EXPECT_EQ(ktest::read_bytes(file("keep.fits")), (ktest::Bytes{1, 2, 3}));
}

// A save holds a band of rows: neither the file being built nor a second copy of the picture's
// samples. Colour, deep and raw frames of 18 MB each save within a quarter of their size.
TEST_F(FitsTest, SavesHoldNoCopyOfTheFileOrThePicture) {
  if (ktest::kSanitizerAllocator) GTEST_SKIP() << "the sanitizer's allocator holds more than the program does";
  constexpr int w = 3000, h = 2000;
  kimage::Dib colour = kimage::Dib::create(w, h, 24);
  kimage::Dib deep = kimage::Dib::create(w / 2, h, 48);
  kimage::Dib raw = kimage::Dib::allocate(40 + std::size_t{w} * h * 2 / 2);
  auto* rh = raw.header();
  rh->biSize = 40, rh->biWidth = w / 2, rh->biHeight = h, rh->biPlanes = 1, rh->biBitCount = 12;
  rh->biCompression = fourcc("RGGB");
  for (kimage::Dib* d : {&colour, &deep, &raw})
    for (std::size_t i = 40; i < d->size(); i += 4093) d->data()[i] = static_cast<std::uint8_t>(i >> 12) & 0x0F;
  const struct {
    const char* name;
    const kimage::Dib& image;
  } cases[] = {{"colour", colour}, {"deep", deep}, {"raw", raw}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -2;
    {
      ktest::AddressSpaceLimit limit(c.image.size() / 4);
      ASSERT_TRUE(limit.ok());
      status = &c.image == &raw ? WriteFitsBayer(file("big.fits"), c.image, FitsWriteArgs{})
                                : WriteFitsImage(file("big.fits"), c.image, FitsWriteArgs{}, false);
    }
    EXPECT_EQ(status, 0);
    EXPECT_GE(std::filesystem::file_size(file("big.fits")), c.image.size() - 40);
  }
}

// A write cut short by a file-size limit (the disk-full case) fails the save and the old file stays, in
// every compression; nothing is left beside it.
TEST_F(FitsTest, AShortWriteFailsTheSaveAndKeepsTheOldFile) {
  ASSERT_EQ(WriteFitsImage(file("keep.fits"), kimage::Dib::create(8, 8, 24), FitsWriteArgs{}, false), 0);
  const ktest::Bytes before = ktest::read_bytes(file("keep.fits"));
  kimage::Dib big = kimage::Dib::create(160, 120, 48);
  auto v = kimage::dib_view(&big);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 480; ++x)
      reinterpret_cast<std::uint16_t*>(v->row(y))[x] = static_cast<std::uint16_t>(x * 7919 + y * 104729);
  for (int comp : {kFitsNone, kFitsGzip, kFitsRice}) {
    SCOPED_TRACE(comp);
    FitsWriteArgs a;
    a.compression = comp;
    ASSERT_EQ(WriteFitsImage(file("whole.fits"), big, a, false), 0);
    const auto size = std::filesystem::file_size(file("whole.fits"));
    std::filesystem::remove(file("whole.fits"));
    // Cut early, and in the very last block (what only the library's close writes out).
    for (const auto limit : {size / 4, size - 1}) {
      SCOPED_TRACE(limit);
      int rc = 0;
      {
        ktest::FileSizeLimit l(limit);
        ASSERT_TRUE(l.ok());
        rc = WriteFitsImage(file("keep.fits"), big, a, false);
      }
      EXPECT_NE(rc, 0);
      EXPECT_TRUE(ktest::read_bytes(file("keep.fits")) == before) << "the old file was replaced";
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
    }
  }
}

// FITS and SER writers: a new file follows the umask, a replaced one keeps its mode.
TEST_F(FitsTest, WritersKeepAReplacedFilesModeAndFollowTheUmask) {
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const auto write_ser = [](const std::filesystem::path& p) {
    SerWriter w;
    std::vector<std::uint8_t> frame(64);
    return w.open(p, kSerMono, 8, 8, 8) && w.add_frame(frame.data(), frame.size()) && w.close();
  };
  const auto write_fits = [](const std::filesystem::path& p) {
    return WriteFitsImage(p, kimage::Dib::create(8, 8, 24), FitsWriteArgs{}, false) == 0;
  };
  ktest::ScopedUmask mask(027);
  for (const auto& [name, write] :
       {std::pair<const char*, std::function<bool(const std::filesystem::path&)>>{"a.fits", write_fits},
        {"a.ser", write_ser}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write(file(name)));
    EXPECT_EQ(mode(file(name)), 0640u);
    std::filesystem::permissions(file(name), std::filesystem::perms(0604));
    ASSERT_TRUE(write(file(name)));
    EXPECT_EQ(mode(file(name)), 0604u);
  }
}

TEST(FitsArgs, FromSaveInfoAndCapture) {
  ImageSaveInfo info{};
  info.lib.exposure_num = 1, info.lib.exposure_den = 4, info.gain = 120, info.fits_stretch = 0;
  std::strcpy(info.object, "M31");
  EXPECT_EQ(fits_args_from_save_info(info, true, false).exposure, 0);  // no capture values in the view
  const FitsWriteArgs a = fits_args_from_save_info(info, true, true);
  EXPECT_DOUBLE_EQ(a.exposure, 0.25);
  EXPECT_EQ(a.gain, 120u);
  EXPECT_EQ(a.object, "M31");
  EXPECT_EQ(a.stretch, 0);
  EXPECT_TRUE(a.set_temperature.empty());
  CaptureMetadata cap{};
  std::strcpy(cap.set_temperature, "-15.0");
  std::memset(cap.object, 'x', sizeof cap.object);  // unterminated: bounded by the field
  const FitsWriteArgs c = fits_args_from_capture(cap, kFitsRice, 1);
  EXPECT_EQ(c.set_temperature, "-15.0");
  EXPECT_EQ(c.object.size(), sizeof cap.object);
  EXPECT_EQ(c.compression, kFitsRice);
  EXPECT_TRUE(c.write_keywords);
}
