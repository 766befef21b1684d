// IO lines on a camera that has them: no model of the table does, so the test gives the simulated
// camera's object two lines and an IO-line interface of its own.
#include <optional>
#include <vector>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/device_io.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/base/settings_store.h"
#include "tests/camera_sdk/core/sim_fixture.h"

namespace zorvik {
// The camera object's protected state, for this test only.
struct AcquisitionAccess {
  static void giveLines(BaseImpl* b, const QuilmarModelInfoV2* info, CIo* io) {
    b->modelInfo_ = info;
    b->io_ = io;
  }
  static void triggerMode(BaseImpl* b, std::uint8_t m) { b->device_->triggerMode_ = m; }
};
}  // namespace zorvik

namespace {

struct Call {
  std::uint32_t line, type;
  std::int32_t value;
  friend bool operator==(const Call&, const Call&) = default;
};

struct FakeIo : zorvik::CIo {
  std::vector<Call> calls;
  std::int32_t trigger = -1;
  HRESULT Control(std::uint32_t line, std::uint32_t type, std::int32_t value, std::int32_t* out) override {
    calls.push_back({line, type, value});
    if (out) *out = 42;
    return S_OK;
  }
  HRESULT SetTriggerSource(std::int32_t s) override {
    trigger = s;
    return S_OK;
  }
  HRESULT UartRead(std::uint8_t*, std::uint32_t) override { return 0; }
  HRESULT UartWrite(const std::uint8_t*, std::uint32_t) override { return 0; }
};

class IoLines : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    h_ = Quilmar_Open(u"$0-1208");  // with the settings key
    ASSERT_NE(h_, nullptr);
    impl_ = zorvik::impl_of(h_);
    info_ = *impl_->modelInfo();
    info_.ioctrol = 2;
    zorvik::AcquisitionAccess::giveLines(impl_, &info_, &io_);
  }
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    SimFixture::TearDown();
  }
  std::optional<DWORD> stored(std::uint32_t line, std::uint32_t type) {
    return kbase::Registry::instance().get_dword(kbase::Hive::CurrentUser, impl_->registryKey(),
                                                 zorvik::IoValueName(line, type));
  }
  HQuilmar h_ = nullptr;
  zorvik::BaseImpl* impl_ = nullptr;
  QuilmarModelInfoV2 info_{};
  FakeIo io_;
};

TEST_F(IoLines, SettingsAreCheckedPassedOnAndStored) {
  int32_t out = 0;
  EXPECT_EQ(Quilmar_IoControl(h_, 2, 4, 1, &out), E_INVALIDARG);  // line 2 of 2
  EXPECT_EQ(Quilmar_IoControl(h_, 0, 5, 0, nullptr), E_POINTER);  // a query needs its out value
  EXPECT_EQ(Quilmar_IoControl(h_, 0, 5, 0, &out), S_OK);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(Quilmar_IoControl(h_, 1, 6, 6, &out), E_INVALIDARG);
  EXPECT_EQ(Quilmar_IoControl(h_, 1, 6, 3, &out), S_OK);
  EXPECT_EQ(Quilmar_IoControl(h_, 0, 14, 5, &out), E_INVALIDARG);  // video mode
  zorvik::AcquisitionAccess::triggerMode(impl_, 1);
  EXPECT_EQ(Quilmar_IoControl(h_, 0, 14, 5, &out), S_OK);
  // The sequencer types bring the camera up first, which restores what was stored so far; then the
  // device has no sequencer.
  EXPECT_EQ(Quilmar_IoControl(h_, 0, 42, 1, &out), E_NOTIMPL);
  EXPECT_EQ(io_.trigger, 5);
  const std::vector<Call> want = {{0, 5, 0}, {1, 6, 3}, {0, 14, 5}, {1, 6, 3}};
  EXPECT_EQ(io_.calls, want);
  EXPECT_EQ(stored(1, 6), 3u);
  EXPECT_EQ(stored(0, 14), 5u);
  EXPECT_FALSE(stored(0, 5));  // queries are not stored
}

TEST_F(IoLines, FreshStartUpRestoresStoredValuesInRange) {
  auto& reg = kbase::Registry::instance();
  auto put = [&](std::uint32_t line, std::uint32_t type, DWORD v) {
    reg.set_dword(kbase::Hive::CurrentUser, impl_->registryKey(), zorvik::IoValueName(line, type), v);
  };
  put(0, 14, 3);  // trigger source
  put(0, 4, 1);
  put(1, 12, 20001);  // out of range: skipped
  put(1, 18, 1023);
  put(0, 16, 20000000);  // an exposure beyond the model's longest: skipped
  ASSERT_EQ(impl_->CheckInitUSB(), S_OK);
  EXPECT_EQ(io_.trigger, 3);
  const std::vector<Call> want = {{0, 4, 1}, {1, 18, 1023}};
  EXPECT_EQ(io_.calls, want);
  io_.calls.clear();
  EXPECT_EQ(impl_->CheckInitUSB(), S_FALSE);  // only once
  EXPECT_TRUE(io_.calls.empty());
}

}  // namespace
