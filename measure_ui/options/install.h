// Puts the measurement options and the calibration dialogs into the program: the main frame's
// Measurement..., unit customisation, Angle Unit... and Magnification... commands, the image view's
// Calibrate... and Gray Calibration... commands and its Resolution... and DPI... dialogs.
#pragma once

namespace kmeasure {

// At start-up, once, after the application object exists (microscope edition: the commands do
// nothing in the astronomy edition).
void install_measure_options();

}  // namespace kmeasure
