// Copies between the save information and the capture record; the calibration-only blob.

#include "files/save_info.h"

#include <cfloat>
#include <cstring>
#include <mutex>

namespace {

// Texts up to and including their terminator; the field size bounds an unterminated one.
template <std::size_t N, std::size_t M>
void copy_text(char (&to)[N], const char (&from)[M]) {
  // Both sides must declare the same field size, so a text that fits one record always fits the
  // other and nothing is cut.
  static_assert(N == M);
  const std::size_t n = strnlen(from, M);
  std::memcpy(to, from, n);
  // The terminator is written only when there is room: a text that fills all N bytes is copied
  // without one. Bytes behind a shorter text keep their old content.
  if (n < N) to[n] = 0;
}

// Being a template on both types, one list of fields serves both directions. The grey flag is
// missing here because its name differs between the records, so the callers copy it themselves.
template <class To, class From>
void copy_short(To* t, const From* s) {
  t->exposure_num = s->exposure_num;
  t->exposure_den = s->exposure_den;
  t->latitude = s->latitude;
  t->longitude = s->longitude;
  t->time_stamp = s->time_stamp;
  t->sequence = s->sequence;
  t->image_id_flag = s->image_id_flag;
  copy_text(t->capture_date, s->capture_date);
  copy_text(t->digitised_date, s->digitised_date);
  copy_text(t->camera_model, s->camera_model);
  copy_text(t->serial_number, s->serial_number);
  copy_text(t->copyright, s->copyright);
  copy_text(t->observer, s->observer);
  copy_text(t->comment, s->comment);
  copy_text(t->description, s->description);
}

// The rest of the full set, the same both ways.
template <class To, class From>
void copy_rest(To* t, const From* s) {
  t->gain = s->gain;
  t->binning = s->binning;
  t->pixel_width = s->pixel_width;
  t->pixel_height = s->pixel_height;
  copy_text(t->sensor_temperature, s->sensor_temperature);
  copy_text(t->object, s->object);
  copy_text(t->image_type, s->image_type);
}

// Guards g_writer, which may be registered on one thread while another builds a blob.
std::mutex g_writer_mutex;
CalibrationBlobWriter g_writer;

}  // namespace

void save_info_from_capture_short(ImageSaveInfo* target, const CaptureMetadata* source) {
  if (!target || !source) return;
  copy_short(&target->lib, source);
  target->lib.grey_check = source->grey_flag;
}

// The short set lands in the nested lib record and the rest in the fields behind it. The capture
// record's set_temperature is in neither set.
void save_info_from_capture(ImageSaveInfo* target, const CaptureMetadata* source) {
  if (!target || !source) return;
  save_info_from_capture_short(target, source);
  copy_rest(target, source);
}

void capture_info_from_save_info_short(CaptureMetadata* target, const ImageSaveInfo* source) {
  if (!target || !source) return;
  copy_short(target, &source->lib);
  target->grey_flag = source->lib.grey_check;
}

void capture_info_from_save_info(CaptureMetadata* target, const ImageSaveInfo* source) {
  if (!target || !source) return;
  capture_info_from_save_info_short(target, source);
  copy_rest(target, source);
}

void set_calibration_blob_writer(CalibrationBlobWriter writer) {
  std::lock_guard<std::mutex> lock(g_writer_mutex);
  g_writer = std::move(writer);
}

std::vector<std::uint8_t> BuildCalibrationBlob(double resolution) {
  // Written as a negated comparison so that a NaN resolution also gives the empty result.
  if (!(resolution > DBL_EPSILON)) return {};
  CalibrationBlobWriter writer;
  {
    std::lock_guard<std::mutex> lock(g_writer_mutex);
    // The writer is copied under the lock and called after its release, so a slow writer blocks
    // nobody and one that registers a new writer does not deadlock.
    writer = g_writer;
  }
  return writer ? writer(resolution) : std::vector<std::uint8_t>{};
}
