// The preset store (blob format with its older versions, registry value) and the pipeline object's
// preset operations: capture, clamping and applying of a record.
#include "camera_sdk/pipeline/preset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "camera_sdk/pipeline/pl_stages.h"
#include "camera_sdk/pipeline/plhlper.h"
#include "platform/base/crc32.h"
#include "platform/base/settings_store.h"

namespace zorvik {

namespace {

using Tag = std::array<std::uint8_t, 16>;

// A GUID in its stored byte order (first three fields little-endian).
constexpr Tag GuidTag(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::uint64_t d4) {
  Tag t{};
  // The first three fields go out low byte first: d1 0x475E4FBF is stored as BF 4F 5E 47.
  for (int i = 0; i < 4; ++i) t[i] = static_cast<std::uint8_t>(d1 >> (8 * i));
  for (int i = 0; i < 2; ++i) t[4 + i] = static_cast<std::uint8_t>(d2 >> (8 * i));
  for (int i = 0; i < 2; ++i) t[6 + i] = static_cast<std::uint8_t>(d3 >> (8 * i));
  // The last eight bytes run the other way, high byte first, so 0x8AF3BC4F26ADAFA8 starts with 8A
  // F3.
  for (int i = 0; i < 8; ++i) t[8 + i] = static_cast<std::uint8_t>(d4 >> (8 * (7 - i)));
  return t;
}

constexpr Tag kCurrentTag = GuidTag(0x475E4FBF, 0x291B, 0x451C, 0x8AF3BC4F26ADAFA8);

// Where an older record kept each camera field; -1 where it had none.
struct OldLayout {
  Tag tag;
  // size is the distance from one record to the next in the blob. headBytes is how much of the
  // settings head follows the 256-byte name; in versions 1 to 8 the head ends exactly where speed
  // begins, as 256 + 112 = 368 in the first row.
  std::uint32_t size;
  std::uint32_t headBytes;
  int speed, skip, light, fan, tec, binning, black, tecTarget, trigger, video, aeTime, aeGain;
};

// A row's position plus one is its version number, which Convert tests, so rows must keep their
// order. Size alone can't identify a version: rows 4 and 5 are both 400 bytes and differ only in
// the black level at 382.
constexpr OldLayout kOld[] = {
    {GuidTag(0x46DF005E, 0x5A10, 0x496D, 0xA8DB3D6EDC00742D), 376, 112, 368, 369, 370, -1, -1, -1, -1, -1, -1, -1, -1,
     -1},
    {GuidTag(0xB510FC6A, 0xD235, 0x45E2, 0x85E4E5E5EB397F15), 384, 120, 376, 377, 378, -1, -1, -1, -1, -1, -1, -1, -1,
     -1},
    {GuidTag(0xF3EA2626, 0x2CA5, 0x4100, 0x88B405339ACA7D57), 392, 120, 376, 377, 378, 379, 380, -1, -1, 384, -1, -1,
     -1, -1},
    {GuidTag(0xDAA4FF31, 0xF63F, 0x4BD8, 0x803F0ADDB3091416), 400, 120, 376, 377, 378, 379, 380, -1, -1, 384, 388, 392,
     -1, -1},
    {GuidTag(0x33A78603, 0x4F01, 0x4753, 0x8CFF7982B793B1AF), 400, 120, 376, 377, 378, 379, 380, -1, 382, 384, 388, 392,
     -1, -1},
    {GuidTag(0x7B7DF5C5, 0xD0F3, 0x4E55, 0xBB74B8AD97EEB288), 416, 136, 392, 393, 394, 395, 396, -1, 398, 400, 404, 408,
     -1, -1},
    {GuidTag(0xAE84A8CD, 0x517A, 0x4012, 0x851280E7CAA43225), 432, 144, 400, 401, 402, 403, 404, 405, 406, 408, 412,
     416, 420, 424},
    {GuidTag(0x958DEC2A, 0x2D7C, 0x4D85, 0xB4B5B701CBC1455D), 440, 152, 408, 409, 410, 411, 412, 413, 414, 416, 420,
     424, 428, 432},
    // Versions 9 and 10 keep the camera fields where the current record has them.
    {GuidTag(0xFFADEB38, 0x63A4, 0x4D38, 0x89141DBD469D32CB), 448, 160, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {GuidTag(0xE921124D, 0xDB59, 0x4BF4, 0x80733B8345AF0156), 456, 160, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
};

// Copies as many bytes as the current field is wide, so an offset is only valid if the old record
// stored that field at the same width. memcpy also copes with offsets that aren't aligned.
template <typename V>
void Take(V& field, const std::uint8_t* rec, int offset) {
  if (offset >= 0) std::memcpy(&field, rec + offset, sizeof(V));
}

// Builds a current record from one old record. Fields the old version lacked keep the value they
// get from the empty record unless a default is set below.
PresetRecord Convert(const OldLayout& v, int version, const std::uint8_t* rec) {
  PresetRecord r{};
  auto* out = reinterpret_cast<std::uint8_t*>(&r);
  // The name, 128 UTF-16 units, comes first in every version.
  std::memcpy(out, rec, 256);
  std::memcpy(out + 256, rec + 256, v.headBytes);
  if (version >= 9) {
    // Versions 9 and 10 share one block of 28 bytes at 416, copied as it stands; version 10 adds a
    // denoise level at 449.
    std::memcpy(out + 416, rec + 416, 28);
    if (version == 10) r.denoise = rec[449];
  } else {
    Take(r.speed, rec, v.speed);
    Take(r.skip, rec, v.skip);
    Take(r.lightFrequency, rec, v.light);
    Take(r.fan, rec, v.fan);
    Take(r.tec, rec, v.tec);
    Take(r.binning, rec, v.binning);
    Take(r.blackLevel, rec, v.black);
    Take(r.tecTarget, rec, v.tecTarget);
    Take(r.triggerModeTime, rec, v.trigger);
    Take(r.videoModeTime, rec, v.video);
    Take(r.maxAeTime, rec, v.aeTime);
    Take(r.maxAeGain, rec, v.aeGain);
  }
  r.name[127] = 0;
  // Set for every old version, replacing whatever the copied head held in these two fields.
  r.head.AePolicy = 1;
  r.head.AeThreshold = 5;
  // No row up to version 6 has an offset for these three, so they get the same values ApplyPreset
  // uses for its default record.
  if (version <= 6) {
    r.binning = 1;
    r.maxAeTime = 350000;
    r.maxAeGain = 500;
  }
  return r;
}

// Stops at max when there is no NUL, so s is never read beyond max units.
std::size_t UnitsBeforeNul(const char16_t* s, std::size_t max) {
  std::size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

}  // namespace

// Packs strength into bits 0 to 15, radius into 16 to 23 and threshold into 24 to 31. Strength
// 100, radius 2 and threshold 0 give 0x00020064.
std::uint32_t PresetUsmValue(const PresetRecord& r) {
  return r.usmStrength | static_cast<std::uint32_t>(r.usmRadius) << 16 |
         static_cast<std::uint32_t>(r.usmThreshold) << 24;
}

// Checks a whole blob before handing over any record. Returns 0 on success, -6 when the blob
// belongs to a store of another name, and -5 for a bad length, tag or checksum. out changes only
// on success.
int32_t PresetParseBlob(const std::uint8_t* data, std::size_t length, const char16_t* storeName,
                        std::vector<PresetRecord>& out) {
  if (!data || length < kPresetBlobMin) return -5;
  int version = 0;
  std::uint32_t recordSize = sizeof(PresetRecord);
  if (std::memcmp(data, kCurrentTag.data(), 16) != 0) {
    // version stays 0 for the current tag; an old tag gives its row number plus one and that row's
    // record size.
    for (int i = 0; i < 10 && !version; ++i)
      if (std::memcmp(data, kOld[i].tag.data(), 16) == 0) {
        version = i + 1;
        recordSize = kOld[i].size;
      }
    if (!version) return -5;
  }
  // The store's name up to and including its NUL.
  const std::size_t units = UnitsBeforeNul(storeName, kPresetNameUnits - 1) + 1;
  // The terminator is compared too, so a stored name that merely begins with storeName is refused.
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t stored = static_cast<char16_t>(data[16 + 2 * i] | data[17 + 2 * i] << 8);
    if (stored != (i + 1 < units ? storeName[i] : u'\0')) return -6;
  }
  // The division rounds down, so the next check catches a partial record: with 376-byte records,
  // 753 bytes of record data give n = 2 but need 752. A blob with no records is valid.
  const std::size_t n = (length - kPresetBlobMin) / recordSize;
  if (length != kPresetBlobMin + n * recordSize) return -5;
  std::uint32_t trailer;
  // The last four bytes hold the CRC of everything before them, tag and name included.
  std::memcpy(&trailer, data + length - 4, 4);
  if (kbase::crc32(data, length - 4) != trailer) return -5;
  std::vector<PresetRecord> records(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* rec = data + kPresetHeadBytes + i * recordSize;
    if (version) {
      records[i] = Convert(kOld[version - 1], version, rec);
    } else {
      std::memcpy(&records[i], rec, sizeof(PresetRecord));
      // A stored name may fill all 128 units, so the end is forced; Convert does the same for old
      // records.
      records[i].name[127] = 0;
    }
  }
  out = std::move(records);
  return 0;
}

// Writes the current format whatever version the records were loaded from, so the first save after
// loading an old blob upgrades it.
std::vector<std::uint8_t> PresetBuildBlob(const char16_t* storeName, const std::vector<PresetRecord>& records) {
  // The zero fill supplies the name's terminator and the unused units after it.
  std::vector<std::uint8_t> blob(kPresetBlobMin + records.size() * sizeof(PresetRecord), 0);
  std::memcpy(blob.data(), kCurrentTag.data(), 16);
  const std::size_t units = UnitsBeforeNul(storeName, kPresetNameUnits - 1);
  for (std::size_t i = 0; i < units; ++i) {
    blob[16 + 2 * i] = static_cast<std::uint8_t>(storeName[i]);
    blob[17 + 2 * i] = static_cast<std::uint8_t>(storeName[i] >> 8);
  }
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!records.empty())
    std::memcpy(blob.data() + kPresetHeadBytes, records.data(), records.size() * sizeof(PresetRecord));
  // Must come last, since the checksum covers the tag, name and records written above.
  const std::uint32_t crc = kbase::crc32(blob.data(), blob.size() - 4);
  std::memcpy(blob.data() + blob.size() - 4, &crc, 4);
  return blob;
}

// ---- the store ----------------------------------------------------------------------------------

Preset::Preset(const char16_t* regKey, std::uint8_t tempTintMode) : presetKey_(regKey), presetTempTint_(tempTintMode) {
  // Without a key the store works in memory only: Load and Save both return -1.
  if (!presetKey_) return;
  const std::u16string_view key(presetKey_);
  const std::size_t last = key.rfind(u'\\');
  const std::u16string_view leaf = last == std::u16string_view::npos ? key : key.substr(last + 1);
  // Finds the key's second-to-last part: for a\capi\cam, last is 6 and before is 1, giving "capi".
  // The last > 0 test keeps last - 1 from wrapping when the only backslash is the first character.
  if (last != std::u16string_view::npos && last > 0) {
    const std::size_t before = key.rfind(u'\\', last - 1);
    const std::u16string_view parent = before == std::u16string_view::npos ? key.substr(0, last)
                                                                           : key.substr(before + 1, last - before - 1);
    // Has to be settled before Load below, which uses customKey_ to decide whether vignetting is
    // dropped.
    if (parent == u"capi") customKey_ = 0;
  }
  // A name that does not fit the blob head is cut at 31 units (with the suffix kept when it fits).
  std::u16string name(leaf);
  // The suffix takes 6 units, so a leaf of up to 25 keeps it whole.
  if (!presetTempTint_) name += u"@WBRGB";
  const std::size_t n = std::min(name.size(), kPresetNameUnits - 1);
  std::copy_n(name.begin(), n, presetName_);
  presetName_[n] = 0;
  // Load compares the blob's name with presetName_, so the name must be complete by now.
  if (presetName_[0]) Load();
}

// Each white balance mode has its own value under the same key, so saving in one mode leaves the
// other mode's presets alone.
std::u16string_view Preset::PresetValueName() const { return presetTempTint_ ? u"pgt" : u"pgt@WBRGB"; }

void Preset::DropVignetting(std::vector<PresetRecord>& records) const {
  // Records pass unchanged unless the constructor found a capi parent. Load and ReplaceAllRecords
  // both run this before a list becomes records_.
  if (customKey_) return;
  for (PresetRecord& r : records) {
    r.head.vignetEnable = 0;
    r.head.vignetAmount = 0;
    r.head.vignetMidPoint = 0;
  }
}

// Returns -1 when there is no key or value, or the parser's -5 or -6. On any failure records_
// stays as it was.
int32_t Preset::Load() {
  if (!presetKey_) return -1;
  kbase::Registry& reg = PipelineRegistry();
  if (!reg.key_exists(kbase::Hive::CurrentUser, presetKey_)) return -1;
  auto blob = reg.get_binary(kbase::Hive::CurrentUser, presetKey_, PresetValueName());
  if (!blob || blob->empty()) return -1;
  std::vector<PresetRecord> records;
  const int32_t r = PresetParseBlob(blob->data(), blob->size(), presetName_, records);
  if (r != 0) return r;
  DropVignetting(records);
  records_ = std::move(records);
  return 0;
}

// Writes the whole list each time, and an empty list as a blob without records.
int32_t Preset::Save() const {
  if (!presetKey_) return -1;
  kbase::Registry& reg = PipelineRegistry();
  // A new user's camera key appears only at its first close: a preset kept before that would be
  // lost, so the store makes the key as every other writer under it does.
  if (!reg.key_exists(kbase::Hive::CurrentUser, presetKey_) && !reg.create_key(kbase::Hive::CurrentUser, presetKey_))
    return -1;
  const std::vector<std::uint8_t> blob = PresetBuildBlob(presetName_, records_);
  return reg.set_binary(kbase::Hive::CurrentUser, presetKey_, PresetValueName(), blob.data(), blob.size()) ? 0 : -1;
}

// An index past the end gives an empty record instead of an error; ApplyPreset refuses it by its
// empty name.
PresetRecord Preset::GetRecord(std::size_t index) const {
  return index < records_.size() ? records_[index] : PresetRecord{};
}

// Changes the list in memory only and never extends it; Save must follow for the change to last.
bool Preset::ReplaceRecord(std::size_t index, const PresetRecord& r) {
  if (index >= records_.size()) return false;
  records_[index] = r;
  return true;
}

void Preset::ReplaceAllRecords(std::vector<PresetRecord> records) {
  DropVignetting(records);
  records_ = std::move(records);
}

// ---- the pipeline object's side ----------------------------------------------------------------

namespace {

// Deepest raw depth the model offers (8 when it has no deep format).
int DeepestDepth(const PLHlperBase& pl) {
  // ApplyPreset uses the result to scale a default black level given for 8 bits.
  int depth = 8;
  for (int f = 0; f < kPixelFormatCount; ++f)
    if (pl.formatSupported[f] && IsDeepFormat(f)) depth = std::max<int>(depth, kFormatBits[f]);
  return depth;
}

std::uint16_t BlackLimit(std::uint8_t format) {
  // Each limit is 31 shifted left by 2, 4, 6 or 8 bits: 124, 496, 1984 and 7936.
  switch (format) {
    case 1: return 124;
    case 2:
    case 10: return 496;
    case 3: return 1984;
    case 4: return 7936;
    default: return 31;
  }
}

template <typename T>
void CaptureHead(const PLHlperBase& pl, const PLContextT<T>* ctx, PresetRecord& r) {
  // The copy goes first, because the rectangles and white balance below overwrite parts of it.
  std::memcpy(&r.head, &ctx->head, sizeof(PLSettingsHead));
  PL_RectToNormalized(ctx, ctx->aeRect, r.head.aeRectNorm);
  PL_RectToNormalized(ctx, ctx->awbRect, r.head.awbRectNorm);
  PL_RectToNormalized(ctx, ctx->abbRect, r.head.abbRectNorm);
  // Outside temperature/tint mode the two fields carry the three gains instead: gains 10, 20 and
  // 30 give Temp 0x0014000A and Tint 30.
  if (!pl.wbTempTintMode) {
    r.head.WhiteBalanceTemp = (ctx->wbGain[0] & 0xFFFF) | ctx->wbGain[1] << 16;
    r.head.WhiteBalanceTint = ctx->wbGain[2];
  }
}

// Puts a head into the context under its auto-exposure lock, then applies and saves it.
template <typename T>
void InstallHead(PLContextT<T>* ctx, PLSettingsHead head) {
  PL_ClampHead(ctx, &head);  // also resets an empty black-balance rectangle
  {
    // The head and the applied time and gain change together under the lock, and the counter and
    // status restart, so auto exposure continues from the preset's values.
    std::lock_guard lock(ctx->aeLock);
    ctx->head = head;
    ctx->appliedTime = head.expoTime;
    ctx->appliedGain = head.expoAGain;
    ctx->aeFrameCounter = 0;
    ctx->aeStatus = 0;
  }
  PL_ApplySettings(ctx, true);
  PL_SaveSettings(ctx);
}

// Models whose TEC has its own switch.
constexpr std::uint64_t kTecSwitchCaps = QUILMAR_FLAG_TEC | QUILMAR_FLAG_TEC_ONOFF;

}  // namespace

PresetRecord GetPresetRecord(PLHlperBase& pl) {
  // Captures the live state, except the name, which the caller has to fill in.
  PresetRecord r{};
  if (pl.ctx8) CaptureHead(pl, pl.ctx8, r);
  else if (pl.ctx16) CaptureHead(pl, pl.ctx16, r);
  r.speed = static_cast<std::uint8_t>(pl.speed);
  r.skip = pl.skip ? 1 : 0;
  // Read from the captured head, so it must follow CaptureHead.
  r.lightFrequency = static_cast<std::uint8_t>(r.head.lightFrequency);
  r.fan = static_cast<std::uint8_t>(std::min(pl.fanSpeed, pl.maxFan));
  r.tec = pl.tecOn ? 1 : 0;
  r.binning = pl.PLHlperGetBinning();
  if (pl.Cap(PLHlperBase::kCapBlackLevel)) r.blackLevel = pl.blackLevel;
  r.tecTarget = std::clamp(pl.tecTarget, -300, 300);
  r.triggerModeTime = pl.triggerModeTime;
  r.videoModeTime = pl.videoModeTime;
  r.maxAeTime = pl.maxAeTime;
  r.maxAeGain = pl.maxAeGain;
  r.precise = pl.precise;
  r.bandwidth = pl.bandwidth;
  r.denoise = pl.denoise;
  if (pl.Cap(PLHlperBase::kCapHeater)) r.heater = static_cast<std::uint8_t>(pl.heat);
  r.usmStrength = pl.usmStrength;
  r.usmRadius = pl.usmRadius;
  r.usmThreshold = pl.usmThreshold;
  // Bits 16 to 19 of pipeFlags carry the pixel format: format 3 is stored as 0x30000. The other
  // flags are kept.
  r.head.pipeFlags = (r.head.pipeFlags & ~0xF0000u) | (static_cast<std::uint32_t>(pl.pixelFormat & 0xF) << 16);
  return r;
}

// Brings a record within this model's limits, in place. Some fields move to the nearest limit,
// others fall back to a default when out of range.
void SanitizePresetRecord(PLHlperBase& pl, PresetRecord& r) {
  PLSettingsHead& h = r.head;
  h.AutoExposureTarget = std::clamp<std::uint8_t>(h.AutoExposureTarget, 16, 220);
  // In the other mode these fields hold packed gains, which clamping would destroy.
  if (pl.wbTempTintMode) {
    h.WhiteBalanceTemp = std::clamp(h.WhiteBalanceTemp, 2000, 15000);
    h.WhiteBalanceTint = std::clamp(h.WhiteBalanceTint, 200, 2500);
  }
  h.hue = std::clamp(h.hue, -180, 180);
  h.saturation = std::clamp(h.saturation, 0, 255);
  h.brightness = std::clamp(h.brightness, -64, 64);
  h.contrast = std::clamp(h.contrast, -100, 100);
  h.gamma = std::clamp(h.gamma, 20, 180);
  if (h.lightFrequency > 2) h.lightFrequency = 2;
  if (r.fan > pl.maxFan) r.fan = static_cast<std::uint8_t>(pl.maxFan);
  r.tecTarget = std::clamp(r.tecTarget, -300, 300);
  // These two fall back rather than clamp: a threshold of 20 becomes 5, not 15.
  if (h.AePolicy > 3) h.AePolicy = 1;
  if (h.AeThreshold < 2 || h.AeThreshold > 15) h.AeThreshold = 5;
  if (!r.maxAeTime) r.maxAeTime = 350000;
  if (!r.maxAeGain) r.maxAeGain = 500;
  // A record with the TEC on never keeps a stopped fan if the model has one; it gets full speed.
  if (r.tec && !r.fan) r.fan = static_cast<std::uint8_t>(pl.maxFan);
  const std::uint8_t carried = PresetPixelFormat(r);
  std::uint8_t format = carried;
  // An unsupported format is replaced by the first supported one, or by 0 if there is none.
  if (format >= kPixelFormatCount || !pl.formatSupported[format]) {
    format = 0;
    for (int f = 0; f < kPixelFormatCount; ++f)
      if (pl.formatSupported[f]) {
        format = static_cast<std::uint8_t>(f);
        break;
      }
  }
  h.pipeFlags = (h.pipeFlags & ~0xF0000u) | static_cast<std::uint32_t>(format) << 16;
  r.blackLevel = std::min(r.blackLevel, BlackLimit(carried));
  // With bit 0x80 set the factor is in the low four bits, so 0x80 becomes 0x81 and 0x8C becomes
  // 0x88. Without it the value itself is held to 1 to 8.
  if (r.binning & 0x80) {
    const int factor = r.binning & 0x0F;
    if (factor == 0) r.binning = 0x81;
    else if (factor > 8) r.binning = 0x88;
  } else if (r.binning == 0) {
    r.binning = 1;
  } else if (r.binning > 8) {
    r.binning = 8;
  }
  // Out of range means 90 here, not the nearest limit: both 0 and 150 become 90.
  if (r.bandwidth == 0 || r.bandwidth > 100) r.bandwidth = 90;
  if (r.denoise > 100) r.denoise = 100;
  if (r.usmStrength > 500) r.usmStrength = 500;
  r.usmRadius = std::clamp<std::uint8_t>(r.usmRadius, 1, 10);
  if (pl.Cap(PLHlperBase::kCapHeater)) {
    const int32_t mx = pl.PLHlperGetHeatMax();
    // The inner max keeps a negative limit from wrapping round in the 8-bit field.
    if (r.heater > mx) r.heater = static_cast<std::uint8_t>(std::max(mx, 0));
  } else {
    r.heater = 0;
  }
}

// Applies the built-in defaults for index -1, otherwise a stored record. Returns -1 with nothing
// changed when there is no context or no usable record; results of the later device calls are not
// reported.
int32_t ApplyPreset(PLHlperBase& pl, int32_t index) {
  if (!pl.ctx8 && !pl.ctx16) return -1;
  PresetRecord r{};
  if (index == -1) {
    if (pl.ctx8) PL_DefaultSettings(pl.ctx8, &r.head);
    else PL_DefaultSettings(pl.ctx16, &r.head);
    // The model's values come before the fixed ones, which therefore win; a black level set here
    // survives and is scaled below.
    pl.PLHlperFillPreset(&r);
    r.head.AeThreshold = 5;
    r.denoise = 0;
    r.usmStrength = 0;
    r.usmRadius = 2;
    r.usmThreshold = 0;
    r.binning = 1;
    r.maxAeTime = 350000;
    r.maxAeGain = 500;
    if (pl.Cap(PLHlperBase::kCapBlackLevel)) {
      const int depth = DeepestDepth(pl);
      // A default of 10 on a model whose deepest format has 12 bits becomes 10 << 4 = 160.
      if (depth > 8) r.blackLevel = static_cast<std::uint16_t>(r.blackLevel << (depth - 8));
    }
    r.skip = pl.Cap(PLHlperBase::kCapSkip) ? 1 : 0;
    r.tec = pl.Cap(PLHlperBase::kCapTec) ? 1 : 0;
    r.lightFrequency = static_cast<std::uint8_t>(r.head.lightFrequency);
    std::memcpy(r.name, u"default", sizeof(u"default"));
  } else {
    if (index < 0) return -1;
    r = pl.GetRecord(static_cast<std::size_t>(index));
    // Covers both an index past the end and a stored record without a name.
    if (!r.name[0]) return -1;
  }
  SanitizePresetRecord(pl, r);
  const std::uint8_t format = PresetPixelFormat(r);
  if (pl.regKey) RegWriteDword(pl.regKey, u"PixelFormat", format);

  PLSettingsHead head = r.head;
  // The record's own field overrides the copy inside the head.
  head.lightFrequency = std::min<std::uint8_t>(r.lightFrequency, 2);
  if (pl.ctx8) InstallHead(pl.ctx8, head);
  else InstallHead(pl.ctx16, head);
  // Taken after InstallHead, so the steps below use the clamped settings in force and not those in
  // r.head.
  const PLSettingsHead* live = pl.Head();

  // The gain limit is capped before narrowing; 70000 would otherwise wrap to 4464.
  pl.SetMaxAutoExpoTimeAGain(r.maxAeTime, static_cast<std::uint16_t>(std::min<std::uint32_t>(r.maxAeGain, 0xFFFF)));
  std::uint16_t bb[3];
  for (int i = 0; i < 3; ++i) bb[i] = static_cast<std::uint16_t>(live->blackBalance[i]);
  // The format is passed explicitly because pl.pixelFormat still holds the previous one until the
  // end.
  pl.SaveBlackBalance(bb, format);
  pl.PLHlperSetLightFrequency(r.lightFrequency);
  pl.ExpoProcTime(true);
  pl.ExpoProcAGain(live->expoAGain, true);
  // A maxSpeed of 0 means no limit is applied.
  const std::uint16_t speed = pl.maxSpeed > 0 ? std::min<std::uint16_t>(r.speed, pl.maxSpeed) : r.speed;
  pl.PLHlperSetSpeed(speed, false);
  pl.speed = speed;
  pl.PLHlperSetMode(r.skip);
  pl.SetFan(r.fan);
  pl.SetTec(r.tec);
  // Both capability bits are required; a model with only one keeps its current target.
  if ((pl.capFlags & kTecSwitchCaps) == kTecSwitchCaps && r.tecTarget >= -300 && r.tecTarget <= 300) {
    pl.tecTarget = r.tecTarget;
    pl.PLHlperSetTecTarget(r.tecTarget);
  }
  pl.SetHeat(r.heater);
  if (pl.PLHlperHasDenoise()) pl.RegWriteDenoise(r.denoise);
  if (pl.PLHlperHasUsm()) pl.PL_SetUSM(PresetUsmValue(r));
  pl.triggerModeTime = r.triggerModeTime;
  pl.videoModeTime = r.videoModeTime;
  pl.SetBlackLevel(r.blackLevel);
  // Packs the two flags into one value from 0 to 3: bit 0 for kFlagCg1, bit 1 for kFlagCg2.
  pl.PL_SetCG(static_cast<std::uint8_t>((live->pipeFlags & kFlagCg1 ? 1 : 0) | (live->pipeFlags & kFlagCg2 ? 2 : 0)));
  pl.PL_SetLowNoise((live->pipeFlags & kFlagLowNoise) != 0);
  pl.PLHlperSetBinning(r.binning);
  // A model that returns 0 here skips both the bandwidth and the precise settings.
  if (pl.PLHlperGetPreciseMax()) {
    const std::uint8_t bandwidth = r.bandwidth >= 1 && r.bandwidth <= 100 ? r.bandwidth : 90;
    pl.PLHlperSetBandwidth(bandwidth, 0);
    if (pl.regKey) RegWriteBandwidth(pl.regKey, bandwidth);
    pl.SetPrecise(pl.FixPrecise(r.precise));
    // Saves pl.precise after SetPrecise, not r.precise, which may have been adjusted by
    // FixPrecise.
    if (pl.regKey) RegWritePrecise(pl.regKey, pl.precise, pl.resolution, pl.ctx16 != nullptr);
  }
  pl.pixelFormat = format;
  return 0;
}

}  // namespace zorvik
