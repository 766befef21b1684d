/*
 * Holds the parts of the camera object that need little more than the model description, the
 * resolution table and a few cached members. Construction restores the preview and still indices
 * from the registry and destruction writes them back; in between, the size calls translate between
 * width and height pairs and those indices. Many of the remaining methods are thin adapters that
 * convert units or formats and forward to another virtual method or to the device object.
 * Notifications travel the other way: the On... methods tell the event hook first, then the
 * application's callback where there is one. LockCalls, LockSettings and LockFrame define the
 * locking that setters rely on.
 */
#include "camera_sdk/core/base_impl.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "camera_sdk/core/trace.h"
#include "camera_sdk/pipeline/plhlper.h"
#include "platform/base/settings_store.h"

namespace zorvik {

namespace {

// Compares every byte of the identifier. The pointer must not be null, which QueryInterface checks
// before its first call.
bool same_iid(const QuilmarGUID* a, const QuilmarGUID& b) { return std::memcmp(a, &b, sizeof b) == 0; }

constexpr QuilmarGUID kIidUnknown = QUILMAR_IID_IUnknown;
constexpr QuilmarGUID kIidQuilmar = QUILMAR_IID_IQuilmar;
constexpr QuilmarGUID kIidStillImage = QUILMAR_IID_IQuilmarStillImage;
constexpr QuilmarGUID kIidSerialNumber = QUILMAR_IID_IQuilmarSerialNumber;
constexpr QuilmarGUID kIidInternal = QUILMAR_IID_IQuilmarInternal;
constexpr QuilmarGUID kIidProcessFlag = QUILMAR_IID_IQuilmarProcessFlag;
constexpr QuilmarGUID kIidPreset = QUILMAR_IID_IQuilmarPreset;
constexpr QuilmarGUID kIidInternalInternal = QUILMAR_IID_IQuilmarInternalInternal;
constexpr QuilmarGUID kIidVersion = QUILMAR_IID_IQuilmarVersion;
constexpr QuilmarGUID kIidST4 = QUILMAR_IID_IQuilmarST4;

}  // namespace

// The model description and the resolution table are kept as pointers, not copied, so both must
// outlive the object. device_ is still null when this constructor ends and has to be set before
// any method that dereferences it.
BaseImpl::BaseImpl(std::uint32_t frameBufferSize, const char16_t* registryBase, const QuilmarModelInfoV2* model,
                   std::uint8_t tempTint, std::uint8_t autoExpo, const char16_t* displayName,
                   const ResolutionEntry* resolutions)
    : CameraBufferImpl(frameBufferSize),
      resolutionTable_(resolutions),
      modelInfo_(model),
      tempTint_(tempTint),
      autoExpo_(autoExpo) {
  if (registryBase && *registryBase) {
    // Set even when the key does not exist yet, so that the destructor still stores the indices
    // after a first run.
    registryOn_ = true;
    // A base of "A\B" and a display name "Cam" give "A\B\Cam"; a null display name counts as
    // empty.
    registryKey_ = std::u16string(registryBase) + u"\\" + (displayName ? displayName : u"");
    auto& reg = kbase::Registry::instance();
    if (reg.key_exists(kbase::Hive::CurrentUser, registryKey_)) {
      // The test of model->preview keeps the unsigned subtraction from wrapping at zero. The clamp
      // covers a stored index too large for this model: with 3 preview sizes, a stored 7 becomes
      // 2. A missing value leaves index 0.
      if (auto v = reg.get_dword(kbase::Hive::CurrentUser, registryKey_, u"PreviewSize"); v && model->preview)
        previewIndex_ = std::min<std::uint32_t>(*v, model->preview - 1);
      if (model->still)
        if (auto v = reg.get_dword(kbase::Hive::CurrentUser, registryKey_, u"StillSize"))
          stillIndex_ = std::min<std::uint32_t>(*v, model->still - 1);
    }
  }
  // The pointer stays null for a model with either trigger flag, so code using triggerEvent_ must
  // allow for that.
  if (!(model->flag & (QUILMAR_FLAG_TRIGGER_SOFTWARE | QUILMAR_FLAG_TRIGGER_EXTERNAL)))
    triggerEvent_ = std::make_unique<kbase::Event>(kbase::Event::Reset::Auto, false);
  // Manual reset keeps the event signalled once set, so one signal reaches several waiting
  // threads; an auto-reset event would release only one.
  abortEvent_ = std::make_unique<kbase::Event>(kbase::Event::Reset::Manual, false);
}

BaseImpl::~BaseImpl() {
  if (registryOn_) {
    // Failures are not reported: the camera is going away either way.
    auto& reg = kbase::Registry::instance();
    reg.set_dword(kbase::Hive::CurrentUser, registryKey_, u"PreviewSize", previewIndex_);
    // Models without still sizes never read this value, so none is written for them.
    if (modelInfo_->still) reg.set_dword(kbase::Hive::CurrentUser, registryKey_, u"StillSize", stillIndex_);
  }
}

// Each interface is a separate base with its own address inside the object, so the cast must name
// the exact base before the pointer becomes void*. IUnknown and IQuilmar yield the same pointer.
// No reference is counted: AddRef and Release return a constant, so holding an interface does not
// keep the camera alive.
HRESULT BaseImpl::QueryInterface(const QuilmarGUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!iid) return E_NOINTERFACE;
  if (same_iid(iid, kIidStillImage)) *out = static_cast<IQuilmarStillImage*>(this);
  else if (same_iid(iid, kIidQuilmar)) *out = static_cast<IQuilmar*>(static_cast<QuilmarImplBase*>(this));
  else if (same_iid(iid, kIidSerialNumber)) *out = static_cast<IQuilmarSerialNumber*>(this);
  else if (same_iid(iid, kIidInternal)) *out = static_cast<IQuilmarInternal*>(this);
  else if (same_iid(iid, kIidProcessFlag)) *out = static_cast<IQuilmarProcessFlag*>(this);
  else if (same_iid(iid, kIidInternalInternal)) *out = static_cast<IQuilmarInternalInternal*>(this);
  else if (same_iid(iid, kIidPreset)) *out = static_cast<IQuilmarPreset*>(this);
  else if (same_iid(iid, kIidVersion)) *out = static_cast<IQuilmarVersion*>(this);
  else if (same_iid(iid, kIidST4)) *out = static_cast<IQuilmarST4*>(this);
  else if (same_iid(iid, kIidUnknown)) *out = static_cast<IQuilmar*>(static_cast<QuilmarImplBase*>(this));
  return *out ? S_OK : E_NOINTERFACE;
}

