// The network-camera library against sources that misbehave: a camera that keeps sending bytes
// that never decode, and handles used after their stop.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "outside/pellind/pellind.h"
#include "tests/support/script_server.h"
#include "tests/support/slowdown.h"

namespace {

namespace fs = std::filesystem;

struct Api {
  void* so = dlopen((std::string(K_BINARY_DIR) + "/bin/libpellind.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F get(const char* name) const {
    return so ? reinterpret_cast<F>(dlsym(so, name)) : nullptr;
  }
  decltype(&Pellind_Open) open = get<decltype(&Pellind_Open)>("Pellind_Open");
  decltype(&Pellind_Stop) stop = get<decltype(&Pellind_Stop)>("Pellind_Stop");
  decltype(&Pellind_StartPushMode) push = get<decltype(&Pellind_StartPushMode)>("Pellind_StartPushMode");
  decltype(&Pellind_Step) step = get<decltype(&Pellind_Step)>("Pellind_Step");
  decltype(&Pellind_get_Size) size = get<decltype(&Pellind_get_Size)>("Pellind_get_Size");
  decltype(&Pellind_get_Para) get_para = get<decltype(&Pellind_get_Para)>("Pellind_get_Para");
  decltype(&Pellind_get_Device) device = get<decltype(&Pellind_get_Device)>("Pellind_get_Device");
};

const Api& api() {
  static Api a;
  return a;
}

struct Frames {
  std::mutex m;
  std::condition_variable cv;
  int frames = 0, calls = 0;
  bool ended = false;
  static void Callback(const void* pixels, const void* header, void* ctx) {
    auto* f = static_cast<Frames*>(ctx);
    std::lock_guard lock(f->m);
    ++f->calls;
    if (pixels && header) ++f->frames;
    else f->ended = true;
    f->cv.notify_all();
  }
};

}  // namespace

// Frames whose pictures claim 30000x30000 or no height, sent without pause: the stream still ends
// with the null frame within the library's time-out instead of waiting for ever.
TEST(PellindStall, ASourceOfUndecodableFramesEndsTheStream) {
  ASSERT_NE(api().so, nullptr) << dlerror();
  ktest::ScriptServer camera("tests/support/bad_mjpeg_server.py", {"40"});  // the bad camera, on loopback
  ASSERT_GT(camera.port(), 0) << "the camera did not start";
  HPellind h = api().open(("tcp://127.0.0.1:" + std::to_string(camera.port())).c_str());
  ASSERT_NE(h, nullptr);
  Frames f;
  ASSERT_EQ(api().push(h, &Frames::Callback, 0, &f), 0);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    int calls = 0;
    {
      std::lock_guard lock(f.m);
      if (f.ended) break;
      calls = f.calls;
    }
    if (api().step(h) != 0) break;
    std::unique_lock lock(f.m);
    ASSERT_TRUE(f.cv.wait_for(lock, ktest::scaled(std::chrono::seconds(15)), [&] { return f.calls > calls; }))
        << "no frame and no end after 15 s";
  }
  EXPECT_TRUE(f.ended);
  EXPECT_LE(f.frames, 40);  // the sound ones at the start
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
  EXPECT_EQ(api().stop(h), 0);
}

// A stopped handle is refused by every call, a second stop included; so is a value never handed out.
TEST(PellindStall, AHandleAfterItsStopIsRefused) {
  ASSERT_NE(api().so, nullptr) << dlerror();
  const fs::path path = fs::temp_directory_path() / ("pellind-stop-" + std::to_string(getpid()) + ".avi");
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=32x24:rate=5 -t 1 -c:v ffv1 '" +
                         path.string() + "'")
                            .c_str()),
            0);
  HPellind h = api().open(("*" + path.string()).c_str());
  ASSERT_NE(h, nullptr);
  int w = 0, ht = 0, v = 0;
  ASSERT_EQ(api().size(h, &w, &ht), 0);
  EXPECT_EQ(w, 32);
  ASSERT_EQ(api().stop(h), 0);
  EXPECT_LT(api().stop(h), 0);
  EXPECT_LT(api().size(h, &w, &ht), 0);
  EXPECT_LT(api().get_para(h, kPellindBandwidth, &v), 0);
  EXPECT_EQ(api().device(h), nullptr);
  Frames f;
  EXPECT_LT(api().push(h, &Frames::Callback, 0, &f), 0);
  EXPECT_LT(api().step(h), 0);
  int local = 0;
  EXPECT_LT(api().size(reinterpret_cast<HPellind>(&local), &w, &ht), 0);
  fs::remove(path);
}
