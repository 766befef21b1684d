// The metadata store, its settings text and the coordinate parser.

#include "files/metadata_store.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/base/settings_store.h"
#include "platform/base/text.h"

// AddUserKey compares a type with these three arrays by address, not by text. Pass these objects
// themselves: a separate u"int" with the same letters would be stored as kUserKeyStr.
const char16_t kUserKeyInt[] = u"int";
const char16_t kUserKeyReal[] = u"real";
const char16_t kUserKeyStr[] = u"str";

namespace {

// A separate array from kUserKeyReal, though the text is equal. It marks the type of built-in
// rows, while the kUserKey arrays mark the type of user keys, and the pointers never compare
// equal.
const char16_t kReal[] = u"real";
const char16_t kLatitude[] = u"latitude";
const char16_t kLongitude[] = u"longitude";
const char16_t kMinus90[] = u"-90";
const char16_t kPlus90[] = u"90";
const char16_t kMinus180[] = u"-180";
const char16_t kPlus180[] = u"180";

// One built-in field. A null exif, fits or caption becomes an empty string in the entry, while
// type, minimum and maximum are handed on as pointers and stay null when the row sets no rule.
struct FieldRow {
  const char16_t* key;
  const char16_t* exif;
  const char16_t* fits;
  const char16_t* caption;
  // microscope decides whether the microscope edition saves the row, enabled_micro whether it
  // starts enabled there, and automatic whether it starts with the automatic marker. The timestamp
  // row has true, false, true: saved in both editions, but initially on only in astronomy.
  bool microscope, enabled_micro, automatic;
  const char16_t* type;
  const char16_t* minimum;
  const char16_t* maximum;
};

// InitDefaults copies the rows in this order. The key pointers also serve as handles for SetValue,
// so they must stay valid as long as a store uses them. The row count has to equal
// kMetadataFieldCount: missing rows would be zero-filled and carry a null key.
constexpr FieldRow kFields[kMetadataFieldCount] = {
    {u"model", u"Model", u"INSTRUME", u"ids_model", true, true, true, nullptr, nullptr, nullptr},
    {u"sn", u"SerialNumber", nullptr, u"ids_cameraid", true, true, true, nullptr, nullptr, nullptr},
    {u"imageid", u"ImageUniqueID", nullptr, u"ids_imageid", true, true, true, nullptr, nullptr, nullptr},
    {u"datetimeorg", u"DateTimeOriginal", u"DATE-OBS", u"ids_fitsdateobs", true, true, true, nullptr, nullptr, nullptr},
    {u"datetimedig", u"DateTimeDigitized", u"DATE", nullptr, true, true, true, nullptr, nullptr, nullptr},
    {u"exptime", u"ExposureTime", u"EXPTIME", u"ids_expti", true, true, true, nullptr, nullptr, nullptr},
    {u"copyright", u"Copyright", nullptr, u"ids_copyright", true, true, false, nullptr, nullptr, nullptr},
    {u"observer", u"Artist", u"OBSERVER", u"ids_observer", true, true, false, nullptr, nullptr, nullptr},
    {u"comment", u"UserComment", u"COMMENT", u"ids_comment", true, true, false, nullptr, nullptr, nullptr},
    {u"description", u"ImageDescription", u"NOTES", u"ids_desc", true, true, false, nullptr, nullptr, nullptr},
    {u"latitude", u"Latitude", u"LATITUDE", u"ids_latitude", true, true, false, kLatitude, kMinus90, kPlus90},
    {u"longitude", u"Longitude", u"LONGITUD", u"ids_longitude", true, true, false, kLongitude, kMinus180, kPlus180},
    {u"timestamp", u"Timestamp", u"TIMESTAM", u"ids_timestamp", true, false, true, nullptr, nullptr, nullptr},
    {u"creator", nullptr, u"CREATOR", u"ids_fitscreator", false, true, true, nullptr, nullptr, nullptr},
    {u"program", nullptr, u"PROGRAM", u"ids_fitscreator", false, true, true, nullptr, nullptr, nullptr},
    {u"swcreate", nullptr, u"SWCREATE", u"ids_fitsswcreate", false, true, true, nullptr, nullptr, nullptr},
    {u"imagetype", nullptr, u"IMAGETYP", u"ids_fitsimagetype", false, true, true, nullptr, nullptr, nullptr},
    {u"sitelat", nullptr, u"SITELAT", u"ids_latitude", false, true, false, nullptr, nullptr, nullptr},
    {u"sitelong", nullptr, u"SITELONG", u"ids_longitude", false, true, false, nullptr, nullptr, nullptr},
    {u"telescope", nullptr, u"TELESCOP", u"ids_telescope", false, true, false, nullptr, nullptr, nullptr},
    {u"exposure", nullptr, u"EXPOSURE", u"ids_fitsexptime", false, true, true, nullptr, nullptr, nullptr},
    {u"gain", nullptr, u"GAIN", u"ids_gain", false, true, true, nullptr, nullptr, nullptr},
    {u"title", nullptr, u"TITLE", u"ids_title", false, true, false, nullptr, nullptr, nullptr},
    {u"focal", nullptr, u"FOCALLEN", u"ids_fitsfocal", false, true, false, kReal, nullptr, nullptr},
    {u"ccdtemp", nullptr, u"CCD-TEMP", u"ids_fitsccdtemp", false, true, true, nullptr, nullptr, nullptr},
    {u"settemp", nullptr, u"SET-TEMP", u"ids_fitssettemp", false, true, true, nullptr, nullptr, nullptr},
    {u"object", nullptr, u"OBJECT", u"ids_fitsobject", false, true, true, nullptr, nullptr, nullptr},
    {u"xpixsz", nullptr, u"XPIXSZ", u"ids_fitsxpixsz", false, true, true, nullptr, nullptr, nullptr},
    {u"ypixsz", nullptr, u"YPIXSZ", u"ids_fitsypixsz", false, true, true, nullptr, nullptr, nullptr},
    {u"xbinning", nullptr, u"XBINNING", u"ids_fitsxbinning", false, true, true, nullptr, nullptr, nullptr},
    {u"ybinning", nullptr, u"YBINNING", u"ids_fitsybinning", false, true, true, nullptr, nullptr, nullptr},
    {u"aptdia", nullptr, u"APTDIA", u"ids_fitsaptdia", false, true, false, kReal, nullptr, nullptr},
    {u"filter", nullptr, u"FILTER", u"ids_fitsfilter", false, true, false, nullptr, nullptr, nullptr},
    {u"airmass", nullptr, u"AIRMASS", u"ids_fitsairmass", false, true, false, kReal, nullptr, nullptr},
    {u"aptarea", nullptr, u"APTAREA", u"ids_fitsaptarea", false, true, false, kReal, nullptr, nullptr},
    {u"centaz", nullptr, u"CENTAZ", u"ids_fitscentaz", false, true, false, kReal, nullptr, nullptr},
    {u"centalt", nullptr, u"CENTALT", u"ids_fitscentalt", false, true, false, kReal, nullptr, nullptr},
    {u"rotatang", nullptr, u"ROTATANG", u"ids_fitsrotatang", false, true, false, kReal, nullptr, nullptr},
    {u"author", nullptr, u"AUTHOR", u"ids_author", false, true, false, nullptr, nullptr, nullptr},
    {u"origin", nullptr, u"ORIGIN", u"ids_fitsorg", false, true, false, nullptr, nullptr, nullptr},
    {u"dec", nullptr, u"DEC", u"ids_fitsdec", false, true, false, kReal, nullptr, nullptr},
    {u"decnom", nullptr, u"DEC_NOM", u"ids_fitsdecnom", false, true, false, kReal, nullptr, nullptr},
    {u"decobj", nullptr, u"DEC_OBJ", u"ids_fitsdecobj", false, true, false, nullptr, nullptr, nullptr},
    {u"decpnt", nullptr, u"DEC_PNT", u"ids_fitsdecpnt", false, true, false, kReal, nullptr, nullptr},
    {u"decscx", nullptr, u"DEC_SCX", u"ids_fitsdecscx", false, true, false, kReal, nullptr, nullptr},
    {u"decscy", nullptr, u"DEC_SCY", u"ids_fitsdecscy", false, true, false, kReal, nullptr, nullptr},
    {u"decscz", nullptr, u"DEC_SCZ", u"ids_fitsdecscz", false, true, false, kReal, nullptr, nullptr},
    {u"rascx", nullptr, u"RA_SCX", u"ids_fitsrascx", false, true, false, kReal, nullptr, nullptr},
    {u"rascy", nullptr, u"RA_SCY", u"ids_fitsrascy", false, true, false, kReal, nullptr, nullptr},
    {u"rascz", nullptr, u"RA_SCZ", u"ids_fitsrascz", false, true, false, kReal, nullptr, nullptr},
    {u"detnam", nullptr, u"DETNAM", u"ids_fitsdetnam", false, true, false, nullptr, nullptr, nullptr},
    {u"sunangle", nullptr, u"SUNANGLE", u"ids_fitssunangle", false, true, false, kReal, nullptr, nullptr},
    {u"moonangl", nullptr, u"MOONANGL", u"ids_fitsmoonangl", false, true, false, kReal, nullptr, nullptr},
    {u"objname", nullptr, u"OBJNAME", u"ids_fitsobjname", false, true, false, nullptr, nullptr, nullptr},
    {u"obsid", nullptr, u"OBS_ID", u"ids_fitsobsid", false, true, false, nullptr, nullptr, nullptr},
    {u"orientat", nullptr, u"ORIENTAT", u"ids_fitsorientat", false, true, false, kReal, nullptr, nullptr},
    {u"papnt", nullptr, u"PA_PNT", u"ids_fitspapnt", false, true, false, kReal, nullptr, nullptr},
    {u"ra", nullptr, u"RA", u"ids_fitsra", false, true, false, kReal, nullptr, nullptr},
    {u"ranom", nullptr, u"RA_NOM", u"ids_fitsranom", false, true, false, kReal, nullptr, nullptr},
    {u"raobj", nullptr, u"RA_OBJ", u"ids_fitsraobj", false, true, false, kReal, nullptr, nullptr},
    {u"rapnt", nullptr, u"RA_PNT", u"ids_fitsrapnt", false, true, false, kReal, nullptr, nullptr},
};

// Holds a plain pointer without ownership. Whoever registers a store must keep it alive while
// others may still fetch it.
std::atomic<MetadataStore*> g_store{nullptr};

// Makes null an empty string, since constructing a std::u16string from a null pointer is
// undefined.
std::u16string text_of(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// The settings hold UTF-16 text without a terminator; an odd byte count is not ours.
bool read_binary_text(const char16_t* name, std::u16string& out) {
  // Fails on a missing, empty or odd-sized value and leaves out untouched then. Units are put
  // together low byte first, so the bytes 41 00 give "A" on any host byte order.
  std::vector<BYTE> bytes;
  if (!kbase::SettingsStore::instance().GetProfileBinary(u"Metadata", name, bytes)) return false;
  if (bytes.empty() || bytes.size() % 2) return false;
  out.resize(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return true;
}

// The counterpart of read_binary_text, low byte first and without a terminator. Empty text is
// written as zero bytes, which the reader reports as a failure; read_items then yields no items,
// the same as for a value that was never saved.
bool write_binary_text(const char16_t* name, const std::u16string& text) {
  std::vector<BYTE> bytes(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<BYTE>(text[i]);
    bytes[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  return static_cast<bool>(
      kbase::SettingsStore::instance().WriteProfileBinary(u"Metadata", name, bytes.data(), bytes.size()));
}

// The items of a settings value split at ";" and "="; items with another count of parts are skipped.
std::vector<std::vector<std::u16string>> read_items(const char16_t* name, std::size_t parts) {
  std::vector<std::vector<std::u16string>> items;
  std::u16string text;
  if (!read_binary_text(name, text)) return items;
  for (const std::u16string& piece : kbase::u16_split(text, u';')) {
    // Splitting at the bare signs works because saved values are escaped: "a;b=c" is stored as
    // "a$2b$3c" and cannot add pieces or parts.
    auto p = kbase::u16_split(piece, u'=');
    // With parts = 3, "title=val=M31" is kept and "title=val" is dropped, so callers can index the
    // parts without checking the count.
    if (p.size() == parts) items.push_back(std::move(p));
  }
  return items;
}

// Replaces from left to right in one pass. from must not be empty, as an empty match would be
// found again at each position and the loop would not end.
std::u16string replace_all(std::u16string s, std::u16string_view from, std::u16string_view to) {
  std::size_t p = 0;
  while ((p = s.find(from, p)) != std::u16string::npos) {
    s.replace(p, from.size(), to);
    // Continues behind the inserted text. Replacing "$" by "$1" would otherwise find the new "$"
    // again and never finish.
    p += to.size();
  }
  return s;
}

// Text that is no number counts as 0, so a damaged enabled flag loads as off.
long long to_int(std::u16string_view s) {
  bool ok = false;
  const long long v = kbase::u16_to_int(s, 10, &ok);
  return ok ? v : 0;
}

// ---- coordinate forms ----------------------------------------------------------------------

bool is_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A decimal number as strtod reads it from the start of s (leading white space allowed); the
// characters consumed go to *used.
bool read_number(std::u16string_view s, double* out, std::size_t* used) {
  std::string ascii;
  // Stops at the first non-ASCII unit, so the digits before a degree mark can still be read. One
  // char is stored for one UTF-16 unit, which makes the count in *used valid as an index into s.
  for (char16_t c : s) {
    if (c >= 0x80) break;
    ascii.push_back(static_cast<char>(c));
  }
  if (ascii.empty()) return false;
  char* end = nullptr;
  // strtod also takes exponents, so "12E5" is one whole number, and it expects the decimal
  // separator of the current C locale.
  const double v = std::strtod(ascii.c_str(), &end);
  // "nan" and "inf" are no place on the globe.
  if (end == ascii.c_str() || !std::isfinite(v)) return false;
  *out = v;
  *used = static_cast<std::size_t>(end - ascii.c_str());
  return true;
}

// Accepts letters of both axes; whether the letter suits latitude or longitude is decided later by
// ApplyHemisphere.
bool is_hemisphere(char16_t c) {
  switch (c) {
    case u'N':
    case u'n':
    case u'S':
    case u's':
    case u'E':
    case u'e':
    case u'W':
    case u'w': return true;
    default: return false;
  }
}

// The scanf items of the degree-minute-second layouts: %d, %c and literal characters.
enum class Item { Int, Char, Lit };
// ch matters only for Lit, where the input must have exactly this character; Int and Char items
// carry 0.
struct Token {
  Item item;
  char16_t ch;
};

// Walks the pattern over s and succeeds once the pattern is used up, so text behind it is ignored.
// ints needs room for the Int items of the pattern. A failed match may already have written some
// ints or the letter, so use them only after true.
bool scan(std::u16string_view s, const std::vector<Token>& pattern, int* ints, char16_t* letter) {
  std::size_t p = 0;
  int n = 0;
  for (const Token& t : pattern) {
    if (t.item == Item::Int) {
      while (p < s.size() && is_space(s[p])) ++p;
      // White space is skipped before an Int only, as scanf does; a Char item takes whatever comes
      // next, even a space.
      std::size_t q = p;
      if (q < s.size() && (s[q] == u'+' || s[q] == u'-')) ++q;
      const std::size_t digits = q;
      long long v = 0;
      while (q < s.size() && s[q] >= u'0' && s[q] <= u'9') {
        v = v * 10 + (s[q] - u'0');
        // Checked after each digit, this bound keeps v small enough for the next step in long long
        // and for the cast to int.
        if (v > 1000000000) return false;
        ++q;
      }
      // A sign alone, or no digit at all, is not a number.
      if (q == digits) return false;
      // p still stands at the start of the number here, so s[p] is the sign if there is one. Move
      // p only afterwards.
      ints[n++] = static_cast<int>(s[p] == u'-' ? -v : v);
      p = q;
    } else if (t.item == Item::Char) {
      if (p >= s.size()) return false;
      *letter = s[p++];
    } else {
      if (p >= s.size() || s[p] != t.ch) return false;
      ++p;
    }
  }
  return true;
}

// which picks the separators: 0 for 12.30.45, 1 for degree, minute and second marks, 2 for a
// degree mark, a dot and a minute mark. Both indexes must be 0 to 2 and are not checked. Each
// layout has exactly three Int items, matching the array in ParseCoordinate.
const std::vector<Token>& layout(int which, int letter) {  // letter: 0 none, 1 after, 2 before
  // Built once on the first call and kept until the program ends, so the returned references stay
  // valid.
  static const std::vector<Token> layouts[3][3] = {
      {{{Item::Int, 0}, {Item::Lit, u'.'}, {Item::Int, 0}, {Item::Lit, u'.'}, {Item::Int, 0}},
       {{Item::Int, 0}, {Item::Lit, u'.'}, {Item::Int, 0}, {Item::Lit, u'.'}, {Item::Int, 0}, {Item::Char, 0}},
       {{Item::Char, 0}, {Item::Int, 0}, {Item::Lit, u'.'}, {Item::Int, 0}, {Item::Lit, u'.'}, {Item::Int, 0}}},
      {{{Item::Int, 0}, {Item::Lit, u'\u00BA'}, {Item::Int, 0}, {Item::Lit, u'\''}, {Item::Int, 0}, {Item::Lit, u'"'}},
       {{Item::Int, 0},
        {Item::Lit, u'\u00BA'},
        {Item::Int, 0},
        {Item::Lit, u'\''},
        {Item::Int, 0},
        {Item::Lit, u'"'},
        {Item::Char, 0}},
       {{Item::Char, 0},
        {Item::Int, 0},
        {Item::Lit, u'\u00BA'},
        {Item::Int, 0},
        {Item::Lit, u'\''},
        {Item::Int, 0},
        {Item::Lit, u'"'}}},
      {{{Item::Int, 0}, {Item::Lit, u'\u00BA'}, {Item::Int, 0}, {Item::Lit, u'.'}, {Item::Int, 0}, {Item::Lit, u'\''}},
       {{Item::Int, 0},
        {Item::Lit, u'\u00BA'},
        {Item::Int, 0},
        {Item::Lit, u'.'},
        {Item::Int, 0},
        {Item::Lit, u'\''},
        {Item::Char, 0}},
       {{Item::Char, 0},
        {Item::Int, 0},
        {Item::Lit, u'\u00BA'},
        {Item::Int, 0},
        {Item::Lit, u'.'},
        {Item::Int, 0},
        {Item::Lit, u'\''}}},
  };
  return layouts[which][letter];
}

// Compared exactly, so callers must pass upper case. The built-in fields do not go through this
// list, which is why COMMENT or GAIN can be in both tables while users cannot add them.
constexpr const char* kReservedKeywords[] = {
    // structure of the file and of tile-compressed images
    "SIMPLE",
    "BITPIX",
    "NAXIS",
    "EXTEND",
    "BZERO",
    "BSCALE",
    "BLANK",
    "END",
    "COMMENT",
    "HISTORY",
    "XTENSION",
    "PCOUNT",
    "GCOUNT",
    "TFIELDS",
    "EXTNAME",
    "CHECKSUM",
    "DATASUM",
    "LONGSTRN",
    "CONTINUE",
    "ROWORDER",
    "THEAP",
    // the program's own cards
    "COLORTYP",
    "BAYERPAT",
    "BAYOFFX",
    "BAYOFFY",
    "XBAYROFF",
    "YBAYROFF",
    "BITDEPTH",
    "DATE-OBS",
    "DATE",
    "EXPTIME",
    "EXPOSURE",
    "GAIN",
    "XPIXSZ",
    "YPIXSZ",
    "XBINNING",
    "YBINNING",
    "INSTRUME",
    "OBJECT",
    "CCD-TEMP",
    "SET-TEMP",
    "IMAGETYP",
    "CREATOR",
    "PROGRAM",
    "SWCREATE",
    "TIMESTAM",
    "SEQUENCE",
};

}  // namespace

// The marker is exactly one U+0001 character. An empty value is therefore not automatic, but a
// plain value that happens to be empty.
bool is_metadata_auto(std::u16string_view value) { return value.size() == 1 && value[0] == u'\x0001'; }

// Tries the exact list first, then prefix plus digits, then the Z names. AddUserKey relies on it
// to keep user keys from colliding with cards that describe the file.
bool is_reserved_fits_keyword(std::string_view k) {
  for (const char* r : kReservedKeywords)
    if (k == r) return true;
  // NAXISn, and the column and compression keywords of tile-compressed images.
  auto numbered = [&](std::string_view prefix) {
    // At least one digit must follow: NAXIS1 matches, NAXISA does not. The bare NAXIS is caught by
    // the list above instead.
    if (k.substr(0, prefix.size()) != prefix || k.size() == prefix.size()) return false;
    // The cast is needed because isdigit is undefined for negative char values other than EOF.
    for (char c : k.substr(prefix.size()))
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  if (numbered("NAXIS") || numbered("TTYPE") || numbered("TFORM") || numbered("TUNIT") || numbered("TSCAL") ||
      numbered("TZERO") || numbered("TNULL") || numbered("TDIM"))
    return true;
  // The shortened names match by their beginning, so ZNAXIS1 and ZVAL2 are both reserved. Other
  // names starting with Z stay free, for example ZTEMP.
  return k.size() >= 2 && k[0] == 'Z' &&
         (k.substr(0, 5) == "ZIMAG" || k.substr(0, 5) == "ZBITP" || k.substr(0, 5) == "ZNAXI" ||
          k.substr(0, 5) == "ZTILE" || k.substr(0, 5) == "ZCMPT" || k.substr(0, 5) == "ZNAME" ||
          k.substr(0, 4) == "ZVAL" || k.substr(0, 5) == "ZQUAN" || k.substr(0, 5) == "ZDITH" || k == "ZSIMPLE" ||
          k == "ZEXTEND" || k == "ZBLOCKED" || k == "ZTENSION" || k == "ZPCOUNT" || k == "ZGCOUNT" || k == "ZHECKSUM" ||
          k == "ZDATASUM" || k == "ZBLANK" || k == "ZSCALE" || k == "ZZERO");
}

// Gives null until a store has been registered, so callers have to check.
MetadataStore* metadata_store() { return g_store.load(); }
// Swaps the pointer only; the store registered before is not deleted.
void set_metadata_store(MetadataStore* store) { g_store.store(store); }

// Turns the separators of the settings text into $ codes, so that read_items can split without
// looking into values.
std::u16string escape_metadata_value(std::u16string_view v) {
  std::u16string s(v);
  if (s.find_first_of(u"$;=") == std::u16string::npos) return s;
  // "$" has to go first, or the "$" of the new "$2" and "$3" would be escaped again. "a$=b"
  // becomes "a$1=b" and then "a$1$3b".
  s = replace_all(s, u"$", u"$1");
  s = replace_all(s, u";", u"$2");
  return replace_all(s, u"=", u"$3");
}

// Undoes the escapes in reverse, with "$1" last. The text "$2" is stored as "$12"; turning "$1"
// back first would give "$2" and then wrongly ";".
std::u16string unescape_metadata_value(std::u16string_view v) {
  std::u16string s = replace_all(std::u16string(v), u"$3", u"=");
  s = replace_all(s, u"$2", u";");
  return replace_all(s, u"$1", u"$");
}

// Rebuilds the built-in entries and drops their earlier values; user_keys are left alone. Call it
// before LoadSave, which only updates existing entries, and before LoadSave2, whose check for
// clashing keywords needs the entries.
void MetadataStore::InitDefaults(bool astronomy) {
  astronomy_ = astronomy;
  entries.clear();
  entries.reserve(kMetadataFieldCount);
  for (const FieldRow& r : kFields) {
    MetadataEntry e;
    e.key = r.key;
    e.type = r.type;
    e.minimum = r.minimum;
    e.maximum = r.maximum;
    e.exif_name = text_of(r.exif);
    e.fits_keyword = text_of(r.fits);
    e.caption_key = text_of(r.caption);
    // The condition groups as (astronomy || enabled_micro), so the astronomy edition starts with
    // all rows enabled.
    e.enabled = astronomy || r.enabled_micro ? 1 : 0;
    e.microscope = r.microscope ? 1 : 0;
    e.value = r.automatic ? kMetadataAutoValue : u"";
    entries.push_back(std::move(e));
  }
}

// Applies items such as "title=en=0" and "title=val=M31" to the entries. When an item is repeated,
// the last one wins.
void MetadataStore::LoadSave() {
  for (const auto& parts : read_items(u"save", 3)) {
    MetadataEntry* e = nullptr;
    for (MetadataEntry& x : entries)
      if (parts[0] == x.key) {
        e = &x;
        break;
      }
    // Keys that no row has, perhaps from other settings text, are passed over without an error.
    if (!e) continue;
    // An automatic entry takes the enabled flag from the settings but keeps its marker, so a
    // stored "gain=val=5" has no effect.
    if (parts[1] == u"en") e->enabled = to_int(parts[2]) != 0 ? 1 : 0;
    else if (parts[1] == u"val" && !is_metadata_auto(e->value)) e->value = unescape_metadata_value(parts[2]);
  }
}

// Reads items of the form keyword=flag=type=value. AddUserKey checks them again, so invalid,
// reserved or already present keywords are silently left out, and loading twice adds nothing
// twice.
void MetadataStore::LoadSave2() {
  for (const auto& parts : read_items(u"save2", 4)) {
    // Maps the stored word to the shared arrays because AddUserKey goes by address; an unknown
    // word becomes str.
    const char16_t* type = parts[2] == u"int" ? kUserKeyInt : parts[2] == u"real" ? kUserKeyReal : kUserKeyStr;
    AddUserKey(parts[0], unescape_metadata_value(parts[3]), type, to_int(parts[1]) != 0);
  }
}

bool MetadataStore::SaveSave() const {
  std::u16string text;
  for (const MetadataEntry& e : entries) {
    // The microscope edition leaves out rows that are not its own. The value is written as a
    // whole, so settings of those rows are not carried over.
    if (!astronomy_ && !e.microscope) continue;
    text += e.key;
    text += e.enabled ? u"=en=1;" : u"=en=0;";
    // The marker is never stored; InitDefaults sets it again at the next start.
    if (!is_metadata_auto(e.value)) {
      text += e.key;
      text += u"=val=";
      text += escape_metadata_value(e.value);
      text += u';';
    }
  }
  return write_binary_text(u"save", text);
}

// Produces items such as "MYKEY=1=real=1.5;". The keyword needs no escaping because AddUserKey
// admits only letters, digits, "-" and "_".
bool MetadataStore::SaveSave2() const {
  std::u16string text;
  for (const UserFitsKey& k : user_keys) {
    text += k.keyword;
    text += k.enabled ? u"=1=" : u"=0=";
    // A key without a type is written as str, so the item keeps its four parts.
    text += k.type ? k.type : kUserKeyStr;
    text += u'=';
    text += escape_metadata_value(k.value);
    text += u';';
  }
  return write_binary_text(u"save2", text);
}

// Compares the pointer first, which settles a lookup by an entry's own key without comparing text,
// and falls back to the text. A miss returns default_entry rather than failing.
const MetadataEntry& MetadataStore::Find(std::u16string_view key) const {
  for (const MetadataEntry& e : entries)
    if (e.key == key.data() || key == e.key) return e;
  return default_entry;
}

// Shares the const search. After a miss the reference is default_entry itself, so a write through
// it would change what later misses return.
MetadataEntry& MetadataStore::Find(std::u16string_view key) {
  return const_cast<MetadataEntry&>(static_cast<const MetadataStore*>(this)->Find(key));
}

// One argument carries two kinds of handle: numbers below 255 are 1-based positions in user_keys,
// larger ones the address of a built-in key. 1 means user_keys[0]; 0 and positions past the end
// are ignored. A null text clears the value.
void MetadataStore::SetValue(std::uintptr_t key_or_index, const char16_t* text) {
  if (key_or_index < 255) {
    if (key_or_index == 0 || key_or_index > user_keys.size()) return;
    user_keys[key_or_index - 1].value = text_of(text);
    return;
  }
  for (MetadataEntry& e : entries) {
    // Matches the address only, so callers must pass the key pointer of an entry, not a copy of
    // its text.
    if (reinterpret_cast<std::uintptr_t>(e.key) != key_or_index) continue;
    // Automatic entries keep their marker, as in LoadSave.
    if (!is_metadata_auto(e.value)) e.value = text_of(text);
    return;
  }
}

bool MetadataStore::AddUserKey(std::u16string_view keyword, std::u16string_view value, const char16_t* type,
                               bool enabled) {
  // A FITS keyword has at most eight characters.
  if (keyword.empty() || keyword.size() > 8) return false;
  std::string upper;
  for (char16_t c : keyword) {
    // Upper-casing comes before the reserved check, which is case-sensitive; "gain" is refused as
    // GAIN.
    char16_t u = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    if (!((u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_')) return false;
    upper.push_back(static_cast<char>(u));
  }
  if (is_reserved_fits_keyword(upper)) return false;
  const std::u16string kw = kbase::utf8_to_u16(upper);
  // Fields without a FITS keyword hold an empty string here, which cannot equal the non-empty kw.
  for (const MetadataEntry& e : entries)
    if (kbase::u16_iequals(e.fits_keyword, kw)) return false;
  for (const UserFitsKey& k : user_keys)
    if (kbase::u16_iequals(k.keyword, kw)) return false;
  UserFitsKey k;
  k.enabled = enabled ? 1 : 0;
  // An address comparison: any pointer other than the two shared arrays, null included, becomes
  // kUserKeyStr.
  k.type = type == kUserKeyInt || type == kUserKeyReal ? type : kUserKeyStr;
  k.keyword = kw;
  k.value = std::u16string(value);
  // Appending keeps the positions of earlier keys, which SetValue uses as handles.
  user_keys.push_back(std::move(k));
  return true;
}

// Copies both lists under mutex_, so they belong to the same moment as far as other holders of
// that mutex are concerned. The key pointers in the copy are the same addresses, so SetValue
// handles work on it too.
std::unique_ptr<MetadataStore> MetadataStore::snapshot() const {
  auto copy = std::make_unique<MetadataStore>();
  std::lock_guard<std::mutex> lock(mutex_);
  copy->entries = entries;
  copy->user_keys = user_keys;
  copy->astronomy_ = astronomy_;
  return copy;
}

// Refuses a letter of the other axis, such as E for a latitude, and leaves the number alone then.
bool ApplyHemisphere(double* degrees, char16_t letter, bool latitude) {
  const bool keep = latitude ? (letter == u'N' || letter == u'n') : (letter == u'E' || letter == u'e');
  const bool flip = latitude ? (letter == u'S' || letter == u's') : (letter == u'W' || letter == u'w');
  if (!keep && !flip) return false;
  // Only a positive number is negated, so "12S" and "-12S" both give -12.
  if (flip && *degrees > 0) *degrees = -*degrees;
  return true;
}

// Tries the plain number forms before the degree-minute-second layouts. The result is not checked
// against the range of the axis. A false return may still have changed *degrees: "12.5E" as a
// latitude stores 12.5 before the letter is refused.
bool ParseCoordinate(std::u16string_view text, double* degrees, bool latitude) {
  if (text.empty() || !degrees) return false;
  double v = 0;
  std::size_t used = 0;
  // 1: wholly a number; 2: a number and a final "E"; 3: a number directly followed by a letter.
  if (read_number(text, &v, &used) && used == text.size()) {
    *degrees = v;
    return true;
  }
  // A final "E" could be taken for the start of an exponent, so the number is read again without
  // it. As a longitude, "12.5E" gives 12.5.
  const char16_t last = text.back();
  if ((last == u'E' || last == u'e') && read_number(text.substr(0, text.size() - 1), &v, &used) &&
      used == text.size() - 1) {
    *degrees = v;
    return ApplyHemisphere(degrees, u'E', latitude);
  }
  // The letter must follow at once, and text behind it is ignored. "12.30N" ends here as 12.3
  // degrees, not as 12 degrees 30 minutes.
  if (read_number(text, &v, &used) && used < text.size() && is_hemisphere(text[used])) {
    *degrees = v;
    return ApplyHemisphere(degrees, text[used], latitude);
  }
  // 4: degrees, minutes, seconds with a letter after or before; 5: without one.
  int n[3];
  char16_t letter = 0;
  // The layouts with a letter must come before those without: scan ignores trailing text, so
  // "12.30.45S" would match the plain layout and lose its S. Here it gives 12 + 30/60 + 45/3600 =
  // 12.5125, then -12.5125.
  for (int which = 0; which < 3; ++which) {
    for (int pos : {1, 2}) {
      if (scan(text, layout(which, pos), n, &letter) && is_hemisphere(letter)) {
        *degrees = n[0] + n[1] / 60.0 + n[2] / 3600.0;
        return ApplyHemisphere(degrees, letter, latitude);
      }
    }
  }
  // No letter was found, so the sign comes from the numbers alone and both axes are accepted.
  for (int which = 0; which < 3; ++which) {
    if (scan(text, layout(which, 0), n, &letter)) {
      *degrees = n[0] + n[1] / 60.0 + n[2] / 3600.0;
      return true;
    }
  }
  // Getting here means that no form matched, and *degrees still has the caller's value.
  return false;
}
