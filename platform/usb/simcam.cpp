/*
 * Simulates USB cameras in memory, so that a host's control requests and bulk reads run without
 * hardware. A camera's state sits behind one mutex: control requests change its registers there,
 * and a worker thread, alive while a device is open, builds frames at the model's pace and copies
 * them into the reads the host has queued. The host has to announce a key, send a challenge and
 * fetch its answer before register writes are accepted; a write that opens the gate then starts
 * the frames. Reads come back through an event and a result slot. A process-wide registry makes
 * the cameras from a set list or the environment, and tests script faults, unplugging and replies
 * through the Camera methods.
 */
#include "platform/usb/simcam.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/usb/camera_protocol.h"
#include "platform/usb/simcam_model.h"

namespace kusb::sim {

namespace {

using Clock = std::chrono::steady_clock;
namespace proto = kusb::proto;

constexpr std::size_t kEepromSize = proto::kEepromSize;
// Bytes held for UartRead at most; UartWrite takes no more beyond this and reports the smaller
// count.
constexpr std::size_t kUartCapacity = 65536;

}  // namespace

// Everything one camera knows, guarded by m. Apart from run, which takes the lock itself, the
// methods here expect the caller to hold it, and the mutex is not recursive. The state outlives a
// device: registers, EEPROM, log and counters carry over from one open to the next, while the
// SimDevice constructor resets the session's flags.
struct Camera::State {
  mutable std::mutex m;
  std::condition_variable cv;
  bool open = false;
  bool gone = false;
  // protocol
  std::uint16_t key = 0;
  // Derived from the key; the register requests carry their address, and writes also their value,
  // XORed with it.
  std::uint16_t mask = 0;
  bool keyed = false;
  // Set only when an answer is fetched while keyed, so the key has to come before the challenge's
  // answer.
  bool authenticated = false;
  std::uint8_t challenge[proto::kAuthBytes] = {};
  bool have_challenge = false;
  bool refuse_key = false;
  bool wrong_answer = false;
  bool short_chunks = false;
  std::uint16_t signature = 0;
  Registers regs;
  std::unique_ptr<ModelSim> model;
  std::vector<std::uint8_t> data_block;
  std::vector<std::uint8_t> eeprom = std::vector<std::uint8_t>(kEepromSize, 0);
  std::deque<std::uint8_t> uart;
  std::vector<std::uint16_t> gamma = std::vector<std::uint16_t>(65536, 0);
  std::string fw_text = "3.1.7.20200729", hw_text = "2.0.0.0";
  std::map<std::uint8_t, std::deque<std::uint8_t>> pipes;  // bulk pipes besides the frame pipe: loopbacks
  // guide port
  std::vector<GuidePulse> guide;
  // The clock's epoch stands for no pulse running; GuideStop puts it back to that.
  Clock::time_point guide_end{};
  // JTAG bridge
  JtagScript jtag_script;
  JtagRecord jtag;
  std::uint8_t jtag_echo = 0;
  std::array<std::uint8_t, 16> jtag_capture{};
  std::array<std::uint8_t, 16> key_low{}, key_high{};
  bool frame_bad = false;     // the last frame failed; the frame status says so
  bool poll_pending = false;  // the next status poll reports the failed frame
  // bulk pipe
  struct Read {
    unsigned slot;
    std::uint8_t* buffer;
    std::uint32_t length;
    kbase::Event* done;
  };
  // Served strictly in the order of submission, whatever their slots.
  std::deque<Read> reads;
  // Busy from submit_read until complete fills in the outcome; the slot cannot be used again
  // before that.
  struct Result {
    std::uint32_t error = kOk;
    std::uint32_t bytes = 0;
    bool busy = false;
  };
  Result results[kMaxSlots];
  std::vector<std::uint8_t> frame;  // the frame held by the camera, being sent
  // First byte of the frame not yet sent, since one frame may be spread over many reads.
  std::size_t frame_offset = 0;
  bool frame_pending = false;
  bool zlp_pending = false;
  bool gate_open = false;
  Clock::time_point next_frame{};
  std::uint64_t frame_number = 0;
  std::uint64_t frames_sent = 0;
  std::uint64_t frames_dropped = 0;
  // Reads still to be cut to half of what they could carry.
  unsigned short_blocks = 0;
  // Reads still to fail. Each failure also halts the pipe, so a count of 2 needs a reset_pipe
  // between the two failures.
  unsigned error_reads = 0;
  bool stalled = false;
  bool halted = false;  // after a failed read, until the host clears the pipe
  // worker
  std::thread worker;
  bool stop_worker = false;

  std::uint16_t reg(std::uint16_t a) const { return regs.reg(a); }
  std::uint8_t sreg(std::uint16_t a) const { return regs.sreg(a); }

  // The result is stored before the event is set, because a woken host goes straight to
  // read_result. Any data must already be in the buffer.
  void complete(const Read& r, std::uint32_t error, std::uint32_t bytes) {
    results[r.slot] = {error, bytes, false};
    r.done->set();
  }
  void fail_all_reads(std::uint32_t error) {
    while (!reads.empty()) {
      complete(reads.front(), error, 0);
      reads.pop_front();
    }
  }

  std::chrono::microseconds frame_period() const { return model->frame_period(regs); }

