// The composition commands of the browser over several image files (stitching, HDR, EDF, colour composite):
// which files they take and when they are enabled.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "image/dib.h"

namespace kapp {
class ProgressJob;
}
namespace kcompose {
struct StitchSettings;
}

namespace kbrowse {

class CBrowseView;

// The files of HDR and EDF: the selected items when two or more are, else every item (image paths).
std::vector<std::filesystem::path> LaunchFiles(const CBrowseView& v);
// EDF: every file of that set loaded and 24 bits per pixel.
bool EdfEnabled(const CBrowseView& v);
// Colour composite: the selected items loaded, of one size, each grey 8-bit or 24-bit.
bool CompositeEnabled(const CBrowseView& v);

inline constexpr int kHdrOk = 0;
inline constexpr int kHdrNot24Bit = 1;
inline constexpr int kHdrSizeMismatch = 2;
struct HdrOutcome {
  kimage::Dib result;
  int error = kHdrOk;
  bool cancelled = false;
};
// The HDR worker: opens the files in order (one that cannot be opened is left out), stops at the
// first one that is not 24-bit or not of the first one's size, and merges two or more.
HdrOutcome RunHdr(const std::vector<std::filesystem::path>& files, const std::function<bool()>& cancelled,
                  const std::function<void(int)>& progress);

// The stitch worker: opens the files in order, keeps the 24-bit ones and stitches two or more.
kimage::Dib RunStitch(const std::vector<std::filesystem::path>& files, const kcompose::StitchSettings& settings,
                      kapp::ProgressJob* job);

void LaunchStitch(CBrowseView* v);
void LaunchHdr(CBrowseView* v);
void LaunchEdf(CBrowseView* v);
void LaunchComposite(CBrowseView* v);

}  // namespace kbrowse
