// Acquisition of a started camera: Start and Stop with their start and stop sequences, the grabber,
// fill-buffer, callback and autofocus threads, the no-frame and no-packet handling, the region of
// interest and the real-time decision of cameras with frame memory.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/handles.h"
#include "camera_sdk/core/keep_awake.h"
#include "camera_sdk/core/trace.h"
#include "camera_sdk/kernels/kernels.h"

namespace zorvik {

namespace qk = quilmar::kernels;

namespace {

// The camera whose thread this is (grabber 1, fill-buffer 2, callback 3, autofocus 4).
thread_local const BaseImpl* tls_camera = nullptr;
thread_local int tls_role = 0;

// Marks the current thread as belonging to one camera, which is what OnOwnThread tests, and clears
// the mark when the thread function ends. It has to be the first object there, so that the mark is
// set before any callback can call Stop or Close.
struct ThreadRole {
  ThreadRole(const BaseImpl* c, int role, kbase::Event& gate) {
    tls_camera = c;
    tls_role = role;
    gate.wait();  // created suspended: the start sequence lets the threads run once all exist
  }
  ~ThreadRole() {
    tls_camera = nullptr;
    tls_role = 0;
  }
};

// The calling thread's id while it runs, 0 after: the priority option reaches running threads through it.
struct ThreadId {
  // setpriority needs the kernel's thread id, which std::thread does not give, hence the direct
  // system call.
  explicit ThreadId(std::atomic<int>& slot) : slot(slot) { slot = static_cast<int>(syscall(SYS_gettid)); }
  ~ThreadId() { slot = 0; }
  std::atomic<int>& slot;
};

}  // namespace

// Normal (0), above normal (1) or highest (2). Raising a thread's priority takes a privilege on Linux;
// without it the thread keeps the default, as the stream works either way.
void BaseImpl::ApplyThreadPriority(int tid, int level) {
  // setpriority takes 0 to mean the caller, so the 0 left by an ended thread must not get through
  // or the wrong thread would change.
  if (tid <= 0) return;
  // Lower nice values mean higher priority: level 1 gives -5, level 2 and above -10, and anything
  // else the normal 0.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), level >= 2 ? -10 : level == 1 ? -5 : 0);
}

namespace {

constexpr int kRoleGrabber = 1, kRoleFill = 2, kRoleCallback = 3, kRoleAf = 4;

// Given several bits joined together, this is true when at least one of them is set.
bool has(const QuilmarModelInfoV2* m, std::uint64_t bit) { return (m->flag & bit) != 0; }

}  // namespace

// ---- packet pool ----------------------------------------------------------------------------------

CameraBufferImpl::CameraBufferImpl(std::uint32_t size) : frameBufferSize(size) {
  // aligned_alloc wants a size that is a multiple of the alignment: 1500 bytes become 2048, and a
  // size of 0 still gets 1024 below.
  const std::size_t bytes = (static_cast<std::size_t>(size) + 1023) / 1024 * 1024;
  for (auto& p : packets) {
    p.buffer = static_cast<std::uint8_t*>(std::aligned_alloc(1024, bytes ? bytes : 1024));
    if (!p.buffer) {
      // A constructor that throws does not run its destructor, so the buffers are freed here.
      for (auto& q : packets) std::free(q.buffer);
      throw std::bad_alloc();
    }
  }
  RelinkPackets();
}

CameraBufferImpl::~CameraBufferImpl() {
  for (auto& p : packets) std::free(p.buffer);
}

// Puts all three packets on the free list, whoever holds them, so no thread may be using one.
// start_step calls it before creating the threads and stop_step after joining them.
void CameraBufferImpl::RelinkPackets() {
  std::lock_guard l(packetLock);
  filledList = nullptr;
  freeList = &packets[0];
  for (int i = 0; i < 3; ++i) {
    FramePacket& p = packets[i];
    p.next = i < 2 ? &packets[i + 1] : nullptr;
    p.pixelFormat = kNoPixelFormat;
    p.hasRegion = 0;
    p.region = RECT{};
    p.window = RECT{};
  }
}

// Takes the head of whichever list is passed, or null when it is empty. The list comes by
// reference so that its head is read under the lock.
FramePacket* CameraBufferImpl::PopFront(FramePacket*& list) {
  std::lock_guard l(packetLock);
  FramePacket* p = list;
  if (p) {
    list = p->next;
    p->next = nullptr;
  }
  return p;
}

// Empties the filled list, keeps the last packet and frees the older ones. With A, B and C
// waiting, A and B go to the free list, C is returned and dropped is 2; an empty list gives null.
FramePacket* CameraBufferImpl::TakeNewestFilled() {
  FramePacket* newest = nullptr;
  int dropped = 0;
  {
    std::lock_guard l(packetLock);
    while (FramePacket* p = filledList) {
      filledList = p->next;
      if (newest) {
        newest->next = freeList;
        freeList = newest;
        ++dropped;
      }
      newest = p;
    }
    if (newest) newest->next = nullptr;
  }
  // Signalled after the lock is released, so a woken grabber does not run straight into it.
  for (int i = 0; i < dropped; ++i) freePacketEvent.set();
  return newest;
}

// Adds at the tail, which keeps frames in capture order for a reader taking from the head. With
// three packets in the pool the walk is short.
void CameraBufferImpl::AppendFilled(FramePacket* p) {
  std::lock_guard l(packetLock);
  p->next = nullptr;
  FramePacket** tail = &filledList;
  while (*tail) tail = &(*tail)->next;
  *tail = p;
}

// The grabber passes false for signal, since it is the thread that waits on freePacketEvent and it
// goes on to take a packet by itself.
void CameraBufferImpl::ReturnFree(FramePacket* p, bool signal) {
  {
    std::lock_guard l(packetLock);
    p->next = freeList;
    freeList = p;
  }
  if (signal) freePacketEvent.set();
}

void CameraBufferImpl::DrainFilled() {
  while (FramePacket* p = TakeFilled()) ReturnFree(p, true);
}

// ---- thread identity ------------------------------------------------------------------------------

bool BaseImpl::OnOwnThread() const { return tls_camera == this; }

// ---- Start and Stop -------------------------------------------------------------------------------

// The pull-mode frame records, each holding a frame of the preview resolution either way round.
void BaseImpl::AllocatePullRecords() {
  const std::size_t bytes = (OutputBytesBothWays(previewIndex_) + 1023) / 1024 * 1024;
  std::lock_guard l(recordLock_);
  for (std::uint32_t i = 0; i < frameDequeLength_; ++i) {
    QuilmarFrameRecord r{};
    r.buffer = std::aligned_alloc(1024, bytes);
    if (r.buffer) std::memset(r.buffer, 0, bytes);
    freeRecords_.push_back(r);
  }
}

// Stores the callbacks, chooses the event route, prepares the pull records and leaves the rest to
// start_step. PushMode() and eventHook_ decide which threads run, so both must be settled before
// that call. A second start is refused, and a failed one is undone through Stop.
HRESULT BaseImpl::Start(PQUILMAR_DATA_CALLBACK dataCallbackV1, PQUILMAR_DATA_CALLBACK_V2 dataCallbackV2,
                        PQUILMAR_DATA_CALLBACK_EX dataCallbackEx, PQUILMAR_BUFFER_PROVIDER bufferProvider,
                        void* dataContext, PQUILMAR_EVENT_CALLBACK eventCallback, void* eventContext,
                        QUILMAR_HWND window, uint32_t message, int32_t startHeld) {
  ZTRACE_CALL("%s", "start");
  if (OnOwnThread()) {
    // A stop handed to the reaper from a callback may still be running.
    std::lock_guard l(reaperLock_);
    // Joining here could deadlock, as the reaper may be waiting for this very thread to end, so
    // the start is refused instead.
    if (reaper_.joinable()) return E_UNEXPECTED;
  } else {
    JoinReaper();
  }
  // A stop handed to a reaper after the join finds the camera still started: refused below.
  const auto calls = LockCalls();
  if (started_) return E_UNEXPECTED;

  ResetRate();
  // Set before the device is opened, because StopSequence closes the camera only when this is set,
  // and a failed start relies on that.
  started_ = 1;
  dataCallbackV1_ = dataCallbackV1;
  dataCallbackV2_ = dataCallbackV2;
  dataCallbackEx_ = dataCallbackEx;
  bufferProvider_ = bufferProvider;
  dataContext_ = dataContext;
  // 1 holds the grabber and 2 lets it read. A later 0 asks it to leave the hold, and it then moves
  // the value to 2 itself.
  grabGate_ = startHeld ? 1 : 2;
  // 1 means no change is waiting; 0 makes the grabber adopt noFrameTimeoutWanted_.
  noFrameTimeoutApply_ = 1;
  tempTintCallback_ = nullptr;
  tempTintContext_ = nullptr;
  awbCallback_ = nullptr;
  awbContext_ = nullptr;

  // An event callback takes precedence over a window when both are given; with neither there are
  // no events.
  if (eventCallback) {
    eventCallback_ = eventCallback;
    eventContext_ = eventContext;
    eventHook_ = &BaseImpl::EVENT_CALLBACK;
    notifyWindow_ = nullptr;
    notifyMessage_ = 0;
  } else if (window) {
    notifyWindow_ = window;
    notifyMessage_ = message;
    eventHook_ = &BaseImpl::HWND_CALLBACK;
  } else {
    eventHook_ = nullptr;
  }
  if (eventHook_) eventHookContext_ = this;

  if (!PushMode() && eventHook_) {
    // Pull mode: exposure and colour-mode notifications arrive as events instead.
    expoCallback_ = nullptr;
    expoContext_ = nullptr;
    chromeCallback_ = nullptr;
    chromeContext_ = nullptr;
    AllocatePullRecords();
    freeRecordEvent_ = std::make_unique<kbase::Event>(kbase::Event::Reset::Auto, true);
  }
  SetAeRectShow(false);
  InstallNotifiers();
  SetPipelineEventHook(eventHook_, eventHookContext_);
  device_->SetDeviceEventCallback(eventHook_, eventHookContext_);

  if (start_step(true, false) >= 0) return S_OK;
  runState_ = 0;
  // StopSequence takes LockCalls again while this function still holds it, so that lock has to
  // allow nesting on one thread.
  Stop();
  return E_FAIL;
}

// Resets the state of a run, opens the device if asked, marks the region for use and creates the
// threads. Start calls it with openCamera; put_Roi restarts an open camera without it and with
// roiOnly. On failure it returns without tidying up, which the caller's stop must do.
HRESULT BaseImpl::start_step(bool openCamera, bool roiOnly) {
  ZTRACE_CALL("%s: opencamera = %s, roi = %s", "start_step", openCamera ? "true" : "false", roiOnly ? "true" : "false");
  {
    std::lock_guard l(snapLock_);
    snapQueue_.clear();
    snapPending_ = false;
  }
  triggerCount_ = 0;
  lastAttemptTick_ = 0;
  lastGoodTick_ = 0;
  lastGrabStatus_ = 0;
  RelinkPackets();
  freePacketEvent.set();
  filledPacketEvent.reset();
  if (triggerEvent_) triggerEvent_->reset();
  // StopRunning left this set, and a grab given a set stop event could end at once.
  abortEvent_->reset();

  HRESULT result = S_OK;
  if (openCamera) {
    // latencyRegistered_ pairs this request with its release in StopSequence, so a restart for a
    // new region does not register twice.
    if (!latencyRegistered_ && !has(modelInfo_, QUILMAR_FLAG_FRAMEBUFFER)) {
      latencyRegistered_ = true;
      register_cpu_latency(true);
    }
    result = OpenDeviceForStream();
    if (FAILED(result)) return result;
  }
  if (roiOnly) {
    if (has(modelInfo_, QUILMAR_FLAG_ISP)) ApplyIspAuxRects();
  } else {
    bool any = false;
    {
      std::lock_guard l(device_->deviceLock_);
      any = device_->roi_.requested != RECT{};
      // A region chosen before this start is marked pending again, so the newly opened device
      // receives it.
      if (any) device_->roi_.pending = true;
    }
    if (any) {
      if (has(modelInfo_, QUILMAR_FLAG_ISP)) ApplyIspAuxRects();
      DropReferences();
    }
  }
  // 3 is running, 1 asks the grabber to pause, 2 is its answer that it has paused, and 0 ends the
  // threads.
  runState_ = 3;
  // 1 is a healthy stream and 0 a stopped grab; a negative value is the error that the fill-buffer
  // thread reports.
  grabStatus_ = 1;

  startGate_.reset();
  struct Resume {
    kbase::Event& gate;
    // Opens the gate on each way out, including the failed one. There runState_ is already 0, so
    // threads that were created pass the gate, see the stop and end instead of waiting forever.
    ~Resume() { gate.set(); }
  } resume{startGate_};
  try {
    grabberThread_ = std::thread([this] { thread_grabber(); });
    if (PushMode() || eventHook_) fillThread_ = std::thread([this] { thread_fillbuffer(); });
    if (callbackThreadWanted_ && eventCallback_) {
      // Created before its thread, which waits on the event without testing the pointer.
      if (!eventQueueEvent_) eventQueueEvent_ = std::make_unique<kbase::Event>(kbase::Event::Reset::Auto, false);
      callbackThreadOn_ = true;
      callbackThread_ = std::thread([this] { thread_callback(); });
    }
    if (has(modelInfo_, QUILMAR_FLAG_FOCUSMOTOR)) {
      QuilmarAfParam p{};
      // Starts from the default position, so a first feedback equal to it raises no event.
      if (SUCCEEDED(get_AfParam(&p))) afValue_ = static_cast<std::int16_t>(p.idef);
      afThread_ = std::thread([this] { thread_af(); });
    }
  } catch (const std::system_error&) {
    // The threads that did start see the stopped state and end; the caller's stop joins them.
    ZTRACE_ERROR("%s: thread creation failed", "start_step");
    runState_ = 0;
    freePacketEvent.set();
    filledPacketEvent.set();
    return E_OUTOFMEMORY;
  }
  return result;
}

// The device part of a start, shared by start_step and StartDevice. A failed check or open returns
// before anything is set up for streaming.
HRESULT BaseImpl::OpenDeviceForStream() {
  HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) {
    ZTRACE_ERROR("CheckInitUSB, hr = 0x%08x", static_cast<unsigned>(hr));
    return hr;
  }
  hr = OpenCamera(previewIndex_);
  ZTRACE_CALL("OpenCamera, 0x%08x", static_cast<unsigned>(hr));
  if (FAILED(hr)) return hr;
  DdrRealtime();
  InitPipeLineStep2();
  device_->bSystemInit(3);
  device_->OnStreamStart();
  return hr;
}

