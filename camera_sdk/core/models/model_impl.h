// The camera object of a model whose device class C needs nothing beyond the template: QuilmarImpl<C>
// bound to C, the exposure and gain ranges from C's constants, and the factory of the model table.
#pragma once

#include <cstdint>

#include "camera_sdk/core/cusb.h"
#include "camera_sdk/core/frame_packet.h"
#include "camera_sdk/core/quilmar_impl.h"
#include "camera_sdk/core/trace.h"
#include "camera_sdk/pipeline/pl_context.h"

namespace zorvik {

template <class C>
class ModelImpl : public QuilmarImpl<C>, public C {
 public:
  ModelImpl(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
            const QuilmarModelInfoV2* model)
      : QuilmarImpl<C>(registryBase, model, tempTint, autoExpo),
        C(model, id, this->registryOn() ? this->registryKey().c_str() : nullptr, this->previewIndex(), tempTint,
          autoExpo) {
    this->modelDev_ = this;
    this->device_ = static_cast<CUsb*>(this);
  }
  // BaseImpl and the pipeline object both answer these; the camera object's answer counts.
  using QuilmarImpl<C>::OutputFormat;
  using QuilmarImpl<C>::CurrentPixelFormat;
  using QuilmarImpl<C>::TopDownOutput;
  using QuilmarImpl<C>::Rotation;
  using QuilmarImpl<C>::Monochrome;
  using QuilmarImpl<C>::InitPipeLineStep2;
  using QuilmarImpl<C>::FiniPLHlper;
  using QuilmarImpl<C>::ApplyIspAuxRects;
  HRESULT get_ExpTimeRange(uint32_t* min, uint32_t* max, uint32_t* def) override {
    if (min) *min = C::kFacts.expoMin;
    if (max) *max = C::kFacts.expoMax;
    if (def) *def = C::kFacts.expoDef;
    return S_OK;
  }
  HRESULT get_ExpoAGainRange(uint16_t* min, uint16_t* max, uint16_t* def) override {
    if (min) *min = C::kFacts.gainMin;
    if (max) *max = C::kFacts.gainMax;
    if (def) *def = C::kFacts.gainDef;
    return S_OK;
  }
};

// The factory of the model table for the camera object I: null when it holds no device object.
template <class I>
IQuilmar* CreateModel(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                      const QuilmarModelInfoV2* model) {
  auto* p = new I(id, registryBase, tempTint, autoExpo, model);
  if (!p->device()) {
    delete static_cast<BaseImpl*>(p);
    return nullptr;
  }
  return static_cast<QuilmarImplBase*>(p);
}

// Pixels of a read: the rectangle's area when one is given, else width x height; 0 for a bad rectangle.
inline std::uint64_t FramePixels(std::uint32_t width, std::uint32_t height, const RECT* rect) {
  if (!rect) return static_cast<std::uint64_t>(width) * height;
  if (rect->right < rect->left || rect->bottom < rect->top) return 0;
  return static_cast<std::uint64_t>(rect->right - rect->left) * static_cast<std::uint64_t>(rect->bottom - rect->top);
}

// Reads one frame of pixels samples (two bytes each in a deep format) and the model's trailer into the
// packet; refused before any transfer when the frame is empty or the packet (maxBytes) cannot hold it.
// total, when given, receives the bytes read.
inline int GrabBoundedFrame(CUsb& d, FramePacket* packet, std::uint64_t pixels, std::uint32_t trailer,
                            std::uint32_t block, std::uint64_t maxBytes, kbase::Event* stop, std::uint32_t timeoutMs,
                            std::uint32_t* total = nullptr) {
  const std::uint64_t bytes = pixels * (IsDeepFormat(packet->pixelFormat) ? 2 : 1) + trailer;
  if (pixels == 0 || bytes > maxBytes) {
    ZTRACE_CALL("%s: -->, %d", "PLHlperGrabFrame", static_cast<int>(kGrabFailed));
    return kGrabFailed;
  }
  packet->trailerBytes = trailer;
  if (total) *total = static_cast<std::uint32_t>(bytes);
  return d.UsbGrabFrame(packet->buffer, stop, block, static_cast<std::uint32_t>(bytes), timeoutMs);
}

}  // namespace zorvik