  // The model gets the number before it is raised, so the first frame is 0, and reopening the
  // device does not restart the count. frames_sent counts a frame here, when it is built, even if
  // the host never reads it to the end.
  void build_frame() {
    model->build_frame(regs, frame_number, frame);
    ++frame_number;
    frame_offset = 0;
    frame_pending = true;
    zlp_pending = false;
    ++frames_sent;
  }

  // failPoll counts polls from 1, and 0 turns it off. When the scripted failure is due it returns
  // first and leaves poll_pending for the following poll. The failed frame's 0x08 is reported
  // once, whereas frame_bad stays until the next FrameInit.
  std::uint8_t jtag_status() {
    ++jtag.polls;
    if (jtag_script.failPoll && jtag.polls == jtag_script.failPoll) return proto::jtag::kPollFailure;
    if (poll_pending) {
      poll_pending = false;
      return 0x08;
    }
    return 0;
  }

  // A scripted key must be 32 bytes, the low half first; one of another size, such as an empty
  // one, matches nothing.
  bool key_matches(const std::vector<std::uint8_t>& key) const {
    return key.size() == 32 && std::equal(key_low.begin(), key_low.end(), key.begin()) &&
           std::equal(key_high.begin(), key_high.end(), key.begin() + 16);
  }

  // One instruction with its shift data (request 49).
  void jtag_shift(const std::uint8_t* data, std::uint32_t n) {
    namespace j = proto::jtag;
    // An empty shift leaves the echo and capture of the previous instruction in place.
    if (n == 0) return;
    const std::uint8_t instr = data[0];
    const std::uint8_t* bits = data + 1;
    const std::uint32_t nbits = n - 1;
    jtag.instructions.push_back(instr);
    jtag_echo = instr;
    // Cleared first, so an instruction that captures nothing reads back as zeros rather than as
    // the last answer.
    jtag_capture.fill(0);
    const std::uint8_t keys = jtag_script.security[7];
    switch (instr) {
      case j::IdCode:
        // Lowest byte first: 0x12345678 is captured as 78 56 34 12.
        for (int i = 0; i < 4; ++i) jtag_capture[i] = static_cast<std::uint8_t>(jtag_script.idcode >> (8 * i));
        break;
      case j::ReadBufferPage: jtag_capture = jtag_script.security; break;
      case j::KeyLow:
      case j::KeyHigh:
        // Data shorter than 16 bytes replaces only the start of the half; the rest keeps what an
        // earlier shift left.
        std::copy_n(bits, std::min<std::uint32_t>(nbits, 16), (instr == j::KeyLow ? key_low : key_high).begin());
        break;
      case j::UnlockUser:
        jtag.userUnlocked = key_matches(jtag_script.userKey);
        jtag_capture[0] = jtag.userUnlocked ? 1 : 2;
        break;
      case j::UnlockVendor:
        jtag.vendorUnlocked = key_matches(jtag_script.vendorKey);
        jtag_capture[0] = jtag.vendorUnlocked ? 1 : 2;
        break;
      case j::EnterProgramming: {
        // Each bit of the security byte asks for its own unlock: with 0x06 both the user and the
        // vendor key must have matched, with 0x02 the user key is enough.
        const bool locked = ((keys & 0x02) && !jtag.userUnlocked) || ((keys & 0x04) && !jtag.vendorUnlocked);
        const bool ok = !locked && !jtag_script.refuseProgramming;
        jtag.programmingMode = ok;
        jtag_capture[0] = ok ? 0 : 1;
        break;
      }
      case j::LeaveProgramming:
        jtag.programmingMode = false;
        // The unlocks end with the session, so a locked part needs its keys again before the next
        // EnterProgramming.
        jtag.userUnlocked = jtag.vendorUnlocked = false;
        break;
      case j::FrameInit:
        // Mode 0 checks frames against the design already stored, so the design is kept; any other
        // mode records a new one and starts it empty. An instruction without data counts as mode
        // 0.
        jtag.mode = nbits ? bits[0] : 0;
        jtag.frames = 0;
        frame_bad = false;
        if (jtag.mode != 0) jtag.design.clear();
        break;
      case j::FrameData: {
        // Bad frames are counted too, so index stays the frame's place in the stream. failFrame
        // counts from 1: a value of 3 fails the frame with index 2, and 0 fails none.
        const std::uint32_t index = jtag.frames++;
        bool bad = !jtag.programmingMode || nbits != 16 ||
                   (jtag_script.failFrame && index + 1 == jtag_script.failFrame);
        // Checking frame 2 needs at least 48 stored bytes and compares bytes 32 to 47. A frame
        // past the end of the stored design is bad.
        if (!bad && jtag.mode == 0)
          bad = jtag.design.size() < (index + 1) * 16u ||
                !std::equal(bits, bits + 16, jtag.design.begin() + index * 16);
        else if (!bad) jtag.design.insert(jtag.design.end(), bits, bits + 16);
        // One bad frame marks the whole run, because later good frames do not clear frame_bad.
        if (bad) frame_bad = poll_pending = true;
        break;
      }
      case j::FrameStatus: jtag_capture[0] = frame_bad ? 0x04 : 0; break;
      case j::CheckDigests: jtag_capture[1] = jtag_script.digestFails ? 0x40 : 0; break;
      default: break;
    }
  }

