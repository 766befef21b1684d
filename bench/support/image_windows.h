// What benchmarks of image windows set up before they run.
#pragma once

namespace kbench {

// The views' metrics, and message boxes answered OK with their text on the error output (nobody is
// there to read them).
void prepare_image_windows();

}  // namespace kbench
