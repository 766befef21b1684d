// Software auto exposure of the preview road: the brightness measures of the AE rectangle, the mains
// anti-flicker grid and the controller that moves the context's exposure time and gain towards the
// target under one of four policies (0 time, 1 time then gain, 2 gain, 3 gain then time).
#pragma once

#include <cstdint>

#include "camera_sdk/pipeline/pl_context.h"

namespace zorvik {

// Mean brightness 0..255 of the rectangle (picture rows from the top; frames are stored bottom-up), or
// -1 when the clipped rectangle is empty. With cameraSums the three 64-bit R, G, B sums stored behind
// the image are used instead of the pixels.
int GetAverageIntensityByte(int w, int h, const RECT& r, int sensorBits, bool cameraSums, const std::uint8_t* frame);
int GetAverageIntensityUshort(int w, int h, const RECT& r, int bitDepth, bool cameraSums, const std::uint16_t* frame);
int GetAverageIntensityYuv(int w, int h, const RECT& r, const std::uint8_t* frame, const int32_t* lumaTable,
                           bool cameraSums, std::uint8_t pixelFormat, int sensorBits);
int GetAverageIntensityCoded(int w, int h, const RECT& r, const std::uint8_t* frame);

// Exposure time (us) moved to the anti-flicker grid (8333 us steps at 60 Hz, 10000 us at 50 Hz), or
// unchanged when the camera or the light frequency has no grid.
template <typename T>
std::uint32_t PL_AntiFlickerExpoTime(const PLContextT<T>* ctx, std::uint32_t t);

// One preview frame: measure, then step the controller under aeLock. roi is the full-frame rectangle
// the frame covers, or null.
template <typename T>
void AutoExposure(PLContextT<T>* ctx, const void* frame, const RECT* roi);

// Context-level exposure reset (new resolution): clamps to the model range, drops the controller state.
template <typename T>
int PL_SetExpoTime(PLContextT<T>* ctx, std::uint32_t t);

}  // namespace zorvik
