// Focus stacks made from a sharp natural-like image and a depth map (ramp, dome, steps) with
// space-variant defocus and noise, optionally moved by small shifts, zooms and turns; fused by
// each method of the engine and by enfuse (contrast weight only, hard mask; align_image_stack -m
// first when the stack moves). Reported per run: PSNR and SSIM of the result against the sharp
// image, wall time (manual time) and peak memory: enfuse's whole process, and for the engine what
// the job added to the resident size of a child that already holds the stack.
//
//   bench_edf                      2 MP x 5, 10, 30 frames
//   EDF_BENCH_MP=2,12 bench_edf    also 12 MP
//   EDF_BENCH_FRAMES=5 ...         other frame counts
//   EDF_BENCH_THREADS=1 ...        one thread each: no row workers, enfuse with OMP_NUM_THREADS=1
//   EDF_BENCH_REPS=3 ...           the median wall time of that many runs
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/scenes.h"
#include "composition/edf/edf_engine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

cv::Mat depth_map(const std::string& kind, int w, int h) {
  cv::Mat d(h, w, CV_32F);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / (w - 1), v = static_cast<double>(y) / (h - 1);
      double z;
      if (kind == "ramp") z = 0.8 * u + 0.2 * v;
      else if (kind == "dome") z = std::max(0.0, 1 - ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5)) * 3.2);
      else z = std::floor(u * 4) / 3 * 0.7 + std::floor(v * 2) * 0.3;
      d.at<float>(y, x) = static_cast<float>(std::clamp(z, 0.0, 1.0));
    }
  return d;
}

struct Scene {
  int w = 0, h = 0;
  cv::Mat sharp;
  std::vector<cv::Mat> frames;  // top-down BGR
};

// Frame i is focused at depth i / (n - 1); the blur radius grows with the distance from that
// depth. Middle frames move when asked; the first and last keep the sharp image's geometry.
Scene make_scene(int w, int h, int n, const std::string& depth, bool moved) {
  Scene s;
  s.w = w, s.h = h;
  s.sharp = kbench::natural_image(w, h, 1234, 0.65);
  const cv::Mat d = depth_map(depth, w, h);
  const double scale = std::sqrt(w * h / 2.0e6);
  const std::vector<double> sig{0, 0.5, 1, 1.5, 2, 3, 4, 5.5, 7, 9};
  std::vector<cv::Mat> levels;
  for (double g : sig) {
    cv::Mat b;
    if (g == 0) s.sharp.convertTo(b, CV_32FC3);
    else {
      cv::GaussianBlur(s.sharp, b, cv::Size(0, 0), g * scale);
      b.convertTo(b, CV_32FC3);
    }
    levels.push_back(b);
  }
  std::mt19937 rng(99);
  std::normal_distribution<float> noise(0, 2.0f);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < n; ++i) {
    const double f = n > 1 ? static_cast<double>(i) / (n - 1) : 0;
    cv::Mat frame(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double g = std::min(9.0, 9.0 * std::abs(d.at<float>(y, x) - f) * 1.6);
        std::size_t k = 0;
        while (k + 2 < sig.size() && sig[k + 1] < g) ++k;
        const double t = std::clamp((g - sig[k]) / (sig[k + 1] - sig[k]), 0.0, 1.0);
        const auto& a = levels[k].at<cv::Vec3f>(y, x);
        const auto& b = levels[k + 1].at<cv::Vec3f>(y, x);
        cv::Vec3b& o = frame.at<cv::Vec3b>(y, x);
        for (int c = 0; c < 3; ++c) o[c] = cv::saturate_cast<uchar>(a[c] * (1 - t) + b[c] * t + noise(rng));
      }
    if (moved && i > 0 && i + 1 < n) {
      const double dx = 4 * u(rng) * scale, dy = 4 * u(rng) * scale, ang = 0.3 * u(rng), zoom = 1 + 0.004 * u(rng);
      cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(w / 2.0f, h / 2.0f), ang, zoom);
      m.at<double>(0, 2) += dx;
      m.at<double>(1, 2) += dy;
      cv::warpAffine(frame, frame, m, frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    }
    s.frames.push_back(frame);
  }
  return s;
}

