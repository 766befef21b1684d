// Image windows of a test's main frame: the simulated camera's live window opened and showing, and
// every window closed at once at the end (without the save query).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "kit/messages.h"
#include "platform/ui/window.h"
#include "tests/support/live_engine.h"
#include "views/live/live_window.h"
#include "views/vantor_frame.h"
#include "views/view_ids.h"

namespace ktest {

// Opens the first simulated camera's live window and waits for its first frames on screen.
inline ::testing::AssertionResult open_simulated_live_window() {
  const kapp::VideoDeviceRequest camera = simulated_camera();
  if (camera.id.empty()) return ::testing::AssertionFailure() << "no simulated camera";
  if (!kviews::OpenCameraWindow(camera)) return ::testing::AssertionFailure() << "the live window did not open";
  if (!wait_for([] {
        kviews::CVideoFrame* f = kviews::current_video_frame();
        return f && f->view()->frames_painted() >= 2;
      }))
    return ::testing::AssertionFailure() << "no live frames";
  return ::testing::AssertionSuccess();
}

// Closes the area's image windows without asking, and any other window as a person would.
inline void close_image_windows(QMdiArea* area) {
  for (QMdiSubWindow* s : area->subWindowList()) {
    if (auto* f = dynamic_cast<kviews::CVantorFrame*>(s->widget()))
      ui::SendMessage(f->hwnd(), kapp::msg::kFrameCloseNow);
    else s->close();
  }
  QApplication::processEvents();
}

}  // namespace ktest
