/*
 * Turns a signed branding file into a Branding record or one fixed error message.
 * read_branding_file takes the bytes through the size checks, decrypts them block by block with
 * the public key, checks the optional seal over the payloads and hands the joined text to
 * parse_branding_text. That function checks the root element and its version, reads the root's
 * flags and then walks the children, which fill the identity, the pane order and the camera list.
 * The first failure in these steps ends the read with its message. The process-wide holders at the
 * end are separate: the reader returns its result and does not fill them.
 */
#include "kit/branding.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <pugixml.hpp>

#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace kapp {

namespace {

#include "kit/branding_key.inc"  // kBrandingKeyRecord: generated from the signing key by the build

// A null pointer gives an empty string.
std::u16string u16(const char* s) { return kbase::utf8_to_u16(s ? s : ""); }

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Raises the flag for a value that branding_flag accepts and otherwise leaves it as it was, so
// "false" cannot undo an earlier true.
void read_bool_attribute(const pugi::xml_node& n, const char* name, bool& flag) {
  if (pugi::xml_attribute a = n.attribute(name); a && branding_flag(a.value())) flag = true;
}

// A text attribute counts only when present and not empty.
void read_text(const pugi::xml_node& n, const char* name, std::optional<std::u16string>& out) {
  if (pugi::xml_attribute a = n.attribute(name); a && *a.value()) out = u16(a.value());
}

// Fields are overwritten one by one: with two oem elements, a later non-empty value wins and an
// absent or empty one keeps the earlier.
void read_oem_element(const pugi::xml_node& n, BrandingIdentity& id) {
  read_text(n, "app", id.app);
  read_text(n, "appdisplay", id.appdisplay);
  read_text(n, "company", id.company);
  read_text(n, "url", id.url);
  read_text(n, "display", id.display);
  read_text(n, "ver", id.ver);
  read_text(n, "quilmar", id.quilmar);
  read_text(n, "prefix", id.prefix);
  read_text(n, "pellind", id.pellind);
  read_text(n, "tel", id.tel);
  read_text(n, "email", id.email);
  read_text(n, "apptmr", id.apptmr);
  read_text(n, "companytmr", id.companytmr);
  read_text(n, "camerasidebar", id.camerasidebar);
  // The style word must be one of the exact lower-case words; any other text leaves the default.
  if (pugi::xml_attribute a = n.attribute("uistyle"); a && *a.value()) {
    static const char* const kWords[] = {"windows", "windows7", "vs2008",     "lunablue", "obsidianblack", "aqua",
                                         "silver",  "vs2005",   "office2003", "officexp", "vs97"};
    for (const char* w : kWords)
      if (std::strcmp(a.value(), w) == 0) id.uistyle = u16(w);
  }
  // Flags only switch on.
  bool company = id.showcompanyonmainwindow.value_or(false);
  bool display = id.showappdisplayonmainwindow.value_or(false);
  read_bool_attribute(n, "showcompanyonmainwindow", company);
  read_bool_attribute(n, "showappdisplayonmainwindow", display);
  // Written only when true, so an identity that was never given these flags keeps them unset
  // instead of false.
  if (company) id.showcompanyonmainwindow = true;
  if (display) id.showappdisplayonmainwindow = true;
}

// Keeps the document's order. Unknown names give section 0 and are dropped, while a repeated name
// is stored again: roi, bin, roi gives 11, 12, 11.
void ReadCameraPaneOrder(const pugi::xml_node& n, std::vector<int>& order) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (const int s = camera_pane_section(c.attribute("e").value())) order.push_back(s);
  }
}

void ReadUvcCameras(const pugi::xml_node& n, std::vector<UvcCameraEntry>& list) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* pidvid = c.attribute("pidvid").value();
    // An entry without an id is skipped, which keeps pidvid non-empty as the struct promises.
    if (!*pidvid) continue;
    UvcCameraEntry e;
    e.pidvid = u16(pidvid);
    // Unlike read_text, a present but empty name is stored as an empty string; only a missing
    // attribute leaves it unset.
    if (pugi::xml_attribute a = c.attribute("name")) e.name = u16(a.value());
    // Stricter than branding_flag: only lower-case "true" counts, so "1" or "True" leaves the
    // switch off.
    auto exact = [&](const char* name) { return std::strcmp(c.attribute(name).value(), "true") == 0; };
    e.trigger = exact("trigger");
    e.stillmatch = exact("stillmatch");
    e.fbs = exact("fbs");
    e.his = exact("his");
    e.sam = exact("sam");
    e.retry = exact("retry");
    list.push_back(std::move(e));
  }
}

