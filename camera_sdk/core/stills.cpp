// Single frames on request: snaps at the preview size and at other still sizes, the synchronous still
// grab, the spare still buffers, software and hardware triggers, pause and flush.
#include <cstdlib>
#include <cstring>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace {
// True if at least one bit of the mask is set, so a test with kHardwareTrigger passes for a model
// with either trigger flag.
bool has(const QuilmarModelInfoV2* m, std::uint64_t bit) { return (m->flag & bit) != 0; }
constexpr std::uint64_t kHardwareTrigger = QUILMAR_FLAG_TRIGGER_SOFTWARE | QUILMAR_FLAG_TRIGGER_EXTERNAL;
}  // namespace

std::size_t BaseImpl::SnapQueueLength() {
  std::lock_guard l(snapLock_);
  return snapQueue_.size();
}

// Only queues the request and returns before a still is taken. It needs a started stream in video
// mode; in a trigger mode it fails with E_UNEXPECTED.
HRESULT BaseImpl::Snap(uint32_t index, uint32_t count, uint32_t user) {
  if (count == 0) return E_INVALIDARG;
  if (TriggerMode() != 0 || !started_) return E_UNEXPECTED;
  // The all-ones index stands for the currently selected still size.
  if (index == 0xFFFFFFFFu) index = stillIndex_;
  // A snap at the preview size needs no still support from the model. Other sizes must lie in the
  // still range: with 3 still sizes, index 3 is refused.
  if (index != previewIndex_) {
    if (modelInfo_->still == 0) return E_NOTIMPL;
    if (index >= modelInfo_->still) return E_INVALIDARG;
  }
  std::lock_guard l(snapLock_);
  snapQueue_.push_back({index, count, user});
  // Set under the same lock as the push, so a reader holding snapLock_ sees the flag and the entry
  // together.
  snapPending_ = true;
  return S_OK;
}

// Sized for entry 0, the largest resolution, so one spare buffer fits every still size. In raw
// mode it also assumes the deepest format the model offers, so a buffer stays large enough after a
// change of pixel format.
std::size_t BaseImpl::SpareStillBytes() const {
  const std::uint32_t w = resolutionTable_[0][0], h = resolutionTable_[0][1];
  if (RawMode()) {
    std::uint8_t most = 1;
    // The position in this table is the pixel format number passed to BytesPerPixel, so the order
    // must follow the formats 0 to 11.
    static constexpr std::uint64_t kFormatBits[12] = {
        QUILMAR_FLAG_RAW8,   QUILMAR_FLAG_RAW10,   QUILMAR_FLAG_RAW12,    QUILMAR_FLAG_RAW14,
        QUILMAR_FLAG_RAW16,  QUILMAR_FLAG_YUV411,  QUILMAR_FLAG_YUV422,   QUILMAR_FLAG_PACKED24,
        QUILMAR_FLAG_RGB888, QUILMAR_FLAG_MOSAIC8, QUILMAR_FLAG_MOSAIC12, QUILMAR_FLAG_YUV422B};
    for (std::uint8_t f = 0; f < 12; ++f)
      if (has(modelInfo_, kFormatBits[f])) most = std::max(most, BytesPerPixel(f));
    return static_cast<std::size_t>(w) * h * most;
  }
  return OutputBytesBothWays(0);
}

// Reuses the first spare buffer or allocates a new one outside the lock; returns null if the
// allocation fails. ReturnSpareStill puts buffers back at the front, so the last one returned is
// the next one used.
void* BaseImpl::TakeSpareStill() {
  {
    std::lock_guard l(recordLock_);
    if (!spareStillBuffers_.empty()) {
      void* b = spareStillBuffers_.front();
      spareStillBuffers_.erase(spareStillBuffers_.begin());
      return b;
    }
  }
  // Rounded up to a multiple of the alignment, as aligned_alloc expects: 1500 bytes become 2048.
  const std::size_t bytes = (SpareStillBytes() + 1023) / 1024 * 1024;
  void* b = std::aligned_alloc(1024, bytes);
  if (b) std::memset(b, 0, bytes);
  return b;
}

void BaseImpl::ReturnSpareStill(void* b) {
  if (!b) return;
  std::lock_guard l(recordLock_);
  spareStillBuffers_.insert(spareStillBuffers_.begin(), b);
}

// Asks the running stream to make way for a still. The run state goes from 3 (streaming) to 1
// (requested), and another thread must move it on: 2 grants the still, anything else refuses it.
// If the state is not 3 at the start, nothing is changed.
bool BaseImpl::begin_to_still_grabber() {
  ZTRACE_CALL("%s", "begin_to_still_grabber");
  int expected = 3;
  if (!runState_.compare_exchange_strong(expected, 1)) return false;
  // The request is stored before the event is set, so a thread woken by it already sees state 1.
  freePacketEvent.set();
  while (runState_ == 1) sleep_ms(50);
  return runState_ == 2;
}

