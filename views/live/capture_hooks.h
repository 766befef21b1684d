// What the capture code (above this layer) lends the live window: the names of captured files and
// recordings, the capture record, the auto-capture options and the capture status. Until the capture
// code installs them the window falls back to plain time-stamped names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "files/save_info.h"
#include "image/dib.h"
#include "outside/corvane/corvane.h"
#include "outside/fennick/camera_facts.h"

namespace kviews {

class CVideoFrame;
struct CaptureSaveJob;

struct AutoCaptureOptions {
  std::u16string folder;  // the run's base folder (empty: the edition's)
  bool every_frame = false;
  int interval = 6;        // seconds
  int limit = 2147483647;  // pictures, 2147483647 none
  bool sequence = false;   // number the files from `first`
  unsigned first = 1;
};

struct RecordTarget {
  std::u16string path;
  std::uint32_t time_limit = 0, frame_limit = 0;
};

struct CaptureHooks {
  // Names the job's file (job.path) for the folder; the sequence number 0 means the running one.
  std::function<void(CaptureSaveJob& job, unsigned sequence, const std::u16string& folder)> name_job;
  // Fills the capture record of a grab.
  std::function<void(const CVideoFrame& frame, CaptureMetadata* record, const CorvaneFrameInfo* info, bool still)>
      fill_record;
  // The options of a new auto-capture run; nullopt: the user cancelled, nothing starts.
  std::function<std::optional<AutoCaptureOptions>(CVideoFrame& frame)> auto_capture_options;
  // The next recording's file; nullopt: cancelled. ask false never prompts (batch recording).
  std::function<std::optional<RecordTarget>(CVideoFrame& frame, bool ask)> record_target;
  // The capture status pane's text (auto capture, recording, batch recording); nullopt: the
  // frame's own text.
  std::function<std::optional<std::u16string>(const CVideoFrame& frame)> status_text;
  // A still that arrived for Save As, a quick save or a quick save opened outside (the still
  // action); unset, the still opens in a new window.
  std::function<void(CVideoFrame& frame, int action)> still_action;
  // A picture in the camera's RAW format, never shown: saved at once through the save dialog
  // (FITS in the astronomy edition, DNG in the microscope edition). Unset, it is queued for saving
  // under a time-stamped name.
  std::function<void(CVideoFrame& frame, kimage::Dib picture, const CaptureMetadata& record, bool still)> save_raw;
  // What the camera knows of a RAW grab beyond its record (its white balance), for the queued saves.
  std::function<FennickCameraFacts(const CVideoFrame& frame)> camera_facts;
};

CaptureHooks& capture_hooks();

}  // namespace kviews