  // The worker's loop: make a frame if one is due, serve the queued reads, then sleep. It holds m
  // except while it waits, so a control request never sees a half-copied read.
  void run() {
    std::unique_lock lock(m);
    while (!stop_worker) {
      const auto now = Clock::now();
      if (gate_open && !gone && now >= next_frame) {
        if (frame_pending) ++frames_dropped;  // the camera holds one frame; newer ones are lost while the host lags
        else build_frame();
        // Counting from the due time, not from now, keeps the rate from drifting. With a 10 ms
        // period, a frame due at 100 and made at 103 is followed by one at 110. If the thread
        // wakes only at 125, 110 has passed already, and the next is set to 135 instead of making
        // up the lost frames in a burst.
        next_frame += frame_period();
        if (next_frame < now) next_frame = now + frame_period();
      }
      // Without data to send, reads stay queued. While stalled or halted they stay queued as well,
      // and the frame clock above goes on, so the frames that come due meanwhile count as dropped.
      while (!reads.empty() && !stalled && !halted && !gone && (frame_pending || zlp_pending)) {
        Read r = reads.front();
        reads.pop_front();
        // The failing read takes no frame data. The halt holds back the reads behind it until
        // reset_pipe, which also discards the rest of the frame.
        if (error_reads > 0) {
          --error_reads;
          halted = true;
          complete(r, kErrGenFailure, 0);
          break;
        }
        // An empty successful read tells the host that the frame ended when its last data read was
        // completely full. A frame of 1000 bytes read in blocks of 500 needs one; in blocks of 600
        // the second read returns 400 and marks the end itself.
        if (zlp_pending) {
          zlp_pending = false;
          complete(r, kOk, 0);
          continue;
        }
        std::size_t n = std::min<std::size_t>(r.length, frame.size() - frame_offset);
        // Nothing is lost: the offset moves on by the halved count, so the other half goes into
        // the next read. A single byte is not halved, as that would give an empty read, which
        // means the end of a frame.
        if (short_blocks > 0 && n > 1) {
          --short_blocks;
          n /= 2;
        }
        std::memcpy(r.buffer, frame.data() + frame_offset, n);
        frame_offset += n;
        if (frame_offset == frame.size()) {
          frame_pending = false;
          // A frame that fills the last read exactly is ended by a zero-length packet.
          zlp_pending = n == r.length;
        }
        complete(r, kOk, static_cast<std::uint32_t>(n));
      }
      // With the gate closed or the camera gone no frame will come due, so only a notification can
      // bring work. Whoever changes a condition tested above must therefore notify cv.
      if (gate_open && !gone) cv.wait_until(lock, next_frame);
      else cv.wait(lock);
    }
  }
};

// The model's signature is copied into the state so that set_signature can replace it without
// touching the model.
Camera::Camera(std::uint16_t pid) : pid_(pid), state_(std::make_unique<State>()) {
  state_->model = make_model_sim(pid);
  state_->signature = state_->model->signature();
}
Camera::~Camera() = default;

bool Camera::is_open() const {
  std::lock_guard l(state_->m);
  return state_->open;
}
bool Camera::present() const {
  std::lock_guard l(state_->m);
  return !state_->gone;
}
std::vector<std::uint16_t> Camera::isp_gamma() const {
  std::lock_guard l(state_->m);
  return state_->gamma;
}
std::vector<LogEntry> Camera::log() const {
  std::lock_guard l(state_->m);
  return state_->regs.log;
}
void Camera::clear_log() {
  std::lock_guard l(state_->m);
  state_->regs.log.clear();
}
std::uint16_t Camera::fpga(std::uint16_t addr) const {
  std::lock_guard l(state_->m);
  return state_->reg(addr);
}
std::uint8_t Camera::sensor(std::uint16_t addr) const {
  std::lock_guard l(state_->m);
  return state_->sreg(addr);
}
std::uint64_t Camera::frames_sent() const {
  std::lock_guard l(state_->m);
  return state_->frames_sent;
}
std::uint64_t Camera::frames_dropped() const {
  std::lock_guard l(state_->m);
  return state_->frames_dropped;
}
void Camera::set_data_block(std::vector<std::uint8_t> block) {
  std::lock_guard l(state_->m);
  state_->data_block = std::move(block);
}
std::vector<std::uint8_t> Camera::eeprom() const {
  std::lock_guard l(state_->m);
  return state_->eeprom;
}
// Bytes that would fall past the end of the EEPROM are dropped.
void Camera::set_eeprom(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard l(state_->m);
  for (std::size_t i = 0; i < bytes.size() && offset + i < kEepromSize; ++i) state_->eeprom[offset + i] = bytes[i];
}
void Camera::set_version_texts(const std::string& firmware, const std::string& hardware) {
  std::lock_guard l(state_->m);
  state_->fw_text = firmware;
  state_->hw_text = hardware;
}
std::vector<GuidePulse> Camera::guide_pulses() const {
  std::lock_guard l(state_->m);
  return state_->guide;
}
bool Camera::guide_running() const {
  std::lock_guard l(state_->m);
  return Clock::now() < state_->guide_end;
}
// A new script starts with an empty record, so its failPoll and failFrame count from the first
// poll and frame after this call.
void Camera::set_jtag(const JtagScript& script) {
  std::lock_guard l(state_->m);
  state_->jtag_script = script;
  state_->jtag = JtagRecord{};
  state_->frame_bad = state_->poll_pending = false;
}
JtagRecord Camera::jtag() const {
  std::lock_guard l(state_->m);
  return state_->jtag;
}
// No wake-up is needed, as the count matters only once the worker serves a read.
void Camera::inject_short_blocks(unsigned count) {
  std::lock_guard l(state_->m);
  state_->short_blocks = count;
}
void Camera::inject_errors(unsigned count) {
  std::lock_guard l(state_->m);
  state_->error_reads = count;
  state_->cv.notify_all();
}
void Camera::set_stalled(bool on) {
  std::lock_guard l(state_->m);
  state_->stalled = on;
  state_->cv.notify_all();
}
// Queued reads are failed here because the worker serves none once gone is set; their events would
// otherwise stay unset and the host would go on waiting.
void Camera::unplug() {
  std::lock_guard l(state_->m);
  state_->gone = true;
  state_->fail_all_reads(kErrGenFailure);
  state_->cv.notify_all();
}
// The camera comes back as after power-up as far as the session goes: the host must announce a
// key, authenticate and open the gate again. Registers and EEPROM keep their contents.
void Camera::replug() {
  std::lock_guard l(state_->m);
  state_->gone = false;
  state_->keyed = state_->authenticated = state_->gate_open = false;
  state_->cv.notify_all();
}
void Camera::set_refuse_key(bool on) {
  std::lock_guard l(state_->m);
  state_->refuse_key = on;
}
void Camera::set_wrong_answer(bool on) {
  std::lock_guard l(state_->m);
  state_->wrong_answer = on;
}
void Camera::set_signature(std::uint16_t v) {
  std::lock_guard l(state_->m);
  state_->signature = v;
}
// f runs with the state locked, so it must not call back into this Camera's locking methods. The
// worker is woken afterwards because f may have changed what it waits for.
void Camera::with_model(const std::function<void(ModelSim&, Registers&)>& f) {
  std::lock_guard l(state_->m);
  f(*state_->model, state_->regs);
  state_->cv.notify_all();
}
void Camera::set_short_data_chunks(bool on) {
  std::lock_guard l(state_->m);
  state_->short_chunks = on;
}

namespace {

// An open handle on a camera. It owns the worker thread, and its shared pointer keeps the camera's
// state alive even if the registry has dropped that camera.
class SimDevice final : public QuietDevice {
 public:
  explicit SimDevice(std::shared_ptr<Camera> cam) : cam_(std::move(cam)), s_(cam_->state()) {
    std::lock_guard l(s_.m);
    s_.open = true;
    s_.stop_worker = false;
    s_.keyed = s_.authenticated = s_.have_challenge = false;
    s_.gate_open = s_.frame_pending = s_.zlp_pending = false;
    // The thread starts under the lock, so run waits at its first line until this constructor has
    // finished with the state.
    s_.worker = std::thread([this] { s_.run(); });
  }
  // Reads are failed first so that their waiters wake. The lock is released before the join, since
  // the worker needs it to leave its wait and see stop_worker. open is cleared last: until the old
  // worker has ended, the camera must not look free to another open.
  ~SimDevice() override {
    cancel_all_and_wait();
    {
      std::lock_guard l(s_.m);
      s_.stop_worker = true;
      s_.cv.notify_all();
    }
    s_.worker.join();
    std::lock_guard l(s_.m);
    s_.open = false;
    s_.gate_open = false;
  }

