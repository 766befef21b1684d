/*
 * Keeps named lists of exposure and gain steps in the settings store and sends a list to the
 * camera. Storing goes through WriteSequencerPresetBlob, which packs the lists into one block with
 * a marker and an MD5 digest; loading goes through ReadSequencerPresetBlob, which checks both
 * before it unpacks. Reader and writer must change together, as they share the layout. The file
 * also holds the process-wide sequencer session and fills its serial port settings from the store.
 */
#include "camera_panel/sequencer.h"

#include <algorithm>
#include <cstring>

#include "camera_panel/trigger_ids.h"
#include "platform/base/md5.h"
#include "platform/base/settings_store.h"

namespace kcam {
namespace {

constexpr std::uint8_t kPresetMarker[16] = {0xb0, 0xb8, 0x8c, 0xc3, 0x47, 0xc4, 0xf7, 0x4a,
                                            0x81, 0x54, 0x68, 0x9c, 0x4e, 0xfd, 0x0f, 0x61};
constexpr std::size_t kDigestOffset = 16, kCountOffset = 32;

// Numbers are stored low byte first whatever the machine's byte order; get_u32 is the counterpart.
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

// The layout is marker, digest, preset count, then for each preset the name length in 16-bit
// units, the name, the step count and 8 bytes a step. One preset "A" with one step takes 36 + 4 +
// 2 + 4 + 8 = 54 bytes.
std::vector<std::uint8_t> WriteSequencerPresetBlob(const std::vector<NamedStepList>& presets) {
  std::vector<std::uint8_t> b(kPresetMarker, kPresetMarker + 16);
  b.resize(kCountOffset, 0);
  put_u32(b, static_cast<std::uint32_t>(presets.size()));
  for (const NamedStepList& p : presets) {
    put_u32(b, static_cast<std::uint32_t>(p.name.size()));
    for (char16_t c : p.name) {
      b.push_back(static_cast<std::uint8_t>(c));
      b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    put_u32(b, static_cast<std::uint32_t>(p.steps.size()));
    for (const SequencerStep& s : p.steps) {
      put_u32(b, s.exposure_us);
      put_u32(b, s.gain);
    }
  }
  // The digest covers everything from the count onwards, so it can only be computed once the
  // presets are written.
  const kbase::Md5Digest d = kbase::md5(b.data() + kCountOffset, b.size() - kCountOffset);
  std::copy(d.begin(), d.end(), b.begin() + kDigestOffset);
  return b;
}

bool ReadSequencerPresetBlob(const std::uint8_t* data, std::size_t size, std::vector<NamedStepList>& out) {
  out.clear();
  if (!data || size < kPresetBlobHeaderSize || std::memcmp(data, kPresetMarker, 16) != 0) return false;
  const kbase::Md5Digest d = kbase::md5(data + kCountOffset, size - kCountOffset);
  if (std::memcmp(d.data(), data + kDigestOffset, 16) != 0) return false;
  std::uint32_t count = get_u32(data + kCountOffset);
  // Every preset holds at least its two counts: a count beyond what the bytes can describe gets
  // no room reserved for it.
  const std::size_t describable = (size - kPresetBlobHeaderSize) / 8 + 1;
  // With 80 bytes after the header, the count is held to 80 / 8 + 1 = 11, however large the stored
  // number is.
  count = static_cast<std::uint32_t>(std::min<std::size_t>(count, describable));
  out.resize(count);
  std::size_t at = kPresetBlobHeaderSize;
  // This cannot wrap below zero, because the header size was checked and `at` only moves past
  // bytes already found to be there.
  auto left = [&] { return size - at; };
  for (NamedStepList& p : out) {
    if (left() < 4) break;
    const std::uint32_t n = get_u32(data + at);
    at += 4;
    // Dividing what is left avoids multiplying n, which could overflow where size_t has 32 bits.
    if (left() / 2 < n) break;
    p.name.resize(n);
    for (std::uint32_t i = 0; i < n; ++i, at += 2) p.name[i] = static_cast<char16_t>(data[at] | data[at + 1] << 8);
    if (left() < 4) break;
    const std::uint32_t m = get_u32(data + at);
    at += 4;
    if (left() / 8 < m) break;
    p.steps.resize(m);
    for (SequencerStep& s : p.steps) {
      s.exposure_us = get_u32(data + at);
      s.gain = get_u32(data + at + 4);
      at += 8;
    }
  }
  return true;
}

// Nothing stored, or too little to hold a count, is not an error and returns true. False means a
// block was rejected. In both cases the caller's list stays as it was, since reading goes into a
// separate list.
bool LoadSequencerPresets(std::vector<NamedStepList>& presets) {
  std::vector<BYTE> raw;
  if (!kbase::SettingsStore::instance().GetProfileBinary(kSequencerSection, kSequencerValue, raw)) return true;
  if (raw.size() <= 32) return true;
  std::vector<NamedStepList> read;
  if (!ReadSequencerPresetBlob(raw.data(), raw.size(), read)) return false;
  presets = std::move(read);
  return true;
}

void StoreSequencerPresets(const std::vector<NamedStepList>& presets) {
  const std::vector<std::uint8_t> b = WriteSequencerPresetBlob(presets);
  kbase::SettingsStore::instance().WriteProfileBinary(kSequencerSection, kSequencerValue, b.data(), b.size());
}

void SendSequence(IQuilmar* camera, const std::vector<SequencerStep>& steps) {
  if (!camera) return;
  const std::size_t n = std::min(steps.size(), kMaxSequencerSteps);
  // Steps are numbered from 1 and the number sent is one higher: 3 steps send 4 and fill numbers 1
  // to 3. Steps beyond kMaxSequencerSteps are dropped.
  camera->put_Option(kOptionSequencerNumber, static_cast<std::int32_t>(n + 1));
  for (std::size_t i = 1; i <= n; ++i) {
    // The step number is merged into the low bits of the option code, so every step has its own
    // option.
    camera->put_Option(kOptionSequencerExpoTime | static_cast<std::uint32_t>(i),
                       static_cast<std::int32_t>(steps[i - 1].exposure_us));
    camera->put_Option(kOptionSequencerExpoGain | static_cast<std::uint32_t>(i),
                       static_cast<std::int32_t>(steps[i - 1].gain));
  }
}

// A single & in menu text marks the shortcut letter, so it is doubled to appear as itself: "R&D"
// becomes "R&&D".
std::u16string MenuTextOfName(const std::u16string& name) {
  std::u16string t;
  for (char16_t c : name) {
    t += c;
    if (c == u'&') t += u'&';
  }
  return t;
}

}  // namespace kcam

namespace kcam {

SequencerSession& sequencer_session() {
  // Built on the first call and shared by every caller until the program ends.
  static SequencerSession s;
  return s;
}

void LoadUartSettings(SequencerSession& s) {
  auto& store = kbase::SettingsStore::instance();
  s.uart_on = store.GetProfileInt(kSectionSettings, u"UartEnable", 0) != 0;
  // The clamp comes before the narrowing to 8 bits; a stored 300 would otherwise wrap to 44 and
  // pass as a different rate index.
  s.uart_baud = static_cast<std::uint8_t>(
      std::clamp(store.GetProfileInt(kSectionSettings, u"UartBaudrate", 0), 0, io::kBaudCount - 1));
  s.uart_line_mode = store.GetProfileInt(kSectionSettings, u"UartLinemode", 0) != 0 ? 1 : 0;
}

}  // namespace kcam
