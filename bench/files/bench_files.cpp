// Recording and saving speed: SER frames through our writer against plain write() of the same
// bytes, and FITS frames through our writer against a bare CFITSIO write of the same samples.
// Memory: the peak of decoding a PNG and a TIFF of one flat colour (a few hundred KB that stand
// for hundreds of MB, still within the decoders' limits) against the decoded picture and against
// libpng and libtiff decoding into one buffer; the peak of a gzip answer inflating past the
// download limit against that limit; the peak of reading a .fits.gz that unpacks past the reader's
// 1 GiB cap against that cap. Each measurement runs in a child of its own, so its peak is
// its own.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/download.h"
#include "files/fits.h"
#include "files/ser.h"
#include "outside/fennick/fennick.h"

#define LONGLONG_TYPE
#include <fitsio.h>

namespace {

// One recording is 16 frames of 1920 * 1080 samples at two bytes each: 4,147,200 bytes a frame,
// 66,355,200 bytes in all.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 16;

// The directory is created on the first call and its name is then kept, so a child forked later
// still gets its parent's path. The process id keeps two runs at the same time apart. main()
// removes the directory at the end.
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
  // Keeps the low 12 bits of the product, so samples stay within 0 to 4095: f[1] is 2481 and f[2]
  // is 4962 - 4096 = 866. The multiplier is odd, so 4096 samples in a row hold each value once,
  // and the data is the same in every run.
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint16_t>((i * 2654435761u) & 0xFFF);
  return f;
}

void BM_SerWriter(benchmark::State& state) {
  const auto frame = frame12();
  for (auto _ : state) {
    SerWriter w;
    w.open(scratch("rec.ser"), kSerMono, kWidth, kHeight, 12);
    // The length is given in bytes, hence the * 2. The time stamps run from 1 to 16, so no frame
    // carries a zero stamp.
    for (int i = 0; i < kFrames; ++i) w.add_frame(frame.data(), frame.size() * 2, static_cast<std::uint64_t>(i + 1));
    if (!w.close()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<std::int64_t>(frame.size() * 2));
}
// Wall time is the measure here, because time spent waiting for the disk does not show up as CPU
// time.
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
    // Inside the timed loop, so the rate includes getting the data to the disk and not just into
    // the page cache. After a failed or short write the && skips both the remaining writes and
    // this call.
    ok = ok && fsync(fd) == 0;
    close(fd);
    if (!ok) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<std::int64_t>(frame.size() * 2));
}
BENCHMARK(BM_SerReferenceWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds the raw picture as a 40-byte header followed directly by the samples, with no colour
// table between: 40 + 4,147,200 bytes.
kimage::Dib raw_frame() {
  const auto f = frame12();
  kimage::Dib d = kimage::Dib::allocate(40 + f.size() * 2);
  auto* h = d.header();
  // The bit count gives the 12 significant bits, while each sample takes two bytes in memory. The
  // size can therefore not be worked out from biBitCount alone.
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
  // The 40 header bytes are taken off so that this rate counts the same 4,147,200 sample bytes as
  // the CFITSIO reference.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size() - 40));
}
BENCHMARK(BM_FitsWriteBayer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: create, one unsigned 16-bit image, one write, close; no keywords, no temporary file.
void BM_FitsReferenceCfitsio(benchmark::State& state) {
  const auto f = frame12();
  for (auto _ : state) {
    // CFITSIO refuses to create a file that already exists, so without this the second iteration
    // would fail.
    std::filesystem::remove(scratch("ref.fits"));
    fitsfile* ff = nullptr;
    // CFITSIO calls share this status, and once it is nonzero the later ones do no further work.
    // One check after the close therefore covers the whole sequence.
    int status = 0;
    long axes[2] = {kWidth, kHeight};
    fits_create_diskfile(&ff, scratch("ref.fits").c_str(), &status);
    fits_create_img(ff, USHORT_IMG, 2, axes, &status);
    // Writing starts at element 1, as CFITSIO counts from one, and the length is in samples, not
    // bytes. FITS has no unsigned 16-bit type, so the library shifts each value by 32768 on the
    // way out.
    fits_write_img(ff, TUSHORT, 1, static_cast<LONGLONG>(f.size()), const_cast<std::uint16_t*>(f.data()), &status);
    fits_close_file(ff, &status);
    if (status) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.size() * 2));
}
BENCHMARK(BM_FitsReferenceCfitsio)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Memory ----

double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::stod(line.substr(n + 1)) / 1024.0;
  return 0;
}