  // Serves one request entirely under the lock. A stalled request returns an error with
  // *transferred left at 0; otherwise it receives the bytes actually moved, which may be fewer
  // than length.
  std::uint32_t control(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index, void* data,
                        std::uint32_t length, std::uint32_t* transferred) override {
    std::uint32_t got = 0;
    if (transferred) *transferred = 0;
    std::lock_guard l(s_.m);
    if (s_.gone) return kErrGenFailure;
    if (length > 0 && !data) return kErrInvalidParameter;
    auto* bytes = static_cast<std::uint8_t*>(data);
    // Cut to the host's buffer: a two-byte answer to a one-byte request sends its first byte only.
    auto answer = [&](std::initializer_list<std::uint8_t> v) {
      got = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(v.size()));
      std::copy_n(v.begin(), got, bytes);
    };
    auto log = [&](LogEntry::Kind k, std::uint16_t v, std::uint16_t i) {
      s_.regs.log.push_back({k, request, in, v, i, {}});
    };
    if (request >= proto::kChallengeFirst && request <= proto::kChallengeLast && !in) {
      // A challenge must have its full size; a failed one leaves an earlier challenge waiting.
      if (length != proto::kAuthBytes) return kErrGenFailure;
      std::memcpy(s_.challenge, bytes, proto::kAuthBytes);
      s_.have_challenge = true;
      got = length;
      log(LogEntry::Kind::Other, value, index);
    } else if (request >= proto::kAnswerFirst && request <= proto::kAnswerLast && in) {
      // Each challenge gives one answer, as the flag is cleared below; a second fetch fails until
      // a new challenge is sent.
      if (!s_.have_challenge || length < proto::kAuthBytes) return kErrGenFailure;
      auto a = proto::auth_answer(s_.challenge);
      if (s_.wrong_answer) a[3] ^= 0x40;
      std::memcpy(bytes, a.data(), proto::kAuthBytes);
      got = proto::kAuthBytes;
      // An answer fetched before the key was announced is still returned, but leaves the session
      // unauthenticated, and register writes are then refused.
      s_.authenticated = s_.keyed && !s_.wrong_answer;
      s_.have_challenge = false;
      log(LogEntry::Kind::Other, value, index);
    } else {
      switch (request) {
        case proto::req::AnnounceKey:
          if (!in) return kErrGenFailure;
          log(LogEntry::Kind::Other, value, index);
          // A refusal changes nothing else: a key accepted earlier stays in force.
          if (s_.refuse_key) {
            answer({0, 0});
          } else {
            s_.key = value;
            s_.mask = proto::key_mask(value);
            s_.regs.key_mask = s_.mask;
            s_.keyed = true;
            answer({proto::kStatusOk, 0});
          }
          break;
        case proto::req::ReadFpga: {
          // A family whose FPGA answers four data bytes (the CCD front end) answers the read itself.
          if (s_.model->control(s_.regs, in, request, value, index, bytes, length, &got)) {
            log(LogEntry::Kind::Read, 0, index);
            break;
          }
          // The later source wins: the stored register first, then the scripted signature, and
          // last the model's own value if it has one. The value goes out high byte first, so
          // 0x1234 is sent as 12 34 and then the status.
          std::uint16_t v = s_.reg(index);
          if (index == proto::kSignatureRegister) v = s_.signature;
          if (auto m = s_.model->read_fpga(s_.regs, index)) v = *m;
          log(LogEntry::Kind::Read, 0, index);
          answer({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), proto::kStatusOk, 0});
          break;
        }
        case proto::req::WriteFpgaObscure:
        case proto::req::Write9928Low:
        case proto::req::WriteFpgaV2: {
          if (!in) return kErrGenFailure;
          // XOR is its own inverse, so applying the mask again gives the plain address: under mask
          // 0x5A5A, index 0x4A5B is register 0x1001.
          const std::uint16_t addr = static_cast<std::uint16_t>(index ^ s_.mask);
          const std::uint16_t v = static_cast<std::uint16_t>(value ^ s_.mask);
          bool ok = s_.authenticated;
          if (ok) {
            // The model sees the write first. Fpga leaves the storing to write_fpga, Taken means
            // the model has dealt with it, and Refused turns into a status of 0. A refused or
            // unauthenticated write is still a successful transfer, so the host must look at the
            // status byte.
            switch (s_.model->write(s_.regs, request, addr, v)) {
              case ModelSim::Write::Fpga:
                write_fpga(addr, v);
                log(LogEntry::Kind::Fpga, v, addr);
                break;
              case ModelSim::Write::Taken: break;
              case ModelSim::Write::Refused:
                ok = false;
                log(LogEntry::Kind::Other, value, index);
                break;
            }
          } else {
            log(LogEntry::Kind::Other, value, index);
          }
          answer({static_cast<std::uint8_t>(ok ? proto::kStatusOk : 0)});
          break;
        }
        case proto::req::ReadRegister: {
          const std::uint16_t addr = static_cast<std::uint16_t>(index ^ s_.mask);
          const std::uint16_t v = s_.model->read_register(s_.regs, addr);
          log(LogEntry::Kind::Read, 0, addr);
          answer({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
          break;
        }
        case proto::req::FpgaRevision: answer({60}); break;
        case proto::req::SystemInit: log(LogEntry::Kind::SystemInit, value, index); break;
        case proto::req::SysFini:
          log(LogEntry::Kind::SysFini, 0, 0);
          if (in) answer({proto::kStatusOk, 0});
          s_.keyed = s_.authenticated = s_.gate_open = false;
          break;
        case proto::req::DataBlock: {
          if (!in) return kErrGenFailure;
          const std::size_t off = value;
          // An offset at or past the end stalls, with one exception: four bytes at offset 0 are
          // always answered, and come back as zeros when no block has been set.
          if (off >= s_.data_block.size() && !(off == 0 && length == 4)) return kErrGenFailure;
          if (s_.data_block.empty()) {
            answer({0, 0, 0, 0});
          } else {
            std::size_t n = std::min<std::size_t>(length, s_.data_block.size() - off);
            // Reads of up to four bytes stay whole; a longer one comes back a byte short, so the
            // host has to continue from the count it got.
            if (s_.short_chunks && n > 1 && length > 4) --n;
            std::memcpy(bytes, s_.data_block.data() + off, n);
            got = static_cast<std::uint32_t>(n);
          }
          break;
        }
        case proto::req::EepromRead: {
          const std::size_t n = std::min<std::size_t>(length, kEepromSize - value);
          std::memcpy(bytes, s_.eeprom.data() + value, n);
          got = static_cast<std::uint32_t>(n);
          break;
        }
        case proto::req::EepromWrite: {
          const std::size_t n = std::min<std::size_t>(length, kEepromSize - value);
          std::memcpy(s_.eeprom.data() + value, bytes, n);
          got = static_cast<std::uint32_t>(n);
          log(LogEntry::Kind::Other, value, index);
          break;
        }
        case proto::req::UartWrite:
          // The count stops with the buffer: with 65530 bytes held and 10 offered, 6 are taken and
          // got is 6.
          for (std::uint32_t i = 0; i < length && s_.uart.size() < kUartCapacity; ++i, ++got)
            s_.uart.push_back(bytes[i]);
          break;
        case proto::req::UartRead:
          // An empty buffer gives a successful transfer of 0 bytes, not an error.
          while (got < length && !s_.uart.empty()) {
            bytes[got++] = s_.uart.front();
            s_.uart.pop_front();
          }
          break;
        case proto::req::FwVersion:
        case proto::req::HwVersion: {
          // The text's bytes without a terminator, as the firmware sends them.
          const std::string& text = request == proto::req::FwVersion ? s_.fw_text : s_.hw_text;
          got = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(text.size()));
          std::memcpy(bytes, text.data(), got);
          break;
        }
        case proto::req::DmaClear:
          answer({proto::kStatusOk});
          log(LogEntry::Kind::Other, value, index);
          break;
        case proto::req::GuideState: answer({static_cast<std::uint8_t>(Clock::now() < s_.guide_end ? 1 : 0)}); break;
        case proto::req::GuidePulse:
        case proto::req::GuidePulse + 1:
        case proto::req::GuidePulse + 2:
        case proto::req::GuidePulse + 3:
        case proto::req::GuideStop: {
          if (in) return kErrGenFailure;
          // The length is split in two, whole units in value and the remaining milliseconds in
          // index. A new pulse replaces the end time of the running one; the two are not added up.
          const std::uint32_t ms = value * proto::kGuideUnitMs + index;
          const std::uint8_t dir = static_cast<std::uint8_t>(request - proto::req::GuidePulse);
          s_.guide.push_back({dir, ms});
          s_.guide_end = request == proto::req::GuideStop ? Clock::time_point{}
                                                          : Clock::now() + std::chrono::milliseconds(ms);
          log(LogEntry::Kind::Other, value, index);
          break;
        }
        case proto::req::JtagWrite:
          if (in) return kErrGenFailure;
          s_.jtag_shift(bytes, length);
          got = length;
          break;
        case proto::req::JtagStatus:
          if (!in) return kErrGenFailure;
          answer({s_.jtag_status()});
          break;
        case proto::req::JtagRead: {
          if (!in || length == 0) return kErrGenFailure;
          // The echoed instruction comes first, then the capture: a read of 5 bytes returns the
          // echo and the four bytes of an IdCode.
          bytes[0] = s_.jtag_echo;
          got = std::min<std::uint32_t>(length, 1 + 16);
          std::copy_n(s_.jtag_capture.begin(), got - 1, bytes + 1);
          break;
        }
        case proto::req::JtagSelect:
          if (!in) return kErrGenFailure;
          answer({0});
          log(LogEntry::Kind::Other, value, index);
          break;
        case proto::req::JtagControl:
        case proto::req::PipeFeed:
          if (in) return kErrGenFailure;
          log(LogEntry::Kind::Other, value, index);
          break;
        case proto::req::EnterBootloader:
          if (in) return kErrGenFailure;
          s_.jtag.bootloader = true;
          log(LogEntry::Kind::Other, value, index);
          break;
        case proto::req::IspGamma: {
          // 1024 entries from table offset 2 x (wIndex - 0x2200).
          if (in || length != 2048 || index < 0x2200) return kErrGenFailure;
          // Index 0x2200 starts at entry 0 and 0x2400 at entry 1024. High indexes lead past the
          // table's 65536 entries, which is why the loop also checks its size. Entries are sent
          // low byte first.
          const std::size_t off = 2u * (index - 0x2200u);
          for (std::size_t i = 0; i < 1024 && off + i < s_.gamma.size(); ++i)
            s_.gamma[off + i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
          got = length;
          s_.regs.log.push_back({LogEntry::Kind::Other, request, in, value, index, {bytes, bytes + length}});
          break;
        }
        case proto::req::IspBlock: {
          // Pairs of (register, value), each written as the register writer would.
          if (in || length % 4 != 0) return kErrGenFailure;
          // Address and value are low byte first and carry no key mask. Going through write_fpga
          // lets a pair that holds the gate register start or stop the frames.
          for (std::uint32_t i = 0; i + 4 <= length; i += 4)
            write_fpga(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)),
                       static_cast<std::uint16_t>(bytes[i + 2] | (bytes[i + 3] << 8)));
          got = length;
          s_.regs.log.push_back({LogEntry::Kind::Other, request, in, value, index, {bytes, bytes + length}});
          break;
        }
        case proto::req::DeviceReset:
          if (in) return kErrGenFailure;
          ++s_.jtag.resets;
          log(LogEntry::Kind::Other, value, index);
          break;
        case proto::req::Led:
          if (in) return kErrGenFailure;
          log(LogEntry::Kind::Other, value, index);
          break;
        default:
          // Requests unknown here go to the model. If it declines too, the request is logged
          // before it stalls, so a test can see what the host tried.
          if (s_.model->control(s_.regs, in, request, value, index, bytes, length, &got)) break;
          log(LogEntry::Kind::Other, value, index);
          return kErrGenFailure;  // the firmware stalls requests it does not know
      }
    }
    if (transferred) *transferred = got;
    return kOk;
  }