double psnr(const cv::Mat& a, const cv::Mat& b, int margin) {
  const cv::Rect r(margin, margin, a.cols - 2 * margin, a.rows - 2 * margin);
  return cv::PSNR(a(r), b(r));
}

double ssim(const cv::Mat& a8, const cv::Mat& b8, int margin) {
  const cv::Rect r(margin, margin, a8.cols - 2 * margin, a8.rows - 2 * margin);
  cv::Mat a, b;
  cv::cvtColor(a8(r), a, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b8(r), b, cv::COLOR_BGR2GRAY);
  a.convertTo(a, CV_32F);
  b.convertTo(b, CV_32F);
  const double c1 = 6.5025, c2 = 58.5225;
  cv::Mat ma, mb, saa, sbb, sab;
  cv::GaussianBlur(a, ma, cv::Size(11, 11), 1.5);
  cv::GaussianBlur(b, mb, cv::Size(11, 11), 1.5);
  cv::GaussianBlur(a.mul(a), saa, cv::Size(11, 11), 1.5);
  cv::GaussianBlur(b.mul(b), sbb, cv::Size(11, 11), 1.5);
  cv::GaussianBlur(a.mul(b), sab, cv::Size(11, 11), 1.5);
  saa -= ma.mul(ma);
  sbb -= mb.mul(mb);
  sab -= ma.mul(mb);
  cv::Mat num = (2 * ma.mul(mb) + c1).mul(2 * sab + c2);
  cv::Mat den = (ma.mul(ma) + mb.mul(mb) + c1).mul(saa + sbb + c2);
  cv::Mat map;
  cv::divide(num, den, map);
  return cv::mean(map)[0];
}

std::vector<int> env_list(const char* name, std::vector<int> def) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  std::vector<int> out;
  std::stringstream ss(v);
  for (std::string t; std::getline(ss, t, ',');) out.push_back(std::stoi(t));
  return out;
}

bool one_thread() { return env_list("EDF_BENCH_THREADS", {0})[0] == 1; }

// Shared with the forked child that fuses.
struct Shared {
  double seconds;
  double start_mb;  // resident size of the child before the job (pages shared with the parent)
  int code;
};