// Zero in one dimension matches anything, and the first matching entry wins. With entries
// 4096x3000, 2048x1500 and 1024x750, a request for (0, 1500) returns 1. Zero in both would match
// the first entry by accident, so it is refused.
int BaseImpl::FindResolution(int32_t width, int32_t height) const {
  if (width == 0 && height == 0) return -1;
  for (std::uint32_t i = 0; i < modelInfo_->preview && i < 16; ++i) {
    const bool w = width == 0 || resolutionTable_[i][0] == static_cast<std::uint32_t>(width);
    const bool h = height == 0 || resolutionTable_[i][1] == static_cast<std::uint32_t>(height);
    if (w && h) return static_cast<int>(i);
  }
  return -1;
}

HRESULT BaseImpl::put_Size(int32_t width, int32_t height) {
  const int i = FindResolution(width, height);
  if (i < 0) return E_INVALIDARG;
  return put_eSize(static_cast<std::uint32_t>(i));
}

// Either output may be null, because get_Resolution skips null pointers.
HRESULT BaseImpl::get_Size(int32_t* width, int32_t* height) {
  std::uint32_t i = 0;
  const HRESULT hr = get_eSize(&i);
  if (FAILED(hr)) return hr;
  return get_Resolution(i, width, height);
}

HRESULT BaseImpl::get_eSize(uint32_t* index) {
  if (!index) return E_POINTER;
  *index = previewIndex_;
  return S_OK;
}

// On one of the camera's own threads the returned lock owns nothing, so callers must not assume
// ownership. The mutex is recursive, which lets a locked operation call another that locks again.
std::unique_lock<std::recursive_mutex> BaseImpl::LockCalls() const {
  if (OnOwnThread()) return {};
  return std::unique_lock(callLock_);
}

SettingsLock BaseImpl::LockSettings() const {
  // The call lock comes first so that the pipeline pointer read next cannot be replaced while it
  // is in use. Both locks then travel in the returned object and last as long as it does.
  auto calls = LockCalls();
  const PLHlperBase* pl = Pipeline();
  if (!pl) return SettingsLock(std::move(calls), SettingsLock{});
  // Only the camera's own threads pass the abort event; other callers wait without a way to be
  // interrupted.
  return SettingsLock(std::move(calls), pl->LockSettings(OnOwnThread() ? abortEvent_.get() : nullptr));
}

SettingsLock BaseImpl::LockFrame() const {
  const PLHlperBase* pl = Pipeline();
  if (!pl) return {};
  return pl->LockFrame(OnOwnThread() ? abortEvent_.get() : nullptr);
}