// Runs fn in a child; its peak resident memory above what it started with (MB), or -1 when fn
// failed. The child's peak is reset first: a fork starts with its parent's high-water mark.
double child_peak_mb(const std::function<bool()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // Read after the reset and before fn. Pages inherited from the parent, such as the encoded
    // file, are already in this figure and so are not charged to fn: a start of 260 and a peak of
    // 780 give 520.
    const double start = status_mb("VmRSS:");
    const bool ok = fn();
    const double peak = ok ? status_mb("VmHWM:") - start : -1;
    if (write(fds[1], &peak, sizeof peak) != sizeof peak) _exit(1);
    // _exit leaves without running static destructors or flushing stdio buffers copied from the
    // parent, which would otherwise be written twice.
    _exit(0);
  }
  // The parent has to drop its write end before reading. If the child dies without an answer, read
  // then sees end of file and the result is -1; with this end still open it would wait forever.
  close(fds[1]);
  double peak = -1;
  if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return peak;
}

std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Flat 8-bit RGB pictures compressed as far as deflate goes: the sizes of the files.
constexpr std::uint32_t kPngWidth = 12000, kPngHeight = 13800;  // 497 MB of pixels, about 480 KB
// Rows of 36,000 and 27,000 bytes are both multiples of four, so neither picture needs row padding
// in a bottom-up bitmap.
constexpr std::uint32_t kTiffWidth = 9000, kTiffHeight = 9260;  // 250 MB of pixels, about 240 KB