// Undoes the still set-up in order: preview size, then the hardware region of interest, then the
// run state, so streaming resumes only after the camera has its preview settings again.
void BaseImpl::end_to_still_grabber() {
  ZTRACE_CALL("%s", "end_to_still_grabber");
  ZTRACE_CALL("SetResolution: %u, false", previewIndex_);
  SetResolution(previewIndex_, false);
  if (has(modelInfo_, QUILMAR_FLAG_ROI_HARDWARE)) {
    RECT requested;
    {
      std::lock_guard l(device_->deviceLock_);
      // The requested region is written directly below, so it no longer counts as pending.
      device_->roi_.pending = false;
      device_->roi_.applied = device_->roi_.requested;
      requested = device_->roi_.applied;
    }
    // Works on the copy taken under the lock, so deviceLock_ is not held during the adjustment;
    // the result is then stored under a second lock.
    const RECT adjusted = device_->AdjustRoi(requested);
    {
      std::lock_guard l(device_->deviceLock_);
      device_->roi_.adjusted = adjusted;
    }
    const bool fullPreview = adjusted.left == 0 && adjusted.top == 0 &&
                             adjusted.right == static_cast<LONG>(PreviewWidth()) &&
                             adjusted.bottom == static_cast<LONG>(PreviewHeight());
    // The write is skipped only when calc2630_ is set and the region covers the whole preview.
    if (!(device_->calc2630_ && fullPreview)) device_->bWriteRoi(adjusted);
  }
  int expected = 2;
  // Exchanged rather than assigned, so a stop (state 0) that arrived during the still is not
  // overwritten with 3.
  runState_.compare_exchange_strong(expected, 3);
}

// Hands the still to the first receiver present: V1, V2, extended callback, then the event queue.
// Callbacks may use a spare buffer only during the call, since it goes back to the list
// afterwards. With no receiver, a spare buffer is simply returned.
void BaseImpl::DeliverStill(const QuilmarBitmapInfoHeader& headerIn, void* buffer, void* rawCopy, void* aux,
                            const StillResult& r, std::uint32_t w, std::uint32_t h, std::uint64_t user, bool spare) {
  QuilmarBitmapInfoHeader header = headerIn;
  const int rot = Rotation();
  // A quarter turn exchanges the sides, in the local copy of the header too: 4000 x 3000 is
  // reported as 3000 x 4000.
  if (rot == 90 || rot == 270) {
    std::swap(w, h);
    std::swap(header.biWidth, header.biHeight);
  }
  QuilmarFrameInfoV2 info{w, h, r.flags, r.seq, r.timestamp};
  if (dataCallbackV1_) {
    dataCallbackV1_(buffer, &header, 1, dataContext_);
  } else if (dataCallbackV2_) {
    dataCallbackV2_(buffer, &info, 1, dataContext_);
  } else if (dataCallbackEx_) {
    dataCallbackEx_(buffer, &header, 1, rawCopy, aux, &info, r.pixelFormat, RawFourcc(0, 0), user, dataContext_);
  } else if (eventHook_) {
    QuilmarFrameRecord rec{};
    rec.buffer = buffer;
    rec.info = info;
    rec.pixelFormat = r.pixelFormat;
    rec.spareBuffer = spare ? 1 : 0;
    {
      std::lock_guard l(recordLock_);
      stillRecords_.push_back(rec);
    }
    // Sent after the record is queued and recordLock_ released, so a handler that pulls at once
    // finds the still and can take the lock. The record now holds the buffer, hence the return
    // before ReturnSpareStill.
    SendEvent(QUILMAR_EVENT_STILLIMAGE);
    return;
  } else if (spare) {
    ReturnSpareStill(buffer);
    return;
  }
  if (spare) ReturnSpareStill(buffer);
}

