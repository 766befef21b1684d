/*
 * Looks for a newer installer, downloads it and later hands it to the system to open.
 * brenwick_init sets the names, options and log that the rest reads, so it comes first;
 * brenwick_update then starts a worker thread, which checks the installer recorded in the registry
 * and fetches the signed description. A newer installer is downloaded, compared with its digest
 * and recorded, and a later brenwick_check opens it. One State object carries all this: its mutex
 * covers the log and the pending update, and the options change only once the worker has been
 * joined.
 */
#include "app/updater.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <pugixml.hpp>
#include <thread>

#include "kit/branding.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"

namespace kapp {

namespace {

constexpr std::size_t kReadBlock = 32768;
constexpr std::size_t kMaxValueUnits = 259;  // version and setup texts, without the terminator
constexpr char kAgent[] = "brenwick";

// The numbers of the log lines.
enum LogLine : int {
  kLogInit = 696,
  kLogUpdate = 658,
  kLogExistOk = 582,
  kLogExistBadMd5 = 594,
  kLogExistClear = 607,
  kLogExistOffer = 620,
  kLogUrl = 391,
  kLogUrlError = 405,
  kLogGetOk = 75,
  kLogGetFailed = 78,
  kLogBadSignature = 410,
  kLogNoXml = 426,
  kLogBadDescription = 469,
  kLogNotNewer = 474,
  kLogAlreadyDownloaded = 528,
  kLogWholeSetup = 545,
  kLogUpdateSetup = 550,
  kLogBadSetupName = 560,
  kLogDownloadBadMd5 = 307,
  kLogRegistryFailed = 316,
  kLogDownloadFinished = 324,
  kLogHttpOk = 151,
  kLogHttpFailed = 155,
  kLogCheckBegin = 642,
  kLogCheckOk = 647,
};

// The worker reads options, application and current_version without the mutex. That holds because
// brenwick_init and brenwick_free change them only after joining it. The two atomics are read
// without the lock too.
struct State {
  std::mutex mutex;  // the log and the fields the worker and the user-interface thread share
  std::u16string application;
  std::u16string current_version;
  std::u16string existing_version;
  PendingUpdate pending;
  std::atomic<bool> ready{false};
  std::atomic<bool> abort{false};
  std::thread worker;
  UpdaterOptions options;
  std::FILE* log = nullptr;
  std::vector<std::string> lines;
  // A worker still running when the program ends is stopped and waited for.
  ~State() {
    // The flag goes up before the join, or the wait would last as long as the running transfer.
    abort = true;
    if (worker.joinable()) worker.join();
  }
};

State& state() {
  static State s;
  return s;
}

void updater_log(int number, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Takes the mutex itself, so a caller must not hold it: std::mutex is not recursive and the call
// would block on its own lock. Text past 4095 characters is cut; the line buffer is larger, so the
// number and the line break still fit.
void updater_log(int number, const char* fmt, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  char line[4200];
  std::snprintf(line, sizeof line, "(%d): %s\n", number, text);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.lines.emplace_back(line, std::strlen(line) - 1);
  if (std::getenv("KESTRANE_DEBUG_OUTPUT")) std::fputs(line, stderr);
  if (s.log) {
    std::fputs(line, s.log);
    std::fflush(s.log);
  }
}

std::string u8(std::u16string_view s) { return kbase::u16_to_utf8(s); }
std::string p8(const std::filesystem::path& p) { return p.string(); }

std::int64_t now_seconds() {
  const auto& f = state().options.now;
  if (f) return f();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::u16string registry_key() { return u"Software\\Varnolt\\Brenwick\\" + state().application; }

std::filesystem::path download_folder() {
  const UpdaterOptions& o = state().options;
  const std::filesystem::path root = o.download_root.empty() ? kbase::local_app_data_dir() / "brenwick"
                                                             : o.download_root;
  const std::filesystem::path folder = root / kbase::path_from_u16(state().application);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Private: nobody else may put a file where the program looks for its installer.
  ::chmod(folder.c_str(), 0700);
  return folder;
}

std::filesystem::path updater_file_path(std::u16string_view setup) {
  return download_folder() / kbase::path_from_u16(setup);
}

// The last read usually comes up short and puts the stream in its fail state, which ends the loop,
// but gcount still holds its bytes and they are hashed. A file that cannot be opened or read gives
// no digest.
std::optional<kbase::Md5Digest> file_md5(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  kbase::Md5Context ctx;
  kbase::md5_init(&ctx);
  std::vector<char> buf(kReadBlock);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.bad()) return std::nullopt;
    if (in.gcount() > 0) kbase::md5_update(&ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  kbase::Md5Digest d;
  kbase::md5_final(d.data(), &ctx);
  return d;
}

bool file_md5_equals(const std::filesystem::path& path, const kbase::Md5Digest& expected) {
  const auto d = file_md5(path);
  return d && *d == expected;
}

void delete_record() { kbase::Registry::instance().delete_tree(kbase::Hive::CurrentUser, registry_key()); }

// The downloaded installer of the registry record, when the record is sound, unexpired and the file
// still has its digest: 1 with its version and path when it is newer than the running version.
int check_exist(std::u16string& version, std::filesystem::path& path) {
  auto& reg = kbase::Registry::instance();
  const std::u16string key = registry_key();
  const bool open = reg.key_exists(kbase::Hive::CurrentUser, key);
  std::u16string taken;
  if (open) {
    const auto v = reg.get_string(kbase::Hive::CurrentUser, key, u"version");
    const auto setup = reg.get_string(kbase::Hive::CurrentUser, key, u"setup");
    const auto md5 = reg.get_string(kbase::Hive::CurrentUser, key, u"md5");
    const auto time = reg.get(kbase::Hive::CurrentUser, key, u"time");
    // All four values must be there. A record that lacks one, because its writing broke off, fails
    // here and is deleted below. The setup name is tested again because it is about to become part
    // of a path.
    const bool sound = v && setup && md5 && time && time->type == kbase::ValueType::Dword &&
                       v->size() <= kMaxValueUnits && setup->size() <= kMaxValueUnits && md5->size() == 32 &&
                       plain_setup_name(*setup);
    if (sound && now_seconds() - static_cast<std::int64_t>(time->number & 0xFFFFFFFFu) < kUpdateValidSeconds) {
      updater_log(kLogExistOk, "check_exist: open registry ok, version = %s, md5 = %s, setup = %s", u8(*v).c_str(),
                  u8(*md5).c_str(), u8(*setup).c_str());
      const std::filesystem::path file = updater_file_path(*setup);
      const auto digest = parse_md5_hex(*md5);
      // The file is hashed at each check, since it may have changed or gone since the download. A
      // mismatch removes it, and the record goes with it below.
      if (digest && file_md5_equals(file, *digest)) {
        taken = *v;
        path = file;
      } else {
        updater_log(kLogExistBadMd5, "check_exist: check md5 failed, %s", p8(file).c_str());
        std::error_code ec;
        std::filesystem::remove(file, ec);
      }
    }
  }
  // Every failure above leaves taken empty and ends here, where the record is dropped. A version
  // that is not newer also answers -1, but with path already set, so callers use path only with 1.
  if (taken.empty()) {
    if (open) delete_record();
    updater_log(kLogExistClear, "check_exist: clear all");
    return -1;
  }
  if (!version_less(state().current_version, taken)) return -1;  // installed already: the record stays
  version = taken;
  updater_log(kLogExistOffer, "check_exist: ok, %s", p8(path).c_str());
  return 1;
}

// ---- transfers ----

struct Transfer {
  std::string body;           // documents
  std::FILE* file = nullptr;  // downloads
  bool resumed = false;
  // Set with the first body bytes, even if the answer is then refused. Still false after a
  // failure, it tells http_download_file that no body arrived.
  bool started = false;
  bool refused = false;    // status or length not acceptable
  std::int64_t limit = 0;  // largest accepted length (a download's with the bytes it already held)
  std::int64_t held = 0;   // downloads: bytes in the file before a resumed transfer
  std::int64_t got = 0;    // bytes taken by this transfer
};

// A nonzero result makes curl end the transfer with an error, so a raised abort flag stops a
// download in progress.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return state().abort ? 1 : 0; }

// The first bytes of the body decide whether the answer is taken: status 200 (206 for a resumed
// download) and a length above 0 within the limit. A length not given (chunked transfer) is taken
// and the limit held while the bytes arrive.
bool accept_answer(CURL* curl, Transfer& t) {
  t.started = true;
  long status = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length == 0) return false;
  if (status == 200 && t.resumed && t.file) {
    // The server sends the whole file: it is written again from its first byte.
    if (std::fflush(t.file) != 0 || ::ftruncate(fileno(t.file), 0) != 0 || std::fseek(t.file, 0, SEEK_SET) != 0)
      return false;
    t.resumed = false;
    t.held = 0;
  }
  // The length of a resumed answer covers only the rest of the file, so it is measured against
  // what the limit leaves: with a limit of 100 and 40 bytes held, 60 more are accepted and 61
  // refused. An unknown length is -1 and passes; on_write counts instead.
  if (length > 0 && t.limit > 0 && length > t.limit - t.held) return false;
  return status == 200 || (status == 206 && t.resumed);
}

struct WriteContext {
  CURL* curl;
  Transfer* t;
};

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* w = static_cast<WriteContext*>(user);
  Transfer& t = *w->t;
  const std::size_t bytes = size * n;
  // The answer is judged once, at the first body bytes, when the headers have been read. Returning
  // fewer bytes than were given makes curl fail the transfer, so 0 is the way to refuse.
  if (!t.started && !accept_answer(w->curl, t)) {
    t.refused = true;
    return 0;
  }
  t.got += static_cast<std::int64_t>(bytes);
  if (t.limit > 0 && t.got > t.limit - t.held) {
    t.refused = true;  // more than the limit: nothing more is taken
    return 0;
  }
  if (t.file) return std::fwrite(data, 1, bytes, t.file) == bytes ? bytes : 0;
  t.body.append(data, bytes);
  return bytes;
}

// One GET over https; false on any failure (refused protocol, certificate, status, length, stall).
bool http_get(const std::string& url, Transfer& t, curl_off_t resume_from) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  const UpdaterOptions& o = state().options;
  WriteContext w{curl, &t};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
  // curl must not use signals for its timeouts here, because transfers run on the worker thread
  // and signals belong to the whole process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, o.connect_seconds);
  // There is no limit on the time of the whole transfer, since a large installer may take long.
  // Instead it ends once it has stayed under 1 byte a second for stall_seconds.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, o.stall_seconds);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  if (!o.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &w);
  // This turns progress reports on: with curl's default of 1, on_progress would not be called and
  // an abort would go unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  if (resume_from > 0) {
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, resume_from);
    t.resumed = true;
  }
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // An empty body never reached the write callback: its length was 0 or unknown.
  return rc == CURLE_OK && t.started && !t.refused && (status == 200 || status == 206);
}

