#include "camera_panel/device_access.h"

#include "camera_panel/camera_panel_ids.h"
#include "outside/corvane/corvane.h"

namespace kcam {
namespace {

class CorvaneEngineDevice final : public EngineDevice {
 public:
  explicit CorvaneEngineDevice(std::uintptr_t capture) : h_(reinterpret_cast<HCorvane>(capture)) {}
  int get(std::uint32_t f, int n, std::int32_t* v) override {
    return f == kFamFbs ? corvane_get_fbs(h_, n, v) : f == kFamHis ? corvane_get_his(h_, n, v) : corvane_get_sam(h_, n, v);
  }
  int put(std::uint32_t f, int n, std::int32_t v) override {
    return f == kFamFbs ? corvane_put_fbs(h_, n, v) : f == kFamHis ? corvane_put_his(h_, n, v) : corvane_put_sam(h_, n, v);
  }
  int range(std::uint32_t f, int n, std::int32_t* a, std::int32_t* b, std::int32_t* c) override {
    return f == kFamFbs   ? corvane_range_fbs(h_, n, a, b, c)
           : f == kFamHis ? corvane_range_his(h_, n, a, b, c)
                          : corvane_range_sam(h_, n, a, b, c);
  }
  int get_flip() override { return corvane_get_flip(h_); }
  int put_flip(int value, int mask) override { return corvane_put_flip(h_, value, mask); }
  int get_chrome() override { return corvane_get_chrome(h_); }
  int put_chrome(int grey) override { return corvane_put_chrome(h_, grey); }

 private:
  HCorvane h_;
};

}  // namespace

std::unique_ptr<EngineDevice> make_engine_device(std::uintptr_t capture) {
  return capture ? std::make_unique<CorvaneEngineDevice>(capture) : nullptr;
}

std::unique_ptr<SovrakControls> make_uvc_controls(std::uintptr_t capture) {
  char node[260] = {};
  if (!capture || !corvane_device_node(reinterpret_cast<HCorvane>(capture), node, sizeof node)) return nullptr;
  return sovrak_open(node);
}

DeviceFactories& device_factories() {
  static DeviceFactories f;
  return f;
}

}  // namespace kcam
