// The exported C functions: a handle check, argument shaping where needed, and one call of the camera
// object's operation. Nothing is thrown across this boundary.
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/delivery.h"
#include "camera_sdk/core/handles.h"
#include "camera_sdk/core/trace.h"
#include "camera_sdk/include/quilmar.h"
#include "camera_sdk/pipeline/pl_balance.h"

using namespace zorvik;

// Guards the camera object behind a C interface. An opened handle enters a table of live handles;
// a call takes a HandleLease, which refuses unknown or retired handles and counts the call while
// it runs, then hands its arguments to the object. Closing first retires the handle so that no new
// lease can start, and wait_unleased lets a close wait for the leases other threads still hold.
// One mutex guards the shared tables, while a per-thread count lets a thread discount its own
// leases. A few functions need no handle, among them an image sharpness measure that works on the
// caller's pixels alone.
#define Q_ALIAS(ret, name, target, params) extern "C" QUILMAR_EXPORT ret name params __attribute__((alias(#target)));

// Plain forwarders: Quilmar_<op>(h, args...) -> h-><op>(args...).
#define Q_FWD(op, params, args)               \
  QUILMAR_API(HRESULT) Quilmar_##op params {  \
    const HandleLease lease(h);               \
    if (!lease) return E_INVALIDARG;          \
    return h->op args;                        \
  }

namespace zorvik {

namespace {
// Guards the two tables, the condition variable pointer and the waiter count. It is held only for
// bookkeeping, never while a camera operation runs, so calls on different handles do not block
// each other.
std::mutex g_handles_lock;
// Both exist only while a handle is live or leased: a plain pointer has no destructor for a close at
// exit to outrun, and a host that closed its cameras leaves nothing of ours behind when it unloads.
std::unordered_set<HQuilmar>* g_live_handles = nullptr;
std::unordered_map<HQuilmar, int>* g_leases = nullptr;  // leases held, over every thread
// Made and freed with g_leases, never while a close waits on it.
std::condition_variable* g_lease_released = nullptr;
// Threads now inside wait_unleased. While it is above zero, drop_empty_tables must keep g_leases
// and the condition variable, because a woken waiter still reads both.
int g_lease_waiters = 0;
// Leases this thread holds, so that a close from inside a leased call does not wait for itself.
thread_local std::unordered_map<HQuilmar, int> t_leases;

// The caller must hold g_handles_lock. The two tables are freed independently: the last handle may
// be retired while a call on it is still running, and then the lease table has to outlive the live
// one.
void drop_empty_tables() {
  if (g_live_handles && g_live_handles->empty()) {
    delete g_live_handles;
    g_live_handles = nullptr;
  }
  if (g_leases && g_leases->empty() && g_lease_waiters == 0) {
    delete g_leases;
    g_leases = nullptr;
    delete g_lease_released;
    g_lease_released = nullptr;
  }
}
}  // namespace

// Null passes through unregistered, so the open functions can wrap a failed open directly and
// return null to the host.
HQuilmar register_handle(HQuilmar h) {
  if (!h) return h;
  std::lock_guard l(g_handles_lock);
  if (!g_live_handles) g_live_handles = new std::unordered_set<HQuilmar>;
  g_live_handles->insert(h);
  return h;
}

// True for exactly one caller per registered handle, since the erase happens under the lock. The
// caller that gets true owns the closing; a repeated or unknown handle gives false. Leases already
// taken are not affected, only new ones are refused.
bool retire_handle(HQuilmar h) {
  if (!h) return false;
  std::lock_guard l(g_handles_lock);
  if (!g_live_handles || g_live_handles->erase(h) == 0) return false;
  drop_empty_tables();
  return true;
}

// Blocks until no other thread holds a lease on h. The handle should be retired first, because as
// long as it is live new leases can keep arriving and the count need not fall.
void wait_unleased(HQuilmar h) {
  if (!h) return;
  // Read without the lock, as t_leases belongs to this thread alone. The number cannot change
  // during the wait, because the thread that would change it is the one waiting.
  const auto own = t_leases.find(h);
  const int mine = own == t_leases.end() ? 0 : own->second;
  std::unique_lock l(g_handles_lock);
  // No lease table means that no lease is held on any handle, so there is nothing to wait for.
  if (!g_leases) return;
  // Raised before the wait gives up the lock; otherwise another thread ending the last lease could
  // free the condition variable under this waiter.
  ++g_lease_waiters;
  g_lease_released->wait(l, [&] {
    const auto it = g_leases->find(h);
    // A missing entry means zero leases, as the destructor erases a count that reaches zero. With
    // two leases in all and one of them held by this thread, mine is 1 and the wait ends when the
    // total drops from 2 to 1.
    return it == g_leases->end() || it->second <= mine;
  });
  // Must fall before drop_empty_tables, which frees nothing of the lease state while a waiter is
  // counted. The last waiter thus cleans up what the final lease had to leave behind.
  --g_lease_waiters;
  drop_empty_tables();
}

// Looks the pointer up without dereferencing it, so a handle that was already closed can be
// tested. On a null or unlisted handle held_ stays false and the destructor does nothing.
HandleLease::HandleLease(HQuilmar h) : h_(h), held_(false) {
  if (!h) return;
  std::lock_guard l(g_handles_lock);
  if (!g_live_handles || g_live_handles->count(h) == 0) return;
  // The table and its condition variable are created together and freed together, so a non-null
  // g_leases implies a usable g_lease_released.
  if (!g_leases) {
    g_leases = new std::unordered_map<HQuilmar, int>;
    g_lease_released = new std::condition_variable;
  }
  // Counts rather than flags, because leases nest: a callback that runs inside a leased call may
  // call another exported function on the same handle and bring both counts to 2.
  ++(*g_leases)[h];
  ++t_leases[h];
  held_ = true;
}

HandleLease::~HandleLease() {
  if (!held_) return;
  std::lock_guard l(g_handles_lock);
  // Erasing at zero keeps the thread's map from collecting entries for handles it no longer uses.
  // The lease must end on the thread that took it, since the count lives in that thread's own map.
  if (--t_leases[h_] == 0) t_leases.erase(h_);
  if (g_leases && --(*g_leases)[h_] == 0) g_leases->erase(h_);
  // Wakes all waiters, because one condition variable serves every handle; waking a single one
  // could pick a thread that waits for a different handle and leave the right one asleep.
  if (g_lease_released) g_lease_released->notify_all();
  drop_empty_tables();
}

}  // namespace zorvik

