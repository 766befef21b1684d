// The folder browser's thumbnails: a folder of JPEG, PNG, TIFF and FITS images that the benchmark
// makes once (kept under the build folder, or the folder KESTRANE_BENCH_BROWSER_DIR names), listed by the engine with a cold and a warm disk cache:
// time to the first screen of thumbnails, time to all of them, the longest wait of the user
// interface for the list's lock meanwhile (it takes the lock every 50 ms, as the periodic check
// and scrolling do), and the memory of the loaded list. The reference makes the same thumbnails
// with gdk-pixbuf-thumbnailer (one process per file, as file managers run it, at the same idle
// priority as our worker) over the formats it reads; both sides run over that same set for the ratio.
//
// Sizes by environment: KESTRANE_BENCH_BROWSER_FILES (2000), KESTRANE_BENCH_BROWSER_MIN_MP (2),
// KESTRANE_BENCH_BROWSER_MAX_MP (20). Each folder has a thumbnail cache of its own, so a cold case of
// one folder never empties the cache a warm case of the other reads (random interleaving).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/fits.h"
#include "outside/fennick/fennick.h"
#include "views/browser/engine/engine.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A first screen: 8 columns by 5 rows of large cells.
constexpr int kFirstScreen = 40;
constexpr auto kUiPeriod = std::chrono::milliseconds(50);

int env_int(const char* name, int def) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : def;
}

// Where the corpus and the caches go: KESTRANE_BENCH_BROWSER_DIR, else bench-data/ in the build folder.
fs::path data_root() {
  const char* v = std::getenv("KESTRANE_BENCH_BROWSER_DIR");
  return v && *v ? fs::path(v) : fs::path(K_BINARY_DIR) / "bench-data";
}

struct Corpus {
  fs::path all;     // every file
  fs::path common;  // hard links to the JPEG, PNG and TIFF files (what the reference reads)
  int files = 0;
};

// A picture with smooth gradients and some texture, so the codecs work as on photographs.
kimage::Dib picture(int w, int h, unsigned bits, int seed) {
  kimage::Dib d = kimage::Dib::create(w, h, bits);
  auto v = kimage::dib_view(&d);
  const int bpp = static_cast<int>(bits / 8);
  if (bits == 8)
    for (unsigned i = 0; i < 256; ++i)
      v->table[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0};
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = v->row(y);
    for (int x = 0; x < w; ++x) {
      const int t = ((x * 7 + y * 3 + seed * 13) ^ (x * y >> 9)) & 0x1F;
      for (int c = 0; c < bpp; ++c)
        row[x * bpp + c] = static_cast<std::uint8_t>((x * 255 / w + y * 128 / h + c * 60 + seed) / 2 + t);
    }
  }
  return d;
}

const Corpus& corpus() {
  static const Corpus c = [] {
    const int n = env_int("KESTRANE_BENCH_BROWSER_FILES", 2000);
    const int lo = env_int("KESTRANE_BENCH_BROWSER_MIN_MP", 2),
              hi = std::max(lo, env_int("KESTRANE_BENCH_BROWSER_MAX_MP", 20));
    Corpus out;
    const fs::path root = data_root() /
                          ("browser-" + std::to_string(n) + "-" + std::to_string(lo) + "-" + std::to_string(hi));
    out.all = root / "all";
    out.common = root / "common";
    out.files = n;
    if (fs::exists(root / "complete")) return out;
    // A corpus left half made keeps what it has.
    fs::create_directories(out.all);
    fs::create_directories(out.common);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (int i; (i = next++) < n;) {
          const int mp = lo + (i * 7919) % (hi - lo + 1);
          const int w = static_cast<int>(std::sqrt(mp * 1e6 * 4 / 3)) & ~3, h = w * 3 / 4;
          static constexpr const char* kExt[] = {".jpg", ".png", ".tif", ".fits"};
          const int kind = i % 4;
          const fs::path p = out.all / ("img" + std::to_string(10000 + i) + kExt[kind]);
          if (fs::exists(p)) continue;
          if (kind == 3) {
            FitsWriteArgs args;
            args.software = "bench";
            WriteFitsImage(p, picture(w, h, 8, i), args, false);
          } else {
            FennickInfo info{};
            info.format = kind == 0 ? kFennickJpeg : kind == 1 ? kFennickPng : kFennickTiff;
            fennick::save_file(p, picture(w, h, 24, i), info);
            std::error_code ec;
            fs::create_hard_link(p, out.common / p.filename(), ec);
          }
        }
      });
    for (auto& t : workers) t.join();
    std::ofstream(root / "complete") << n;
    return out;
  }();
  return c;
}

std::int64_t rss_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}

struct PassResult {
  double first_screen_s = 0, all_s = 0, longest_ui_wait_ms = 0;
  std::int64_t memory = 0;
  std::size_t items = 0;
};

