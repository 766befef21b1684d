// The application-wide metadata store: 61 built-in fields (EXIF-like name, FITS keyword, caption,
// enabled flag, value) and the user's FITS keys, kept in the "Metadata" settings.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// A value that is exactly this one character is supplied by the program when an image is captured.
inline constexpr char16_t kMetadataAutoValue[] = u"\x0001";
bool is_metadata_auto(std::u16string_view value);

struct MetadataEntry {
  const char16_t* key = nullptr;   // static text of the built-in table; its pointer is the identity
  const char16_t* type = nullptr;  // null free text, "real", "latitude", "longitude"
  const char16_t* minimum = nullptr;
  const char16_t* maximum = nullptr;
  std::u16string exif_name;
  std::u16string fits_keyword;
  std::u16string caption_key;
  std::uint8_t enabled = 0;
  std::uint8_t microscope = 0;  // shown in the microscope edition
  std::u16string value;
};

struct UserFitsKey {
  std::uint8_t enabled = 0;
  const char16_t* type = nullptr;  // one of kUserKeyInt, kUserKeyReal, kUserKeyStr
  std::u16string keyword;
  std::u16string value;
};

extern const char16_t kUserKeyInt[];
extern const char16_t kUserKeyReal[];
extern const char16_t kUserKeyStr[];

inline constexpr std::size_t kMetadataFieldCount = 61;

class MetadataStore {
 public:
  std::vector<MetadataEntry> entries;
  std::vector<UserFitsKey> user_keys;
  MetadataEntry default_entry;  // what Find gives for an unknown key (null key)

  // astronomy: the edition (every field starts enabled there, and all of them are saved).
  void InitDefaults(bool astronomy);
  void LoadSave();
  void LoadSave2();
  // False when the settings could not be written.
  bool SaveSave() const;
  bool SaveSave2() const;

  const MetadataEntry& Find(std::u16string_view key) const;
  MetadataEntry& Find(std::u16string_view key);
  // key_or_index below 255: the 1-based user key; otherwise the key pointer of a built-in entry.
  void SetValue(std::uintptr_t key_or_index, const char16_t* text);
  // The keyword is upper-cased and must be 1 to 8 of A-Z, 0-9, "-" and "_", and no keyword the
  // files' structure or the program's own header cards use (compared without case).
  bool AddUserKey(std::u16string_view keyword, std::u16string_view value, const char16_t* type, bool enabled);

  bool astronomy() const { return astronomy_; }

  // Edits on the UI thread and reads on the capture save thread meet here: editors hold the lock,
  // readers off the UI thread take a snapshot.
  std::mutex& mutex() const { return mutex_; }
  std::unique_ptr<MetadataStore> snapshot() const;

 private:
  bool astronomy_ = false;
  mutable std::mutex mutex_;
};

// The process-wide store (made at start-up); null before.
MetadataStore* metadata_store();
void set_metadata_store(MetadataStore* store);

// "$" -> "$1", ";" -> "$2", "=" -> "$3" and back.
std::u16string escape_metadata_value(std::u16string_view v);
std::u16string unescape_metadata_value(std::u16string_view v);

// Latitude or longitude text in decimal or degree-minute-second forms into decimal degrees; no range
// check.
bool ParseCoordinate(std::u16string_view text, double* degrees, bool latitude);
bool ApplyHemisphere(double* degrees, char16_t letter, bool latitude);

// Keywords that header cards of ours or of the file's structure use; a user key may not take them.
bool is_reserved_fits_keyword(std::string_view upper_keyword);