namespace {

template <class I>
I* query(HQuilmar h, const QuilmarGUID& iid) {
  void* p = nullptr;
  if (FAILED(h->QueryInterface(&iid, &p))) return nullptr;
  return static_cast<I*>(p);
}

void QUILMAR_CALL no_event(uint32_t, void*) {}

}  // namespace

// ---- library --------------------------------------------------------------------------------------

QUILMAR_API(const char16_t*) Quilmar_Version(void) { return u"47.17524.2020.0729"; }
QUILMAR_API(const char16_t*) DllCamName(void) { return u"Zorvik"; }
QUILMAR_API(const char16_t*) DllCompany(void) { return u"WENDMOR"; }

// Needs no camera. Either pointer may be null, and the values written are the same for every
// model.
QUILMAR_API(HRESULT) DllGetDefAE(int32_t* maxTime, uint16_t* maxGain) {
  if (maxTime) *maxTime = 350000;
  if (maxGain) *maxGain = 500;
  return S_OK;
}

QUILMAR_API(HRESULT) DllputPrivateFlag(uint32_t value, uint32_t mask) {
  put_private_flag(value, mask);
  return S_OK;
}
QUILMAR_API(uint32_t) DllgetPrivateFlag(void) { return private_flag(); }

// Returns the variance of the intensity in a centred window one fifth as wide and as high as the
// image; more contrast in the window gives a larger result and a uniform window gives 0.
// Unsupported input also returns 0.0, so a caller cannot tell the two apart by the result.
QUILMAR_API(double) Quilmar_calc_ClarityFactor(const void* data, int32_t bits, uint32_t width, uint32_t height) {
  // At least 5 pixels each way keeps rw and rh at 1 or more, which the divisions by them rely on.
  if (!data || width < 5 || height < 5 || (bits != 8 && bits != 24 && bits != 32)) return 0.0;
  const uint32_t rw = width / 5, rh = height / 5;
  // For 1920x1080 the window is 384x216 and starts at column 768, row 432.
  const uint32_t x0 = (width - rw) >> 1, y0 = (height - rh) >> 1;
  // Rows are taken as padded to a multiple of 4 bytes. At 24 bits a width of 1001 needs 3003
  // bytes: (24024 + 31) >> 3 is 3006, and clearing the low two bits gives 3004. The 64-bit
  // arithmetic keeps a large width from overflowing.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) >> 3) & ~uint64_t{3};
  const uint32_t bpp = static_cast<uint32_t>(bits) / 8;
  const auto* base = static_cast<const uint8_t*>(data);
  auto intensity = [&](const uint8_t* p) -> int {
    if (bpp == 1) return p[0];
    // Pixels are read in blue, green, red order, and a fourth byte is ignored. Bytes 10, 20, 30
    // give 11.74 + 8.97 + 1.14 = 21.85, cut to 21. The weights add up to 1, so the result stays
    // within a byte.
    const double v = (0.587 * p[1] + 0.299 * p[2]) + 0.114 * p[0];
    return static_cast<int>(v) & 0xFF;
  };
  double sum = 0;
  for (uint32_t y = y0; y < y0 + rh; ++y) {
    const uint8_t* row = base + y * stride + static_cast<uint64_t>(x0) * bpp;
    for (uint32_t x = 0; x < rw; ++x) sum += intensity(row + static_cast<uint64_t>(x) * bpp);
  }
  // The mean has to be complete before any deviation can be taken, hence a second pass over the
  // same window.
  const double mean = sum / rw / rh;
  double var = 0;
  for (uint32_t y = y0; y < y0 + rh; ++y) {
    const uint8_t* row = base + y * stride + static_cast<uint64_t>(x0) * bpp;
    for (uint32_t x = 0; x < rw; ++x) {
      const double d = intensity(row + static_cast<uint64_t>(x) * bpp) - mean;
      var += d * d;
    }
  }
  // Variance, not standard deviation: intensities 10 and 20 in equal number have mean 15 and give
  // 25.
  return var / rw / rh;
}

