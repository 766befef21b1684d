// The network-camera library loaded by name, as the program loads it: a camera served by a local
// RTSP server on 127.0.0.1 (stills, parameters, device record, a server that stops answering) and
// the player of a local video file (frames on request to the end, length and position).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "outside/pellind/pellind.h"
#include "platform/base/wintypes.h"
#include "tests/support/rtsp_server.h"
#include "tests/support/slowdown.h"

namespace fs = std::filesystem;

namespace {
// Loads the network-camera library at run time and drives it against a local RTSP server and
// videos made with ffmpeg. The tests share one Lib through lib() and check its so before calling
// through the pointers, which stay null when the load fails. Still and Player are handed to the
// library as the context pointer; their static callbacks cast it back, store the result under a
// mutex and wake the waiting test. File playback goes open, push, then one step per frame until
// the callback gets a null frame, and stop last. The stacking test passes the same loaded library
// to the program's own player binding.
struct Lib {
  void* so = nullptr;
  decltype(&Pellind_Open) open = nullptr;
  decltype(&Pellind_Stop) stop = nullptr;
  decltype(&Pellind_StartPushMode) push = nullptr;
  decltype(&Pellind_Step) step = nullptr;
  decltype(&Pellind_get_Duration) duration = nullptr;
  decltype(&Pellind_get_Pos) pos = nullptr;
  decltype(&Pellind_Capture) capture = nullptr;
  decltype(&Pellind_get_Para) get_para = nullptr;
  decltype(&Pellind_put_Para) put_para = nullptr;
  decltype(&Pellind_get_Device) device = nullptr;
  decltype(&Pellind_get_Size) size = nullptr;
  decltype(&Pellind_get_CapSize) cap_size = nullptr;
  decltype(&Pellind_get_Size_ById) size_by_id = nullptr;
  decltype(&Pellind_get_Codec) codec = nullptr;
  decltype(&Pellind_PriFlag) pri_flag = nullptr;