  std::uint32_t device_descriptor(std::uint8_t out[18]) override {
    std::lock_guard l(s_.m);
    if (s_.gone) return kErrGenFailure;
    const std::uint16_t pid = cam_->pid();
    // A standard USB device descriptor, with two-byte fields low byte first; class 0xFF marks a
    // vendor-specific device.
    const std::uint8_t d[18] = {18,
                                1,
                                0x00,
                                0x02,
                                0xFF,
                                0xFF,
                                0xFF,
                                64,
                                static_cast<std::uint8_t>(proto::kVendorId & 0xFF),
                                static_cast<std::uint8_t>(proto::kVendorId >> 8),
                                static_cast<std::uint8_t>(pid & 0xFF),
                                static_cast<std::uint8_t>(pid >> 8),
                                static_cast<std::uint8_t>(s_.model->revision()),
                                0,
                                1,
                                2,
                                0,
                                1};
    std::memcpy(out, d, 18);
    return kOk;
  }

  // Only queues the read; the worker fills the buffer later. The buffer and event must stay valid
  // until the read completes, by data, failure or cancellation.
  std::uint32_t submit_read(unsigned slot, std::uint8_t endpoint, void* buffer, std::uint32_t length,
                            kbase::Event* done) override {
    // Bit 0x80 of an endpoint address means device to host, so only the model's frame pipe is
    // accepted.
    if (slot >= kMaxSlots || !buffer || !done || endpoint != (0x80 | s_.model->bulk_endpoint()))
      return kErrInvalidParameter;
    std::lock_guard l(s_.m);
    if (s_.gone) return kErrGenFailure;
    if (s_.results[slot].busy) return kErrInvalidParameter;
    s_.results[slot] = {kOk, 0, true};
    s_.reads.push_back({slot, static_cast<std::uint8_t*>(buffer), length, done});
    s_.cv.notify_all();
    return kOk;
  }

