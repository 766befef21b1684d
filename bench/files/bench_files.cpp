// Recording and saving speed: SER frames through our writer against plain write() of the same
// bytes, and FITS frames through our writer against a bare CFITSIO write of the same samples.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "files/fits.h"
#include "files/ser.h"

#define LONGLONG_TYPE
#include <fitsio.h>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 16;

std::filesystem::path scratch(const char* name) {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("bench_files_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir / name;
}

std::vector<std::uint16_t> frame12() {
  std::vector<std::uint16_t> f(static_cast<std::size_t>(kWidth) * kHeight);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint16_t>((i * 2654435761u) & 0xFFF);
  return f;
}

void BM_SerWriter(benchmark::State& state) {
  const auto frame = frame12();
  for (auto _ : state) {
    SerWriter w;
    w.open(scratch("rec.ser"), kSerMono, kWidth, kHeight, 12);
    for (int i = 0; i < kFrames; ++i) w.add_frame(frame.data(), frame.size() * 2, static_cast<std::uint64_t>(i + 1));
    if (!w.close()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<std::int64_t>(frame.size() * 2));
}
BENCHMARK(BM_SerWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same bytes with write() into one file, fsync at the end.
void BM_SerReferenceWrite(benchmark::State& state) {
  const auto frame = frame12();
  for (auto _ : state) {
    const int fd = open(scratch("ref.raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::uint8_t header[178] = {};
    bool ok = write(fd, header, sizeof header) == sizeof header;
    for (int i = 0; i < kFrames; ++i)
      ok = ok && write(fd, frame.data(), frame.size() * 2) == static_cast<ssize_t>(frame.size() * 2);
    ok = ok && fsync(fd) == 0;
    close(fd);
    if (!ok) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<std::int64_t>(frame.size() * 2));
}
BENCHMARK(BM_SerReferenceWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

kimage::Dib raw_frame() {
  const auto f = frame12();
  kimage::Dib d = kimage::Dib::allocate(40 + f.size() * 2);
  auto* h = d.header();
  h->biSize = 40, h->biWidth = kWidth, h->biHeight = kHeight, h->biPlanes = 1, h->biBitCount = 12;
  h->biCompression = fourcc("RGGB");
  std::memcpy(d.data() + 40, f.data(), f.size() * 2);
  return d;
}

void BM_FitsWriteBayer(benchmark::State& state) {
  const kimage::Dib raw = raw_frame();
  FitsWriteArgs a;
  a.stretch = 0;
  for (auto _ : state)
    if (WriteFitsBayer(scratch("ours.fits"), raw, a) != 0) state.SkipWithError("write failed");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size() - 40));
}
BENCHMARK(BM_FitsWriteBayer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: create, one unsigned 16-bit image, one write, close; no keywords, no temporary file.
void BM_FitsReferenceCfitsio(benchmark::State& state) {
  const auto f = frame12();
  for (auto _ : state) {
    std::filesystem::remove(scratch("ref.fits"));
    fitsfile* ff = nullptr;
    int status = 0;
    long axes[2] = {kWidth, kHeight};
    fits_create_diskfile(&ff, scratch("ref.fits").c_str(), &status);
    fits_create_img(ff, USHORT_IMG, 2, axes, &status);
    fits_write_img(ff, TUSHORT, 1, static_cast<LONGLONG>(f.size()), const_cast<std::uint16_t*>(f.data()), &status);
    fits_close_file(ff, &status);
    if (status) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.size() * 2));
}
BENCHMARK(BM_FitsReferenceCfitsio)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(scratch("x").parent_path(), ec);
  return 0;
}
