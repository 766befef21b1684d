// What a camera model is, as data: the rows live in one table (camera_sdk/core/models/model_facts.h),
// one row a model; the model classes, the camera object, the pipeline object and the model table read
// their row.
#pragma once

#include <cstdint>

namespace zorvik {

struct ModelFacts {
  std::uint32_t frameBytes;       // raw frame buffer
  std::uint32_t resolutionCount;  // preview resolutions, also the pipeline's defect lists
  std::uint32_t stillCount;       // still resolutions
  // Width, height, and the pixel size of the resolution as a ratio of the sensor's (numerator,
  // denominator).
  std::uint32_t resolutions[16][4];
  float pixelSize;                          // micrometres
  std::uint32_t expoMin, expoMax, expoDef;  // microseconds
  std::uint16_t gainMin, gainMax, gainDef;  // percent
  std::int32_t wbGain[3];
  double colorMatrix[9];
  std::uint64_t capFlags;  // QUILMAR_FLAG_* of the model table row, before its implications
  std::uint32_t bayer;     // Bayer layout of the raw frames
  std::uint16_t maxSpeed;
  std::uint16_t maxFan;
  std::uint8_t curveCapable;  // the pipeline's tone curve is offered
};

}  // namespace zorvik