// Opens the stream without creating threads. started_ is set only on success, and StopSequence
// later closes the camera because of it.
HRESULT BaseImpl::StartDevice() {
  if (started_) return E_UNEXPECTED;
  const HRESULT hr = OpenDeviceForStream();
  if (SUCCEEDED(hr)) started_ = 1;
  return hr;
}

void BaseImpl::StopRunning() {
  // The state changes before the events are set: a thread woken first could find the camera still
  // running and go back to waiting. Nothing here blocks, so the camera's own threads may call it.
  runState_ = 0;
  triggerCount_ = 0;
  freePacketEvent.set();
  filledPacketEvent.set();
  if (triggerEvent_) triggerEvent_->set();
  if (freeRecordEvent_) freeRecordEvent_->set();
  if (eventQueueEvent_) eventQueueEvent_->set();
  abortEvent_->set();
}

// Ends the threads and takes back their packets and records, but leaves the device open so that
// put_Roi can restart on it. It joins the threads and so must not run on one of them.
void BaseImpl::stop_step() {
  ZTRACE_CALL("%s: <--", "stop_step");
  StopRunning();
  // The autofocus thread blocks in read_Pipe, which the events do not reach, so it is woken
  // through the pipe.
  if (afThread_.joinable()) feed_Pipe(1);
  for (std::thread* t : {&grabberThread_, &fillThread_, &callbackThread_, &afThread_})
    if (t->joinable()) t->join();
  callbackThreadOn_ = false;
  RelinkPackets();
  {
    std::lock_guard l(recordLock_);
    for (auto& r : readyRecords_) freeRecords_.push_back(r);
    readyRecords_.clear();
    // Stills not pulled: a spare buffer goes back to its pool, a pull record's buffer to the records.
    for (auto& r : stillRecords_) {
      if (r.spareBuffer) spareStillBuffers_.insert(spareStillBuffers_.begin(), r.buffer);
      else freeRecords_.push_back(r);
    }
    stillRecords_.clear();
  }
  if (freeRecordEvent_) freeRecordEvent_->set();
  ZTRACE_CALL("%s: -->", "stop_step");
}

