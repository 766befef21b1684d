#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "outside/fennick/fennick.h"
#include "tests/support/test_files.h"
#include "views/browser/engine/cache.h"
#include "views/browser/engine/engine.h"
#include "views/browser/engine/thumbnail.h"

namespace fs = std::filesystem;
using namespace kbrowse;
using kimage::Dib;

namespace {

// A picture of one colour at any indexed or RGB depth.
Dib solid(int w, int h, unsigned bits, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  Dib d = Dib::create(w, h, bits);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = v->row(y);
      if (bits == 24) p[x * 3] = b, p[x * 3 + 1] = g, p[x * 3 + 2] = r;
      else if (bits == 48) {
        auto* q = reinterpret_cast<std::uint16_t*>(p) + x * 3;
        q[0] = static_cast<std::uint16_t>(b << 8), q[1] = static_cast<std::uint16_t>(g << 8),
        q[2] = static_cast<std::uint16_t>(r << 8);
      }
    }
  return d;
}

void save_png(const fs::path& p, const Dib& d) {
  FennickInfo info{};
  info.format = kFennickPng;
  ASSERT_TRUE(fennick::save_file(p, d, info)) << p;
}

void write_bytes(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Waits for the worker's end-of-pass call.
struct PassWaiter {
  std::mutex m;
  std::condition_variable cv;
  int passes = 0;
  std::vector<fs::path> order;
  void hook(BrowseHooks* h) {
    h->all_loaded = [this] {
      std::lock_guard g(m);
      ++passes;
      cv.notify_all();
    };
    h->item_loaded = [this](const BrowseItem* item) {
      std::lock_guard g(m);
      order.push_back(item->path.filename());
    };
  }
  bool wait_for(int n) {
    std::unique_lock l(m);
    // Long enough for a loaded machine under the sanitizers: only a hang should reach it.
    return cv.wait_for(l, std::chrono::seconds(120), [&] { return passes >= n; });
  }
};

const BrowseItem* find(const BrowseEngine& e, const std::string& name) {
  for (const auto& p : e.items())
    if (p->path.filename() == name) return p.get();
  return nullptr;
}

}  // namespace

TEST(Thumbnail, FittedSizesKeepAspectAndNeverDropBelowOne) {
  struct Row {
    int w, h, large_w, large_h, small_w, small_h;
  };
  const Row rows[] = {
      {4000, 3000, 96, 72, 32, 24}, {3000, 4000, 72, 96, 24, 32}, {5000, 5000, 96, 96, 32, 32},
      {50, 40, 50, 40, 32, 25},     {1, 10000, 1, 96, 1, 32},     {10000, 1, 96, 1, 32, 1},
  };
  for (const Row& r : rows) {
    int w = 0, h = 0;
    fit_size(r.w, r.h, 96, 96, &w, &h);
    EXPECT_EQ(w, r.large_w) << r.w << "x" << r.h;
    EXPECT_EQ(h, r.large_h) << r.w << "x" << r.h;
    fit_size(r.w, r.h, 32, 32, &w, &h);
    EXPECT_EQ(w, r.small_w) << r.w << "x" << r.h;
    EXPECT_EQ(h, r.small_h) << r.w << "x" << r.h;
  }
}

