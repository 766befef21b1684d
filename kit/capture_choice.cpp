/*
 * Holds the one CaptureChoice that the whole process shares.
 */
#include "kit/capture_choice.h"

namespace kapp {

CaptureChoice& capture_choice() {
  static CaptureChoice c;
  return c;
}

}  // namespace kapp