// The uvc branch depends on b.astronomy, so the root's flags must be read before this runs. In the
// astronomy edition uvc elements are ignored.
void ReadBrandingChildren(const pugi::xml_node& root, Branding& b) {
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view name = c.name();
    if (name == "oem") read_oem_element(c, b.identity);
    else if (name == "camerapane") ReadCameraPaneOrder(c, b.camera_pane_order);
    else if (name == "uvc" && !b.astronomy) ReadUvcCameras(c, b.uvc_cameras);
    // "unit" is accepted and not read; other names are passed over.
  }
}

// Checks the seal when the first block's payload is one: the block count and the digest of the
// other payloads must match. An unsealed document passes (files signed without a seal stay valid).
bool is_seal(const std::string& payload) {
  const std::string prefix = std::string("<?") + kSealTarget + " ";
  return payload.compare(0, prefix.size(), prefix) == 0;
}

bool check_seal(const std::vector<std::string>& payloads) {
  const std::string& head = payloads.front();
  if (!is_seal(head)) return true;
  unsigned long blocks = 0;
  char digest[65] = {};
  // The scan reaches %n only if the closing quote and ?> matched, so this stays -1 for a cut-off
  // seal. The expected result is 2 because %n is not counted. The value must equal the payload's
  // length, which refuses any text after the seal in the same block.
  int used = -1;
  if (std::sscanf(head.c_str(), "<?kestrane-seal blocks=\"%lu\" sha256=\"%64[0-9a-f]\"?>%n", &blocks, digest, &used) !=
          2 ||
      used < 0 || static_cast<std::size_t>(used) != head.size() || std::strlen(digest) != 64)
    return false;
  // The count includes the seal's own block. With three blocks the digest is taken over "3:"
  // followed by the second and third payloads.
  if (blocks != payloads.size()) return false;
  std::string rest = std::to_string(blocks) + ":";
  for (std::size_t i = 1; i < payloads.size(); ++i) rest += payloads[i];
  // The empty string of a failed digest cannot equal the 64 digits read above, so that case is
  // refused too.
  return sha256_hex(rest) == digest;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char md[32];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) || len != 32) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  // High half first: 0x3f becomes "3f".
  for (unsigned char c : md) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

const RsaPublicKey& branding_public_key() {
  static const RsaPublicKey key = [] {
    RsaPublicKey k{};
    static_assert(sizeof(kBrandingKeyRecord) == sizeof(RsaPublicKey));
    // Copied as bytes rather than cast, which avoids alignment and aliasing trouble; the assertion
    // stops the build if the record and the struct differ in size.
    std::memcpy(&k, kBrandingKeyRecord, sizeof k);
    return k;
  }();
  return key;
}

bool branding_flag(std::string_view t) { return iequals_ascii(t, "true") || t == "1"; }

int camera_pane_section(std::string_view name) {
  static const char* const kNames[] = {
      "bitdepth", "whitebalance", "coloradjust", "power", "framerate", "color", "flip", "rotate", "sampling", "roi",
      "bin",      "histogram",    "dfc",         "bl",    "livestack", "cool",  "misc", "preset", "bps",      "format",
      "cg",       "blackbalance", "pixelformat", "ffc",   "usm",       "af",    "nr",   "heat",   "codec"};
  // The number is the position plus 2, so roi at index 9 is section 11. The order of the table
  // therefore fixes the numbers: a name inserted in the middle would shift every later section.
  for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i)
    if (name == kNames[i]) return i + 2;
  return 0;
}

