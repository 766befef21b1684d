// The live picture's turn as the user sees it, against the turn a native camera is asked for.
// The camera's turn option names an operation on its frame memory, which shows clockwise when the
// rows run bottom-up; with top-down rows (what the capture engine asks for) the same memory turn
// shows the other way round. The program speaks only of turns as shown, clockwise: the rotate
// group, the live geometry and the area mapping all take these, and nothing else reads or writes
// the camera's option.
#pragma once

#include <cstdint>

#include "camera_sdk/include/quilmar.h"

namespace kapp {

// The camera's value for a turn shown (or the shown turn for a camera's value: the swap is its own
// inverse). Half turns and no turn look the same in either row order.
constexpr int camera_turn_for_shown(int turn, bool top_down) {
  if (!top_down) return turn;
  return turn == 90 ? 270 : turn == 270 ? 90 : turn;
}

// The camera's row order; its own default (top-down) when it does not say.
inline bool camera_rows_top_down(IQuilmar* cam) {
  std::int32_t on = 1;
  if (cam->get_Option(QUILMAR_OPTION_UPSIDE_DOWN, &on) < 0) return true;
  return on != 0;
}

// The turn the camera shows, in degrees clockwise; the camera's answer when the read fails.
inline HRESULT get_shown_turn(IQuilmar* cam, std::int32_t* turn) {
  std::int32_t v = 0;
  const HRESULT hr = cam->get_Option(QUILMAR_OPTION_ROTATE, &v);
  if (hr >= 0) *turn = camera_turn_for_shown(v, camera_rows_top_down(cam));
  return hr;
}

inline HRESULT put_shown_turn(IQuilmar* cam, int turn) {
  return cam->put_Option(QUILMAR_OPTION_ROTATE, camera_turn_for_shown(turn, camera_rows_top_down(cam)));
}

}  // namespace kapp
