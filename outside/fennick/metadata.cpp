// EXIF and XMP of the information record through exiv2, over memory.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>

#include "outside/fennick/codecs.h"
#include "platform/base/md5.h"

namespace fennick::detail {

namespace {

// Stored in files as the identity of the two properties written under the kestrane prefix. With
// another URI, Timestamp and Sequence of files already saved would no longer be found.
constexpr char kXmpNs[] = "http://ns.kestrane.org/capture/1.0/";
constexpr std::uint16_t kBlobTag = 0xFDE8;  // private TIFF tag 65000

// The XMP toolkit and namespace registry are process-wide and not safe to set up concurrently.
void init_exiv2() {
  // Both entry points call this first. call_once makes a second thread wait until the first has
  // finished, so no thread reaches the toolkit half set up.
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    // Must have run before an XmpKey with the kestrane prefix is built, because exiv2 throws on an
    // unregistered prefix.
    Exiv2::XmpProperties::registerNs(kXmpNs, "kestrane");
  });
}

// The length is bounded by cap, so a field filled to its last byte without a terminator is read
// whole and not past its end.
std::string field(const char* f, std::size_t cap) { return std::string(f, strnlen(f, cap)); }

// Clears the whole field, then copies at most cap - 1 bytes, so the text always ends in a zero: a
// 32-byte field keeps 31 bytes. cap must be at least 1.
void put_field(char* f, std::size_t cap, const std::string& v) {
  std::memset(f, 0, cap);
  std::memcpy(f, v.data(), std::min(v.size(), cap - 1));
}

// "2024-05-01T10:20:30" <-> "2024:05:01 10:20:30"
std::string to_exif_date(const std::string& d) {
  // A text shorter than 19 characters gives an empty string, which the callers take as no date.
  // Anything after the seconds is cut off, and the digits are not checked.
  if (d.size() < 19) return {};
  std::string e = d.substr(0, 19);
  e[4] = e[7] = ':';
  e[10] = ' ';
  return e;
}

std::string from_exif_date(const std::string& e) {
  if (e.size() < 19) return {};
  std::string d = e.substr(0, 19);
  d[4] = d[7] = '-';
  d[10] = 'T';
  return d;
}

bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Microdegrees as degrees, decimal minutes, seconds: exact both ways.
std::string gps_value(std::int32_t micro) {
  // Widened before the negation, so the smallest 32-bit value does not overflow. The sign is
  // dropped here; the N/S or E/W reference carries it.
  const std::int64_t a = micro < 0 ? -std::int64_t{micro} : micro;
  char buf[80];
  // -33856789 gives "33/1 51407340/1000000 0/1": 856789 * 60 = 51407340, that is 51.40734 minutes.
  // Multiplying by 60 instead of dividing keeps the value a whole number, so nothing is rounded.
  std::snprintf(buf, sizeof buf, "%lld/1 %lld/1000000 0/1", static_cast<long long>(a / 1000000),
                static_cast<long long>((a % 1000000) * 60));
  return buf;
}

// Adds degrees, minutes and seconds into one signed value. out is assigned only at the end, so a
// missing tag, fewer than three parts or a result beyond 180 leaves the caller's value as it was.
bool read_gps(const Exiv2::ExifData& exif, const char* key, const char* ref_key, char negative, std::int32_t& out) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() < 3) return false;
  double deg = 0;
  for (long i = 0; i < 3; ++i) {
    const Exiv2::Rational r = it->toRational(i);
    if (r.second == 0) return i > 0;
    deg += static_cast<double>(r.first) / r.second / (i == 0 ? 1 : i == 1 ? 60 : 3600);
  }
  auto ref = exif.findKey(Exiv2::ExifKey(ref_key));
  // The rationals hold the size only, so the first letter of the reference decides the sign.
  // Without a reference the value stays positive.
  if (ref != exif.end() && !ref->toString().empty() && ref->toString()[0] == negative) deg = -deg;
  // This bound also keeps deg * 1e6 within 32 bits.
  if (std::fabs(deg) > 180) return false;
  // Rounded, since the sum of the fractions may land just below the whole microdegree and
  // truncation would then lose one.
  out = static_cast<std::int32_t>(std::llround(deg * 1e6));
  return true;
}

// Hashes the Dib, not the encoded file, so the id does not depend on the format or quality chosen
// for the save.
std::string image_id(const kimage::Dib& dib) {
  const auto d = kbase::md5(dib.data(), dib.size());
  return kbase::md5_hex(d);
}

}  // namespace