// White balance of a caller's image in place: 0 when it changed, 1 when not.
QUILMAR_API(int32_t) DllAwbOnce(void* image, int32_t width, int32_t height, int32_t left, int32_t top, int32_t right,
                                int32_t bottom, int32_t bits) {
  return AwbOnceImage(image, width, height, left, top, right, bottom, bits);
}

// ---- device maintenance and guide port without a handle (built with their issues) ---------------------

// ---- streaming ------------------------------------------------------------------------------------

QUILMAR_API(HRESULT) Quilmar_Start(HQuilmar h, PQUILMAR_DATA_CALLBACK cb, void* ctx) {
  // The lease must be a named object so that it lives until the function returns. A temporary
  // would end at once and let a close go ahead while Start is still running.
  const HandleLease lease(h);
  if (!lease || !cb) return E_INVALIDARG;
  // The slot that is filled tells Start how to deliver: the first takes this callback type, the
  // second the V2 type, the sixth and seventh the event callback and its context, the eighth and
  // ninth a window and its message. The fifth is the context of the data callback.
  return h->Start(cb, nullptr, nullptr, nullptr, ctx, nullptr, nullptr, nullptr, 0, 0);
}
// An alias is a second exported symbol for the same code, so nothing is converted on the way and
// the parameter types listed here must match those of the target.
Q_ALIAS(HRESULT, Quilmar_StartPushMode, Quilmar_Start, (HQuilmar, PQUILMAR_DATA_CALLBACK, void*))

QUILMAR_API(HRESULT) Quilmar_StartPushModeV2(HQuilmar h, PQUILMAR_DATA_CALLBACK_V2 cb, void* ctx) {
  const HandleLease lease(h);
  if (!lease || !cb) return E_INVALIDARG;
  return h->Start(nullptr, cb, nullptr, nullptr, ctx, nullptr, nullptr, nullptr, 0, 0);
}

// Differs from StartPushModeV2 only in the event callback. The data callback is required, while a
// null eventCb is accepted and handed on as null.
QUILMAR_API(HRESULT) Quilmar_StartPushModeV3(HQuilmar h, PQUILMAR_DATA_CALLBACK_V2 cb, void* ctx,
                                             PQUILMAR_EVENT_CALLBACK eventCb, void* eventCtx) {
  const HandleLease lease(h);
  if (!lease || !cb) return E_INVALIDARG;
  return h->Start(nullptr, cb, nullptr, nullptr, ctx, eventCb, eventCtx, nullptr, 0, 0);
}

QUILMAR_API(HRESULT) Quilmar_StartPullModeWithCallback(HQuilmar h, PQUILMAR_EVENT_CALLBACK cb, void* ctx) {
  const HandleLease lease(h);
  if (!lease) return E_INVALIDARG;
  // A null callback still chooses pull mode.
  return h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, cb ? cb : no_event, ctx, nullptr, 0, 0);
}
Q_ALIAS(HRESULT, DllStartPullModeWithCallback, Quilmar_StartPullModeWithCallback,
        (HQuilmar, PQUILMAR_EVENT_CALLBACK, void*))

