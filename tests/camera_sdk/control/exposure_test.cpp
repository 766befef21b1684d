// Auto exposure closed over a simulated sensor whose brightness follows exposure time and gain, and the
// exposure, gain and cooling operations of the pipeline object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "camera_sdk/pipeline/pl_autoexposure.h"
#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "sim_camera.h"
#include "tests/camera_sdk/pipeline/pl_test_util.h"

using namespace zorvik;

namespace {

using namespace ctltest;

bool OnGrid(std::uint32_t t, int freq) {
  if (freq == 1) return t % 10000 == 0;
  const std::uint32_t n = static_cast<std::uint32_t>((3ull * t + 12500) / 25000);
  return static_cast<std::uint32_t>(n * 25000ull / 3) == t;
}

}  // namespace

// Every policy under every light frequency reaches the target, keeps off the axis it must not use and
// stays on the mains grid; then follows the scene when the light drops.
TEST(AutoExposure, ClosedLoopEveryPolicyAndLightFrequency) {
  for (int policy = 0; policy < 4; ++policy)
    for (int freq = 0; freq < 3; ++freq) {
      SCOPED_TRACE(testing::Message() << "policy " << policy << ", frequency " << freq);
      SimCamera cam(kRaw8 | kAntiFlicker);
      cam.InitPipeLineStep2();
      ASSERT_NE(cam.ctx8, nullptr);
      cam.ctx8->head.AePolicy = static_cast<std::uint8_t>(policy);
      cam.ctx8->head.AutoExposureTarget = 120;
      cam.ctx8->head.AeThreshold = 5;
      ASSERT_EQ(cam.PL_SetLightFrquency(freq), S_OK);
      ASSERT_EQ(cam.PL_SetAutoExpoEnable(1), S_OK);
      const std::uint32_t startTime = cam.sensorTime;
      // 50 ms (on both grids) at gain 100, or gain 500 at 10 ms, gives the target for scene 24; scene 3
      // needs 400 ms or gain 4000 (gain 4800 at 8333 us).
      for (double scene : {24.0, 3.0}) {
        cam.scene = scene;
        cam.Run(400);
        const int bri = cam.Brightness();
        EXPECT_LT(std::abs(bri - 120), 5)
            << "scene " << scene << ": time " << cam.sensorTime << ", gain " << cam.sensorGain;
        if (policy == 0) {
          EXPECT_EQ(cam.sensorGain, 100);
        }
        if (policy == 2) {
          EXPECT_EQ(cam.sensorTime, startTime);
        }
        if (policy != 2 && freq < 2) {
          EXPECT_TRUE(OnGrid(cam.sensorTime, freq)) << cam.sensorTime;
        }
        EXPECT_EQ(cam.appliedTime, cam.sensorTime);
        EXPECT_EQ(cam.appliedGain, cam.sensorGain);
      }
      // Settled: further frames write nothing.
      const int writes = cam.timeWrites + cam.gainWrites;
      cam.Run(30);
      EXPECT_EQ(cam.timeWrites + cam.gainWrites, writes);
    }
}

TEST(AutoExposure, AntiFlickerGrid) {
  SimCamera cam(kRaw8 | kAntiFlicker);
  PLContext8* c = cam.ctx8;
  struct Case {
    int freq;
    std::uint32_t max, t, want;
  } cases[] = {
      {0, 1000000, 12000, 8333},  {0, 1000000, 13000, 16666}, {0, 1000000, 3000, 8333},
      {0, 20000, 22000, 16666},   {1, 1000000, 14999, 10000}, {1, 1000000, 15000, 20000},
      {1, 1000000, 4000, 10000},  {1, 5000, 6000, 10000},     {0, 4000000000u, 3000000000u, 3000000000u},
      {2, 1000000, 12345, 12345},
  };
  for (const Case& k : cases) {
    c->head.lightFrequency = k.freq;
    c->timeMax = k.max;
    EXPECT_EQ(PL_AntiFlickerExpoTime(c, k.t), k.want) << k.freq << " " << k.t;
  }
  SimCamera plain(kRaw8);  // no anti-flicker capability: never rounded
  plain.ctx8->head.lightFrequency = 0;
  EXPECT_EQ(PL_AntiFlickerExpoTime(plain.ctx8, 12000), 12000u);
}

