// The capture record of each captured picture (filled from the metadata store and the camera) and
// the ways a capture reaches the disk: FITS with the capture keywords, the image-file library with
// the EXIF fields, and the save job the capture save threads run, with its "timestamp.txt" log.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/metadata_store.h"
#include "files/save_info.h"
#include "image/dib.h"
#include "outside/corvane/corvane.h"
#include "outside/fennick/camera_facts.h"
#include "views/live/save_queue.h"

struct IQuilmar;

namespace kcap {

// What the record is filled from: the live frame's source as the frame knows it.
struct CaptureSource {
  int source_kind = 0;          // VideoSourceKind
  IQuilmar* camera = nullptr;   // native camera (not owned)
  std::uint64_t caps = 0;       // capability flags of the native camera
  std::u16string display_name;  // native camera's name, or the video device's
  int software_binning = 1;
  HCorvane capture = nullptr;
  int family = kCorvaneFamilyNone;  // the video device's property family
  // Network camera: model and serial texts of its device record, and its numbered parameters.
  std::string network_model, network_serial;
  std::function<bool(int number, int* value)> network_para;
};

// What the edition and the main frame add.
struct CaptureContext {
  bool astronomy = false;
  std::u16string target = u"NA";
  std::u16string image_type = u"Light Frame";
};

// Capability flags of native cameras that the record reads.
inline constexpr std::uint64_t kCapMono = 0x10;
inline constexpr std::uint64_t kCapTemperature = 0x400;
inline constexpr std::uint64_t kCapCoolerTarget = 0x20000;
// Camera option of the cooler's target (tenths of a degree).
inline constexpr std::uint32_t kOptionCoolerTarget = 15;

void FillCaptureMetadata(const CaptureSource& source, CaptureMetadata* record, const CorvaneFrameInfo* frame,
                         bool still, const MetadataStore& store, const CaptureContext& context);

// The raw values of a neutral grey under a native camera's white balance (RGB gains, or temperature
// and tint by the SDK's daylight locus, times the model's own balance of its sites where the SDK
// applies it), green 1; false for a camera that has none to tell.
bool CameraWhiteNeutral(IQuilmar* camera, float neutral[3]);
// What a DNG of a RAW grab keeps beyond the record, as the source's camera stands now: the neutral,
// and the colour matrix the live picture goes through.
FennickCameraFacts CameraFactsOf(IQuilmar* camera);

// A picture through the image-file library at its path's format, with the record's EXIF fields and,
// for a raw picture (DNG), the record's gain as ISO and the camera's neutral. True on success.
bool SaveCaptureImage(const kimage::Dib& picture, const CaptureMetadata& record, const FennickCameraFacts& camera,
                      const std::vector<std::uint8_t>& calibration_blob, const std::u16string& path);

// FITS with the record's keywords: a raw mosaic (non-zero biCompression) by the Bayer writer, any
// other picture by the image writer. True on success.
bool SaveCaptureFits(const kimage::Dib& picture, const CaptureMetadata& record, std::int32_t compression,
                     std::int32_t stretch, const std::u16string& path);

// The body of one save job; false when the file could not be written (reported through the sink).
bool RunCaptureSaveJob(kviews::CaptureSaveJob& job, bool astronomy);
// Writes the job's file as the save job does, reporting nothing; true on success.
bool WriteCaptureFile(kviews::CaptureSaveJob& job, bool astronomy);

// Where failures go (the UI shows them); called on a save thread with the path.
void set_save_failure_sink(std::function<void(const std::u16string& path)> sink);
// Captures that could not be written since the program started (shown in the capture status).
unsigned captures_lost();
void reset_captures_lost();

// The "timestamp.txt" line of a saved file: "%llu\t%u\t%ls\n".
std::string timestamp_line(std::uint64_t stamp, std::uint32_t sequence, const std::u16string& file_name);

}  // namespace kcap
