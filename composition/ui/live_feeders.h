// The image-processing library's frame feeders of live stitching and live depth of field, as the
// application got them from trevo_init (tests set them themselves).
#pragma once

#include "outside/plexara/plexara.h"

namespace kcompose {

struct LiveFeeders {
  PlexaraFramePushFn stitch = nullptr;
  PlexaraFramePushFn edf = nullptr;
};
LiveFeeders& live_feeders();

}  // namespace kcompose
