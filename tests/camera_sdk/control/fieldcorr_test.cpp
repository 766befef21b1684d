// Dark-field and flat-field references computed from simulated frames (a dark pattern with a hot pixel,
// a vignette), applied, and carried through their files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "camera_sdk/pipeline/pl_fieldcorr.h"
#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_internal.h"
#include "sim_camera.h"
#include "tests/camera_sdk/pipeline/pl_test_util.h"
#include "tests/support/fifo.h"
#include "tests/support/limits.h"

using namespace zorvik;
using ctltest::SimCamera;

namespace {

constexpr std::uint64_t kRaw8 = 1ull << 31;
constexpr int W = 16, H = 12;

int g_calls = 0;
void Count(void*) { ++g_calls; }

std::u16string U16(const std::filesystem::path& p) {
  const std::string s = p.string();
  return std::u16string(s.begin(), s.end());
}

std::vector<std::uint8_t> Bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

class FieldFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(K_BINARY_DIR) / "test_out" / "fieldcorr";
    std::filesystem::create_directories(dir_);
  }
  std::filesystem::path dir_;
};

}  // namespace

// A fixed dark pattern with a hot pixel, averaged over three frames, comes off later frames.
TEST(DarkField, ReferenceFromFramesRemovesThePattern) {
  SimCamera cam(kRaw8, W, H);
  PLContext8* ctx = cam.ctx8;
  ctx->dfcCallback = Count;
  g_calls = 0;
  const auto pattern = pltest::Random<std::uint8_t>(W * H, 6, 3);
  const int hot = 5 * W + 6;
  ASSERT_EQ(cam.PL_SetDfcStatus(0xFF000003u), S_OK);
  ASSERT_EQ(cam.DfcOnePush(), S_OK);
  const std::uint8_t noise[3] = {0, 1, 1};  // sample 0: 10, 11, 11 -> 10
  for (int f = 0; f < 3; ++f) {
    auto frame = pattern;
    frame[0] = static_cast<std::uint8_t>(10 + noise[f]);
    frame[hot] = 200;
    PL_RawCorrections(ctx, frame.data(), W, H, false);
  }
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(ctx->dfcCapturing, 0);
  ASSERT_EQ(ctx->darkFrame.size(), static_cast<std::size_t>(W * H));
  EXPECT_EQ(ctx->darkFrame[0], 10);
  ASSERT_EQ(ctx->hotPixels.size(), 2u);
  EXPECT_EQ(ctx->hotPixels[0], 6);
  EXPECT_EQ(ctx->hotPixels[1], 5);

  ASSERT_EQ(cam.PL_SetDfcStatus(1), S_OK);
  std::vector<std::uint8_t> frame(W * H);
  for (int i = 0; i < W * H; ++i) frame[i] = static_cast<std::uint8_t>(80 + pattern[i]);
  frame[0] = 90;
  frame[hot] = 250;
  PL_RawCorrections(ctx, frame.data(), W, H, false);
  for (int i = 1; i < W * H; ++i) ASSERT_EQ(frame[i], 80) << i;  // the hot pixel repaired from its colour
  // A new capture replaces the hot pixels instead of listing them again; dropping the reference drops them.
  ASSERT_EQ(cam.DfcOnePush(), S_OK);
  for (int f = 0; f < 3; ++f) {
    auto again = pattern;
    again[hot] = 200;
    PL_RawCorrections(ctx, again.data(), W, H, false);
  }
  EXPECT_EQ(ctx->hotPixels.size(), 2u);
  EXPECT_EQ(cam.PL_SetDfcStatus(0xFFFFFFFFu), S_OK);
  EXPECT_TRUE(ctx->hotPixels.empty());
  EXPECT_EQ(cam.PL_SetDfcStatus(0xFFFFFFFFu), S_FALSE);
  EXPECT_EQ(cam.PL_SetDfcStatus(1), E_UNEXPECTED);
}