QUILMAR_API(HRESULT) Quilmar_StartPullModeWithWndMsg(HQuilmar h, QUILMAR_HWND window, uint32_t message) {
  const HandleLease lease(h);
  // Both are required, since this mode has no callback to fall back on: a zero window or message
  // is refused before Start is reached.
  if (!lease || !window || !message) return E_INVALIDARG;
  return h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, window, message, 0);
}

QUILMAR_API(void) Quilmar_put_PostMessage(PQUILMAR_POST_MESSAGE post) { zorvik::put_post_message(post); }

QUILMAR_API(HRESULT) Quilmar_Stop(HQuilmar h) {
  const HandleLease lease(h);
  if (!lease) return E_INVALIDARG;
  // Nothing of the outcome is reported; a live handle gives S_OK.
  h->Stop();
  return S_OK;
}

QUILMAR_API(void) Quilmar_Close(HQuilmar h) {
  // Takes no lease. Retiring first means that calls arriving from now on get E_INVALIDARG, and
  // that of two threads closing the same handle only one reaches the object. A null, unknown or
  // already closed handle is ignored.
  if (retire_handle(h)) h->Close();
}

QUILMAR_API(HRESULT) Quilmar_Snap(HQuilmar h, uint32_t index) {
  const HandleLease lease(h);
  if (!lease) return E_INVALIDARG;
  // A single snap is SnapN with a count of 1.
  return h->Snap(index, 1, 0);
}
QUILMAR_API(HRESULT) Quilmar_SnapN(HQuilmar h, uint32_t index, uint32_t count) {
  const HandleLease lease(h);
  if (!lease) return E_INVALIDARG;
  return h->Snap(index, count, 0);
}

namespace {
// Shared by the pull functions that report only a size; still chooses between the still image and
// the live one. A null buffer is accepted as a size query, but then both w and ht must be given.
// With a buffer, either may be null.
HRESULT pull_sized(HQuilmar h, bool still, void* buffer, int32_t bits, int32_t pitch, uint32_t* w, uint32_t* ht) {
  const HandleLease lease(h);
  if (!lease || (!buffer && (!w || !ht))) return E_INVALIDARG;
  QuilmarFrameInfoV2 info{};
  const HRESULT hr = still ? h->PullStillImage(buffer, bits, pitch, &info) : h->PullImage(buffer, bits, pitch, &info);
  // The outputs are written only on success, so after a failed pull the caller's variables keep
  // their old values.
  if (SUCCEEDED(hr)) {
    if (w) *w = info.width;
    if (ht) *ht = info.height;
  }
  return hr;
}
// Same choice as pull_sized, but the caller's info goes straight to the camera object. It may be
// null when there is a buffer; without a buffer it is required, as the call would otherwise have
// nothing to deliver.
HRESULT pull_info(HQuilmar h, bool still, void* buffer, int32_t bits, int32_t pitch, QuilmarFrameInfoV2* info) {
  const HandleLease lease(h);
  if (!lease || (!buffer && !info)) return E_INVALIDARG;
  return still ? h->PullStillImage(buffer, bits, pitch, info) : h->PullImage(buffer, bits, pitch, info);
}
}  // namespace

QUILMAR_API(HRESULT) Quilmar_PullImageWithRowPitch(HQuilmar h, void* buffer, int32_t bits, int32_t rowPitch,
                                                   uint32_t* width, uint32_t* height) {
  return pull_sized(h, false, buffer, bits, rowPitch, width, height);
}
// Variants without a pitch parameter pass 0 for it, which leaves the row layout to the camera
// object.
QUILMAR_API(HRESULT) Quilmar_PullImage(HQuilmar h, void* buffer, int32_t bits, uint32_t* width, uint32_t* height) {
  return pull_sized(h, false, buffer, bits, 0, width, height);
}
QUILMAR_API(HRESULT) Quilmar_PullImageWithRowPitchV2(HQuilmar h, void* buffer, int32_t bits, int32_t rowPitch,
                                                     QuilmarFrameInfoV2* info) {
  return pull_info(h, false, buffer, bits, rowPitch, info);
}
Q_ALIAS(HRESULT, DllPullImageWithRowPitchV2, Quilmar_PullImageWithRowPitchV2,
        (HQuilmar, void*, int32_t, int32_t, QuilmarFrameInfoV2*))