std::optional<std::string> get_http_file(const std::string& url) {
  Transfer t;
  t.limit = kUpdateDescriptionMaxBytes;
  if (!http_get(url, t, 0)) {
    updater_log(kLogGetFailed, "get_http_file: failed, url = %s", url.c_str());
    return std::nullopt;
  }
  updater_log(kLogGetOk, "get_http_file: ok, url = %s", url.c_str());
  return std::move(t.body);
}

bool http_download_file(const std::string& url, const std::filesystem::path& path) {
  bool ok = false;
  // Append mode writes at the end of the file wherever the position stands, so a part already
  // there is continued. Starting over therefore needs the truncation below, not just a seek.
  if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
    ::fchmod(fileno(f), 0600);
    std::fseek(f, 0, SEEK_END);
    const long held = std::ftell(f);
    Transfer t;
    t.file = f;
    t.limit = state().options.installer_max_bytes;
    t.held = held > 0 ? held : 0;
    ok = http_get(url, t, t.held);
    // Tried again only when there were bytes to continue from and no body arrived. An answer
    // refused after its body began is not repeated, nor is a transfer the program aborted.
    if (!ok && held > 0 && !t.started && !state().abort) {
      // The server cannot continue there: the whole file again.
      ok = ::ftruncate(fileno(f), 0) == 0 && std::fseek(f, 0, SEEK_SET) == 0;
      Transfer again;
      again.file = f;
      again.limit = state().options.installer_max_bytes;
      ok = ok && http_get(url, again, 0);
    }
    // fclose writes out the last buffered bytes, so its failure, on a full disk for example, fails
    // the download. It stands first in the condition so that the file is closed even when ok is
    // already false.
    ok = (std::fclose(f) == 0) && ok;
  }
  if (ok) {
    updater_log(kLogHttpOk, "http_download_file: ok, file = %s, url = %s", p8(path).c_str(), url.c_str());
  } else {
    updater_log(kLogHttpFailed, "http_download_file: failed, file = %s, url = %s", p8(path).c_str(), url.c_str());
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return ok;
}

