/*
 * Checks the picture library through its exported calls, mostly by comparing what a call writes
 * with a result known beforehand. Pictures are built in memory by the fixtures, handed to a call
 * and read back by pixel or by byte. Both shrinking tests use OpenCV's area averaging as the
 * reference: one compares stored rows directly, the other turns them into display words and also
 * checks which cells were left alone. Several tests end with bad arguments, which must give a
 * negative code or an empty picture.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/geometry.h"
#include "image/row_kernels.h"
#include "outside/plexara/plexara.h"
#include "tests/outside/plexara/fixtures.h"

using namespace plexara_test;

TEST(PlexaraLibrary, InitFillsFeedersAndRegistersScaler) {
  PlexaraFramePushFn feeders[2] = {nullptr, nullptr};
  EXPECT_EQ(trevo_init(nullptr, feeders), 0);
  ASSERT_NE(feeders[0], nullptr);
  ASSERT_NE(feeders[1], nullptr);
  // No live engine exists yet, so no handle is taken.
  int dummy = 0;
  EXPECT_LT(feeders[0](&dummy, 0, 0, 0, 0, 0), 0);
  // Compares function addresses: the image code reaches the scaler through this pointer, so init
  // has to put this very function there.
  EXPECT_EQ(kimage::trevo_scale(), &trevo_scale);
}

TEST(PlexaraLibrary, OpenClReportedOnlyWithDevice) {
  const bool has = trevo_has_opencl();
  EXPECT_EQ(has, !trevo_opencl_enum_device().empty());
  if (!has) {
    EXPECT_LT(trevo_opencl_set_device("no such device"), 0);
    trevo_set_opencl(1);
    EXPECT_FALSE(trevo_use_opencl());
  }
  // Stands outside the branch because a null name must be refused with or without a device.
  EXPECT_LT(trevo_opencl_set_device(nullptr), 0);
}

TEST(PlexaraLibrary, ScaleFillsDestinationOfItsSize) {
  // Red is 200 in every pixel while blue and green follow x, so any weighting that sums to one
  // must leave red at exactly 200.
  Dib src = filled(40, 20, 24, [](int x, int, int c) { return c == 2 ? 200 : x; });
  struct Case {
    int w, h;
    unsigned bits;
  };
  // Half size, double size, and a size that keeps no whole factor and also changes the depth from
  // 24 to 32 bits.
  for (const Case c : {Case{20, 10, 24}, Case{80, 40, 24}, Case{33, 17, 32}}) {
    SCOPED_TRACE(c.w);
    Dib dst = Dib::create(c.w, c.h, c.bits, src.header());
    ASSERT_EQ(trevo_scale(&src, &dst), 0);
    EXPECT_EQ(dst.width(), c.w);
    EXPECT_EQ(dst.bit_count(), c.bits);
    EXPECT_EQ(pixel(dst, c.w / 2, c.h / 2)[2], 200);  // red kept
  }
  // Colour into grey and grey into colour are refused, the destination untouched.
  Dib grey = Dib::create(10, 10, 8);
  // The 256 table entries of an 8-bit picture follow its info header directly. They are filled
  // before the clone below, so the byte comparison covers the table as well.
  auto* table = reinterpret_cast<RGBQUAD*>(grey.data() + sizeof(BITMAPINFOHEADER));
  for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  const Dib before = grey.clone();
  EXPECT_LT(trevo_scale(&src, &grey), 0);
  EXPECT_TRUE(same_bytes(grey, before));
  Dib colour = Dib::create(10, 10, 24);
  EXPECT_LT(trevo_scale(&grey, &colour), 0);
  EXPECT_LT(trevo_scale(nullptr, &colour), 0);
}

// Shrinking gives cv::resize's area-averaged bytes, whatever the factor: whole, fractional, one
// direction whole, down to one pixel; noise over the whole range, and white, where the weights'
// rounding shows.
TEST(PlexaraLibrary, ShrinkMatchesAreaAveragingByteForByte) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // 40x30 to 20x13 is whole across (2) and fractional down (30/13), and 13x15 is the reverse. 97
  // to 96 hardly shrinks, and 33x17 to 1x1 averages 561 pixels into one.
  const Case cases[] = {{1632, 1224, 1093, 820}, {1000, 700, 667, 467}, {40, 30, 20, 13}, {40, 30, 13, 15},
                        {97, 61, 96, 60},       {7, 5, 3, 2},           {33, 17, 1, 1},  {250, 9, 17, 4}};
  std::mt19937 rng(7);
  for (const unsigned bits : {8u, 24u})
    for (const Case c : cases)
      for (const bool white : {false, true}) {
        SCOPED_TRACE(testing::Message() << bits << " bits " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh
                                        << (white ? " white" : ""));
        Dib src = filled(c.sw, c.sh, bits, [&](int, int, int) { return white ? 255 : static_cast<int>(rng() & 255); });
        // The zero fill makes a cell that was never written differ from the white reference.
        Dib dst = filled(c.dw, c.dh, bits, [](int, int, int) { return 0; });
        ASSERT_EQ(trevo_scale(&src, &dst), 0);
        auto sv = kimage::dib_view(&src);
        auto dv = kimage::dib_view(&dst);
        const int type = bits == 8 ? CV_8UC1 : CV_8UC3;
        // Both Mats wrap the pictures' own memory without a copy. The stride must be passed
        // because stored rows are padded to four bytes: 1093 pixels of 24 bits take 3279 bytes and
        // occupy 3280.
        const cv::Mat in(sv->height, sv->width, type, sv->pixels, sv->stride);
        const cv::Mat ours(dv->height, dv->width, type, dv->pixels, dv->stride);
        cv::Mat theirs;
        cv::resize(in, theirs, ours.size(), 0, 0, cv::INTER_AREA);
        // The infinity norm is the largest single difference, so zero leaves no tolerance for even
        // one byte.
        EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0);
      }
}

// Shrinking straight into the display's format gives the same bytes as cv::resize's area averaging
// turned top row first into 0xFFRRGGBB words, at whole and fractional factors; parts write their
// cells only, and the same ones.
TEST(PlexaraLibrary, ShrinkToDisplayMatchesAreaAveragingOfEveryCellItWrites) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // The second case is 1368x912 to 912x608, a factor of 1.5 both ways; 99x40 to 33x10 is whole but
  // unequal, 3 across and 4 down.
  const Case cases[] = {{1632, 1224, 1093, 820}, {5472 / 4, 3648 / 4, 5472 / 6, 3648 / 6}, {64, 48, 32, 24},
                        {66, 45, 22, 15},       {99, 40, 33, 10},                        {40, 30, 20, 13},
                        {97, 61, 96, 60},       {7, 5, 3, 2},                            {33, 17, 1, 1}};
  // In parallel bands, and on the calling thread alone with each code path of the row kernels;
  // with shared bands: a call in parallel bands and one on its own thread at once, and a call
  // alone whose bands were all taken by a maker that never finished them.
  enum class Shared { no, two_calls, abandoned };
  struct Way {
    std::string name;
    kimage::rows::Path path;
    unsigned flags;
    Shared shared = Shared::no;
  };
  std::vector<Way> ways{{"in bands", kimage::rows::chosen_path(), 0},
                        {"shared by two calls", kimage::rows::chosen_path(), kShrinkOnCallingThread, Shared::two_calls},
                        {"shared, bands abandoned", kimage::rows::chosen_path(), kShrinkOnCallingThread,
                         Shared::abandoned}};
  // A path the processor lacks is left out, so the number of ways depends on the machine.
  for (const auto path : {kimage::rows::Path::portable, kimage::rows::Path::avx2})
    if (kimage::rows::path_available(path))
      ways.push_back({std::string("here, ") + kimage::rows::path_name(path), path, kShrinkOnCallingThread});
  std::mt19937 rng(11);
  // Every expected word has 0xFF in its top byte, so this filler can't be mistaken for a written
  // cell.
  constexpr std::uint32_t kUntouched = 0x12345678u;
  for (const unsigned bits : {8u, 24u})
    for (const Case c : cases)
      for (const bool white : {false, true}) {
        SCOPED_TRACE(testing::Message() << bits << " bits " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh
                                        << (white ? " white" : ""));
        Dib src = filled(c.sw, c.sh, bits, [&](int, int, int) { return white ? 255 : static_cast<int>(rng() & 255); });
        auto sv = kimage::dib_view(&src);
        const int type = bits == 8 ? CV_8UC1 : CV_8UC3;
        cv::Mat theirs;
        cv::resize(cv::Mat(sv->height, sv->width, type, sv->pixels, sv->stride), theirs, cv::Size(c.dw, c.dh), 0, 0,
                   cv::INTER_AREA);
        // The reference keeps the stored order, bottom row first, so y is mirrored: with 820 rows,
        // y 0 reads row 819. A grey byte is repeated in three channels by the multiplication, 0x80
        // becoming 0x808080.
        const auto expected = [&](int x, int y) {  // top row first
          const std::uint8_t* p = theirs.ptr<std::uint8_t>(c.dh - 1 - y) + x * theirs.channels();
          return bits == 8 ? 0xFF000000u | p[0] * 0x010101u : 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
        };
        // The three spare words in each row belong to no part, so a kernel that writes past the
        // row's end shows up as strays.
        const int stride = c.dw + 3;  // padded rows
        // The whole picture; a part in the middle; the parts left around it (rows above and below,
        // beside it), which a window asks for after the middle.
        const RECT whole{0, 0, c.dw, c.dh};
        // For 1093x820 this is columns 364 to 818 and rows 205 to 409. The max calls keep at least
        // one cell in tiny pictures: one column gives left 0 and right 1.
        const RECT m{c.dw / 3, c.dh / 4, std::max(c.dw / 3 + 1, c.dw * 3 / 4), std::max(c.dh / 4 + 1, c.dh / 2)};
        std::vector<RECT> around;
        // The four strips and the middle tile the picture without overlap. For a 1x1 target all
        // four are empty, and the list is then skipped below.
        for (const RECT r : {RECT{0, 0, c.dw, m.top}, RECT{0, m.bottom, c.dw, c.dh}, RECT{0, m.top, m.left, m.bottom},
                             RECT{m.right, m.top, c.dw, m.bottom}})
          if (r.left < r.right && r.top < r.bottom) around.push_back(r);
        const auto inside = [](const std::vector<RECT>& parts, int x, int y) {
          for (const RECT& p : parts)
            if (x >= p.left && x < p.right && y >= p.top && y < p.bottom) return true;
          return false;
        };
        for (const std::vector<RECT>& parts : {std::vector<RECT>{whole}, std::vector<RECT>{m}, around})
          for (const Way& way : ways) {
            if (parts.empty()) continue;
            SCOPED_TRACE(way.name);
            ASSERT_TRUE(kimage::rows::use_path_on_this_thread(way.path));
            std::vector<std::uint32_t> ours(static_cast<std::size_t>(stride) * c.dh, kUntouched);
            // Made anew for each way, because it holds the progress of one shrink.
            ShrinkBands bands;
            // With next at its limit there is no band left to claim and nobody to finish the
            // claimed ones, so the right cells can only appear if this call makes them itself.
            if (way.shared == Shared::abandoned) bands.next = ShrinkBands::kMost;
            const auto shrink = [&](unsigned flags) {
              // The buffer's stride is given in bytes: 1093 + 3 words are 4384 bytes.
              return plexara_shrink_display(&src, c.dw, c.dh, ours.data(), stride * 4, parts.data(),
                                            static_cast<int>(parts.size()), nullptr, flags,
                                            way.shared == Shared::no ? nullptr : &bands);
            };
            // Stays 0 when no helper runs, so the check on it below holds for every way.
            int other = 0;
            std::thread helper;
            if (way.shared == Shared::two_calls) helper = std::thread([&] { other = shrink(0); });
            const int mine = shrink(way.flags);
            // Joined before any ASSERT, which would leave the function and destroy a running
            // thread, ending the program. The helper also writes into ours and other, which may be
            // read only after this.
            if (helper.joinable()) helper.join();
            ASSERT_EQ(mine, 0);
            ASSERT_EQ(other, 0);
            kimage::rows::use_path_on_this_thread(kimage::rows::chosen_path());
            // Counted instead of checked cell by cell, so a bad run gives one message and not up
            // to 896260.
            int wrong = 0, strays = 0;
            for (int y = 0; y < c.dh; ++y)
              for (int x = 0; x < stride; ++x) {
                const std::uint32_t got = ours[static_cast<std::size_t>(y) * stride + x];
                if (!inside(parts, x, y)) strays += got != kUntouched;
                else wrong += got != expected(x, y);
              }
            EXPECT_EQ(wrong, 0) << parts.size() << " parts, the first " << parts[0].left << "," << parts[0].top
                                << " " << parts[0].right << "," << parts[0].bottom;
            EXPECT_EQ(strays, 0);
          }
      }
  // Not a shrink in both directions, a part outside the picture, a grey picture without its table.
  Dib src = filled(40, 30, 24, [](int, int, int) { return 9; });
  std::vector<std::uint32_t> rows(40 * 30);
  // The first target keeps the full width of 40, and the second part ends one column past a width
  // of 20. The last is valid, so only the colour table can cause the final refusal.
  const RECT wide{0, 0, 40, 20}, outside{0, 0, 21, 15}, all{0, 0, 20, 15};
  EXPECT_LT(plexara_shrink_display(&src, 40, 20, rows.data(), 160, &wide, 1), 0);
  EXPECT_LT(plexara_shrink_display(&src, 20, 15, rows.data(), 80, &outside, 1), 0);
  Dib plain8 = grey_dib(40, 30);
  // One entry with unequal channels (blue 7, green 0, red 9) is enough to make the table no grey
  // ramp.
  reinterpret_cast<RGBQUAD*>(plain8.data() + sizeof(BITMAPINFOHEADER))[7] = RGBQUAD{7, 0, 9, 0};
  EXPECT_LT(plexara_shrink_display(&plain8, 20, 15, rows.data(), 80, &all, 1), 0);
}

TEST(PlexaraLibrary, HdrMergesSameSizedExposures) {
  for (unsigned bits : {8u, 24u, 42u}) {
    SCOPED_TRACE(bits);
    // 42 bits are three samples of 14 bits, whose largest value is 16383.
    const int max = bits == 42 ? 16383 : 255;
    Dib dark = filled(32, 24, bits, [&](int x, int, int) { return x * max / 160; });
    // In 8 bits the bright ramp starts at 127 and is clipped to 255 from x 21 on, while the dark
    // one only reaches 49 at x 31. Each exposure thus has detail that the other lacks.
    Dib bright = filled(32, 24, bits, [&](int x, int, int) { return std::min(max, max / 2 + x * max / 40); });
    // Set on the first picture only, so finding it in the result shows whose header is carried
    // over.
    dark.header()->biXPelsPerMeter = 777;
    Dib* images[] = {&dark, &bright};
    Dib merged = trevo_hdr(images, 2);
    ASSERT_FALSE(merged.empty());
    EXPECT_EQ(merged.bit_count(), bits);
    EXPECT_EQ(merged.width(), 32);
    EXPECT_EQ(merged.height(), 24);
    EXPECT_EQ(merged.header()->biXPelsPerMeter, 777);
  }
  Dib a = pattern(32, 24, 24), b = pattern(30, 24, 24), g = pattern(32, 24, 8);
  Dib* sizes[] = {&a, &b};
  EXPECT_TRUE(trevo_hdr(sizes, 2).empty());
  Dib* formats[] = {&a, &g};
  EXPECT_TRUE(trevo_hdr(formats, 2).empty());
  EXPECT_TRUE(trevo_hdr(nullptr, 2).empty());
}

TEST(PlexaraLibrary, EntropyPicksTheDetailedFrame) {
  const int w = 40, h = 30;
  Dib flat = filled(w, h, 24, [](int, int, int) { return 90; });
  Dib soft = filled(w, h, 24, [](int x, int, int) { return 60 + x; });
  Dib sharp = pattern(w, h, 24);
  // The call takes bare pixels. They start 40 bytes in, after the info header, as 24-bit pictures
  // here have no colour table; 40 pixels make 120 bytes, so rows need no padding.
  const std::uint8_t* frames[] = {flat.data() + 40, soft.data() + 40, sharp.data() + 40, flat.data() + 40};
  EXPECT_EQ(trevo_entropy(frames, 4, w, h), 2);
  EXPECT_EQ(trevo_entropy(frames, 1, w, h), 0);
  // A null list gives 0, the same answer as choosing the first frame, so callers can't tell the
  // two apart.
  EXPECT_EQ(trevo_entropy(nullptr, 4, w, h), 0);
}

TEST(PlexaraLibrary, LineIsFourConnectedAndClipped) {
  Dib image = filled(10, 10, 24, [](int, int, int) { return 255; });
  ASSERT_EQ(trevo_line(&image, POINT{1, 1}, POINT{6, 6}, RGB(255, 0, 0)), 0);
  // Each step of a diagonal takes two pixels so no 8-connected path crosses it.
  int painted = 0;
  for (int r = 0; r < 10; ++r)
    for (int x = 0; x < 10; ++x) {
      // The colour is given as red, green, blue, but pixels are stored blue first, so red is byte
      // 2.
      const std::uint8_t* p = pixel(image, x, r);
      if (p[0] == 0 && p[1] == 0 && p[2] == 255) ++painted;
    }
  // The start pixel plus two for each of the five diagonal steps: 1 + 5 * 2.
  EXPECT_EQ(painted, 11);
  // The points count rows as pixel() does; a line mirrored top to bottom would miss this cell.
  EXPECT_EQ(pixel(image, 1, 1)[0], 0);
  EXPECT_EQ(pixel(image, 6, 6)[0], 0);
  // Points outside are clipped; grey images take the nearest table entry.
  Dib grey = filled(8, 8, 8, [](int, int, int) { return 0; });
  ASSERT_EQ(trevo_line(&grey, POINT{-5, 3}, POINT{20, 3}, RGB(255, 255, 255)), 0);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(*pixel(grey, x, 3), 255);
  EXPECT_LT(trevo_line(nullptr, POINT{0, 0}, POINT{1, 1}, 0), 0);
}
