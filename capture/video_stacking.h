// Video stacking: every frame of a video file through the network-camera library's player, each
// aligned to the first and summed, averaged into one picture. The run asks for one frame at a time
// and only copies in the player's callback.
#pragma once

#include <functional>
#include <string>

#include "image/dib.h"
#include "outside/pellind/pellind.h"
#include "platform/base/library.h"

namespace kcap {

// The player's entries of the loaded library; null entries when it lacks them.
struct PellindPlayerApi {
  decltype(&Pellind_Open) open = nullptr;
  decltype(&Pellind_Stop) stop = nullptr;
  decltype(&Pellind_StartPushMode) start_push = nullptr;
  decltype(&Pellind_Step) step = nullptr;
  decltype(&Pellind_get_Duration) duration = nullptr;
  decltype(&Pellind_get_Pos) position = nullptr;
  bool complete() const { return open && stop && start_push && step; }
};
PellindPlayerApi bind_pellind_player(kbase::LibraryHandle lib);

enum class StackingResult { kOk, kStartFailed, kTooFewFrames, kCancelled };

// progress gets 0..100 after every frame and returns false to cancel. A frame of another size than
// the first, or one the matcher cannot align, is left out.
StackingResult stack_video_file(const PellindPlayerApi& api, const std::string& path,
                                const std::function<bool(int percent)>& progress, kimage::Dib* out,
                                int* frames_added = nullptr);

}  // namespace kcap