TEST(Thumbnail, AreaAveragingWeighsEverySourcePixel) {
  // 3 x 2 into 2 x 1: the middle column is split half to each side.
  const std::uint8_t src[24] = {0, 0, 0, 90, 90, 90, 180, 180, 180, 0, 0, 0,
                                0, 0, 0, 90, 90, 90, 180, 180, 180, 0, 0, 0};
  std::uint8_t dst[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ResampleRgb24(dst, 2, 1, src, 12, 3, 2);
  // (0 + 0.5 x 90) / 1.5 = 30, (0.5 x 90 + 180) / 1.5 = 150; the padding is zero.
  EXPECT_EQ(dst[0], 30);
  EXPECT_EQ(dst[3], 150);
  EXPECT_EQ(dst[6], 0);
  EXPECT_EQ(dst[7], 0);

  // A reduced picture of one colour stays that colour, with zero row padding.
  const ThumbRows t = FitThumbnail(solid(301, 203, 24, 10, 120, 250), 32, 32);
  ASSERT_EQ(t.width, 32);
  ASSERT_EQ(t.height, 21);
  for (int y = 0; y < t.height; ++y) {
    const std::uint8_t* row = t.rows.data() + thumb_stride(32) * static_cast<std::size_t>(y);
    for (int x = 0; x < t.width; ++x) {
      ASSERT_EQ(row[x * 3], 10);
      ASSERT_EQ(row[x * 3 + 1], 120);
      ASSERT_EQ(row[x * 3 + 2], 250);
    }
  }
}

// One shrink for the browser and the image library: a reduced thumbnail has the bytes of OpenCV's
// area resampling of the same rows, at fractional and whole-number scales.
TEST(Thumbnail, ReducedThumbnailsHaveTheAreaShrinksBytes) {
  for (const auto& [w, h] : {std::pair{1003, 701}, {960, 480}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Dib d = Dib::create(w, h, 24);
    auto v = kimage::dib_view(&d);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 3; ++x) v->row(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y) % 29) & 0xFF);
    const ThumbRows t = FitThumbnail(d, 96, 96);
    const cv::Mat rows(h, w, CV_8UC3, v->pixels, v->stride);
    cv::Mat expected;
    cv::resize(rows, expected, cv::Size(t.width, t.height), 0, 0, cv::INTER_AREA);
    int differ = 0;
    for (int y = 0; y < t.height; ++y)
      differ += std::memcmp(t.rows.data() + thumb_stride(t.width) * static_cast<std::size_t>(y), expected.ptr(y),
                            static_cast<std::size_t>(t.width) * 3) != 0;
    EXPECT_EQ(differ, 0) << "rows unlike INTER_AREA's";
  }
}

// A large JPEG's thumbnails come from a reduced decode: the size recorded is still the file's, and
// they look as those of the whole picture do.
TEST(Thumbnail, LargeJpegsKeepTheirSizeAndLook) {
  ktest::TempDir dir("browser_jpeg");
  Dib d = Dib::create(2400, 1800, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < 1800; ++y)
    for (int x = 0; x < 2400; ++x) {
      std::uint8_t* p = v->row(y) + x * 3;
      p[0] = static_cast<std::uint8_t>(x / 10), p[1] = static_cast<std::uint8_t>(y / 8),
      p[2] = static_cast<std::uint8_t>(((x / 100 + y / 100) & 1) ? 220 : 30);
    }
  const fs::path path = dir.path() / "large.jpg";
  FennickInfo info{};
  info.format = kFennickJpeg;
  ASSERT_TRUE(fennick::save_file(path, d, info));
  Thumbnails t;
  ASSERT_TRUE(MakeThumbnails(path, {}, &t));
  EXPECT_EQ(t.source_width, 2400);
  EXPECT_EQ(t.source_height, 1800);
  ASSERT_EQ(t.large.width, 96);
  ASSERT_EQ(t.large.height, 72);
  FennickInfo whole_info{};
  const ThumbRows whole = FitThumbnail(fennick::open_file(path, &whole_info), 96, 96);
  ASSERT_EQ(whole.rows.size(), t.large.rows.size());
  double sum = 0;
  for (std::size_t i = 0; i < whole.rows.size(); ++i) sum += std::abs(int(whole.rows[i]) - int(t.large.rows[i]));
  EXPECT_LT(sum / static_cast<double>(whole.rows.size()), 3.0);
  EXPECT_EQ(t.small.width, 32);
  EXPECT_EQ(t.small.height, 24);
}