// The full stop: threads first, then the device and the buffers they were using. It may run again
// on a stopped camera, as Close does after Stop; the joins, the close and the frees then find
// nothing to do.
HRESULT BaseImpl::StopSequence() {
  const auto calls = LockCalls();
  ZTRACE_CALL("%s: <--", "stop");
  stop_step();
  FiniPLHlper();
  if (started_) CloseCamera();
  if (latencyRegistered_ && !has(modelInfo_, QUILMAR_FLAG_FRAMEBUFFER)) {
    latencyRegistered_ = false;
    register_cpu_latency(false);
  }
  std::free(pushBuffer_);
  pushBuffer_ = nullptr;
  FreeAllRecords();
  {
    std::lock_guard l(snapLock_);
    snapQueue_.clear();
    snapPending_ = false;
  }
  started_ = 0;
  ZTRACE_CALL("%s: -->", "stop");
  return S_OK;
}

void BaseImpl::JoinReaper() {
  std::thread t;
  {
    std::lock_guard l(reaperLock_);
    // The thread is moved out under the lock and joined outside it. The reaper may be waiting for
    // a callback that itself needs reaperLock_ to call Stop or Start, so joining under the lock
    // could deadlock.
    t = std::move(reaper_);
  }
  if (t.joinable()) t.join();
}

