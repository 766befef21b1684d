// The online updater: at start-up a worker fetches the update description over https, checks its
// detached signature with the program's key, and downloads the announced installer into the
// updater's private folder, where it counts only once its MD5 matched. A later start offers it
// (About box); only the user hands it to the desktop. Every failure is logged, never shown.
//
// The description (URL) and its signature (URL + ".sig", one RSA block made with the branding key
// whose payload is "kestrane-update sha256=<hex of the description>"):
//   <version ver="4.10.1" md5="<32 hex>" setup="kestrane-4.10.1.deb">
//     <update ver="4.10.*" md5="<32 hex>" setup="kestrane-update.deb"/>
//   </version>
// Qt-free.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/rsa.h"
#include "platform/base/md5.h"

namespace kapp {

// A downloaded installer counts for this long after its download.
inline constexpr std::int64_t kUpdateValidSeconds = 201600;
// The update description may not be longer than this.
inline constexpr std::int64_t kUpdateDescriptionMaxBytes = 1 << 20;
// Nor an installer: a download that grows past it stops at once (the description gives no size, and
// its MD5 is checked only once the whole file is there).
inline constexpr std::int64_t kUpdateInstallerMaxBytes = std::int64_t{2} << 30;
// The payload of the description's signature block, before the digest.
inline constexpr char kUpdateSignaturePrefix[] = "kestrane-update sha256=";

struct PendingUpdate {
  std::u16string version;  // empty: nothing to offer
  std::filesystem::path installer;
};

struct UpdaterOptions {
  // Where installers are downloaded ("<root>/<application name>"); empty: the local application
  // data folder's "brenwick".
  std::filesystem::path download_root;
  // The log, used only when the file exists at init; empty: "<Documents>/<application>/brenwick.log".
  std::filesystem::path log_file;
  std::string ca_file;  // extra trusted certificates (tests' own server); empty: the system's
  long connect_seconds = 30;
  long stall_seconds = 30;  // a transfer that moves no byte for this long fails
  std::int64_t installer_max_bytes = kUpdateInstallerMaxBytes;
  const RsaPublicKey* key = nullptr;  // null: the branding key
  std::function<std::int64_t()> now;  // seconds since 1970; unset: the clock
  // Hands the checked installer to the desktop; unset: kbase::shell_open.
  std::function<bool(const std::filesystem::path&)> open_installer;
};

// Once at start-up, before the other calls; the version is the program's own dotted version.
void brenwick_init(std::u16string_view application, std::string_view version, UpdaterOptions options = {});
// Starts the worker with the branding file's updater address; null or an address beginning with
// "0" does nothing, an empty one only checks the installer already downloaded.
void brenwick_update(const std::u16string* url);
// Hands the downloaded installer to the desktop after checking it again; true when it was handed
// over (its record is then forgotten).
bool brenwick_check();
// The installer on offer: set only when the server confirmed that nothing newer exists.
PendingUpdate brenwick_pending();
// At exit: stops a running transfer, waits for the worker and forgets the state.
void brenwick_free();
// Waits for the worker to end (tests).
void brenwick_wait();
// The lines logged since init (tests read them; the log file receives the same).
std::vector<std::string> brenwick_log_lines();

// Dotted versions compared part by part as numbers; a text that runs out first is the lesser.
bool version_less(std::u16string_view a, std::u16string_view b);
// "*" any run of characters, "?" exactly one, anything else itself (case-sensitive).
bool version_pattern_match(std::u16string_view pattern, std::u16string_view text);
// 32 hexadecimal digits of either case.
std::optional<kbase::Md5Digest> parse_md5_hex(std::u16string_view text);
// A name the server may give an installer: one plain file name, no folder part.
bool plain_setup_name(std::u16string_view name);

}  // namespace kapp