TEST(Thumbnail, DepthsFlagsAndReaderChoice) {
  ktest::TempDir dir("browser_thumb");
  // Deep pictures are reduced to 24 bits; the recorded depth is the file's.
  save_png(dir.path() / "deep.png", solid(200, 100, 48, 0x40, 0x80, 0xC0));
  Thumbnails t;
  ASSERT_TRUE(MakeThumbnails(dir.path() / "deep.png", {}, &t));
  EXPECT_EQ(t.source_bits, 48);
  EXPECT_EQ(t.large.width, 96);
  EXPECT_EQ(t.large.height, 48);
  EXPECT_NEAR(t.large.rows[2], 0xC0, 1);

  // Grey palette sets the flag, any other palette does not; an 8-bit picture that fits is kept 1:1.
  Dib grey = Dib::create(20, 10, 8), tinted = Dib::create(20, 10, 8);
  auto gv = kimage::dib_view(&grey), tv = kimage::dib_view(&tinted);
  for (unsigned i = 0; i < 256; ++i) {
    gv->table[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    tv->table[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 0};
  }
  save_png(dir.path() / "grey.png", grey);
  save_png(dir.path() / "tinted.png", tinted);
  ASSERT_TRUE(MakeThumbnails(dir.path() / "grey.png", {}, &t));
  EXPECT_EQ(t.image_flags, kImageFlagGrey8);
  EXPECT_EQ(t.large.width, 20);
  EXPECT_EQ(t.small.width, 20);
  ASSERT_TRUE(MakeThumbnails(dir.path() / "tinted.png", {}, &t));
  EXPECT_EQ(t.image_flags, 0);
  EXPECT_EQ(t.large.rows[2], 255);  // index 0 of the tinted table is red

  // A PNG named .fits: the astronomy edition hands it to the FITS reader, which refuses it; the
  // microscope edition hands it to the image-file library, which reads it by its content.
  fs::copy_file(dir.path() / "grey.png", dir.path() / "named.fits");
  ThumbnailOptions astro;
  astro.astronomy = true;
  EXPECT_FALSE(MakeThumbnails(dir.path() / "named.fits", astro, &t));
  EXPECT_TRUE(t.large.empty());
  EXPECT_TRUE(MakeThumbnails(dir.path() / "named.fits", {}, &t));

  // Damaged and missing files give no thumbnails and no crash.
  write_bytes(dir.path() / "broken.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xff", 18));
  EXPECT_FALSE(MakeThumbnails(dir.path() / "broken.png", {}, &t));
  EXPECT_FALSE(MakeThumbnails(dir.path() / "missing.png", {}, &t));
  EXPECT_FALSE(MakeThumbnails({}, {}, &t));
}

TEST(ThumbnailCache, RoundTripAndInvalidation) {
  ktest::TempDir dir("browser_cache");
  ThumbnailCache cache{dir.path() / "cache", {}};
  const fs::path image = dir.path() / "a.png";
  save_png(image, solid(300, 200, 24, 1, 2, 3));
  Thumbnails made;
  ASSERT_TRUE(MakeThumbnails(image, {}, &made));
  cache.write(image, made);
  const auto file = cache.file_path(image);
  ASSERT_TRUE(file && fs::exists(*file));
  EXPECT_EQ(file->parent_path().filename().string().size(), 2u);
  EXPECT_EQ(file->filename().string().size(), 30u);

  const auto image_time = fs::last_write_time(image);
  Thumbnails back;
  ASSERT_TRUE(cache.load(image, image_time, &back));
  EXPECT_EQ(back.large.rows, made.large.rows);
  EXPECT_EQ(back.small.rows, made.small.rows);
  EXPECT_EQ(back.source_width, 300);
  EXPECT_EQ(back.source_bits, 24);

  // A cache file that is not newer than the image is deleted, even with the right content.
  fs::last_write_time(*file, image_time);
  EXPECT_FALSE(cache.load(image, image_time, &back));
  EXPECT_FALSE(fs::exists(*file));

  // A short file fails validation and is deleted.
  cache.write(image, made);
  fs::resize_file(*file, fs::file_size(*file) - 1);
  EXPECT_FALSE(cache.load(image, image_time, &back));
  EXPECT_FALSE(fs::exists(*file));

  // A header claiming more rows than the file holds is refused before any allocation.
  cache.write(image, made);
  {
    std::fstream f(*file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(kCachePathBytes + 8);
    const std::int32_t huge = 65535;
    f.write(reinterpret_cast<const char*>(&huge), 4);
  }
  EXPECT_FALSE(cache.load(image, image_time, &back));
  EXPECT_FALSE(fs::exists(*file));
}

TEST(ThumbnailCache, NamesSweepAndClear) {
  ktest::TempDir dir("browser_cache_names");
  ThumbnailCache cache{dir.path() / "cache", {}};
  // Paths differing only in case, and names that are not UTF-8, get cache files of their own.
  const auto a = cache.file_path("/x/Photo.png"), b = cache.file_path("/x/photo.png");
  const auto c = cache.file_path("/x/\xff.png"), d = cache.file_path("/x/\xfe.png");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*c, *d);
  EXPECT_FALSE(cache.file_path("relative.png"));
  EXPECT_FALSE(cache.file_path("/" + std::string(300, 'x') + ".png"));
  ThumbnailCache remote{dir.path() / "cache", [](const fs::path&) { return false; }};
  EXPECT_FALSE(remote.file_path("/x/a.png"));

  // The sweep keeps files of existing images and deletes the others; clear empties "ff" too.
  const fs::path kept = dir.path() / "kept.png", gone = dir.path() / "gone \xff.png";
  save_png(kept, solid(40, 40, 24, 9, 9, 9));
  fs::copy_file(kept, gone);
  Thumbnails t;
  ASSERT_TRUE(MakeThumbnails(kept, {}, &t));
  cache.write(kept, t);
  cache.write(gone, t);
  fs::remove(gone);
  for (int i = 0; i < kCacheSubfolders; ++i) cache.sweep(i);
  EXPECT_TRUE(fs::exists(*cache.file_path(kept)));
  EXPECT_FALSE(fs::exists(*cache.file_path(gone)));
  fs::create_directories(dir.path() / "cache" / "ff");
  write_bytes(dir.path() / "cache" / "ff" / "stray", "x");
  cache.clear();
  EXPECT_FALSE(fs::exists(*cache.file_path(kept)));
  EXPECT_FALSE(fs::exists(dir.path() / "cache" / "ff" / "stray"));
}

