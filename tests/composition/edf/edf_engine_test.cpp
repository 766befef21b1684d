/*
 * Fuses small synthetic image stacks with the EDF engine, from memory and from BMP files, and
 * checks both the pixels and the sequence of callbacks. A global environment starts the engine
 * once for all tests. Each job object owns its input, the place for the result and a Recorder,
 * which collects the callback's calls; a test starts the job, waits for its end and only then
 * reads them. The engine runs one job at a time, so a second start waits for the first, and a
 * cancel returns when the engine is idle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "composition/edf/edf_engine.h"
#include "edf_test_util.h"

using namespace edftest;
using namespace kedf;

namespace {

class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(edf_engine_init()); }
  void TearDown() override { edf_engine_shutdown(); }
};
// The registration happens before main runs the tests, so the engine is up before the first job
// and shut down after the last. GoogleTest owns the environment.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnv);

// The engine gets raw pointers to the stack and the result, so the job object must live until the
// recorder has seen the end.
struct MemoryJob {
  std::vector<Image> stack;
  int w, h;
  Image result;
  Recorder rec;
  MemoryJob(std::vector<Image> s, int w_, int h_) : stack(std::move(s)), w(w_), h(h_) {
    // The filler shows whether the engine wrote anything: a job that fails or is cancelled must
    // leave every byte at 0xEE.
    result.assign(static_cast<std::size_t>(stride(w)) * h, 0xEE);
  }
  bool start(std::uint32_t mode, EdfOptions o = plain_options()) {
    // Only the array of pointers is local to this call; the images it points to stay in stack.
    auto p = pointers(stack);
    return edf_engine_start_memory(p.data(), p.size(), w, h, mode, o, result.data(), Recorder::callback, rec.user());
  }
  std::int32_t run(std::uint32_t mode, EdfOptions o = plain_options()) {
    // The value matches no expected code, so a refused start fails the comparison instead of
    // waiting for an end that never comes.
    if (!start(mode, o)) return 99999;
    EXPECT_TRUE(rec.wait());
    return rec.final_code();
  }
};

// Progress values (codes 0..100 with a null pointer) in order.
std::vector<int> progress_of(Recorder& r) {
  // The final call also has code 0 but carries the result's address, so the test for a null
  // pointer keeps it out. The calls are read without a lock, which is why the job must have ended.
  std::vector<int> p;
  for (const auto& c : r.calls)
    if (c.code >= 0 && c.code <= 100 && c.ptr == 0) p.push_back(c.code);
  return p;
}

}  // namespace

TEST(EdfEngine, EveryMethodEndsWithOneTerminalCodeAndNondecreasingProgress) {
  const int w = 64, h = 48;
  const Image sharp = texture(w, h);
  // With a single frame, methods 0, 1 and 3 succeed, while method 2 ends with kEdfNotAligned.
  // Three frames work for all four.
  struct Case {
    std::uint32_t mode;
    int frames;
    std::int32_t code;
  } cases[] = {
      {edf_mode(0, 0), 1, 0}, {edf_mode(1, 0), 1, 0}, {edf_mode(3, 0), 1, 0}, {edf_mode(2, 0), 1, kEdfNotAligned},
      {edf_mode(0, 0), 3, 0}, {edf_mode(1, 1), 3, 0}, {edf_mode(0, 2), 3, 0}, {edf_mode(3, 0), 3, 0},
      {edf_mode(2, 0), 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " frames " << c.frames);
    MemoryJob job(band_stack(sharp, w, h, c.frames), w, h);
    EXPECT_EQ(job.run(c.mode), c.code);
    const auto t = job.rec.terminals();
    ASSERT_EQ(t.size(), 1u);
    const auto p = progress_of(job.rec);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    if (c.code == 0) {
      // The done call hands back the caller's own block, not a copy.
      EXPECT_EQ(t[0].ptr, reinterpret_cast<std::uintptr_t>(job.result.data()));
      EXPECT_EQ(t[0].w, static_cast<std::uint32_t>(w));
      EXPECT_EQ(t[0].h, h);
      ASSERT_FALSE(p.empty());
      EXPECT_EQ(p.back(), 100);
      // The done call is the last one of the job.
      EXPECT_EQ(job.rec.calls.back().code, 0);
      EXPECT_NE(job.rec.calls.back().ptr, 0u);
    } else {
      // A job that ends with an error must not have touched the result.
      EXPECT_EQ(job.result, Image(job.result.size(), 0xEE));
    }
  }
}

TEST(EdfEngine, FrameCopiedCallsComeInOrderBeforeEachFramesProgress) {
  const int w = 40, h = 30;
  MemoryJob job(band_stack(texture(w, h), w, h, 5), w, h);
  ASSERT_EQ(job.run(edf_mode(0, 0)), 0);
  std::vector<std::uintptr_t> copied;
  for (std::size_t i = 0; i < job.rec.calls.size(); ++i)
    if (job.rec.calls[i].code == kEdfFrameCopied) {
      copied.push_back(job.rec.calls[i].ptr);
      // Guards the look at the next call: a copied notice may not be the last call of a job.
      ASSERT_LT(i + 1, job.rec.calls.size());
      // The copied call carries the frame's index in its pointer value. With five frames the
      // integer division gives 2, 5, 8, 11 and 14 as the progress that follows.
      EXPECT_EQ(job.rec.calls[i + 1].code, static_cast<std::int32_t>(2 + 16 * job.rec.calls[i].ptr / 5));
    }
  EXPECT_EQ(copied, (std::vector<std::uintptr_t>{0, 1, 2, 3, 4}));
}

TEST(EdfEngine, UnknownMethodRunsAsMethodZero) {
  const int w = 48, h = 40;
  const auto stack = band_stack(texture(w, h), w, h, 3);
  MemoryJob a(stack, w, h), b(stack, w, h);
  ASSERT_EQ(a.run(edf_mode(0, 0)), 0);
  ASSERT_EQ(b.run(edf_mode(7, 0)), 0);
  // The results are equal byte for byte, so method 7 differs in nothing from method 0.
  EXPECT_EQ(a.result, b.result);
}

TEST(EdfEngine, TinyImagesFuse) {
  // The sizes go down to a single pixel and include one row and one column, where there are no
  // neighbours on some or all sides.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 7}, std::pair{5, 3}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    for (std::uint32_t mode : {edf_mode(0, 0), edf_mode(1, 0), edf_mode(3, 0), edf_mode(0, 1), edf_mode(0, 2)}) {
      MemoryJob job({texture(w, h, 1), texture(w, h, 2)}, w, h);
      EXPECT_EQ(job.run(mode), 0) << "mode " << mode;
    }
  }
}

TEST(EdfEngine, StartsAreRefusedBeyondTheFrameLimitsAndOnBadArguments) {
  const int w = 8, h = 8;
  const Image f = texture(w, h);
  Image result(static_cast<std::size_t>(stride(w)) * h);
  // All entries point to the same image, so a stack beyond the limit costs only the array of
  // pointers.
  std::vector<const unsigned char*> many(kEdfMaxFrames + 1, f.data());
  Recorder rec;
  const auto o = plain_options();
  auto cb = Recorder::callback;
  EXPECT_FALSE(edf_engine_start_memory(many.data(), many.size(), w, h, 0, o, result.data(), cb, rec.user()));
  // Mode 3 has a frame limit of its own, kEdfMaxDepthMapFrames.
  EXPECT_FALSE(
      edf_engine_start_memory(many.data(), kEdfMaxDepthMapFrames + 1, w, h, 3, o, result.data(), cb, rec.user()));
  // This call and the next three each spoil one argument: no frames, zero width, no result block,
  // no callback.
  EXPECT_FALSE(edf_engine_start_memory(many.data(), 0, w, h, 0, o, result.data(), cb, rec.user()));
  EXPECT_FALSE(edf_engine_start_memory(many.data(), 2, 0, h, 0, o, result.data(), cb, rec.user()));
  EXPECT_FALSE(edf_engine_start_memory(many.data(), 2, w, h, 0, o, nullptr, cb, rec.user()));
  EXPECT_FALSE(edf_engine_start_memory(many.data(), 2, w, h, 0, o, result.data(), nullptr, rec.user()));
  // The number of paths alone is enough to refuse the start, so the named file need not exist.
  std::vector<const char16_t*> paths(kEdfMaxFrames + 1, u"x.bmp");
  EXPECT_FALSE(edf_engine_start_files(paths.data(), paths.size(), 0, o, cb, rec.user()));
  // A refused start makes no callback at all; the return value is the only report.
  EXPECT_TRUE(rec.calls.empty());
  // The limit itself is accepted.
  std::vector<const unsigned char*> limit(kEdfMaxFrames, f.data());
  // The same recorder can be used because the refused starts left it empty.
  ASSERT_TRUE(edf_engine_start_memory(limit.data(), limit.size(), w, h, 0, o, result.data(), cb, rec.user()));
  ASSERT_TRUE(rec.wait());
  EXPECT_EQ(rec.final_code(), 0);
}

TEST(EdfEngine, CancelStopsTheJobWithOneCancelledCodeAndNothingAfter) {
  const int w = 256, h = 256;
  for (std::uint32_t mode : {edf_mode(0, 2), edf_mode(2, 0), edf_mode(3, 0)}) {
    SCOPED_TRACE(mode);
    MemoryJob job(band_stack(texture(w, h), w, h, 8), w, h);
    std::atomic<int> seen{0};
    // The hook is set before the start and counts in an atomic, because it runs from the engine's
    // callback while the test thread polls the counter.
    job.rec.hook = [&](const Call& c) {
      if (c.code >= 0 && c.code <= 100 && c.ptr == 0) seen.fetch_add(1);
    };
    ASSERT_TRUE(job.start(mode));
    while (seen.load() < 3) std::this_thread::yield();
    // Called after three progress reports, so that it meets a job already at work and not one
    // still waiting to begin.
    edf_engine_cancel();
    // The engine is idle now: the job has reported its end.
    ASSERT_TRUE(job.rec.finished);
    EXPECT_EQ(job.rec.calls.back().code, kEdfCancelled);
    EXPECT_EQ(job.rec.terminals().size(), 1u);
    // A cancelled job leaves the result block as it was.
    EXPECT_EQ(job.result, Image(job.result.size(), 0xEE));
  }
}

TEST(EdfEngine, CancelWhileIdleReturnsAndTheEngineStaysUsable) {
  // A cancel without a job must neither block nor be remembered: the job started afterwards ends
  // normally.
  edf_engine_cancel();
  edf_engine_cancel();
  const int w = 16, h = 16;
  MemoryJob job({texture(w, h)}, w, h);
  EXPECT_EQ(job.run(edf_mode(0, 0)), 0);
}

TEST(EdfEngine, ASecondStartWaitsForTheFirstJob) {
  const int w = 200, h = 200;
  // Six larger frames against one make it likely that the first job is still running when the
  // second is started.
  MemoryJob first(band_stack(texture(w, h), w, h, 6), w, h);
  MemoryJob second({texture(w, h)}, w, h);
  ASSERT_TRUE(first.start(edf_mode(0, 1)));
  ASSERT_TRUE(second.start(edf_mode(0, 0)));
  // The second start returned only after the first job had reported its end.
  {
    // The lock is the recorder's own, under which the state of a job is read while the engine may
    // still be making calls.
    std::lock_guard<std::mutex> g(first.rec.m);
    EXPECT_TRUE(first.rec.finished);
  }
  // Only the second job needs waiting for; the first was checked as finished above.
  EXPECT_TRUE(second.rec.wait());
  EXPECT_EQ(first.rec.final_code(), 0);
  EXPECT_EQ(second.rec.final_code(), 0);
}

namespace {

struct FileJob {
  std::filesystem::path dir;
  std::vector<std::u16string> names;
  Recorder rec;
  explicit FileJob(const char* tag) {
    // The tag and the process id keep apart the directories of different jobs and of test programs
    // running at the same time.
    dir = std::filesystem::temp_directory_path() / ("edf_test_" + std::string(tag) + "_" + std::to_string(getpid()));
    // Clears what an interrupted run with the same name may have left, so a file meant to be
    // missing really is.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~FileJob() { std::filesystem::remove_all(dir); }
  void add(int w, int h, int bits, const unsigned char* rows) {
    // The number is the file's place in the list, so the name is added only after the file is
    // written.
    const auto p = dir / ("f" + std::to_string(names.size()) + ".bmp");
    write_bmp(p, w, h, bits, rows);
    names.push_back(p.u16string());
  }
  // The name takes a place in the list without a file behind it, so the reported index can be
  // checked against that place.
  void add_missing() { names.push_back((dir / "missing.bmp").u16string()); }
  std::int32_t run(std::uint32_t mode) {
    std::vector<const char16_t*> p;
    // The pointers refer to the strings in names, which must not change while the job runs.
    for (const auto& n : names) p.push_back(n.c_str());
    if (!edf_engine_start_files(p.data(), p.size(), mode, plain_options(), Recorder::callback, rec.user()))
      return 99999;
    EXPECT_TRUE(rec.wait());
    return rec.final_code();
  }
};

}  // namespace

TEST(EdfEngine, FileJobsReportTheFailingFile) {
  const int w = 32, h = 24;
  const Image a = texture(w, h, 1), b = texture(w, h, 2), other = texture(w + 2, h, 3);
  for (std::uint32_t method : {0u, 2u}) {
    SCOPED_TRACE(method);
    struct Case {
      const char* tag;
      std::function<void(FileJob&)> fill;
      std::int32_t code;
      std::uintptr_t index;
    } cases[] = {
        {"missing_first",
         [&](FileJob& j) {
           j.add_missing();
           j.add(w, h, 24, a.data());
         },
         kEdfCannotOpen, 0},
        {"missing_second",
         [&](FileJob& j) {
           j.add(w, h, 24, a.data());
           j.add_missing();
         },
         kEdfCannotOpen, 1},
        {"third_size",
         [&](FileJob& j) {
           j.add(w, h, 24, a.data());
           j.add(w, h, 24, b.data());
           // The first two files agree, so the wrong size is first met at index 2.
           j.add(w + 2, h, 24, other.data());
         },
         kEdfSizeDiffers, 2},
        {"grey_first",
         [&](FileJob& j) {
           j.add(w, h, 8, nullptr);
           j.add(w, h, 24, a.data());
         },
         kEdfNot24Bit, 0},
        {"grey_second",
         [&](FileJob& j) {
           // The grey file is the second one here, yet the expected index is 0 as in the case
           // before: with kEdfNot24Bit the number does not tell which file it was.
           j.add(w, h, 24, a.data());
           j.add(w, h, 8, nullptr);
         },
         kEdfNot24Bit, 0},
    };
    for (auto& c : cases) {
      SCOPED_TRACE(c.tag);
      FileJob job(c.tag);
      c.fill(job);
      EXPECT_EQ(job.run(edf_mode(method, 0)), c.code);
      ASSERT_EQ(job.rec.terminals().size(), 1u);
      EXPECT_EQ(job.rec.calls.back().code, c.code);
      EXPECT_EQ(job.rec.calls.back().ptr, c.index);
      // The result block is not asked for before every file has been accepted; even a wrong third
      // file ends the job without that request.
      for (const auto& call : job.rec.calls) EXPECT_NE(call.code, kEdfAllocResult);
    }
  }
}

TEST(EdfEngine, FileJobWritesTheFirstHeaderAndTheFusedPixelsIntoTheCallersBlock) {
  const int w = 30, h = 20;
  const auto stack = band_stack(texture(w, h), w, h, 3);
  // The same frames fused from memory give the pixels that the file job has to match.
  MemoryJob mem(stack, w, h);
  ASSERT_EQ(mem.run(edf_mode(0, 0)), 0);
  FileJob job("ok");
  for (const auto& f : stack) job.add(w, h, 24, f.data());
  ASSERT_EQ(job.run(edf_mode(0, 0)), 0);
  const Call done = job.rec.calls.back();
  EXPECT_EQ(done.ptr, reinterpret_cast<std::uintptr_t>(job.rec.block.data()));
  EXPECT_EQ(done.w, static_cast<std::uint32_t>(w));
  EXPECT_EQ(done.h, h);
  BITMAPINFOHEADER hdr;
  // Copied out because a block of bytes need not be aligned for the header's fields.
  std::memcpy(&hdr, job.rec.block.data(), 40);
  EXPECT_EQ(hdr.biWidth, w);
  EXPECT_EQ(hdr.biHeight, h);
  EXPECT_EQ(hdr.biBitCount, 24);
  // The pixels start right behind the 40 header bytes, with the same row stride as the memory
  // result.
  EXPECT_TRUE(std::equal(mem.result.begin(), mem.result.end(), job.rec.block.begin() + 40));
  const auto p = progress_of(job.rec);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
}

TEST(EdfEngine, ANullResultBlockEndsTheFileJobWithOutOfMemory) {
  const int w = 16, h = 16;
  const Image a = texture(w, h, 1), b = texture(w, h, 2);
  for (std::uint32_t method : {0u, 2u}) {
    FileJob job(method ? "null2" : "null0");
    // Makes the recorder answer the request for the result block with null, which the engine must
    // report as an error and not write through.
    job.rec.refuse_block = true;
    job.add(w, h, 24, a.data());
    job.add(w, h, 24, b.data());
    EXPECT_EQ(job.run(edf_mode(method, 0)), kEdfNoMemory);
    EXPECT_EQ(job.rec.terminals().size(), 1u);
  }
}

TEST(EdfEngine, BlendProgressOfAFileJobStartsAtTenAndStaysBelowHundredUntilTheEnd) {
  const int w = 64, h = 64;
  const auto stack = band_stack(texture(w, h), w, h, 3);
  FileJob job("span");
  for (const auto& f : stack) job.add(w, h, 24, f.data());
  ASSERT_EQ(job.run(edf_mode(2, 0)), 0);
  std::vector<int> after_alloc;
  bool alloc = false;
  for (const auto& c : job.rec.calls) {
    // Progress counts only after the block was asked for, which leaves out the values reported
    // while the files are checked.
    if (c.code == kEdfAllocResult) alloc = true;
    else if (alloc && c.code >= 0 && c.code <= 100 && c.ptr == 0) after_alloc.push_back(c.code);
  }
  // At least three values are needed for the first, the last but one and the last to be different
  // entries.
  ASSERT_GE(after_alloc.size(), 3u);
  EXPECT_GE(after_alloc.front(), 10);
  EXPECT_EQ(after_alloc.back(), 100);
  EXPECT_LT(after_alloc[after_alloc.size() - 2], 100);
}

TEST(EdfEngine, BlendKeepsTheFirstFrameAsReferenceUnlessAutoRefIsSet) {
  const int w = 160, h = 128, dx = 6;
  // The scene is 6 pixels wider than a frame, so crops at 0 and at 6 show the same content shifted
  // without inventing pixels at an edge.
  const Image base = blur(texture(w + dx, h, 5), w + dx, h, 1);
  auto crop = [&](int x0) {
    Image out(static_cast<std::size_t>(stride(w)) * h);
    // Copies 3 * w bytes per row and leaves the padding alone; source and target have different
    // strides because their widths differ.
    for (int y = 0; y < h; ++y) std::memcpy(&out[stride(w) * y], &base[stride(w + dx) * y + 3 * x0], 3 * w);
    return out;
  };
  const Image geometry0 = crop(0), geometry1 = crop(dx);
  // Frame 0 is soft, frame 1 sharp and shifted.
  const std::vector<Image> stack{blur(geometry0, w, h, 3), geometry1};
  // Leaves out 16 pixels on each side, where the shifted frames do not both have content. The byte
  // differences are computed as int, so they can be negative before abs.
  auto error_to = [&](const Image& a, const Image& b) {
    double s = 0;
    for (int y = 16; y < h - 16; ++y)
      for (int x = 3 * 16; x < 3 * (w - 16); ++x) s += std::abs(a[stride(w) * y + x] - b[stride(w) * y + x]);
    return s;
  };
  for (int autoref : {0, 1}) {
    MemoryJob job(stack, w, h);
    // The first option switches the automatic choice of the reference. With 0 the soft frame 0
    // stays the reference, with 1 the sharper frame 1 takes its place.
    ASSERT_EQ(job.run(edf_mode(2, 0), EdfOptions{{autoref, 0, 0, 0, 0}, 0}), 0);
    // The smaller error tells whose position the result follows, since the two sharp crops differ
    // only by the shift.
    const double e0 = error_to(job.result, geometry0), e1 = error_to(job.result, geometry1);
    if (autoref) EXPECT_LT(e1, e0);
    else EXPECT_LT(e0, e1);
  }
}

TEST(EdfEngine, BlendReportsNotAlignedWhenTheMatcherFailsForEveryOtherFrame) {
  const int w = 96, h = 80;
  Image noise(static_cast<std::size_t>(stride(w)) * h);
  unsigned s = 11;
  // A fixed seed gives the same noise in every run. The top byte is used because the low bits of
  // such a generator repeat after short periods, and unsigned overflow simply wraps.
  for (auto& v : noise) v = static_cast<unsigned char>((s = s * 1103515245u + 12345u) >> 24);
  // The noise is the only frame besides the reference, so once it is refused nothing is left to
  // blend.
  MemoryJob job({blur(texture(w, h), w, h, 2), noise}, w, h);
  EXPECT_EQ(job.run(edf_mode(2, 0)), kEdfNotAligned);
  EXPECT_EQ(job.rec.terminals().size(), 1u);
  EXPECT_EQ(job.result, Image(job.result.size(), 0xEE));
}

// Frames are aligned and transformed ahead of the one being weighed; a frame the matcher refuses
// in the middle of the stack must leave the result as if it were not there.
TEST(EdfEngine, BlendSkipsARefusedFrameInTheMiddleOfTheStack) {
  const int w = 96, h = 80;
  Image noise(static_cast<std::size_t>(stride(w)) * h);
  unsigned s = 23;
  for (auto& v : noise) v = static_cast<unsigned char>((s = s * 1103515245u + 12345u) >> 24);
  const auto bands = band_stack(texture(w, h), w, h, 4);
  // Keeps the reference at frame 0 in both runs, so the added noise cannot change which frame is
  // chosen.
  const EdfOptions first_is_reference{{0, 0, 0, 0, 0}, 0};
  MemoryJob without({bands[0], bands[1], bands[2], bands[3]}, w, h);
  ASSERT_EQ(without.run(edf_mode(2, 0), first_is_reference), 0);
  // The four good frames keep their order, with noise at positions 1 and 4, so a refused frame is
  // followed by good ones both times.
  MemoryJob with({bands[0], noise, bands[1], bands[2], noise, bands[3]}, w, h);
  ASSERT_EQ(with.run(edf_mode(2, 0), first_is_reference), 0);
  // Equality of every byte shows that a refused frame adds no weight and does not shift the frames
  // behind it.
  EXPECT_EQ(with.result, without.result);
  const auto p = progress_of(with.rec);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  // Refused frames still count as work done, so the progress reaches 100 with them in the stack.
  EXPECT_EQ(p.back(), 100);
}
