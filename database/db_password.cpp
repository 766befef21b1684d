/*
 * Turns a database password into the text kept in the settings and back again. ProtectDbPassword
 * fetches or makes the key, encrypts under a fresh nonce and writes the result behind the "kp1:"
 * prefix. UnprotectDbPassword looks at that prefix to choose between decrypting and the older
 * unscrambling path, so both forms stay readable. The two share one key file, which is made only
 * while protecting, never while reading. Keys and the UTF-8 copies of passwords are wiped when the
 * functions leave.
 */
#include "database/db_password.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace kdb {

namespace {

constexpr char16_t kPrefix[] = u"kp1:";
constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
// Binds the cipher text to its use: a value copied from elsewhere does not open.
constexpr unsigned char kAad[] = "Kestrane database password v1";

// Clears a buffer at every way out of a scope. It must be declared after the buffer it points to,
// so that its destructor runs while the memory still exists, and the buffer must not be resized in
// between.
struct Wipe {
  void* p;
  size_t n;
  ~Wipe() { OPENSSL_cleanse(p, n); }
};

// Fills key with exactly kKeySize bytes or returns false. O_NOFOLLOW makes the open fail when the
// last part of the path is a symbolic link.
bool read_key(const std::filesystem::path& path, unsigned char* key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below.
  bool good = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              st.st_size == static_cast<off_t>(kKeySize);
  // A key file that group or others can access is tightened to 0600 first; if that fails the key
  // is not used.
  if (good && (st.st_mode & 077)) good = fchmod(fd, 0600) == 0;
  if (good) good = ::read(fd, key, kKeySize) == static_cast<ssize_t>(kKeySize);
  ::close(fd);
  return good;
}

// Made under a temporary name and linked into place, so no reader sees half a key and two
// processes never end with different keys.
bool make_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  unsigned char key[kKeySize];
  Wipe w{key, sizeof key};
  if (RAND_bytes(key, sizeof key) != 1) return false;
  std::string tmp = path.string() + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  // fsync comes before the link, so the final name is not given to a key whose bytes have not been
  // flushed.
  bool good = fchmod(fd, 0600) == 0 && ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) &&
              fsync(fd) == 0;
  ::close(fd);
  // EEXIST means another process linked its key first. That counts as success: the temporary file
  // is dropped and get_key reads the other key.
  if (good && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) good = false;
  ::unlink(tmp.c_str());
  return good;
}

// After make_key the key is read back from the path rather than taken from memory, so a process
// that lost the race gets the winner's key. A file that read_key refuses is not replaced: link
// finds the name taken and the second read fails too.
bool get_key(unsigned char* key, bool create) {
  std::filesystem::path path = DbPasswordKeyPath();
  if (read_key(path, key)) return true;
  if (!create) return false;
  if (!make_key(path)) return false;
  return read_key(path, key);
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four digits, and "=" fills the places of missing bytes. The single byte 0x4D
// gives digits 19 and 16, so "TQ==".
std::u16string base64(const std::vector<unsigned char>& in) {
  std::u16string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned v = in[i] << 16;
    if (i + 1 < in.size()) v |= in[i + 1] << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += static_cast<char16_t>(kB64[(v >> 18) & 63]);
    out += static_cast<char16_t>(kB64[(v >> 12) & 63]);
    out += i + 1 < in.size() ? static_cast<char16_t>(kB64[(v >> 6) & 63]) : u'=';
    out += i + 2 < in.size() ? static_cast<char16_t>(kB64[v & 63]) : u'=';
  }
  return out;
}

// Collects six bits per digit and gives out a byte as soon as eight are there. For "TQ==", 19 * 64
// + 16 = 1232 holds 12 bits; shifted right by 4 it is 0x4D, and the four left over are dropped at
// "=".
std::optional<std::vector<unsigned char>> unbase64(std::u16string_view in) {
  std::vector<unsigned char> out;
  unsigned v = 0;
  int bits = 0;
  for (char16_t c : in) {
    if (c == u'=') break;
    const char* p = c < 128 ? std::strchr(kB64, static_cast<char>(c)) : nullptr;
    // strchr also finds the terminating zero of kB64, so a zero character needs its own test.
    if (!p || !c) return std::nullopt;
    v = (v << 6) | static_cast<unsigned>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((v >> bits) & 0xff));
    }
  }
  return out;
}

