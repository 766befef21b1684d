/*
 * Checks how layer sets are written to a binary blob and read back, from memory, from files and
 * through the object clipboard. BlobBuilder assembles blobs field by field, so older layouts and
 * deliberate damage can be fed to LoadLayerBlob. Its calls have to follow the file order: the
 * constructor writes the header, then each layer has its header, its point records and, from
 * version 9, its combined objects, and Finish seals the result. The fixture gives the global
 * definitions one measure type and resets them afterwards. Refusal tests load into a prefilled
 * manager and then check that its contents are unchanged.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "measure/settings/definitions.h"
#include "platform/base/md5.h"
#include "tests/measure/layers/recording_host.h"
#include "tests/support/fifo.h"

namespace kmeasure {
namespace {

using ktest::LayerTest;

// Hand-built blobs of any version: header, layers, object records, combined objects.
struct BlobBuilder {
  // Decides the layout in each method below: 3 widens layer names, 4 lengthens point records, 5
  // adds the resolution, 10 adds names of combined objects, and 11 and 15 add more to the point
  // record.
  int version;
  RecordWriter w;
  BlobBuilder(int v, std::uint32_t layers, std::int32_t current, std::int32_t kept = 0, double resolution = 0)
      : version(v) {
    // Room for what Finish fills in: 16 bytes of version GUID, 16 of digest and 4 of total length.
    // With the counts and the resolution, a version 15 header is 36 + 12 + 8 = 56 bytes.
    w.Zeros(36);
    w.U32(layers), w.I32(current), w.I32(kept);
    if (v >= 5) w.F64(resolution);
  }
  // Writes the layer header, which takes 8 + 64 + 212 = 284 bytes in version 1, 72 in version 2
  // and 136 from version 3. The object count is written as given and not checked against the Point
  // calls that follow, which lets a test state a false one. The name is copied without a length
  // check, so it has to fit 64 characters, or 63 to stay terminated.
  void Layer(std::uint32_t objects, std::uint32_t visible, std::u16string_view name) {
    w.U32(objects), w.U32(visible);
    if (version >= 3) {
      char16_t n[64]{};
      std::copy(name.begin(), name.end(), n);
      w.Raw(n, sizeof n);
    } else {
      char n[64]{};
      // Narrow names keep the low byte of each character, so test names for versions 1 and 2
      // should be ASCII.
      for (std::size_t i = 0; i < name.size(); ++i) n[i] = char(name[i]);
      w.Raw(n, sizeof n);
      if (version == 1) w.Zeros(212);
    }
  }
  // A point record as the version lays it out.
  void Point(int x, int y, std::uint32_t kind = 0) {
    // The stated record length follows the version, so the fields below must add up to what
    // CommonRecordSize expects. Ahead of the last field they take 60 bytes up to version 3, 197
    // from version 4, 198 from 11 and 206 from 15.
    const std::size_t common = CommonRecordSize(version);
    w.U32(std::uint32_t(common + 4)), w.U32(kind);
    // A point's bounds are degenerate here, with the same x, y pair for both corners.
    w.I32(x), w.I32(y), w.I32(x), w.I32(y);
    w.I32(1), w.U32(0), w.I32(1), w.I32(0), w.U32(0xFF), w.I32(0), w.U32(0), w.U32(0), w.U32(0);
    if (version >= 4) {
      w.U8(version >= 15 ? 0 : 1), w.I32(0), w.I32(0), w.Zeros(128);
      if (version >= 11) w.U8(0);
      if (version >= 15) w.U64(0);
    }
    w.I32(8);
  }
  // From version 9 each layer needs this count, even when it is 0; otherwise the reader would take
  // the following bytes for it.
  void Groups(std::uint32_t n) { w.U32(n); }
  // Members are positions in the layer's object list, in the order the combined object keeps them.
  // Key and name each have a one-byte length, so neither may exceed 255. The name's length counts
  // UTF-16 units, not bytes.
  void Group(std::vector<std::int32_t> members, std::string_view key, std::u16string_view name) {
    w.U32(std::uint32_t(members.size()));
    for (auto p : members) w.I32(p);
    w.U8(std::uint8_t(key.size())), w.Raw(key.data(), key.size());
    if (version >= 10) {
      w.U8(std::uint8_t(name.size()));
      for (char16_t c : name) w.U16(c);
    }
  }
  // Patches the reserved prefix in a copy of the bytes. The length counts the whole blob, prefix
  // included. It has to be stored before the digest is taken, because the digest covers everything
  // from byte 32 on, starting with that length.
  std::vector<std::uint8_t> Finish() {
    auto b = w.bytes();
    std::memcpy(b.data(), BlobVersionGuid(version).data(), 16);
    const std::uint32_t len = std::uint32_t(b.size());
    std::memcpy(b.data() + 32, &len, 4);
    const auto d = kbase::md5(b.data() + 32, b.size() - 32);
    std::memcpy(b.data() + 16, d.data(), 16);
    return b;
  }
};

class BlobTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    // The key the tests give their combined objects has to exist in the definitions, since
    // RepairGroupTypes empties a type that is not defined there.
    Defs().measureTypes = std::vector<MeasureType>{{"mt-pair", u"Pair", {2, 2}}};
  }
  void TearDown() override {
    // The definitions are global, so the added type would otherwise reach later tests.
    Defs() = Definitions{};
    LayerTest::TearDown();
  }
  // A manager with something in it, to see that a refused blob leaves it alone.
  std::unique_ptr<CLayerManager> Keeper() {
    auto k = NewManager(&otherTag);
    k->CreateLayer(u"keep");
    AddPoint(*k, 7, 7);
    k->resolution = 99;
    return k;
  }
  // Counterpart of Keeper: the values here must match what it sets up. The ASSERT guards the
  // layers[0] accesses below it, but it ends just this helper and not the calling test.
  void ExpectKept(const CLayerManager& k) {
    ASSERT_EQ(k.layers.size(), 1u);
    EXPECT_EQ(k.layers[0]->Name(), u"keep");
    EXPECT_EQ(k.layers[0]->objects.size(), 1u);
    EXPECT_EQ(k.currentIndex, 0);
    EXPECT_EQ(k.resolution, 99);
  }
};

// Each saved field gets a value that differs from a fresh manager's, so one that is dropped on the
// way shows up. The hidden layer is the first one, because the second is current.
TEST_F(BlobTest, CurrentVersionRoundTrip) {
  m->CreateLayer(u"Hintergrund");
  Shape* a = AddPoint(10, 20);
  m->CreateLayer(u"Zellen \u00e4");
  Shape* b = AddPoint(30, 40);
  Shape* c = AddPoint(50, 60);
  AddPoint(70, 80);
  Combine({b, c});
  m->current->groups[0].type = "mt-pair";
  m->current->groups[0].name = u"Paar 1";
  m->layers[0]->visible = 0;
  m->kept = 42;
  m->resolution = 1234.5;
  a->SetName(u"first");

  const auto blob = WriteBlobBytes(*m);
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(blob.size(), m->GetBlobSize());
  EXPECT_EQ(BlobVersionOf(blob.data()), 15);

  auto k = NewManager(&otherTag);
  events.clear();
  ASSERT_TRUE(LoadLayerBlob(*k, blob.data(), blob.size()));
  EXPECT_TRUE(boxes.empty());
  // A whole load raises a single event, not one for each layer or object.
  EXPECT_EQ(Codes(), std::vector<int>{kEvLayerSetLoaded});
  EXPECT_EQ(Hub().active, k.get());
  ASSERT_EQ(k->layers.size(), 2u);
  EXPECT_EQ(k->layers[0]->Name(), u"Hintergrund");
  EXPECT_EQ(k->layers[1]->Name(), u"Zellen \u00e4");
  EXPECT_EQ(k->layers[0]->visible, 0u);
  EXPECT_EQ(k->currentIndex, 1);
  EXPECT_EQ(k->current, k->layers[1].get());
  EXPECT_EQ(k->kept, 42);
  EXPECT_EQ(k->resolution, 1234.5);
  EXPECT_EQ(k->layers[0]->objects[0]->Name(), u"first");
  const CLayer& l = *k->layers[1];
  ASSERT_EQ(l.objects.size(), 3u);
  EXPECT_EQ(l.objects[0]->bounds.left, b->bounds.left);
  EXPECT_EQ(l.objects[1]->bounds.left, c->bounds.left);
  EXPECT_TRUE(l.objects[0]->finished);
  EXPECT_EQ(l.objects[0]->layer, &l);
  ASSERT_EQ(l.groups.size(), 1u);
  EXPECT_EQ(l.groups[0].type, "mt-pair");
  EXPECT_EQ(l.groups[0].name, u"Paar 1");
  // Members are stored as positions and have to be turned into pointers to the newly loaded
  // objects; comparing with k's own objects proves that none still refers to m's.
  EXPECT_EQ(l.groups[0].members, (std::vector<Shape*>{l.objects[0].get(), l.objects[1].get()}));
  // Writing the loaded set again must give identical bytes, which also covers fields not compared
  // one by one above.
  EXPECT_EQ(WriteBlobBytes(*k), blob);
}

// The versions sit on both sides of the layout changes: 2 and 3 for names, 3 and 4 for the longer
// record, 4 and 5 for the resolution, 8 and 9 for combined objects, 9 and 10 for their names.
TEST_F(BlobTest, OlderVersionsFromHandBuiltBlobs) {
  struct Case {
    int version;
    bool hasResolution, hasGroups, hasGroupNames;
  };
  for (const Case c : {Case{1, false, false, false}, Case{2, false, false, false}, Case{3, false, false, false},
                       Case{4, false, false, false}, Case{5, true, false, false}, Case{8, true, false, false},
                       Case{9, true, true, false}, Case{10, true, true, true}, Case{12, true, true, true},
                       Case{14, true, true, true}}) {
    SCOPED_TRACE(c.version);
    BlobBuilder b(c.version, 1, 0, 5, 777);
    b.Layer(2, 1, u"Old");
    b.Point(11, 12);
    b.Point(13, 14);
    // The members are given in reverse, {1, 0}, so the check on the first member below fails if
    // the loader sorts them.
    if (c.hasGroups) b.Groups(1), b.Group({1, 0}, "mt-pair", u"G");
    const auto blob = b.Finish();
    auto k = NewManager(&otherTag);
    // A marker value: versions below 5 carry no resolution, so 55 has to survive the load, while
    // later ones replace it with 777.
    k->resolution = 55;
    boxes.clear();
    ASSERT_TRUE(LoadLayerBlob(*k, blob.data(), blob.size()));
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(k->layers.size(), 1u);
    EXPECT_EQ(k->layers[0]->Name(), u"Old");
    ASSERT_EQ(k->layers[0]->objects.size(), 2u);
    EXPECT_EQ(k->layers[0]->objects[1]->bounds.left, 13);
    EXPECT_EQ(k->resolution, c.hasResolution ? 777 : 55);
    EXPECT_EQ(k->kept, 5);
    ASSERT_EQ(k->layers[0]->groups.size(), c.hasGroups ? 1u : 0u);
    if (c.hasGroups) {
      const ShapeGroup& g = k->layers[0]->groups[0];
      EXPECT_EQ(g.type, "mt-pair");
      EXPECT_EQ(g.name, c.hasGroupNames ? u"G" : u"");
      EXPECT_EQ(g.members.front(), k->layers[0]->objects[1].get());
    }
  }
}

// Index 7 with three layers is tolerated and becomes -1 with no current layer. An index of -2 in
// the next test is refused instead.
TEST_F(BlobTest, CurrentIndexOutOfRangeLoadsWithoutCurrentLayer) {
  BlobBuilder b(15, 3, 7);
  for (int i = 0; i < 3; ++i) b.Layer(0, 1, u"L"), b.Groups(0);
  const auto blob = b.Finish();
  ASSERT_TRUE(LoadLayerBlob(*m, blob.data(), blob.size()));
  EXPECT_EQ(m->layers.size(), 3u);
  EXPECT_EQ(m->currentIndex, -1);
  EXPECT_EQ(m->current, nullptr);
}

TEST_F(BlobTest, DamagedBlobsAreRefusedAndTheLayersStay) {
  m->CreateLayer(u"x");
  AddPoint(1, 2);
  AddPoint(3, 4);
  const auto good = WriteBlobBytes(*m);
  auto k = Keeper();

  // Expects a refusal with exactly these message boxes in this order. All calls share the manager
  // k, which works because a refused load must leave it as Keeper built it.
  auto refused = [&](const std::vector<std::uint8_t>& blob, std::vector<std::u16string> want) {
    boxes.clear();
    EXPECT_FALSE(LoadLayerBlob(*k, blob.data(), blob.size()));
    EXPECT_EQ(boxes, want);
    ExpectKept(*k);
  };
  // By the version 15 layout, byte 32 lies in the stated length, 40 in the current index and 60 in
  // the first layer's visible flag; the last one is the end of the data. The digest is left as it
  // was, so a single changed bit is enough for a refusal.
  for (std::size_t at : {std::size_t(32), std::size_t(40), std::size_t(60), good.size() - 1}) {
    SCOPED_TRACE(at);
    auto b = good;
    b[at] ^= 0x10;
    refused(b, {u"ids_errordata"});
  }
  auto guid = good;
  // Byte 5 belongs to the version GUID, and an unknown version gets a different message from
  // damaged data.
  guid[5] ^= 1;
  refused(guid, {u"ids_errorfile"});
  refused(std::vector<std::uint8_t>(good.begin(), good.end() - 1), {u"ids_errordata"});
  // 20 bytes end inside the digest, before the length field is reached.
  refused(std::vector<std::uint8_t>(good.begin(), good.begin() + 20), {u"ids_errordata"});

  // Damage behind a valid digest: counts past the end, a record that cannot be read, a
  // current index below -1, a combined object naming an object that is not there.
  BlobBuilder many(15, 1, 0);
  // The layer claims 1000 objects but one record follows.
  many.Layer(1000, 1, u"x"), many.Point(1, 1), many.Groups(0);
  refused(many.Finish(), {u"ids_errordata"});
  // The header claims 268,435,456 layers and none follows.
  BlobBuilder layers(15, 0x10000000, 0);
  refused(layers.Finish(), {u"ids_errordata"});
  BlobBuilder unknown(15, 1, 0);
  // Kind 9999 yields two messages: one for the record, then one for the blob as a whole.
  unknown.Layer(1, 1, u"x"), unknown.Point(1, 1, 9999), unknown.Groups(0);
  refused(unknown.Finish(), {u"ids_errorfile", u"ids_errordata"});
  BlobBuilder below(15, 0, -2);
  refused(below.Finish(), {u"ids_errordata"});

  BlobBuilder group(15, 1, 0);
  // Position 5 does not exist in a layer with one object. This costs the combined object and not
  // the load, so k is replaced here and ExpectKept no longer applies; the case has to stay last.
  group.Layer(1, 1, u"x"), group.Point(1, 1), group.Groups(1), group.Group({0, 5}, "", u"");
  const auto g = group.Finish();
  boxes.clear();
  ASSERT_TRUE(LoadLayerBlob(*k, g.data(), g.size()));  // the layer and its objects remain
  EXPECT_EQ(boxes, std::vector<std::u16string>{u"ids_errorfile"});
  EXPECT_EQ(k->layers[0]->objects.size(), 1u);
  EXPECT_TRUE(k->layers[0]->groups.empty());
}

TEST_F(BlobTest, FilesAndMeasurementFileCommands) {
  m->CreateLayer(u"f");
  AddPoint(5, 5);
  // The process id keeps test processes running side by side out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("k_blob_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "a.msm";

  // A blob followed by other data: it loads and the data after it stays unread.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(WriteBlobToStdFile(*m, f));
  std::fputs("TAIL", f);
  std::fclose(f);
  auto k = NewManager(&otherTag);
  f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(ReadBlobFromStdFile(*k, f));
  char tail[5]{};
  // The four bytes come back intact if the reader stopped exactly at the blob's stated length and
  // left the file position there.
  EXPECT_EQ(std::fread(tail, 1, 4, f), 4u);
  EXPECT_STREQ(tail, "TAIL");
  std::fclose(f);
  EXPECT_EQ(k->CountLayerObjects(), 1);

  // A stated length beyond the file's end is refused before anything is read.
  const auto blob = WriteBlobBytes(*m);
  f = std::fopen(path.c_str(), "wb");
  // Three bytes short, while the length inside the blob still states the full size.
  std::fwrite(blob.data(), 1, blob.size() - 3, f);
  std::fclose(f);
  boxes.clear();
  f = std::fopen(path.c_str(), "rb");
  EXPECT_FALSE(ReadBlobFromStdFile(*k, f));
  std::fclose(f);
  EXPECT_EQ(boxes, std::vector<std::u16string>{u"ids_errordata"});

  // Export and import keep the importing view's calibration.
  m->resolution = 5000;
  ASSERT_TRUE(ExportMeasurementFile(*m, path));
  // The exporting view has 5000 and the importing one 123, so the check below tells which of them
  // wins. LoadLayerBlob, in contrast, takes the blob's resolution over.
  k->resolution = 123;
  ASSERT_TRUE(ImportMeasurementFile(*k, path));
  EXPECT_EQ(k->resolution, 123);
  EXPECT_EQ(k->CountLayerObjects(), 1);
  EXPECT_FALSE(ExportMeasurementFile(*m, dir / "no-such-folder" / "b.msm"));
  // A file that cannot be opened is said; a FIFO under its name is refused at once.
  boxes.clear();
  EXPECT_FALSE(ImportMeasurementFile(*k, dir / "missing.msm"));
  const auto fifo = dir / "fifo.msm";
  // mkfifo fails if the name already exists, for instance after an interrupted run with the same
  // process id.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Starts as true so that the false expected below can only come from an import that ran and
  // returned.
  bool imported = true;
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so the import has
  // to return without that wait.
  EXPECT_TRUE(ktest::returned_by_itself(fifo, [&] { imported = ImportMeasurementFile(*k, fifo); }));
  EXPECT_FALSE(imported);
  EXPECT_EQ(boxes, (std::vector<std::u16string>{u"ids_erropenfile", u"ids_erropenfile"}));
  EXPECT_EQ(k->CountLayerObjects(), 1);
  std::filesystem::remove_all(dir);
}

TEST_F(BlobTest, ClipboardCarriesCombinedObjectsWithTheirCopiedMembersOnly) {
  m->CreateLayer(u"src");
  std::vector<Shape*> s;
  for (int i = 0; i < 5; ++i) s.push_back(AddPoint(10 + i, 10));
  CLayerView& v = *m->view;
  Combine({s[1], s[2], s[3]});
  m->current->groups[0].name = u"Triple";
  // Without the fourth argument Select takes the member alone, so a part of the combined object
  // can be copied.
  v.Select(s[2], false, false), v.Select(s[3], false, true);  // two members, not the first
  ASSERT_TRUE(m->current->CopySelectionToClipboard(v.selection));

  auto k = NewManager(&otherTag);
  k->CreateLayer(u"dst");
  events.clear();
  ASSERT_TRUE(k->current->PasteFromClipboard());
  ASSERT_EQ(k->current->objects.size(), 2u);
  ASSERT_EQ(k->current->groups.size(), 1u);
  // The pasted combined object shrinks from three members to the two that were copied, and still
  // keeps its name.
  EXPECT_EQ(k->current->groups[0].members.size(), 2u);
  EXPECT_EQ(k->current->groups[0].name, u"Triple");
  EXPECT_EQ(k->view->selection.size(), 2u);
  EXPECT_EQ(Codes(), (std::vector<int>{kEvObjectsAdded, kEvSelectionChanged}));
}

TEST_F(BlobTest, CopyWithoutSelectionTakesTheWholeLayerAndPasteAddsSelectedDuplicates) {
  m->CreateLayer(u"src");
  AddPoint(10, 10);
  AddPoint(20, 30);
  ASSERT_TRUE(m->current->CopySelectionToClipboard({}));
  const auto block = Clipboard().GetData(kObjectClipboardFormat);
  ASSERT_TRUE(block);
  // Both points have records of equal size, so twice the first object's size covers them.
  EXPECT_EQ(block->size(), 39u + 4 + m->current->objects[0]->GetRecordSize() * 2 + 4);
  modified = 0;
  ASSERT_TRUE(m->current->PasteFromClipboard());
  ASSERT_EQ(m->current->objects.size(), 4u);
  // Copies are appended after the originals and keep their coordinates, lying exactly on top of
  // them.
  EXPECT_EQ(m->current->objects[2]->bounds.left, m->current->objects[0]->bounds.left);
  EXPECT_EQ(m->view->selection, (std::vector<Shape*>{m->current->objects[2].get(), m->current->objects[3].get()}));
  // One paste counts as one change, however many objects it adds.
  EXPECT_EQ(modified, 1);

  // A block cut short pastes nothing.
  Clipboard().SetData(kObjectClipboardFormat, std::vector<std::uint8_t>(block->begin(), block->end() - 5));
  EXPECT_FALSE(m->current->PasteFromClipboard());
  EXPECT_EQ(m->current->objects.size(), 4u);
}

// RepairGroupTypes returns how many types it emptied: 0 while the type is defined, 1 once the
// definitions are gone. The combined object itself and its members stay.
TEST_F(BlobTest, CombinedObjectsLoseATypeThatIsGone) {
  Shape* a = AddPoint(1, 1);
  Shape* b = AddPoint(2, 2);
  Combine({a, b});
  m->current->groups[0].type = "mt-pair";
  EXPECT_EQ(RepairGroupTypes(), 0);
  Defs().measureTypes.reset();
  EXPECT_EQ(RepairGroupTypes(), 1);
  EXPECT_TRUE(m->current->groups[0].type.empty());
  EXPECT_EQ(m->current->groups[0].members.size(), 2u);
}

TEST_F(BlobTest, CutCopiesBeforeRemovingWithoutAsking) {
  Shape* a = AddPoint(1, 1);
  AddPoint(2, 2);
  m->view->Select(a, false, false);
  // The first argument copies to the clipboard before deleting, the second turns the question on
  // or off.
  m->current->RemoveSelected(true, false);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(m->current->objects.size(), 1u);
  ASSERT_TRUE(m->current->PasteFromClipboard());
  EXPECT_EQ(m->current->objects.size(), 2u);
  // The point at 2 remained and moved to position 0; the pasted one comes from 1 and stands after
  // it, hence the difference of one.
  EXPECT_EQ(m->current->objects[1]->bounds.left, m->current->objects[0]->bounds.left - 1);
}

}  // namespace
}  // namespace kmeasure