// Takes count stills at one size, switching the camera over once for the whole batch. Each pass
// gets a buffer, processes a frame into it and delivers it; a run state of 0 ends the batch early.
void BaseImpl::still_grabber(std::uint32_t index, std::uint32_t count, std::uint64_t user) {
  ZTRACE_CALL("%s: snapsize = %u, num = %u", "still_grabber", index, count);
  const std::uint32_t W = resolutionTable_[index][0], H = resolutionTable_[index][1];
  const std::uint8_t pf = CurrentPixelFormat();
  QuilmarBitmapInfoHeader header;
  FillHeader(&header, W, H, pf, 0, 0);
  if (!begin_to_still_grabber()) return;
  ZTRACE_CALL("SetResolution: %u, true", index);
  SetResolution(index, true);
  bool ended = false;
  for (std::uint32_t i = 0; i < count && runState_ != 0; ++i) {
    void* buffer = nullptr;
    void* rawCopy = nullptr;
    void* aux = nullptr;
    bool spare = false;
    // Buffers from the provider belong to the host, so spare stays false and they never enter the
    // spare list.
    if (bufferProvider_) {
      bufferProvider_(1, &buffer, &rawCopy, &aux, dataContext_);
    } else {
      buffer = TakeSpareStill();
      spare = buffer != nullptr;
    }
    // A pass without a buffer still uses up one of the count.
    if (!buffer) continue;
    StillResult r;
    // The buffer (a spare one sized for the output format, or the caller's) holds the output format:
    // a 48-bit output's still must be processed at 48 bits, or its pull reads 24-bit rows as 48.
    constexpr std::int32_t kOutputRgb48 = 1;
    const int bits = RawMode() ? 0 : (aux || OutputFormat() == kOutputRgb48) ? 48 : 24;
    ProcessStill(&r, aux ? aux : buffer, rawCopy, bits, abortEvent_.get(), static_cast<int32_t>(W),
                 static_cast<int32_t>(H), static_cast<int32_t>(W), static_cast<int32_t>(H), index);
    // A single still restores the preview before it is delivered, so the stream need not wait for
    // the callback. A batch keeps the still size until the loop ends; the ended flag prevents a
    // second restore.
    if (count == 1) {
      end_to_still_grabber();
      ended = true;
    }
    // Only a positive status is delivered. Zero drops this still and goes on; a negative one also
    // stops the stream. In a batch, the closing end_to_still_grabber then leaves state 0 alone,
    // because it only exchanges 2 for 3.
    if (r.status <= 0) {
      ZTRACE_ERROR("StillFrame: %d", r.status);
      if (spare) ReturnSpareStill(buffer);
      if (r.status < 0) {
        // The stream ends here; report it as a failed read does.
        grabStatus_ = r.status;
        FillErrorEnd();
        runState_ = 0;
      }
      continue;
    }
    ZTRACE_CALL("StillFrame: %d", r.status);
    DeliverStill(header, buffer, rawCopy, aux, r, W, H, user, spare);
  }
  if (!ended) end_to_still_grabber();
}

// Takes one still on the calling thread, without the snap queue or callbacks. The buffer must hold
// the still size at 24 bits per pixel, and stopEvent is passed on to the still processing.
HRESULT BaseImpl::GrabStill(void* buffer, void*, void* stopEvent) {
  if (!begin_to_still_grabber()) return E_FAIL;
  if (stillIndex_ != previewIndex_) SetResolution(stillIndex_, true);
  const std::uint32_t W = resolutionTable_[stillIndex_][0], H = resolutionTable_[stillIndex_][1];
  StillResult r;
  ProcessStill(&r, buffer, nullptr, 24, static_cast<kbase::Event*>(stopEvent), static_cast<int32_t>(W),
               static_cast<int32_t>(H), static_cast<int32_t>(W), static_cast<int32_t>(H), stillIndex_);
  if (r.status < 0) {
    grabStatus_ = r.status;
    runState_ = 0;
    return S_FALSE;
  }
  SetResolution(previewIndex_, false);
  int expected = 2;
  runState_.compare_exchange_strong(expected, 3);
  return S_OK;
}

// Models with a trigger flag get the count passed to the camera. For the others the trigger is
// emulated: old frames are flushed, then the count is stored, and the event is set last so the
// woken thread reads the new count.
HRESULT BaseImpl::Trigger(uint16_t count) {
  ZTRACE_CALL("%s: %hx", "trigger", count);
  if (has(modelInfo_, QUILMAR_FLAG_TRIGGER_SINGLE) && count >= 2) return E_INVALIDARG;
  if (!started_ || TriggerMode() == 0) return E_UNEXPECTED;
  if (has(modelInfo_, kHardwareTrigger)) return device_->bTrigger(count);
  Flush();
  // 0xFFFF means continuous triggering, stored as the largest 32-bit signed count.
  triggerCount_ = count == 0xFFFF ? 0x7FFFFFFF : count;
  if (triggerEvent_) triggerEvent_->set();
  return S_OK;
}

HRESULT BaseImpl::Pause(int32_t pause) {
  grabGate_ = pause ? 1 : 0;
  return S_OK;
}

// Drops frames waiting for a pull by moving their records back to the free list; queued stills in
// stillRecords_ are kept. The event is set after the move, so a thread waiting for a free record
// finds one.
HRESULT BaseImpl::Flush() {
  DrainFilled();
  {
    std::lock_guard l(recordLock_);
    while (!readyRecords_.empty()) {
      freeRecords_.push_back(readyRecords_.back());
      readyRecords_.pop_back();
    }
  }
  if (freeRecordEvent_) freeRecordEvent_->set();
  if (has(modelInfo_, QUILMAR_FLAG_DDR)) return device_->ResetFrameFifo();
  return S_OK;
}

}  // namespace zorvik
