// Frame delivery: the output of one frame, the push and pull modes with their records, the pull
// conversions, the two event sinks and the no-delivery wait.
#include "camera_sdk/core/delivery.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/trace.h"
#include "camera_sdk/kernels/kernels.h"

namespace zorvik {

namespace qk = quilmar::kernels;

namespace {

// Turns captured packets into images for the host and runs the queues that carry them.
// DeliverFrame crops, bins and processes one packet under the frame lock, then either calls the
// data callbacks or queues a record and sends an event. The host fetches that record through Pull
// or the Pop methods, both of which go through TakeReady. The buffer then returns to the free
// queue, and freeRecordEvent_ wakes TakeFreeRecord, which waits there for a record. The free,
// ready and still queues and the spare still buffers share recordLock_. WaitImage uses no records
// and processes a packet straight into the caller's buffer.
std::atomic<PQUILMAR_POST_MESSAGE> g_post{nullptr};

std::uint32_t bits_of_output(int format) {
  static constexpr std::uint32_t kBits[5] = {24, 48, 32, 8, 16};
  return format >= 0 && format < 5 ? kBits[format] : 24;
}

// Rounds a row up to a multiple of four bytes: 303 bytes, a 24-bit row of 101 pixels, become 304.
std::uint32_t row4(std::uint32_t bytes) { return (bytes + 3) / 4 * 4; }

}  // namespace

void put_post_message(PQUILMAR_POST_MESSAGE post) { g_post.store(post); }

std::uint8_t GreyOf(const std::uint8_t* px, bool rgbOrder) {
  const std::uint8_t red = rgbOrder ? px[0] : px[2];
  const std::uint8_t blue = rgbOrder ? px[2] : px[0];
  // Each product is cut to an integer before the sum, so white (255, 255, 255) gives 76 + 149 + 29
  // = 254, not 255.
  return static_cast<std::uint8_t>(static_cast<int>(0.299 * red) + static_cast<int>(0.587 * px[1]) +
                                   static_cast<int>(0.114 * blue));
}

std::uint32_t BaseImpl::OutputBits() const { return bits_of_output(OutputFormat()); }

// A quarter turn swaps the sides, and row padding can make the two layouts differ in size, so the
// larger is taken. With 24-bit rows padded to four bytes, 6 x 4 needs 20 * 4 = 80 bytes but 4 x 6
// needs 12 * 6 = 72. The index is not checked here.
std::size_t BaseImpl::OutputBytesBothWays(std::uint32_t index) const {
  const std::size_t w = resolutionTable_[index][0], h = resolutionTable_[index][1];
  return std::max(OutputRowBytes(static_cast<std::uint32_t>(w)) * h, OutputRowBytes(static_cast<std::uint32_t>(h)) * w);
}

std::uint32_t BaseImpl::RawFourcc(std::uint32_t x, std::uint32_t y) const {
  if (Monochrome()) return QUILMAR_FOURCC('Y', 'Y', 'Y', 'Y');
  switch (CurrentPixelFormat()) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4: break;  // the sensor's cell, below
    case 9:
    case 10: return QUILMAR_FOURCC('R', 'G', 'G', 'B');
    case 5: return QUILMAR_FOURCC('Y', '4', '1', '1');
    case 6: return QUILMAR_FOURCC('V', 'U', 'Y', 'Y');
    case 7: return QUILMAR_FOURCC('Y', '4', '4', '4');
    case 8: return QUILMAR_FOURCC('R', 'G', 'B', '8');
    case 11: return QUILMAR_FOURCC('U', 'Y', 'V', 'Y');
    default: return 0;
  }
  const int bayer = BayerType();
  if (bayer < 0 || bayer > 3) return 0;  // no cell
  // The 2 x 2 cell seen from an offset: odd columns swap the cell's columns, odd rows its rows.
  static const char* kCells[4] = {"GBRG", "RGGB", "BGGR", "GRBG"};
  // Example: type 1 is RGGB; an odd x turns it into GRBG, and an odd y on top of that into BGGR.
  const char* c = kCells[bayer];
  char t[4] = {c[0], c[1], c[2], c[3]};
  if (x & 1) t[0] = c[1], t[1] = c[0], t[2] = c[3], t[3] = c[2];
  if (y & 1) {
    const char a = t[0], b = t[1];
    t[0] = t[2], t[1] = t[3], t[2] = a, t[3] = b;
  }
  return QUILMAR_FOURCC(t[0], t[1], t[2], t[3]);
}

