/*
 * Connects the IoDevice interface to the SDK's camera object by forwarding each call unchanged.
 * ReadIo and WriteIo sit on top of that interface and turn its IO-control call into a plain read
 * or write of one setting.
 */
#include "camera_panel/io_device.h"

namespace kcam {
namespace {

class QuilmarIoDevice : public IoDevice {
 public:
  explicit QuilmarIoDevice(IQuilmar* c) : c_(c) {}
  HRESULT IoControl(std::uint32_t index, std::uint32_t type, std::int32_t value, std::int32_t* out) override {
    return c_->IoControl(index, type, value, out);
  }
  HRESULT ExpTimeRange(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) override {
    return c_->get_ExpTimeRange(a, b, c);
  }
  HRESULT GainRange(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) override {
    return c_->get_ExpoAGainRange(a, b, c);
  }
  HRESULT RealExpoTime(std::uint32_t* us) override { return c_->get_RealExpoTime(us); }
  HRESULT ExpoGain(std::uint16_t* g) override { return c_->get_ExpoAGain(g); }
  HRESULT PutOption(std::uint32_t option, std::int32_t value) override { return c_->put_Option(option, value); }
  HRESULT WriteUart(const std::uint8_t* data, std::uint32_t size) override { return c_->write_UART(data, size); }
  HRESULT ReadUart(std::uint8_t* buffer, std::uint32_t size) override { return c_->read_UART(buffer, size); }
  IQuilmar* camera() const override { return c_; }

 private:
  // Not owned, so the camera object must outlive this adapter.
  IQuilmar* c_;
};

}  // namespace

// A null camera gives a null device, which callers must be ready for.
std::unique_ptr<IoDevice> MakeQuilmarIoDevice(IQuilmar* camera) {
  if (!camera) return nullptr;
  return std::make_unique<QuilmarIoDevice>(camera);
}

// The value is stored only on success, so a caller may preset a default and keep it when the read
// fails. A negative result counts as failure.
bool ReadIo(IoDevice& d, std::uint32_t line, std::uint32_t code, std::int32_t* value) {
  std::int32_t v = 0;
  if (d.IoControl(line, code, 0, &v) < 0) return false;
  *value = v;
  return true;
}

void WriteIo(IoDevice& d, std::uint32_t line, std::uint32_t code, std::int32_t value) {
  std::int32_t out = 0;
  d.IoControl(line, code, value, &out);  // the page does not report refused writes
}

}  // namespace kcam
