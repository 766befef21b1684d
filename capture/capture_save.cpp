/*
 * Fills the record kept with a captured picture and writes picture and record to disk.
 * FillCaptureMetadata copies into the record what the metadata store enables, from the frame, the
 * context and the source. RunCaptureSaveJob is the entry for a queued job: WriteCaptureFile picks
 * the FITS writer or the image library, then the path is released, and the outcome is either a
 * failure report or an optional log line. CameraFactsOf supplies the white neutral and colour
 * matrix that SaveCaptureImage hands to the library. The failure sink, the lost counter and the
 * log file are shared between threads, so each has its own mutex or is atomic.
 */
#include "capture/capture_save.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "camera_sdk/include/quilmar.h"
#include "capture/capture_ids.h"
#include "capture/naming.h"
#include "files/fits.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "views/live/save_queue.h"

namespace kcap {

namespace {
// A function-local static is built on first use, so the lock and the sink it guards work whatever
// order the program's globals are initialised in.
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::u16string&)>& sink() {
  static std::function<void(const std::u16string&)> s;
  return s;
}
std::atomic<unsigned> g_lost{0};
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

// Copies UTF-8 into a fixed field, cut at a whole character and always terminated.
template <std::size_t N>
void put_text(char (&field)[N], const std::string& text) {
  // With a field of 4 bytes and the UTF-8 bytes 61 62 C3 A9, n starts at 3, where A9 continues a
  // character, and steps back to 2; the field holds 61 62 and the terminator.
  std::size_t n = std::min(text.size(), N - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}
template <std::size_t N>
void put_text(char (&field)[N], const std::u16string& text) {
  put_text(field, kbase::u16_to_utf8(text));
}

// An entry whose key is null stands for a name the store does not have, and counts as disabled.
bool enabled(const MetadataStore& store, std::u16string_view key) {
  const MetadataEntry& e = store.Find(key);
  return e.key != nullptr && e.enabled != 0;
}
const std::u16string& value(const MetadataStore& store, std::u16string_view key) { return store.Find(key).value; }

// A non-null result carries its own reference, so the caller must Release it. A null camera or an
// interface the camera lacks gives null.
template <class I>
I* query(IQuilmar* cam, QuilmarGUID iid) {
  void* p = nullptr;
  if (!cam || cam->QueryInterface(&iid, &p) < 0) return nullptr;
  return static_cast<I*>(p);
}

bool path_is_fits(const std::u16string& path) {
  return kbase::u16_wildcard_match(u"*.fit", kbase::u16_to_lower(path)) ||
         kbase::u16_wildcard_match(u"*.fits", kbase::u16_to_lower(path));
}

void report_failure(const std::u16string& path) {
  g_lost.fetch_add(1);
  // The sink is copied under the lock and called after it is released: a slow sink does not hold
  // up other threads, and one that calls set_save_failure_sink does not deadlock on the mutex.
  std::function<void(const std::u16string&)> s;
  {
    std::lock_guard lock(sink_mutex());
    s = sink();
  }
  if (s) s(path);
  else std::fprintf(stderr, "capture not saved: %s\n", kbase::u16_to_utf8(path).c_str());
}

void append_timestamp_log(const std::u16string& path, std::uint64_t stamp, std::uint32_t sequence) {
  const std::filesystem::path p = kbase::path_from_u16(path);
  const std::string line = timestamp_line(stamp, sequence, kbase::path_to_u16(p.filename()));
  // Several save threads append to one log: one line at a time, whole.
  std::lock_guard lock(log_mutex());
  if (std::FILE* f = std::fopen((p.parent_path() / "timestamp.txt").c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}
}  // namespace

// An empty function sends later failures to stderr. A report already under way may still call the
// previous sink, because report_failure works on its own copy.
void set_save_failure_sink(std::function<void(const std::u16string&)> s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}
// Failed saves and captures skipped for want of memory alike: neither became a file.
unsigned captures_lost() { return g_lost.load() + kviews::capture_save_queue().skipped(); }
// Both counters have to go back to zero, since captures_lost gives their sum.
void reset_captures_lost() {
  g_lost.store(0);
  kviews::capture_save_queue().ResetSkipped();
}

std::string timestamp_line(std::uint64_t stamp, std::uint32_t sequence, const std::u16string& file_name) {
  // The longest head is 20 digits, a tab, 10 digits and a tab, 32 characters, so 64 bytes hold it.
  // The file name is appended as a string and has no such limit.
  char head[64];
  std::snprintf(head, sizeof head, "%llu\t%u\t", static_cast<unsigned long long>(stamp), sequence);
  return head + kbase::u16_to_utf8(file_name) + "\n";
}

// A field whose entry is disabled, or whose source gives no value, is left as it stands, so the
// caller must pass a record already set to its defaults.
void FillCaptureMetadata(const CaptureSource& src, CaptureMetadata* r, const CorvaneFrameInfo* frame, bool still,
                         const MetadataStore& store, const CaptureContext& ctx) {
  if (!r) return;
  if (!ctx.astronomy) r->image_id_flag = enabled(store, u"imageid") ? 1 : 0;
  // Without the stamped flag the frame's time and sequence are not taken. A time_stamp of zero
  // later means no stamp, both for the image file and for the log.
  if (frame && (frame->flags & kCorvaneFrameInfoStamped)) {
    r->time_stamp = frame->timestamp;
    r->sequence = static_cast<std::int32_t>(frame->seq);
  }
  // The clock is read once for both dates, so they cannot differ by a second when both are
  // enabled.
  const bool org = enabled(store, u"datetimeorg"), dig = enabled(store, u"datetimedig");
  if (org || dig) {
    const SYSTEMTIME t = kbase::local_time_now();
    const std::u16string s =
        kbase::format(u"%04u-%02u-%02uT%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    if (org) put_text(r->capture_date, s);
    if (dig) put_text(r->digitised_date, s);
  }
  // A value marked as automatic is a marker and not text for the file, so it is skipped just like
  // an empty one.
  auto text_field = [&](std::u16string_view key, auto& field) {
    if (enabled(store, key) && !value(store, key).empty() && !is_metadata_auto(value(store, key)))
      put_text(field, value(store, key));
  };
  text_field(u"copyright", r->copyright);
  text_field(u"observer", r->observer);
  text_field(u"comment", r->comment);
  text_field(u"description", r->description);

  // The pointer is used for a native camera alone; with any other source kind it is null, and the
  // temperature fields below are skipped.
  IQuilmar* cam = src.source_kind == 1 ? src.camera : nullptr;
  if (ctx.astronomy) {
    if (enabled(store, u"object") && !ctx.target.empty()) put_text(r->object, ctx.target);
    if (enabled(store, u"imagetype")) put_text(r->image_type, ctx.image_type);
    std::int16_t t = 0;
    // The reading is in tenths of a degree: -105 becomes "-10.5". The capability is tested first,
    // so a camera without the sensor is not asked.
    if (enabled(store, u"ccdtemp") && cam && (src.caps & kCapTemperature) && cam->get_Temperature(&t) >= 0)
      put_text(r->sensor_temperature, kbase::format(u"%.1f", t / 10.0));
    std::int32_t target = 0;
    if (enabled(store, u"settemp") && cam && (src.caps & kCapCoolerTarget) &&
        cam->get_Option(kOptionCoolerTarget, &target) >= 0)
      put_text(r->set_temperature, kbase::format(u"%.1f", target / 10.0));
  }
  if (enabled(store, u"latitude")) {
    const MetadataEntry& la = store.Find(u"latitude");
    const MetadataEntry& lo = store.Find(u"longitude");
    double d = 0;
    // Out of range coordinates are not written: the record's fields would overflow.
    if (lo.key && !la.value.empty() && !lo.value.empty()) {
      // Stored in millionths of a degree: 48.5 becomes 48500000. Each coordinate is checked on its
      // own, but neither is tried unless both texts are present.
      if (ParseCoordinate(la.value, &d, true) && d >= -90 && d <= 90) r->latitude = static_cast<std::int32_t>(d * 1e6);
      if (ParseCoordinate(lo.value, &d, false) && d >= -180 && d <= 180)
        r->longitude = static_cast<std::int32_t>(d * 1e6);
    }
  }
  switch (src.source_kind) {
    case 3: {
      if (enabled(store, u"model") && !src.display_name.empty()) put_text(r->camera_model, src.display_name);
      std::int32_t v = 0;
      if (enabled(store, u"exptime") && src.capture) {
        // Each property family has its own number for the exposure, and an unknown family leaves
        // the fields alone. The value counts thousandths of a second, so 20 is stored as 20/1000.
        const bool ok = src.family == kCorvaneFamilyFbs   ? corvane_get_fbs(src.capture, 12, &v) >= 0
                        : src.family == kCorvaneFamilyHis ? corvane_get_his(src.capture, 17, &v) >= 0
                        : src.family == kCorvaneFamilySam ? corvane_get_sam(src.capture, 6, &v) >= 0
                                                          : false;
        if (ok) r->exposure_num = v, r->exposure_den = 1000;
      }
      if (enabled(store, u"gain") && src.family == kCorvaneFamilySam && corvane_get_sam(src.capture, 5, &v) >= 0)
        r->gain = v;
      break;
    }
    case 1: {
      if (!cam) break;
      // Set whatever the store enables, because SaveCaptureFits passes this flag on to the image
      // writer.
      r->grey_flag = (src.caps & kCapMono) ? 1 : 0;
      if (enabled(store, u"model")) put_text(r->camera_model, src.display_name);
      if (enabled(store, u"sn")) {
        if (auto* sn = query<IQuilmarSerialNumber>(cam, QUILMAR_IID_IQuilmarSerialNumber)) {
          // The buffer starts zeroed and is copied whole, so the serial number stays terminated
          // and no stray bytes reach the record.
          char buf[32] = {};
          sn->get_SerialNumber(buf);
          std::memcpy(r->serial_number, buf, sizeof buf);
          sn->Release();
        }
      }
      std::uint32_t us = 0;
      // Microseconds over a million: 20000 stands for 0.02 s.
      if (enabled(store, u"exptime") && cam->get_RealExpoTime(&us) >= 0)
        r->exposure_num = static_cast<std::int32_t>(us), r->exposure_den = 1000000;
      std::uint16_t gain = 0;
      if (enabled(store, u"gain") && cam->get_ExpoAGain(&gain) >= 0) r->gain = gain;
      // Binning and pixel size are each written only when both axes are enabled. With neither
      // wanted, the resolution queries below are skipped.
      const bool bin = enabled(store, u"xbinning") && enabled(store, u"ybinning");
      const bool pix = enabled(store, u"xpixsz") && enabled(store, u"ypixsz");
      if (!bin && !pix) break;
      std::uint32_t index = 0;
      // A still has its own resolution index, which may differ from the live picture's. If the
      // index cannot be read, pixel size and binning stay unset instead of describing the wrong
      // resolution.
      if (still) {
        auto* si = query<IQuilmarStillImage>(cam, QUILMAR_IID_IQuilmarStillImage);
        if (!si) break;
        const bool ok = si->get_StillIndex(&index) >= 0;
        si->Release();
        if (!ok) break;
      } else if (cam->get_eSize(&index) < 0) {
        break;
      }
      if (pix) cam->get_PixelSize(index, &r->pixel_width, &r->pixel_height);
      if (bin) {
        int b = 1;
        std::int32_t num = 0, den = 0;
        if (index != 0 && cam->get_ResolutionRatio(index, &num, &den) >= 0 && num > 0 && den > 0 && num % den == 0)
          b = num / den;
        r->binning = b * std::max(1, src.software_binning);
      }
      break;
    }
    case 2: {
      if (enabled(store, u"model")) put_text(r->camera_model, src.network_model);
      if (enabled(store, u"sn")) put_text(r->serial_number, src.network_serial);
      int v = 0;
      if (enabled(store, u"exptime") && src.network_para && src.network_para(1, &v))
        r->exposure_num = v, r->exposure_den = 1000000;
      if (enabled(store, u"gain") && src.network_para && src.network_para(2, &v)) r->gain = v;
      break;
    }
    default: break;
  }
}

namespace {
// Daylight white of a temperature in linear sRGB (largest component 1): the camera SDK's locus. A
// camera in temperature and tint mode reports only those two, never its gains.
void daylight_white(double t, double rgb[3]) {
  const double t2 = t * t, t3 = t2 * t;
  const double x = t <= 4000   ? 2.7475e8 / t3 - 985980 / t2 + 1174.44 / t + 0.145986
                   : t <= 7000 ? -4.607e9 / t3 + 2967800 / t2 + 99.11 / t + 0.244063
                               : -2.0064e9 / t3 + 1901800 / t2 + 247.48 / t + 0.23704;
  const double y = 2.87 * x - 3 * x * x - 0.275;
  // X and Z are taken for a luminance Y of 1, which is why the middle term of each row below is a
  // bare constant.
  const double X = x / y, Z = (1 - x - y) / y;
  rgb[0] = 3.24071 * X - 1.53726 - 0.498571 * Z;
  rgb[1] = -0.969258 * X + 1.87599 + 0.0415557 * Z;
  rgb[2] = 0.0556352 * X - 0.203996 + 1.05707 * Z;
  const double m = std::max({rgb[0], rgb[1], rgb[2], 0.0});
  if (m > 0)
    for (int c = 0; c < 3; ++c) rgb[c] /= m;
}
// The SDK's neutral temperature and tint (unit gains) and their ranges.
constexpr std::int32_t kNeutralTemp = 6503, kNeutralTint = 1000;
constexpr std::int32_t kTempMin = 2000, kTempMax = 15000, kTintMin = 200, kTintMax = 2500;
// The camera reports RGB gains less this.
constexpr std::int32_t kGainReportOffset = 128;
}  // namespace

bool CameraWhiteNeutral(IQuilmar* camera, float neutral[3]) {
  if (!camera) return false;
  if (camera->get_MonoMode() == 0) return false;  // S_OK: a monochrome sensor
  double gain[3] = {1, 1, 1};
  std::int32_t g[3] = {}, temp = 0, tint = 0;
  // Reported gains 64, 0, 0 become 192, 128, 128, which gives a neutral of 0.667, 1, 1. Only the
  // ratios count, so the gains' common scale drops out.
  if (camera->get_WhiteBalanceGain(g) >= 0) {
    for (int c = 0; c < 3; ++c) gain[c] = g[c] + kGainReportOffset;
  } else if (camera->get_TempTint(&temp, &tint) >= 0) {
    // At exactly the neutral pair the gains stay 1, without going through the locus. Otherwise
    // each gain is the inverse of the white's channel, and tint scales green alone: 2000 doubles
    // it against 1000.
    if (temp != kNeutralTemp || tint != kNeutralTint) {
      double w[3];
      daylight_white(std::clamp(temp, kTempMin, kTempMax), w);
      const double t = std::clamp(tint, kTintMin, kTintMax);
      gain[0] = 1 / w[0];
      gain[1] = t / (1000 * w[1]);
      gain[2] = 1 / w[2];
    }
  } else {
    return false;
  }
  // The SDK multiplies the model's balance of its sites with the user's gains.
  std::int32_t sites_on = 0;
  // The site gains start at zero and are used only when all three are positive, so a query that
  // fills nothing leaves the user's gains unchanged.
  if (camera->get_Option(QUILMAR_OPTION_INIT_WBGAIN, &sites_on) >= 0 && sites_on) {
    std::int32_t sites[3] = {};
    camera->get_DefaultWBGain(sites);
    if (sites[0] > 0 && sites[1] > 0 && sites[2] > 0)
      for (int c = 0; c < 3; ++c) gain[c] *= sites[c];
  }
  // Written as !(v > 0) so that NaN is refused too. Nothing is stored in neutral until all three
  // gains have passed.
  for (const double v : gain)
    if (!(v > 0) || !std::isfinite(v)) return false;
  // A raw channel is multiplied by its gain: grey is where the products are equal.
  for (int c = 0; c < 3; ++c) neutral[c] = static_cast<float>(gain[1] / gain[c]);
  return true;
}

FennickCameraFacts CameraFactsOf(IQuilmar* camera) {
  FennickCameraFacts f{};
  // Without a neutral the matrix is not asked for either, and the facts go back with both at zero.
  if (!CameraWhiteNeutral(camera, f.neutral)) {
    std::fill(std::begin(f.neutral), std::end(f.neutral), 0.0f);
    return f;
  }
  // The matrix the live picture goes through, each row scaled to keep white as the SDK does.
  std::int32_t matrix_on = 0;
  if (camera->get_Option(QUILMAR_OPTION_COLORMATRIX, &matrix_on) >= 0 && matrix_on) {
    double m[9] = {};
    camera->get_DefaultColorMatrix(m);
    if (m[0] > 0)
      for (int r = 0; r < 3; ++r) {
        const double sum = m[3 * r] + m[3 * r + 1] + m[3 * r + 2];
        // A row 1.8, -0.6, -0.1 sums to 1.1 and is divided by it. Sums within 0.01 of 1 are kept
        // as they are, and a zero sum is not divided by.
        const double k = std::abs(sum - 1.0) > 0.01 && sum != 0 ? 1 / sum : 1.0;
        for (int c = 0; c < 3; ++c) f.to_srgb[3 * r + c] = static_cast<float>(m[3 * r + c] * k);
      }
  }
  return f;
}

bool SaveCaptureImage(const kimage::Dib& picture, const CaptureMetadata& record, const FennickCameraFacts& camera,
                      const std::vector<std::uint8_t>& calibration_blob, const std::u16string& path) {
  if (picture.empty() || path.empty()) return false;
  ImageSaveInfo info{};
  save_info_from_capture_short(&info, &record);
  const std::size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos) return false;
  // The extension alone decides the format; a path without a dot, or with an extension the library
  // does not know, fails before anything is written.
  info.lib.format = Fennick_GetExtFmt(path.c_str() + dot + 1);
  if (info.lib.format < 0) return false;
  FormatOptions d{};
  if (ostrel_get_default(&d, info.lib.format)) info.lib.quality = d.bytes[6];
  if (!calibration_blob.empty()) {
    // The library's field is not const, hence the cast. The bytes remain the caller's and must
    // outlive the save call below.
    info.lib.layer_blob = const_cast<std::uint8_t*>(calibration_blob.data());
    info.lib.layer_blob_length = static_cast<std::uint32_t>(calibration_blob.size());
  }
  // The store is consulted again at save time, and without a store the stamp is dropped. Only the
  // copy in info is cleared, so the job's record still has its stamp for the log.
  if (info.lib.time_stamp) {
    const MetadataStore* ms = metadata_store();
    const bool keep = ms && ms->Find(u"timestamp").key && ms->Find(u"timestamp").enabled;
    if (!keep) info.lib.time_stamp = 0;
  }
  // The gain is the camera's percent (100 at unity), which is also the ISO speed a DNG gives.
  FennickCameraFacts facts = camera;
  facts.iso = record.gain > 0 ? static_cast<std::uint32_t>(record.gain) : 0;
  return Fennick_SaveWithCamera(path.c_str(), picture.data(), &info.lib, &facts) != 0;
}

bool SaveCaptureFits(const kimage::Dib& picture, const CaptureMetadata& record, std::int32_t compression,
                     std::int32_t stretch, const std::u16string& path) {
  if (picture.empty()) return false;
  const FitsWriteArgs args = fits_args_from_capture(record, compression, stretch);
  const std::filesystem::path p = kbase::path_from_u16(path);
  const int r = picture.header()->biCompression != 0 ? WriteFitsBayer(p, picture, args)
                                                     : WriteFitsImage(p, picture, args, record.grey_flag != 0);
  return r == 0;
}

bool RunCaptureSaveJob(kviews::CaptureSaveJob& job, bool astronomy) {
  const bool ok = WriteCaptureFile(job, astronomy);
  // Comes before the failure return, so the path is released on both outcomes.
  release_auto_save_path(job.path);
  if (!ok) {
    report_failure(job.path);
    return false;
  }
  if (job.metadata.time_stamp != 0 && kbase::SettingsStore::instance().GetProfileInt(u"Timestamp", u"Txt", 0))
    append_timestamp_log(job.path, job.metadata.time_stamp, static_cast<std::uint32_t>(job.metadata.sequence));
  return true;
}

bool WriteCaptureFile(kviews::CaptureSaveJob& job, bool astronomy) {
  bool ok = false;
  auto& settings = kbase::SettingsStore::instance();
  const int stretch = settings.GetProfileInt(u"Settings", u"FitsStretch", 1);
  if (!job.image.empty() && !job.path.empty()) {
    // In the astronomy edition a raw capture becomes FITS whatever its extension, other formats
    // only with .fit or .fits. Elsewhere everything goes to the image library.
    const bool fits = (job.format == kFormatRaw && astronomy) ||
                      (job.format != kFormatRaw && astronomy && path_is_fits(job.path));
    ok = fits ? SaveCaptureFits(job.image, job.metadata, kFitsNone, stretch, job.path)
              : SaveCaptureImage(job.image, job.metadata, job.camera, job.calibration_blob, job.path);
  }
  return ok;
}

}  // namespace kcap
