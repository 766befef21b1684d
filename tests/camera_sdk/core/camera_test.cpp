/*
 * Checks the answers of an opened camera without waiting for a frame: return codes, read-back
 * values, interface identity and stored settings. The first tests open the fixed id 0-1208. The
 * later ones call open_alone with a product id, so that one body runs over several models in turn.
 * Calls go through the C functions or through interfaces queried from the handle, and impl_of
 * looks behind the handle where a test needs the object itself. Each test ends a camera's life
 * with Quilmar_Close, since Release does not.
 */
#include <cstring>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/models/vxh808.h"
#include "camera_sdk/include/quilmar.h"
#include "sim_fixture.h"

namespace {

using Camera = SimFixture;

// The handle is itself both the IUnknown and the main interface, so both queries must give back
// its own address. Callers may therefore compare these pointers to tell whether two interfaces
// belong to one camera.
TEST_F(Camera, QueryInterfaceIdentitiesAndCounts) {
  HQuilmar h = Quilmar_Open(u"0-1208");
  ASSERT_NE(h, nullptr);
  const QuilmarGUID unk = QUILMAR_IID_IUnknown, main = QUILMAR_IID_IQuilmar;
  void* p = nullptr;
  ASSERT_EQ(h->QueryInterface(&unk, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(h));
  ASSERT_EQ(h->QueryInterface(&main, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(h));
  const QuilmarGUID secondary[] = {QUILMAR_IID_IQuilmarStillImage, QUILMAR_IID_IQuilmarSerialNumber,
                                   QUILMAR_IID_IQuilmarInternal,   QUILMAR_IID_IQuilmarProcessFlag,
                                   QUILMAR_IID_IQuilmarPreset,     QUILMAR_IID_IQuilmarInternalInternal,
                                   QUILMAR_IID_IQuilmarVersion,    QUILMAR_IID_IQuilmarST4};
  // A secondary interface has its own address, yet querying it for the main one must lead back to
  // the handle. The static_cast to IQuilmarUnknown relies on the output being a pointer to an
  // interface derived from it.
  for (const auto& iid : secondary) {
    void* s = nullptr;
    ASSERT_EQ(h->QueryInterface(&iid, &s), S_OK);
    EXPECT_NE(s, static_cast<void*>(h));
    void* back = nullptr;
    ASSERT_EQ(static_cast<IQuilmarUnknown*>(s)->QueryInterface(&main, &back), S_OK);
    EXPECT_EQ(back, static_cast<void*>(h));
    // The answer is a constant 2, not a real count. The references taken through back are
    // therefore left without a Release.
    EXPECT_EQ(static_cast<IQuilmarUnknown*>(s)->Release(), 2u);
  }
  const QuilmarGUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // p starts out non-null, so the null check below proves that a refused query clears its output.
  p = h;
  EXPECT_EQ(h->QueryInterface(&other, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(h->QueryInterface(&main, nullptr), E_POINTER);
  // Five releases with no matching AddRef would bring a real count down. Here the answer stays 2
  // and the handle remains usable until the close.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h->Release(), 2u);
  EXPECT_EQ(h->AddRef(), 2u);
  Quilmar_Close(h);
}

// The handle is checked before the other arguments: get_FwVersion with both pointers null answers
// E_INVALIDARG, not E_POINTER. Closing a null handle must simply return.
TEST_F(Camera, NullHandlesAndArgumentShaping) {
  EXPECT_EQ(Quilmar_put_Hue(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(Quilmar_get_FwVersion(nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(Quilmar_Stop(nullptr), E_INVALIDARG);
  Quilmar_Close(nullptr);
  HQuilmar h = Quilmar_Open(u"0-1208");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Quilmar_Start(h, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(Quilmar_StartPullModeWithWndMsg(h, nullptr, 1024), E_INVALIDARG);
  // h serves here as just a non-null window value, which leaves the message number 0 as the only
  // bad argument.
  EXPECT_EQ(Quilmar_StartPullModeWithWndMsg(h, h, 0), E_INVALIDARG);
  uint32_t w = 0;
  EXPECT_EQ(Quilmar_PullImage(h, nullptr, 24, &w, nullptr), E_INVALIDARG);
  EXPECT_EQ(Quilmar_get_RawFormat(h, nullptr, nullptr), E_INVALIDARG);
  // Stopping a camera that was never started succeeds, and so does passing a null demosaic
  // callback.
  EXPECT_EQ(Quilmar_Stop(h), S_OK);
  EXPECT_EQ(Quilmar_put_Demosaic(h, nullptr, nullptr), S_OK);
  EXPECT_EQ(Quilmar_ST4PlusGuideState(h), S_FALSE);
  Quilmar_Close(h);
}

TEST_F(Camera, SmallOperations) {
  HQuilmar h = Quilmar_Open(u"0-1208");
  ASSERT_NE(h, nullptr);
  int32_t w = 0, hh = 0;
  // The count comes back as the return value itself. With 2 sizes the valid indexes are 0 and 1,
  // so index 2 is refused below.
  EXPECT_EQ(Quilmar_get_ResolutionNumber(h), 2);
  EXPECT_EQ(Quilmar_get_Resolution(h, 1, &w, &hh), S_OK);
  EXPECT_EQ(w, 1296);
  EXPECT_EQ(hh, 972);
  EXPECT_EQ(Quilmar_get_Resolution(h, 2, &w, &hh), E_INVALIDARG);
  // Entry 1 is half as wide as the full frame, 2592 / 1296 = 2, and w receives that 2.
  EXPECT_EQ(Quilmar_get_ResolutionRatio(h, 1, &w, &hh), S_OK);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(Quilmar_get_Size(h, &w, &hh), S_OK);
  EXPECT_EQ(w, 2592);
  EXPECT_EQ(Quilmar_put_Size(h, 0, 0), E_INVALIDARG);
  EXPECT_EQ(Quilmar_get_MaxBitDepth(h), 8);
  EXPECT_EQ(Quilmar_get_MonoMode(h), S_FALSE);
  EXPECT_EQ(Quilmar_get_MaxSpeed(h), 2);
  EXPECT_EQ(Quilmar_get_Field(h), 1);
  EXPECT_EQ(Quilmar_get_FanMaxSpeed(h), E_NOTIMPL);
  int16_t t = 0;
  EXPECT_EQ(Quilmar_get_Temperature(h, &t), E_NOTIMPL);
  float px = 0, py = 0;
  // One null output is allowed as long as the other is given. Only when both are null is the
  // answer E_POINTER, as the last of these three calls shows with a valid index.
  EXPECT_EQ(Quilmar_get_PixelSize(h, 1, &px, nullptr), S_OK);
  EXPECT_FLOAT_EQ(px, 4.0f);
  EXPECT_EQ(Quilmar_get_PixelSize(h, 2, &px, &py), E_INVALIDARG);
  EXPECT_EQ(Quilmar_get_PixelSize(h, 0, nullptr, nullptr), E_POINTER);
  uint32_t mn = 0, mx = 0, def = 0;
  EXPECT_EQ(Quilmar_get_ExpTimeRange(h, &mn, &mx, &def), S_OK);
  EXPECT_EQ(mx, 15000000u);
  uint16_t gmin = 0, gmax = 0;
  EXPECT_EQ(Quilmar_get_ExpoAGainRange(h, &gmin, &gmax, nullptr), S_OK);
  EXPECT_EQ(gmax, 5000);
  EXPECT_EQ(Quilmar_get_StillResolutionNumber(h), 2);
  EXPECT_EQ(Quilmar_get_StillResolution(h, 1, &w, &hh), S_OK);
  EXPECT_EQ(Quilmar_put_ProcessMode(h, 7), S_FALSE);
  EXPECT_EQ(Quilmar_put_RoiMode(h, 0, 0, 0), E_NOTIMPL);
  EXPECT_EQ(Quilmar_get_FinalSize(h, &w, &hh), S_OK);
  EXPECT_EQ(w, 2592);
  EXPECT_EQ(hh, 1944);
  const QuilmarGUID ii = QUILMAR_IID_IQuilmarInternalInternal;
  IQuilmarInternalInternal* in = nullptr;
  ASSERT_EQ(h->QueryInterface(&ii, reinterpret_cast<void**>(&in)), S_OK);
  EXPECT_EQ(in->EnableFailureAsNoPacket(0), E_INVALIDARG);
  EXPECT_EQ(in->EnableFailureAsNoPacket(-4), S_OK);
  const QuilmarModelInfoV2* info = nullptr;
  EXPECT_EQ(in->get_ModelInfo(&info), S_OK);
  EXPECT_EQ(info->flag, 0x81000009u);
  const QuilmarGUID si = QUILMAR_IID_IQuilmarStillImage;
  IQuilmarStillImage* still = nullptr;
  ASSERT_EQ(h->QueryInterface(&si, reinterpret_cast<void**>(&still)), S_OK);
  EXPECT_EQ(still->put_StillIndex(2), E_INVALIDARG);
  // A height of 0 does not prevent the match: width 1296 alone selects index 1, which is read back
  // below.
  EXPECT_EQ(still->put_StillSize(1296, 0), S_OK);
  uint32_t idx = 0;
  EXPECT_EQ(still->get_StillIndex(&idx), S_OK);
  EXPECT_EQ(idx, 1u);
  Quilmar_Close(h);
}

TEST_F(Camera, StoredIndexesAreClampedAndWrittenBack) {
  auto& reg = kbase::Registry::instance();
  const std::u16string key = u"Software\\WENDMOR\\capi\\VXH808";
  // Both values must be stored before the open, which is when they are read. With two sizes the
  // highest index is 1, so 9 is clamped to 1.
  reg.set_dword(kbase::Hive::CurrentUser, key, u"PreviewSize", 9);
  reg.set_string(kbase::Hive::CurrentUser, key, u"StillSize", u"1");
  // The leading $ makes the open read the stored indexes.
  HQuilmar h = Quilmar_Open(u"$0-1208");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(zorvik::impl_of(h)->previewIndex(), 1u);
  EXPECT_EQ(zorvik::impl_of(h)->stillIndex(), 0u);  // not a DWORD: ignored
  Quilmar_Close(h);
  // The close writes back the indexes in force: 9 has become 1, and the string under StillSize has
  // been replaced by a DWORD 0.
  EXPECT_EQ(reg.get_dword(kbase::Hive::CurrentUser, key, u"PreviewSize"), 1u);
  EXPECT_EQ(reg.get_dword(kbase::Hive::CurrentUser, key, u"StillSize"), 0u);
  // Without a prefix nothing is read.
  h = Quilmar_Open(u"0-1208");
  // The registry still holds 1 from the close above, so an index of 0 shows that it was not
  // consulted.
  EXPECT_EQ(zorvik::impl_of(h)->previewIndex(), 0u);
  Quilmar_Close(h);
}

TEST_F(Camera, OpensAndClosesRepeatedly) {
  for (int i = 0; i < 20; ++i) {
    HQuilmar h = Quilmar_Open(u"0-1208");
    ASSERT_NE(h, nullptr);
    // Rounds 0, 5, 10 and 15 start the device and close it without a stop, so the close itself has
    // to shut it. The other rounds close a camera that was only opened.
    if (i % 5 == 0) {
      ASSERT_EQ(zorvik::impl_of(h)->StartDevice(), S_OK);
      EXPECT_TRUE(cam()->is_open());
    }
    Quilmar_Close(h);
    EXPECT_FALSE(cam()->is_open());
  }
}

}  // namespace

namespace {

// Contract answers that hold for every model family, asked through the C API of an opened
// simulated camera of each family (no stream started).
TEST_F(Camera, FixedAnswersOfEveryFamily) {
  const std::uint16_t pids[] = {0x111C, 0x114C, 0x400A, 0x2106, 0x107C, 0x11C8, 0x1122,
                                0x1134, 0x113C, 0x1208, 0x1116, 0x111A, 0x1217};
  for (std::uint16_t pid : pids) {
    SCOPED_TRACE(testing::Message() << "pid 0x" << std::hex << pid);
    QuilmarDeviceV2 e{};
    // e keeps the enumerated entry, whose model pointer is compared further down.
    HQuilmar h = open_alone(pid, &e);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(h->AddRef(), 2u);
      EXPECT_EQ(h->Release(), 2u);
    }
    for (uint32_t mode : {0u, 1u, 7u, 0xFFFFFFFFu}) EXPECT_EQ(Quilmar_put_ProcessMode(h, mode), S_FALSE);
    int32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(Quilmar_put_RoiMode(h, 1, 0, 0), E_NOTIMPL);
    EXPECT_EQ(Quilmar_get_RoiMode(h, &a, &b, &c), E_NOTIMPL);
    EXPECT_EQ(Quilmar_IoControl(h, 0, 0, 0, &a), E_NOTIMPL);
    uint8_t buf[4] = {};
    // The buffer is checked before the length: null with length 0 is E_POINTER, while a real
    // buffer with length 0 is E_INVALIDARG.
    EXPECT_EQ(Quilmar_read_EEPROM(h, 0, nullptr, 0), E_POINTER);
    EXPECT_EQ(Quilmar_read_EEPROM(h, 0, buf, 0), E_INVALIDARG);
    // Only success is ruled out here, so models may refuse with different codes.
    EXPECT_NE(Quilmar_ST4PlusGuide(h, 2, 0), S_OK);
    EXPECT_NE(Quilmar_ST4PlusGuide(h, 5, 100), S_OK);
    const QuilmarRect r{8, 16, 200, 120};
    EXPECT_EQ(Quilmar_put_AWBAuxRect(h, &r), S_OK);
    QuilmarRect aux{}, awb{};
    EXPECT_EQ(h->get_AuxRect(&aux), S_OK);
    EXPECT_EQ(Quilmar_get_AWBAuxRect(h, &awb), S_OK);
    // The two getters are compared with each other and not with r, so this proves that they share
    // one rectangle, not that it was kept unadjusted. Both start zeroed, which keeps the byte
    // comparison well defined.
    EXPECT_EQ(0, std::memcmp(&aux, &awb, sizeof aux));
    const QuilmarGUID iid = QUILMAR_IID_IQuilmarInternalInternal;
    void* p = nullptr;
    ASSERT_EQ(h->QueryInterface(&iid, &p), S_OK);
    auto* in = static_cast<IQuilmarInternalInternal*>(p);
    // Zero, another negative code and a positive one are refused by both calls; -4 is accepted by
    // both below.
    for (int32_t code : {0, -1, 4}) {
      EXPECT_EQ(in->EnableFailureAsNoPacket(code), E_INVALIDARG) << code;
      EXPECT_EQ(in->DisableFailureAsNoPacket(code), E_INVALIDARG) << code;
    }
    EXPECT_EQ(in->EnableFailureAsNoPacket(-4), S_OK);
    EXPECT_EQ(in->DisableFailureAsNoPacket(-4), S_OK);
    const QuilmarModelInfoV2* info = nullptr;
    ASSERT_EQ(in->get_ModelInfo(&info), S_OK);
    // This compares addresses: the interface hands out the same model record as the enumeration,
    // not a copy.
    EXPECT_EQ(info, e.model);
    EXPECT_EQ(in->get_ModelInfo(nullptr), E_POINTER);
    float x = 0, y = 0;
    // The number of preview sizes, used as an index, is one past the last entry.
    EXPECT_EQ(Quilmar_get_PixelSize(h, info->preview, &x, &y), E_INVALIDARG);
    // Clearing x makes sure that the value checked next was written by the following call.
    x = 0;
    EXPECT_EQ(Quilmar_get_PixelSize(h, 0, &x, nullptr), S_OK);
    EXPECT_FLOAT_EQ(x, info->xpixsz);
    Quilmar_Close(h);
  }
}

// The final size of a binned frame: each side divided by the factor, rounded down to even.
TEST_F(Camera, FinalSizeOfABinnedFrame) {
  struct Case {
    std::uint16_t pid;
    // size is the resolution index for put_eSize, and bin is passed to the binning option as a
    // plain factor.
    uint32_t size, bin;
    int32_t w, h;
  } cases[] = {
      {0x111C, 1, 3, 404, 340},  // 1216 x 1024: 405 -> 404, 341 -> 340
      {0x1208, 1, 3, 432, 324},  // 1296 x 972
      {0x1208, 1, 4, 324, 242},  // 972 / 4 = 243 -> 242
      {0x1208, 0, 1, 2592, 1944},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pid 0x" << std::hex << c.pid << std::dec << " bin " << c.bin);
    HQuilmar h = open_alone(c.pid);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Quilmar_put_eSize(h, c.size), S_OK);
    // A factor of 1 is already in force and answers S_FALSE, which is positive, so the check
    // accepts any non-negative result.
    ASSERT_GE(Quilmar_put_Option(h, QUILMAR_OPTION_BINNING, static_cast<int32_t>(c.bin)), 0);
    int32_t w = 0, hh = 0;
    EXPECT_EQ(Quilmar_get_FinalSize(h, &w, &hh), S_OK);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(hh, c.h);
    Quilmar_Close(h);
  }
}

// Level ranges on models whose camera reports no levels: equal or crossed pairs open to 0..255,
// mode 3 resets, and the camera-only mode 2 is refused.
TEST_F(Camera, LevelRangeRulesWithoutCameraLevels) {
  for (std::uint16_t pid : {0x1208, 0x111C, 0x1116}) {
    SCOPED_TRACE(testing::Message() << "pid 0x" << std::hex << pid);
    HQuilmar h = open_alone(pid);
    ASSERT_NE(h, nullptr);
    uint16_t lo[4], hi[4];
    EXPECT_EQ(Quilmar_LevelRangeAuto(h), E_UNEXPECTED);  // needs a running stream
    // Channel 0 is equal (50, 50) and channel 2 is crossed (200, 100), so these two open to
    // 0..255. Channels 1 and 3 are in order and keep their values, which shows that each channel
    // is judged alone.
    const uint16_t low[4] = {50, 10, 200, 30}, high[4] = {50, 240, 100, 220};
    ASSERT_EQ(Quilmar_put_LevelRange(h, low, high), S_OK);
    ASSERT_EQ(Quilmar_get_LevelRange(h, lo, hi), S_OK);
    const uint16_t wantLo[4] = {0, 10, 0, 30}, wantHi[4] = {255, 240, 255, 220};
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(lo[c], wantLo[c]) << c;
      EXPECT_EQ(hi[c], wantHi[c]) << c;
    }
    // Both arrays are valid here, so the mode is what gets refused. The next call has a valid mode
    // and lacks only the low levels.
    EXPECT_EQ(Quilmar_put_LevelRangeV2(h, 2, nullptr, low, high), E_INVALIDARG);
    EXPECT_EQ(Quilmar_put_LevelRangeV2(h, 0, nullptr, nullptr, high), E_POINTER);
    // Only the manual mode takes levels: the reset and the automatic modes need none.
    EXPECT_EQ(Quilmar_put_LevelRangeV2(h, 3, nullptr, nullptr, nullptr), S_OK);
    // Channels 1 and 3 still held narrower ranges before the reset, so a full range on all four
    // shows that it took effect.
    ASSERT_EQ(Quilmar_get_LevelRange(h, lo, hi), S_OK);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(lo[c], 0) << c;
      EXPECT_EQ(hi[c], 255) << c;
    }
    Quilmar_Close(h);
  }
}

}  // namespace

