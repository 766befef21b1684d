// Helpers shared by the context, driver and settings sources of the pipeline.
#pragma once

#include <cstdint>

#include "camera_sdk/pipeline/pl_context.h"
#include "camera_sdk/pipeline/pl_stages.h"

namespace zorvik {

// pipeFlags bits of a conversion-gain mode (bit 0 -> bit 6, bit 1 -> bit 9).
std::uint32_t PL_CgBits(std::uint32_t mode);
// The band stages of worker i on its rows (called on the worker's thread).
template <typename T>
void PL_RunWorkerBand(PLContextT<T>* ctx, std::uint32_t i);
// Vignetting tables of the processed size.
template <typename T>
void PL_BuildVignetTables(PLContextT<T>* ctx);

// Flat-field and dark-field capture and correction and the one-push black balance on a raw frame (the
// region and binning factor of the frame are in the context).
template <typename T>
void PL_RawCorrections(PLContextT<T>* ctx, T* raw, int w, int h, bool mono);
// Black level and raw LUT of a grey frame.
template <typename T>
void PL_GreyBlackAndRawLut(PLContextT<T>* ctx, T* raw, int w, int h);

// Black level, raw WB LUT, raw LUT, demosaic or grey copy and vignetting of a still, into work.
template <typename T>
void PL_StillFront(PLContextT<T>* ctx, T* raw, int w, int h, T* work, PLStillScratch<T>& scratch);

// The colour-matrix rule of the colour stage on rows of three or four samples, tone LUT after it when
// asked, on the widest vector path the processor has.
void PL_ColorMatrixRows(const PLContext8* ctx, int width, int rows, std::uint8_t* image, bool tone);
void PL_ColorMatrixRows(const PLContext16* ctx, int width, int rows, std::uint16_t* image, bool tone);

}  // namespace zorvik
