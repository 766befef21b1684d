// The engine's C entries: process life and enumeration here, the rest forwarded to the connection.
#include "outside/corvane/corvane.h"

#include <QDateTime>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "outside/corvane/broadcast_source.h"
#include "outside/corvane/connection.h"
#include "outside/corvane/dialogs.h"
#include "platform/base/library.h"
#include "platform/base/settings_store.h"
#include "platform/ui/dialog.h"
#include "platform/ui/translation.h"
#include "platform/ui/window.h"

namespace {

// The camera SDK's enumeration entry: display name and id of 64 UTF-16 units, the model's record.
struct SdkDeviceV2 {
  // A name or id that fills all 64 units has no terminator, so both arrays are read with a bound
  // of 64.
  char16_t displayname[64];
  char16_t id[64];
  const void* model;
};
// Two arrays of 128 bytes and an 8-byte pointer make 264. The library writes an array of these
// records, so another size would shift the second and later ones.
static_assert(sizeof(SdkDeviceV2) == 264);
// The enumeration entry is given no capacity, so the arrays handed to it must have room for this
// many records, and the count it returns is cut to this before use.
constexpr unsigned kSdkMaxDevices = 16;
using SdkEnumV2 = unsigned (*)(SdkDeviceV2 devices[kSdkMaxDevices]);

// Size of the callers' buffer260 parameters, terminator included: a path of up to 259 units fits
// whole.
constexpr std::size_t kPathUnits = 260;
constexpr std::size_t kPropertyTextUnits = 32;

// How often the device watcher compares the attached devices with the last list.
constexpr auto kWatchInterval = std::chrono::milliseconds(1500);

// Process-wide state beside corvane::globals(): the table of connections, the device watcher and
// the opener threads. Each of the three has a mutex of its own, and none of the code here holds
// two of them at once.
struct Engine {
  bool markers = false;
  // Null when no camera library was loaded or it has no such entry. It is set before the watcher
  // starts and cleared after the watcher is joined, so that thread reads it without a lock.
  SdkEnumV2 enum_v2 = nullptr;
  std::thread watcher;
  std::mutex watch_mutex;
  std::condition_variable watch_cv;
  // Written under watch_mutex, so the watcher cannot miss the change between testing its condition
  // and going to sleep.
  bool watch_quit = false;
  std::mutex connections_mutex;
  // The handles given to callers are these pointers. Membership decides whether a handle may be
  // used, so a connection is taken out before it is freed.
  std::set<CorvaneConnection*> connections;
  std::u16string factory_note;
  // Threads opening connections (corvane_start_async); joined once done, and all at the end.
  struct Opener {
    std::thread thread;
    // Shared by the thread and this entry: the entry may move when the vector grows, while the
    // flag the thread sets at its end stays where it is.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex openers_mutex;
  std::vector<Opener> openers;
};
// A function-local static, built at the first call; the language guarantees that two threads
// calling at once get one finished object.
Engine& engine() {
  static Engine e;
  return e;
}

// Copies at most max units and adds a terminator, so an id filling all 64 units becomes a block of
// 65. The block comes from malloc and is released with std::free. Null means memory ran out; s
// itself must not be null.
char16_t* dup_bounded(const char16_t* s, std::size_t max) {
  std::size_t n = 0;
  while (n < max && s[n]) ++n;  // the SDK's fields need not be terminated
  auto* out = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  std::memcpy(out, s, n * sizeof(char16_t));
  out[n] = 0;
  return out;
}

// Cuts the text to fit and terminates it: 300 units into a buffer of 260 leave 259 and the zero.
// False means nothing was copied, which covers an empty text as well as a missing buffer, so
// callers can report an empty path as a failure.
bool copy_out(const std::u16string& s, char16_t* buffer, std::size_t units) {
  if (!buffer || units == 0) return false;
  const std::size_t n = std::min(s.size(), units - 1);
  std::memcpy(buffer, s.data(), n * sizeof(char16_t));
  buffer[n] = 0;
  return n > 0;
}

// Connections the engine made and has not freed: calls with any other handle are refused.
bool live(HCorvane h) {
  // The handle is compared with the table's entries and not followed, so one that was already
  // stopped can be tested without touching its memory.
  if (!h) return false;
  std::lock_guard lock(engine().connections_mutex);
  return engine().connections.count(h) != 0;
}
// Null for an unknown handle, for a connection with no source yet and for one whose open still
// runs. Callers treat the three alike, which keeps every call made through here out of a half-open
// source.
corvane::Source* src(HCorvane h) { return live(h) ? h->source() : nullptr; }

// Frees a connection taken out of the table, or leaves that to the opener running on it.
void release_connection(CorvaneConnection* c) {
  // The connection must already be out of the table, or another call could still find it. With an
  // open running, abandon_open hands ownership to the opener thread, which deletes the object when
  // start returns; deleting here too would free it twice.
  if (!c->abandon_open()) delete c;
}

// Collects the threads under the lock and joins them after it is released, so a slow join does not
// hold up a new open being listed. Without all, just the threads whose flag is set are taken and
// the joins are short; with all, the call waits for opens still running.
void join_finished_openers(bool all) {
  std::vector<std::thread> ending;
  {
    std::lock_guard lock(engine().openers_mutex);
    auto& list = engine().openers;
    for (auto it = list.begin(); it != list.end();) {
      if (all || it->done->load()) {
        ending.push_back(std::move(it->thread));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (std::thread& t : ending) t.join();
}

// Creates the connection and enters it in the table, which makes its handle valid. Nothing is
// opened yet: corvane_start or corvane_start_async does that. Null comes back before corvane_init,
// for an empty id and when memory runs out.
HCorvane make_connection(std::uint64_t frame, std::uint64_t view, int kind, std::u16string id, std::u16string name) {
  if (!corvane::globals().started || id.empty()) return nullptr;
  auto* c = new (std::nothrow) CorvaneConnection(frame, view, kind, std::move(id), std::move(name));
  if (!c) return nullptr;
  std::lock_guard lock(engine().connections_mutex);
  engine().connections.insert(c);
  return c;
}

// Common path of the get, put and range entries of the three property families. The family and the
// operation go to the source, which decides what the number means.
int family_call(HCorvane h, int family, corvane::PropOp op, int number, std::int32_t* a, std::int32_t* b,
                std::int32_t* c) {
  corvane::Source* s = src(h);
  if (!s) return kCorvaneInvalidArg;
  // Get and Range write their result through a. Put reads from it, and its callers pass the
  // address of their own argument, so it cannot be null there. The range entries check b and c
  // themselves.
  if (op != corvane::PropOp::Put && !a) return kCorvaneInvalidArg;
  return s->property(family, op, number, a, b, c);
}

// The folder set in the settings, else one named after the product in the user's documents. The
// folder need not exist: corvane_start_capture_micro creates it before recording.
std::u16string record_folder() {
  auto& store = kbase::SettingsStore::instance();
  // Without a settings root the text stays empty, which leads to the same default as a key that
  // was not set.
  std::u16string dir = store.has_root() ? store.GetProfileString(u"Record", u"Path", u"") : std::u16string();
  if (dir.empty()) {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    dir = (docs + u'/' + QString::fromStdU16String(corvane::globals().product)).toStdU16String();
  }
  return dir;
}

// The microscope edition's own naming of recordings.
corvane::RecordFileOptions engine_record_options() {
  // Without a settings root the defaults of RecordFileOptions are returned unchanged.
  corvane::RecordFileOptions o;
  auto& store = kbase::SettingsStore::instance();
  if (!store.has_root()) return o;
  o.prefix = QString::fromStdU16String(store.GetProfileString(u"RecordEngine", u"Prefix", u"")).trimmed();
  // A stored prefix is a name part only: nothing in it can lead the file out of its folder.
  o.prefix.remove(QRegularExpression(QStringLiteral("[<>:\"/\\\\|?*]")));
  const int types = static_cast<int>(corvane::record_types().size());
  o.type = store.GetProfileInt(u"RecordEngine", u"Type", 0);
  // The type is later used as an index into record_types(), so a stored number outside the list
  // must not get through: with three types, a stored 3 or -1 becomes 0.
  if (o.type < 0 || o.type >= types) o.type = 0;
  return o;
}

// Does nothing without a settings root. The recording being started still follows the user's
// choice, since the caller goes on with its own copy of the options.
void store_engine_record_options(const corvane::RecordFileOptions& o) {
  auto& store = kbase::SettingsStore::instance();
  if (!store.has_root()) return;
  store.WriteProfileString(u"RecordEngine", u"Prefix", o.prefix.toStdU16String());
  store.WriteProfileInt(u"RecordEngine", u"Type", o.type);
}

// The network cameras the user keeps (section "NetworkCamera", "Address1".."Address16"): network
// cameras announce nothing, so their addresses are listed rather than found. Only network
// addresses; the name is the host (and port).
constexpr char16_t kNetworkSection[] = u"NetworkCamera";
constexpr int kMaxNetworkCameras = 16;
// Gives pairs of id and shown name. Empty entries, entries without a scheme and entries of other
// schemes are passed over, so gaps in the numbering do no harm. The scheme is compared exactly, in
// lower case.
std::vector<std::pair<std::u16string, std::u16string>> network_cameras() {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  auto& store = kbase::SettingsStore::instance();
  if (!store.has_root()) return out;
  for (int i = 1; i <= kMaxNetworkCameras; ++i) {
    const std::u16string address =
        store.GetProfileString(kNetworkSection, u"Address" + corvane::to_utf16(std::to_string(i)), u"");
    const std::size_t scheme = address.find(u"://");
    if (address.empty() || scheme == std::u16string::npos) continue;
    const std::u16string kind = address.substr(0, scheme);
    if (kind != u"rtsp" && kind != u"http" && kind != u"https") continue;
    // Skips the three characters of the separator: for rtsp it is found at 4, so the host part
    // starts at 7.
    std::u16string host = address.substr(scheme + 3);
    // Cuts the path off. With no slash, find gives npos and substr keeps the whole text.
    host = host.substr(0, host.find(u'/'));
    // The last @ is searched for, because a password may hold one itself; what follows the last is
    // the host and port.
    if (const std::size_t at = host.rfind(u'@'); at != std::u16string::npos)
      host = host.substr(at + 1);  // no login shown
    // The id keeps the full address, login included, as it is what the connection is later made
    // with. Just the shown name is shortened, and an address with an empty host is shown whole.
    out.emplace_back(address, host.empty() ? address : host);
  }
  return out;
}

// Ids of everything attached now: native cameras and V4L2 capture nodes.
std::set<std::u16string> attached_ids() {
  // Listed network cameras are left out: their addresses come from the settings, so they neither
  // appear nor vanish by being plugged in.
  std::set<std::u16string> ids;
  if (SdkEnumV2 fn = engine().enum_v2) {
    SdkDeviceV2 found[kSdkMaxDevices] = {};
    // The library's count may exceed the array, and reading past it would take unrelated memory
    // for devices.
    const unsigned n = std::min(fn(found), kSdkMaxDevices);
    for (unsigned i = 0; i < n; ++i) {
      std::size_t len = 0;
      while (len < 64 && found[i].id[len]) ++len;
      // Built from pointer and length, because an id of 64 units has no terminator to stop at.
      ids.emplace(found[i].id, len);
    }
  }
  for (const auto& [path, card] : corvane::enumerate_v4l2()) ids.insert(corvane::to_utf16(path));
  return ids;
}

// Tells the main frame when a camera comes or goes, so its list is scanned again.
void watch_devices() {
  // Body of the watcher thread, started by corvane_init and ended by corvane_fini through
  // watch_quit. It compares whole sets of ids, so swapping one camera for another is noticed
  // though the count stays the same. A camera removed and put back between two scans goes unseen.
  Engine& e = engine();
  // The first list is a baseline taken without a message; the frame hears of changes after this
  // point.
  std::set<std::u16string> last = attached_ids();
  std::unique_lock lock(e.watch_mutex);
  // With the condition given, wait_for returns false when the interval runs out, which leads to a
  // scan, and true once watch_quit is set, which ends the loop without waiting out the rest of the
  // interval.
  while (!e.watch_cv.wait_for(lock, kWatchInterval, [&] { return e.watch_quit; })) {
    // Enumerating can take a while, so it runs without the lock and corvane_fini can set
    // watch_quit meanwhile. The lock is taken again below because wait_for must be entered with it
    // held.
    lock.unlock();
    std::set<std::u16string> now = attached_ids();
    if (now != last) {
      auto& g = corvane::globals();
      corvane::post(g.frame_window, g.rescan_msg);
      // Remembering the new list gives one message per change instead of one at every scan.
      last = std::move(now);
    }
    lock.lock();
  }
}

// A text of the program's language, or the engine's English one.
QString engine_text(std::u16string_view key, const char16_t* english) {
  // An empty translation counts as missing. The English text must be terminated, since
  // QString::fromUtf16 is given no length.
  const QString t = ui::translated_text(key);
  return t.isEmpty() ? QString::fromUtf16(english) : t;
}

QWidget* owner_widget(std::uint64_t window) {
  // Dialogs are owned by the top-level window around the given one. An unknown handle gives null,
  // and the dialog then gets no owner.
  ui::Window* w = ui::from_handle(static_cast<ui::Hwnd>(window));
  return w ? w->widget()->window() : nullptr;
}

QString fourcc_text(std::uint32_t f) {
  // The first character sits in the lowest byte: 0x32595559 gives 0x59, 0x55, 0x59, 0x32, which
  // reads YUY2. Zero means no format is known and is shown as a dash.
  if (!f) return QStringLiteral("-");
  QString s;
  for (int i = 0; i < 4; ++i) s += QChar(char16_t((f >> (8 * i)) & 0xFF));
  return s;
}

// What the diagnosis window shows: the engine, the devices attached, and the connection.
QStringList diagnosis_lines(HCorvane h) {
  // The handle must be null or already checked with live(), as it is followed below. Null gives
  // the part about the engine and the attached devices alone.
  const corvane::Globals& g = corvane::globals();
  QStringList lines;
  auto line = [&](std::u16string_view key, const char16_t* english, const QString& value) {
    lines << engine_text(key, english) + QStringLiteral(": ") + value;
  };
  line(u"ids_diagsdk", u"Camera library",
       g.sdk ? QString::fromStdString(g.sdk_prefix) : engine_text(u"ids_diagnone", u"none"));
  {
    // The lock covers just the count. The device scan that follows may be slow, and handle checks
    // on other threads would wait for it.
    std::lock_guard lock(engine().connections_mutex);
    line(u"ids_diagconnections", u"Connections", QString::number(engine().connections.size()));
  }
  const std::set<std::u16string> ids = attached_ids();
  line(u"ids_diagdevices", u"Devices attached", QString::number(ids.size()));
  for (const std::u16string& id : ids) lines << QStringLiteral("    ") + QString::fromStdU16String(id);
  if (!h) return lines;
  // Indexed by the state's number, so the order must follow the values of the kCorvaneState
  // constants. A state outside the four is shown as a question mark.
  static constexpr const char16_t* kStates[] = {u"idle", u"running", u"paused", u"stopped"};
  const int state = h->state();
  line(u"ids_diagsource", u"Source", QString::fromStdU16String(h->source_name()));
  line(u"ids_diagstate", u"State", QString::fromUtf16(state >= 0 && state < 4 ? kStates[state] : u"?"));
  int w = 0, hh = 0;
  corvane::Source* s = h->source();
  // While an open runs the source is null, so the size and format lines are left out; the counters
  // below come from the connection and are listed all the same.
  if (s && s->size(w, hh)) line(u"ids_diagsize", u"Frame size", QStringLiteral("%1 x %2").arg(w).arg(hh));
  if (s) line(u"ids_diagformat", u"Pixel format", fourcc_text(s->fourcc()));
  line(u"ids_diagframes", u"Frames", QString::number(h->frames_shown()));
  line(u"ids_diagrate", u"Frame rate", QString::number(h->measured_fps(), 'f', 1));
  if (h->recording()) {
    line(u"ids_diagrecording", u"Recording", QString::fromStdU16String(h->record_path()));
    line(u"ids_diagrecorded", u"Frames recorded",
         QStringLiteral("%1 (%2 KiB)").arg(h->frame_count()).arg(h->file_kib()));
  }
  return lines;
}

}  // namespace

namespace corvane {
// The codec dialog's settings, beside the engine's file options.
H264Options stored_h264_options() {
  // The struct's own defaults serve as fallbacks, so a key that was not stored keeps its default.
  // The result is clamped because the settings may hold numbers that no dialog produced.
  H264Options o;
  auto& store = kbase::SettingsStore::instance();
  if (!store.has_root()) return o;
  o.preset = store.GetProfileInt(u"RecordEngine", u"H264Preset", o.preset);
  o.rate_control = store.GetProfileInt(u"RecordEngine", u"H264RateControl", o.rate_control);
  o.crf = store.GetProfileInt(u"RecordEngine", u"H264Quality", o.crf);
  o.bitrate_kbps = store.GetProfileInt(u"RecordEngine", u"H264Bitrate", o.bitrate_kbps);
  o.key_interval = store.GetProfileInt(u"RecordEngine", u"H264KeyInterval", o.key_interval);
  return o.clamped();
}

void store_h264_options(const H264Options& in) {
  auto& store = kbase::SettingsStore::instance();
  if (!store.has_root()) return;
  // Clamped before writing too, so the settings receive the same values that stored_h264_options
  // would give back.
  const H264Options o = in.clamped();
  store.WriteProfileInt(u"RecordEngine", u"H264Preset", o.preset);
  store.WriteProfileInt(u"RecordEngine", u"H264RateControl", o.rate_control);
  store.WriteProfileInt(u"RecordEngine", u"H264Quality", o.crf);
  store.WriteProfileInt(u"RecordEngine", u"H264Bitrate", o.bitrate_kbps);
  store.WriteProfileInt(u"RecordEngine", u"H264KeyInterval", o.key_interval);
}
}  // namespace corvane

extern "C" {

// Starts the engine once: 1 when this call did it, 0 when it was already running, in which case
// the new arguments are ignored. corvane_fini undoes it, after which it may be called again. The
// unnamed parameters are not used.
int corvane_init(kbase::Hive root, const char16_t* company, const char16_t* product, const char16_t*,
                 const char16_t* camera_sdk_library, const char* camera_sdk_prefix,
                 const char16_t* network_camera_library, std::uint32_t event_msg, std::uint32_t format_msg,
                 std::uint32_t capture_state_msg, std::uint32_t dark_field_msg, std::uint32_t new_frame_msg,
                 int network_cameras, int astronomy, std::uint64_t frame_window, std::uint32_t rescan_msg, int, int,
                 int rgb_gain, std::uint32_t refresh_dialogs_msg, std::uint32_t camera_name_msg,
                 CorvaneTriggerCallback trigger, CorvaneWaitCallback wait) {
  auto& g = corvane::globals();
  if (g.started) return 0;
  // Set first, since make_connection and corvane_enum_device refuse to work without it.
  g.started = true;
  g.root = root;
  g.company = company ? company : u"";
  g.product = product ? product : u"";
  g.event_msg = event_msg;
  g.format_msg = format_msg;
  g.state_msg = capture_state_msg;
  g.dark_msg = dark_field_msg;
  g.frame_msg = new_frame_msg;
  g.refresh_msg = refresh_dialogs_msg;
  g.name_msg = camera_name_msg;
  g.frame_window = frame_window;
  g.rescan_msg = rescan_msg;
  g.astronomy = astronomy != 0;
  g.rgb_gain = rgb_gain != 0;
  g.trigger = trigger;
  g.wait = wait;
  // The engine holds its own reference to the camera SDK, as the program does.
  if (camera_sdk_library) g.sdk = kbase::load_library(std::u16string_view(camera_sdk_library));
  g.sdk_prefix = camera_sdk_prefix ? camera_sdk_prefix : "Quilmar";
  if (g.sdk) {
    // The entry's name is built from the prefix, as in prefix plus _EnumV2. A library without it
    // is tried for DllEnumV2, and if that is missing too, enum_v2 stays null and native cameras
    // are not enumerated.
    engine().enum_v2 = kbase::get_proc_as<SdkEnumV2>(g.sdk, (g.sdk_prefix + "_EnumV2").c_str());
    if (!engine().enum_v2) engine().enum_v2 = kbase::get_proc_as<SdkEnumV2>(g.sdk, "DllEnumV2");
  }
  // The network-camera library too: the handles it gives are the program's camera objects.
  if (network_camera_library) g.net = kbase::load_library(std::u16string_view(network_camera_library));
  g.network_cameras = network_cameras != 0;
  // The watcher has something to do just when there is a window and a message to post to it. It
  // starts last, because it reads the enumeration entry and the globals set above.
  if (frame_window && rescan_msg) {
    engine().watch_quit = false;
    engine().watcher = std::thread(watch_devices);
  }
  return 1;
}

// Shuts down in an order that matters: handles become invalid, the watcher ends, connections are
// released, openers are joined, and then the libraries go, since the threads before may still be
// running code inside them.
void corvane_fini() {
  auto& g = corvane::globals();
  std::set<CorvaneConnection*> left;
  {
    std::lock_guard lock(engine().connections_mutex);
    // Swapping empties the table in one step, so live() refuses the old handles from here on,
    // while the connections are freed below without holding the lock.
    left.swap(engine().connections);
  }
  {
    std::lock_guard lock(engine().watch_mutex);
    engine().watch_quit = true;
  }
  engine().watch_cv.notify_all();
  // The watcher may be in the middle of a scan, in which case this waits for the scan to end. It
  // must be over before the camera library is unloaded.
  if (engine().watcher.joinable()) engine().watcher.join();
  for (CorvaneConnection* c : left) release_connection(c);  // stops each, so nothing is posted afterwards
  join_finished_openers(true);                              // before the libraries they may be in go
  if (g.sdk) kbase::free_library(g.sdk);
  g.sdk = nullptr;
  if (g.net) kbase::free_library(g.net);
  g.net = nullptr;
  g.network_cameras = false;
  g.started = false;
  g.trigger = nullptr;
  g.wait = nullptr;
  g.frame_window = 0;
  // The address lay in the library that was just freed; cleared so that no later enumeration calls
  // it.
  engine().enum_v2 = nullptr;
}

int corvane_initialized() { return corvane::globals().started ? 1 : 0; }

// Returns one block with native cameras first, then network cameras, then video devices, closed by
// an entry whose id is null. The caller frees it with corvane_free_dsvi. Null means no device, no
// memory or an engine not started.
CorvaneDevice* corvane_enum_device(const char16_t* filter) {
  Engine& e = engine();
  if (!corvane::globals().started) return nullptr;
  std::vector<std::pair<std::u16string, std::u16string>> native, video;
  if (e.enum_v2) {
    SdkDeviceV2 found[kSdkMaxDevices] = {};
    unsigned n = e.enum_v2(found);
    if (n > kSdkMaxDevices) n = kSdkMaxDevices;
    for (unsigned i = 0; i < n; ++i) {
      // A device without an id could not be opened, as make_connection refuses an empty one.
      if (!found[i].id[0]) continue;
      char16_t* id = dup_bounded(found[i].id, 64);
      char16_t* name = dup_bounded(found[i].displayname, 64);
      // The bounded copies serve to get terminated text into the strings and are freed at once,
      // also when one of the two failed: std::free accepts null.
      if (id && name) native.emplace_back(id, name);
      std::free(id);
      std::free(name);
    }
  }
  const std::u16string f = filter ? filter : u"";
  for (const auto& [path, card] : corvane::enumerate_v4l2()) {
    std::u16string id = corvane::to_utf16(path), name = corvane::to_utf16(card);
    // The filter applies to video devices alone. It keeps a device when the text occurs in its
    // path or its name, with case respected; an empty filter keeps them all.
    if (!f.empty() && id.find(f) == std::u16string::npos && name.find(f) == std::u16string::npos) continue;
    video.emplace_back(std::move(id), std::move(name));
  }
  std::vector<std::pair<std::u16string, std::u16string>> network;
  // Network cameras are offered when the caller allowed them and their library was loaded; the
  // settings alone are not enough.
  if (corvane::globals().network_cameras && corvane::globals().net) network = network_cameras();
  const std::size_t total = native.size() + video.size() + network.size();
  if (total == 0) return nullptr;
  // One zeroed entry more than there are devices: three devices take four entries, and the last,
  // with its null id, ends the list.
  auto* out = static_cast<CorvaneDevice*>(std::calloc(total + 1, sizeof(CorvaneDevice)));
  if (!out) return nullptr;
  std::size_t k = 0;
  auto add = [&](const std::u16string& id, const std::u16string& name, std::int32_t kind) {
    out[k].id = dup_bounded(id.c_str(), id.size());
    out[k].name = dup_bounded(name.c_str(), name.size());
    out[k].kind = kind;
    // When a copy fails the slot is cleared and k stays, so the next device takes the same slot. A
    // gap would look like the end of the list, and the entries after it would not be freed.
    if (!out[k].id || !out[k].name) {
      std::free(out[k].id);
      std::free(out[k].name);
      out[k] = {};
      return;
    }
    ++k;
  };
  for (const auto& [id, name] : native) add(id, name, kCorvaneNative);
  for (const auto& [id, name] : network) add(id, name, kCorvaneNetwork);
  for (const auto& [id, name] : video) add(id, name, kCorvaneVideoDevice);
  // Reached when there were devices but not one of them could be copied.
  if (k == 0) {
    std::free(out);
    return nullptr;
  }
  return out;
}

// Takes a list from corvane_enum_device. It walks to the entry with the null id, so the caller
// must leave the ids as they were given.
void corvane_free_dsvi(CorvaneDevice* devices) {
  if (!devices) return;
  for (CorvaneDevice* d = devices; d->id; ++d) {
    std::free(d->id);
    std::free(d->name);
  }
  std::free(devices);
}

void corvane_usb3_sam(const char16_t*) {}
void corvane_factorymode(int on) { corvane::globals().factory_mode = on ? 1 : 0; }
std::uint32_t corvane_get_framerate() { return corvane::globals().frame_rate_percent.load(); }
void corvane_set_framerate(std::uint32_t percent) {
  // A value above 10000 is ignored and the previous one stays in force.
  if (percent <= 10000) corvane::globals().frame_rate_percent = percent;
}
int corvane_get_demosaic() { return corvane::globals().demosaic.load(); }
void corvane_put_demosaic(int method) {
  if (method >= 0 && method <= 3) corvane::globals().demosaic = method;
}

// ---- connections -------------------------------------------------------------------------------

HCorvane corvane_device(std::uint64_t frame_window, std::uint64_t view_window, const CorvaneSource* source) {
  if (!source || !source->id) return nullptr;
  const int kind = source->kind;
  if (kind != kCorvaneNative && kind != kCorvaneNetwork && kind != kCorvaneVideoDevice && kind != kCorvaneBroadcast &&
      kind != kCorvaneStream)
    return nullptr;
  // The strings are copied into the connection, so the caller's record may go after the call. A
  // missing name becomes an empty one.
  return make_connection(frame_window, view_window, kind, source->id, source->name ? source->name : u"");
}

HCorvane corvane_file(std::uint64_t frame_window, std::uint64_t view_window, const char16_t* path) {
  if (!path) return nullptr;
  // The path serves both as the id the source is opened by and as the name shown.
  return make_connection(frame_window, view_window, kCorvaneFile, path, path);
}

int corvane_start(HCorvane h, std::uint64_t frame_window, std::uint32_t still_msg, int trigger, int, int, int family) {
  if (!live(h)) return kCorvaneInvalidArg;
  return h->start(frame_window, still_msg, trigger, family);
}

int corvane_start_async(HCorvane h, std::uint64_t frame_window, std::uint32_t still_msg, int trigger, int still_match,
                        int retry, int family, std::uint32_t done_msg) {
  // A zero done_msg is refused because the outcome is reported by that message alone.
  if (!live(h) || !done_msg) return kCorvaneInvalidArg;
  // One open per connection: a second is refused while the first runs and also once a source is
  // there.
  if (h->opening() || h->source()) return kCorvaneWrongState;
  // Finished openers are joined here, at the next open, so the list does not grow with every
  // connection opened.
  join_finished_openers(false);
  // Marked before the thread exists, so source() is null from this moment and a release arriving
  // before the thread runs already finds an open to abandon.
  h->begin_open();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([h, frame_window, still_msg, trigger, still_match, retry, family, done_msg, done] {
    (void)still_match;
    (void)retry;
    const int r = h->start(frame_window, still_msg, trigger, family);
    // end_open settles who owns the connection. When it was released meanwhile, the thread deletes
    // it and posts nothing, since the receiver would get a handle that is gone.
    if (h->end_open()) {
      delete h;  // released while opening: nobody else holds it
    } else {
      corvane::post(frame_window, done_msg, reinterpret_cast<std::uintptr_t>(h), r);
    }
    *done = true;
  });
  // The thread may have ended before it is listed. Its flag is then already set, and the next open
  // or corvane_fini joins it.
  std::lock_guard lock(engine().openers_mutex);
  engine().openers.push_back({std::move(t), std::move(done)});
  // Zero says that the open began. Whether it succeeded comes later with done_msg, which carries
  // the handle and the result of start.
  return 0;
}

int corvane_opening(HCorvane h) { return live(h) && h->opening() ? 1 : 0; }

void corvane_stop(HCorvane h) {
  {
    std::lock_guard lock(engine().connections_mutex);
    // Erasing under the lock makes one call the owner: if the same handle is stopped twice, the
    // second finds nothing to erase and returns.
    if (!h || !engine().connections.erase(h)) return;
  }
  // Done after the lock is released, so that ending one connection does not hold up handle checks
  // for the others. With an open still running this returns without waiting for it.
  release_connection(h);
}

void corvane_notify(HCorvane h, int code, int) {
  // A network camera's event that the view hands back: the engine has no further use for it.
  (void)h;
  (void)code;
}

int corvane_get_state(HCorvane h) { return live(h) ? h->state() : kCorvaneStateIdle; }
int corvane_set_state(HCorvane h, int state) { return live(h) ? h->set_state(state) : kCorvaneInvalidArg; }
// Acts on a single change, from running to paused. Any other state asked of a live connection
// returns 0 and changes nothing.
int corvana_update_state(HCorvane h, int state) {
  if (!live(h)) return kCorvaneInvalidArg;
  // After a step the file is paused whatever it was doing.
  if (state == kCorvaneStatePaused && h->state() == kCorvaneStateRunning) return h->set_state(state);
  return 0;
}

int corvane_fpreviewing(HCorvane h) {
  // A paused connection still counts as previewing; an idle or stopped one does not.
  return live(h) && (h->state() == kCorvaneStateRunning || h->state() == kCorvaneStatePaused) ? 1 : 0;
}
int corvane_fcapturing(HCorvane h) { return live(h) && h->recording() ? 1 : 0; }
int corvane_fbroadcasting(HCorvane h) { return live(h) && h->broadcasting() ? 1 : 0; }
int corvane_fsource(HCorvane h) { return live(h) && h->source() ? 1 : 0; }
int corvane_fdialog(HCorvane h) { return src(h) ? src(h)->has_dialog() : 0; }
int corvane_dialog(HCorvane h, int index) {
  corvane::Source* s = src(h);
  if (!s) return kCorvaneInvalidArg;
  // The device's properties are its only dialog here; the format is chosen in the camera pane.
  if (index != 0 || !(s->has_dialog() & corvane::kDialogProperties)) return kCorvaneNotImpl;
  std::vector<corvane::DeviceControl> controls = s->controls();
  if (controls.empty()) return kCorvaneNotImpl;
  const QString title = engine_text(u"ids_deviceproperties", u"Properties");
  corvane::run_property_dialog(
      title, std::move(controls), [s](std::uint32_t id, int v) { return s->set_control(id, v); },
      owner_widget(h->view_window()));
  return 0;
}

int corvane_diagnose(HCorvane h, std::uint64_t owner) {
  // No handle at all is allowed and gives the engine's part of the report, while a handle that is
  // no longer valid is an error.
  if (h && !live(h)) return kCorvaneInvalidArg;
  // A native camera keeps a name of its own: the frame is asked to rename it (the camera-name message).
  const auto& g = corvane::globals();
  // Renaming needs a native camera that is open and a message to ask the frame with. Otherwise the
  // dialog is shown without that choice and its result is ignored.
  const bool can_rename = h && h->kind() == kCorvaneNative && g.name_msg && h->source();
  if (corvane::run_diagnosis_dialog(diagnosis_lines(h), can_rename, owner_widget(owner)) && can_rename)
    corvane::post(h->frame_window(), g.name_msg);
  return 0;
}

int corvane_device_node(HCorvane h, char* buffer, int size) {
  corvane::Source* s = src(h);
  const char* node = s ? s->device_node() : nullptr;
  if (!node || !buffer || size <= 0) return 0;
  const int n = static_cast<int>(std::strlen(node));
  // A node that does not fit is refused rather than cut, since a shortened path could name another
  // device. A node of 12 characters needs a size of 13 for the terminator.
  if (n >= size) return 0;
  std::memcpy(buffer, node, static_cast<std::size_t>(n) + 1);
  return 1;
}

void* corvane_get_interface(HCorvane h, const GUID* iid) {
  // Just the request without an interface id is served, with the source's camera object; a
  // specific id gets null.
  if (iid) return nullptr;
  corvane::Source* s = src(h);
  return s ? s->camera_object() : nullptr;
}

// ---- drawing -----------------------------------------------------------------------------------

int corvane_draw_gdi(HCorvane h, QPainter* painter, const RECT* dst, const RECT* src_rect, int, int) {
  if (!live(h) || !painter || !dst) return 0;
  return h->draw(*painter, *dst, src_rect);
}
// Drawing goes through corvane_draw_gdi. This entry and the two d2d ones below do no work.
int corvane_draw_buffered(HCorvane) { return 0; }
int corvane_draw_d2d(HCorvane, void*, const RECT*, int, int) { return kCorvaneNotImpl; }
void corvane_fini_d2d(HCorvane) {}
std::uint32_t corvane_drain_frames(HCorvane h) { return live(h) ? h->drain() : 0; }

// ---- sizes, formats, region -------------------------------------------------------------------

namespace {
// Copies the source's list into a malloc block the caller owns and frees with
// corvane_free_capability. The list pointer is cleared first, so after a result of 0 it is null
// unless list itself was null, and freeing it is harmless.
int capability_list(HCorvane h, CorvaneCapability** list, bool still) {
  if (!list) return 0;
  *list = nullptr;
  corvane::Source* s = src(h);
  if (!s) return 0;
  const std::vector<CorvaneCapability> caps = s->capabilities(still);
  if (caps.empty()) return 0;
  auto* out = static_cast<CorvaneCapability*>(std::malloc(caps.size() * sizeof(CorvaneCapability)));
  if (!out) return 0;
  // Copied as raw bytes, so CorvaneCapability must stay a plain struct without owning members.
  std::memcpy(out, caps.data(), caps.size() * sizeof(CorvaneCapability));
  *list = out;
  return static_cast<int>(caps.size());
}
}  // namespace

int corvane_get_capability(HCorvane h, CorvaneCapability** list) { return capability_list(h, list, false); }
int corvane_get_stillimage_capability(HCorvane h, CorvaneCapability** list) { return capability_list(h, list, true); }
void corvane_free_capability(CorvaneCapability* list) { std::free(list); }

int corvane_video_size(HCorvane h, int* width, int* height) {
  if (!live(h) || !width || !height) return 0;
  // A frame that has arrived tells the true size of the picture. The source is asked just until
  // there is one, and on failure the two outputs are left untouched.
  if (corvane::FramePtr f = h->latest()) {
    *width = f->image.width();
    *height = f->image.height();
    return 1;
  }
  int w = 0, ht = 0;
  if (!h->source() || !h->source()->size(w, ht)) return 0;
  *width = w;
  *height = ht;
  return 1;
}

int corvane_stillimage_size(HCorvane h, int* width, int* height) {
  corvane::Source* s = src(h);
  if (!s || !width || !height) return 0;
  int w = 0, ht = 0;
  // A source without a still size of its own is answered for with its live size.
  if (!s->still_size(w, ht) && !s->size(w, ht)) return 0;
  *width = w;
  *height = ht;
  return 1;
}

int corvane_has_stillimage(HCorvane h) { return src(h) && src(h)->has_still() ? 1 : 0; }

int corvane_set_esize(HCorvane h, std::uint32_t index_or_size, int still) {
  corvane::Source* s = src(h);
  return s ? s->set_size(index_or_size, still != 0) : kCorvaneInvalidArg;
}

std::uint32_t corvane_get_fourcc(HCorvane h) { return src(h) ? src(h)->fourcc() : 0; }
int corvane_set_codec(HCorvane h, std::uint32_t fourcc) {
  return src(h) ? src(h)->set_fourcc(fourcc) : kCorvaneInvalidArg;
}

int corvane_get_roi(HCorvane h, int* x, int* y, int* width, int* height) {
  corvane::Source* s = src(h);
  if (!s || !x || !y || !width || !height) return kCorvaneInvalidArg;
  return s->get_roi(*x, *y, *width, *height);
}
int corvane_put_roi(HCorvane h, int x, int y, int width, int height) {
  corvane::Source* s = src(h);
  return s ? s->put_roi(x, y, width, height) : kCorvaneInvalidArg;
}

void corvane_reset(HCorvane h) {
  if (!live(h)) return;
  const RECT none{};
  // An empty rectangle with no window and no message ends the grey measurement; the other options
  // of the connection stay as they are.
  h->set_grey_measure(none, 0, 0);
}

// ---- stills and grabbing ----------------------------------------------------------------------

int corvane_can_grabber(HCorvane h, int format) { return live(h) && h->can_grab(format) ? 1 : 0; }
int corvane_can_grabber_stillimage(HCorvane h) { return live(h) && h->source() && h->has_frame() ? 1 : 0; }
int corvane_grabber_stillimage(HCorvane h, int action) { return live(h) ? h->request_still(action) : 0; }

int corvane_grabber(HCorvane h, void* dib, CorvaneFrameInfo* info, std::uint64_t pixel_bytes, int format, int still,
                    int, int, int, int) {
  return live(h) ? h->grab(dib, info, pixel_bytes, format, still != 0) : 0;
}

void corvane_put_capture(HCorvane h, int format) {
  // A format outside the range from kCorvaneRgb24 to kCorvaneRgb48 is ignored and the previous
  // choice stays.
  if (!live(h) || format < kCorvaneRgb24 || format > kCorvaneRgb48) return;
  h->capture_format = format;
  // The connection keeps the format even when no source is open; the source is told when there is
  // one.
  if (corvane::Source* s = src(h)) s->set_capture_format(format);
}

void corvane_put_trigger(HCorvane h, int mode, int run_state) {
  if (!live(h)) return;
  h->trigger_mode = mode;
  h->trigger_run = run_state;
  if (h->source()) h->source()->trigger(mode, run_state);
}

int corvane_get_pixel(HCorvane h, const POINT* points, int count, CorvanePixel* samples, std::uint16_t* max) {
  return live(h) ? h->pixels(points, count, samples, max) : kCorvaneInvalidArg;
}

// ---- recording ---------------------------------------------------------------------------------

int corvane_start_capture_astro(HCorvane h, const char16_t* path, std::uint32_t frame_limit, std::uint32_t time_limit) {
  // An empty path is refused here as a bad argument, before a recording is attempted.
  if (!live(h) || !path || !*path) return kCorvaneInvalidArg;
  return h->start_recording(path, frame_limit, time_limit);
}

// Makes up the file's path from the stored options, the time and, if wanted, a name the user
// types, then starts recording. Rename is read and written: non-zero asks for the name, and it is
// set to 0 when the user wants no more asking.
int corvane_start_capture_micro(HCorvane h, int quick, int* rename) {
  if (!live(h)) return kCorvaneInvalidArg;
  corvane::RecordFileOptions o = engine_record_options();
  if (!quick) {
    // Without quick recording the file options come first, as a short wizard.
    if (!corvane::run_record_file_dialog(o, owner_widget(h->view_window()))) return kCorvaneCancelled;
    store_engine_record_options(o);
  }
  const std::u16string dir = record_folder();
  std::error_code ec;
  // The form with an error code is used so that a folder which cannot be made does not throw out
  // of a C entry.
  std::filesystem::create_directories(std::filesystem::path(dir), ec);
  // The stamp counts whole seconds, so two recordings begun within one second propose the same
  // name; the loop below tells them apart.
  const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_qs);
  const QString ext = QString::fromUtf16(corvane::record_types()[static_cast<std::size_t>(o.type)].extension);
  QString name = o.prefix + stamp;
  if (rename && *rename) {
    // The name is asked for with the one proposed; "Do not ask again" hands the prompt's switch back.
    bool ask_again = true;
    if (!corvane::run_record_name_dialog(name, ask_again, owner_widget(h->view_window()))) return kCorvaneCancelled;
    if (!ask_again) *rename = 0;
  }
  const QString base = QString::fromStdU16String(dir) + u'/' + name;
  QString path = base + u'.' + ext;
  // Tries names until one is free: if x.ext exists, x(1).ext is tried, then x(2).ext. When the
  // test itself fails, exists reports false and the loop ends with the name at hand.
  for (unsigned n = 1; std::filesystem::exists(std::filesystem::path(path.toStdU16String()), ec); ++n)
    path = base + QStringLiteral("(%1).").arg(n) + ext;
  return h->start_recording(path.toStdU16String(), 0, 0);
}

int corvane_stop_capture(HCorvane h) { return live(h) ? h->stop_recording() : kCorvaneInvalidArg; }
// An unknown handle gives -1, which cannot be mistaken for an empty queue.
int corvane_capture_pending(HCorvane h) { return live(h) ? h->record_pending() : -1; }
int corvane_capture_discard(HCorvane h) { return live(h) ? h->discard_pending() : kCorvaneInvalidArg; }
std::int64_t corvane_lcapstarttime(HCorvane h) { return live(h) ? h->record_start_ms() : 0; }
std::uint32_t corvane_dwtimelimit(HCorvane h) { return live(h) ? h->time_limit() : 0; }
std::uint32_t corvane_dwframelimit(HCorvane h) { return live(h) ? h->frame_limit() : 0; }
std::uint32_t corvane_dwframecount(HCorvane h) { return live(h) ? h->frame_count() : 0; }
// In KiB, rounded down: 1500 bytes written are told as 1.
std::uint64_t corvane_filesize(HCorvane h) { return live(h) ? h->file_kib() : 0; }
int corvane_filepath(HCorvane h, char16_t* buffer260) {
  // Returns 0 also when no path is recorded yet, because copy_out reports an empty text as false.
  return live(h) && copy_out(h->record_path(), buffer260, kPathUnits) ? 1 : 0;
}
int corvane_record_dir(std::uint64_t, char16_t* buffer260, int, int) {
  return copy_out(record_folder(), buffer260, kPathUnits) ? 1 : 0;
}
// Nothing is stored when the user cancels. The result is the dialog's own code, IDOK or IDCANCEL,
// and not one of the engine's.
int corvane_record_options(std::uint64_t parent) {
  corvane::H264Options o = corvane::stored_h264_options();
  if (!corvane::run_record_codec_dialog(o, owner_widget(parent))) return static_cast<int>(ui::IDCANCEL);
  corvane::store_h264_options(o);
  return static_cast<int>(ui::IDOK);
}
int corvane_record_file_options(std::uint64_t parent) {
  corvane::RecordFileOptions o = engine_record_options();
  if (!corvane::run_record_file_dialog(o, owner_widget(parent))) return static_cast<int>(ui::IDCANCEL);
  // These are the options corvane_start_capture_micro reads, so what is chosen here also holds for
  // quick recordings, which show no dialog.
  store_engine_record_options(o);
  return static_cast<int>(ui::IDOK);
}
int corvane_record_dir_options(std::uint64_t parent) {
  QString folder = QString::fromStdU16String(record_folder());
  if (!corvane::run_record_dir_dialog(folder, owner_widget(parent))) return static_cast<int>(ui::IDCANCEL);
  auto& store = kbase::SettingsStore::instance();
  // The key record_folder reads, so the new folder applies from the next recording on.
  if (store.has_root()) store.WriteProfileString(u"Record", u"Path", folder.toStdU16String());
  return static_cast<int>(ui::IDOK);
}

// ---- broadcast ---------------------------------------------------------------------------------

}  // extern "C": the helpers below return C++ types

namespace {
constexpr std::size_t kBroadcastUnits = kCorvaneBroadcastSourceUnits;
constexpr char16_t kBroadcastSection[] = u"Broadcast";
// Address is where corvane_start_broadcast sends to; Source is where corvane_openbroadcat offers
// to receive from. They are stored apart, though both start from the same default.
constexpr char16_t kBroadcastAddress[] = u"Address";
constexpr char16_t kBroadcastSource[] = u"Source";
// Where a broadcast goes unless the settings say otherwise: a multicast group of this network only.
constexpr char16_t kDefaultBroadcastAddress[] = u"udp://239.255.42.42:5004?ttl=1";

std::u16string stored(const char16_t* key, const char16_t* fallback) {
  auto& store = kbase::SettingsStore::instance();
  return store.has_root() ? store.GetProfileString(kBroadcastSection, key, fallback) : std::u16string(fallback);
}
}  // namespace

extern "C" {

int corvane_openbroadcat(std::uint64_t owner, char16_t* buffer2048) {
  if (!buffer2048) return 0;
  // Emptied first, so the caller finds an empty text after a cancel or a refused address.
  buffer2048[0] = 0;
  // A broadcast is received like a stream: udp:// or rtp:// of the sender's address.
  const std::optional<std::u16string> a =
      corvane::run_broadcast_source_dialog(stored(kBroadcastSource, kDefaultBroadcastAddress), owner_widget(owner));
  // An address that leaves no room for the terminator is refused, because copy_out would cut it
  // and the caller would open a different one.
  if (!a || a->empty() || a->size() >= kBroadcastUnits) return 0;
  auto& store = kbase::SettingsStore::instance();
  // Remembered once it was accepted, and proposed the next time the dialog opens.
  if (store.has_root()) store.WriteProfileString(kBroadcastSection, kBroadcastSource, *a);
  copy_out(*a, buffer2048, kBroadcastUnits);
  return 1;
}

int corvane_start_broadcast(HCorvane h) {
  if (!live(h)) return kCorvaneInvalidArg;
  return h->start_broadcast(corvane::to_utf8(stored(kBroadcastAddress, kDefaultBroadcastAddress)));
}
int corvane_stop_broadcast(HCorvane h) { return live(h) ? h->stop_broadcast() : kCorvaneInvalidArg; }

// ---- playback ----------------------------------------------------------------------------------

int corvane_get_Speed(HCorvane h, int* value) {
  corvane::Source* s = src(h);
  if (!s || !value) return kCorvaneInvalidArg;
  return s->get_speed(*value);
}
int corvane_put_Speed(HCorvane h, int value) {
  corvane::Source* s = src(h);
  return s ? s->put_speed(value) : kCorvaneInvalidArg;
}
int corvane_step(HCorvane h) {
  corvane::Source* s = src(h);
  if (!s) return kCorvaneInvalidArg;
  const int r = s->step();
  // A step that worked pauses a running source, so the picture stays on the frame stepped to. A
  // failed step leaves the state alone.
  if (r >= 0 && h->state() == kCorvaneStateRunning) h->set_state(kCorvaneStatePaused);
  return r;
}
int corvane_get_seek(HCorvane h, std::int64_t* duration, std::int64_t*) {
  corvane::Source* s = src(h);
  std::int64_t d = 0;
  if (!s || !s->seekable(d)) return 0;
  if (duration) *duration = d;
  return 1;
}
std::int64_t corvane_get_pos(HCorvane h) { return src(h) ? src(h)->position() : -1; }
int corvane_set_pos(HCorvane h, std::int64_t position) {
  corvane::Source* s = src(h);
  if (!s) return kCorvaneInvalidArg;
  const int r = s->seek(position);
  // After a successful seek a file that had ended moves from stopped to paused; without this it
  // would still count as ended while showing the new frame.
  if (r >= 0) h->after_seek();
  return r;
}
int corvane_get_property(HCorvane h, char16_t* frames32, char16_t* rate32) {
  if (!live(h) || !frames32 || !rate32) return 0;
  const double fps = h->measured_fps();
  char rate[32];
  // One decimal, so 24.96 frames a second are shown as 25.0.
  std::snprintf(rate, sizeof rate, "%.1f", fps);
  copy_out(corvane::to_utf16(std::to_string(h->frames_shown())), frames32, kPropertyTextUnits);
  copy_out(corvane::to_utf16(rate), rate32, kPropertyTextUnits);
  return 1;
}

// ---- device properties -------------------------------------------------------------------------

int corvane_get_fbs(HCorvane h, int n, std::int32_t* v) {
  return family_call(h, kCorvaneFamilyFbs, corvane::PropOp::Get, n, v, nullptr, nullptr);
}
int corvane_put_fbs(HCorvane h, int n, std::int32_t v) {
  // Passes the address of this function's own copy of v, so the caller's variable cannot be
  // changed by the source.
  return family_call(h, kCorvaneFamilyFbs, corvane::PropOp::Put, n, &v, nullptr, nullptr);
}
int corvane_range_fbs(HCorvane h, int n, std::int32_t* a, std::int32_t* b, std::int32_t* c) {
  // All three outputs are checked here, since family_call looks at the first one alone.
  return a && b && c ? family_call(h, kCorvaneFamilyFbs, corvane::PropOp::Range, n, a, b, c) : kCorvaneInvalidArg;
}
int corvane_get_his(HCorvane h, int n, std::int32_t* v) {
  return family_call(h, kCorvaneFamilyHis, corvane::PropOp::Get, n, v, nullptr, nullptr);
}
int corvane_put_his(HCorvane h, int n, std::int32_t v) {
  return family_call(h, kCorvaneFamilyHis, corvane::PropOp::Put, n, &v, nullptr, nullptr);
}
int corvane_range_his(HCorvane h, int n, std::int32_t* a, std::int32_t* b, std::int32_t* c) {
  return a && b && c ? family_call(h, kCorvaneFamilyHis, corvane::PropOp::Range, n, a, b, c) : kCorvaneInvalidArg;
}
int corvane_get_sam(HCorvane h, int n, std::int32_t* v) {
  return family_call(h, kCorvaneFamilySam, corvane::PropOp::Get, n, v, nullptr, nullptr);
}
int corvane_put_sam(HCorvane h, int n, std::int32_t v) {
  return family_call(h, kCorvaneFamilySam, corvane::PropOp::Put, n, &v, nullptr, nullptr);
}
int corvane_range_sam(HCorvane h, int n, std::int32_t* a, std::int32_t* b, std::int32_t* c) {
  return a && b && c ? family_call(h, kCorvaneFamilySam, corvane::PropOp::Range, n, a, b, c) : kCorvaneInvalidArg;
}
int corvane_hist_sam(HCorvane h, CorvaneHistogramCallback, void*) {
  // The callback is not kept or called; the two codes just tell a live connection from an invalid
  // handle.
  return live(h) ? kCorvaneNotImpl : kCorvaneInvalidArg;
}

int corvane_get_flip(HCorvane h) { return live(h) ? h->flip.load() : 0; }
int corvane_put_flip(HCorvane h, int value, int mask) {
  if (!live(h)) return kCorvaneInvalidArg;
  const int m = mask & 3;
  // Changes the bits named by the mask and keeps the other: with flip at 1, value 2 and mask 2
  // give (1 & ~2) | 2, which is 3, so both directions are flipped.
  h->flip = (h->flip.load() & ~m) | (value & m);
  return 0;
}
int corvane_get_chrome(HCorvane h) { return live(h) ? h->grey.load() : 0; }
int corvane_put_chrome(HCorvane h, int grey) {
  if (!live(h)) return kCorvaneInvalidArg;
  h->grey = grey ? 1 : 0;
  return 0;
}
int corvane_get_negative(HCorvane h) { return live(h) ? h->negative.load() : 0; }
int corvane_put_negative(HCorvane h, int on) {
  if (!live(h)) return kCorvaneInvalidArg;
  h->negative = on ? 1 : 0;
  return 0;
}

// ---- dark field, flat field ---------------------------------------------------------------------

int corvane_is_dfc(HCorvane h) { return live(h) && h->dfc_on() ? 1 : 0; }
int corvane_has_dfc(HCorvane h) { return live(h) && h->dfc_has() ? 1 : 0; }
int corvane_dfc_enable(HCorvane h, int on) { return live(h) ? h->dfc_enable(on != 0) : kCorvaneInvalidArg; }
int corvane_dfc_capture(HCorvane h, int count) { return live(h) ? h->dfc_capture(count) : kCorvaneInvalidArg; }
// The null check must come before the call, as the parameter is a std::u16string and building one
// from null is undefined.
int corvane_dfc_import(HCorvane h, const char16_t* p) { return live(h) && p ? h->dfc_import(p) : kCorvaneInvalidArg; }
int corvane_dfc_export(HCorvane h, const char16_t* p) { return live(h) && p ? h->dfc_export(p) : kCorvaneInvalidArg; }
int corvane_ffc_import(HCorvane h, const char16_t* p) { return live(h) && p ? h->ffc_import(p) : kCorvaneInvalidArg; }
int corvane_ffc_export(HCorvane h, const char16_t* p) { return live(h) && p ? h->ffc_export(p) : kCorvaneInvalidArg; }

// ---- grey calibration --------------------------------------------------------------------------

int corvane_set_greycalibration(HCorvane h, const RECT* rect, std::uint64_t window, std::uint32_t msg) {
  if (!live(h)) return kCorvaneInvalidArg;
  // A missing rectangle becomes an empty one, the same value corvane_reset passes to end the
  // measurement.
  const RECT r = rect ? *rect : RECT{};
  return h->set_grey_measure(r, window, msg);
}

// Mean grey of a rectangle in a bottom-up bitmap, from 0 to 255 for all depths. Input it cannot
// measure also gives 0, the same as a black area, so a caller that must tell them apart has to
// check its arguments first.
double corvane_greycalibration(const void* pixels, int bits, int width, int height, const RECT* rect,
                               const RGBQUAD* colour_table) {
  if (!pixels || !rect || width <= 0 || height <= 0) return 0;
  if (bits == 8 && !colour_table) return 0;
  // Deep pictures of 30, 36, 42 and 48 bits keep three 16-bit samples with their significant bits
  // at the low end; their grey is told on the 0..255 scale as the others.
  const bool deep = bits == 30 || bits == 36 || bits == 42 || bits == 48;
  if (bits != 8 && bits != 24 && bits != 32 && !deep) return 0;
  // A third of the depth is the number of significant bits per sample: 30 bits give 10, so the
  // largest value 1023 is scaled to 255.
  const double deep_scale = deep ? 255.0 / double((1u << (bits / 3)) - 1) : 1.0;
  // The rectangle is cut to the picture, with right and bottom not included. One lying wholly
  // outside ends up empty and returns 0, which also keeps the final division from dividing by
  // zero.
  const int l = std::clamp<int>(rect->left, 0, width), r = std::clamp<int>(rect->right, 0, width);
  const int t = std::clamp<int>(rect->top, 0, height), b = std::clamp<int>(rect->bottom, 0, height);
  if (r <= l || b <= t) return 0;
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 15 bytes and take 16. Deep
  // pictures use 48 bits a pixel whatever their significant depth, so 3 pixels are 18 bytes and
  // take 20.
  const std::size_t stride = ((static_cast<std::size_t>(width) * (deep ? 48 : bits) + 31) / 32) * 4;
  double sum = 0;
  for (int y = t; y < b; ++y) {
    // Rows are bottom-up: image row y is stored at height-1-y.
    const auto* row = static_cast<const std::uint8_t*>(pixels) + stride * (height - 1 - y);
    for (int x = l; x < r; ++x) {
      double bl, g, rd;
      if (bits == 8) {
        // The pixel is an index, so the table needs an entry for every value that occurs in the
        // rectangle, up to 256.
        const RGBQUAD& q = colour_table[row[x]];
        bl = q.rgbBlue, g = q.rgbGreen, rd = q.rgbRed;
      } else if (deep) {
        const auto* p = reinterpret_cast<const std::uint16_t*>(row) + x * 3;
        bl = p[0] * deep_scale, g = p[1] * deep_scale, rd = p[2] * deep_scale;
      } else {
        // Samples lie in the order blue, green, red; at 32 bits the fourth byte is skipped by the
        // step and not read.
        const std::uint8_t* p = row + x * (bits / 8);
        bl = p[0], g = p[1], rd = p[2];
      }
      // The weights add up to 1, so white stays at 255 and the mean stays on the same scale. Pure
      // green counts as 0.587 times 255, about 149.7.
      sum += 0.114 * bl + 0.587 * g + 0.299 * rd;
    }
  }
  return sum / (static_cast<double>(r - l) * (b - t));
}

// ---- overlays drawn by the engine ----------------------------------------------------------------

void corvane_set_scale(HCorvane h, int video_length, const char16_t* video_text, int still_length,
                       const char16_t* still_text, const CorvaneMagnification* magnification) {
  if (!live(h)) return;
  // Held for the whole change, so a thread that draws under the same mutex sees the lengths and
  // their texts together and not half of each.
  std::lock_guard lock(h->overlay_mutex);
  auto& o = h->overlays;
  o.scale_video = std::max(0, video_length);
  o.scale_still = std::max(0, still_length);
  o.scale_video_text = video_text ? video_text : u"";
  o.scale_still_text = still_text ? still_text : u"";
  // Cleared first, so a call without a magnification removes the earlier one.
  o.magnification.clear();
  if (magnification) {
    std::size_t n = 0;
    while (n < std::size(magnification->name) && magnification->name[n]) ++n;
    o.magnification.assign(magnification->name, n);
  }
  // The first call supplies a default marker text, unless corvane_set_markertxt already gave one.
  // The flag keeps later calls from replacing what the user set.
  if (!o.text_set) {
    o.text = marker_get_markertxt(0);
    o.text_set = true;
  }
}

void corvane_set_tick(HCorvane h, int spacing) {
  if (!live(h)) return;
  std::lock_guard lock(h->overlay_mutex);
  h->overlays.tick = std::max(0, spacing);
}

// Takes a packed 32-bit bitmap, header first and pixels after it; null removes the watermark. The
// picture is copied, so the caller may free its memory when this returns.
int corvane_set_water(HCorvane h, const void* dib32) {
  if (!live(h)) return kCorvaneInvalidArg;
  QImage mark;
  if (dib32) {
    BITMAPINFOHEADER bh;
    // Copied out rather than read in place, because the block need not be aligned for the struct.
    std::memcpy(&bh, dib32, sizeof bh);
    // The limit of 16384 keeps the row size w * 4 at 65536 or less, well within an int.
    if (bh.biBitCount != 32 || bh.biWidth <= 0 || bh.biHeight == 0 || bh.biWidth > 16384 ||
        std::abs(bh.biHeight) > 16384)
      return kCorvaneInvalidArg;
    const int w = bh.biWidth, ht = std::abs(bh.biHeight);
    const auto* rows = static_cast<const uchar*>(dib32) + bh.biSize;
    // This image merely wraps the caller's pixels; the next line makes the copy that is kept.
    QImage view(rows, w, ht, w * 4, QImage::Format_ARGB32);
    // A positive height means the rows are stored bottom-up and must be turned over; a negative
    // one means they already run from the top. Both branches give an image with memory of its own.
    mark = (bh.biHeight > 0 ? view.mirrored() : view.copy()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (mark.isNull()) return kCorvaneOutOfMemory;
  }
  // Taken after the conversion, so whoever draws waits for one assignment and not for the copying.
  std::lock_guard lock(h->overlay_mutex);
  h->overlays.watermark = mark;
  return 0;
}

int corvane_water_can(HCorvane h) {
  if (!live(h)) return 0;
  std::lock_guard lock(h->overlay_mutex);
  return h->overlays.watermark.isNull() ? 0 : 1;
}

// Adds to the position and returns the new one, so a move by 0, 0 reads it. An unknown handle
// gives 0, 0.
CorvanePoint corvane_water_move(HCorvane h, int dx, int dy) {
  if (!live(h)) return {};
  std::lock_guard lock(h->overlay_mutex);
  h->overlays.water_x += dx;
  h->overlays.water_y += dy;
  return {h->overlays.water_x, h->overlays.water_y};
}

int corvane_water_rotate(HCorvane h, int delta) {
  if (!live(h)) return 0;
  std::lock_guard lock(h->overlay_mutex);
  h->overlays.water_angle += delta;
  return h->overlays.water_angle;
}

int corvane_water_movedlg(HCorvane h, std::uint64_t owner) {
  if (!corvane_water_can(h)) return kCorvaneInvalidArg;
  const CorvanePoint at = corvane_water_move(h, 0, 0);
  int x = at.x, y = at.y;
  if (!corvane::run_watermark_move_dialog(x, y, owner_widget(owner))) return 0;
  // The lock is not held while the dialog is open, so the difference is applied and not the final
  // position: from 10 to a chosen 25 adds 15, and a move made meanwhile is kept.
  corvane_water_move(h, x - at.x, y - at.y);
  return 1;
}

int corvane_water_rotatedlg(HCorvane h, std::uint64_t owner) {
  if (!corvane_water_can(h)) return kCorvaneInvalidArg;
  // Turning by 0 reads the angle; as with the move dialog, the difference is added afterwards.
  const int at = corvane_water_rotate(h, 0);
  int angle = at;
  if (!corvane::run_watermark_rotate_dialog(angle, owner_widget(owner))) return 0;
  corvane_water_rotate(h, angle - at);
  return 1;
}

int corvane_markergeo_can(HCorvane h) {
  if (!live(h)) return 0;
  std::lock_guard lock(h->overlay_mutex);
  // Both are needed: a geometry must have been set, and its type must not be zero.
  return h->overlays.marker_set && h->overlays.marker.type ? 1 : 0;
}

CorvanePoint corvane_markergeo_move(HCorvane h, int dx, int dy) {
  if (!live(h)) return {};
  std::lock_guard lock(h->overlay_mutex);
  h->overlays.marker.offset_x += dx;
  h->overlays.marker.offset_y += dy;
  return {h->overlays.marker.offset_x, h->overlays.marker.offset_y};
}

void corvane_set_markergeo(HCorvane h, const MarkerGeometry* geometry) {
  if (!live(h) || !geometry) return;
  std::lock_guard lock(h->overlay_mutex);
  // Replaces the whole geometry, offsets included, so what corvane_markergeo_move had added up is
  // lost.
  h->overlays.marker = *geometry;
  h->overlays.marker_set = true;
}

void corvane_set_markertxt(HCorvane h, const MarkerText* text) {
  if (!live(h) || !text) return;
  std::lock_guard lock(h->overlay_mutex);
  h->overlays.text = *text;
  // Marks the text as chosen, which stops corvane_set_scale from putting its default there.
  h->overlays.text_set = true;
}

// ---- frame hooks -------------------------------------------------------------------------------

int corvane_stitchedf(HCorvane h, CorvaneFrameHook hook, void* context) {
  // The handle check lets a hook be removed late: after corvane_stop the call returns an error and
  // does not reach the released connection.
  return live(h) ? h->set_frame_hook(hook, context) : kCorvaneInvalidArg;
}

int corvane_histogramf(HCorvane h, CorvaneFrameHook hook, void* context) {
  return live(h) ? h->set_histogram_hook(hook, context) : kCorvaneInvalidArg;
}

int corvane_livestack(HCorvane h, CorvaneStackHook hook, void* context, CorvaneStackSink* sink) {
  return live(h) ? h->set_stack_hook(hook, context, sink) : kCorvaneInvalidArg;
}

}  // extern "C"