  // While the read is pending *bytes is left untouched. A finished result can be read repeatedly
  // until the slot is submitted again.
  std::uint32_t read_result(unsigned slot, std::uint32_t* bytes) override {
    if (slot >= kMaxSlots) return kErrInvalidParameter;
    std::lock_guard l(s_.m);
    if (s_.results[slot].busy) return kErrIoPending;
    if (bytes) *bytes = s_.results[slot].bytes;
    return s_.results[slot].error;
  }

  // All queued reads belong to the one frame pipe, so the endpoint is not needed to pick them.
  std::uint32_t abort_pipe(std::uint8_t) override {
    std::lock_guard l(s_.m);
    s_.fail_all_reads(kErrOperationAborted);
    return s_.gone ? kErrGenFailure : kOk;
  }

  std::uint32_t reset_pipe(std::uint8_t) override {
    std::lock_guard l(s_.m);
    if (s_.gone) return kErrGenFailure;
    // The camera drops what it had half sent; the next read begins a new frame.
    s_.frame_pending = s_.zlp_pending = false;
    // Ends the halt a failed read left behind; reads queued since then are served from the next
    // frame on.
    s_.halted = false;
    s_.cv.notify_all();
    return kOk;
  }

  // There is nothing further to wait for: the worker copies into buffers only under this lock, so
  // once it is taken and the queue emptied, no buffer is written any more.
  void cancel_all_and_wait() override {
    std::lock_guard l(s_.m);
    s_.fail_all_reads(kErrOperationAborted);
  }