namespace {
std::mutex g_deferredLock;
std::condition_variable g_deferredDone;
// Counts cameras closed from their own threads and not yet deleted; g_deferredLock guards it.
int g_deferred = 0;
}  // namespace

void BaseImpl::WaitForDeferredCloses() {
  std::unique_lock l(g_deferredLock);
  g_deferredDone.wait(l, [] { return g_deferred == 0; });
}

namespace {
// The library does not unload under a camera that is still being closed.
struct DeferredClosesAtUnload {
  // Defined after the lock and the condition variable, this object is destroyed before them, so
  // both still work while it waits.
  ~DeferredClosesAtUnload() { BaseImpl::WaitForDeferredCloses(); }
} g_deferredAtUnload;
}  // namespace

// Stop on one of the camera's own threads cannot wait for that thread: the stream is stopped at once
// (no further frame or event is delivered once the callback returns) and a reaper thread waits for the
// camera's threads and finishes the stop.
void BaseImpl::StopFromOwnThread() {
  StopRunning();
  std::lock_guard l(reaperLock_);
  if (reaper_.joinable()) return;  // a stop is already on its way
  reaper_ = std::thread([this] { StopSequence(); });
}

HRESULT BaseImpl::Stop() {
  if (OnOwnThread()) {
    // Returns before the stop is complete: started_ stays set until the reaper has run
    // StopSequence, so a Start from the same callback is refused.
    if (started_) StopFromOwnThread();
    return S_OK;
  }
  JoinReaper();
  return StopSequence();
}