  Lib() {
    // RTLD_NOW resolves the library's own undefined functions here, so a missing dependency shows
    // as a null so and not as a crash in a later call. RTLD_LOCAL keeps its symbols out of the
    // global scope, which is why each one is fetched with dlsym.
    so = dlopen((std::string(K_BINARY_DIR) + "/bin/libpellind.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!so) return;
// decltype(field) takes the cast's type from the field, which took it from the header, so a
// changed signature in the header carries through without an edit here.
#define K_BIND(field, name) field = reinterpret_cast<decltype(field)>(dlsym(so, name))
    K_BIND(open, "Pellind_Open");
    K_BIND(stop, "Pellind_Stop");
    K_BIND(push, "Pellind_StartPushMode");
    K_BIND(step, "Pellind_Step");
    K_BIND(duration, "Pellind_get_Duration");
    K_BIND(pos, "Pellind_get_Pos");
    K_BIND(capture, "Pellind_Capture");
    K_BIND(get_para, "Pellind_get_Para");
    K_BIND(put_para, "Pellind_put_Para");
    K_BIND(device, "Pellind_get_Device");
    K_BIND(size, "Pellind_get_Size");
    K_BIND(cap_size, "Pellind_get_CapSize");
    K_BIND(size_by_id, "Pellind_get_Size_ById");
    K_BIND(codec, "Pellind_get_Codec");
    K_BIND(pri_flag, "Pellind_PriFlag");
#undef K_BIND
  }
};

// The static is built on the first call, so the library is loaded once per process. It is not
// closed again, which keeps the copied function pointers valid in later tests.
Lib& lib() {
  static Lib l;
  return l;
}

// Receives the answer to one still. done is not reset, so each capture needs a fresh object, and
// that object must live until its answer has come because the library holds a plain pointer to it.
struct Still {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::uint8_t> data;
  BITMAPINFOHEADER header{};
  static void Callback(void*, const void* data, std::uint64_t size, const void* header, void* ctx) {
    auto* s = static_cast<Still*>(ctx);
    std::lock_guard lock(s->m);
    if (data && header) {
      // The pixels are copied so that the test can read them after the callback has returned.
      s->data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
      std::memcpy(&s->header, header, sizeof s->header);
    }
    // An answer without a picture also sets done. Wait then returns true with data left empty, and
    // that is how a test tells a failed still from a missing answer.
    s->done = true;
    s->cv.notify_all();
  }
  bool Wait(int seconds) {
    std::unique_lock lock(m);
    // The predicate covers an answer that came before the wait began and ignores spurious
    // wake-ups. The result is false when the time runs out with done still unset.
    return cv.wait_for(lock, ktest::scaled(std::chrono::seconds(seconds)), [&] { return done; });
  }
};
}  // namespace

TEST(Pellind, ACameraOnALocalRtspServerGivesStillsParametersAndItsRecord) {
  ASSERT_NE(lib().so, nullptr) << dlerror();
  ktest::RtspServer server(60);
  ASSERT_GT(server.port(), 0) << "the RTSP server did not start";
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/live";
  HPellind cam = lib().open(url.c_str());
  ASSERT_NE(cam, nullptr);
  int w = 0, h = 0;
  ASSERT_EQ(lib().size(cam, &w, &h), 0);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(lib().cap_size(cam, &w, &h), 0);
  EXPECT_EQ(w, 320);

  const auto* dev = static_cast<const std::uint8_t*>(lib().device(cam));
  std::uint32_t flags = 0;
  // The record is handled as raw bytes with fixed offsets; memcpy reads the four bytes without
  // assuming that they are aligned.
  std::memcpy(&flags, dev + kPellindFlags, 4);
  EXPECT_TRUE(flags & kPellindFlagStills);
  EXPECT_STREQ(reinterpret_cast<const char*>(dev + kPellindModelOffset),
               ("127.0.0.1:" + std::to_string(server.port())).c_str());
  EXPECT_EQ(lib().size_by_id(dev, 0, &w, &h), 0);
  // Index 0 is the one size on offer, so index 1 must be refused.
  EXPECT_LT(lib().size_by_id(dev, 1, &w, &h), 0);
  char codes[256];
  ASSERT_EQ(lib().codec(dev, codes), 1);
  // Exactly four characters are compared, so whatever follows them in the buffer does not matter.
  EXPECT_EQ(std::string(codes, 4), "MJPE");

  // Parameters: bandwidth within its range, the pixel switches on and off.
  int v = 0;
  EXPECT_EQ(lib().get_para(cam, kPellindBandwidth, &v), 0);
  EXPECT_EQ(lib().put_para(cam, kPellindBandwidth, 1000), 0);
  EXPECT_EQ(lib().get_para(cam, kPellindBandwidth, &v), 0);
  EXPECT_EQ(v, 1000);
  // 1 << 30 is 1073741824, far above the accepted 1000, and has to be refused rather than clamped
  // silently.
  EXPECT_LT(lib().put_para(cam, kPellindBandwidth, 1 << 30), 0);
  EXPECT_LT(lib().get_para(cam, kPellindSampling, &v), 0);  // not offered

  Still s;
  ASSERT_EQ(lib().capture(cam, 0, &Still::Callback, &s), 0);
  ASSERT_TRUE(s.Wait(10));
  ASSERT_FALSE(s.data.empty());
  EXPECT_EQ(s.header.biWidth, 320);
  EXPECT_EQ(s.header.biBitCount, 24);
  EXPECT_EQ(s.header.biCompression, 0u);
  // A row of 320 pixels takes 960 bytes, already a multiple of four, so there is no row padding
  // and the picture is 960 * 240 = 230400 bytes.
  EXPECT_EQ(s.data.size(), 320u * 3 * 240);

  // Negative turns every sample round.
  Still plain, neg;
  ASSERT_EQ(lib().capture(cam, 0, &Still::Callback, &plain), 0);
  // The plain still must be in hand before the switch is set, or it could come out negative too
  // and the comparison would mean nothing.
  ASSERT_TRUE(plain.Wait(10));
  ASSERT_EQ(lib().put_para(cam, kPellindNegative, 1), 0);
  ASSERT_EQ(lib().capture(cam, 0, &Still::Callback, &neg), 0);
  ASSERT_TRUE(neg.Wait(10));
  ASSERT_EQ(neg.data.size(), plain.data.size());
  // The test picture's background is a fixed colour: its corner flips.
  EXPECT_EQ(neg.data[0], 255 - plain.data[0]);

  // The server goes: the next still comes back empty within the library's time-out, nothing hangs.
  server.stop();
  const auto t0 = std::chrono::steady_clock::now();
  // Frames already received may still come; then a still comes back empty.
  bool empty = false;
  // Each pass uses a new Still, since a used one would report done at once. The limit of 300 ends
  // the test if pictures keep coming after the server has stopped.
  for (int i = 0; i < 300 && !empty; ++i) {
    Still next;
    if (lib().capture(cam, 0, &Still::Callback, &next) != 0) {
      empty = true;  // the library already knows the stream ended
      break;
    }
    ASSERT_TRUE(next.Wait(15));
    empty = next.data.empty();
  }
  EXPECT_TRUE(empty);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  // Stop must still succeed on a handle whose stream has already ended.
  EXPECT_EQ(lib().stop(cam), 0);
}

// A login in the address reaches neither the record (whose texts go into the stills' metadata) nor
// the state file that tests read; the file follows every change of a parameter.
TEST(Pellind, TheRecordAndTheStateFileKeepNoLoginAndTheStateFollowsChanges) {
  ASSERT_NE(lib().so, nullptr) << dlerror();
  ktest::RtspServer server(60);
  ASSERT_GT(server.port(), 0) << "the RTSP server did not start";
  const fs::path state = fs::path(K_BINARY_DIR) / "test-config" / ("pellind-state-" + std::to_string(getpid()));
  fs::create_directories(state.parent_path());
  // A file left by an earlier process with the same id would otherwise be mistaken for this run's
  // output.
  fs::remove(state);
  // Set before open and cleared after the last parameter change, so the variable covers the
  // handle's whole use here but does not leak into later tests of the same process.
  setenv("PELLIND_SIM_STATE", state.c_str(), 1);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  HPellind cam = lib().open(("rtsp://ada:secret@" + host + "/live#gain").c_str());
  ASSERT_NE(cam, nullptr);
  const auto* dev = static_cast<const char*>(lib().device(cam));
  EXPECT_EQ(std::string(dev + kPellindModelOffset), host);
  // The serial text loses the "#gain" ending as well as the login.
  EXPECT_EQ(std::string(dev + kPellindSerialOffset), "rtsp://" + host + "/live");
  ASSERT_EQ(lib().put_para(cam, kPellindRedGain, -20), 0);
  EXPECT_LT(lib().put_para(cam, kPellindRedGain, 500), 0);  // out of range: the file keeps -20
  unsetenv("PELLIND_SIM_STATE");
  std::FILE* f = std::fopen(state.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text(4096, '\0');
  // Shrinks the buffer to the bytes really read, so the searches below do not run over the zero
  // filling.
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test.
  EXPECT_EQ(text.rfind("address rtsp://" + host + "/live\n", 0), 0u) << text;
  // The line breaks on both sides make this match a whole line; "19 -200" would not pass.
  EXPECT_NE(text.find("\n19 -20\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(lib().stop(cam), 0);
  fs::remove(state);
}

// Three ways to fail: a port where no server is expected, text that is neither a URL nor marked
// with "*", and a "*" path, which selects the file player, to a file that does not exist. Each
// must give a null handle, so there is nothing to stop.
TEST(Pellind, AnAddressWithNoServerFailsAtOnce) {
  ASSERT_NE(lib().so, nullptr);
  EXPECT_EQ(lib().open("rtsp://127.0.0.1:1/none"), nullptr);
  EXPECT_EQ(lib().open("/not/an/address"), nullptr);
  EXPECT_EQ(lib().open("*/no/such/file.mp4"), nullptr);
}

// Opening a FIFO blocks in the kernel until a writer comes, past every time-out of the player.
TEST(Pellind, AFifoOrAFolderIsNoVideoFile) {
  ASSERT_NE(lib().so, nullptr);
  const fs::path dir = fs::temp_directory_path() / ("pellind-special-" + std::to_string(getpid()));
  // This also creates dir itself, so it has to come before mkfifo.
  fs::create_directories(dir / "folder.mp4");
  ASSERT_EQ(mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
  for (const char* name : {"fifo.mp4", "folder.mp4"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lib().open(("*" + (dir / name).string()).c_str()), nullptr);
  }
  fs::remove_all(dir);
}

namespace {
// Counts the frames of one playback. The test sets pending before a step and the callback clears
// it, for a picture and for the end alike, so each step can be waited for.
struct Player {
  std::mutex m;
  std::condition_variable cv;
  int frames = 0;
  bool ended = false;
  bool pending = false;
  static void Callback(const void* pixels, const void* header, void* ctx) {
    auto* p = static_cast<Player*>(ctx);
    std::lock_guard lock(p->m);
    if (!pixels || !header) p->ended = true;
    else ++p->frames;
    p->pending = false;
    p->cv.notify_all();
  }
};
}  // namespace

TEST(Pellind, TheFilePlayerHandsOutEveryFrameOnRequestToTheEnd) {
  ASSERT_NE(lib().so, nullptr);
  const fs::path path = fs::temp_directory_path() / ("pellind-" + std::to_string(getpid()) + ".mp4");
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 2 -pix_fmt yuv420p '" + path.string() +
      "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  HPellind p = lib().open(("*" + path.string()).c_str());
  ASSERT_NE(p, nullptr);
  int total = 0;
  ASSERT_EQ(lib().duration(p, &total), 0);
  // Ten frames a second for two seconds gives 2000 ms; the margin is one and a half frames.
  EXPECT_NEAR(total, 2000, 150);
  Player pl;
  ASSERT_EQ(lib().push(p, &Player::Callback, 0, &pl), 0);
  // Twenty steps bring pictures, the next brings the null frame, and the pass after that leaves
  // the loop. The limit of 100 stops a player that never reports the end.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(pl.m);
      if (pl.ended) break;
      // Set before the step, because a quick callback could otherwise clear it first and the wait
      // would run out. The lock is released before step, since the callback needs the same mutex.
      pl.pending = true;
    }
    ASSERT_EQ(lib().step(p), 0);
    std::unique_lock lock(pl.m);
    ASSERT_TRUE(pl.cv.wait_for(lock, ktest::scaled(std::chrono::seconds(10)), [&] { return !pl.pending; }));
  }
  EXPECT_TRUE(pl.ended);
  EXPECT_EQ(pl.frames, 20);
  int pos = 0;
  EXPECT_EQ(lib().pos(p, &pos), 0);
  // The last of 20 frames starts at 1900 ms, so 1800 leaves room for one frame.
  EXPECT_GE(pos, 1800);
  EXPECT_LT(lib().step(p), 0);  // nothing after the end
  EXPECT_EQ(lib().stop(p), 0);
  fs::remove(path);
}

#include "capture/video_stacking.h"

TEST(VideoStacking, AFileOfFramesAveragesAndOneFrameIsTooFew) {
  ASSERT_NE(lib().so, nullptr);
  const kcap::PellindPlayerApi api = kcap::bind_pellind_player(lib().so);
  // Stacking calls through these pointers, so the test goes no further unless the binding reports
  // itself complete.
  ASSERT_TRUE(api.complete());
  const fs::path many = fs::temp_directory_path() / ("stack-" + std::to_string(getpid()) + ".avi");
  const fs::path one = fs::temp_directory_path() / ("stack1-" + std::to_string(getpid()) + ".avi");
  // A still grey picture: aligned frames average to the same grey.
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=0x808080:size=64x48:rate=5 -t 2 -c:v ffv1 '" +
                         many.string() + "'")
                            .c_str()),
            0);
  ASSERT_EQ(
      std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=0x808080:size=64x48:rate=5 -frames:v 1 -c:v ffv1 '" +
                   one.string() + "'")
                      .c_str()),
      0);
  kimage::Dib out;
  int added = 0, calls = 0;
  // The progress function must return true to go on. A percentage outside 0 to 100 returns false
  // here, which would end the run as cancelled, as the later case shows, and fail the kOk check.
  EXPECT_EQ(kcap::stack_video_file(
                api, many.string(),
                [&](int p) {
                  ++calls;
                  return p >= 0 && p <= 100;
                },
                &out, &added),
            kcap::StackingResult::kOk);
  // Five frames a second for two seconds makes ten, and all of them must be counted.
  EXPECT_EQ(added, 10);
  EXPECT_GT(calls, 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.width(), 64);
  // The grey may move by up to two levels, 126 to 130, on its way through the video's colour
  // format.
  EXPECT_NEAR(kimage::dib_bits(&out)[0], 0x80, 2);
  EXPECT_EQ(kcap::stack_video_file(api, one.string(), nullptr, &out), kcap::StackingResult::kTooFewFrames);
  EXPECT_EQ(kcap::stack_video_file(
                api, many.string(), [](int) { return false; }, &out),
            kcap::StackingResult::kCancelled);
  EXPECT_EQ(kcap::stack_video_file(api, "/no/such.avi", nullptr, &out), kcap::StackingResult::kStartFailed);
  fs::remove(many);
  fs::remove(one);
}
