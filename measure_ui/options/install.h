// Puts the measurement options and the calibration dialogs into the program: the main frame's
// Measurement..., unit customisation, Angle Unit... and Magnification... commands, the image view's
// Calibrate... and Gray Calibration... commands and its Resolution... and DPI... dialogs.
#pragma once

namespace kmeasure {

// At start-up, once, after the application object exists (microscope edition: the commands do
// nothing in the astronomy edition).
void install_measure_options();
// The image view's Resolution... and DPI... dialogs as image-processing hooks (start-up, at the
// step that sets those hooks, before the main frame).
void install_resolution_hooks();

}  // namespace kmeasure