TEST(AutoExposure, MeasuresAndResets) {
  SimCamera cam(kRaw8, 1920, 1080);
  const RECT r = cam.ctx8->aeRect;
  EXPECT_EQ(r.left, 768);
  EXPECT_EQ(r.right, 1152);
  EXPECT_EQ(r.top, 432);
  EXPECT_EQ(r.bottom, 648);

  // Rows are bottom-up: the top picture row is the last in memory.
  std::vector<std::uint8_t> f(4 * 4, 10);
  for (int x = 0; x < 4; ++x) f[12 + x] = 250;
  EXPECT_EQ(GetAverageIntensityByte(4, 4, RECT{0, 0, 4, 1}, 8, false, f.data()), 250);
  EXPECT_EQ(GetAverageIntensityByte(4, 4, RECT{0, 3, 4, 9}, 8, false, f.data()), 10);  // clipped
  EXPECT_EQ(GetAverageIntensityByte(4, 4, RECT{4, 0, 6, 2}, 8, false, f.data()), -1);
  std::vector<std::uint16_t> d(4 * 4, 4095);
  EXPECT_EQ(GetAverageIntensityUshort(4, 4, RECT{0, 0, 4, 4}, 12, false, d.data()), 255);
  // Sums an in-camera processor appends behind the image.
  std::vector<std::uint8_t> s(16 + 24, 0);
  const std::uint64_t sums[3] = {1600, 1600, 1600};
  std::memcpy(s.data() + 16, sums, sizeof sums);
  EXPECT_EQ(GetAverageIntensityByte(4, 4, RECT{0, 0, 4, 4}, 8, true, s.data()), 100);
  EXPECT_EQ(GetAverageIntensityByte(4, 4, RECT{0, 0, 4, 4}, 10, true, s.data()), 25);  // sums of a 10-bit sensor

  // Over-exposure in state 0 drops the time to the minimum at once (policy 0 keeps the gain).
  SimCamera hot(kRaw8);
  hot.ctx8->head.AePolicy = 0;
  hot.ctx8->head.expoAGain = 300;
  hot.scene = 255;
  hot.PL_SetAutoExpoEnable(1);
  hot.Run(1);
  EXPECT_EQ(hot.ctx8->head.expoTime, 100u);
  EXPECT_EQ(hot.ctx8->head.expoAGain, 300);
  // Out of its range the time is clamped without an evaluation; the frame counter does not advance.
  hot.ctx8->head.expoTime = 5;
  hot.ctx8->aeFrameCounter = 0;
  hot.scene = 10;
  AutoExposure(hot.ctx8, std::vector<std::uint8_t>(40 * 30, 100).data(), nullptr);
  EXPECT_EQ(hot.ctx8->head.expoTime, 100u);
  EXPECT_EQ(hot.ctx8->aeFrameCounter, 0u);
  // A black frame counts as brightness 1 (no division by zero) and steps up by the cap of ten.
  hot.ctx8->aeFrameCounter = 2;
  hot.ctx8->aeStatus = 0;
  hot.ctx8->head.expoTime = 1000;
  AutoExposure(hot.ctx8, std::vector<std::uint8_t>(40 * 30, 0).data(), nullptr);
  EXPECT_EQ(hot.ctx8->aeStatus, 1);
  EXPECT_EQ(hot.ctx8->head.expoTime, 10000u);
}

TEST(AutoExposure, RectangleDisplayBlinks) {
  SimCamera cam(kRaw8, 10, 5);
  cam.ctx8->aeRect = RECT{1, 0, 3, 1};
  const std::size_t pitch = PL_Pitch<std::uint8_t>(10, 3);
  std::vector<std::uint8_t> img(pitch * 5, 10);
  int shown = 0;
  for (int i = 0; i < 8; ++i) {
    std::fill(img.begin(), img.end(), 10);
    PL_ShowAERect(cam.ctx8, img.data(), 10, 5);
    const std::uint8_t* top = img.data();  // picture row 0 of the top-down output
    if (top[3] == 245) {
      ++shown;
      EXPECT_EQ(top[8], 245);
      EXPECT_EQ(top[9], 10);              // right edge exclusive
      EXPECT_EQ(img[4 * pitch + 3], 10);  // other rows untouched
    }
  }
  EXPECT_EQ(shown, 6);  // three of every four frames
}