// One listing of a folder through the engine, the calling thread acting as the user interface.
PassResult run_engine(const fs::path& folder, const fs::path& cache, bool cold) {
  std::mutex m;
  int loaded = 0;
  std::atomic<bool> done{false};
  Clock::time_point first{}, start;
  kbrowse::BrowseOptions o;
  o.thumbnails.astronomy = true;  // FITS through the FITS reader
  o.cache_folder = cache;
  o.cacheable = [](const fs::path&) { return true; };
  o.hooks.is_browsable = [](std::u16string_view e) {
    std::u16string x(e);
    for (auto& ch : x) ch = static_cast<char16_t>(std::tolower(ch));
    return x == u"jpg" || x == u"png" || x == u"tif" || x == u"fits";
  };
  o.hooks.item_loaded = [&](const kbrowse::BrowseItem*) {
    std::lock_guard g(m);
    if (++loaded == kFirstScreen) first = Clock::now();
  };
  o.hooks.all_loaded = [&] { done = true; };
  kbrowse::BrowseEngine e(o);
  if (cold) e.cache().clear();
  e.start();
  const std::int64_t before = rss_bytes();
  e.set_folder(folder);
  start = Clock::now();
  e.reload();
  PassResult r;
  // The user interface takes the lock now and then, as the periodic check and scrolls do.
  while (!done) {
    std::this_thread::sleep_for(kUiPeriod);
    if (done) break;
    const auto t0 = Clock::now();
    e.stop_worker();
    r.longest_ui_wait_ms =
        std::max(r.longest_ui_wait_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    e.resume_worker(0);
  }
  const auto end = Clock::now();
  r.all_s = std::chrono::duration<double>(end - start).count();
  {
    std::lock_guard g(m);
    r.first_screen_s = loaded >= kFirstScreen ? std::chrono::duration<double>(first - start).count() : r.all_s;
  }
  r.memory = rss_bytes() - before;
  r.items = e.items().size();
  e.shutdown();
  return r;
}

void report(benchmark::State& state, const PassResult& r) {
  state.counters["first_screen_s"] = r.first_screen_s;
  state.counters["all_s"] = r.all_s;
  state.counters["longest_ui_wait_ms"] = r.longest_ui_wait_ms;
  state.counters["items"] = static_cast<double>(r.items);
  state.counters["memory_MiB"] = static_cast<double>(r.memory) / (1 << 20);
  state.SetIterationTime(r.all_s);
}

fs::path cache_root() { return data_root() / ("browser-cache-" + std::to_string(getpid())); }
fs::path cache_dir(const fs::path& folder) { return cache_root() / folder.filename(); }

// The caches a whole listing of their folder has filled since they were last emptied: a cold
// listing empties its folder's cache and fills it again.
std::map<fs::path, bool>& filled() {
  static std::map<fs::path, bool> f;
  return f;
}

PassResult listing(const fs::path& folder, bool cold) {
  const fs::path cache = cache_dir(folder);
  if (!cold && !filled()[cache]) run_engine(folder, cache, true);  // fills the cache
  PassResult r = run_engine(folder, cache, cold);
  filled()[cache] = true;
  return r;
}

void BM_EngineAllFormats(benchmark::State& state) {
  const bool cold = state.range(0) == 0;
  const Corpus& c = corpus();
  for (auto _ : state) report(state, listing(c.all, cold));
}
BENCHMARK(BM_EngineAllFormats)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("warm")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_EngineCommonFormats(benchmark::State& state) {
  const bool cold = state.range(0) == 0;
  const Corpus& c = corpus();
  for (auto _ : state) report(state, listing(c.common, cold));
}
BENCHMARK(BM_EngineCommonFormats)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("warm")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Listing a folder of 10 000 files, which happens on the user-interface thread (the thumbnails come
// later from the worker): the folder read, each file's type and the sort by name.
void BM_EngineListingOnly(benchmark::State& state) {
  const fs::path folder = data_root() / "browser-listing-10000";
  if (!fs::exists(folder / "f9999.png")) {
    fs::create_directories(folder);
    for (int i = 0; i < 10000; ++i) std::ofstream(folder / ("f" + std::to_string(i) + ".png"));
  }
  kbrowse::BrowseOptions o;
  o.cache_folder = cache_root() / "listing";
  o.cacheable = [](const fs::path&) { return false; };
  o.hooks.is_browsable = [](std::u16string_view e) { return e == u"png"; };
  kbrowse::BrowseEngine e(o);
  e.start();
  e.set_folder(folder);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    e.reload();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["items"] = static_cast<double>(e.items().size());
  e.shutdown();
}
BENCHMARK(BM_EngineListingOnly)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The reference: gdk-pixbuf-thumbnailer, 96 pixels, one process per file in list order.
void BM_ReferenceGdkPixbufThumbnailer(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(c.common)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  const fs::path out = cache_root() / "ref";
  fs::create_directories(out);
  for (auto _ : state) {
    const auto start = Clock::now();
    Clock::time_point first = start;
    int n = 0;
    for (const fs::path& f : files) {
      const std::string in = f.string(), to = (out / (f.stem().string() + ".png")).string();
      const char* argv[] = {"gdk-pixbuf-thumbnailer", "-s", "96", in.c_str(), to.c_str(), nullptr};
      pid_t pid = 0;
      // At the worker's idle priority, so the ratio compares work and not scheduling.
      posix_spawnattr_t attr;
      posix_spawnattr_init(&attr);
      sched_param sp{};
      posix_spawnattr_setschedpolicy(&attr, SCHED_IDLE);
      posix_spawnattr_setschedparam(&attr, &sp);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSCHEDULER);
      const int spawned = posix_spawnp(&pid, argv[0], nullptr, &attr, const_cast<char* const*>(argv), environ);
      posix_spawnattr_destroy(&attr);
      if (spawned != 0) {
        state.SkipWithError("gdk-pixbuf-thumbnailer not found");
        return;
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (++n == kFirstScreen) first = Clock::now();
    }
    const double all = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["first_screen_s"] = std::chrono::duration<double>(first - start).count();
    state.counters["all_s"] = all;
    state.counters["items"] = static_cast<double>(files.size());
    state.SetIterationTime(all);
  }
}
BENCHMARK(BM_ReferenceGdkPixbufThumbnailer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(cache_root(), ec);
  return 0;
}
