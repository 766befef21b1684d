/*
 * Adapts a capture connection of the Corvane engine to the interfaces the panel groups work with.
 * The make functions turn the connection number into an engine handle and return an adapter, or
 * null when the number is zero. The adapters forward calls and hold the handle without closing it,
 * so the connection must outlive them. Groups reach the make functions through device_factories,
 * whose entries can be replaced.
 */
#include "camera_panel/device_access.h"

#include "camera_panel/camera_panel_ids.h"
#include "outside/corvane/corvane.h"

namespace kcam {
namespace {

class CorvaneEngineDevice final : public EngineDevice {
 public:
  explicit CorvaneEngineDevice(std::uintptr_t capture) : h_(reinterpret_cast<HCorvane>(capture)) {}
  // A family other than kFamFbs or kFamHis goes to the sam calls, here and in put and range, so
  // the caller must have settled the family first.
  int get(std::uint32_t f, int n, std::int32_t* v) override {
    return f == kFamFbs   ? corvane_get_fbs(h_, n, v)
           : f == kFamHis ? corvane_get_his(h_, n, v)
                          : corvane_get_sam(h_, n, v);
  }
  int put(std::uint32_t f, int n, std::int32_t v) override {
    return f == kFamFbs   ? corvane_put_fbs(h_, n, v)
           : f == kFamHis ? corvane_put_his(h_, n, v)
                          : corvane_put_sam(h_, n, v);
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
  int get_negative() override { return corvane_get_negative(h_); }
  int put_negative(int on) override { return corvane_put_negative(h_, on); }
  int histogram(HistogramCallback callback, void* context) override { return corvane_hist_sam(h_, callback, context); }

 private:
  HCorvane h_;
};

class CorvaneFields final : public FieldCorrection {
 public:
  explicit CorvaneFields(std::uintptr_t capture) : h_(reinterpret_cast<HCorvane>(capture)) {}
  int is_dfc() override { return corvane_is_dfc(h_); }
  int has_dfc() override { return corvane_has_dfc(h_); }
  int dfc_enable(int on) override { return corvane_dfc_enable(h_, on); }
  int dfc_capture(int count) override { return corvane_dfc_capture(h_, count); }
  int dfc_import(const char16_t* path) override { return fit(corvane_dfc_import(h_, path)); }
  int dfc_export(const char16_t* path) override { return fit(corvane_dfc_export(h_, path)); }
  int ffc_import(const char16_t* path) override { return fit(corvane_ffc_import(h_, path)); }
  int ffc_export(const char16_t* path) override { return fit(corvane_ffc_export(h_, path)); }

 private:
  // Turns the engine's invalid-argument result into kFieldNotFitting, so callers can tell a file
  // that does not fit from other failures; other results pass unchanged.
  static int fit(int r) { return r == kCorvaneInvalidArg ? kFieldNotFitting : r; }
  HCorvane h_;
};

}  // namespace

std::unique_ptr<FieldCorrection> make_field_correction(std::uintptr_t capture) {
  return capture ? std::make_unique<CorvaneFields>(capture) : nullptr;
}

std::unique_ptr<EngineDevice> make_engine_device(std::uintptr_t capture) {
  return capture ? std::make_unique<CorvaneEngineDevice>(capture) : nullptr;
}

std::unique_ptr<SovrakControls> make_uvc_controls(std::uintptr_t capture) {
  char node[260] = {};
  // Null for a zero capture or when the engine gives no device node; otherwise the result is
  // whatever sovrak_open returns for that node.
  if (!capture || !corvane_device_node(reinterpret_cast<HCorvane>(capture), node, sizeof node)) return nullptr;
  return sovrak_open(node);
}

// The table is built on the first call and handed out by reference, so a replaced entry stays in
// force for later callers.
DeviceFactories& device_factories() {
  static DeviceFactories f;
  return f;
}

}  // namespace kcam