void BaseImpl::Close() {
  ZTRACE_CALL("%s: <--", "close");
  // Closed through the interface as well as the export: either way the handle is no longer live.
  retire_handle(this);
  if (OnOwnThread()) {
    // Closed from a callback: stop now, free the camera once its threads have ended.
    StopFromOwnThread();
    {
      std::lock_guard l(g_deferredLock);
      // Raised before the thread exists, so an unload in between already knows that there is a
      // camera to wait for.
      ++g_deferred;
    }
    std::thread([this] {
      // The reaper from StopFromOwnThread finishes first; the StopSequence after it then finds a
      // stopped camera.
      JoinReaper();
      StopSequence();
      wait_unleased(this);
      delete this;
      // The camera is gone by now, so only globals are touched from here on.
      std::lock_guard l(g_deferredLock);
      if (--g_deferred == 0) g_deferredDone.notify_all();
    }).detach();
    return;
  }
  // Calls other threads are making through the exports end before the camera goes.
  wait_unleased(this);
  JoinReaper();
  StopSequence();
  ZTRACE_CALL("%s: -->", "close");
  delete this;
}

// ---- grabber ----------------------------------------------------------------------------------------

void BaseImpl::thread_grabber() {
  ThreadRole role(this, kRoleGrabber, startGate_);
  ZTRACE_CALL("%s: <--", "thread_grabber");
  const ThreadId id(grabberTid_);
  if (threadPriority_ > 0) ApplyThreadPriority(grabberTid_, threadPriority_);
  // Read once, so a binning change applies from the next run. The low seven bits are the factor
  // and the top bit selects averaging: 0x82 gives factor 2 with averaging.
  const std::uint8_t binning = device_->binning_;
  const std::uint8_t factor = static_cast<std::uint8_t>(binning & 0x7F);
  const std::uint8_t average = static_cast<std::uint8_t>(binning >> 7);
  // A camera with neither trigger ability streams freely, so triggers are imitated by reading one
  // frame for each count in triggerCount_.
  const bool softTrigger = !has(modelInfo_, QUILMAR_FLAG_TRIGGER_SOFTWARE | QUILMAR_FLAG_TRIGGER_EXTERNAL);
  bool heldFrameStale = false;
  while (runState_ != 0) {
    int expected = 1;
    if (runState_ == 1) {
      // The exchange succeeds only while the value is still 1, so a stop that writes 0 in between
      // is not overwritten.
      runState_.compare_exchange_strong(expected, 2);
      sleep_ms(100);
      continue;
    }
    expected = 0;
    if (grabGate_ == 0) {
      grabGate_.compare_exchange_strong(expected, 2);
      // The time spent on hold must not count towards the no-frame timeout; 0 restarts its clock.
      lastAttemptTick_ = 0;
      lastGoodTick_ = 0;
      continue;
    }
    expected = 0;
    if (noFrameTimeoutApply_ == 0 && noFrameTimeoutApply_.compare_exchange_strong(expected, 1)) {
      lastAttemptTick_ = 0;
      lastGoodTick_ = 0;
      noFrameTimeoutOn_ = noFrameTimeoutWanted_;
    }
    if (grabGate_ == 1 || runState_ == 2) {
      sleep_ms(100);
      continue;
    }
    bool counted = false;
    if (softTrigger && TriggerMode() != 0) {
      if (triggerCount_.fetch_sub(1) <= 0) {
        if (triggerEvent_) triggerEvent_->wait();
        // A free-running camera kept the frame it finished while nothing read it: it shows the
        // time before the trigger (its exposure and gain), so it is read and dropped first.
        heldFrameStale = true;
        continue;
      }
      // One trigger has been taken off the count. Outcomes below that hand on no frame put it
      // back, except an error, which ends the thread.
      counted = true;
    }
    FramePacket* p = TakeFree();
    if (!p) {
      if (counted) ++triggerCount_;
      freePacketEvent.wait();
      continue;
    }
    // Packets are reused, so what the previous frame left is cleared before the grab fills in its
    // own values.
    p->pixelFormat = kNoPixelFormat;
    p->hasRegion = 0;
    p->cursor = p->buffer;
    p->binFactor = factor ? factor : 1;
    p->binAverage = average;
    p->flags = 0;
    p->seq = 0;
    p->timestamp = 0;
    p->trailerBytes = 0;
    const int r = ImplPreviewFrame(p, abortEvent_.get());
    // The two named results are tested before the sign, so neither ends the loop as an error.
    if (r == kGrabNoPacket) {
      ReturnFree(p, false);
      if (counted) ++triggerCount_;
      if (noPacketCallback_) noPacketCallback_(noPacketContext_);
    } else if (r == kGrabStopped) {
      grabStatus_ = 0;
      ReturnFree(p, false);
      if (counted) ++triggerCount_;
    } else if (r < 0) {
      // The status is stored before the event is set, so the woken fill-buffer thread finds the
      // error and reports it.
      grabStatus_ = r;
      ReturnFree(p, false);
      filledPacketEvent.set();
      break;
    } else if (r == 0) {
      ReturnFree(p, false);
      if (counted) ++triggerCount_;
    } else if (heldFrameStale) {
      heldFrameStale = false;
      ReturnFree(p, false);
      if (counted) ++triggerCount_;
    } else {
      ++framesGrabbed_;
      // The packet joins the list before the event is set; a reader woken earlier could find
      // nothing and wait again.
      AppendFilled(p);
      filledPacketEvent.set();
    }
  }
  ZTRACE_CALL("%s: -->", "thread_grabber");
}