// The exposure and balance areas and the exposure marker cover the picture rows they name, whichever
// row order the output has: top-down frames hold the picture's top row first, bottom-up ones last.
TEST(AutoExposure, AreasCoverTheirPictureRowsInEitherRowOrder) {
  constexpr int W = 16, H = 8;
  for (const std::uint8_t topDown : {0, 1}) {
    PLInitParams p = pltest::Params(W, H, false);
    p.topDownOutput = topDown;
    auto ctx = pltest::Make8(p);
    auto memoryRow = [&](int y) { return topDown ? y : H - 1 - y; };
    // Picture rows 0..3 bright, 4..7 dark.
    std::vector<std::uint8_t> frame(W * H);
    for (int y = 0; y < H; ++y)
      std::fill_n(frame.begin() + memoryRow(y) * W, W, static_cast<std::uint8_t>(y < 4 ? 250 : 20));
    for (const bool top : {true, false}) {
      SCOPED_TRACE(testing::Message() << "top-down " << int(topDown) << (top ? ", top area" : ", bottom area"));
      const RECT area = top ? RECT{2, 0, 14, 3} : RECT{2, 5, 14, 8};
      ctx->aeRect = area;
      ctx->aeStatus = 0;
      ctx->head.expoTime = 50000;
      AutoExposure(ctx.get(), frame.data(), nullptr);
      // Only the bright rows are over-exposed: the time drops to the shortest at once.
      EXPECT_EQ(ctx->head.expoTime, top ? pltest::kTime[0] : 50000u);
      ctx->abbRect = area;
      PL_AbbEstimate(ctx.get(), frame.data(), W, H, nullptr, 1, true);
      EXPECT_EQ(ctx->head.blackBalance[0], top ? 250 : 20);

      const std::size_t pitch = PL_Pitch<std::uint8_t>(W, 3);
      std::vector<std::uint8_t> img(pitch * H, 10);
      for (int i = 0; i < 2; ++i) PL_ShowAERect(ctx.get(), img.data(), W, H);  // the first frame of four is left alone
      const int inside = top ? 0 : 7, outside = top ? 7 : 0;
      EXPECT_EQ(img[memoryRow(inside) * pitch + 2 * 3], 245);
      EXPECT_EQ(img[memoryRow(outside) * pitch + 2 * 3], 10);
      ctx->aeRectShowCount = 0;
    }
  }
}

TEST(ExposureControl, SettersRangesAndRounding) {
  SimCamera cam(kRaw8 | kAntiFlicker);
  EXPECT_EQ(cam.PL_SetExpoTime(99), E_INVALIDARG);
  EXPECT_EQ(cam.PL_SetExpoAGain(5001), E_INVALIDARG);
  EXPECT_EQ(cam.PL_SetLightFrquency(3), E_INVALIDARG);
  ASSERT_EQ(cam.PL_SetLightFrquency(0), S_OK);
  ASSERT_EQ(cam.PL_SetExpoTime(10000), S_OK);
  EXPECT_EQ(cam.sensorTime, 8333u);
  ASSERT_EQ(cam.PL_SetLightFrquency(2), S_OK);  // auto exposure off: the new rounding reaches the sensor
  EXPECT_EQ(cam.sensorTime, 10000u);
  ASSERT_EQ(cam.PL_SetExpoAGain(250), S_OK);
  EXPECT_EQ(cam.sensorGain, 250);
  const int writes = cam.gainWrites;
  cam.PL_SetExpoAGain(250);  // unchanged: not written again
  EXPECT_EQ(cam.gainWrites, writes);

  // Zero and below-minimum limits fall back to the defaults, not to the minimum.
  cam.SetMaxAutoExpoTimeAGain(1, 0);
  EXPECT_EQ(cam.maxAeTime, 350000u);
  EXPECT_EQ(cam.maxAeGain, 500);
  EXPECT_EQ(cam.ctx8->aeMaxTime, 350000u);
  cam.SetMaxAutoExpoTimeAGain(5000000, 9000);
  EXPECT_EQ(cam.maxAeTime, 1000000u);
  EXPECT_EQ(cam.maxAeGain, 5000);

  cam.preciseMin = 1;
  cam.preciseMax = 200;
  EXPECT_EQ(cam.FixPrecise(0), 180u);
  EXPECT_EQ(cam.FixPrecise(500), 200u);
}