  bool removed() override {
    std::lock_guard l(s_.m);
    return s_.gone;
  }

  // The other bulk pipes loop back what was written to them; an empty one times out.
  std::uint32_t pipe_read(std::uint8_t pipe, void* data, std::uint32_t length, std::uint32_t* got) override {
    if (got) *got = 0;
    if (length && !data) return kErrInvalidParameter;
    std::lock_guard l(s_.m);
    if (s_.gone) return kErrGenFailure;
    auto& q = s_.pipes[pipe];
    // The model gets a chance to supply data of its own before the read times out.
    if (q.empty()) s_.model->pipe_empty(pipe, q);
    if (q.empty()) return kErrSemTimeout;
    // A short read succeeds, and what does not fit stays queued for the next one.
    const std::uint32_t n = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(q.size()));
    std::copy_n(q.begin(), n, static_cast<std::uint8_t*>(data));
    q.erase(q.begin(), q.begin() + n);
    if (got) *got = n;
    return kOk;
  }
  std::uint32_t pipe_write(std::uint8_t pipe, const void* data, std::uint32_t length, std::uint32_t* sent) override {
    if (sent) *sent = 0;
    if (length && !data) return kErrInvalidParameter;
    std::lock_guard l(s_.m);
    if (s_.gone) return kErrGenFailure;
    const auto* b = static_cast<const std::uint8_t*>(data);
    s_.pipes[pipe].insert(s_.pipes[pipe].end(), b, b + length);
    if (sent) *sent = length;
    return kOk;
  }

 private:
  // Called with the lock held. The register is stored before the gate is looked at, so
  // frame_period already sees the new value. Opening a closed gate puts the first frame one period
  // ahead; writing the open value again leaves the schedule alone. Closing discards the frame
  // being sent, and the notification makes the worker choose its wait anew.
  void write_fpga(std::uint16_t addr, std::uint16_t v) {
    s_.regs.fpga[addr] = v;
    if (auto open = s_.model->gate(addr, v)) {
      if (*open && !s_.gate_open) s_.next_frame = Clock::now() + s_.frame_period();
      if (!*open) s_.frame_pending = s_.zlp_pending = false;
      s_.gate_open = *open;
      s_.cv.notify_all();
    }
    s_.model->fpga_written(s_.regs, addr, v);
  }

  // Declared before s_, which is bound to the state this pointer owns.
  std::shared_ptr<Camera> cam_;
  Camera::State& s_;
};