HRESULT BaseImpl::put_ExpoCallback(PQUILMAR_EXPO_CALLBACK cb, void* ctx) {
  // Function and context change together under the lock, so code holding the same lock cannot pair
  // a new function with an old context.
  const auto lock = LockSettings();
  expoCallback_ = cb;
  expoContext_ = ctx;
  return S_OK;
}

HRESULT BaseImpl::put_ChromeCallback(PQUILMAR_CHROME_CALLBACK cb, void* ctx) {
  const auto lock = LockSettings();
  chromeCallback_ = cb;
  chromeContext_ = ctx;
  return S_OK;
}

// The number itself is the return value, here and in the similar getters below, so callers read
// the HRESULT as a count rather than as a plain status.
HRESULT BaseImpl::get_MaxSpeed() { return static_cast<HRESULT>(modelInfo_->maxspeed); }
HRESULT BaseImpl::get_ResolutionNumber() { return static_cast<HRESULT>(modelInfo_->preview); }

HRESULT BaseImpl::get_Resolution(uint32_t index, int32_t* width, int32_t* height) {
  if (index >= modelInfo_->preview) return E_INVALIDARG;
  if (width) *width = static_cast<int32_t>(resolutionTable_[index][0]);
  if (height) *height = static_cast<int32_t>(resolutionTable_[index][1]);
  return S_OK;
}

HRESULT BaseImpl::get_ResolutionRatio(uint32_t index, int32_t* num, int32_t* den) {
  if (index >= modelInfo_->preview) return E_INVALIDARG;
  if (num) *num = static_cast<int32_t>(resolutionTable_[index][2]);
  if (den) *den = static_cast<int32_t>(resolutionTable_[index][3]);
  return S_OK;
}

HRESULT BaseImpl::put_VignetAmountInt(int32_t amount) {
  // Scales by pi/180 and then 0.6, so 100 becomes about 1.047.
  return put_VignetAmount(static_cast<double>(amount) * 3.141592653589793 / 180.0 * 0.6);
}

HRESULT BaseImpl::get_VignetAmountInt(int32_t* amount) {
  double v = 0;
  const HRESULT hr = get_VignetAmount(&v);
  // The divisor is 0.6 times pi, which undoes the scaling of put_VignetAmountInt. The cast drops
  // the fraction.
  if (SUCCEEDED(hr) && amount) *amount = static_cast<int32_t>(v * 180.0 / 1.8849555921538759);
  return hr;
}

// Maps 0..100 onto 0..0.25: 50 becomes 0.125, and get_VignetMidPointInt multiplies by 400 to get
// 50 back.
HRESULT BaseImpl::put_VignetMidPointInt(int32_t mid) { return put_VignetMidPoint(mid / 100.0 * 0.25); }

HRESULT BaseImpl::get_VignetMidPointInt(int32_t* mid) {
  double v = 0.125;
  const HRESULT hr = get_VignetMidPoint(&v);
  if (SUCCEEDED(hr) && mid) *mid = static_cast<int32_t>(v * 100.0 * 4.0);
  return hr;
}

// Both answers are success codes, so a caller must compare with S_OK; SUCCEEDED cannot tell them
// apart.
HRESULT BaseImpl::get_MonoMode() { return (modelInfo_->flag & QUILMAR_FLAG_MONO) ? S_OK : S_FALSE; }

HRESULT BaseImpl::get_MaxBitDepth() {
  const std::uint64_t f = modelInfo_->flag;
  // The tests run in order and the first match decides; a model with none of these flags reports
  // 8.
  if (f & QUILMAR_FLAG_RAW10) return 10;
  if (f & (QUILMAR_FLAG_RAW12 | QUILMAR_FLAG_MOSAIC12)) return 12;
  if (f & QUILMAR_FLAG_RAW14) return 14;
  if (f & QUILMAR_FLAG_RAW16) return 16;
  return 8;
}

// Any nonzero depth is reduced to 1, so passing 12 sets the option to 1, not 12.
HRESULT BaseImpl::put_BitDepth(int32_t deep) { return put_Option(QUILMAR_OPTION_BITDEPTH, deep != 0); }
HRESULT BaseImpl::put_PixelFormat(int32_t format) { return put_Option(QUILMAR_OPTION_PIXEL_FORMAT, format); }
HRESULT BaseImpl::get_PixelFormat(int32_t* format) { return get_Option(QUILMAR_OPTION_PIXEL_FORMAT, format); }
HRESULT BaseImpl::get_Field() { return static_cast<HRESULT>(device_->get_FieldCount()); }

