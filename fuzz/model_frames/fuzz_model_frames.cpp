// Every built camera model against its simulated camera with the fuzzer in between: control answers
// (identification, version, revision and temperature reads) failed, cut short or replaced, and every
// frame from the bulk pipe (short, failed or full reads, trailers with sums, time stamps and sequence
// numbers, CCD frame tails) from the input. The model must stay inside its buffers.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/frame_packet.h"
#include "camera_sdk/core/model_table.h"
#include "fuzz/camera_data/scripted_device.h"
#include "platform/base/settings_store.h"
#include "platform/usb/simcam.h"
#include "platform/usb/usb.h"

// The scripted camera answers at once: pauses only move a clock of our own, which every look at it
// also moves by a millisecond, so that the models' polling loops end after their time-outs.
namespace {
std::uint32_t g_clock = 0;
}
extern "C" void __wrap__ZN6zorvik8sleep_msEj(std::uint32_t ms) { g_clock += ms; }
extern "C" std::uint32_t __wrap__ZN6zorvik10tick_countEv() { return ++g_clock; }

namespace {

// Trailers and tails sit in the last bytes of a frame: those come whole from the input.
constexpr std::uint32_t kTail = 160;

// The simulated camera of the model answers the control requests, so that the key, the challenge and
// the identification pass; the input may fail an answer, cut it short or replace its bytes. Bulk reads
// come from the input alone.
class HalfScripted final : public kusb::QuietDevice {
 public:
  HalfScripted(kfuzz::Script* s, std::unique_ptr<kusb::Device> sim) : s_(s), sim_(std::move(sim)), bulk_(s, kTail) {}
  std::uint32_t control(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index, void* data,
                        std::uint32_t length, std::uint32_t* transferred) override {
    std::uint32_t got = 0;
    const std::uint8_t mode = s_->n ? s_->byte() : 0xFF;
    if (mode % 16 == 0) return kusb::kErrGenFailure;
    const std::uint32_t r = sim_->control(in, request, value, index, data, length, &got);
    if (r == kusb::kOk && in && mode % 16 == 1) got = std::min<std::uint32_t>(got, s_->byte() % 8);
    if (r == kusb::kOk && in && mode % 16 == 2) {
      auto* b = static_cast<std::uint8_t*>(data);
      for (std::uint32_t i = 0; i < got; ++i) b[i] = s_->byte();
    }
    if (transferred) *transferred = got;
    return r;
  }
  std::uint32_t device_descriptor(std::uint8_t out[18]) override { return sim_->device_descriptor(out); }
  std::uint32_t submit_read(unsigned slot, std::uint8_t endpoint, void* buffer, std::uint32_t length,
                            kbase::Event* done) override {
    return bulk_.submit_read(slot, endpoint, buffer, length, done);
  }
  std::uint32_t read_result(unsigned slot, std::uint32_t* bytes) override { return bulk_.read_result(slot, bytes); }

 private:
  kfuzz::Script* s_;
  std::unique_ptr<kusb::Device> sim_;
  kfuzz::ScriptedDevice bulk_;
};

std::unique_ptr<kusb::Device> half_scripted(std::uint32_t, std::uint16_t, void* ctx) {
  std::uint32_t error = 0;
  auto sim = kusb::sim::open(0, &error);
  if (!sim) return nullptr;
  return std::make_unique<HalfScripted>(static_cast<kfuzz::Script*>(ctx), std::move(sim));
}

std::vector<const zorvik::ModelTableRow*> built_rows() {
  std::vector<const zorvik::ModelTableRow*> rows;
  for (std::size_t i = 0; i < zorvik::model_row_count(); ++i)
    if (zorvik::model_rows()[i].factory && zorvik::model_rows()[i].info) rows.push_back(&zorvik::model_rows()[i]);
  return rows;
}

void settings_folder() {
  static const bool once = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("fuzz-model-frames-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("KESTRANE_CONFIG_DIR", dir.c_str(), 1);
    kbase::Registry::reset_instance();
    return true;
  }();
  (void)once;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  settings_folder();
  static const std::vector<const zorvik::ModelTableRow*> rows = built_rows();
  if (rows.empty()) __builtin_trap();
  kfuzz::Script script{data, size};
  const zorvik::ModelTableRow* row = rows[script.byte() % rows.size()];
  const std::uint8_t options = script.byte();
  // A fresh simulated camera of the model for every input.
  kusb::sim::set_cameras({});
  kusb::sim::cameras();
  kusb::sim::set_cameras({row->pids[0]});
  kusb::set_device_factory(half_scripted, &script);
  IQuilmar* h = row->factory(u"0-0000", nullptr, options & 1, (options >> 1) & 1, row->info);
  if (h) {
    auto* impl = static_cast<zorvik::BaseImpl*>(static_cast<zorvik::QuilmarImplBase*>(h));
    if (options & 4) h->put_Option(QUILMAR_OPTION_BITDEPTH, 1);  // deep frames
    if (options & 8 && row->info->preview > 1) h->put_eSize(1);
    if (SUCCEEDED(impl->StartDevice())) {
      kbase::Event stop(kbase::Event::Reset::Manual);
      for (int i = 0; i < 3 && script.n; ++i) {
        zorvik::FramePacket& p = impl->packets[i];
        p.pixelFormat = impl->CurrentPixelFormat();
        impl->GrabPreviewFrame(&p, &stop);
      }
      int16_t t = 0;
      h->get_Temperature(&t);
      h->Stop();
    }
    char text[64];
    std::uint16_t rev = 0;
    Quilmar_get_FwVersion(h, text);
    Quilmar_get_HwVersion(h, text);
    Quilmar_get_FpgaVersion(h, text);
    Quilmar_get_Revision(h, &rev);
    Quilmar_get_SerialNumber(h, text);
    h->Close();
  }
  kusb::set_device_factory(nullptr, nullptr);
  return 0;
}