QUILMAR_API(HRESULT) Quilmar_PullImageV2(HQuilmar h, void* buffer, int32_t bits, QuilmarFrameInfoV2* info) {
  return pull_info(h, false, buffer, bits, 0, info);
}
QUILMAR_API(HRESULT) Quilmar_PullStillImageWithRowPitch(HQuilmar h, void* buffer, int32_t bits, int32_t rowPitch,
                                                        uint32_t* width, uint32_t* height) {
  return pull_sized(h, true, buffer, bits, rowPitch, width, height);
}
QUILMAR_API(HRESULT) Quilmar_PullStillImage(HQuilmar h, void* buffer, int32_t bits, uint32_t* width, uint32_t* height) {
  return pull_sized(h, true, buffer, bits, 0, width, height);
}
QUILMAR_API(HRESULT) Quilmar_PullStillImageWithRowPitchV2(HQuilmar h, void* buffer, int32_t bits, int32_t rowPitch,
                                                          QuilmarFrameInfoV2* info) {
  return pull_info(h, true, buffer, bits, rowPitch, info);
}
QUILMAR_API(HRESULT) Quilmar_PullStillImageV2(HQuilmar h, void* buffer, int32_t bits, QuilmarFrameInfoV2* info) {
  return pull_info(h, true, buffer, bits, 0, info);
}

// ---- shaped camera functions ------------------------------------------------------------------------

QUILMAR_API(HRESULT) Quilmar_put_LEDState(HQuilmar h, uint16_t led, uint16_t state, uint16_t period) {
  const HandleLease lease(h);
  if (!lease) return E_INVALIDARG;
  // State 2 has a minimum period: 100 is raised to 500, while 800 stays. Other states pass their
  // period on unchanged, even below 500.
  if (state == 2 && period < 500) period = 500;
  return h->put_LEDState(led, state, period);
}

// A null cb is not refused here but handed on to the object.
QUILMAR_API(HRESULT) Quilmar_put_Demosaic(HQuilmar h, PQUILMAR_DEMOSAIC_CALLBACK cb, void* ctx) {
  const HandleLease lease(h);
  if (!lease) return E_INVALIDARG;
  h->put_Demosaic(cb, ctx);
  return S_OK;
}

QUILMAR_API(HRESULT) Quilmar_get_RawFormat(HQuilmar h, uint32_t* fourcc, uint32_t* bitsPerPixel) {
  const HandleLease lease(h);
  // One output is enough. The other may be null and reaches the object as null, so get_RawFormat
  // there has to accept that.
  if (!lease || (!fourcc && !bitsPerPixel)) return E_INVALIDARG;
  return h->get_RawFormat(fourcc, bitsPerPixel);
}

QUILMAR_API(HRESULT) Quilmar_ST4PlusGuideState(HQuilmar h) {
  const HandleLease lease(h);
  if (!lease) return E_INVALIDARG;
  // Both results are success codes, so SUCCEEDED is true either way; callers must compare with
  // S_OK to learn whether the state is nonzero.
  return h->ST4PlusGuideState() != 0 ? S_OK : S_FALSE;
}
Q_ALIAS(HRESULT, HandleST4PlusGuideState, Quilmar_ST4PlusGuideState, (HQuilmar))

QUILMAR_API(HRESULT) DllVenReq(HQuilmar h, uint32_t scramble, uint8_t request, uint8_t direction, uint32_t index,
                               uint32_t value, void* data, uint32_t length, uint32_t* transferred) {
  const HandleLease lease(h);
  if (!lease) return E_INVALIDARG;
  // Index and value arrive as 32 bits but only the low 16 go on: 0x12345 is sent as 0x2345. Data,
  // length and transferred are not checked here.
  return h->VenReq(scramble, request, direction, static_cast<uint16_t>(index), static_cast<uint16_t>(value), data,
                   length, transferred);
}

// ---- functions whose operation bears another name --------------------------------------------------

QUILMAR_API(HRESULT) Quilmar_put_TempTintInit(HQuilmar h, PQUILMAR_TEMPTINT_CALLBACK cb, void* ctx) {
  const HandleLease lease(h);
  if (!lease) return E_INVALIDARG;
  return h->put_TempTintInit(cb, ctx);
}
// Both white balance names lead to the temperature and tint variant. The variant that works on
// gains is AwbInit, a separate forwarder with its own callback type.
Q_ALIAS(HRESULT, Quilmar_AwbOnce, Quilmar_put_TempTintInit, (HQuilmar, PQUILMAR_TEMPTINT_CALLBACK, void*))
Q_ALIAS(HRESULT, Quilmar_AwbOnePush, Quilmar_put_TempTintInit, (HQuilmar, PQUILMAR_TEMPTINT_CALLBACK, void*))

