// Command ids of the image windows: the view's mouse and draw modes, selection and edit commands,
// layer and file-path commands, and the zoom commands with their ratios.
#pragma once

#include <cstdint>

namespace kviews::cmd {

// Mouse modes.
inline constexpr std::uint32_t kTrack = 30775;
inline constexpr std::uint32_t kPipette = 31564;
inline constexpr std::uint32_t kImageSelect = 30774;
inline constexpr std::uint32_t kObjectSelect = 30864;

// Selection, order and edit.
inline constexpr std::uint32_t kSelectAll = 30778;
inline constexpr std::uint32_t kSelectNone = 30777;
inline constexpr std::uint32_t kBringToFront = 30950;
inline constexpr std::uint32_t kSendToBack = 30951;
inline constexpr std::uint32_t kMoveUp = 30952;
inline constexpr std::uint32_t kMoveDown = 30953;
inline constexpr std::uint32_t kCut = 57635;
inline constexpr std::uint32_t kCopy = 57634;
inline constexpr std::uint32_t kPaste = 57637;
inline constexpr std::uint32_t kDelete = 57632;

// SER windows: the next and the previous frame of the file.
inline constexpr std::uint32_t kSerNextFrame = 31446;
inline constexpr std::uint32_t kSerPreviousFrame = 31448;

// Layers.
inline constexpr std::uint32_t kLayerNew = 30505;
inline constexpr std::uint32_t kLayerRemove = 31105;
inline constexpr std::uint32_t kLayerCurrent = 31106;
inline constexpr std::uint32_t kLayerShowHide = 31104;
inline constexpr std::uint32_t kLayerRename = 30503;
inline constexpr std::uint32_t kMergeToImage = 31108;
inline constexpr std::uint32_t kScaleBar = 31439;
inline constexpr std::uint32_t kColorComposite = 31409;

// The window's file.
inline constexpr std::uint32_t kCopyFullPath = 31098;
inline constexpr std::uint32_t kBrowseContainingFolder = 31099;
inline constexpr std::uint32_t kOpenContainingFolder = 31100;
inline constexpr std::uint32_t kFileProperties = 31190;
inline constexpr std::uint32_t kFileClose = 57602;
inline constexpr std::uint32_t kFileSave = 57603;
inline constexpr std::uint32_t kFileSaveAs = 57604;
inline constexpr std::uint32_t kQuickSave = 30248;

// Zoom.
inline constexpr std::uint32_t kZoomIn = 30981;
inline constexpr std::uint32_t kZoomOut = 30982;
inline constexpr std::uint32_t kActualSize = 30780;
inline constexpr std::uint32_t kBestFit = 30779;
inline constexpr std::uint32_t kZoom100Key = 230;
inline constexpr std::uint32_t kFitKey = 31425;
inline constexpr std::uint32_t kFitWidth = 31185;
inline constexpr std::uint32_t kFitHeight = 31186;
inline constexpr std::uint32_t kFitWindow = 31187;
inline constexpr std::uint32_t kZoom50Key = 31412;
inline constexpr std::uint32_t kZoom33Key = 31411;
inline constexpr std::uint32_t kZoom25Key = 31413;
inline constexpr std::uint32_t kZoom20Key = 31414;

// The zoom commands the views answer from the keyboard (Ctrl+0 to Ctrl+5), in no menu.
inline constexpr std::uint32_t kZoomKeyCommands[] = {kZoom100Key, kFitKey,    kZoom50Key,
                                                     kZoom33Key,  kZoom25Key, kZoom20Key};

// The command of a zoom key of the views' keyboard (Ctrl+0 to Ctrl+5, Ctrl+plus and minus, the
// numeric pad's * and /), shared by the image and the live views; 0 for any other key.
std::uint32_t zoom_key_command(int key, bool ctrl, bool keypad);

// Full screen (its command lives with the live commands; the view leaves it on a double click).
inline constexpr std::uint32_t kFullScreen = 30234;

// Zoom fit modes as ZoomTo takes them.
inline constexpr int kFitModeWidth = -1;
inline constexpr int kFitModeHeight = -2;
inline constexpr int kFitModeWindow = -3;

// A fixed zoom command and the percentage (or fit mode) it sets.
struct ZoomCommand {
  std::uint32_t id;
  int percent;
};
inline constexpr ZoomCommand kZoomCommands[] = {
    {31384, 10},
    {31385, 20},
    {kZoom20Key, 20},
    {31176, 25},
    {kZoom25Key, 25},
    {kZoom33Key, 33},
    {31177, 50},
    {kZoom50Key, 50},
    {31178, 75},
    {31179, 100},
    {kZoom100Key, 100},
    {kActualSize, 100},
    {31180, 150},
    {31181, 200},
    {31182, 300},
    {31183, 400},
    {kFitWidth, kFitModeWidth},
    {kFitHeight, kFitModeHeight},
    {kFitWindow, kFitModeWindow},
    {kBestFit, kFitModeWindow},
    {kFitKey, kFitModeWindow},
};

// The user measurement types of the Measurements menu: the type at position id - first.
inline constexpr std::uint32_t kMeasureObjectTypeFirst = 32000;
inline constexpr std::uint32_t kMeasureObjectTypeLast = 32029;
// The toolbar's menu button of the user measurement types.
inline constexpr std::uint32_t kMeasureObjectButton = 31620;

// A draw-mode command of the Measurements menu and the draw mode it selects.
struct DrawModeCommand {
  std::uint32_t id;
  int draw_mode;
};
inline constexpr DrawModeCommand kDrawModeCommands[] = {
    {30852, 2},  {30851, 3},  {30850, 4},  {31017, 5},  {31624, 6},  {31621, 7},  {30857, 8},  {30858, 9},  {30925, 10},
    {30924, 11}, {30932, 12}, {30928, 13}, {30930, 14}, {30931, 15}, {31589, 16}, {31590, 17}, {30934, 18}, {31020, 19},
    {31019, 20}, {31433, 21}, {31434, 22}, {30936, 23}, {31442, 24}, {31443, 25}, {31474, 26}, {31475, 27}, {31515, 28},
    {31514, 29}, {30887, 30}, {31622, 31}, {31626, 32}, {31623, 33}, {31573, 34}, {31571, 35}, {31572, 36}, {31574, 37},
};

// The toolbar's group buttons and the draw modes that check them.
struct DrawModeGroup {
  std::uint32_t id;
  int modes[3];  // 0 ends the list
};
inline constexpr DrawModeGroup kDrawModeGroups[] = {
    {30849, {3, 4, 0}},    {30854, {6, 33, 0}},  {30856, {7, 31, 32}}, {30944, {11, 18, 0}},
    {30927, {13, 14, 15}}, {30933, {16, 17, 0}}, {30947, {21, 22, 0}},
};

}  // namespace kviews::cmd