void BaseImpl::FillHeader(QuilmarBitmapInfoHeader* h, std::uint32_t w, std::uint32_t hgt, std::uint8_t pf,
                          std::uint32_t rx, std::uint32_t ry) const {
  std::memset(h, 0, sizeof *h);
  h->biSize = sizeof *h;
  h->biWidth = static_cast<int32_t>(w);
  h->biHeight = static_cast<int32_t>(hgt);
  h->biPlanes = 1;
  // Raw images have tightly packed rows, while processed ones use the output row size. Only raw
  // mode sets biCompression; the zero left otherwise tells DeliverFrame to work out the fourcc
  // itself.
  if (RawMode()) {
    h->biBitCount = static_cast<std::uint16_t>(8 * BytesPerPixel(pf));
    h->biCompression = RawFourcc(rx, ry);
    h->biSizeImage = BytesPerPixel(pf) * w * hgt;
  } else {
    h->biBitCount = static_cast<std::uint16_t>(OutputBits());
    h->biSizeImage = OutputRowBytes(w) * hgt;
  }
}

RECT BaseImpl::PacketWindow(const FramePacket* p) const {
  RECT win = p->window;
  // An all-zero window means that the packet holds the whole preview area.
  if (win == RECT{}) {
    win.right = static_cast<LONG>(PreviewWidth());
    win.bottom = static_cast<LONG>(PreviewHeight());
  }
  return win;
}

// Cuts the region out in place, so afterwards the packet buffer holds only the region's rows. The
// region is in preview coordinates but the buffer starts at the window's corner, hence the
// subtraction: a region at left 140 in a window at left 100 is read from column 40.
RECT BaseImpl::CropRegion(FramePacket* p, std::uint8_t bpp) {
  const RECT win = PacketWindow(p);
  const RECT& r = p->region;
  if (r != win)
    qk::CopySubImage(p->buffer, win.right - win.left, win.bottom - win.top, r.right - r.left, r.bottom - r.top,
                     r.left - win.left, r.top - win.top, bpp, p->trailerBytes);
  RECT handed = r;
  // The returned rectangle is mirrored vertically for top-down output. With a preview height of
  // 1000, rows 100 to 300 become 700 to 900.
  if (TopDownOutput()) {
    handed.top = static_cast<LONG>(PreviewHeight()) - r.bottom;
    handed.bottom = static_cast<LONG>(PreviewHeight()) - r.top;
  }
  return handed;
}