Q_FWD(AbbOnePush, (HQuilmar h, PQUILMAR_BLACKBALANCE_CALLBACK cb, void* ctx), (cb, ctx))
Q_ALIAS(HRESULT, Quilmar_AbbOnce, Quilmar_AbbOnePush, (HQuilmar, PQUILMAR_BLACKBALANCE_CALLBACK, void*))
Q_FWD(FfcOnePush, (HQuilmar h), ())
Q_ALIAS(HRESULT, Quilmar_FfcOnce, Quilmar_FfcOnePush, (HQuilmar))
Q_FWD(DfcOnePush, (HQuilmar h), ())
Q_ALIAS(HRESULT, Quilmar_DfcOnce, Quilmar_DfcOnePush, (HQuilmar))
Q_FWD(ST4PlusGuide, (HQuilmar h, uint32_t direction, uint32_t duration), (direction, duration))
Q_ALIAS(HRESULT, HandleST4PlusGuide, Quilmar_ST4PlusGuide, (HQuilmar, uint32_t, uint32_t))

// ---- plain forwarders -----------------------------------------------------------------------------

Q_FWD(put_Size, (HQuilmar h, int32_t width, int32_t height), (width, height))
Q_FWD(get_Size, (HQuilmar h, int32_t* width, int32_t* height), (width, height))
Q_FWD(put_eSize, (HQuilmar h, uint32_t index), (index))
Q_FWD(get_eSize, (HQuilmar h, uint32_t* index), (index))
Q_FWD(LevelRangeAuto, (HQuilmar h), ())
Q_FWD(GetHistogram, (HQuilmar h, PQUILMAR_HISTOGRAM_CALLBACK cb, void* ctx), (cb, ctx))
Q_FWD(put_ExpoCallback, (HQuilmar h, PQUILMAR_EXPO_CALLBACK cb, void* ctx), (cb, ctx))
Q_FWD(get_AutoExpoEnable, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_AutoExpoEnable, (HQuilmar h, int32_t v), (v))
Q_FWD(get_AutoExpoTarget, (HQuilmar h, uint16_t* v), (v))
Q_FWD(put_AutoExpoTarget, (HQuilmar h, uint16_t v), (v))
Q_FWD(AwbInit, (HQuilmar h, PQUILMAR_WHITEBALANCE_CALLBACK cb, void* ctx), (cb, ctx))
Q_FWD(put_VignetEnable, (HQuilmar h, int32_t v), (v))
Q_FWD(get_VignetEnable, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_WhiteBalanceGain, (HQuilmar h, const int32_t gain[3]), (gain))
Q_FWD(get_WhiteBalanceGain, (HQuilmar h, int32_t gain[3]), (gain))
Q_FWD(put_Hue, (HQuilmar h, int32_t v), (v))
Q_FWD(get_Hue, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_Saturation, (HQuilmar h, int32_t v), (v))
Q_FWD(get_Saturation, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_Brightness, (HQuilmar h, int32_t v), (v))
Q_FWD(get_Brightness, (HQuilmar h, int32_t* v), (v))
Q_FWD(get_ExpoTime, (HQuilmar h, uint32_t* v), (v))
Q_FWD(put_ExpoTime, (HQuilmar h, uint32_t v), (v))
Q_FWD(get_ExpoAGain, (HQuilmar h, uint16_t* v), (v))
Q_FWD(put_ExpoAGain, (HQuilmar h, uint16_t v), (v))
Q_FWD(put_LevelRange, (HQuilmar h, const uint16_t low[4], const uint16_t high[4]), (low, high))
Q_FWD(get_LevelRange, (HQuilmar h, uint16_t low[4], uint16_t high[4]), (low, high))
Q_FWD(get_Contrast, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_Contrast, (HQuilmar h, int32_t v), (v))
Q_FWD(get_Gamma, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_Gamma, (HQuilmar h, int32_t v), (v))
Q_FWD(get_Chrome, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_Chrome, (HQuilmar h, int32_t v), (v))
Q_FWD(get_VFlip, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_VFlip, (HQuilmar h, int32_t v), (v))
Q_FWD(get_HFlip, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_HFlip, (HQuilmar h, int32_t v), (v))
Q_FWD(put_Speed, (HQuilmar h, uint16_t v), (v))
Q_FWD(get_Speed, (HQuilmar h, uint16_t* v), (v))
Q_FWD(get_MaxSpeed, (HQuilmar h), ())
Q_FWD(put_HZ, (HQuilmar h, int32_t v), (v))
Q_FWD(get_HZ, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_Mode, (HQuilmar h, int32_t v), (v))
Q_FWD(get_Mode, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_ChromeCallback, (HQuilmar h, PQUILMAR_CHROME_CALLBACK cb, void* ctx), (cb, ctx))
Q_FWD(get_ExpTimeRange, (HQuilmar h, uint32_t* min, uint32_t* max, uint32_t* def), (min, max, def))
Q_FWD(get_ExpoAGainRange, (HQuilmar h, uint16_t* min, uint16_t* max, uint16_t* def), (min, max, def))
Q_FWD(get_ResolutionNumber, (HQuilmar h), ())
Q_FWD(get_Resolution, (HQuilmar h, uint32_t index, int32_t* width, int32_t* height), (index, width, height))
Q_FWD(put_TempTint, (HQuilmar h, int32_t temp, int32_t tint), (temp, tint))
Q_FWD(get_TempTint, (HQuilmar h, int32_t* temp, int32_t* tint), (temp, tint))
Q_FWD(put_VignetAmountInt, (HQuilmar h, int32_t v), (v))
Q_FWD(get_VignetAmountInt, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_VignetMidPointInt, (HQuilmar h, int32_t v), (v))
Q_FWD(get_VignetMidPointInt, (HQuilmar h, int32_t* v), (v))
Q_FWD(put_AWBAuxRect, (HQuilmar h, const QuilmarRect* r), (r))
Q_FWD(get_AWBAuxRect, (HQuilmar h, QuilmarRect* r), (r))
Q_FWD(put_AEAuxRect, (HQuilmar h, const QuilmarRect* r), (r))
Q_FWD(get_AEAuxRect, (HQuilmar h, QuilmarRect* r), (r))
Q_FWD(get_MonoMode, (HQuilmar h), ())
Q_FWD(put_MaxAutoExpoTimeAGain, (HQuilmar h, uint32_t maxTime, uint16_t maxGain), (maxTime, maxGain))
Q_FWD(get_RealExpoTime, (HQuilmar h, uint32_t* v), (v))
Q_FWD(get_MaxBitDepth, (HQuilmar h), ())
Q_FWD(get_Temperature, (HQuilmar h, int16_t* v), (v))
Q_FWD(put_Temperature, (HQuilmar h, int16_t v), (v))
Q_FWD(put_Roi, (HQuilmar h, uint32_t x, uint32_t y, uint32_t width, uint32_t height), (x, y, width, height))
Q_FWD(get_Roi, (HQuilmar h, uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height), (x, y, width, height))
Q_FWD(get_ResolutionRatio, (HQuilmar h, uint32_t index, int32_t* num, int32_t* den), (index, num, den))
Q_FWD(get_Field, (HQuilmar h), ())
Q_FWD(get_PixelSize, (HQuilmar h, uint32_t index, float* x, float* y), (index, x, y))
Q_FWD(get_FanMaxSpeed, (HQuilmar h), ())
Q_FWD(get_FrameRate, (HQuilmar h, uint32_t* frames, uint32_t* ms, uint32_t* total), (frames, ms, total))
Q_FWD(put_Option, (HQuilmar h, uint32_t option, int32_t value), (option, value))
Q_FWD(get_Option, (HQuilmar h, uint32_t option, int32_t* value), (option, value))
Q_FWD(put_Linear, (HQuilmar h, const uint8_t* t8, const uint16_t* t16), (t8, t16))
Q_FWD(put_Curve, (HQuilmar h, const uint8_t* t8, const uint16_t* t16), (t8, t16))
Q_FWD(put_ColorMatrix, (HQuilmar h, const double m[9]), (m))
Q_FWD(put_InitWBGain, (HQuilmar h, const uint16_t g[3]), (g))
Q_FWD(put_BlackBalance, (HQuilmar h, const uint16_t l[3]), (l))
Q_FWD(get_BlackBalance, (HQuilmar h, uint16_t l[3]), (l))
Q_FWD(put_ABBAuxRect, (HQuilmar h, const QuilmarRect* r), (r))
Q_FWD(get_ABBAuxRect, (HQuilmar h, QuilmarRect* r), (r))
Q_FWD(IoControl, (HQuilmar h, uint32_t index, uint32_t type, int32_t value, int32_t* out), (index, type, value, out))
Q_FWD(put_RealTime, (HQuilmar h, int32_t v), (v))
Q_FWD(get_RealTime, (HQuilmar h, int32_t* v), (v))
Q_FWD(Flush, (HQuilmar h), ())
Q_FWD(put_Negative, (HQuilmar h, int32_t v), (v))
Q_FWD(get_Negative, (HQuilmar h, int32_t* v), (v))
Q_FWD(read_EEPROM, (HQuilmar h, uint32_t addr, uint8_t* buffer, uint32_t size), (addr, buffer, size))
Q_FWD(write_EEPROM, (HQuilmar h, uint32_t addr, const uint8_t* data, uint32_t size), (addr, data, size))
Q_FWD(read_UART, (HQuilmar h, uint8_t* buffer, uint32_t size), (buffer, size))
Q_FWD(write_UART, (HQuilmar h, const uint8_t* data, uint32_t size), (data, size))
Q_FWD(DfcExport, (HQuilmar h, const char16_t* path), (path))
Q_FWD(DfcImport, (HQuilmar h, const char16_t* path), (path))
Q_FWD(FfcExport, (HQuilmar h, const char16_t* path), (path))
Q_FWD(FfcImport, (HQuilmar h, const char16_t* path), (path))
Q_FWD(read_Pipe, (HQuilmar h, uint32_t pipe, void* buffer, uint32_t size), (pipe, buffer, size))
Q_FWD(write_Pipe, (HQuilmar h, uint32_t pipe, const void* data, uint32_t size), (pipe, data, size))
Q_FWD(feed_Pipe, (HQuilmar h, uint32_t v), (v))
Q_FWD(get_MaxAutoExpoTimeAGain, (HQuilmar h, uint32_t* t, uint16_t* g), (t, g))
Q_FWD(put_MinAutoExpoTimeAGain, (HQuilmar h, uint32_t t, uint16_t g), (t, g))
Q_FWD(get_MinAutoExpoTimeAGain, (HQuilmar h, uint32_t* t, uint16_t* g), (t, g))
Q_FWD(get_AfParam, (HQuilmar h, QuilmarAfParam* p), (p))
Q_FWD(get_FinalSize, (HQuilmar h, int32_t* width, int32_t* height), (width, height))
Q_FWD(put_LevelRangeV2,
      (HQuilmar h, uint16_t mode, const QuilmarRect* r, const uint16_t low[4], const uint16_t high[4]),
      (mode, r, low, high))
