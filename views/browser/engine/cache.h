// The disk cache of thumbnails: one file per image under the cache folder, named by the MD5 of the
// image's path and spread over 256 sub-folders. A file is trusted only when it is newer than the
// image, names the same image and holds exactly the rows its two headers announce.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "views/browser/engine/thumbnail.h"

namespace kbrowse {

// Bytes of the path field at the head of a cache file (UTF-16, zero-padded).
inline constexpr std::size_t kCachePathBytes = 520;
inline constexpr std::size_t kCachePathUnits = kCachePathBytes / 2;
inline constexpr int kCacheSubfolders = 256;

// The path as UTF-16: UTF-8 decoded, any byte that is not part of valid UTF-8 kept apart as
// U+DC80 + byte, so two different names never give the same text.
std::u16string path_key(const std::filesystem::path& path);

struct ThumbnailCache {
  std::filesystem::path folder;
  // Whether images at a path may be cached (local, non-removable file systems); unset: all.
  std::function<bool(const std::filesystem::path&)> cacheable;

  // Empty when the image is not cached (not cacheable, or a path too long for the field).
  std::optional<std::filesystem::path> file_path(const std::filesystem::path& image) const;
  // Loads the thumbnails when the cache file is valid and newer than `image_time`; an invalid
  // file is deleted.
  bool load(const std::filesystem::path& image, std::filesystem::file_time_type image_time, Thumbnails* out) const;
  // Writes both thumbnails (replacing the file whole); silently nothing on failure.
  void write(const std::filesystem::path& image, const Thumbnails& t) const;
  void remove(const std::filesystem::path& image) const;
  // Deletes the files of one sub-folder that no longer name an existing image.
  void sweep(int subfolder) const;
  // Deletes every file of every sub-folder.
  void clear() const;
};

// Local, non-removable storage: not a network or FUSE file system, not a removable block device.
bool is_fixed_local_path(const std::filesystem::path& path);

}  // namespace kbrowse
