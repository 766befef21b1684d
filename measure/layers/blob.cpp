/*
 * Turns a manager's layers into one checked block of bytes and back, for files, and a list of
 * shapes into a simpler block for the clipboard. The blob starts with a 36-byte header: version
 * GUID, MD5 digest, then the length, which the digest covers along with the body. Writers build
 * everything in a RecordWriter and compare sizes before handing bytes out; loaders check and read
 * everything before they change the manager or layer. Groups are stored as positions of their
 * members, so they come after the shapes in both forms. Older versions are read, but only the
 * current one is written.
 */
#include "measure/layers/blob.h"

#include <cstring>

#include "measure/settings/definitions.h"
#include "measure/shapes/factory.h"
#include "platform/base/file_io.h"
#include "platform/base/md5.h"
#include "platform/base/text.h"

namespace kmeasure {
namespace {

using Guid = std::array<std::uint8_t, 16>;

int Hex(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in the in-memory layout: the first three fields little-endian.
Guid GuidFromText(const char* t) {
  std::uint8_t b[16];
  int n = 0;
  for (const char* p = t; *p && n < 16; ++p) {
    if (*p == '{' || *p == '-' || *p == '}') continue;
    b[n++] = std::uint8_t(Hex(p[0]) << 4 | Hex(p[1]));
    ++p;
  }
  return Guid{b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
}

const std::array<Guid, 15>& VersionGuids() {
  // The place in the list is the version number less one, so the order is part of the file format.
  static const std::array<Guid, 15> g = {
      GuidFromText("{A5A25390-C89A-4756-A9CE-03A8F42B2E6A}"), GuidFromText("{26263E8A-F615-4F65-8768-C7D7DA92E908}"),
      GuidFromText("{DC6D964B-6E6C-450C-88B6-A93C52442948}"), GuidFromText("{10A469D3-3742-4739-956A-0E2D8A5553BA}"),
      GuidFromText("{2EA102E1-6BCF-4FAE-90A7-7208805EADE6}"), GuidFromText("{191A6C78-EA07-4FEA-9B79-B63D9B097990}"),
      GuidFromText("{DF762651-9B6E-44C8-A79B-86AA8B9070B2}"), GuidFromText("{874F227C-B2B4-4B30-8CB6-BCCC35B73436}"),
      GuidFromText("{42EF2147-9322-47C3-8CAF-3CE4E2B8A49E}"), GuidFromText("{A3601C06-86DA-4057-B0E1-BD6465FC6AB6}"),
      GuidFromText("{B5B72D78-EFCB-47EF-906D-0BE7E95194B5}"), GuidFromText("{89501F7B-954E-4DB5-8E54-C404083800BA}"),
      GuidFromText("{ED884ABD-5B65-4B3F-A5A7-E2CFA0EB8141}"), GuidFromText("{0FEF1BE0-1295-41F7-9CC4-3DB19AD301AA}"),
      GuidFromText("{B026CA70-2B05-4D06-8952-6571FBA2771C}")};
  return g;
}

// Names of versions 1 and 2 are in the Western Windows code page.
std::u16string FromCp1252(const std::uint8_t* s, std::size_t n) {
  // Only 0x80 to 0x9F differ from Unicode here: 0x80 becomes 0x20AC, while 0xE9 stays 0x00E9.
  // Unassigned codes give U+FFFD, and the text ends at the first zero byte or after n bytes.
  static const char16_t k80[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                   0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::u16string out;
  for (std::size_t i = 0; i < n && s[i]; ++i)
    out.push_back(s[i] >= 0x80 && s[i] < 0xA0 ? k80[s[i] - 0x80] : char16_t(s[i]));
  return out;
}

// The length is stored in one byte, hence the cut at 255. WriteGroup and GetBlobSize both use
// these two functions; if their lengths differed, WriteBlob would fail.
std::size_t GroupKeyLength(const ShapeGroup& g) { return std::min<std::size_t>(g.type.size(), 255); }
std::size_t GroupNameLength(const ShapeGroup& g) { return std::min<std::size_t>(g.name.size(), 255); }

// Count, positions, key length and bytes, name length and UTF-16 units. With 2 members, a
// 4-character key and a 3-character name that is 4 + 8 + 1 + 4 + 1 + 6 = 24 bytes, as GetBlobSize
// reckons it.
void WriteGroup(RecordWriter& w, const ShapeGroup& g, const std::vector<std::int32_t>& positions) {
  w.U32(std::uint32_t(positions.size()));
  for (std::int32_t p : positions) w.I32(p);
  const std::size_t t = GroupKeyLength(g), d = GroupNameLength(g);
  w.U8(std::uint8_t(t));
  w.Raw(g.type.data(), t);
  w.U8(std::uint8_t(d));
  for (std::size_t i = 0; i < d; ++i) w.U16(g.name[i]);
}

// The objects' records; false when a writer fails or writes another size than it announced.
bool WriteObjects(RecordWriter& w, const std::vector<Shape*>& list) {
  for (const Shape* s : list) {
    const std::size_t before = w.size();
    if (!s->WriteRecord(w, 0, 0) || w.size() - before != s->GetRecordSize()) return false;
  }
  return true;
}

std::optional<ShapeGroup> ReadGroup(RecordReader& in, const std::vector<Shape*>& list, int version) {
  const std::uint32_t n = in.U32();
  if (!in.ok() || n > in.remaining() / 4) return std::nullopt;
  ShapeGroup g;
  for (std::uint32_t i = 0; i < n; ++i) {
    // A position outside the list makes the group unusable; a repeated one is taken once.
    const std::int32_t p = in.I32();
    if (!in.ok() || p < 0 || std::size_t(p) >= list.size()) return std::nullopt;
    Shape* s = list[std::size_t(p)];
    if (!g.Contains(s)) g.members.push_back(s);
  }
  const std::uint8_t t = in.U8();
  std::string key(t, '\0');
  if (!in.Raw(key.data(), t)) return std::nullopt;
  // An unknown key is no error: the group is kept, with its type left as constructed.
  if (const MeasureType* mt = Defs().FindMeasureType(key)) g.type = mt->key;
  if (version >= 10) {
    const std::uint8_t d = in.U8();
    for (std::uint8_t i = 0; i < d; ++i) g.name.push_back(char16_t(in.U16()));
    if (!in.ok()) return std::nullopt;
  }
  g.closed = 1;
  return g;
}

enum class LayerRead { Ok, BadRecord, Damaged };

// Reads one layer in the layout of the given version: names are 64 UTF-16 units from version 3 on
// and 64 single bytes before. BadRecord means that a shape could not be made, Damaged that the
// data ran short or a count was impossible.
LayerRead ReadLayer(CLayer& layer, RecordReader& in, int version) {
  const std::uint32_t count = in.U32();
  layer.visible = in.U32();
  if (version >= 3) {
    char16_t name[64];
    if (!in.Raw(name, sizeof name)) return LayerRead::Damaged;
    name[63] = 0;
    std::memcpy(layer.name, name, sizeof name);
  } else {
    std::uint8_t name[64];
    if (!in.Raw(name, sizeof name)) return LayerRead::Damaged;
    // An empty old name leaves the layer the one it was made with.
    if (name[0]) kbase::u16_to_field(FromCp1252(name, 64), layer.name, 64);
    if (version == 1 && !in.Skip(212)) return LayerRead::Damaged;
  }
  // Every record holds at least its size and kind.
  if (!in.ok() || count > in.remaining() / 8) return LayerRead::Damaged;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<Shape> s = CreateShapeFromRecord(in, std::uint8_t(version), &layer);
    if (!s) {
      layer.Clear();
      return LayerRead::BadRecord;
    }
    s->finished = 1;
    s->meanCache = -1.0, s->meanCache2 = -1.0;
    s->columnTexts.clear();
    layer.objects.push_back(std::move(s));
  }
  // Groups exist from version 9 on. Six bytes is the smallest group that WriteGroup makes: a count
  // and two zero lengths.
  if (version >= 9) {
    const std::uint32_t n = in.U32();
    if (!in.ok() || n > in.remaining() / 6) return LayerRead::Damaged;
    std::vector<Shape*> list;
    for (auto& o : layer.objects) list.push_back(o.get());
    for (std::uint32_t i = 0; i < n; ++i) {
      auto g = ReadGroup(in, list, version);
      if (!g) {
        LayerMessageBox(u"ids_errorfile", kMbOk | kMbIconError);
        break;
      }
      if (!g->members.empty()) layer.groups.push_back(std::move(*g));
    }
  }
  return LayerRead::Ok;
}

bool DataError() {
  LayerMessageBox(u"ids_errordata", kMbOk | kMbIconError);
  return false;
}

std::vector<Shape*> Listed(const CLayer& layer) {
  std::vector<Shape*> v;
  for (auto& o : layer.objects) v.push_back(o.get());
  return v;
}

}  // namespace

const std::array<std::uint8_t, 16>& BlobVersionGuid(int version) {
  return VersionGuids()[std::size_t(std::clamp(version, 1, 15) - 1)];
}

int BlobVersionOf(const std::uint8_t* guid16) {
  const auto& g = VersionGuids();
  for (std::size_t i = 0; i < g.size(); ++i)
    if (std::memcmp(g[i].data(), guid16, 16) == 0) return int(i) + 1;
  return 0;
}

std::uint32_t CLayerManager::GetBlobSize() const {
  // 56 is the 36-byte header plus layer count, current index, kept and resolution (4 + 4 + 4 + 8).
  // A layer takes 136 for its object count, visible and name (4 + 4 + 128), and 4 for its group
  // count, so one empty layer makes 196 bytes in all.
  std::size_t n = 56;
  for (const auto& l : layers) {
    n += 136 + 4;
    for (const auto& o : l->objects) n += o->GetRecordSize();
    for (const ShapeGroup& g : l->groups) n += 6 + 4 * g.members.size() + GroupKeyLength(g) + 2 * GroupNameLength(g);
  }
  return std::uint32_t(n);
}

// The buffer must have room for GetBlobSize() bytes. It is filled in the last step, so a failure
// leaves it untouched.
bool CLayerManager::WriteBlob(std::uint8_t* buffer) const {
  if (!buffer) return false;
  RecordWriter w;
  w.Zeros(kBlobHeaderSize);
  w.U32(std::uint32_t(layers.size()));
  w.I32(currentIndex);
  w.I32(kept);
  w.F64(resolution);
  for (const auto& l : layers) {
    w.U32(std::uint32_t(l->objects.size()));
    w.U32(l->visible);
    w.Raw(l->name, sizeof l->name);
    if (!WriteObjects(w, Listed(*l))) return false;
    w.U32(std::uint32_t(l->groups.size()));
    for (const ShapeGroup& g : l->groups) {
      std::vector<std::int32_t> pos;
      for (const Shape* m : g.members) pos.push_back(l->IndexOf(m));
      WriteGroup(w, g, pos);
    }
  }
  auto& b = w.bytes();
  // The caller sized its buffer by GetBlobSize, so a block of another size must not be copied.
  if (b.size() != GetBlobSize()) return false;
  const auto& guid = BlobVersionGuid(kCurrentBlobVersion);
  std::memcpy(b.data(), guid.data(), 16);
  const std::uint32_t len = std::uint32_t(b.size());
  // The length goes in before the digest is taken, because the digest starts at byte 32 and covers
  // it; the GUID and the digest itself are outside.
  std::memcpy(b.data() + 32, &len, 4);
  const auto digest = kbase::md5(b.data() + 32, b.size() - 32);
  std::memcpy(b.data() + 16, digest.data(), 16);
  std::memcpy(buffer, b.data(), b.size());
  return true;
}

std::vector<std::uint8_t> WriteBlobBytes(const CLayerManager& manager) {
  std::vector<std::uint8_t> out(manager.GetBlobSize());
  if (!manager.WriteBlob(out.data())) out.clear();
  return out;
}

bool LoadLayerBlob(CLayerManager& m, const std::uint8_t* blob, std::size_t size) {
  if (!blob || size < kBlobHeaderSize) return DataError();
  const int version = BlobVersionOf(blob);
  if (!version) {
    LayerMessageBox(u"ids_errorfile", kMbOk | kMbIconError);
    return false;
  }
  std::uint32_t length;
  std::memcpy(&length, blob + 32, 4);
  // The length may be less than size: bytes after the blob are ignored. It must be checked before
  // the digest, which reads that many bytes.
  if (length < kBlobHeaderSize || length > size) return DataError();
  const auto digest = kbase::md5(blob + 32, length - 32);
  if (std::memcmp(digest.data(), blob + 16, 16) != 0) return DataError();

  // Everything is read into new layers first; the old ones go only when the whole blob was good.
  RecordReader in(blob + kBlobHeaderSize, length - kBlobHeaderSize);
  const std::uint32_t count = in.U32();
  const std::int32_t currentIndex = in.I32();
  const std::int32_t kept = in.I32();
  // Blobs before version 5 carry no resolution, so the manager's own stays.
  double resolution = m.resolution;
  if (version >= 5) resolution = in.F64();
  // The fewest bytes a layer can take: count and visible (8) plus the name, so 8 + 128 or 8 + 64,
  // and 8 + 64 + 212 for version 1. A layer count that cannot fit is refused before any layer is
  // made.
  const std::size_t minLayer = version >= 3 ? 136 : version == 2 ? 72 : 284;
  if (!in.ok() || currentIndex < -1 || count > in.remaining() / minLayer) return DataError();

  std::vector<std::unique_ptr<CLayer>> staged;
  // The hub's suppressed flag is set while the layers are read and swapped. Its former value is
  // put back on each way out, so a caller that had already set it keeps that state.
  const bool wasSuppressed = Hub().suppressed;
  Hub().suppressed = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto layer = std::make_unique<CLayer>(&m);
    const LayerRead r = ReadLayer(*layer, in, version);
    if (r != LayerRead::Ok || !in.ok()) {
      Hub().suppressed = wasSuppressed;
      if (r == LayerRead::BadRecord) LayerMessageBox(u"ids_errorfile", kMbOk | kMbIconError);
      return DataError();
    }
    staged.push_back(std::move(layer));
  }
  m.RemoveAllLayers();
  m.layers = std::move(staged);
  m.kept = kept;
  m.resolution = resolution;
  // An index of -1 or past the last layer is no error; this load then chooses no current layer.
  if (currentIndex >= 0 && currentIndex < std::int32_t(m.layers.size())) {
    m.currentIndex = currentIndex;
    m.current = m.layers[std::size_t(currentIndex)].get();
  }
  Hub().suppressed = wasSuppressed;
  m.Invalidate();
  m.MarkLabelsStale();
  NotifyLayerEvent(&m, kEvLayerSetLoaded);
  return true;
}

// Takes one blob from the current position, so f must be seekable and may hold other data around
// it. The length in the header is held against the rest of the file before memory is taken: a
// length of 196 needs 160 bytes after the header. On success f stands just after the blob.
bool ReadBlobFromStdFile(CLayerManager& m, std::FILE* f) {
  if (!f) return false;
  std::uint8_t header[kBlobHeaderSize];
  if (std::fread(header, 1, sizeof header, f) != sizeof header) return DataError();
  std::uint32_t length;
  std::memcpy(&length, header + 32, 4);
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return DataError();
  const long end = std::ftell(f);
  if (end < here || std::fseek(f, here, SEEK_SET) != 0) return DataError();
  if (length < kBlobHeaderSize || std::uint64_t(length) - kBlobHeaderSize > std::uint64_t(end - here))
    return DataError();
  std::vector<std::uint8_t> blob(length);
  std::memcpy(blob.data(), header, sizeof header);
  const std::size_t rest = length - kBlobHeaderSize;
  if (rest && std::fread(blob.data() + kBlobHeaderSize, 1, rest, f) != rest) return DataError();
  return LoadLayerBlob(m, blob.data(), blob.size());
}

bool WriteBlobToStdFile(const CLayerManager& m, std::FILE* f) {
  if (!f) return false;
  const auto bytes = WriteBlobBytes(m);
  if (bytes.empty()) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

kbase::FileResult ExportMeasurementFile(const CLayerManager& m, const std::filesystem::path& path) {
  // The bytes are made before the file is touched, so a blob that cannot be built leaves an
  // existing file as it was.
  const auto bytes = WriteBlobBytes(m);
  if (bytes.empty()) return kbase::FileResult{false, EIO, "the measurements could not be written"};
  return kbase::replace_file_atomically(path, bytes.data(), bytes.size());
}

bool ImportMeasurementFile(CLayerManager& m, const std::filesystem::path& path) {
  // Only a regular file is opened (a FIFO would hold the open for ever); one that cannot be opened
  // is said, as damaged data is.
  std::FILE* f = kbase::fopen_regular_file(path);
  if (!f) {
    LayerMessageBox(u"ids_erropenfile", kMbOk | kMbIconError);
    return false;
  }
  // LoadLayerBlob takes over the resolution stored in the file; an import keeps the manager's
  // instead.
  const double keep = m.resolution;
  const bool ok = ReadBlobFromStdFile(m, f);
  std::fclose(f);
  m.resolution = keep;
  return ok;
}

// The format name, a zero byte, the shapes and then the groups, with no version, length or digest;
// the reader takes the records as the current version. An empty result means that a shape's record
// failed.
std::vector<std::uint8_t> BuildClipboardBlock(const CLayer& layer, const std::vector<Shape*>& list) {
  RecordWriter w;
  w.Raw(kObjectClipboardFormat.data(), kObjectClipboardFormat.size());
  w.U8(0);
  w.U32(std::uint32_t(list.size()));
  if (!WriteObjects(w, list)) return {};
  // A combined object goes along with the members that are listed, and only with those.
  std::vector<const ShapeGroup*> groups;
  for (const Shape* s : list)
    if (const ShapeGroup* g = layer.FindGroup(s); g && std::find(groups.begin(), groups.end(), g) == groups.end())
      groups.push_back(g);
  w.U32(std::uint32_t(groups.size()));
  for (const ShapeGroup* g : groups) {
    ShapeGroup part = *g;
    // Positions count in the list, not in the layer: with C and A listed from a group of A, B and
    // C, members A and C are written as 1 and 0.
    std::vector<std::int32_t> pos;
    part.members.clear();
    for (Shape* m : g->members)
      if (auto it = std::find(list.begin(), list.end(), m); it != list.end()) {
        part.members.push_back(m);
        pos.push_back(std::int32_t(it - list.begin()));
      }
    WriteGroup(w, part, pos);
  }
  return std::move(w.bytes());
}

// Makes the shapes for the given layer but adds nothing to it; the caller does that on success. A
// failure leaves both outputs empty, and unlike in ReadLayer one bad group fails the whole block.
bool ReadClipboardBlock(CLayer& layer, const std::vector<std::uint8_t>& block,
                        std::vector<std::unique_ptr<Shape>>& objects, std::vector<ShapeGroup>& groups) {
  objects.clear(), groups.clear();
  const std::size_t marker = kObjectClipboardFormat.size() + 1;
  if (block.size() < marker || std::memcmp(block.data(), kObjectClipboardFormat.data(), marker - 1) != 0 ||
      block[marker - 1] != 0)
    return false;
  RecordReader in(block.data() + marker, block.size() - marker);
  const std::uint32_t n = in.U32();
  if (!in.ok() || n > in.remaining() / 8) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto s = CreateShapeFromRecord(in, kCurrentBlobVersion, &layer);
    if (!s) {
      objects.clear();
      return false;
    }
    objects.push_back(std::move(s));
  }
  const std::uint32_t g = in.U32();
  if (!in.ok() || g > in.remaining() / 6) {
    objects.clear();
    return false;
  }
  std::vector<Shape*> list;
  for (auto& o : objects) list.push_back(o.get());
  for (std::uint32_t i = 0; i < g; ++i) {
    auto grp = ReadGroup(in, list, kCurrentBlobVersion);
    if (!grp) {
      objects.clear(), groups.clear();
      return false;
    }
    if (!grp->members.empty()) groups.push_back(std::move(*grp));
  }
  return true;
}

ImportResult ImportMeasureTableIntoProgram(const std::filesystem::path& path, int dpi) {
  ImportResult r = ImportMeasureTable(path, dpi);
  if (r.ok()) RepairGroupTypes();
  return r;
}

bool CLayer::CopySelectionToClipboard(const std::vector<Shape*>& list) {
  // An empty list stands for the whole layer.
  std::vector<Shape*> items = list;
  if (items.empty())
    for (auto& o : objects) items.push_back(o.get());
  if (items.empty()) return false;
  auto block = BuildClipboardBlock(*this, items);
  if (block.empty()) return false;
  return Clipboard().SetData(kObjectClipboardFormat, std::move(block));
}

bool CLayer::PasteFromClipboard() {
  if (!Clipboard().HasFormat(kObjectClipboardFormat)) return false;
  const auto block = Clipboard().GetData(kObjectClipboardFormat);
  if (!block) return false;
  std::vector<std::unique_ptr<Shape>> pasted;
  std::vector<ShapeGroup> pastedGroups;
  if (!ReadClipboardBlock(*this, *block, pasted, pastedGroups) || pasted.empty()) return false;
  // The pasted shapes become the selection only when this is the owner's current layer and a view
  // exists.
  CLayerView* v = owner && owner->current == this ? owner->view.get() : nullptr;
  if (v) v->Select(nullptr, true, false);
  for (auto& s : pasted) {
    // The raw pointer is taken before the move empties s. The shape itself stays where it is, so
    // the pointers in the pasted groups remain valid too.
    Shape* p = s.get();
    objects.push_back(std::move(s));
    if (v) v->selection.push_back(p), p->InvalidateView();
  }
  for (auto& g : pastedGroups) groups.push_back(std::move(g));
  kmeasure::NotifyLayerEvent(owner, kEvObjectsAdded);
  kmeasure::NotifyLayerEvent(owner, kEvSelectionChanged);
  if (owner) owner->CallModified();
  return true;
}

}  // namespace kmeasure