Q_FWD(get_LevelRangeV2, (HQuilmar h, uint16_t* mode, QuilmarRect* r, uint16_t low[4], uint16_t high[4]),
      (mode, r, low, high))
Q_FWD(Trigger, (HQuilmar h, uint16_t count), (count))
Q_FWD(Pause, (HQuilmar h, int32_t pause), (pause))
Q_FWD(put_ProcessMode, (HQuilmar h, uint32_t mode), (mode))
Q_FWD(get_ProcessMode, (HQuilmar h, uint32_t* mode), (mode))
Q_FWD(put_RoiMode, (HQuilmar h, int32_t hw, int32_t x, int32_t y), (hw, x, y))
Q_FWD(get_RoiMode, (HQuilmar h, int32_t* hw, int32_t* x, int32_t* y), (hw, x, y))

// ---- secondary interfaces -------------------------------------------------------------------------

#define Q_SECONDARY(name, iface, iid, params, call) \
  QUILMAR_API(HRESULT) Quilmar_##name params {      \
    const HandleLease lease(h);                     \
    if (!lease) return E_INVALIDARG;                \
    static constexpr QuilmarGUID kIid = iid;        \
    iface* i = query<iface>(h, kIid);               \
    if (!i) return E_NOTIMPL;                       \
    return i->call;                                 \
  }

