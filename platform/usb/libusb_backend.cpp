/*
 * Finds, opens and drives cameras through libusb behind the Device interface. Control requests and
 * the pipe_read and pipe_write calls block until they finish, while submit_read queues a bulk read
 * in a numbered slot and returns at once. on_complete later stores the outcome in the slot and
 * sets the caller's event, after which read_result reports it. Open devices share one context and
 * one event thread, which has to keep running until the last queued read of a device has
 * completed. Within a device, m_ guards the slots and the in-flight count.
 */
#include "platform/usb/libusb_backend.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/usb/camera_protocol.h"

namespace kusb::libusb {

namespace {

// Bounds the blocking calls, both control and pipe; slot reads have no timeout.
constexpr unsigned kControlTimeoutMs = 5000;

// One libusb context for the process, with an event thread while any camera is open.
class Context {
 public:
  static Context& get() {
    static Context c;
    return c;
  }
  libusb_context* ctx() { return ctx_; }

  void add_device() {
    std::lock_guard l(m_);
    // The first open device starts the thread; later ones just raise the count.
    if (users_++ == 0) {
      running_ = true;
      thread_ = std::thread([this] {
        while (running_.load()) {
          // Wakes at least every 100 ms to look at running_, even when no USB event arrives.
          timeval tv{0, 100000};
          libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
        }
      });
    }
  }
  // Undoes one add_device, and the last one stops the thread. The thread object is moved out under
  // the lock so that the join waits without holding m_.
  void remove_device() {
    std::thread t;
    {
      std::lock_guard l(m_);
      if (--users_ > 0) return;
      running_ = false;
      t = std::move(thread_);
    }
    // Wakes the thread from its wait, so that the join need not sit out the 100 ms.
    libusb_interrupt_event_handler(ctx_);
    if (t.joinable()) t.join();
  }

 private:
  Context() {
    // A failed start leaves a null context: list() then finds nothing and open() reports
    // kErrFileNotFound.
    if (libusb_init(&ctx_) != 0) ctx_ = nullptr;
  }
  ~Context() {
    if (ctx_) libusb_exit(ctx_);
  }
  libusb_context* ctx_ = nullptr;
  std::mutex m_;
  unsigned users_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// Owns an opened handle with interface 0 claimed, and gives both back in its destructor.
class UsbDevice final : public Device {
 public:
  UsbDevice(libusb_device_handle* h) : h_(h) {
    Context::get().add_device();
    for (auto& s : slots_) s.transfer = nullptr;
  }
  ~UsbDevice() override {
    // The order matters: reads must have ended before their transfers are freed and the handle is
    // closed, and the cancellations need the event thread, so remove_device comes last.
    cancel_all_and_wait();
    for (auto& s : slots_)
      if (s.transfer) libusb_free_transfer(s.transfer);
    libusb_release_interface(h_, 0);
    libusb_close(h_);
    Context::get().remove_device();
  }

  std::uint32_t control(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index, void* data,
                        std::uint32_t length, std::uint32_t* transferred) override {
    if (transferred) *transferred = 0;
    // The length field of a USB control request has 16 bits; without this check the cast below
    // would cut 0x10000 down to 0.
    if (length > 0xFFFF) return kErrInvalidParameter;
    // Request type bits: 0x40 is a vendor request to the device, and 0x80 on top of it makes the
    // data flow to the host.
    const std::uint8_t type = in ? 0xC0 : 0x40;
    // Runs without m_: a blocking libusb call may handle events itself and so run on_complete,
    // which takes that lock.
    const int r = libusb_control_transfer(h_, type, request, value, index, static_cast<unsigned char*>(data),
                                          static_cast<std::uint16_t>(length), kControlTimeoutMs);
    if (r < 0) return note(r);
    if (transferred) *transferred = static_cast<std::uint32_t>(r);
    return kOk;
  }

  std::uint32_t device_descriptor(std::uint8_t out[18]) override {
    libusb_device_descriptor d{};
    const int r = libusb_get_device_descriptor(libusb_get_device(h_), &d);
    if (r < 0) return note(r);
    std::memcpy(out, &d, 18);  // libusb keeps the wire layout, multi-byte fields in host order (LE here)
    return kOk;
  }