void BaseImpl::DeliverFrame(FramePacket* p, QuilmarFrameRecord* record, void* outBuffer, void* aux, void* rawCopy,
                            bool snap) {
  // The pipeline's settings stay as they are from the frame's processing to its header.
  auto lock = LockFrame();
  if (Pipeline() && !lock.owns_lock()) {
    if (record) GiveBack(*record, false);  // the stream is stopping
    return;
  }
  // A format stamped on the packet wins over the current setting, which may have changed since the
  // capture.
  const std::uint8_t pf = p->pixelFormat == kNoPixelFormat ? CurrentPixelFormat() : p->pixelFormat;
  const std::uint8_t bpp = BytesPerPixel(pf);
  const bool raw = RawMode();
  const bool bayer = !Monochrome();
  std::uint8_t* frame = p->buffer;
  auto* out = static_cast<std::uint8_t*>(outBuffer);
  std::uint32_t w = PreviewWidth(), h = PreviewHeight();
  RECT handed{};
  const RECT* region = nullptr;
  std::uint32_t rx = 0, ry = 0;
  // Works on w and h by reference, so the copies, the header and the info that follow see the
  // binned size. Sides are rounded down to even numbers: 1288 binned by 3 gives 429, then 428. A
  // factor of 0 or 1 changes nothing.
  auto bin = [&](std::uint8_t* buf) {
    if (p->binFactor <= 1) return;
    qk::SoftwareBinning(buf, static_cast<int>(w), static_cast<int>(h), p->binFactor, p->binAverage,
                        static_cast<std::uint8_t>(BitsOfPixelFormat(pf)), bayer);
    w = (w / p->binFactor) & ~1u;
    h = (h / p->binFactor) & ~1u;
  };
  if (p->hasRegion) {
    const RECT win = PacketWindow(p);
    const RECT& r = p->region;
    w = static_cast<std::uint32_t>(r.right - r.left);
    h = static_cast<std::uint32_t>(r.bottom - r.top);
    // The offset is kept in preview coordinates because RawFourcc needs its parity to name the
    // Bayer cell at the region's corner.
    rx = static_cast<std::uint32_t>(r.left);
    ry = static_cast<std::uint32_t>(r.top);
    PreprocessRaw(frame, static_cast<int32_t>(w), static_cast<int32_t>(h), pf);
    if (raw) {
      if (r == win) {
        std::memcpy(out, frame, static_cast<std::size_t>(bpp) * w * h);
      } else {
        // The source advances by the window's row and the target by the region's, so the raw
        // output is packed without gaps.
        const std::size_t srcRow = static_cast<std::size_t>(win.right - win.left) * bpp;
        const std::size_t row = static_cast<std::size_t>(w) * bpp;
        const std::uint8_t* src = frame + static_cast<std::size_t>(r.top - win.top) * srcRow +
                                  static_cast<std::size_t>(r.left - win.left) * bpp;
        for (std::uint32_t y = 0; y < h; ++y) std::memcpy(out + y * row, src + y * srcRow, row);
      }
      // In raw mode the region is binned in the output buffer, after the copy, because the packet
      // still has the window's row length.
      bin(out);
    } else {
      // The crop must come before binning, which expects w x h pixels lying together at the start
      // of the buffer.
      handed = CropRegion(p, bpp);
      region = &handed;
      bin(frame);
    }
  } else {
    PreprocessRaw(frame, static_cast<int32_t>(w), static_cast<int32_t>(h), pf);
    bin(frame);
    if (raw) std::memcpy(out, frame, static_cast<std::size_t>(bpp) * w * h);
  }
  if (!raw) {
    // The raw callback and rawCopy get the frame after preprocessing, cropping and binning but
    // before ProcessFrame. In raw mode neither is served, since the output already is the raw
    // image.
    if (rawCallback_) {
      QuilmarRect q{};
      if (region) q = {region->left, region->top, region->right, region->bottom};
      rawCallback_(frame, region ? &q : nullptr, pf, rawContext_);
    }
    if (rawCopy) std::memcpy(rawCopy, frame, static_cast<std::size_t>(bpp) * w * h);
    if (ProcessFrame(frame, pf, out, aux, region, p->binFactor, snap ? 1 : 0) == S_FALSE) {
      if (record) GiveBack(*record, false);  // the stream stopped under the frame
      return;
    }
    ++framesProcessed_;
  }
  const int rot = Rotation();
  if (rot == 90 || rot == 270) std::swap(w, h);
  QuilmarBitmapInfoHeader header;
  FillHeader(&header, w, h, pf, rx, ry);
  QuilmarFrameInfoV2 info{w, h, p->flags, p->seq, p->timestamp};
  const std::uint32_t fourcc = header.biCompression ? header.biCompression : RawFourcc(rx, ry);
  // The frame lock is dropped before any host code runs, so a slow callback does not hold up
  // whoever needs it.
  if (lock.owns_lock()) lock.unlock();
  if (dataCallbackV1_) dataCallbackV1_(out, &header, snap, dataContext_);
  if (dataCallbackV2_) dataCallbackV2_(out, &info, snap, dataContext_);
  // The extended callback ends the delivery: with it set, no record is queued and no event is
  // sent. The two older callbacks do not stop what follows.
  if (dataCallbackEx_) {
    dataCallbackEx_(out, &header, snap, rawCopy, aux, &info, pf, fourcc, 0, dataContext_);
    return;
  }
  if (!eventHook_) return;
  // The record is queued before the event goes out, so a host that pulls as soon as it gets the
  // event finds the frame. The queue lock is released by then.
  if (record) {
    record->info = info;
    record->pixelFormat = pf;
    record->spareBuffer = 0;
    std::lock_guard l(recordLock_);
    (snap ? stillRecords_ : readyRecords_).push_back(*record);
  }
  SendEvent(snap ? QUILMAR_EVENT_STILLIMAGE : QUILMAR_EVENT_IMAGE);
}

