// Extended-depth-of-field engine: one background job thread fuses a focus stack into one image and
// reports through a caller-supplied callback. All entry points are called on the UI thread.
#pragma once

#include <cstdint>

namespace kedf {

// Method parameters; their meaning depends on the method (see docs/edf.md).
struct EdfOptions {
  std::int32_t param[5];
  std::int32_t maxAngle;  // tenths of a degree, rotation search only
};

// Mode word: bits 0-7 method, bits 8-11 alignment kind.
enum : std::uint32_t {
  kEdfMethodMaxAbs = 0,
  kEdfMethodWeighted = 1,
  kEdfMethodBlend = 2,
  kEdfMethodDepthMap = 3,
};
enum : std::uint32_t { kEdfAlignNone = 0, kEdfAlignShiftScale = 1, kEdfAlignRotate = 2 };
constexpr std::uint32_t edf_mode(std::uint32_t method, std::uint32_t align) { return align << 8 | method; }
constexpr std::uint32_t edf_mode_method(std::uint32_t mode) { return mode & 0xFF; }
constexpr std::uint32_t edf_mode_align(std::uint32_t mode) { return (mode >> 8) & 0xF; }

// Callback codes beside progress (0..100) and done (0 with a non-null pointer).
enum : std::int32_t {
  kEdfAllocResult = 1000,  // file jobs: return a block of 40 + height x stride bytes, or null
  kEdfFrameCopied = 1001,  // in-memory pyramid jobs: frame ptrOrIndex has been copied in
  kEdfNotAligned = -1,
  kEdfNoMemory = -3,
  kEdfCancelled = -4,
  kEdfCannotOpen = -8,
  kEdfSizeDiffers = -9,
  kEdfNot24Bit = -10,
};

// (ptrOrIndex, width, height, user, code) -> pointer, read only for kEdfAllocResult.
using EdfCallback = void* (*)(std::uintptr_t ptrOrIndex, std::uint32_t width, std::int32_t height, std::uintptr_t user,
                              std::int32_t code);

inline constexpr std::uint64_t kEdfMaxFrames = 512;
// The depth word keeps the frame index in 8 bits.
inline constexpr std::uint64_t kEdfMaxDepthMapFrames = 256;

enum : std::int32_t { kEdfJobQuit = 0, kEdfJobNone = 1, kEdfJobMemory = 256, kEdfJobFiles = 257 };

struct EdfRequest {
  std::int32_t job;
  std::uintptr_t user;
  std::int32_t width;
  std::int32_t height;
  std::uint32_t mode;
  EdfOptions options;
  EdfCallback callback;
  const void* frames[kEdfMaxFrames];  // const char16_t* paths or const unsigned char* pixel rows
  unsigned char* result;
  std::uint64_t count;
};

// Row stride of a 24-bit image.
constexpr std::int64_t edf_stride(std::int64_t width) { return (width * 24 + 31) / 32 * 4; }

// False when the job thread cannot be made (the engine stays unusable).
bool edf_engine_init();
void edf_engine_shutdown();

// Both block while a job runs. They refuse (false, no callback, no job) an empty stack, a stack
// beyond kEdfMaxFrames (kEdfMaxDepthMapFrames for method 3), a null callback, frame or result
// pointer, a bad size, or an engine that is not running. Only pointers are kept: the paths and
// pixel buffers must stay valid until the job's final callback.
bool edf_engine_start_files(const char16_t* const* paths, std::uint64_t count, std::uint32_t mode,
                            const EdfOptions& options, EdfCallback callback, std::uintptr_t user);
bool edf_engine_start_memory(const unsigned char* const* pixels, std::uint64_t count, std::int32_t width,
                             std::int32_t height, std::uint32_t mode, const EdfOptions& options, unsigned char* result,
                             EdfCallback callback, std::uintptr_t user);
// Stops the running job at its next check point (it reports kEdfCancelled) and waits for it.
void edf_engine_cancel();
// The same without waiting: the job stops at its next check point, which can be a frame's fusion
// away, and reports kEdfCancelled; a caller on the UI thread waits for that report instead.
void edf_engine_request_cancel();

// How a file job reads its images: a heap block (40-byte header, pixels at biSize) freed by the
// matching free, or null when the file cannot be opened.
struct EdfFileReader {
  void* (*open)(const char16_t* path);
  void (*free)(void* block);
};

// Test seam: forces the worker count of pyramid jobs (0, 2 or 4); -1 restores the size rule.
void edf_set_worker_override(int workers);

}  // namespace kedf