double resident_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double cpu_of(const rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Outcome {
  cv::Mat image;
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the process(es) that fused
  double peak_mb = 0;
  bool ok = false;
};

void* record_cb(std::uintptr_t p, std::uint32_t, std::int32_t, std::uintptr_t user, std::int32_t code) {
  auto* s = reinterpret_cast<Shared*>(user);
  if ((code == 0 && p) || code < 0) __atomic_store_n(&s->code, code, __ATOMIC_RELEASE);
  return nullptr;
}

// Our engine, in a child process so its peak memory is its own.
Outcome run_ours(const Scene& s, std::uint32_t mode, const kedf::EdfOptions& o) {
  const std::int64_t st = kedf::edf_stride(s.w);
  const std::size_t bytes = static_cast<std::size_t>(st) * s.h;
  void* mem = mmap(nullptr, sizeof(Shared) + bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* sh = static_cast<Shared*>(mem);
  auto* result = static_cast<unsigned char*>(mem) + sizeof(Shared);
  std::vector<std::vector<unsigned char>> rows;
  for (const auto& f : s.frames) {
    std::vector<unsigned char> r(bytes);
    for (int y = 0; y < s.h; ++y) std::memcpy(&r[st * y], f.ptr(s.h - 1 - y), 3 * static_cast<std::size_t>(s.w));
    rows.push_back(std::move(r));
  }
  sh->code = 1;
  const pid_t pid = fork();
  if (pid == 0) {
    // A forked child starts with this process's resident pages (the stack among them).
    sh->start_mb = resident_mb();
    if (one_thread()) kedf::edf_set_worker_override(0);
    kedf::edf_engine_init();
    std::vector<const unsigned char*> p;
    for (const auto& r : rows) p.push_back(r.data());
    const auto t0 = Clock::now();
    kedf::edf_engine_start_memory(p.data(), p.size(), s.w, s.h, mode, o, result, record_cb,
                                  reinterpret_cast<std::uintptr_t>(sh));
    while (__atomic_load_n(&sh->code, __ATOMIC_ACQUIRE) == 1) usleep(200);
    sh->seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    kedf::edf_engine_shutdown();
    _exit(0);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Outcome out;
  out.seconds = sh->seconds;
  out.cpu_seconds = cpu_of(ru);
  // The job's own memory: the child's peak less what it shared with this process at the start.
  out.peak_mb = ru.ru_maxrss / 1024.0 - sh->start_mb;
  out.ok = sh->code == 0;
  out.image = cv::Mat(s.h, s.w, CV_8UC3);
  for (int y = 0; y < s.h; ++y)
    std::memcpy(out.image.ptr(s.h - 1 - y), result + st * y, 3 * static_cast<std::size_t>(s.w));
  munmap(mem, sizeof(Shared) + bytes);
  return out;
}

// Runs a program; adds its wall and CPU time and its peak memory into peak_mb (max).
bool run_tool(std::vector<std::string> args, double& seconds, double& cpu_seconds, double& peak_mb) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const auto t0 = Clock::now();
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0) envs.emplace_back(*e);
  if (one_thread()) envs.emplace_back("OMP_NUM_THREADS=1");
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  cpu_seconds += cpu_of(ru);
  peak_mb = std::max(peak_mb, ru.ru_maxrss / 1024.0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Outcome run_enfuse(const Scene& s, bool moved) {
  const fs::path dir = fs::temp_directory_path() / ("bench_edf_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < s.frames.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in%03zu.tif", i);
    cv::imwrite((dir / name).string(), s.frames[i]);
    inputs.push_back((dir / name).string());
  }
  Outcome out;
  if (moved) {
    std::vector<std::string> a{"align_image_stack", "-m", "-a", (dir / "al").string()};
    a.insert(a.end(), inputs.begin(), inputs.end());
    if (!run_tool(a, out.seconds, out.cpu_seconds, out.peak_mb)) return out;
    inputs.clear();
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "al%04zu.tif", i);
      inputs.push_back((dir / name).string());
    }
  }
  std::vector<std::string> e{
      "enfuse", "--exposure-weight=0",     "--saturation-weight=0", "--contrast-weight=1", "--hard-mask",
      "-o",     (dir / "out.tif").string()};
  e.insert(e.end(), inputs.begin(), inputs.end());
  out.ok = run_tool(e, out.seconds, out.cpu_seconds, out.peak_mb);
  if (out.ok) {
    cv::Mat img = cv::imread((dir / "out.tif").string(), cv::IMREAD_COLOR);
    out.ok = !img.empty() && img.size() == s.sharp.size();
    if (out.ok) img.convertTo(out.image, CV_8UC3, img.depth() == CV_16U ? 1.0 / 257 : 1.0);
  }
  fs::remove_all(dir);
  return out;
}

int reps() { return std::max(1, env_list("EDF_BENCH_REPS", {1})[0]); }

// The outcome of the run of median wall time.
template <class Run>
Outcome median_of(Run run) {
  std::vector<Outcome> all;
  for (int i = 0; i < reps(); ++i) all.push_back(run());
  std::sort(all.begin(), all.end(), [](const Outcome& a, const Outcome& b) { return a.seconds < b.seconds; });
  return all[all.size() / 2];
}

struct Method {
  const char* name;
  std::uint32_t method;
  kedf::EdfOptions options;
};

