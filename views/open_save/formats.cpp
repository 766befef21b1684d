/*
 * Builds the file-type lists of the open and save dialogs and answers whether a path's format can
 * hold a given blob. Both lists walk the library's format slots, add the types that are handled
 * outside that loop according to the edition, and end with the catch-all entries. bar_filter
 * flattens such a list into a single string. The last functions copy format options between their
 * byte array and the library's info record.
 */
#include "views/open_save/formats.h"

#include <QFileInfo>
#include <QStringList>

#include "kit/identity.h"
#include "views/text.h"

namespace kviews {

namespace {
const QString kAllFiles = QStringLiteral("All Files (*.*)");

QString extension_of(const std::u16string& path) { return QFileInfo(QString::fromStdU16String(path)).suffix(); }

// Also collects the patterns for the "all supported" entry; entries pushed straight onto the list
// stay out of it.
void add(std::vector<FileFilter>& out, QStringList& all, const QString& text, const QString& patterns) {
  out.push_back({text, patterns});
  all << patterns;
}
}  // namespace

bool path_has_extension(const std::u16string& path, const char* ext) {
  // The dot is part of the comparison, so "a.FITS" matches "fits" but not "fit", and ext is passed
  // without a dot.
  return QString::fromStdU16String(path).endsWith(QLatin1Char('.') + QLatin1String(ext), Qt::CaseInsensitive);
}

bool is_deep_count(int b) { return b == 30 || b == 36 || b == 42 || b == 48; }

QString library_patterns(std::int32_t id) {
  QStringList parts;
  // The table ends at an entry with a null extension. Several entries may share an id: extensions
  // "a" and "b" give "*.a;*.b". An id with no entry gives an empty string, which the filter
  // builders skip.
  for (const FennickExtEntry* e = Fennick_ExtFmt(); e && e->ext; ++e)
    if (e->id == id) parts << QStringLiteral("*.") + QString::fromUtf16(e->ext);
  return parts.join(QLatin1Char(';'));
}

std::vector<FileFilter> open_filters() {
  const bool astronomy = kapp::IsAstronomyEdition;
  std::vector<FileFilter> out;
  QStringList all;
  for (int id = 0; id < kLibraryFormatSlots; ++id) {
    const FennickFormatInfo* info = Fennick_GetFmtInfo(id);
    if (!info || (astronomy && id == kFormatHiddenInAstronomy)) continue;
    const QString p = library_patterns(id);
    if (p.isEmpty()) continue;
    add(out, all, QStringLiteral("%1 (%2)").arg(QString::fromUtf16(info->name2), p), p);
  }
  if (astronomy) {
    add(out, all, QStringLiteral("SER (*.ser)"), QStringLiteral("*.ser"));
    add(out, all, QStringLiteral("FITS (*.fit;*.fits)"), QStringLiteral("*.fit;*.fits"));
  } else {
    add(out, all, QStringLiteral("KVQ (*.kvq)"), QStringLiteral("*.kvq"));
  }
  out.push_back({tr_key(u"ids_allsupported"), all.join(QLatin1Char(';'))});
  out.push_back({kAllFiles, QStringLiteral("*.*")});
  return out;
}

std::vector<FileFilter> save_filters(const kimage::Dib& image, std::uint32_t blob_length) {
  const bool astronomy = kapp::IsAstronomyEdition;
  std::vector<FileFilter> out;
  QStringList all;
  const BITMAPINFOHEADER* h = image.header();
  // An image without a header counts as not plain, so outside the astronomy edition it gets
  // neither KVQ nor the "all supported" entry.
  const bool plain = h && h->biCompression == 0;
  for (int id = 0; id < kLibraryFormatSlots; ++id) {
    if (astronomy && id == kFormatHiddenInAstronomy) continue;
    // The probe carries the blob's length as well as the format, so the library judges this image
    // together with what is to be stored beside it.
    FennickInfo probe{};
    probe.format = id;
    probe.layer_blob_length = blob_length;
    const FennickFormatInfo* info = Fennick_GetFmtInfo(id);
    if (!info || !Fennick_CanSave(image.data(), &probe)) continue;
    const QString p = library_patterns(id);
    if (p.isEmpty()) continue;
    add(out, all, QStringLiteral("%1 (%2)").arg(QString::fromUtf16(info->name2), p), p);
  }
  if (astronomy) add(out, all, QStringLiteral("FITS (*.fit;*.fits)"), QStringLiteral("*.fit;*.fits"));
  else if (h && !is_deep_count(h->biBitCount) && plain)
    add(out, all, QStringLiteral("KVQ (*.kvq)"), QStringLiteral("*.kvq"));
  if (astronomy || plain) out.push_back({tr_key(u"ids_allsupported"), all.join(QLatin1Char(';'))});
  out.push_back({kAllFiles, QStringLiteral("*.*")});
  return out;
}

// Text and patterns alternate, each closed by a bar, and one more bar ends the list: a single FITS
// entry becomes "FITS (*.fit;*.fits)|*.fit;*.fits||".
QString bar_filter(const std::vector<FileFilter>& filters) {
  QString s;
  for (const FileFilter& f : filters) s += f.text + QLatin1Char('|') + f.patterns + QLatin1Char('|');
  return s + QLatin1Char('|');
}

bool format_can_save(const std::u16string& path, std::uint32_t blob_length) {
  const QString ext = extension_of(path);
  if (ext.isEmpty()) return false;
  const std::int32_t id = Fennick_GetExtFmt(ext.toStdU16String().c_str());
  // A negative id means the library doesn't know the extension, and must be ruled out before the
  // blob check.
  return id >= 0 && fennick::can_carry_blob(id, blob_length);
}

bool file_can_save(const std::u16string& path, std::uint32_t blob_length) {
  // KVQ is accepted by name alone, whatever the blob length, since it isn't looked up in the
  // library.
  return path_has_extension(path, "kvq") || format_can_save(path, blob_length);
}

// The ten bytes map in order: 0 to 3, then 4, 5, quality at 6, and 7 to 9. format_options_of reads
// the same layout back, so the two must change together.
void apply_format_options(FennickInfo& info, const FormatOptions& o) {
  std::memcpy(info.options0_3, o.bytes, 4);
  info.option4 = o.bytes[4];
  info.option5 = o.bytes[5];
  info.quality = o.bytes[6];
  std::memcpy(info.options7_9, o.bytes + 7, 3);
}

bool has_format_options(const FennickInfo& info) {
  // JPEG quality runs from 1 and the PNG byte is the level plus one; a TIFF scheme of 0 is "None".
  return !ostrel_bDlg(info.format) || info.format == kFennickTiff || info.quality != 0;
}

FormatOptions format_options_of(const FennickInfo& info) {
  FormatOptions o{};
  std::memcpy(o.bytes, info.options0_3, 4);
  o.bytes[4] = info.option4;
  o.bytes[5] = info.option5;
  o.bytes[6] = info.quality;
  std::memcpy(o.bytes + 7, info.options7_9, 3);
  return o;
}

}  // namespace kviews