int BaseImpl::ImplPreviewFrame(FramePacket* packet, kbase::Event* stop) {
  ZTRACE_CALL("%s: <--", "ImplPreviewFrame");
  // Taken before the grab, so a good frame is dated by the start of its read.
  const std::uint32_t t = tick_count();
  int r = GrabPreviewFrame(packet, stop);
  if (r == 1) {
    lastAttemptTick_ = t;
    lastGoodTick_ = t;
    lastGrabStatus_ = 0;
    return 1;
  }
  if (r == kGrabFailed || r == kGrabRemoved) {
    lastGrabStatus_ = r == kGrabFailed ? 2 : 3;
    return r;
  }
  if (r == kGrabNoPacketTimeout) {
    ZTRACE_ERROR("%s: no packet timeout: %d", "ImplPreviewFrame", r);
    SendEvent(QUILMAR_EVENT_NOPACKETTIMEOUT);
    // The event is enough here: a no-packet timeout then counts as an attempt without a frame and
    // the grabber tries again.
    r = 0;
  }
  if (r != 0) return r;
  lastAttemptTick_ = t;
  // 0 means the clock is not running, so the first attempt without a frame starts it rather than
  // timing out at once.
  if (lastGoodTick_ == 0) lastGoodTick_ = t;
  // With triggers a long wait is normal, so the limit applies only to a free-running stream.
  if (noFrameTimeoutOn_ && TriggerMode() == 0) {
    // In milliseconds, the larger of 10 seconds and twice the longest automatic exposure plus 2
    // seconds. A maximum of 5000000 µs gives 12000, while 1000000 µs gives 4000 and so stays at
    // 10000.
    const std::uint32_t limit = std::max<std::uint32_t>(10000, 2 * MaxAutoExpoTimeUs() / 1000 + 2000);
    // Unsigned subtraction gives the right interval even when the tick counter has wrapped.
    if (t - lastGoodTick_ > limit) {
      lastGrabStatus_ = 1;
      ZTRACE_ERROR("%s: -->, %d", "ImplPreviewFrame", -5);
      return -5;
    }
  }
  return 0;
}

// ---- fill-buffer --------------------------------------------------------------------------------------

void BaseImpl::thread_fillbuffer() {
  ThreadRole role(this, kRoleFill, startGate_);
  ZTRACE_CALL("%s: <--", "thread_fillbuffer");
  const ThreadId id(fillTid_);
  if (threadPriority_ > 0) ApplyThreadPriority(fillTid_, threadPriority_);
  SnapRequest snap{};
  bool sameSizeSnap = false, otherSizeSnap = false;
  while (runState_ != 0) {
    if (grabStatus_ < 0) {
      FillErrorEnd();
      break;
    }
    // A same-size request stays current until its count is used up; only then is the next one
    // taken from the queue.
    if (!(sameSizeSnap && snap.count > 0)) {
      sameSizeSnap = otherSizeSnap = false;
      if (snapPending_) {
        std::lock_guard l(snapLock_);
        if (!snapQueue_.empty()) {
          snap = snapQueue_.front();
          snapQueue_.pop_front();
          // A still of the preview's size is taken from the running stream, while another size
          // needs still_grabber. A request with a count of 0 is dropped.
          if (snap.count) (snap.index == previewIndex_ ? sameSizeSnap : otherSizeSnap) = true;
        }
        snapPending_ = !snapQueue_.empty();
      }
    }
    FramePacket* p = nullptr;
    if (grabGate_ == 1 || otherSizeSnap) {
      // Old preview frames are returned first, so none of them is delivered once the stream goes
      // on.
      DrainFilled();
      if (otherSizeSnap) {
        still_grabber(snap.index, snap.count, snap.user);
        otherSizeSnap = false;
        if (grabStatus_ < 0 && runState_ == 0) break;
      }
    } else {
      // Real-time display skips to the newest frame. Triggered frames are excluded, since each was
      // asked for and must not be skipped.
      const bool realTime = (realTime_ == 1 || realTime_ == 2) && TriggerMode() == 0;
      p = realTime ? TakeNewestFilled() : TakeFilled();
    }
    if (p) {
      // A frame that CountFrame declines goes to the raw callback only. Frames taken for a still
      // skip this test, so the request cannot lose one to it.
      if (!sameSizeSnap && !CountFrame(tick_count(), (p->flags & 1) != 0, p->seq)) {
        DeliverRaw(p);
        ReturnFree(p, true);
        continue;
      }
      void* out = nullptr;
      void* rawCopy = nullptr;
      void* aux = nullptr;
      QuilmarFrameRecord record{};
      bool pulled = false;
      if (bufferProvider_) {
        bufferProvider_(0, &out, &rawCopy, &aux, dataContext_);
      } else if (PushMode()) {
        // Allocated at the first frame, reused for later ones and freed by StopSequence.
        if (!pushBuffer_) {
          const std::size_t bytes = (OutputBytesBothWays(previewIndex_) + 1023) / 1024 * 1024;
          pushBuffer_ = std::aligned_alloc(1024, bytes);
          if (!pushBuffer_) {
            grabStatus_ = -1;
            ReturnFree(p, true);
            FillErrorEnd();
            break;
          }
          std::memset(pushBuffer_, 0, bytes);
        }
        out = pushBuffer_;
      } else {
        pulled = TakeFreeRecord(&record);
        out = record.buffer;
      }
      // Without a destination the frame is dropped and the still count stays, so the request is
      // served by a later frame.
      if (out) {
        DeliverFrame(p, pulled ? &record : nullptr, out, aux, rawCopy, sameSizeSnap);
        if (sameSizeSnap && --snap.count == 0) sameSizeSnap = false;
      }
      ReturnFree(p, true);
      if (runState_ == 0) break;
      continue;
    }
    if (sameSizeSnap && snap.count > 0) {
      // No frame is ready, so the rest of the request returns to the front of the queue and keeps
      // its turn: of 3 stills with 1 delivered, 2 go back.
      std::lock_guard l(snapLock_);
      snapQueue_.push_front(snap);
      snapPending_ = true;
      sameSizeSnap = false;
    }
    // The timeout bounds how long a change that sets neither event, such as a new value of
    // grabGate_, goes unnoticed.
    kbase::wait_any({&filledPacketEvent, abortEvent_.get()}, 1000);
  }
  ZTRACE_CALL("%s: -->", "thread_fillbuffer");
}