BrandingResult parse_branding_text(std::string_view plain) {
  BrandingResult r;
  pugi::xml_document doc;
  // No DTD is processed and no outside entity is ever fetched by this parser.
  const pugi::xml_parse_result pr =
      doc.load_buffer(plain.data(), plain.size(), pugi::parse_default, pugi::encoding_auto);
  if (!pr) {
    r.error = kBrandingParseFailed;
    return r;
  }
  // A declaration or comment before the root is passed over here; the root's name must match in
  // letter case too.
  pugi::xml_node root = doc.document_element();
  if (!root || std::strcmp(root.name(), "kestrane") != 0) {
    r.error = kBrandingBadSyntax;
    return r;
  }
  pugi::xml_attribute version = root.attribute("version");
  if (!version || !iequals_ascii(version.value(), "2")) {
    r.error = kBrandingBadVersion;
    return r;
  }
  Branding& b = r.branding;
  read_bool_attribute(root, "ascom", b.astronomy);
  read_bool_attribute(root, "pellind", b.network_cameras);
  read_bool_attribute(root, "rtpoverrtsp", b.rtp_over_rtsp);
  // A present but empty attribute sets an empty address, which is not the same as unset.
  if (pugi::xml_attribute a = root.attribute("brenwick")) b.updater_url = u16(a.value());
  ReadBrandingChildren(root, b);
  return r;
}

BrandingResult read_branding_file(const std::filesystem::path& file, const RsaPublicKey& key) {
  BrandingResult r;
  if (file.empty()) {
    r.error = kBrandingNoProgramPath;
    return r;
  }
  kbase::ReadFileResult f = kbase::read_whole_file(file, kBrandingMaxBytes);
  if (f.status == kbase::ReadStatus::CannotOpen) {
    r.error = kBrandingMissing;
    return r;
  }
  // An oversized or empty file is reported as corrupted, while a failure during reading has its
  // own message below.
  if (f.status == kbase::ReadStatus::TooLarge || (f.status == kbase::ReadStatus::Ok && f.bytes.empty())) {
    r.error = kBrandingCorrupted;
    return r;
  }
  if (f.status != kbase::ReadStatus::Ok) {
    r.error = kBrandingReadFailed;
    return r;
  }
  std::vector<std::uint8_t> cipher = std::move(f.bytes);
  // The blocks one by one, so that the seal can see where each payload ends.
  if (cipher.size() % kRsaBlockSize != 0) {
    r.error = kBrandingCorrupted;
    return r;
  }
  std::vector<std::string> payloads;
  std::string text;
  for (std::size_t off = 0; off < cipher.size(); off += kRsaBlockSize) {
    std::uint8_t out[kRsaBlockSize];
    std::size_t n = 0;
    // The 11 bytes are the least that PKCS #1 v1.5 padding takes, so no payload can be longer than
    // the block size less 11. One bad block rejects the whole file.
    if (rsa_public_decrypt(out, &n, cipher.data() + off, kRsaBlockSize, &key) != kRsaOk || n > kRsaBlockSize - 11) {
      r.error = kBrandingCorrupted;
      return r;
    }
    payloads.emplace_back(reinterpret_cast<const char*>(out), n);
    text += payloads.back();
  }
  cipher.clear();
  // The empty test must come first: check_seal reads the first payload, which exists only if
  // something was decrypted.
  if (text.empty() || !check_seal(payloads)) {
    r.error = kBrandingCorrupted;
    return r;
  }
  // The seal stands before the document's own declaration, which names its encoding: the parser
  // reads that declaration only at the start of its text.
  if (payloads.size() > 1 && is_seal(payloads.front())) text.erase(0, payloads.front().size());
  return parse_branding_text(text);
}

std::filesystem::path branding_file_path() { return kbase::exe_sibling_file(u".exml"); }

// Like the two functions after it, returns a changeable reference to one object made on the first
// call; the lists start empty and the address unset.
std::vector<UvcCameraEntry>& UvcCameraList() {
  static std::vector<UvcCameraEntry> v;
  return v;
}
std::vector<int>& CameraPaneSectionOrder() {
  static std::vector<int> v;
  return v;
}
std::optional<std::u16string>& BrandingUpdaterUrl() {
  static std::optional<std::u16string> v;
  return v;
}

}  // namespace kapp