Q_SECONDARY(get_StillResolutionNumber, IQuilmarStillImage, QUILMAR_IID_IQuilmarStillImage, (HQuilmar h),
            get_StillResolutionNumber())
Q_SECONDARY(get_StillResolution, IQuilmarStillImage, QUILMAR_IID_IQuilmarStillImage,
            (HQuilmar h, uint32_t index, int32_t* width, int32_t* height), get_StillResolution(index, width, height))
Q_SECONDARY(get_SerialNumber, IQuilmarSerialNumber, QUILMAR_IID_IQuilmarSerialNumber, (HQuilmar h, char serial[32]),
            get_SerialNumber(serial))
Q_SECONDARY(get_FwVersion, IQuilmarVersion, QUILMAR_IID_IQuilmarVersion, (HQuilmar h, char v[16]), get_FwVersion(v))
Q_SECONDARY(get_HwVersion, IQuilmarVersion, QUILMAR_IID_IQuilmarVersion, (HQuilmar h, char v[16]), get_HwVersion(v))
Q_SECONDARY(get_ProductionDate, IQuilmarVersion, QUILMAR_IID_IQuilmarVersion, (HQuilmar h, char v[10]),
            get_ProductionDate(v))
Q_SECONDARY(get_FpgaVersion, IQuilmarVersion, QUILMAR_IID_IQuilmarVersion, (HQuilmar h, char* v), get_FpgaVersion(v))
Q_SECONDARY(get_Revision, IQuilmarVersion, QUILMAR_IID_IQuilmarVersion, (HQuilmar h, uint16_t* v), get_Revision(v))