const Method kMethods[] = {
    {"m0_maxabs", 0, {{100, 100, 100, 100, 100}, 20}},
    {"m0_gains", 0, {{107, 125, 93, 100, 100}, 20}},
    {"m1_weighted", 1, {{100, 100, 100, 100, 100}, 20}},
    {"m1_gains", 1, {{107, 125, 93, 100, 100}, 20}},
    {"m2_blend", 2, {{0, 0, 0, 0, 0}, 20}},
    {"m3_depthmap", 3, {{3, 3, 200, 700, 3}, 20}},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto mps = env_list("EDF_BENCH_MP", {2});
  const auto counts = env_list("EDF_BENCH_FRAMES", {5, 10, 30});
  static std::vector<std::shared_ptr<Scene>> keep;
  for (int mp : mps) {
    const int w = mp == 12 ? 4000 : 1632, h = mp == 12 ? 3000 : 1224;
    for (int n : counts)
      for (const char* depth : {"ramp", "dome", "steps"})
        for (bool moved : {false, true}) {
          // Misaligned stacks only with the ramp, to keep the run short.
          if (moved && std::string(depth) != "ramp") continue;
          const std::string tag =
              std::to_string(mp) + "MP/" + std::to_string(n) + "f/" + depth + (moved ? "/moved" : "");
          auto scene = std::make_shared<std::shared_ptr<Scene>>();
          auto get = [=]() -> const Scene& {
            if (!*scene) *scene = std::make_shared<Scene>(make_scene(w, h, n, depth, moved));
            return **scene;
          };
          auto report = [](benchmark::State& st, const Scene& s, const Outcome& o) {
            for (auto _ : st) st.SetIterationTime(o.seconds);
            st.counters["reps"] = reps();
            st.counters["cpu_ms"] = o.cpu_seconds * 1e3;
            st.counters["PSNR"] = o.ok ? psnr(o.image, s.sharp, 24) : 0;
            st.counters["SSIM"] = o.ok ? ssim(o.image, s.sharp, 24) : 0;
            st.counters["peak_MB"] = o.peak_mb;
            // Mean brightness drift against the sharp image (grey levels).
            if (o.ok) {
              const cv::Scalar a = cv::mean(o.image), b = cv::mean(s.sharp);
              st.counters["bias"] = (a[0] - b[0] + a[1] - b[1] + a[2] - b[2]) / 3;
            }
            if (!o.ok) st.SkipWithError("failed");
          };
          benchmark::RegisterBenchmark(("enfuse/" + tag).c_str(),
                                       [=](benchmark::State& st) {
                                         const Scene& s = get();
                                         report(st, s, median_of([&] { return run_enfuse(s, moved); }));
                                       })
              ->Iterations(1)
              ->UseManualTime()
              ->Unit(benchmark::kMillisecond);
          for (const Method& m : kMethods) {
            const std::uint32_t align = moved && m.method != 2 ? kedf::kEdfAlignShiftScale : kedf::kEdfAlignNone;
            benchmark::RegisterBenchmark(
                (std::string(m.name) + "/" + tag).c_str(),
                [=](benchmark::State& st) {
                  const Scene& s = get();
                  report(st, s, median_of([&] { return run_ours(s, kedf::edf_mode(m.method, align), m.options); }));
                })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
          }
          // The best frame of the stack, as the floor every method should beat.
          benchmark::RegisterBenchmark(("best_frame/" + tag).c_str(),
                                       [=](benchmark::State& st) {
                                         const Scene& s = get();
                                         Outcome o;
                                         o.ok = true;
                                         double best = -1;
                                         for (const auto& f : s.frames)
                                           if (double p = psnr(f, s.sharp, 24); p > best) best = p, o.image = f;
                                         report(st, s, o);
                                       })
              ->Iterations(1)
              ->UseManualTime()
              ->Unit(benchmark::kMillisecond);
        }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