// Its mutex guards the lists only; each camera has its own lock.
struct Registry {
  std::mutex m;
  bool overridden = false;
  std::vector<std::uint16_t> pids;
  std::vector<std::shared_ptr<Camera>> cams;
};
Registry& reg() {
  static Registry r;
  return r;
}

// A count that is missing or not a plain decimal number gives no cameras: "2" gives two, "2x"
// none. The count is capped at 64, and all of them are the same model.
std::vector<std::uint16_t> env_pids() {
  std::vector<std::uint16_t> pids;
  const char* v = std::getenv("ZORVIK_SIMCAM");
  if (!v || !*v) return pids;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  if (end == v || *end) return pids;
  // ZORVIK_SIMCAM_PID picks another model by its product id (hex), e.g. a deep raw sensor.
  std::uint16_t pid = proto::kVxh808Pid;
  if (const char* m = std::getenv("ZORVIK_SIMCAM_PID"); m && *m) {
    // A product id that is not hexadecimal, is zero or exceeds 16 bits is ignored, and the default
    // model stays.
    char* mend = nullptr;
    const unsigned long p = std::strtoul(m, &mend, 16);
    if (mend != m && !*mend && p > 0 && p <= 0xFFFF) pid = static_cast<std::uint16_t>(p);
  }
  pids.assign(std::min<unsigned long>(n, 64), pid);
  return pids;
}

// ZORVIK_SIMCAM_PLUG names a file: the simulated cameras are plugged in while it exists, so that a
// camera can be pulled out from outside the program, as a person pulls the cable. The watcher is
// stopped and joined when this code goes (program exit, or the library unloaded before it), since
// a thread left running in unloaded code crashes the process.
class PlugWatcher {
 public:
  explicit PlugWatcher(std::string path) : thread_([this, path = std::move(path)] { run(path); }) {}
  ~PlugWatcher() {
    {
      std::lock_guard l(m_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run(const std::string& path) {
    // Cameras start out plugged in, so a file missing at the start unplugs them at the first
    // check, about 200 ms later.
    bool plugged = true;
    std::unique_lock l(m_);
    // The wait doubles as the polling interval, and quit_ ends it at once, so the destructor need
    // not sit out the 200 ms.
    while (!cv_.wait_for(l, std::chrono::milliseconds(200), [this] { return quit_; })) {
      // The lock is dropped while the file is checked and the cameras are called, so that neither
      // holds up the destructor when it sets quit_.
      l.unlock();
      const bool exists = ::access(path.c_str(), F_OK) == 0;
      if (exists != plugged) {
        plugged = exists;
        for (const auto& c : cameras()) plugged ? c->replug() : c->unplug();
      }
      l.lock();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

void watch_plug_file() {
  static std::once_flag once;
  const char* v = std::getenv("ZORVIK_SIMCAM_PLUG");
  if (!v || !*v) return;
  // The cameras' registry is made first, so it goes after the watcher that reads it.
  (void)reg();
  // The path is fixed by the first call that finds the variable set; later changes to it have no
  // effect. Statics are destroyed in the reverse order of their making, hence the registry's call
  // before this one.
  std::call_once(once, [path = std::string(v)] { static PlugWatcher watcher(path); });
}

}  // namespace

// Brings the registry in line with the wanted list and returns a copy. Cameras are matched by
// position and product id: going from two cameras to three keeps the first two with their state
// and makes one new. A camera dropped from the list lives on while a device or caller holds it.
std::vector<std::shared_ptr<Camera>> cameras() {
  watch_plug_file();
  Registry& r = reg();
  std::lock_guard l(r.m);
  const std::vector<std::uint16_t> want = r.overridden ? r.pids : env_pids();
  bool same = want.size() == r.cams.size();
  for (std::size_t i = 0; same && i < want.size(); ++i) same = r.cams[i]->pid() == want[i];
  if (!same) {
    std::vector<std::shared_ptr<Camera>> next;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Keep the cameras that stay in place (an open one must outlive its device).
      if (i < r.cams.size() && r.cams[i]->pid() == want[i]) next.push_back(r.cams[i]);
      else next.push_back(std::make_shared<Camera>(want[i]));
    }
    r.cams = std::move(next);
  }
  return r.cams;
}

// Takes effect at the next cameras() call. An empty list means no cameras, not a return to the
// environment.
void set_cameras(const std::vector<std::uint16_t>& pids) {
  Registry& r = reg();
  std::lock_guard l(r.m);
  r.overridden = true;
  r.pids = pids;
}

void use_environment() {
  Registry& r = reg();
  std::lock_guard l(r.m);
  r.overridden = false;
  r.pids.clear();
}

// The index counts in the freshly updated list. A missing or unplugged camera gives
// kErrFileNotFound, one already open kErrAccessDenied. The state's lock is held for the checks
// only, because the SimDevice constructor takes the same mutex.
std::unique_ptr<Device> open(std::size_t index, std::uint32_t* error) {
  auto cams = cameras();
  if (index >= cams.size()) {
    if (error) *error = kErrFileNotFound;
    return nullptr;
  }
  auto cam = cams[index];
  {
    std::lock_guard l(cam->state().m);
    if (cam->state().open) {
      if (error) *error = kErrAccessDenied;
      return nullptr;
    }
    if (cam->state().gone) {
      if (error) *error = kErrFileNotFound;
      return nullptr;
    }
  }
  if (error) *error = kOk;
  return std::make_unique<SimDevice>(cam);
}

}  // namespace kusb::sim
