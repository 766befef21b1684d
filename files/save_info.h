// The save information every image view carries from opening to saving, the capture record it
// trades fields with, and the calibration-only layer blob.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "outside/fennick/fennick.h"

#pragma pack(push, 1)
struct ImageSaveInfo {
  FennickInfo lib;        // the image-file library's record, bytes 0..1723
  std::int32_t kvq_mode;  // KvqBodyMode
  std::int32_t kvq_jpeg_quality;
  std::int32_t reserved;          // always 1
  std::int32_t fits_compression;  // FitsCompression
  std::int32_t fits_stretch;
  float pixel_width;  // micrometres
  float pixel_height;
  double resolution;  // pixels per metre; below DBL_EPSILON: none
  std::int32_t gain;
  std::int32_t binning;
  char sensor_temperature[32];
  char object[256];
  char image_type[128];

  // Fennick's text after a failed open or save.
  char16_t* ErrorText() { return lib.error_text; }
};

// The capture record (fields this side touches; the rest is the capture code's).
struct CaptureMetadata {
  std::int32_t exposure_num;
  std::int32_t exposure_den;
  std::int32_t gain;
  std::int32_t binning;
  float pixel_width;
  float pixel_height;
  std::uint8_t reserved24[4];
  std::int32_t latitude;
  std::int32_t longitude;
  std::uint8_t reserved36[4];
  std::uint64_t time_stamp;
  std::int32_t sequence;
  std::uint8_t image_id_flag;
  char capture_date[24];
  char digitised_date[24];
  char camera_model[32];
  char serial_number[32];
  char copyright[256];
  char observer[256];
  char comment[256];
  char description[256];
  char sensor_temperature[32];
  char set_temperature[32];
  char object[256];
  char image_type[128];
  std::uint8_t grey_flag;
  std::uint8_t reserved1638[2];
};
#pragma pack(pop)

static_assert(sizeof(ImageSaveInfo) == 2184);
static_assert(offsetof(ImageSaveInfo, kvq_mode) == 1724 && offsetof(ImageSaveInfo, resolution) == 1752);
static_assert(offsetof(ImageSaveInfo, gain) == 1760 && offsetof(ImageSaveInfo, object) == 1800);
static_assert(offsetof(ImageSaveInfo, image_type) == 2056);
static_assert(sizeof(CaptureMetadata) == 1640);
static_assert(offsetof(CaptureMetadata, time_stamp) == 40 && offsetof(CaptureMetadata, capture_date) == 53);
static_assert(offsetof(CaptureMetadata, copyright) == 165 && offsetof(CaptureMetadata, sensor_temperature) == 1189);
static_assert(offsetof(CaptureMetadata, object) == 1253 && offsetof(CaptureMetadata, image_type) == 1509);
static_assert(offsetof(CaptureMetadata, grey_flag) == 1637);

// Copies between the two records; a null source copies nothing, fields outside the set keep their
// values.
void save_info_from_capture_short(ImageSaveInfo* target, const CaptureMetadata* source);
void save_info_from_capture(ImageSaveInfo* target, const CaptureMetadata* source);
void capture_info_from_save_info_short(CaptureMetadata* target, const ImageSaveInfo* source);
void capture_info_from_save_info(CaptureMetadata* target, const ImageSaveInfo* source);

// The layer blob with no layers and only a resolution. The layer library registers its serialiser
// at start-up (files sit below it); without one, or for a resolution at or below DBL_EPSILON, the
// result is empty.
using CalibrationBlobWriter = std::function<std::vector<std::uint8_t>(double resolution)>;
void set_calibration_blob_writer(CalibrationBlobWriter writer);
std::vector<std::uint8_t> BuildCalibrationBlob(double resolution);