TEST(ExposureControl, CoolingAndCorrectionStatus) {
  SimCamera cam(kRaw8 | kFan | kTecSwitch | kHeater);
  EXPECT_EQ(cam.SetFan(8), E_INVALIDARG);
  ASSERT_EQ(cam.SetTec(1), S_OK);
  EXPECT_EQ(cam.tec, 1u);
  ASSERT_EQ(cam.SetFan(0), S_OK);  // also switches the TEC off
  EXPECT_EQ(cam.tec, 0u);
  EXPECT_EQ(cam.tecOn, 0u);
  ASSERT_EQ(cam.SetTec(1), S_OK);  // fan off: switched to its maximum first
  EXPECT_EQ(cam.fan, 7);
  EXPECT_EQ(cam.SetHeat(0x8000), E_INVALIDARG);
  EXPECT_EQ(cam.SetHeat(11), E_INVALIDARG);
  EXPECT_EQ(cam.SetHeat(4), S_OK);
  EXPECT_EQ(cam.heatSent, 4);
  SimCamera bare(kRaw8);
  EXPECT_EQ(bare.SetFan(1), E_NOTIMPL);
  EXPECT_EQ(bare.SetTec(1), E_NOTIMPL);
  EXPECT_EQ(bare.SetHeat(1), E_NOTIMPL);

  const struct {
    std::uint32_t value;
    HRESULT want;
  } cases[] = {{0, S_OK},
               {1, E_UNEXPECTED},
               {0xFFFFFFFFu, S_FALSE},
               {0xFF000000u, E_INVALIDARG},
               {0xFF000000u + 256, E_INVALIDARG},
               {0xFF000000u + 255, S_OK},
               {2, E_INVALIDARG}};
  for (const auto& k : cases) {
    EXPECT_EQ(cam.PL_SetFfcStatus(k.value), k.want) << std::hex << k.value;
    EXPECT_EQ(cam.PL_SetDfcStatus(k.value), k.want) << std::hex << k.value;
  }
  EXPECT_EQ(cam.ctx8->ffcFrameCount, 255);
}

