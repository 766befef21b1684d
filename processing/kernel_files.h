// The user's kernels: convolution kernels (weights, anchor, boost) and structuring elements, the
// two lists the filter sheet's Kernel page keeps, and their files "morkernel.dat" and
// "conkernel.dat". Files are read with every count bounded by the bytes present; a damaged file
// is refused as a whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/kernels.h"

namespace kproc {

struct UserKernel {
  std::int32_t width = 0, height = 0, anchor_x = 0, anchor_y = 0, boost = 0;
  std::vector<kimage::KernelPoint> points;
  std::vector<std::int32_t> weights;
  std::u16string name;
  // A record over this kernel's arrays, valid while the kernel lives unchanged.
  kimage::KernelRecord record() const;
};
using KernelList = std::vector<UserKernel>;

UserKernel copy_kernel(const kimage::KernelRecord& k);
// The built-in kernels the lists start with.
void AddDefaultKernels(KernelList& morphological, KernelList& convolution);

// The largest kernel a file may hold, beyond what the editor makes (the built-in 11 x 11 circle).
inline constexpr int kMaxKernelSide = 16;
inline constexpr std::size_t kMaxKernelName = 255;
inline constexpr std::uint64_t kMaxKernelFileBytes = std::uint64_t{64} << 20;

enum class KernelFileStatus { ok, missing, damaged };
struct KernelFileRead {
  KernelFileStatus status = KernelFileStatus::missing;
  KernelList kernels;
  std::string reason;  // why a file was refused
};
KernelFileRead decode_kernel_file(const std::vector<std::uint8_t>& bytes);
KernelFileRead read_kernel_file(const std::filesystem::path& path);
std::vector<std::uint8_t> encode_kernel_file(const KernelList& kernels);
// Written to a temporary file beside it and renamed over it; false when it could not be written.
bool write_kernel_file(const std::filesystem::path& path, const KernelList& kernels);

// The kernel the editor's cells make: the non-zero cells in row order from the top-left become the
// points. A structuring element uses only its points, so a cell of 1 stands for a weight of 0; a
// convolution kernel keeps every weight as entered.
UserKernel kernel_from_cells(const std::vector<int>& cells, int width, int height, int anchor_x, int anchor_y,
                             int boost, const std::u16string& name, bool morphological);
// The cell values that show a kernel in the editor (0 where there is no point; a weight of 0 as 1).
std::vector<int> cells_of_kernel(const UserKernel& k);

// Position of the kernel named exactly so (letter case ignored), -1 when none.
int find_kernel(const KernelList& list, const std::u16string& name);
// Where a name goes in a list kept in case-insensitive name order.
std::size_t sorted_position(const KernelList& list, const std::u16string& name);

// Where the files lie: the per-user data folder, else the program's folder.
std::filesystem::path kernel_file_path(bool morphological);

}  // namespace kproc
