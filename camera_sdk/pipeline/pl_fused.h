// The Bayer video road with its colour stages fused: each strip of rows is demosaicked, then goes through
// the colour matrix, tone, levels, display curve and the reduction to 8 bits in one pass while it is in
// cache. Frames whose settings need a stage between those (histogram, user hooks, sharpening, AE
// rectangle, resampling, other demosaic methods) take the stage-by-stage road; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera_sdk/pipeline/pl_context.h"

namespace zorvik {

// Everything after the demosaic as one step a sample: an optional Q14 colour matrix clamped to
// [0, maxValue], then one table per sample position holding tone, levels, curve and reduction.
// T: samples of the demosaicked rows; O: samples written (T, or bytes when the output is reduced).
template <typename T, typename O>
struct PLColorPass {
  bool matrix = false;
  bool bgr = true;
  int spp = 3;
  int32_t maxValue = 255;
  std::uint32_t coef[9] = {};  // rows of the matrix in red, green, blue order
  int shift = 0;               // reduction of the fourth sample of four-sample rows (16 to 8 bits)
  const O* lut[3] = {};        // by sample position in the pixel
  std::size_t lutSize = 0;     // entries of each table (the storage has a few more after the last)
  // The tables are the identity (kIdentity) or the plain reduction to 8 bits (kShift) when no tone,
  // levels or curve is on, which vector paths may compute instead of looking up.
  enum Kind { kTable, kIdentity, kShift } kind = kTable;
  std::vector<O> storage;  // the tables, kept from frame to frame
};

// Builds the pass of the context's current settings into pass (its storage reused); false when the
// colour stage of these settings is not the matrix-or-tone rule (camera processing, monochrome).
// out8: the pass reduces to 8 bits (16-bit contexts only).
template <typename T, typename O>
bool PL_BuildColorPass(const PLContextT<T>* ctx, PLColorPass<T, O>* pass);

// The pass over rows of width pixels: in and out may be the same rows when T and O are.
void PL_ColorPassRows(const PLColorPass<std::uint8_t, std::uint8_t>& pass, const std::uint8_t* in, std::size_t inPitch,
                      std::uint8_t* out, std::size_t outPitch, int width, int rows);
void PL_ColorPassRows(const PLColorPass<std::uint16_t, std::uint16_t>& pass, const std::uint16_t* in,
                      std::size_t inPitch, std::uint16_t* out, std::size_t outPitch, int width, int rows);
void PL_ColorPassRows(const PLColorPass<std::uint16_t, std::uint8_t>& pass, const std::uint16_t* in,
                      std::size_t inPitch, std::uint8_t* out, std::size_t outPitch, int width, int rows);

// The pass on rows of three planes (DemosaicM0Planes8/16 layout: plane k of row r at (3 r + k) x ps)
// into rows of three-sample pixels.
void PL_ColorPassPlanes(const PLColorPass<std::uint8_t, std::uint8_t>& pass, const std::uint8_t* planes, std::size_t ps,
                        std::uint8_t* out, std::size_t outPitch, int width, int rows);
void PL_ColorPassPlanes(const PLColorPass<std::uint16_t, std::uint8_t>& pass, const std::uint16_t* planes,
                        std::size_t ps, std::uint8_t* out, std::size_t outPitch, int width, int rows);

// The Bayer video road: fused where the frame allows it, else PL_ProcessBayer. Same arguments and
// results as PL_ProcessBayer.
void PL_ProcessBayerFast(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out, void* ignored, const RECT* roi,
                         std::uint8_t binning, std::uint8_t still);
void PL_ProcessBayerFast(PLContext16* ctx, std::uint16_t* raw, void* out, std::uint16_t* out2, const RECT* roi,
                         std::uint8_t binning, std::uint8_t still);

}  // namespace zorvik