// ---- records --------------------------------------------------------------------------------------

bool BaseImpl::TakeFreeRecord(QuilmarFrameRecord* out) {
  // The state is tested again after each wake-up, so a stop ends the loop. The caller then gets
  // false and an empty record.
  while (runState_ != 0) {
    {
      std::lock_guard l(recordLock_);
      // Frames are dropped only when no record is free. Still frames are not touched, and in
      // trigger mode the caller waits instead.
      if (freeRecords_.empty() && (realTime_ == 1 || realTime_ == 2) && TriggerMode() == 0 && !readyRecords_.empty()) {
        // Real time: the newest waiting frame is dropped for the one arriving.
        freeRecords_.push_back(readyRecords_.back());
        readyRecords_.pop_back();
      }
      if (!freeRecords_.empty()) {
        *out = freeRecords_.back();
        freeRecords_.pop_back();
        // Only the old frame's details are cleared; the buffer stays with the record for reuse.
        out->info = QuilmarFrameInfoV2{};
        return true;
      }
    }
    freeRecordEvent_->wait();
  }
  *out = QuilmarFrameRecord{};
  return false;
}

bool BaseImpl::TakeReady(std::deque<QuilmarFrameRecord>& queue, QuilmarFrameRecord* out, bool peek) {
  bool freed = false;
  bool got = false;
  {
    std::lock_guard l(recordLock_);
    // In real-time mode 1 only the newest frame survives: of three waiting, the two oldest are
    // recycled. This happens on a peek too.
    if (realTime_ == 1 && TriggerMode() == 0 && queue.size() > 1) {
      while (queue.size() > 1) {
        // Spare still buffers go back to their own list; putting them in the free queue would mix
        // the two pools.
        if (queue.front().spareBuffer) spareStillBuffers_.insert(spareStillBuffers_.begin(), queue.front().buffer);
        else freeRecords_.push_back(queue.front());
        queue.pop_front();
      }
      freed = true;
    }
    if (!queue.empty()) {
      *out = queue.front();
      // A peeked frame stays queued, but real-time mode may drop it before the next call, so a
      // peek and the pull after it can see different frames.
      if (!peek) queue.pop_front();
      got = true;
    }
  }
  // Set after the lock is released, so the woken thread can take it at once.
  if (freed && freeRecordEvent_) freeRecordEvent_->set();
  return got;
}

void BaseImpl::GiveBack(const QuilmarFrameRecord& r, bool still) {
  // Makes it harmless to give back the empty record that TakeFreeRecord leaves on a stop.
  if (!r.buffer) return;
  {
    std::lock_guard l(recordLock_);
    if (still && r.spareBuffer) spareStillBuffers_.insert(spareStillBuffers_.begin(), r.buffer);
    else freeRecords_.push_back(r);
  }
  if (freeRecordEvent_) freeRecordEvent_->set();
}

void BaseImpl::FreeAllRecords() {
  // Spare buffers still sitting in records are first moved to the spare list, so each buffer is
  // freed once. Records the host has popped are in none of these queues and stay the host's to
  // release.
  std::lock_guard l(recordLock_);
  for (auto* q : {&freeRecords_, &readyRecords_, &stillRecords_}) {
    for (auto& r : *q)
      if (!r.spareBuffer) std::free(r.buffer);
      else spareStillBuffers_.push_back(r.buffer);
    q->clear();
  }
  for (void* b : spareStillBuffers_) std::free(b);
  spareStillBuffers_.clear();
}

