// The own drag format of the live and playback video views: 8 bytes of the source frame's window
// handle (little-endian) and a 32-bit flag (0 the frame shown, 1 a still image); the main frame's
// drop target captures from that window.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

#include "image/qt/data_object.h"

namespace kapp {

inline constexpr char16_t kVideoDragFormatName[] = u"{C78DE6ED-FB98-41ee-B8B9-6B88E12B65FD}";
inline constexpr int kVideoDragBlockSize = 12;

struct VideoDragBlock {
  std::uint64_t window = 0;
  bool still = false;
};

// The block a drag offers, and the one a drop reads: none when the data is shorter than the block
// (a longer one is read from its start).
QByteArray pack_video_drag_block(const VideoDragBlock& b);
std::optional<VideoDragBlock> unpack_video_drag_block(const QByteArray& data);

// The format, registered on the first call.
kimage::CLIPFORMAT video_drag_format();

}  // namespace kapp