void BaseImpl::FillErrorEnd() {
  // A requested stop is not reported as an error.
  if (grabStatus_ >= 0 || runState_ == 0) return;
  // A call with a null frame tells the receiver of data that the stream has ended; the event then
  // gives the cause.
  if (dataCallbackV1_) dataCallbackV1_(nullptr, nullptr, 0, dataContext_);
  if (dataCallbackV2_) dataCallbackV2_(nullptr, nullptr, 0, dataContext_);
  if (dataCallbackEx_) dataCallbackEx_(nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, dataContext_);
  const int s = grabStatus_;
  SendEvent(s == kGrabRemoved ? QUILMAR_EVENT_DISCONNECTED
            : s == -5         ? QUILMAR_EVENT_NOFRAMETIMEOUT
                              : QUILMAR_EVENT_ERROR);
}

void BaseImpl::DeliverRaw(FramePacket* p) {
  if (!rawCallback_) return;
  const std::uint8_t pf = p->pixelFormat == kNoPixelFormat ? CurrentPixelFormat() : p->pixelFormat;
  std::uint32_t w = PreviewWidth(), h = PreviewHeight();
  QuilmarRect region{};
  const QuilmarRect* rp = nullptr;
  if (p->hasRegion) {
    const RECT r = CropRegion(p, BytesPerPixel(pf));
    region = {r.left, r.top, r.right, r.bottom};
    rp = &region;
    // The raw buffer holds the whole transferred region, so its size comes from there, while the
    // callback is told the crop.
    w = static_cast<std::uint32_t>(p->region.right - p->region.left);
    h = static_cast<std::uint32_t>(p->region.bottom - p->region.top);
  }
  // This and the binning work in place, so the packet no longer holds the original data and goes
  // straight back to the pool afterwards.
  PreprocessRaw(p->buffer, static_cast<int32_t>(w), static_cast<int32_t>(h), pf);
  if (p->binFactor > 1)
    qk::SoftwareBinning(p->buffer, static_cast<int>(w), static_cast<int>(h), p->binFactor, p->binAverage,
                        static_cast<std::uint8_t>(BitsOfPixelFormat(pf)), !Monochrome());
  rawCallback_(p->buffer, rp, pf, rawContext_);
}

// ---- callback and autofocus threads ---------------------------------------------------------------

void BaseImpl::thread_callback() {
  ThreadRole role(this, kRoleCallback, startGate_);
  while (runState_ != 0) {
    std::uint32_t code = 0;
    bool have = false;
    {
      std::lock_guard l(eventQueueLock_);
      if (!eventQueue_.empty()) {
        code = eventQueue_.front();
        eventQueue_.pop_front();
        have = true;
      }
    }
    if (have) {
      // Called with the queue lock released, so a callback that causes further events cannot block
      // on it. Codes still queued when the camera stops are not delivered.
      if (eventCallback_) eventCallback_(code, eventContext_);
    } else {
      eventQueueEvent_->wait();
    }
  }
}

void BaseImpl::thread_af() {
  ThreadRole role(this, kRoleAf, startGate_);
  std::uint8_t buffer[256];
  while (runState_ != 0) {
    if (read_Pipe(1, buffer, sizeof buffer) < 0) {
      sleep_ms(100);  // no focus feedback pipe: look again later
      continue;
    }
    // Such a message carries no state to read; the loop goes back to test whether the camera is
    // still running.
    if (buffer[0] == 0xFF) continue;
    const std::int16_t v = device_->GetAfState();
    // Only a changed state raises an event, so repeated messages with the same value stay quiet.
    if (v != afValue_) {
      afValue_ = v;
      SendEvent(QUILMAR_EVENT_AFFEEDBACK);
    }
  }
}

// ---- frame-rate and counters ----------------------------------------------------------------------