class BrowseEngineTest : public ::testing::Test {
 protected:
  ktest::TempDir dir{"browser_engine"};
  fs::path folder = dir.path() / "pics";
  PassWaiter waiter;

  BrowseOptions options() {
    BrowseOptions o;
    o.cache_folder = dir.path() / "cache";
    o.cacheable = {};
    waiter.hook(&o.hooks);
    return o;
  }
  void SetUp() override {
    fs::create_directories(folder / "sub.png");
    save_png(folder / "a.png", solid(400, 100, 24, 0, 0, 200));
    save_png(folder / "B.png", solid(100, 300, 24, 0, 200, 0));
    save_png(folder / "c.png", solid(200, 200, 24, 200, 0, 0));
    write_bytes(folder / "broken.png", "not a picture at all");
    write_bytes(folder / "notes.txt", "text");
    fs::create_symlink(folder / "a.png", folder / "link.png");
    fs::create_symlink(folder / "notes.txt", folder / "textlink.png");
  }
};

TEST_F(BrowseEngineTest, ListsLoadsCachesAndSorts) {
  BrowseEngine engine(options());
  ASSERT_TRUE(engine.start());
  engine.set_folder(folder);
  engine.reload();
  ASSERT_TRUE(waiter.wait_for(1));
  ASSERT_TRUE(engine.all_loaded());

  // Folders, other types and links to non-images are not listed; ordinal name order.
  std::vector<std::string> names;
  for (const auto& p : engine.items()) names.push_back(p->path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"B.png", "a.png", "broken.png", "c.png", "link.png"}));

  const BrowseItem* broken = find(engine, "broken.png");
  EXPECT_TRUE(broken->loaded());
  EXPECT_TRUE(broken->thumbs.large.empty());
  const BrowseItem* link = find(engine, "link.png");
  EXPECT_EQ(link->link_target, fs::canonical(folder / "a.png"));
  EXPECT_EQ(link->thumbs.source_width, 400);
  EXPECT_EQ(find(engine, "a.png")->thumbs.large.height, 24);
  EXPECT_TRUE(fs::exists(*engine.cache().file_path(folder / "c.png")));

  engine.set_sort(SortKey::Width, SortDirection::Ascending);
  EXPECT_TRUE(engine.sort_items());
  EXPECT_FALSE(engine.sort_items());
  names.clear();
  for (const auto& p : engine.items()) names.push_back(p->path.filename().string());
  // broken (0 wide) first; the link and its target tie on size, then go by path.
  EXPECT_EQ(names, (std::vector<std::string>{"broken.png", "B.png", "c.png", "a.png", "link.png"}));
  engine.set_sort(SortKey::Size, SortDirection::Descending);
  EXPECT_TRUE(engine.sort_items());
  EXPECT_EQ(engine.items().front()->path.filename(), "link.png");

  // A second engine over the same folder loads from the cache: identical rows.
  PassWaiter second;
  BrowseOptions o = options();
  second.hook(&o.hooks);
  BrowseEngine again(std::move(o));
  ASSERT_TRUE(again.start());
  again.set_folder(folder);
  again.reload();
  ASSERT_TRUE(second.wait_for(1));
  EXPECT_EQ(find(again, "c.png")->thumbs.large.rows, find(engine, "c.png")->thumbs.large.rows);
}

