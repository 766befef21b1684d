// How the shell reaches the image windows, which live in a subsystem above it: the image windows
// install these when the program starts. Unset hooks mean no image window can be made.
#pragma once

#include <functional>
#include <string>

#include "image/dib.h"

namespace kapp {

struct ImageWindowHooks {
  // Opens a file or URL in a new image window (or activates the one that shows it); false when it
  // could not be opened (the reason has been shown).
  std::function<bool(const std::u16string& path)> open_path;
  // Shows a bitmap in a new untitled image window; false when no window could be made.
  std::function<bool(kimage::Dib dib)> open_dib;
  // File > Open Image: the open dialog, then every chosen file.
  std::function<void()> file_open;
  // The address dialog: an image address opens in an image window, any other as a video stream.
  std::function<void()> open_url;
};

ImageWindowHooks& image_window_hooks();

}  // namespace kapp
