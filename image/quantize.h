// Colour quantiser: converts a picture to 1, 4 or 8 bits with a colour table learnt by the
// NeuQuant neural network (or expands an indexed picture to 24 bits).
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace kimage {

// Under a work watch it reports its progress and stops (0, the slot as it was) on a cancel.
int dib_color_quantize(Dib* slot, int target_bits);

// The network of one conversion; its three steps are exposed for tests.
struct NeuQuant {
  int netsize = 0;
  std::int32_t network[256][4] = {};  // blue, green, red, index
  std::int32_t bias[256] = {};
  std::int32_t freq[256] = {};
  std::int32_t radpower[32] = {};
  std::int32_t netindex[256] = {};

  explicit NeuQuant(int size);
  // Learns from `length` bytes of blue-green-red triples read as one stream.
  void learn(const std::uint8_t* stream, std::size_t length);
  // Rounds the colours to bytes and records each neuron's index.
  void unbias();
};
void neuquant_learn(NeuQuant& nq, const std::uint8_t* stream, std::size_t length);
void neuquant_build_index(NeuQuant& nq);
int neuquant_search(const NeuQuant& nq, int blue, int green, int red);

}  // namespace kimage