HRESULT BaseImpl::Pull(bool still, void* buffer, int32_t bits, int32_t rowPitch, QuilmarFrameInfoV2* info) {
  auto& queue = still ? stillRecords_ : readyRecords_;
  QuilmarFrameRecord r{};
  // Without a buffer the call only reports the next frame's details and leaves it in the queue.
  if (!buffer) {
    if (!TakeReady(queue, &r, true)) return E_FAIL;
    if (info) *info = r.info;
    return S_OK;
  }
  const int o = OutputFormat();
  const bool raw = RawMode();
  // Checked before a frame is taken, so a wrong bit count costs no frame. The accepted pairs also
  // keep the output format within 0 to 4, which the kSrcBytes lookup below relies on. Raw mode
  // ignores the bit count.
  if (!raw) {
    bool ok = false;
    switch (bits) {
      case 48: ok = o == 1; break;
      case 24:
      case 32: ok = o == 0 || o == 2; break;
      case 16: ok = o == 4; break;
      case 8: ok = o == 0 || o == 2 || o == 3; break;
      default: break;
    }
    if (!ok) return E_INVALIDARG;
  }
  if (!TakeReady(queue, &r, false)) return E_FAIL;
  const std::uint32_t w = r.info.width, h = r.info.height;
  if (!r.buffer || w == 0 || h == 0) {
    GiveBack(r, still);
    return E_FAIL;
  }
  if (info) *info = r.info;
  auto* dst = static_cast<std::uint8_t*>(buffer);
  const auto* src = static_cast<const std::uint8_t*>(r.buffer);
  HRESULT hr = S_OK;
  if (raw) {
    const std::size_t row = static_cast<std::size_t>(w) * BytesPerPixel(r.pixelFormat);
    const std::size_t pitch = rowPitch == 0 ? row : static_cast<std::size_t>(rowPitch);
    // A pitch of 0 means packed rows. A negative or too short one fails, but the frame has already
    // left the queue and goes back to the pool uncopied.
    if (rowPitch < 0 || pitch < row) {
      hr = E_OUTOFMEMORY;
    } else if (pitch == row) {
      std::memcpy(dst, src, row * h);
    } else {
      for (std::uint32_t y = 0; y < h; ++y) std::memcpy(dst + y * pitch, src + y * row, row);
    }
  } else {
    static constexpr std::uint32_t kSrcBytes[5] = {3, 6, 4, 1, 2};
    const std::uint32_t sb = kSrcBytes[o];
    const std::size_t srcRow = row4(w * sb);
    const std::size_t packed = static_cast<std::size_t>(w) * static_cast<std::uint32_t>(bits) / 8;
    // Pitch 0 means rows padded to four bytes here, unlike in raw mode: 101 pixels at 24 bits are
    // 303 bytes of data on a pitch of 304.
    const std::size_t pitch = rowPitch == 0 ? row4(static_cast<std::uint32_t>(packed))
                                            : static_cast<std::size_t>(rowPitch);
    if (rowPitch < 0 || pitch < packed) {
      hr = E_OUTOFMEMORY;
    } else {
      const std::uint32_t db = static_cast<std::uint32_t>(bits) / 8;
      // Equal pixel sizes need no conversion. What remains is colour to 8-bit grey, 32 to 24 bits,
      // and 24 to 32 bits with a zero fourth byte.
      const bool copy = db == sb;
      const bool mono = Monochrome();
      const bool rgb = ByteOrderRgb();
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* s = src + y * srcRow;
        std::uint8_t* d = dst + y * pitch;
        if (copy) {
          std::memcpy(d, s, packed);
        } else if (db == 1) {
          // On a monochrome camera the first byte of the pixel is taken as the grey value, with no
          // weighting.
          for (std::uint32_t x = 0; x < w; ++x) d[x] = mono ? s[x * sb] : GreyOf(s + x * sb, rgb);
        } else if (db == 3) {
          for (std::uint32_t x = 0; x < w; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
        } else {
          for (std::uint32_t x = 0; x < w; ++x) {
            std::memcpy(d + 4 * x, s + 3 * x, 3);
            d[4 * x + 3] = 0;
          }
        }
      }
    }
  }
  GiveBack(r, still);
  return hr;
}

HRESULT BaseImpl::PullImage(void* buffer, int32_t bits, int32_t rowPitch, QuilmarFrameInfoV2* info) {
  return Pull(false, buffer, bits, rowPitch, info);
}

HRESULT BaseImpl::PullStillImage(void* buffer, int32_t bits, int32_t rowPitch, QuilmarFrameInfoV2* info) {
  return Pull(true, buffer, bits, rowPitch, info);
}

// The buffer passes to the host, which must return it with PushBackImage or release it with
// FreeImage. An empty queue still gives S_OK, so the host has to test the record's buffer for
// null.
HRESULT BaseImpl::PopImage(QuilmarFrameRecord* record) {
  if (!record) return E_POINTER;
  if (!TakeReady(readyRecords_, record, false)) *record = QuilmarFrameRecord{};
  return S_OK;
}

