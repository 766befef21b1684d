// The window side of the measurement module: what its start-up installs (message boxes, the
// objects' clipboard format, the length and text dialogs) and the contents of the three panes.
#pragma once

#include <cstdint>

class QWidget;

namespace kmeasure {

// The control ids of the three panes in the main frame.
inline constexpr std::uint32_t kMeasurementPane = 10, kLayerPane = 11, kPropertyPane = 12;

// Installs the services once: message boxes by translation key, the clipboard of measurement
// objects (so they copy and paste between images), the scale-bar and text dialogs.
void InstallMeasureUi();
// The contents of a measurement pane by its id; null for another id.
QWidget* CreateMeasurePane(std::uint32_t paneId);

}  // namespace kmeasure
