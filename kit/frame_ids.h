// The main frame's numbers that the rest of the program names: status layout kinds, pane ids, the
// toolbar's combo boxes, a few commands, the hot-key atoms; and the unit table as the frame reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kapp {

// Status layout kinds.
enum StatusLayoutKind : int {
  kLayoutIdle = 0,
  kLayoutImage = 1,
  kLayoutVideo = 2,
  kLayoutBrowser = 3,
  kLayoutThumbnails = 4,
  kLayoutLiveStitch = 5,
  kLayoutLiveEdf = 6,
  kLayoutCompare = 7,
  kLayoutDatabase = 8,
};

// Pane control ids.
inline constexpr std::uint32_t kCameraPaneId = 21;
inline constexpr std::uint32_t kFoldersPaneId = 22;
inline constexpr std::uint32_t kUndoPaneId = 23;
inline constexpr std::uint32_t kHistogramPaneId = 30;
// The measurement panes of the microscope edition: measurement list, layer and property pane.
inline constexpr std::uint32_t kMeasurementPaneId = 10;
inline constexpr std::uint32_t kLayerPaneId = 11;
inline constexpr std::uint32_t kPropertyPaneId = 12;

// File > Open Image.
inline constexpr std::uint32_t kFileOpenCommand = 57601;
// Capture > Capture Image.
inline constexpr std::uint32_t kCaptureImageCommand = 30835;
// File > Open URL, Paste as New File.
inline constexpr std::uint32_t kOpenUrlCommand = 30252;
inline constexpr std::uint32_t kPasteAsNewFileCommand = 30773;

// Toolbar combo boxes.
inline constexpr std::uint32_t kZoomCombo = 30980;
inline constexpr std::uint32_t kUnitCombo = 30232;
inline constexpr std::uint32_t kMagnificationCombo = 31075;
inline constexpr std::uint32_t kTargetCombo = 31456;
inline constexpr std::uint32_t kImageTypeCombo = 31022;

// Names of the global hot-key atoms.
inline constexpr char16_t kCaptureHotKeyName[] = u"{E844E543-5E7D-4063-8C8F-67D54EF7125F}";
inline constexpr char16_t kVideoHotKeyName[] = u"{B6B8867A-9BF4-4DA1-94F2-F6C788CBC142}";

// One length unit of the unit table as the toolbar and the status bar show it.
struct UnitText {
  std::u16string name;
  std::u16string abbreviation;
};
// The unit table of the measurement settings as the frame reaches it. The slots in use come
// first, so an index into used_units is the slot number; slot 0 is the pixel unit. Unset calls
// mean the pixel unit alone, and choosing a unit changes nothing.
struct UnitTableAccess {
  std::function<std::vector<UnitText>()> used_units;
  std::function<int()> current_length_unit;
  std::function<void(int slot)> set_length_unit;  // SetLengthUnit
};

}  // namespace kapp