HRESULT BaseImpl::PopStillImage(QuilmarFrameRecord* record) {
  if (!record) return E_POINTER;
  if (!TakeReady(stillRecords_, record, false)) *record = QuilmarFrameRecord{};
  return S_OK;
}

HRESULT BaseImpl::PushBackImage(QuilmarFrameRecord* record) {
  if (!record) return E_POINTER;
  // The caller's record is cleared afterwards, so pushing the same one twice adds its buffer only
  // once.
  if (record->buffer) {
    {
      std::lock_guard l(recordLock_);
      freeRecords_.push_back(*record);
    }
    if (freeRecordEvent_) freeRecordEvent_->set();
  }
  *record = QuilmarFrameRecord{};
  return S_OK;
}

HRESULT BaseImpl::FreeImage(QuilmarFrameRecord* record) {
  if (!record) return E_POINTER;
  // The buffer leaves the pool for good, so each call leaves one record fewer in circulation. A
  // null buffer is fine for free.
  std::free(record->buffer);
  *record = QuilmarFrameRecord{};
  return S_OK;
}

// ---- event sinks ----------------------------------------------------------------------------------

void BaseImpl::EVENT_CALLBACK(std::uint32_t code, void* object) {
  auto* self = static_cast<BaseImpl*>(object);
  ZTRACE_CALL("%s: %u", "EVENT_CALLBACK", code);
  // With the callback thread on, the code is only queued and the thread woken. Otherwise the
  // host's callback runs right here, on the thread that raised the event.
  if (self->callbackThreadOn_) {
    {
      std::lock_guard l(self->eventQueueLock_);
      self->eventQueue_.push_back(code);
    }
    self->eventQueueEvent_->set();
  } else if (self->eventCallback_) {
    self->eventCallback_(code, self->eventContext_);
  }
}

void BaseImpl::HWND_CALLBACK(std::uint32_t code, void* object) {
  auto* self = static_cast<BaseImpl*>(object);
  ZTRACE_CALL("%s: %u", "HWND_CALLBACK", code);
  // The pointer is loaded once, so a concurrent put_post_message cannot turn it null between the
  // test and the call.
  if (PQUILMAR_POST_MESSAGE post = g_post.load()) post(self->notifyWindow_, self->notifyMessage_, code, 0);
}

// ---- no-delivery wait -----------------------------------------------------------------------------

HRESULT BaseImpl::WaitImage(void* buffer, uint32_t bufferSize, void* extraEvent) {
  // A negative grab status is an error while the stream runs, but plain "no image" once it has
  // stopped.
  if (grabStatus_ < 0) return runState_ != 0 ? E_FAIL : S_FALSE;
  FramePacket* p = TakeFilled();
  if (!p) {
    // Waits once and returns S_FALSE whichever event fired, even a filled packet; the caller has
    // to call again to get the frame.
    auto* extra = static_cast<kbase::Event*>(extraEvent);
    if (extra) kbase::wait_any({&filledPacketEvent, abortEvent_.get(), extra});
    else kbase::wait_any({&filledPacketEvent, abortEvent_.get()});
    return S_FALSE;
  }
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  get_Roi(&x, &y, &w, &h);
  const std::size_t need = static_cast<std::size_t>(OutputRowBytes(w)) * h;
  // A missing or too small buffer costs the frame: its packet goes back to the free ones
  // unprocessed.
  if (!buffer || bufferSize < need) {
    ReturnFree(p, true);
    return E_FAIL;
  }
  const auto lock = LockFrame();
  const std::uint8_t pf = p->pixelFormat == kNoPixelFormat ? CurrentPixelFormat() : p->pixelFormat;
  RECT handed{};
  const RECT* region = nullptr;
  if (p->hasRegion) {
    handed = CropRegion(p, BytesPerPixel(pf));
    region = &handed;
  }
  const HRESULT hr = ProcessFrame(p->buffer, pf, buffer, nullptr, region, p->binFactor, 0);
  ReturnFree(p, true);
  return hr == S_FALSE ? S_FALSE : S_OK;  // S_FALSE: stopped under the frame, as without one
}

}  // namespace zorvik