HRESULT BaseImpl::get_FrameRate(uint32_t* frames, uint32_t* milliseconds, uint32_t* total) {
  // Single results may be left out, but a call that asks for none is an error.
  if (!frames && !milliseconds && !total) return E_POINTER;
  ReadRate(tick_count(), frames, milliseconds, total);
  return S_OK;
}

HRESULT BaseImpl::get_FrameCounters(uint32_t* lost, uint32_t* grabbed, uint32_t* processed) {
  if (lost) *lost = LostFrames();
  if (grabbed) *grabbed = framesGrabbed_;
  if (processed) *processed = framesProcessed_;
  return S_OK;
}

void BaseImpl::DdrRealtime() {
  if (!has(modelInfo_, QUILMAR_FLAG_DDR)) return;
  int32_t ae = 0;
  // On when either setting asks for it, or when the camera runs freely with automatic exposure. A
  // trigger mode or a waiting trigger count rules out the second case.
  const bool on = realTime_ == 1 || realTimeOption_ == 1 ||
                  (triggerCount_ == 0 && TriggerMode() == 0 && SUCCEEDED(get_AutoExpoEnable(&ae)) && ae != 0);
  ZTRACE_CALL("DdrRealtime: %s", on ? "true" : "false");
  device_->SetDdrRealtime(on ? 1 : 0);
}

// ---- region of interest ---------------------------------------------------------------------------

HRESULT BaseImpl::put_Roi(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  const std::uint32_t W = PreviewWidth(), H = PreviewHeight();
  ZTRACE_CALL("%s: %u, %u, %u, %u", "put_Roi", x, y, width, height);
  // The joined value is odd as soon as one of the four is: 100, 100, 640 and 481 are refused.
  if ((x | y | width | height) & 1) return E_INVALIDARG;
  RECT r{};
  // Four zeros mean the full frame, kept as an empty rectangle.
  if (x == 0 && y == 0 && width == 0) {
    if (height != 0) return E_INVALIDARG;
  } else {
    // Each size is checked alone before the sums, which can wrap in 32 bits: x = 16 with width =
    // 4294967280 adds up to 0, but width > W has already refused it.
    if (width < 16 || height < 16 || x >= W || y >= H || width > W || height > H || x + width > W || y + height > H)
      return E_INVALIDARG;
    // A region covering the whole frame is also stored as empty, so both ways of asking for it
    // compare equal below.
    if (!(x == 0 && y == 0 && width == W && height == H)) {
      r = RECT{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + width), static_cast<LONG>(y + height)};
      if (TopDownOutput()) {
        // Rows are counted from the other edge here: with H = 1000, y = 100 and height = 200, top
        // becomes 700 and bottom 900.
        r.top = static_cast<LONG>(H - y - height);
        r.bottom = static_cast<LONG>(H - y);
      }
    }
  }
  // The restart waits for the camera's threads, so it cannot run on one of them.
  if (!registryOn_ && OnOwnThread()) return RPC_E_WRONG_THREAD;
  const auto calls = LockCalls();
  {
    std::lock_guard l(device_->deviceLock_);
    // An unchanged region returns before anything is dropped or restarted.
    if (device_->roi_.requested == r) return S_OK;
    device_->roi_.requested = r;
    device_->roi_.pending = true;
  }
  device_->OnRoiChanged();
  DropReferences();
  // With registryOn_ the region is changed under the running stream; otherwise the threads are
  // stopped and started again around it.
  if (registryOn_) {
    if (TriggerMode() != 0 && runState_ != 0) {
      // A pending triggered read would hold the old region until the next trigger.
      abortEvent_->set();
      for (;;) {
        bool pending = false;
        {
          // The lock is taken afresh for each look, so the thread that applies the region can get
          // it between two looks.
          std::lock_guard l(device_->deviceLock_);
          pending = device_->roi_.pending;
        }
        if (runState_ == 0 || !pending) break;
        sleep_ms(10);
      }
      // After a stop the event stays set, because the stop needs it to wake the waiting threads.
      if (runState_ != 0) abortEvent_->reset();
    }
    if (has(modelInfo_, QUILMAR_FLAG_ISP)) ApplyIspAuxRects();
  } else if (started_) {
    stop_step();
    started_ = 1;
    start_step(false, true);
  }
  return S_OK;
}

HRESULT BaseImpl::get_Roi(uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height) {
  const std::uint32_t W = PreviewWidth(), H = PreviewHeight();
  RECT r;
  {
    std::lock_guard l(device_->deviceLock_);
    r = device_->roi_.requested;
  }
  // An empty rectangle stands for no region, so the caller gets the full preview size.
  if (r == RECT{}) r = RECT{0, 0, static_cast<LONG>(W), static_cast<LONG>(H)};
  if (x) *x = static_cast<std::uint32_t>(r.left);
  if (y) *y = static_cast<std::uint32_t>(static_cast<LONG>(H) - r.bottom);
  if (width) *width = static_cast<std::uint32_t>(r.right - r.left);
  if (height) *height = static_cast<std::uint32_t>(r.bottom - r.top);
  return S_OK;
}

}  // namespace zorvik