// The description counts only when its signature block opens with the program's key to the
// description's own digest.
bool signature_matches(const std::string& description, const std::string& signature) {
  const UpdaterOptions& o = state().options;
  const RsaPublicKey& key = o.key ? *o.key : branding_public_key();
  if (signature.size() != kRsaBlockSize) return false;
  std::uint8_t payload[kRsaBlockSize] = {};
  std::size_t length = 0;
  if (rsa_public_decrypt(payload, &length, reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size(),
                         &key) != kRsaOk)
    return false;
  const std::string digest = sha256_hex(description);
  // The whole payload must equal the prefix followed by the digest: its length bounds the view, so
  // extra bytes after the digest fail too. An empty digest is refused first, so the prefix alone
  // cannot pass.
  return !digest.empty() && std::string_view(reinterpret_cast<const char*>(payload), length) ==
                                std::string(kUpdateSignaturePrefix) + digest;
}

std::u16string attr(const pugi::xml_node& n, const char* name) { return kbase::utf8_to_u16(n.attribute(name).value()); }

// Digest text and name are checked before any transfer. Then the order is fixed: download,
// compare, rename, record. The record comes last so that it names a file already complete under
// its final name. base ends in a slash, so the setup name is added directly.
void download_file(const std::u16string& setup, const std::u16string& version, const std::u16string& md5,
                   const std::string& base) {
  const auto digest = parse_md5_hex(md5);
  if (!digest) return;
  if (!plain_setup_name(setup)) {
    updater_log(kLogBadSetupName, "download_file: refused setup name, %s", u8(setup).c_str());
    return;
  }
  const std::filesystem::path final_path = updater_file_path(setup);
  // Until its digest matched the download bears another name: nothing takes a part for the installer.
  std::filesystem::path part = final_path;
  part += ".part";
  if (!http_download_file(base + u8(setup), part)) return;
  std::error_code ec;
  if (!file_md5_equals(part, *digest)) {
    std::filesystem::remove(part, ec);
    updater_log(kLogDownloadBadMd5, "download_file: bad md5");
    return;
  }
  std::filesystem::rename(part, final_path, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    updater_log(kLogDownloadBadMd5, "download_file: bad md5");
    return;
  }
  auto& reg = kbase::Registry::instance();
  const std::u16string key = registry_key();
  const bool written =
      reg.create_key(kbase::Hive::CurrentUser, key) &&
      reg.set_string(kbase::Hive::CurrentUser, key, u"version", version) &&
      reg.set_string(kbase::Hive::CurrentUser, key, u"md5", md5) &&
      reg.set_string(kbase::Hive::CurrentUser, key, u"setup", setup) &&
      reg.set_dword(kbase::Hive::CurrentUser, key, u"time", static_cast<std::uint32_t>(now_seconds() & 0xFFFFFFFF));
  if (written) updater_log(kLogDownloadFinished, "download_file: finished");
  else updater_log(kLogRegistryFailed, "download_file: failed to create registry");
}