// Results of the auto-exposure and correction-status setters the camera object forwards to.
TEST(ExposureControl, SetterResults) {
  SimCamera cam(kRaw8);
  const struct {
    const char* what;
    HRESULT got, want;
  } cases[] = {
      {"target 15", cam.PL_SetAutoExpoTarget(15), E_INVALIDARG},
      {"target low byte 120", cam.PL_SetAutoExpoTarget(0x1078), S_OK},
      {"target 221", cam.PL_SetAutoExpoTarget(221), E_INVALIDARG},
      {"policy 4", cam.PL_SetAePolicy(4), E_INVALIDARG},
      {"policy 1 again", cam.PL_SetAePolicy(1), S_FALSE},
      {"policy 3", cam.PL_SetAePolicy(3), S_OK},
      {"threshold 1", cam.PL_SetAeThreshold(1), E_INVALIDARG},
      {"threshold 16", cam.PL_SetAeThreshold(16), E_INVALIDARG},
      {"threshold 9", cam.PL_SetAeThreshold(9), S_OK},
      {"auto exposure on", cam.PL_SetAutoExpoEnable(1), S_OK},
      {"low noise without the capability", cam.PL_SetLowNoise(true), E_NOTIMPL},
      {"black level without the capability", cam.SetBlackLevel(1), E_NOTIMPL},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(cam.ctx8->head.AePolicy, 3);
  EXPECT_EQ(cam.ctx8->head.AeThreshold, 9);
  EXPECT_EQ(cam.ctx8->aeFrameCounter, 2u);

  cam.SetMinAutoExpoTimeAGain(0, 0);
  EXPECT_EQ(cam.ctx8->aeMinTime, 10000u);
  EXPECT_EQ(cam.ctx8->aeMinGain, 100);  // not above the context's minimum: unchanged
  cam.SetMinAutoExpoTimeAGain(50, 150);
  EXPECT_EQ(cam.minAeTime, 100u);  // raised to the model minimum
  EXPECT_EQ(cam.ctx8->aeMinGain, 150);

  int32_t state = -1;
  ASSERT_EQ(cam.PL_GetFfcStatus(&state), S_OK);
  EXPECT_EQ(state, 0);
  cam.PL_SetFfcStatus(0xFF000004u);
  cam.FfcOnePush();
  ASSERT_EQ(cam.PL_GetFfcStatus(&state), S_OK);
  EXPECT_EQ(state, 4 << 16);
  cam.ctx8->ffcValid = 1;
  cam.PL_SetFfcStatus(1);
  cam.ctx8->ffcCapturing = 0;
  cam.PL_GetFfcStatus(&state);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(cam.PL_GetDfcStatus(nullptr), E_POINTER);
}

TEST(ExposureControl, Sharpening) {
  SimCamera soft(kRaw8);
  ASSERT_EQ(soft.PL_SetUSM(0x05000000u | 120), S_OK);  // radius 0 means 2
  EXPECT_EQ(soft.ctx8->usmRadius, 2);
  EXPECT_EQ(soft.ctx8->usmThreshold, 5);
  EXPECT_EQ(UsmStrength(soft.ctx8->head.pipeFlags), 120u);
  EXPECT_EQ(soft.PL_SetUSM((11u << 16) | 10), E_INVALIDARG);
  EXPECT_EQ(soft.PL_SetUSM(501), E_INVALIDARG);
  // Set before a start, the radius and threshold reach the frames: the context that the start builds
  // takes them, as it takes the strength from the head.
  ASSERT_EQ(soft.PL_SetUSM((7u << 24) | (3u << 16) | 100), S_OK);
  soft.InitPipeLineStep1(0, 40, 30);
  ASSERT_NE(soft.ctx8, nullptr);
  EXPECT_EQ(soft.ctx8->usmRadius, 3);
  EXPECT_EQ(soft.ctx8->usmThreshold, 7);
  EXPECT_EQ(UsmStrength(soft.ctx8->head.pipeFlags), 100u);
  SimCamera cam(kRaw8);
  cam.cameraUsm = true;
  EXPECT_EQ(cam.PL_SetUSM((3u << 16) | 100), S_OK);
  EXPECT_EQ(cam.PL_SetUSM((3u << 16) | 100), S_FALSE);
  EXPECT_EQ(cam.usmWrites, 1);
}

// The cooler as the pipeline object drives it: the temperature follows the TEC target while the TEC
// and the fan run, and goes back to ambient when the fan stops (which also stops the TEC).
TEST(ExposureControl, TemperatureFollowsTheCooler) {
  SimCamera cam(kRaw8 | kFan | kTecSwitch | kHeater);
  cam.tecTarget = -100;
  cam.heat = 3;
  EXPECT_EQ(cam.ReapplyCooling(), S_OK);
  EXPECT_EQ(cam.tecTargetSent, -100);
  EXPECT_EQ(cam.heatSent, 3);
  EXPECT_EQ(cam.fan, 7);
  ASSERT_EQ(cam.SetTec(1), S_OK);
  cam.Tick(40);
  EXPECT_NEAR(cam.temperature, -100, 4);
  ASSERT_EQ(cam.SetFan(0), S_OK);
  cam.Tick(40);
  EXPECT_NEAR(cam.temperature, 250, 4);
  cam.tecTarget = 400;  // outside -300..300: not sent again
  cam.tecTargetSent = 0;
  cam.ReapplyCooling();
  EXPECT_EQ(cam.tecTargetSent, 0);
}

// The 16-bit pipeline measures deep samples in 8-bit units and closes the same loop.
TEST(AutoExposure, DeepPipelineClosesTheLoop) {
  SimCamera cam(kRaw8 | (1ull << 13));
  cam.SetPixelFormat(RAW12, false, true);
  ASSERT_NE(cam.ctx16, nullptr);
  cam.ctx16->head.AePolicy = 1;
  cam.ctx16->head.AutoExposureTarget = 120;
  ASSERT_EQ(cam.PL_SetAutoExpoEnable(1), S_OK);
  cam.scene = 12;
  cam.Run(400);
  EXPECT_LT(std::abs(cam.Brightness() - 120), 5) << cam.sensorTime << " " << cam.sensorGain;
}

TEST(AutoExposure, PackedAndCodedMeasures) {
  int32_t luma[256];
  for (int v = 0; v < 256; ++v) luma[v] = v;  // identity to read the picked bytes back
  // 4 x 1 frame of packed 4:2:2: bytes of pixel pairs.
  const std::uint8_t uyvy[8] = {1, 50, 2, 70, 3, 90, 4, 110};  // luma in every odd byte
  EXPECT_EQ(GetAverageIntensityYuv(4, 1, RECT{1, 0, 3, 1}, uyvy, luma, false, YUV422B, 8), (70 + 90) / 2);
  // Both luma bytes last in each 4-byte group: from byte 2 x left + 2, two bytes every four.
  const std::uint8_t vuyy[8] = {0, 0, 40, 60, 0, 0, 80, 100};
  EXPECT_EQ(GetAverageIntensityYuv(4, 1, RECT{0, 0, 2, 1}, vuyy, luma, false, YUV422, 8), (40 + 60) / 2);
  EXPECT_EQ(GetAverageIntensityYuv(4, 1, RECT{2, 0, 4, 1}, vuyy, luma, false, YUV422, 8), (80 + 100) / 2);
  const std::uint8_t coded[4] = {10, 20, 30, 40};
  EXPECT_EQ(GetAverageIntensityCoded(4, 1, RECT{0, 0, 4, 1}, coded), (3 * 100 / 2) / 4);
}