HRESULT BaseImpl::get_Temperature(int16_t* temperature) {
  if (!(modelInfo_->flag & QUILMAR_FLAG_GETTEMPERATURE)) return E_NOTIMPL;
  if (!temperature) return E_POINTER;
  // The device must have been started before it can be read. S_FALSE, meaning it was already
  // started, passes the FAILED test.
  HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  std::int16_t t = 0;
  hr = device_->get_Temperature(&t);
  if (FAILED(hr)) return hr;
  // A reading outside -500..1500 is treated as a failure. The local variable keeps the caller's
  // value untouched on every error path.
  if (t < -500 || t > 1500) return E_FAIL;
  *temperature = t;
  return hr;
}

HRESULT BaseImpl::put_Temperature(int16_t temperature) { return put_TecTarget(temperature); }

HRESULT BaseImpl::get_FanMaxSpeed() {
  if (!(modelInfo_->flag & QUILMAR_FLAG_FAN)) return E_NOTIMPL;
  return static_cast<HRESULT>(modelInfo_->maxfanspeed);
}

HRESULT BaseImpl::get_FinalSize(int32_t* width, int32_t* height) {
  if (!width || !height) return E_POINTER;
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  int32_t sw = 0, sh = 0;
  // A region with a zero side counts as no region, and the preview size is used instead.
  if (SUCCEEDED(get_Roi(&x, &y, &w, &h)) && w && h) {
    sw = static_cast<int32_t>(w);
    sh = static_cast<int32_t>(h);
  } else {
    get_Size(&sw, &sh);
  }
  // The low seven bits hold the divisor and the top bit is masked off; zero becomes 1 to avoid
  // dividing by zero. With 1000x750 and a value of 0x84 the divisor is 4, giving 250x187, then
  // 250x186 once both sides are made even. A rotation of 90 turns that into 186x250.
  int factor = device_->binning_ & 0x7F;
  if (factor < 1) factor = 1;
  *width = (sw / factor) & ~1;
  *height = (sh / factor) & ~1;
  // The size of the frames as delivered: a quarter turn lays them on their side.
  const int rot = Rotation();
  if (rot == 90 || rot == 270) std::swap(*width, *height);
  return S_OK;
}