void update_url(const std::u16string& url16) {
  State& s = state();
  const std::string url = u8(url16);
  updater_log(kLogUrl, "update_url: url = %s, curversion = %s", url.c_str(), u8(s.current_version).c_str());
  // The setup files are taken to lie beside the description: base keeps everything up to and
  // including the last slash, and an address without a slash is dropped.
  const std::size_t slash = url.rfind('/');
  if (slash == std::string::npos) return;
  const std::string base = url.substr(0, slash + 1);
  const auto description = get_http_file(url);
  const auto signature = description ? get_http_file(url + ".sig") : std::nullopt;
  if (!description || !signature) {
    updater_log(kLogUrlError, "update_url: error");
    return;
  }
  if (!signature_matches(*description, *signature)) {
    updater_log(kLogBadSignature, "update_url: bad signature, description ignored");
    return;
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(description->data(), description->size(), pugi::parse_default & ~pugi::parse_doctype)) {
    updater_log(kLogNoXml, "update_url: failed to load xml");
    return;
  }
  const pugi::xml_node top = doc.child("version");
  const std::u16string newest = attr(top, "ver");
  const std::u16string whole_md5 = attr(top, "md5");
  const std::u16string whole_setup = attr(top, "setup");
  if (newest.empty() || whole_md5.size() != 32 || whole_setup.empty()) {
    updater_log(kLogBadDescription, "update_url: error, newver = %s, wholesetup = %s", u8(newest).c_str(),
                u8(whole_setup).c_str());
    return;
  }
  if (!version_less(s.current_version, newest)) {
    updater_log(kLogNotNewer, "update_url: need not, curversion = %s, newVer = %s", u8(s.current_version).c_str(),
                u8(newest).c_str());
    return;
  }
  std::u16string setup, md5;
  // Looks for a setup meant for the running version. A later match overwrites an earlier one, so
  // the last fitting child wins: with "3.*" and then "3.1.*", version 3.1.4 takes the second. If
  // none fits, the whole setup is used.
  for (pugi::xml_node c = top.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || !c.first_attribute()) continue;
    const std::u16string pattern = attr(c, "ver");
    const std::u16string m = attr(c, "md5");
    if (pattern.empty() || !version_pattern_match(pattern, s.current_version) || m.size() != 32 ||
        !c.attribute("setup"))
      continue;
    setup = attr(c, "setup");
    md5 = m;
  }
  // An installer that check_exist accepted is kept when the description offers nothing newer: with
  // 3.2 downloaded and 3.2 offered, ready is set and nothing is fetched. With 3.3 offered, the old
  // record is deleted and the new installer downloaded.
  if (!s.existing_version.empty()) {
    if (!version_less(s.existing_version, newest)) {
      s.ready = true;
      updater_log(kLogAlreadyDownloaded, "update_url: need not, existversion = %s, newver = %s",
                  u8(s.existing_version).c_str(), u8(newest).c_str());
      return;
    }
    delete_record();
  }
  if (!setup.empty() && md5.size() == 32) {
    updater_log(kLogUpdateSetup, "update_url: update setup, setup = %s, newver = %s", u8(setup).c_str(),
                u8(newest).c_str());
    download_file(setup, newest, md5, base);
  } else {
    updater_log(kLogWholeSetup, "update_url: whole setup, setup = %s, newver = %s", u8(whole_setup).c_str(),
                u8(newest).c_str());
    download_file(whole_setup, newest, whole_md5, base);
  }
}