  std::uint32_t submit_read(unsigned slot, std::uint8_t endpoint, void* buffer, std::uint32_t length,
                            kbase::Event* done) override {
    if (slot >= kMaxSlots || !buffer || !done || length > 0x7FFFFFFF) return kErrInvalidParameter;
    std::lock_guard l(m_);
    Slot& s = slots_[slot];
    // A slot carries one read at a time; its transfer is allocated on first use and kept for later
    // reads.
    if (s.busy) return kErrInvalidParameter;
    if (!s.transfer && !(s.transfer = libusb_alloc_transfer(0))) return kErrNotEnoughMemory;
    s.done = done;
    s.self = this;
    s.error = kOk;
    s.bytes = 0;
    // The final 0 means no timeout: the read waits until data, an error or a cancellation ends it.
    // The slot goes along as user data for on_complete.
    libusb_fill_bulk_transfer(s.transfer, h_, endpoint, static_cast<unsigned char*>(buffer), static_cast<int>(length),
                              &UsbDevice::on_complete, &s, 0);
    const int r = libusb_submit_transfer(s.transfer);
    if (r < 0) return note(r);
    // Set after the submit, yet in time: m_ is still held, so a read that completes at once has to
    // wait in on_complete until the slot is marked and counted.
    s.busy = true;
    ++in_flight_;
    return kOk;
  }

  // Never waits. While the read runs it gives kErrIoPending and leaves bytes alone; a slot not yet
  // used gives kOk with 0 bytes.
  std::uint32_t read_result(unsigned slot, std::uint32_t* bytes) override {
    if (slot >= kMaxSlots) return kErrInvalidParameter;
    std::lock_guard l(m_);
    const Slot& s = slots_[slot];
    if (s.busy) return kErrIoPending;
    if (bytes) *bytes = s.bytes;
    return s.error;
  }

  std::uint32_t abort_pipe(std::uint8_t) override {
    // Cancelling is only a request here: a slot stays busy until on_complete has run for it.
    std::lock_guard l(m_);
    for (auto& s : slots_)
      if (s.busy) libusb_cancel_transfer(s.transfer);
    return gone_.load() ? kErrGenFailure : kOk;
  }

  std::uint32_t reset_pipe(std::uint8_t endpoint) override {
    const int r = libusb_clear_halt(h_, endpoint);
    return r < 0 ? note(r) : kOk;
  }

  // Must not be called from the thread that handles events, since it waits for completions which
  // that thread delivers. The wait releases m_, which on_complete needs to bring the count down.
  void cancel_all_and_wait() override {
    std::unique_lock l(m_);
    for (auto& s : slots_)
      if (s.busy) libusb_cancel_transfer(s.transfer);
    // The event thread delivers the cancellations; a removed device completes them too.
    cv_.wait(l, [this] { return in_flight_ == 0; });
  }

  bool removed() override { return gone_.load(); }

  std::uint32_t pipe_read(std::uint8_t pipe, void* data, std::uint32_t length, std::uint32_t* got) override {
    int n = 0;
    // Bit 7 of an endpoint address means input, so pipe 1 is read at 0x81; pipe_write clears the
    // bit.
    const int r = libusb_bulk_transfer(h_, static_cast<unsigned char>(pipe | 0x80), static_cast<unsigned char*>(data),
                                       static_cast<int>(std::min<std::uint32_t>(length, 0x7FFFFFFF)), &n,
                                       kControlTimeoutMs);
    // Filled in on failure too, because a transfer that times out may already have moved some
    // bytes.
    if (got) *got = static_cast<std::uint32_t>(n);
    return r < 0 ? note(r) : kOk;
  }
  std::uint32_t pipe_write(std::uint8_t pipe, const void* data, std::uint32_t length, std::uint32_t* sent) override {
    int n = 0;
    const int r = libusb_bulk_transfer(h_, static_cast<unsigned char>(pipe & 0x7F),
                                       const_cast<unsigned char*>(static_cast<const unsigned char*>(data)),
                                       static_cast<int>(std::min<std::uint32_t>(length, 0x7FFFFFFF)), &n,
                                       kControlTimeoutMs);
    if (sent) *sent = static_cast<std::uint32_t>(n);
    return r < 0 ? note(r) : kOk;
  }

 private:
  struct Slot {
    libusb_transfer* transfer = nullptr;
    kbase::Event* done = nullptr;
    UsbDevice* self = nullptr;
    bool busy = false;
    std::uint32_t error = kOk;
    std::uint32_t bytes = 0;
  };

