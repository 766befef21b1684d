// The network-camera library, loaded by name by the program (never linked). Functions the program
// looks up and does not find leave their feature unavailable.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define PELLIND_API extern "C" __attribute__((visibility("default")))
#else
#define PELLIND_API extern "C"
#endif

// Private flag word: bit 0x01 RTP over RTSP (TCP), 0x08, 0x10, 0x20 factory mode. Sets the bits of
// mask to those of value and returns the word as it was before.
PELLIND_API std::uint32_t Pellind_PriFlag(std::uint32_t value, std::uint32_t mask);