void join_worker() {
  State& s = state();
  if (s.worker.joinable()) s.worker.join();
}

}  // namespace

// Compares number by number between the dots, so 3.10 is above 3.9. A part stops at the 32-bit
// maximum instead of wrapping round. With all shared parts equal the shorter text is the lesser,
// so 3.2 is below 3.2.0; an empty text counts as the single part 0.
bool version_less(std::u16string_view a, std::u16string_view b) {
  auto parts = [](std::u16string_view t) {
    std::vector<std::uint64_t> v;
    std::size_t k = 0;
    for (;;) {
      std::uint64_t n = 0;
      for (; k < t.size() && t[k] >= u'0' && t[k] <= u'9'; ++k)
        n = std::min<std::uint64_t>(n * 10 + (t[k] - u'0'), UINT32_MAX);
      while (k < t.size() && t[k] != u'.') ++k;  // a part's other characters do not count
      v.push_back(n);
      if (k >= t.size()) return v;
      ++k;
    }
  };
  const auto x = parts(a), y = parts(b);
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
    if (x[i] != y[i]) return x[i] < y[i];
  return x.size() < y.size();  // the text that ran out first is the lesser
}

// Here ? stands for one character and * for any run, even an empty one. Only the last star is
// remembered: on a mismatch it takes one character more and matching resumes after it. With "*.5"
// and "1.2.5" the star first takes "1", fails at 2 against 5, and goes on until it holds "1.2".
bool version_pattern_match(std::u16string_view pattern, std::u16string_view text) {
  std::size_t p = 0, t = 0, star = std::u16string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = t;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// Takes exactly 32 digits in either letter case; one wrong character refuses the whole text. Each
// pair makes one byte, high digit first: "7F" gives 7 << 4 | 15, which is 127.
std::optional<kbase::Md5Digest> parse_md5_hex(std::u16string_view text) {
  if (text.size() != 32) return std::nullopt;
  auto nibble = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  kbase::Md5Digest d{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    d[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return d;
}

// The name comes from the description or the registry and is joined to both the download folder
// and the address, so it must be one plain component. Separators would lead elsewhere, and a
// leading dot is refused too.
bool plain_setup_name(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u".." || name.size() > kMaxValueUnits) return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == 0 || c < 0x20) return false;
  return name.front() != u'.';
}

void brenwick_init(std::u16string_view application, std::string_view version, UpdaterOptions options) {
  State& s = state();
  // A worker from an earlier start is stopped first, because the code below replaces what it
  // reads. The flag is lowered again after the join, or the next worker's transfers would end at
  // once.
  s.abort = true;
  join_worker();
  s.abort = false;
  {
    std::lock_guard lock(s.mutex);
    s.pending = {};
    s.ready = false;
    s.existing_version.clear();
    s.lines.clear();
    if (s.log) std::fclose(s.log);
    s.log = nullptr;
    s.options = std::move(options);
    std::filesystem::path log = s.options.log_file;
    if (log.empty()) {
      const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
      const char* home = std::getenv("HOME");
      if (docs && *docs) log = std::filesystem::path(docs);
      else if (home && *home) log = std::filesystem::path(home) / "Documents";
      if (!log.empty()) log = log / kbase::path_from_u16(application) / "brenwick.log";
    }
    std::error_code ec;
    // The log is written only when its file already exists, so creating an empty one switches it
    // on. Opening it this way empties it at each start.
    if (!log.empty() && std::filesystem::is_regular_file(log, ec)) s.log = std::fopen(log.c_str(), "wb");
  }
  // Stands outside the locked block above, because updater_log takes the same mutex.
  updater_log(kLogInit, "brenwick_init: %s, %.*s", u8(application).c_str(), static_cast<int>(version.size()),
              version.data());
  s.application = std::u16string(application);
  s.current_version = kbase::utf8_to_u16(version);
}

void brenwick_update(const std::u16string* url) {
  State& s = state();
  updater_log(kLogUpdate, "brenwick_update: %s", url ? u8(*url).c_str() : "(null)");
  // No address, or one starting with 0, switches the update off; not even the downloaded installer
  // is checked. An empty address goes on: the worker checks that installer and fetches nothing.
  if (!url || (!url->empty() && url->front() == u'0')) return;
  // Waits for an earlier worker to finish, because assigning to a std::thread that is still
  // joinable ends the program.
  join_worker();
  // The worker holds its own copy of the address; everything else it reads was written before. It
  // checks the installer already downloaded first, so hashing it never holds the caller.
  s.worker = std::thread([u = *url] {
    std::u16string version;
    std::filesystem::path path;
    if (check_exist(version, path) == 1) {
      State& st = state();
      std::lock_guard lock(st.mutex);
      st.existing_version = version;
      st.pending = {version, path};
    }
    if (!u.empty()) update_url(u);
  });
}

bool brenwick_check() {
  std::u16string version;
  std::filesystem::path path;
  if (check_exist(version, path) != 1) return false;
  updater_log(kLogCheckBegin, "brenwick_check: begin to execute, %s", p8(path).c_str());
  const auto& open = state().options.open_installer;
  const bool handed = open ? open(path) : kbase::shell_open(path);
  if (!handed) return false;
  updater_log(kLogCheckOk, "brenwick_check: execute ok, %s", p8(path).c_str());
  // Deleted only after the hand-over succeeded: a failed one leaves the record for another try,
  // while a successful one is not offered again.
  delete_record();
  return true;
}

PendingUpdate brenwick_pending() {
  State& s = state();
  // update_url raises ready only once the description has confirmed the installer found, so a
  // pending one is not reported before that.
  if (!s.ready) return {};
  std::lock_guard lock(s.mutex);
  return s.pending;
}

void brenwick_free() {
  State& s = state();
  s.abort = true;
  join_worker();
  s.abort = false;
  // The worker writes to the log, so the file is closed only after the join. The kept lines stay
  // readable afterwards.
  std::lock_guard lock(s.mutex);
  if (s.log) std::fclose(s.log);
  s.log = nullptr;
  s.application.clear();
}

void brenwick_wait() { join_worker(); }

std::vector<std::string> brenwick_log_lines() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.lines;
}

}  // namespace kapp