  // map_error folds a missing device into kErrGenFailure, so the loss is recorded in gone_ first;
  // the flag is never cleared and is what removed() reports.
  std::uint32_t note(int r) {
    if (r == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
    return map_error(r);
  }

  // Runs on whichever thread is handling libusb events, so it takes m_ and must not block for
  // long.
  static void LIBUSB_CALL on_complete(libusb_transfer* t) {
    auto* s = static_cast<Slot*>(t->user_data);
    UsbDevice* self = s->self;
    kbase::Event* done = nullptr;
    {
      std::lock_guard l(self->m_);
      switch (t->status) {
        case LIBUSB_TRANSFER_COMPLETED: s->error = kOk; break;
        case LIBUSB_TRANSFER_CANCELLED: s->error = kErrOperationAborted; break;
        case LIBUSB_TRANSFER_TIMED_OUT: s->error = kErrSemTimeout; break;
        case LIBUSB_TRANSFER_NO_DEVICE:
          self->gone_ = true;
          s->error = kErrGenFailure;
          break;
        default: s->error = kErrGenFailure; break;
      }
      // Counts the bytes that arrived even when the read was cancelled or failed.
      s->bytes = static_cast<std::uint32_t>(std::max(t->actual_length, 0));
      s->busy = false;
      // Copied under the lock, because once busy is false another thread may submit the slot again
      // with a different event.
      done = s->done;
      --self->in_flight_;
      self->cv_.notify_all();
    }
    // Set after the lock is released, so a woken caller can go straight into read_result.
    done->set();
  }

  libusb_device_handle* h_;
  std::mutex m_;
  std::condition_variable cv_;
  unsigned in_flight_ = 0;
  std::atomic<bool> gone_{false};
  Slot slots_[kMaxSlots];
};

}  // namespace

std::uint32_t map_error(int e) {
  switch (e) {
    case LIBUSB_SUCCESS: return kOk;
    case LIBUSB_ERROR_TIMEOUT: return kErrSemTimeout;
    case LIBUSB_ERROR_ACCESS:
    case LIBUSB_ERROR_BUSY: return kErrAccessDenied;
    case LIBUSB_ERROR_NOT_FOUND: return kErrFileNotFound;
    case LIBUSB_ERROR_NO_MEM: return kErrNotEnoughMemory;
    case LIBUSB_ERROR_INVALID_PARAM: return kErrInvalidParameter;
    case LIBUSB_ERROR_INTERRUPTED: return kErrOperationAborted;
    default: return kErrGenFailure;  // no device, pipe stall, I/O, overflow ...
  }
}

std::vector<Found> list() {
  std::vector<Found> out;
  libusb_context* ctx = Context::get().ctx();
  if (!ctx) return out;
  libusb_device** devs = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &devs);
  // On failure n is negative, so the loop does not run and the result stays empty.
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(devs[i], &d) != 0 || d.idVendor != proto::kVendorId || d.idProduct == 0) continue;
    out.push_back({d.idProduct, libusb_get_bus_number(devs[i]), libusb_get_device_address(devs[i])});
  }
  // The 1 also drops the reference the list holds on each device.
  if (devs) libusb_free_device_list(devs, 1);
  // The sort gives ordinals a fixed meaning for open(), as long as no camera is plugged in again
  // and gets a new address.
  std::sort(out.begin(), out.end(),
            [](const Found& a, const Found& b) { return a.bus != b.bus ? a.bus < b.bus : a.address < b.address; });
  return out;
}

// ordinal counts cameras of this product id alone, from 0, in the order of list(). With ids
// 0x1208, 0x1300, 0x1208 found, pid 0x1208 and ordinal 1 give the third entry. On failure the
// result is null and the reason goes to error, which may be null.
std::unique_ptr<Device> open(std::uint16_t pid, std::uint32_t ordinal, std::uint32_t* error) {
  auto set = [&](std::uint32_t e) {
    if (error) *error = e;
  };
  libusb_context* ctx = Context::get().ctx();
  if (!ctx) {
    set(kErrFileNotFound);
    return nullptr;
  }
  const std::vector<Found> found = list();
  std::uint32_t k = 0;
  const Found* want = nullptr;
  for (const Found& f : found)
    if (f.pid == pid && k++ == ordinal) {
      want = &f;
      break;
    }
  if (!want) {
    set(kErrFileNotFound);
    return nullptr;
  }
  libusb_device** devs = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &devs);
  libusb_device_handle* h = nullptr;
  // Stays in force when the camera vanished between the two listings, and becomes
  // kErrFileNotFound.
  int r = LIBUSB_ERROR_NOT_FOUND;
  for (ssize_t i = 0; i < n; ++i)
    if (libusb_get_bus_number(devs[i]) == want->bus && libusb_get_device_address(devs[i]) == want->address) {
      r = libusb_open(devs[i], &h);
      break;
    }
  // The list can go now, since an open handle keeps its own reference to the device.
  if (devs) libusb_free_device_list(devs, 1);
  if (r != 0 || !h) {
    set(map_error(r));
    return nullptr;
  }
  // Must precede the claim, which then detaches a kernel driver bound to the interface; releasing
  // the interface attaches it again.
  libusb_set_auto_detach_kernel_driver(h, 1);
  r = libusb_claim_interface(h, 0);
  if (r != 0) {
    libusb_close(h);
    set(map_error(r));  // another process holds the camera
    return nullptr;
  }
  set(kOk);
  return std::make_unique<UsbDevice>(h);
}

}  // namespace kusb::libusb