HRESULT BaseImpl::put_ProcessMode(uint32_t) { return S_FALSE; }
HRESULT BaseImpl::get_ProcessMode(uint32_t* mode) {
  if (!mode) return E_POINTER;
  *mode = 0;
  return S_OK;
}
HRESULT BaseImpl::put_RoiMode(int32_t, int32_t, int32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::get_RoiMode(int32_t*, int32_t*, int32_t*) { return E_NOTIMPL; }

void BaseImpl::put_RawCallback(PQUILMAR_RAW_CALLBACK cb, void* ctx) {
  rawCallback_ = cb;
  rawContext_ = ctx;
}

// The parameter hides the inherited member of the same name, so the CFrameRate qualifier is
// needed; without it the parameter would be assigned to itself.
void BaseImpl::put_NoFrameRateLimit(int32_t noLimit) { CFrameRate::noLimit = noLimit ? 1 : 0; }

HRESULT BaseImpl::VenReq(uint32_t scramble, uint8_t request, uint8_t direction, uint16_t index, uint16_t value,
                         void* data, uint32_t length, uint32_t* transferred) {
  // Only the low byte of scramble counts, so 0x100 leaves the request as it is. Otherwise index
  // and value are both XORed with the device's mask: an index of 0x0010 and a mask of 0x00FF give
  // 0x00EF. The payload is not changed here.
  if (scramble & 0xFF) {
    const std::uint16_t k = device_->KeyMask();
    index = static_cast<std::uint16_t>(index ^ k);
    value = static_cast<std::uint16_t>(value ^ k);
  }
  // The braces take value before index, the reverse of this method's own parameter order.
  return device_->VenReq({direction, request, value, index}, data, length, transferred);
}

// ---- IQuilmarStillImage ----
HRESULT BaseImpl::put_StillSize(int32_t width, int32_t height) {
  // The search covers the preview entries, while put_StillIndex accepts only the first
  // modelInfo_->still of them. With 3 preview and 2 still sizes, a match at index 2 is still
  // rejected.
  const int i = FindResolution(width, height);
  if (i < 0) return E_INVALIDARG;
  return put_StillIndex(static_cast<std::uint32_t>(i));
}
HRESULT BaseImpl::get_StillSize(int32_t* width, int32_t* height) {
  std::uint32_t i = 0;
  const HRESULT hr = get_StillIndex(&i);
  if (FAILED(hr)) return hr;
  return get_StillResolution(i, width, height);
}
HRESULT BaseImpl::put_StillIndex(uint32_t index) {
  if (index >= modelInfo_->still) return E_INVALIDARG;
  // Only the index is stored; no stream is restarted, unlike a change that goes through
  // RestartAround.
  stillIndex_ = index;
  return S_OK;
}
HRESULT BaseImpl::get_StillIndex(uint32_t* index) {
  if (modelInfo_->still == 0) return E_INVALIDARG;
  if (!index) return E_POINTER;
  *index = stillIndex_;
  return S_OK;
}
HRESULT BaseImpl::get_StillResolutionNumber() { return static_cast<HRESULT>(modelInfo_->still); }
HRESULT BaseImpl::get_StillResolution(uint32_t index, int32_t* width, int32_t* height) {
  if (index >= modelInfo_->still) return E_INVALIDARG;
  // Stills share the preview table, so the index has to pass get_Resolution's own bound as well.
  return get_Resolution(index, width, height);
}

// ---- IQuilmarInternal ----
HRESULT BaseImpl::get_InternalValue() { return static_cast<HRESULT>(lastGrabStatus_); }
HRESULT BaseImpl::get_MaxFrameRate() { return static_cast<HRESULT>(device_->GetMaxFrameRate(previewIndex_)); }
HRESULT BaseImpl::get_MaxFrameRateOf(uint32_t index) { return static_cast<HRESULT>(device_->GetMaxFrameRate(index)); }

// ---- IQuilmarInternalInternal ----
HRESULT BaseImpl::put_NoPacketCallback(PQUILMAR_NOPACKET_CALLBACK cb, void* ctx) {
  noPacketCallback_ = cb;
  noPacketContext_ = ctx;
  return S_OK;
}
HRESULT BaseImpl::EnableFailureAsNoPacket(int32_t code) {
  // -4 is the one code accepted, here and in DisableFailureAsNoPacket; any other leaves the device
  // setting alone.
  if (code != -4) return E_INVALIDARG;
  device_->SetFailureAsNoPacket(true);
  return S_OK;
}
HRESULT BaseImpl::DisableFailureAsNoPacket(int32_t code) {
  if (code != -4) return E_INVALIDARG;
  device_->SetFailureAsNoPacket(false);
  return S_OK;
}
HRESULT BaseImpl::CallDevice4(int32_t a, int32_t b, int32_t c) {
  device_->InternalCommand(a, b, c);
  return S_OK;
}
HRESULT BaseImpl::get_ModelInfo(const QuilmarModelInfoV2** info) {
  // The caller receives the camera's own pointer to the description, not a copy, and must not free
  // it.
  if (!info) return E_POINTER;
  *info = modelInfo_;
  return S_OK;
}

// ---- QuilmarImplCallback ----
void BaseImpl::OnExposure() {
  // The hook learns only the event code, while the callback gets its registered context. Either
  // may be unset, and each is tested separately.
  if (eventHook_) eventHook_(QUILMAR_EVENT_EXPOSURE, eventHookContext_);
  if (expoCallback_) expoCallback_(expoContext_);
}
void BaseImpl::OnTempTint(int32_t temp, int32_t tint) {
  if (eventHook_) eventHook_(QUILMAR_EVENT_TEMPTINT, eventHookContext_);
  if (tempTintCallback_) tempTintCallback_(temp, tint, tempTintContext_);
}
void BaseImpl::OnWhiteBalance(const int32_t gain[3]) {
  if (eventHook_) eventHook_(QUILMAR_EVENT_WBGAIN, eventHookContext_);
  // The gain array is handed on as received, without a copy.
  if (awbCallback_) awbCallback_(gain, awbContext_);
}
void BaseImpl::OnChrome() {
  if (eventHook_) eventHook_(QUILMAR_EVENT_CHROME, eventHookContext_);
  if (chromeCallback_) chromeCallback_(chromeContext_);
}
void BaseImpl::OnBlackBalance(const std::uint16_t level[3]) {
  if (eventHook_) eventHook_(QUILMAR_EVENT_BLACK, eventHookContext_);
  if (abbCallback_) abbCallback_(level, abbContext_);
}
void BaseImpl::OnFfcChanged() {
  // Flat-field and dark-field changes have no callback of their own, so the hook is their only way
  // out of this object.
  if (eventHook_) eventHook_(QUILMAR_EVENT_FFC, eventHookContext_);
}
void BaseImpl::OnDfcChanged() {
  if (eventHook_) eventHook_(QUILMAR_EVENT_DFC, eventHookContext_);
}

// ---- operations built with the pipeline, the acquisition threads, the options and device I/O ----

}  // namespace zorvik