// Legacy scrambler values.
const unsigned char kTable[65] = {0x3a, 0x91, 0x5c, 0xe7, 0x12, 0xb4, 0x6f, 0x08, 0xd3, 0x45, 0xaa, 0x7e, 0x21,
                                  0x9c, 0xf0, 0x63, 0x1d, 0x88, 0x57, 0xc2, 0x34, 0xeb, 0x06, 0x79, 0xbe, 0x4f,
                                  0x92, 0x2d, 0xe0, 0x15, 0x6a, 0xd7, 0x83, 0x38, 0xfc, 0x41, 0x9e, 0x27, 0x70,
                                  0xc5, 0x0b, 0xb6, 0x59, 0xee, 0x14, 0xa3, 0x7c, 0x31, 0xcd, 0x62, 0x0f, 0x94,
                                  0x4a, 0xdf, 0x26, 0x8b, 0x50, 0xf5, 0x1a, 0xa9, 0x67, 0x3c, 0xc1, 0x7b, 0x00};
constexpr unsigned char kC1 = 0x5a, kC2 = 0x21, kC3 = 0xc6, kC4 = 0x93, kC5 = 0x4e;

}  // namespace

std::filesystem::path DbPasswordKeyPath() { return kbase::config_dir() / "db-password.key"; }

// GCM cipher text is as long as the UTF-8 text, so 5 bytes give 12 + 5 + 16 = 33 bytes, or 44
// base64 digits after the prefix.
std::optional<std::u16string> ProtectDbPassword(std::u16string_view plain) {
  if (plain.empty()) return std::u16string();
  unsigned char key[kKeySize];
  Wipe wk{key, sizeof key};
  if (!get_key(key, true)) return std::nullopt;
  std::string text = kbase::u16_to_utf8(plain);
  Wipe wt{text.data(), text.size()};
  std::vector<unsigned char> out(kNonceSize + text.size() + kTagSize);
  // Each call draws a new nonce, because GCM must not use one twice with the same key. The same
  // password therefore gives a different stored text each time.
  if (RAND_bytes(out.data(), kNonceSize) != 1) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  int len = 0;
  bool good = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, out.data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, kAad, sizeof kAad - 1) == 1 &&
              EVP_EncryptUpdate(ctx, out.data() + kNonceSize, &len, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + kNonceSize + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNonceSize + text.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!good) return std::nullopt;
  return kPrefix + base64(out);
}

std::optional<std::u16string> UnprotectDbPassword(std::u16string_view stored) {
  if (stored.empty()) return std::u16string();
  std::u16string_view prefix(kPrefix);
  // The older form consists of hexadecimal digits, and "k" is none, so it cannot be mistaken for a
  // protected value.
  if (stored.substr(0, prefix.size()) != prefix) return UnscramblePassword(stored);
  auto raw = unbase64(stored.substr(prefix.size()));
  // Exactly nonce plus tag is still accepted and means an empty text.
  if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;
  unsigned char key[kKeySize];
  Wipe wk{key, sizeof key};
  // No key is made here: a new one could not open a value encrypted with another.
  if (!get_key(key, false)) return std::nullopt;
  size_t n = raw->size() - kNonceSize - kTagSize;
  std::string text(n, '\0');
  Wipe wt{text.data(), text.size()};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  int len = 0;
  unsigned char* tag = raw->data() + kNonceSize + n;
  // The tag has to be set before the final call, which compares it. Until that call succeeds the
  // decrypted text is unverified and must not be returned.
  bool good = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, raw->data()) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, kAad, sizeof kAad - 1) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(text.data()), &len, raw->data() + kNonceSize,
                                static_cast<int>(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(text.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(raw->data(), raw->size());
  if (!good) return std::nullopt;
  return kbase::utf8_to_u16(text);
}

// The mask depends only on the position, never on the data, so a second pass restores the bytes.
// The position is cut to a byte, so the masks repeat after 256 bytes. The second index runs from
// 64 down to 1, which is why the table needs 65 entries.
void ScrambleBytes(unsigned char* bytes, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    unsigned char i = static_cast<unsigned char>(n);
    unsigned char a = kTable[i % 64];
    unsigned char b = kTable[64 - i % 64];
    unsigned char x = static_cast<unsigned char>((((a & i) | ((i ^ 1) & ~a)) & (i ^ kC1)) | ((i | kC2) & (i ^ kC3)));
    unsigned char mask = static_cast<unsigned char>(((i ^ kC1) | (x ^ b ^ i ^ kC4)) ^ (i | kC5));
    bytes[n] ^= mask;
  }
}

// Two digits make a byte and two bytes a UTF-16 unit, low byte first: 0x41 0x00 after unscrambling
// is "A". Reading ends at the first zero unit; an incomplete digit pair or unit at the end is
// ignored.
std::u16string UnscramblePassword(std::u16string_view text) {
  auto nibble = [](char16_t c) -> unsigned {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return 0;
  };
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>((nibble(text[i]) << 4) | nibble(text[i + 1])));
  ScrambleBytes(bytes.data(), bytes.size());
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (!c) break;
    out += c;
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return out;
}

}  // namespace kdb
