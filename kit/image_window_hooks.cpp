/*
 * Holds the one hook table, built on the first call.
 */
#include "kit/image_window_hooks.h"

namespace kapp {

ImageWindowHooks& image_window_hooks() {
  static ImageWindowHooks hooks;
  return hooks;
}

}  // namespace kapp
