// The layer blob reader over any bytes. The first byte picks the blob version; the rest is taken
// as the blob's body, given a matching header (version GUID, length, digest) so that the reader
// gets past its checks and into the layers, records and combined objects. The same bytes also go
// raw to the reader and, behind the marker, to the clipboard reader. A blob that loads must write
// and load again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "measure/layers/blob.h"
#include "platform/base/md5.h"

namespace {

std::vector<std::uint8_t> WithHeader(int version, const std::uint8_t* body, std::size_t n) {
  std::vector<std::uint8_t> b(kmeasure::kBlobHeaderSize + n);
  std::memcpy(b.data(), kmeasure::BlobVersionGuid(version).data(), 16);
  const auto len = std::uint32_t(b.size());
  std::memcpy(b.data() + 32, &len, 4);
  if (n) std::memcpy(b.data() + kmeasure::kBlobHeaderSize, body, n);
  const auto d = kbase::md5(b.data() + 32, b.size() - 32);
  std::memcpy(b.data() + 16, d.data(), 16);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kmeasure;
  static const bool once = [] {
    SetLayerMessageBox([](std::u16string_view, unsigned) { return kIdOk; });
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  CLayerManager m(&m, nullptr);
  LoadLayerBlob(m, data, size);

  const int version = data[0] % 15 + 1;
  const auto blob = WithHeader(version, data + 1, size - 1);
  if (LoadLayerBlob(m, blob.data(), blob.size())) {
    const auto again = WriteBlobBytes(m);
    if (again.empty() || again.size() != m.GetBlobSize()) std::abort();
    CLayerManager copy(&copy, nullptr);
    if (!LoadLayerBlob(copy, again.data(), again.size()) || copy.CountLayerObjects() != m.CountLayerObjects())
      std::abort();
  }

  if (!m.current) m.CreateLayer();
  std::vector<std::uint8_t> block(kObjectClipboardFormat.begin(), kObjectClipboardFormat.end());
  block.push_back(0);
  block.insert(block.end(), data + 1, data + size);
  std::vector<std::unique_ptr<Shape>> objects;
  std::vector<ShapeGroup> groups;
  ReadClipboardBlock(*m.current, block, objects, groups);
  return 0;
}
