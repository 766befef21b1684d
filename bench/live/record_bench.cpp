// Recording: the engine's encoder road (conversion, encoder, muxer) against the ffmpeg command
// encoding the same frames with the same codec and settings, in the same run. The ratio counter is
// ours over the reference (above 1: faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "outside/corvane/engine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280, kHeight = 960, kFrames = 60;
constexpr double kFps = 25;

// A moving test picture with some noise, so the encoders have work of a camera's kind.
const std::vector<QImage>& frames() {
  static const std::vector<QImage> v = [] {
    std::vector<QImage> out;
    std::uint32_t seed = 1;
    for (int n = 0; n < kFrames; ++n) {
      QImage im(kWidth, kHeight, QImage::Format_BGR888);
      for (int y = 0; y < kHeight; ++y) {
        uchar* row = im.scanLine(y);
        for (int x = 0; x < kWidth; ++x) {
          seed = seed * 1664525u + 1013904223u;
          const int noise = static_cast<int>(seed >> 28);
          row[x * 3] = static_cast<uchar>((x + n * 8) & 0xFF) ^ noise;
          row[x * 3 + 1] = static_cast<uchar>((y * 2 + n * 4) & 0xFF) ^ noise;
          row[x * 3 + 2] = static_cast<uchar>(((x ^ y) + n) & 0xFF) ^ noise;
        }
      }
      out.push_back(std::move(im));
    }
    return out;
  }();
  return v;
}

fs::path work_dir() {
  static const fs::path d = [] {
    char tmpl[] = "/tmp/bench_live_XXXXXX";
    return fs::path(mkdtemp(tmpl));
  }();
  return d;
}

// The frames as one raw B, G, R file for the reference encoder.
const fs::path& raw_file() {
  static const fs::path p = [] {
    const fs::path out = work_dir() / "frames.bgr";
    std::ofstream f(out, std::ios::binary);
    for (const QImage& im : frames())
      for (int y = 0; y < kHeight; ++y) f.write(reinterpret_cast<const char*>(im.constScanLine(y)), kWidth * 3);
    return out;
  }();
  return p;
}

// The reference command for a container: the codec and options the engine's recorder uses.
std::string reference_command(const std::string& ext, const fs::path& out) {
  const char* options = nullptr;
  const char* codec = corvane::recorder_codec_for(ext, &options);
  std::string opts;
  std::string pix = "yuv420p";
  if (std::string(codec) == "libx264") {
    opts = " -preset veryfast -crf 23";
  } else {
    opts = " -q:v 3";
    pix = "yuvj420p";
  }
  std::string mux = ext == ".mp4" ? " -movflags frag_keyframe+empty_moov+default_base_moof" : "";
  return "ffmpeg -y -v error -f rawvideo -pix_fmt bgr24 -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
         " -r 25 -i '" + raw_file().string() + "' -c:v " + codec + opts + " -g 25 -pix_fmt " + pix + mux + " '" +
         out.string() + "' >/dev/null 2>&1";
}

double seconds_of(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void record(benchmark::State& state, const std::string& ext) {
  frames();
  raw_file();
  const fs::path ours = work_dir() / ("ours" + ext);
  const fs::path theirs = work_dir() / ("reference" + ext);
  const std::string cmd = reference_command(ext, theirs);
  double our_time = 0, ref_time = 0;
  for (auto _ : state) {
    our_time += seconds_of([&] {
      int result = 0;
      auto rec = corvane::make_recorder(ours.string(), kWidth, kHeight, kFps, {}, &result);
      if (!rec) {
        state.SkipWithError("recorder did not open");
        return;
      }
      for (const QImage& im : frames()) rec->write(im, 0);
      rec->finish();
    });
    state.PauseTiming();
    ref_time += seconds_of([&] {
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    });
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations()) * kFrames;
  state.counters["fps"] = n / our_time;
  state.counters["ffmpeg_fps"] = n / ref_time;
  state.counters["ratio"] = ref_time / our_time;
}

void BM_RecordMp4(benchmark::State& s) { record(s, ".mp4"); }
void BM_RecordAvi(benchmark::State& s) { record(s, ".avi"); }
BENCHMARK(BM_RecordMp4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecordAvi)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
