// Dark-field and flat-field references in files: a 16-byte tag, width, height, depth byte, then one
// plane (raw and grey) or three planes red, green, blue (RGB formats), row-major, no padding.
#pragma once

#include <cstdint>

#include "camera_sdk/pipeline/pl_context.h"
#include "platform/base/wintypes.h"

namespace zorvik {

template <typename T>
HRESULT PL_DfcExport(PLContextT<T>* ctx, const char16_t* path, int width, int height);
// S_OK on a first reference, 1 when one was replaced, E_INVALIDARG for a file of another kind, size
// or depth or a short file (the reference in force stays), E_UNEXPECTED for formats without one.
template <typename T>
HRESULT PL_DfcImport(PLContextT<T>* ctx, const char16_t* path, int width, int height);
template <typename T>
HRESULT PL_FfcExport(PLContextT<T>* ctx, const char16_t* path, int width, int height);
template <typename T>
HRESULT PL_FfcImport(PLContextT<T>* ctx, const char16_t* path, int width, int height);

// Hot pixels of a new dark reference: interior samples brighter than the mean by more than 16 (8-bit
// units), unless the reference is too bright to be dark.
template <typename T>
void PL_FindHotPixels(PLContextT<T>* ctx, int width, int height);

}  // namespace zorvik
