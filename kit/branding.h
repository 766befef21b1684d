// The branding file: a signed ".exml" document read before anything else at start-up. It chooses the
// edition, names the product and the libraries, orders the camera pane and lists the UVC cameras.
//
// Qt-free. The reader returns a result instead of acting, so start-up shows the message and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/identity.h"
#include "kit/rsa.h"

namespace kapp {

struct UvcCameraEntry {
  std::u16string pidvid;  // never empty
  std::optional<std::u16string> name;
  bool trigger = false, stillmatch = false, fbs = false, his = false, sam = false, retry = false;
};

// The fixed messages of the reader, in English (no translation exists yet when they are shown).
inline constexpr char kBrandingNoProgramPath[] = "the exml file is missing.";
inline constexpr char kBrandingMissing[] = "The exml file is missing.";
inline constexpr char kBrandingCorrupted[] = "The exml file is corrupted.";
inline constexpr char kBrandingReadFailed[] = "Failed to read the exml file.";
inline constexpr char kBrandingNoParser[] =
    "Cannot parse the exml file. MSXML 3.0 or above is required, you can download it from Microsoft website.";
inline constexpr char kBrandingParseFailed[] = "Failed to parse the exml file, loadXML error.";
inline constexpr char kBrandingBadSyntax[] = "Bad syntax in the exml file.";
inline constexpr char kBrandingBadVersion[] = "Bad version of the exml file.";

inline constexpr std::size_t kBrandingMaxBytes = 1048576;

struct Branding {
  bool astronomy = false;                     // ascom
  bool network_cameras = false;               // pellind
  bool rtp_over_rtsp = false;                 // rtpoverrtsp
  std::optional<std::u16string> updater_url;  // brenwick
  BrandingIdentity identity;
  std::vector<int> camera_pane_order;
  std::vector<UvcCameraEntry> uvc_cameras;
};

struct BrandingResult {
  const char* error = nullptr;  // one of the messages above; null on success
  Branding branding;
  bool ok() const { return error == nullptr; }
};

// The key record built into the program (the project's branding key).
const RsaPublicKey& branding_public_key();

// The whole reader: file, size, blocks, seal, XML.
BrandingResult read_branding_file(const std::filesystem::path& file, const RsaPublicKey& key = branding_public_key());
// Where start-up looks: "<program name>.exml", the parent of the program's folder first.
std::filesystem::path branding_file_path();
// The reader from the opened plain text on: the seal (when the document carries one), then the XML.
BrandingResult parse_branding_text(std::string_view plain);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits (empty when the digest fails).
std::string sha256_hex(std::string_view data);

// "true" in any letter case or exactly "1".
bool branding_flag(std::string_view text);
// The camera pane section number of a name ("bitdepth" 2 ... "codec" 30), 0 when unknown.
int camera_pane_section(std::string_view name);

// A signed document may begin with a seal that binds its blocks together:
//   <?kestrane-seal blocks="N" sha256="<64 hex digits>"?>
// alone in the first block's payload; the digest covers the decimal block count, a colon and the
// payloads of the other blocks. Blocks of several signed files spliced together fail the check.
inline constexpr char kSealTarget[] = "kestrane-seal";

// The process-wide results that start-up keeps (the camera scan reads the UVC list, the camera pane
// its section order and the updater its address).
std::vector<UvcCameraEntry>& UvcCameraList();
std::vector<int>& CameraPaneSectionOrder();
std::optional<std::u16string>& BrandingUpdaterUrl();

}  // namespace kapp