TEST_F(BrowseEngineTest, PeriodicCheckSeesChangedAddedAndRemovedFiles) {
  BrowseEngine engine(options());
  ASSERT_TRUE(engine.start());
  engine.set_folder(folder);
  engine.reload();
  ASSERT_TRUE(waiter.wait_for(1));

  bool changed = true;
  EXPECT_FALSE(engine.periodic_check(&changed));
  EXPECT_FALSE(changed);
  ASSERT_TRUE(waiter.wait_for(2));

  // Rewritten with another picture and time: thumbnails dropped, cache file deleted, made again.
  const fs::path c = folder / "c.png";
  save_png(c, solid(60, 30, 24, 5, 5, 5));
  fs::last_write_time(c, fs::last_write_time(c) - std::chrono::seconds(5));
  fs::remove(folder / "B.png");
  save_png(folder / "new.png", solid(10, 10, 24, 1, 1, 1));
  EXPECT_TRUE(engine.periodic_check(&changed));
  EXPECT_TRUE(changed);
  ASSERT_TRUE(waiter.wait_for(3));
  EXPECT_EQ(find(engine, "B.png"), nullptr);
  ASSERT_NE(find(engine, "new.png"), nullptr);
  EXPECT_EQ(engine.items().back()->path.filename(), "new.png");  // new items stay at the end
  EXPECT_EQ(find(engine, "c.png")->thumbs.source_width, 60);
  Thumbnails cached;
  ASSERT_TRUE(engine.cache().load(c, fs::last_write_time(c), &cached));
  EXPECT_EQ(cached.source_width, 60);

  // A link whose target is deleted goes at the next check.
  fs::remove(folder / "a.png");
  EXPECT_TRUE(engine.periodic_check());
  EXPECT_EQ(find(engine, "link.png"), nullptr);
  EXPECT_EQ(find(engine, "a.png"), nullptr);
}

TEST_F(BrowseEngineTest, VisibleItemsLoadFirstAndEmptyFolderFinishes) {
  for (int i = 0; i < 6; ++i) save_png(folder / ("n" + std::to_string(i) + ".png"), solid(8, 8, 24, 1, 1, 1));
  BrowseOptions o = options();
  o.hooks.is_browsable = [](std::u16string_view ext) { return ext == u"png"; };
  o.threads = 1;  // several threads begin in this order but may finish in another
  BrowseEngine engine(std::move(o));
  fs::remove_all(folder / "sub.png");
  for (const char* f : {"a.png", "B.png", "c.png", "broken.png", "link.png"}) fs::remove(folder / f);
  engine.set_folder(folder);
  engine.reload();  // lists and sorts; the worker is not running yet
  engine.stop_worker();
  engine.resume_worker(3);
  ASSERT_TRUE(engine.start());
  ASSERT_TRUE(waiter.wait_for(1));
  EXPECT_EQ(waiter.order, (std::vector<fs::path>{"n3.png", "n4.png", "n5.png", "n0.png", "n1.png", "n2.png"}));

  // A folder without a browsable file: an empty list, and the pass still ends.
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);
  write_bytes(empty / "readme", "x");
  engine.set_folder(empty);
  engine.reload();
  ASSERT_TRUE(waiter.wait_for(2));
  EXPECT_TRUE(engine.items().empty());
  EXPECT_TRUE(engine.all_loaded());
}
