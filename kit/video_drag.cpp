/*
 * Converts between the drag block struct and its 12 bytes one byte at a time, so the layout does
 * not depend on the machine's byte order, and registers the clipboard format once per process.
 */
#include "kit/video_drag.h"

#include <QString>

namespace kapp {

QByteArray pack_video_drag_block(const VideoDragBlock& b) {
  QByteArray block(kVideoDragBlockSize, '\0');
  for (int i = 0; i < 8; ++i) block[i] = static_cast<char>((b.window >> (8 * i)) & 0xFF);
  block[8] = b.still ? 1 : 0;
  return block;
}

std::optional<VideoDragBlock> unpack_video_drag_block(const QByteArray& data) {
  if (data.size() < kVideoDragBlockSize) return std::nullopt;
  VideoDragBlock b;
  for (int i = 7; i >= 0; --i) b.window = (b.window << 8) | static_cast<std::uint8_t>(data[i]);
  std::uint32_t flag = 0;
  // Any nonzero flag counts as a still image, though packing sets only the lowest byte.
  for (int i = 11; i >= 8; --i) flag = (flag << 8) | static_cast<std::uint8_t>(data[i]);
  b.still = flag != 0;
  return b;
}

kimage::CLIPFORMAT video_drag_format() {
  static const kimage::CLIPFORMAT cf = kimage::RegisterClipboardFormat(QString::fromUtf16(kVideoDragFormatName));
  return cf;
}

}  // namespace kapp
