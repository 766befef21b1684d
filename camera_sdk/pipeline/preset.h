// Presets of a camera: named snapshots of the pipeline settings head and the camera-level settings,
// kept as one binary registry value under the camera's key. The 456-byte record is also the record of
// the application's own preset files, so its layout is an exchange format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "camera_sdk/pipeline/pl_context.h"

namespace zorvik {

#pragma pack(push, 1)
struct PresetRecord {
  char16_t name[128];  // NUL-terminated, at most 127 units
  PLSettingsHead head;
  std::uint8_t speed;
  std::uint8_t skip;
  std::uint8_t lightFrequency;  // the mains mode the preset applies (the head's copy is not)
  std::uint8_t fan;
  std::uint8_t tec;
  std::uint8_t binning;  // factor 1..8, bit 7 averaging
  std::uint16_t blackLevel;
  std::int32_t tecTarget;
  std::uint32_t triggerModeTime;
  std::uint32_t videoModeTime;
  std::uint32_t maxAeTime;
  std::uint32_t maxAeGain;
  std::uint32_t precise;
  std::uint8_t bandwidth;
  std::uint8_t denoise;
  std::uint8_t heater;
  std::uint8_t unused451;
  std::uint16_t usmStrength;  // bytes 452-455 read as one word are the packed sharpening value
  std::uint8_t usmRadius;
  std::uint8_t usmThreshold;
};
#pragma pack(pop)
static_assert(sizeof(PresetRecord) == 456);
static_assert(offsetof(PresetRecord, head) == 256);
static_assert(offsetof(PresetRecord, speed) == 416);
static_assert(offsetof(PresetRecord, blackLevel) == 422);
static_assert(offsetof(PresetRecord, maxAeGain) == 440);
static_assert(offsetof(PresetRecord, bandwidth) == 448);
static_assert(offsetof(PresetRecord, usmStrength) == 452);

// The blob: 16-byte tag, 64-byte store name, the records, CRC-32 of everything before it.
inline constexpr std::size_t kPresetHeadBytes = 80;
inline constexpr std::size_t kPresetBlobMin = kPresetHeadBytes + 4;
inline constexpr std::size_t kPresetNameUnits = 32;

// Pixel format index a record carries in bits 16-19 of its flag word.
inline std::uint8_t PresetPixelFormat(const PresetRecord& r) { return (r.head.pipeFlags >> 16) & 0xF; }
// Packed sharpening value (strength | radius << 16 | threshold << 24).
std::uint32_t PresetUsmValue(const PresetRecord& r);

// Parses a blob written under a store of this name (32 units, NUL-terminated) into records, converting
// older versions: 0, -5 bad length, tag or CRC-32, -6 another store's name. out is set only on 0.
int32_t PresetParseBlob(const std::uint8_t* data, std::size_t length, const char16_t* storeName,
                        std::vector<PresetRecord>& out);
// The current-version blob of these records.
std::vector<std::uint8_t> PresetBuildBlob(const char16_t* storeName, const std::vector<PresetRecord>& records);

// The preset store of a camera; the pipeline object is one.
class Preset {
 public:
  // regKey may be null (persistence off); it is not owned and must outlive the store.
  Preset(const char16_t* regKey, std::uint8_t tempTintMode);
  virtual ~Preset() = default;

  // 0 loaded; -1 no key, no value or unreadable; -5 bad blob; -6 another store's blob. The list is
  // unchanged on anything but 0.
  int32_t Load();
  // Writes every record, making the camera's key when it is missing; -1 when that or the write fails.
  int32_t Save() const;

  // A copy, or a zeroed record when index is not below the count.
  PresetRecord GetRecord(std::size_t index) const;
  std::size_t RecordCount() const { return records_.size(); }
  const std::vector<PresetRecord>& Records() const { return records_; }
  void AppendRecord(const PresetRecord& r) { records_.push_back(r); }
  // False when index is not below the count.
  bool ReplaceRecord(std::size_t index, const PresetRecord& r);
  // Under the camera object's own keys the vignetting settings are not carried over, as on loading.
  void ReplaceAllRecords(std::vector<PresetRecord> records);

  const char16_t* PresetName() const { return presetName_; }
  // "pgt" in temperature/tint form, "pgt@WBRGB" in RGB-gain form.
  std::u16string_view PresetValueName() const;
  bool CustomKey() const { return customKey_ != 0; }

 protected:
  const char16_t* presetKey_;
  std::int32_t presetTempTint_;
  std::uint8_t customKey_ = 1;
  char16_t presetName_[kPresetNameUnits] = {};
  std::vector<PresetRecord> records_;

 private:
  void DropVignetting(std::vector<PresetRecord>& records) const;
};

class PLHlperBase;

// The live settings of the pipeline object as a record (its name left empty for the caller).
PresetRecord GetPresetRecord(PLHlperBase& pl);
// Clamps a record to the model's ranges in place.
void SanitizePresetRecord(PLHlperBase& pl, PresetRecord& r);
// Applies record index, or the model's built-in default for -1: 0, or -1 without a context or when the
// chosen record is empty (also an index out of range); nothing changes on -1.
int32_t ApplyPreset(PLHlperBase& pl, int32_t index);

}  // namespace zorvik