TEST(DarkField, HotPixelSearch) {
  PLInitParams p = pltest::Params(12, 10, false);
  auto ctx = pltest::Make16(p);  // 12-bit grey
  ASSERT_EQ(ctx->bitDepth, 12);
  ctx->darkFrame.assign(12 * 10, 64);
  ctx->darkFrame[4 * 12 + 5] = 1000;
  ctx->darkFrame[0] = 4000;  // outermost rows and columns never count
  ctx->darkFrame[1 * 12 + 6] = 4000;
  PL_FindHotPixels(ctx.get(), 12, 10);
  EXPECT_EQ(ctx->hotPixels, (std::vector<std::uint16_t>{5, 4}));
  ctx->hotPixels.clear();
  // Too bright to be dark: the interior sum over the whole frame's area is 70 in 8-bit units.
  ctx->darkFrame.assign(12 * 10, 175 * 16);
  ctx->darkFrame[4 * 12 + 5] = 4000;
  PL_FindHotPixels(ctx.get(), 12, 10);
  EXPECT_TRUE(ctx->hotPixels.empty());
}

// An evenly lit field through a vignette gives gains that flatten any later frame.
TEST(FlatField, VignetteRemoved) {
  SimCamera cam(kRaw8, W, H);
  PLContext8* ctx = cam.ctx8;
  ctx->isColour = 0;
  auto vignette = [](int x, int y) {
    const double dx = (x - W / 2.0) / W, dy = (y - H / 2.0) / H;
    return 1.0 - 1.2 * (dx * dx + dy * dy);
  };
  auto frameOf = [&](double level) {
    std::vector<std::uint8_t> f(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) f[y * W + x] = static_cast<std::uint8_t>(std::lround(level * vignette(x, y)));
    return f;
  };
  ASSERT_EQ(cam.FfcOnePush(), S_OK);  // count 0 counts as 1
  auto flat = frameOf(200);
  PL_RawCorrections(ctx, flat.data(), W, H, false);
  ASSERT_EQ(ctx->ffcValid, 1);
  EXPECT_EQ(ctx->ffcCapturing, 0);
  ASSERT_EQ(cam.PL_SetFfcStatus(1), S_OK);
  auto f = frameOf(120);
  PL_RawCorrections(ctx, f.data(), W, H, false);
  const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
  EXPECT_LE(*hi - *lo, 2) << int(*lo) << " " << int(*hi);

  // Halves of 100 and 200 (mean 150): gains 1.5 and 0.75; the 8-bit product saturates.
  std::vector<std::uint8_t> halves(W * H);
  for (int i = 0; i < W * H; ++i) halves[i] = (i % W) < W / 2 ? 100 : 200;
  ctx->ffcFrameCount = 1;
  ctx->ffcCapturing = 1;
  PL_FfcCapture(ctx, halves.data(), W, H, false);
  EXPECT_EQ(ctx->ffcGain[0], 98304u);
  EXPECT_EQ(ctx->ffcGain[W - 1], 49152u);
  ctx->ffcGain.assign(W * H, 131072);
  std::vector<std::uint8_t> s{200, 100};
  s.resize(W * H, 0);
  PL_FfcApply(ctx, s.data(), W, H);
  EXPECT_EQ(s[0], 255);
  EXPECT_EQ(s[1], 200);
  // A capture of a black field keeps the old gains.
  std::vector<std::uint8_t> black(W * H, 0);
  PL_FfcCapture(ctx, black.data(), W, H, false);
  EXPECT_EQ(ctx->ffcGain[0], 131072u);

  static std::uint8_t formats16[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  PLInitParams p = pltest::Params(2, 1, false);
  p.formats = formats16;
  auto deep = pltest::Make16(p);
  ASSERT_EQ(deep->bitDepth, 16);
  deep->ffcGain.assign(2, 98304);
  std::uint16_t d[2] = {60000, 1000};
  PL_FfcApply(deep.get(), d, 2, 1);
  EXPECT_EQ(d[0], 65535);  // not wrapped
  EXPECT_EQ(d[1], 1500);
}

TEST_F(FieldFiles, ExportImportChecked) {
  SimCamera cam(kRaw8, 4, 2);
  PLContext8* ctx = cam.ctx8;
  const auto path = dir_ / "dark.dfc";
  EXPECT_EQ(cam.DfcExport(U16(path).c_str(), 4, 2), E_UNEXPECTED);  // no reference yet
  ctx->darkFrame = {1, 2, 3, 4, 5, 6, 7, 8};
  ctx->dfcValid = 1;
  ASSERT_EQ(cam.DfcExport(U16(path).c_str(), 4, 2), S_OK);
  const auto bytes = Bytes(path);
  const std::vector<std::uint8_t> head{0x6C, 0x6A, 0x0A, 0xF6, 0x15, 0x51, 0xA8, 0x4E, 0x9D, 0xB0, 0x30, 0x1F, 0x74,
                                       0xBE, 0xBE, 0x7F, 4,    0,    0,    0,    2,    0,    0,    0,    8};
  ASSERT_EQ(bytes.size(), 33u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  EXPECT_EQ(bytes[25], 1);
  EXPECT_EQ(bytes[32], 8);
  EXPECT_EQ(cam.DfcExport(U16(dir_ / "no" / "such" / "x.dfc").c_str(), 4, 2), E_INVALIDARG);
  {
    // A write cut short (the disk-full case) fails and keeps the reference already there.
    ktest::FileSizeLimit limit(30);
    EXPECT_EQ(cam.DfcExport(U16(path).c_str(), 4, 2), E_FAIL);
  }
  EXPECT_EQ(Bytes(path), bytes);

  SimCamera other(kRaw8, 4, 2);
  other.ctx8->dfcCallback = Count;
  g_calls = 0;
  EXPECT_EQ(other.DfcImport(U16(path).c_str(), 4, 2), S_OK);
  EXPECT_EQ(other.DfcImport(U16(path).c_str(), 4, 2), S_FALSE);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(other.ctx8->darkFrame, ctx->darkFrame);
  EXPECT_EQ(other.ctx8->dfcEnabled, 0);  // an import does not switch the correction on

  // Bad files leave the reference in force.
  auto write = [&](const char* name, std::vector<std::uint8_t> b) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return U16(p);
  };
  auto truncated = bytes;
  truncated.resize(30);
  auto deeper = bytes;
  deeper[24] = 12;
  auto flatTag = bytes;
  flatTag[0] = 0x16;
  auto huge = bytes;
  huge[19] = 0x7F;
  for (const auto& [name, file] :
       {std::pair{"short", truncated}, std::pair{"deep", deeper}, std::pair{"tag", flatTag}, std::pair{"huge", huge},
        std::pair{"header", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 20)}}) {
    EXPECT_EQ(other.DfcImport(write(name, file).c_str(), 4, 2), E_INVALIDARG) << name;
    EXPECT_EQ(other.ctx8->darkFrame, ctx->darkFrame) << name;
    EXPECT_EQ(other.ctx8->dfcValid, 1) << name;
  }
  EXPECT_EQ(other.DfcImport(U16(path).c_str(), 8, 2), E_INVALIDARG);  // another size
  EXPECT_EQ(other.DfcImport(U16(dir_ / "missing.dfc").c_str(), 4, 2), E_INVALIDARG);
  // A FIFO under the file's name is refused at once, not waited on.
  const auto fifo = dir_ / "fifo.dfc";
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  HRESULT fifoResult = S_OK;
  EXPECT_TRUE(ktest::returned_by_itself(fifo, [&] { fifoResult = other.DfcImport(U16(fifo).c_str(), 4, 2); }));
  EXPECT_EQ(fifoResult, E_INVALIDARG);
  EXPECT_EQ(other.ctx8->darkFrame, ctx->darkFrame);

  // Flat field: 4-byte gains both ways.
  ctx->ffcGain = {65536, 70000, 1, 2, 3, 4, 5, 131072};
  ctx->ffcValid = 1;
  const auto flat = dir_ / "flat.ffc";
  ASSERT_EQ(cam.FfcExport(U16(flat).c_str(), 4, 2), S_OK);
  EXPECT_EQ(Bytes(flat).size(), 25u + 32);
  EXPECT_EQ(other.FfcImport(U16(path).c_str(), 4, 2), E_INVALIDARG);  // a dark file is not a flat one
  ASSERT_EQ(other.FfcImport(U16(flat).c_str(), 4, 2), S_OK);
  EXPECT_EQ(other.ctx8->ffcGain, ctx->ffcGain);
}