// Parses the encoded file in memory, adds the record's values, lets exiv2 rewrite it and swaps the
// result into file as the last step. On failure err is set and file keeps its former bytes.
bool metadata_write(std::int32_t format, Bytes& file, const FennickInfo& info, const kimage::Dib& dib,
                    const void* tiff_blob, std::size_t tiff_blob_size, std::string& err) {
  const std::string model = field(info.camera_model, 32), serial = field(info.serial_number, 32),
                    captured = field(info.capture_date, 24), digitised = field(info.digitised_date, 24),
                    copyright = field(info.copyright, 256), observer = field(info.observer, 256),
                    comment = field(info.comment, 256), description = field(info.description, 256);
  // Both parts must be positive, which also makes the casts to unsigned below valid and rules out
  // a zero denominator.
  const bool exposure = info.exposure_num > 0 && info.exposure_den > 0;
  // Latitude and longitude both 0 mean no position; a point with just one of them 0 is still
  // written.
  const bool gps = info.latitude != 0 || info.longitude != 0;
  const bool any = !model.empty() || !serial.empty() || !captured.empty() || !digitised.empty() || !copyright.empty() ||
                   !observer.empty() || !comment.empty() || !description.empty() || exposure || gps ||
                   info.time_stamp || info.image_id_flag || tiff_blob_size;
  // With nothing to store, the encoder's bytes stay untouched and exiv2 is not involved.
  if (!any) return true;
  (void)format;
  init_exiv2();
  try {
    auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    if (!image.get()) {
      err = "Cannot write metadata";
      return false;
    }
    // Needed before any change: writeMetadata stores what these containers hold, so the tags
    // already in the file have to be loaded to survive.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    if (!model.empty()) exif["Exif.Image.Model"] = model;
    if (!serial.empty()) exif["Exif.Photo.BodySerialNumber"] = serial;
    if (info.image_id_flag) exif["Exif.Photo.ImageUniqueID"] = image_id(dib);
    if (!to_exif_date(captured).empty()) exif["Exif.Photo.DateTimeOriginal"] = to_exif_date(captured);
    if (!to_exif_date(digitised).empty()) exif["Exif.Photo.DateTimeDigitized"] = to_exif_date(digitised);
    if (exposure) {
      // RATIONAL in the standard is unsigned: a signed one (what exiv2 makes of a Rational) is skipped
      // by readers such as libtiff. Text-valued tags take the tag's own type from exiv2.
      Exiv2::URationalValue t;
      t.value_.emplace_back(static_cast<std::uint32_t>(info.exposure_num),
                            static_cast<std::uint32_t>(info.exposure_den));
      // add copies the value, so the local may go out of scope.
      exif.add(Exiv2::ExifKey("Exif.Photo.ExposureTime"), &t);
    }
    if (!copyright.empty()) exif["Exif.Image.Copyright"] = copyright;
    if (!observer.empty()) exif["Exif.Image.Artist"] = observer;
    if (!description.empty()) exif["Exif.Image.ImageDescription"] = description;
    if (!comment.empty()) {
      Exiv2::CommentValue v;
      // exiv2 takes the character code of the tag from this prefix. One byte of 0x80 or above
      // makes the whole comment Unicode.
      v.read((is_ascii(comment) ? "charset=Ascii " : "charset=Unicode ") + comment);
      exif.add(Exiv2::ExifKey("Exif.Photo.UserComment"), &v);
    }
    if (gps) {
      Exiv2::DataValue version(Exiv2::unsignedByte);
      version.read("2 2 0 0");
      exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID"), &version);
      exif["Exif.GPSInfo.GPSLatitudeRef"] = info.latitude < 0 ? "S" : "N";
      Exiv2::URationalValue lat;
      lat.read(gps_value(info.latitude));
      exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &lat);
      exif["Exif.GPSInfo.GPSLongitudeRef"] = info.longitude < 0 ? "W" : "E";
      Exiv2::URationalValue lon;
      lon.read(gps_value(info.longitude));
      exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &lon);
    }
    if (tiff_blob_size) {
      Exiv2::DataValue v(Exiv2::undefined);
      v.read(static_cast<const Exiv2::byte*>(tiff_blob), static_cast<long>(tiff_blob_size));
      exif.add(Exiv2::ExifKey(kBlobTag, "Image"), &v);
    }
    // The sequence goes along with a time stamp only; a record with a sequence but no time stamp
    // stores neither.
    if (info.time_stamp) {
      Exiv2::XmpData& xmp = image->xmpData();
      xmp["Xmp.kestrane.Timestamp"] = std::to_string(info.time_stamp);
      xmp["Xmp.kestrane.Sequence"] = std::to_string(info.sequence);
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // The rewritten file lives in exiv2's own buffer, so it is opened again and read back from the
    // start.
    if (io.open() != 0) {
      err = "Cannot write metadata";
      return false;
    }
    const long size = static_cast<long>(io.size());
    Bytes result(static_cast<std::size_t>(size));
    io.seek(0, Exiv2::BasicIo::beg);
    const long got = io.read(result.data(), size);
    io.close();
    // A short read fails the call, so a truncated file never replaces the good one.
    if (got != size) {
      err = "Cannot write metadata";
      return false;
    }
    file.swap(result);
    return true;
  } catch (const std::exception& e) {
    err = std::string("Cannot write metadata: ") + e.what();
    return false;
  }
}

