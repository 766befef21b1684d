// The facts of every camera model, one row a model (see camera_sdk/pipeline/model_facts.h for the
// fields). A model class names its row as kFacts.
#pragma once

#include <cstddef>

#include "camera_sdk/pipeline/model_facts.h"

namespace zorvik {

// Each enumerator's value is the index of its model's row in kModelFacts, so a new model goes in
// at the same position here and in the table. Count has to stay last: it is no model, and its
// value is the number of rows, 13 with the present list.
enum class ModelId : std::size_t {
  Vxa101, Vxa101V2, Vxb202, Vxc303, Vxd404, Vxd404V2, Vxe505, Vxf606, Vxg707, Vxh808, Vxj909, Vxk110, Vxk111, Count
};

// The CCD models share everything but the longest exposure and the fan.
inline constexpr ModelFacts CcdFacts(std::uint32_t expoMax, std::uint16_t maxFan, std::uint64_t capFlags) {
  // Designated initialisers have to follow the declaration order of ModelFacts. At two bytes a
  // sample, 2748 x 2200 pixels and the 4-byte tail make 12091204 bytes, which frameBytes covers.
  // Exposures are in microseconds, so expoDef is 0.1 s, and gains are in percent. expoDef and
  // gainDef also seed CcdCamera's expoTime_ and expoGain_, so changing them here changes the state
  // a camera object starts with.
  return {.frameBytes = 12097720, .resolutionCount = 2, .stillCount = 0,
          .resolutions = {{2748, 2200, 1, 1}, {2748, 1092, 1, 1}}, .pixelSize = 4.54f,
          .expoMin = 60, .expoMax = expoMax, .expoDef = 100000, .gainMin = 100, .gainMax = 4700, .gainDef = 100,
          .wbGain = {379, 256, 408},
          .colorMatrix = {1.47234, -0.482594, 0.010254, -0.233591, 1.405095, -0.171505, 0.189322, -0.81178, 1.622458},
          .capFlags = capFlags, .bayer = 3, .maxSpeed = 1, .maxFan = maxFan, .curveCapable = 1};
}

// The two VXA101 revisions differ in the binned width only.
inline constexpr ModelFacts Vxa101Facts(std::uint32_t binnedWidth) {
  // Each group of three colorMatrix values sums to 1 within rounding, here 1.502132 - 0.405212 -
  // 0.09692 = 1, which keeps a neutral grey neutral; new coefficients should keep that sum.
  // frameBytes follows the full resolution, 2448 x 2048 x 2 = 10027008 bytes plus room for a
  // trailer, so binnedWidth has no bearing on it.
  return {.frameBytes = 10032928, .resolutionCount = 2, .stillCount = 2,
          .resolutions = {{2448, 2048, 1, 1}, {binnedWidth, 1024, 2, 1}}, .pixelSize = 3.45f,
          .expoMin = 20, .expoMax = 15000000, .expoDef = 10000, .gainMin = 100, .gainMax = 5000, .gainDef = 100,
          .wbGain = {448, 256, 493},
          .colorMatrix = {1.502132, -0.405212, -0.09692, -0.30404, 1.659722, -0.355681, 0.142064, -0.673373,
                          1.531308},
          .capFlags = 0x1081042449, .bayer = 1, .maxSpeed = 2, .maxFan = 0, .curveCapable = 1};
}

// The two VXK models differ in the shortest exposure, the flags and the Bayer layout.
inline constexpr ModelFacts VxkFacts(std::uint32_t expoMin, std::uint64_t capFlags, std::uint32_t bayer) {
  // Both models share one frame size: 3072 x 2048 at two bytes a sample is 12582912 bytes, and
  // frameBytes leaves 7168 more. Whatever is edited here changes both rows; a value that is to
  // differ between the two has to become a parameter, as expoMin did with 244 and 8 microseconds.
  return {.frameBytes = 12590080, .resolutionCount = 2, .stillCount = 2,
          .resolutions = {{3072, 2048, 1, 1}, {1536, 1024, 2, 1}}, .pixelSize = 2.4f,
          .expoMin = expoMin, .expoMax = 15000000, .expoDef = 10000, .gainMin = 100, .gainMax = 5000, .gainDef = 100,
          .wbGain = {516, 256, 418},
          .colorMatrix = {1.575507, -0.44845, -0.127056, -0.282863, 1.76596, -0.483097, 0.107493, -0.632901, 1.525408},
          .capFlags = capFlags, .bayer = bayer, .maxSpeed = 2, .maxFan = 0, .curveCapable = 1};
}

// Rows are matched to ModelId by position alone. An extra row does not compile, but a missing one
// does: the rows after the gap move up by one and the last model is left with an empty row. The
// two rows with frameBytes 39702144 share sensor size, white balance and matrix, yet differ in
// resolutions, bayer, flags, longest exposure and fan. An expoMax of 3600000000 exceeds a signed
// 32-bit integer, hence the u suffix and the need to keep it in unsigned variables.
inline constexpr ModelFacts kModelFacts[std::size_t(ModelId::Count)] = {
    Vxa101Facts(1216),
    Vxa101Facts(1224),
    CcdFacts(3600000000u, 4, 0x811B44C2),  // VXB202: one hour
    CcdFacts(1000000000u, 0, 0x81084042),  // VXC303: 1000 s
    {.frameBytes = 32602096, .resolutionCount = 3, .stillCount = 3,
     .resolutions = {{4648, 3506, 1, 1}, {2304, 1750, 2, 1}, {1536, 1168, 3, 1}}, .pixelSize = 3.8f,
     .expoMin = 244, .expoMax = 15000000, .expoDef = 10000, .gainMin = 100, .gainMax = 2000, .gainDef = 100,
     .wbGain = {451, 256, 393},
     .colorMatrix = {1.231948, -0.251293, 0.019345, -0.191412, 1.352658, -0.161246, 0.090898, -0.676402, 1.585504},
     .capFlags = 0x81001041, .bayer = 2, .maxSpeed = 2, .maxFan = 0, .curveCapable = 1},
    // VXD404V2: the camera reports no white balance or colour matrix of its own.
    {.frameBytes = 32545984, .resolutionCount = 5, .stillCount = 5,
     .resolutions = {{4640, 3506, 1, 1}, {3840, 2160, 1, 1}, {2304, 1750, 2, 1}, {1920, 1080, 2, 1}, {1536, 1168, 3, 1}},
     .pixelSize = 3.8f, .expoMin = 244, .expoMax = 15000000, .expoDef = 10000, .gainMin = 100, .gainMax = 2000,
     .gainDef = 100, .wbGain = {0, 0, 0}, .colorMatrix = {}, .capFlags = 0x81002049, .bayer = 2, .maxSpeed = 3,
     .maxFan = 0, .curveCapable = 0},
    {.frameBytes = 39702144, .resolutionCount = 3, .stillCount = 3,
     .resolutions = {{5440, 3648, 1, 1}, {2736, 1824, 2, 1}, {1824, 1216, 3, 1}}, .pixelSize = 2.4f,
     .expoMin = 264, .expoMax = 15000000, .expoDef = 10000, .gainMin = 100, .gainMax = 5000, .gainDef = 100,
     .wbGain = {502, 256, 436},
     .colorMatrix = {1.376664, -0.300068, -0.076595, -0.193335, 1.282028, -0.088693, 0.068079, -0.578624, 1.510545},
     .capFlags = 0x81042041, .bayer = 0, .maxSpeed = 2, .maxFan = 0, .curveCapable = 1},
    {.frameBytes = 24009024, .resolutionCount = 2, .stillCount = 2,
     .resolutions = {{4000, 3000, 1, 1}, {2048, 1080, 2, 1}}, .pixelSize = 1.85f,
     .expoMin = 244, .expoMax = 15000000, .expoDef = 10000, .gainMin = 100, .gainMax = 5000, .gainDef = 100,
     .wbGain = {518, 256, 410},
     .colorMatrix = {1.381781, -0.413124, 0.031342, -0.166946, 1.249711, -0.082765, 0.103121, -0.615071, 1.51195},
     .capFlags = 0x81042041, .bayer = 3, .maxSpeed = 3, .maxFan = 0, .curveCapable = 1},
    {.frameBytes = 32323120, .resolutionCount = 3, .stillCount = 3,
     .resolutions = {{4632, 3488, 1, 1}, {2320, 1740, 2, 1}, {1536, 1160, 3, 1}}, .pixelSize = 1.335f,
     .expoMin = 244, .expoMax = 15000000, .expoDef = 10000, .gainMin = 100, .gainMax = 1400, .gainDef = 100,
     .wbGain = {552, 256, 446},
     .colorMatrix = {1.707849, -0.624353, -0.083496, -0.263264, 1.775968, -0.512704, 0.113383, -0.844923, 1.73154},
     .capFlags = 0x81042041, .bayer = 2, .maxSpeed = 2, .maxFan = 0, .curveCapable = 1},
    {.frameBytes = 5041952, .resolutionCount = 2, .stillCount = 2,
     .resolutions = {{2592, 1944, 1, 1}, {1296, 972, 2, 1}}, .pixelSize = 2.0f,
     .expoMin = 100, .expoMax = 15000000, .expoDef = 10000, .gainMin = 100, .gainMax = 5000, .gainDef = 100,
     .wbGain = {512, 256, 395},
     .colorMatrix = {0.982777, -0.274711, 0.291934, -0.17684, 1.129312, 0.047528, 0.06142, -0.443626, 1.382207},
     .capFlags = 0x81000009, .bayer = 1, .maxSpeed = 2, .maxFan = 0, .curveCapable = 1},
    {.frameBytes = 39702144, .resolutionCount = 4, .stillCount = 4,
     .resolutions = {{5440, 3648, 1, 1}, {4096, 2160, 1, 1}, {2736, 1824, 2, 1}, {1824, 1216, 3, 1}},
     .pixelSize = 2.4f, .expoMin = 264, .expoMax = 3600000000u, .expoDef = 10000, .gainMin = 100, .gainMax = 5000,
     .gainDef = 100, .wbGain = {502, 256, 436},
     .colorMatrix = {1.376664, -0.300068, -0.076595, -0.193335, 1.282028, -0.088693, 0.068079, -0.578624, 1.510545},
     .capFlags = 0x836B24C9, .bayer = 1, .maxSpeed = 3, .maxFan = 1, .curveCapable = 1},
    VxkFacts(244, 0x81042049, 3),
    VxkFacts(8, 0x83041049, 1),
};

// Returns a reference into the constant table, so nothing is copied and the result stays valid for
// the whole program. The id has to be a real model; Count would index one past the last row.
inline constexpr const ModelFacts& FactsOf(ModelId id) { return kModelFacts[std::size_t(id)]; }

}  // namespace zorvik