// The file is encoded once, on the first call, and kept for the life of the process. BM_DecodePeak
// makes that call in the parent, so the memory used for encoding stays out of the child's peak.
const std::vector<std::uint8_t>& flat_png() {
  static const std::vector<std::uint8_t> bytes = [] {
    const auto path = scratch("flat.png");
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, kPngWidth, kPngHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(std::size_t{kPngWidth} * 3, 0);
    for (std::uint32_t y = 0; y < kPngHeight; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The file must be closed before read_all opens it, since the last bytes may still sit in the
    // stdio buffer.
    std::fclose(f);
    return read_all(path);
  }();
  return bytes;
}

// One strip, as a writer that holds no strip size does.
const std::vector<std::uint8_t>& flat_tiff() {
  static const std::vector<std::uint8_t> bytes = [] {
    const auto path = scratch("flat.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kTiffWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kTiffHeight);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, 9);
    // With all rows in one strip, a decoder that unpacks strip by strip has to hold the full 250
    // MB besides its output, which is the costly case for memory.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kTiffHeight);
    std::vector<std::uint8_t> row(std::size_t{kTiffWidth} * 3, 0);
    for (std::uint32_t y = 0; y < kTiffHeight; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    // Closing writes out the pending strip and the directory; before that the file cannot be read
    // back.
    TIFFClose(t);
    return read_all(path);
  }();
  return bytes;
}

// Size of a 24-bit picture with rows rounded up to four bytes: a width of 5 gives 15, rounded to
// 16. MB means 2^20 bytes here, so the PNG's 496,800,000 bytes come to about 473.8.
double picture_mb(std::uint32_t w, std::uint32_t h) {
  return double(h) * double((std::uint64_t{w} * 3 + 3) / 4 * 4) / (1024.0 * 1024.0);
}

// Reference: libpng's own reader into one bottom-up BGR buffer.
bool libpng_one_buffer(const std::vector<std::uint8_t>& file) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) return false;
  img.format = PNG_FORMAT_BGR;
  const png_int_32 stride = static_cast<png_int_32>((img.width * 3 + 3) / 4 * 4);
  // The vector is filled with zeros, so the whole buffer is resident before decoding starts. The
  // reference peak is thus one full picture plus libpng's own working memory.
  std::vector<std::uint8_t> out(std::size_t(stride) * img.height);
  // The negative stride makes libpng store the top row last, while the pointer passed is still the
  // start of the buffer.
  const bool ok = png_image_finish_read(&img, nullptr, out.data(), -stride, nullptr) != 0;
  png_image_free(&img);
  return ok && out[out.size() / 2] == 0;
}

// Reference: libtiff scanline by scanline into one buffer.
struct RoFile {
  // Borrowed, not owned: the vector must outlive the TIFF handle that reads through it.
  const std::vector<std::uint8_t>* bytes;
  std::uint64_t pos;
};
// Returns what is left when less than n remains: with 100 bytes, position 90 and n = 20 it gives
// 10. A position past the end, which the seek callback permits, gives 0.
tmsize_t ro_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<RoFile*>(h);
  const std::uint64_t k = std::min<std::uint64_t>(std::uint64_t(n), f->bytes->size() - std::min(f->pos, std::uint64_t(f->bytes->size())));
  std::memcpy(buf, f->bytes->data() + f->pos, k);
  f->pos += k;
  return tmsize_t(k);
}
bool libtiff_one_buffer(const std::vector<std::uint8_t>& file) {
  RoFile f{&file, 0};
  // The m in the mode turns off memory mapping, so data comes in through ro_read. The write
  // callback reports failure, and the close callback frees nothing because RoFile lives on this
  // stack.
  TIFF* t = TIFFClientOpen(
      "m", "rm", &f, ro_read, [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; },
      [](thandle_t h, toff_t off, int whence) -> toff_t {
        auto* r = static_cast<RoFile*>(h);
        // toff_t is unsigned, so a negative offset arrives as a huge number, and the addition
        // wraps round to the right place: position 100 with offset -20 gives 80.
        r->pos = (whence == SEEK_CUR ? r->pos : whence == SEEK_END ? r->bytes->size() : 0) + off;
        return r->pos;
      },
      [](thandle_t) { return 0; }, [](thandle_t h) -> toff_t { return static_cast<RoFile*>(h)->bytes->size(); },
      [](thandle_t, void**, toff_t*) { return 0; }, [](thandle_t, void*, toff_t) {});
  if (!t) return false;
  std::uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  const std::size_t stride = (std::size_t{w} * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> out(stride * h);
  bool ok = true;
  // File row y goes to buffer row h - 1 - y, so the picture ends up bottom-up. Rows are asked for
  // in rising order because a deflated strip unpacks forwards.
  for (std::uint32_t y = 0; y < h && ok; ++y) ok = TIFFReadScanline(t, out.data() + stride * (h - 1 - y), y, 0) >= 0;
  TIFFClose(t);
  return ok;
}

// Success means that a picture came back; its pixels are not compared. The picture is still alive
// at the return, so the peak includes it.
bool ours(const std::vector<std::uint8_t>& file) {
  FennickInfo info{};
  const kimage::Dib d = fennick::open_memory(file.data(), file.size(), &info);
  return !d.empty();
}

void BM_DecodePeak(benchmark::State& state, bool png) {
  const auto& file = png ? flat_png() : flat_tiff();
  const double picture = png ? picture_mb(kPngWidth, kPngHeight) : picture_mb(kTiffWidth, kTiffHeight);
  double peak = 0, ref = 0;
  for (auto _ : state) {
    peak = child_peak_mb([&] { return ours(file); });
    ref = child_peak_mb([&] { return png ? libpng_one_buffer(file) : libtiff_one_buffer(file); });
    if (peak < 0 || ref < 0) return state.SkipWithError("decode failed");
  }
  state.counters["file_kb"] = double(file.size()) / 1024.0;
  state.counters["picture_mb"] = picture;
  state.counters["peak_mb"] = peak;
  state.counters["reference_peak_mb"] = ref;
  // A ratio of 1 means the decoder needed no more than the picture itself; 2 means a second full
  // copy, or as much in working buffers.
  state.counters["peak_per_picture"] = peak / picture;
}
// One iteration is enough because the result is a peak and not an average. The reported time
// covers both children, ours and the reference.
BENCHMARK_CAPTURE(BM_DecodePeak, png, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodePeak, tiff, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 2 MB gzip answer that inflates to 2 GiB, served by a child on a local port.
std::vector<std::uint8_t> gzip_of_zeros(std::uint64_t bytes) {
  z_stream z{};
  // 15 is the largest window, and adding 16 tells zlib to write a gzip wrapper instead of its own.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> in(1 << 20, 0), out;
  std::vector<std::uint8_t> buf(1 << 16);
  for (std::uint64_t left = bytes; left || z.avail_in;) {
    if (!z.avail_in && left) {
      // The same 1 MiB of zeros is fed again each time, 2048 times for 2 GiB, so the input never
      // has to exist in full.
      const std::size_t n = std::size_t(std::min<std::uint64_t>(left, in.size()));
      z.next_in = in.data(), z.avail_in = uInt(n), left -= n;
    }
    do {
      z.next_out = buf.data(), z.avail_out = uInt(buf.size());
      deflate(&z, left || z.avail_in ? Z_NO_FLUSH : Z_FINISH);
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

pid_t serve_gzip(const std::vector<std::uint8_t>& body, int& port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one, and getsockname reads it back for the
  // caller. Listening starts before the fork, so a client that connects before the child reaches
  // accept waits in the queue.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  port = ntohs(a.sin_port);
  const pid_t pid = fork();
  if (pid == 0) {
    // A client that stops at its limit closes the connection in mid-body. With the signal ignored,
    // write fails and the sending loop ends; otherwise the signal would kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    for (;;) {
      const int c = accept(s, nullptr, nullptr);
      if (c < 0) _exit(0);
      char req[4096];
      if (read(c, req, sizeof req) <= 0) _exit(0);
      // Content-Length is the compressed size, so the header does not reveal how large the answer
      // becomes once inflated.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Encoding: gzip\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      if (write(c, head.data(), head.size()) < 0) {}
      for (std::size_t at = 0; at < body.size();) {
        const ssize_t n = write(c, body.data() + at, body.size() - at);
        if (n <= 0) break;
        at += std::size_t(n);
      }
      close(c);
    }
  }
  close(s);
  return pid;
}

void BM_DownloadGzipPeak(benchmark::State& state) {
  static const std::vector<std::uint8_t> body = gzip_of_zeros(std::uint64_t{2} << 30);
  int port = 0;
  const pid_t server = serve_gzip(body, port);
  if (server < 0) return state.SkipWithError("no server");
  kfiles::download_global_init();
  const kfiles::DownloadLimits limits;
  double peak = 0;
  int result = -1;
  for (auto _ : state) {
    // child_peak_mb hands back just a number of MB, so the download's result code travels through
    // a second pipe.
    int fds[2];
    if (pipe(fds) != 0) break;
    peak = child_peak_mb([&] {
      kfiles::UrlDownloadRequest r;
      r.url = "http://127.0.0.1:" + std::to_string(port) + "/bomb.png";
      r.limits = limits;
      const int code = kfiles::DownloadWorker(r);
      // Success here means that the code was delivered, whatever it says. A refused download
      // therefore still yields a peak instead of -1.
      return write(fds[1], &code, sizeof code) == sizeof code;
    });
    if (read(fds[0], &result, sizeof result) != sizeof result) result = -1;
    close(fds[0]), close(fds[1]);
  }
  // The server loops over connections without an end of its own, so it has to be stopped; waitpid
  // then reaps it.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  if (peak < 0) return state.SkipWithError("download child failed");
  state.counters["gzip_kb"] = double(body.size()) / 1024.0;
  state.counters["limit_mb"] = double(limits.max_bytes) / (1024.0 * 1024.0);
  state.counters["peak_mb"] = peak;
  state.counters["peak_per_limit"] = peak / (double(limits.max_bytes) / (1024.0 * 1024.0));
  // Reported as 1 or 0. A 0 does not fail the benchmark, so look at this counter before trusting
  // the peak.
  state.counters["refused_too_large"] = result == kfiles::kDownloadTooLarge;
}
BENCHMARK(BM_DownloadGzipPeak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A .fits.gz of 2 MB that unpacks to 2 GiB: refused at the reader's 1 GiB cap.
void BM_FitsGzipBombPeak(benchmark::State& state) {
  const std::filesystem::path path = scratch("bomb.fits.gz");
  {
    const std::vector<std::uint8_t> body = gzip_of_zeros(std::uint64_t{2} << 30);
    // The stream is a temporary, closed at the end of this statement, so the file is written out
    // before the child opens it. The block around it frees the compressed bytes before measuring.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
  }
  double peak = 0;
  for (auto _ : state) {
    peak = child_peak_mb([&] {
      std::string why;
      // The test is inverted: the read has to fail, and with the message about the cap. A file
      // that loads or fails for another reason gives -1, and the benchmark is skipped with an
      // error.
      return !ReadFitsImage(path, &why) && why.find("larger than 1 GiB") != std::string::npos;
    });
  }
  std::filesystem::remove(path);
  if (peak < 0) return state.SkipWithError("the file was not refused at the cap");
  state.counters["cap_mb"] = 1024;
  state.counters["peak_mb"] = peak;
  state.counters["peak_per_cap"] = peak / 1024;
}
BENCHMARK(BM_FitsGzipBombPeak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The name x is used just to get at the directory and is not created. With an error code passed
  // in, a failed removal does not throw. The forked children leave through _exit and do not reach
  // this line.
  std::filesystem::remove_all(scratch("x").parent_path(), ec);
  return 0;
}