// Fills only those fields for which the file has a value, so the caller's defaults stay elsewhere.
// An exception ends the reading, but what was set before it is kept.
void metadata_read(const std::uint8_t* data, std::size_t size, FennickInfo& info, Bytes* tiff_blob,
                   ExifPicture* picture) {
  if (picture) *picture = ExifPicture{};
  init_exiv2();
  try {
    auto image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
    if (!image.get()) return;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    auto text = [&](const char* key) -> std::string {
      auto it = exif.findKey(Exiv2::ExifKey(key));
      return it == exif.end() ? std::string() : it->toString();
    };
    auto set = [&](char* f, std::size_t cap, const std::string& v) {
      if (!v.empty()) put_field(f, cap, v);
    };
    if (picture) {
      // Leaves out alone when the tag is missing, so the defaults below hold: orientation 1
      // (upright) and unit 0. toFloat reads integer and rational tags alike.
      const auto number = [&](const char* key, double& out) {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end() && it->count() >= 1) out = it->toFloat(0);
      };
      double orientation = 1, unit = 0;
      number("Exif.Image.Orientation", orientation);
      number("Exif.Image.XResolution", picture->x_resolution);
      number("Exif.Image.YResolution", picture->y_resolution);
      number("Exif.Image.ResolutionUnit", unit);
      picture->orientation = static_cast<int>(orientation);
      picture->resolution_unit = static_cast<int>(unit);
    }
    set(info.camera_model, 32, text("Exif.Image.Model"));
    set(info.serial_number, 32, text("Exif.Photo.BodySerialNumber"));
    set(info.capture_date, 24, from_exif_date(text("Exif.Photo.DateTimeOriginal")));
    set(info.digitised_date, 24, from_exif_date(text("Exif.Photo.DateTimeDigitized")));
    set(info.copyright, 256, text("Exif.Image.Copyright"));
    set(info.observer, 256, text("Exif.Image.Artist"));
    set(info.description, 256, text("Exif.Image.ImageDescription"));
    auto uc = exif.findKey(Exiv2::ExifKey("Exif.Photo.UserComment"));
    if (uc != exif.end()) {
      // comment() gives the bare text, while toString() would put the charset prefix in front. A
      // value of another type is ignored.
      if (const auto* cv = dynamic_cast<const Exiv2::CommentValue*>(&uc->value()))
        set(info.comment, 256, cv->comment());
    }
    auto et = exif.findKey(Exiv2::ExifKey("Exif.Photo.ExposureTime"));
    if (et != exif.end() && et->count() >= 1) {
      const Exiv2::Rational r = et->toRational(0);
      // Numerator and denominator are taken together or not at all, under the same condition
      // metadata_write uses.
      if (r.first > 0 && r.second > 0) info.exposure_num = r.first, info.exposure_den = r.second;
    }
    read_gps(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S', info.latitude);
    read_gps(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W', info.longitude);
    const Exiv2::XmpData& xmp = image->xmpData();
    auto ts = xmp.findKey(Exiv2::XmpKey("Xmp.kestrane.Timestamp"));
    // Parsed as 64 bits to match the unsigned decimal text written; text without digits gives 0,
    // the value for no time stamp.
    if (ts != xmp.end()) info.time_stamp = std::strtoull(ts->toString().c_str(), nullptr, 10);
    auto sq = xmp.findKey(Exiv2::XmpKey("Xmp.kestrane.Sequence"));
    if (sq != xmp.end()) info.sequence = static_cast<std::int32_t>(std::strtol(sq->toString().c_str(), nullptr, 10));
    if (tiff_blob) {
      auto b = exif.findKey(Exiv2::ExifKey(kBlobTag, "Image"));
      if (b != exif.end() && b->size() > 0) {
        // Sized first, because copy writes all size() bytes without knowing the room in the
        // target.
        tiff_blob->resize(static_cast<std::size_t>(b->size()));
        b->copy(tiff_blob->data(), Exiv2::littleEndian);
      }
    }
  } catch (const std::exception&) {
    // Damaged metadata does not stop the picture from opening.
  }
}

}  // namespace fennick::detail
