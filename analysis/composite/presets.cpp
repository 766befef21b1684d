/*
 * Packs the composite presets into one binary value of the settings store and unpacks it again.
 * The blob is a 16-byte signature, an MD5 digest of 16 bytes, then the body: a preset count
 * followed by the presets, each with a length-prefixed name, five integers and a counted list of
 * channels. Numbers are stored lowest byte first. Writer and reader name the fields in the same
 * order, and a change to one needs the same change in the other.
 */
#include "analysis/composite/presets.h"

#include <cstring>

#include "platform/base/md5.h"
#include "platform/base/settings_store.h"

namespace kanalysis {

namespace {

// {522E8824-2842-4A63-B219-951607885DF9} in its binary form.
constexpr BYTE kMagic[16] = {0x24, 0x88, 0x2E, 0x52, 0x42, 0x28, 0x63, 0x4A,
                             0xB2, 0x19, 0x95, 0x16, 0x07, 0x88, 0x5D, 0xF9};
// The digest covers byte 32 to the end, count included; 36 is the body's start plus the four bytes
// of that count.
constexpr std::size_t kDigestAt = 16, kBodyAt = 32, kHeaderSize = 36;
// Seven 32-bit fields of four bytes each.
constexpr std::size_t kChannelBytes = 28;

void put32(std::vector<BYTE>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}

class Reader {
 public:
  Reader(const BYTE* p, std::size_t n, std::size_t at) : p_(p), n_(n), at_(at) {}
  // Comparing with what is left avoids a sum that could overflow. It relies on at_ never passing
  // n_; skip does not check, so its caller must.
  bool fits(std::size_t bytes) const { return bytes <= n_ - at_; }
  bool u32(std::uint32_t& v) {
    if (!fits(4)) return false;
    v = std::uint32_t(p_[at_]) | std::uint32_t(p_[at_ + 1]) << 8 | std::uint32_t(p_[at_ + 2]) << 16 |
        std::uint32_t(p_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  bool i32(std::int32_t& v) {
    std::uint32_t u;
    if (!u32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  std::size_t left() const { return n_ - at_; }
  const BYTE* here() const { return p_ + at_; }
  void skip(std::size_t k) { at_ += k; }

 private:
  const BYTE* p_;
  std::size_t n_, at_;
};

}  // namespace

std::vector<BYTE> WriteCompositePresets(const std::vector<CompositePreset>& presets) {
  std::vector<BYTE> b(kBodyAt, 0);
  std::memcpy(b.data(), kMagic, sizeof kMagic);
  put32(b, static_cast<std::uint32_t>(presets.size()));
  for (const CompositePreset& p : presets) {
    put32(b, static_cast<std::uint32_t>(p.name.size()));
    for (char16_t c : p.name) b.push_back(static_cast<BYTE>(c)), b.push_back(static_cast<BYTE>(c >> 8));
    for (std::int32_t v : {p.brightness, p.contrast, p.gamma, p.shift_x, p.shift_y})
      put32(b, static_cast<std::uint32_t>(v));
    put32(b, static_cast<std::uint32_t>(p.channels.size()));
    for (const PresetChannel& c : p.channels)
      for (std::int32_t v : {c.color, c.brightness, c.contrast, c.gamma, c.shift_x, c.shift_y, c.background})
        put32(b, static_cast<std::uint32_t>(v));
  }
  // Computed last, when the body is complete; the zeroed gap behind the signature receives it.
  const kbase::Md5Digest d = kbase::md5(b.data() + kBodyAt, b.size() - kBodyAt);
  std::memcpy(b.data() + kDigestAt, d.data(), d.size());
  return b;
}

std::vector<CompositePreset> ReadCompositePresets(const BYTE* blob, std::size_t size) {
  std::vector<CompositePreset> out;
  // The size is tested before any byte is read, so the signature, the digest and the count are
  // known to be present.
  if (!blob || size < kHeaderSize || std::memcmp(blob, kMagic, 16) != 0) return out;
  const kbase::Md5Digest d = kbase::md5(blob + kBodyAt, size - kBodyAt);
  if (std::memcmp(blob + kDigestAt, d.data(), d.size()) != 0) return out;
  Reader r(blob, size, kBodyAt);
  std::uint32_t count = 0;
  r.u32(count);
  // A digest is no proof of sense: a stored preset takes at least 28 bytes, so beyond the presets
  // the blob can hold (and a list's worth of empty ones) a crafted count allocates nothing.
  const std::size_t min_preset = 4 + 5 * 4 + 4;
  // With 280 bytes left, a count of 1000 is cut to 10 plus kMaxCompositePresets. If the data end
  // early, the list keeps this length and the presets not reached stay as constructed.
  out.resize(std::min<std::size_t>(count, r.left() / min_preset + kMaxCompositePresets));
  for (CompositePreset& p : out) {
    std::uint32_t len = 0;
    if (!r.u32(len)) break;
    // Halving what is left, instead of doubling len, cannot overflow: 10 bytes left allow 5
    // characters.
    if (len > r.left() / 2) break;
    p.name.resize(len);
    for (std::uint32_t i = 0; i < len; ++i)
      p.name[i] = static_cast<char16_t>(r.here()[2 * i] | r.here()[2 * i + 1] << 8);
    r.skip(std::size_t(len) * 2);
    if (!r.i32(p.brightness) || !r.i32(p.contrast) || !r.i32(p.gamma) || !r.i32(p.shift_x) || !r.i32(p.shift_y)) break;
    std::uint32_t n = 0;
    if (!r.u32(n)) break;
    bool stopped = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      // One test covers the whole channel, so the seven reads below cannot fail and their results
      // are not checked. Channels are added singly, so a large n reserves nothing in advance.
      if (!r.fits(kChannelBytes)) {
        stopped = true;
        break;
      }
      PresetChannel c;
      r.i32(c.color), r.i32(c.brightness), r.i32(c.contrast), r.i32(c.gamma);
      r.i32(c.shift_x), r.i32(c.shift_y), r.i32(c.background);
      p.channels.push_back(c);
    }
    if (stopped) break;
  }
  return out;
}

void LoadCompositePresets(std::vector<CompositePreset>& presets) {
  std::vector<BYTE> blob;
  // A missing or too short value leaves the caller's list as it was; a longer one that fails the
  // signature or digest test empties it.
  if (!kbase::SettingsStore::instance().GetProfileBinary(kCompositeSection, kCompositePresetsValue, blob)) return;
  if (blob.size() <= kBodyAt) return;
  presets = ReadCompositePresets(blob.data(), blob.size());
}

bool StoreCompositePresets(const std::vector<CompositePreset>& presets) {
  // An empty list is stored too, as a 36-byte blob with count 0.
  const std::vector<BYTE> blob = WriteCompositePresets(presets);
  return kbase::SettingsStore::instance()
      .WriteProfileBinary(kCompositeSection, kCompositePresetsValue, blob.data(), blob.size())
      .ok;
}

}  // namespace kanalysis
