/*
 * Checks the drag and drop objects modelled on the OLE interfaces: a data object that keeps
 * formats with their media, a drop source that decides when a drag ends, and a format enumerator.
 * Blocks go in through SetData and come out of GetData as copies, which the receiver frees. The
 * later cases turn a data object into QMimeData and read a bitmap back from it through the
 * validating parser. Reference counts matter throughout, so several cases compare the value that
 * Release returns.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/qt/data_object.h"
#include "image/qt/dib_qimage.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

namespace {

// Returns a new block that the caller owns until it is given away, as hold() does below.
HGLOBAL block_of(const void* p, std::size_t n) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
  std::memcpy(GlobalLock(h), p, n);
  GlobalUnlock(h);
  return h;
}
// QByteArray copies the bytes, so the result stays valid after the medium is released.
QByteArray bytes_of(HGLOBAL h) {
  return QByteArray(static_cast<const char*>(GlobalLock(h)), static_cast<qsizetype>(GlobalSize(h)));
}

FORMATETC fmt(CLIPFORMAT cf, DWORD tymed = TYMED_HGLOBAL, DWORD aspect = DVASPECT_CONTENT) {
  return FORMATETC{cf, nullptr, aspect, -1, tymed};
}

// Owns one reference to each object, as the drag starter does.
struct Objects {
  // New objects start with a count of 0, so the constructor takes the first reference. The data
  // object gets the drop source but does not count a reference on it, and is therefore released
  // first.
  CIDropSource* src = new CIDropSource;
  CIDataObject* data = new CIDataObject(src);
  Objects() {
    src->AddRef();
    data->AddRef();
  }
  ~Objects() {
    data->Release();
    src->Release();
  }
  // The medium is a memory block whatever tymed says; only the format entry carries tymed. Cases
  // can thus file an entry under TYMED_FILE or TYMED_ISTREAM without a real one. TRUE hands the
  // block to the data object, so it is not freed here.
  void hold(CLIPFORMAT cf, const QByteArray& b, DWORD tymed = TYMED_HGLOBAL) {
    FORMATETC f = fmt(cf, tymed);
    STGMEDIUM m;
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = block_of(b.constData(), static_cast<std::size_t>(b.size()));
    ASSERT_EQ(data->SetData(&f, &m, TRUE), S_OK);
  }
};

// Counts references, standing in for a stream or an owner.
class Counted final : public IUnknown {
 public:
  ULONG refs = 1;
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

}  // namespace

TEST(DataObject, GetDataHandsOutDuplicates) {
  Objects o;
  o.hold(CF_DIB, "first");
  o.hold(CF_DIB, "second");  // not merged; lookups find the first
  FORMATETC f = fmt(CF_DIB);
  // The second round would fail if the first had handed out the stored block itself, because the
  // receiver frees what it gets.
  for (int i = 0; i < 2; ++i) {
    STGMEDIUM m;
    ASSERT_EQ(o.data->GetData(&f, &m), S_OK);
    EXPECT_EQ(m.tymed, TYMED_HGLOBAL);
    EXPECT_EQ(bytes_of(m.hGlobal), QByteArray("first"));
    ReleaseStgMedium(&m);  // the object's own block stays valid for the next request
  }
  STGMEDIUM m;
  EXPECT_EQ(o.data->GetData(nullptr, &m), E_INVALIDARG);
  EXPECT_EQ(o.data->GetData(&f, nullptr), E_INVALIDARG);
}

TEST(DataObject, LookupResultsByAspectTymedAndFormat) {
  Objects o;
  o.hold(CF_DIB, "dib");
  // One shared tymed bit is enough for a match. On a mismatch GetData gives the same error each
  // time, while QueryGetData names the part that did not fit.
  const struct {
    FORMATETC want;
    HRESULT get, query;
  } cases[] = {
      {fmt(CF_DIB), S_OK, S_OK},
      {fmt(CF_DIB, TYMED_HGLOBAL | TYMED_ISTREAM), S_OK, S_OK},
      {fmt(CF_DIB, TYMED_HGLOBAL, DVASPECT_THUMBNAIL), DV_E_FORMATETC, DV_E_DVASPECT},
      {fmt(CF_DIB, TYMED_ISTREAM), DV_E_FORMATETC, DV_E_TYMED},
      {fmt(CF_UNICODETEXT), DV_E_FORMATETC, DV_E_FORMATETC},
  };
  for (const auto& c : cases) {
    STGMEDIUM m;
    EXPECT_EQ(o.data->GetData(&c.want, &m), c.get) << c.want.cfFormat << " " << c.want.tymed;
    ReleaseStgMedium(&m);
    EXPECT_EQ(o.data->QueryGetData(&c.want), c.query) << c.want.cfFormat << " " << c.want.tymed;
  }
  EXPECT_EQ(o.data->QueryGetData(nullptr), E_INVALIDARG);

  // The last examined format decides when none matches.
  o.hold(CF_UNICODETEXT, "t", TYMED_FILE);
  FORMATETC other = fmt(99);
  // Tymed is compared before the format number. The first entry fits in tymed and fails on the
  // number; the last one, filed under TYMED_FILE, already fails on tymed, and its answer stands.
  EXPECT_EQ(o.data->QueryGetData(&other), DV_E_TYMED);
  Objects empty;
  // With no entries to examine, the answer is the value the search starts with.
  EXPECT_EQ(empty.data->QueryGetData(&other), DV_E_TYMED);
}

TEST(DataObject, CopyRulesForKeptAndHandedOutMedia) {
  Counted stream, owner;
  {
    Objects o;
    FORMATETC f = fmt(CF_DIB, TYMED_ISTREAM);
    STGMEDIUM m;
    m.tymed = TYMED_ISTREAM;
    m.pstm = &stream;
    m.pUnkForRelease = &owner;
    // FALSE leaves the medium with the caller, so the object must take references of its own: each
    // count goes from 1 to 2, and GetData raises it to 3.
    ASSERT_EQ(o.data->SetData(&f, &m, FALSE), S_OK);  // copied: one more reference each
    EXPECT_EQ(stream.refs, 2u);
    EXPECT_EQ(owner.refs, 2u);
    STGMEDIUM out;
    ASSERT_EQ(o.data->GetData(&f, &out), S_OK);
    EXPECT_EQ(out.pstm, &stream);
    EXPECT_EQ(stream.refs, 3u);
    EXPECT_EQ(owner.refs, 3u);
    stream.Release();  // the stream the receiver got (pUnkForRelease frees nothing else)
    ReleaseStgMedium(&out);

    char16_t name[] = u"/tmp/a.bmp";
    FORMATETC ff = fmt(CF_UNICODETEXT, TYMED_FILE);
    STGMEDIUM fm;
    fm.tymed = TYMED_FILE;
    fm.lpszFileName = name;
    ASSERT_EQ(o.data->SetData(&ff, &fm, FALSE), S_OK);
    name[1] = u'X';  // the object kept its own copy
    STGMEDIUM fo;
    ASSERT_EQ(o.data->GetData(&ff, &fo), S_OK);
    EXPECT_EQ(std::u16string(fo.lpszFileName), u"/tmp/a.bmp");
    EXPECT_NE(fo.lpszFileName, name);
    ReleaseStgMedium(&fo);
  }
  // The destructor released what the object held: the medium's owner, not the stream.
  EXPECT_EQ(stream.refs, 2u);
  EXPECT_EQ(owner.refs, 1u);
}

TEST(DataObject, FixedAnswersAndReferences) {
  Objects o;
  FORMATETC f = fmt(CF_DIB), out{};
  STGMEDIUM m;
  EXPECT_EQ(o.data->GetDataHere(&f, &m), E_NOTIMPL);
  EXPECT_EQ(o.data->GetCanonicalFormatEtc(&f, &out), DATA_S_SAMEFORMATETC);
  EXPECT_EQ(o.data->GetCanonicalFormatEtc(&f, nullptr), E_INVALIDARG);
  EXPECT_EQ(o.data->SetData(nullptr, &m, TRUE), E_INVALIDARG);
  EXPECT_EQ(o.data->DAdvise(&f, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(o.data->EnumDAdvise(nullptr), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(o.data->DUnadvise(0), E_NOTIMPL);
  EXPECT_EQ(o.src->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);

  Objects other;
  // The pointer is never followed. It only has to be non-null, so that clearing it on refusal can
  // be seen.
  IEnumFORMATETC* e = reinterpret_cast<IEnumFORMATETC*>(other.data);  // any non-null value
  EXPECT_EQ(o.data->EnumFormatEtc(DATADIR_GET, nullptr), E_POINTER);
  EXPECT_EQ(o.data->EnumFormatEtc(DATADIR_SET, &e), E_NOTIMPL);
  EXPECT_EQ(e, nullptr);

  const struct {
    IUnknown* obj;
    const IID& own;
  } objs[] = {{o.data, IID_IDataObject}, {o.src, IID_IDropSource}};
  for (const auto& c : objs) {
    void* p = nullptr;
    EXPECT_EQ(c.obj->QueryInterface(IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, c.obj);
    EXPECT_EQ(c.obj->QueryInterface(c.own, &p), S_OK);
    // Two successful queries raised the count from 1 to 3, so the releases return 2 and then 1.
    EXPECT_EQ(c.obj->Release(), 2u);
    EXPECT_EQ(c.obj->Release(), 1u);
    // Any non-null value serves here: a refused query must set the pointer to null.
    p = &o;
    EXPECT_EQ(c.obj->QueryInterface(IID_IEnumFORMATETC, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(DropSource, EndsOnButtonUpCancelsOnEscape) {
  const struct {
    BOOL escape;
    DWORD keys;
    HRESULT answer;
    bool dropped;
  } cases[] = {
      {FALSE, MK_LBUTTON, S_OK, false},
      {FALSE, MK_RBUTTON, S_OK, false},
      {TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL, false},
      {TRUE, 0, DRAGDROP_S_CANCEL, false},
      {FALSE, 0x0004 /* shift only */, DRAGDROP_S_DROP, true},
  };
  for (const auto& c : cases) {
    auto* s = new CIDropSource;
    s->AddRef();
    EXPECT_EQ(s->QueryContinueDrag(c.escape, c.keys), c.answer) << c.escape << " " << c.keys;
    EXPECT_EQ(s->dropped(), c.dropped);
    s->Release();
  }
}

TEST(EnumFormats, NextSkipResetClone) {
  Objects one;
  one.hold(CF_DIB, "x");
  IEnumFORMATETC* e = nullptr;
  ASSERT_EQ(one.data->EnumFormatEtc(DATADIR_GET, &e), S_OK);
  FORMATETC got[4]{};
  ULONG n = 9;
  // The refused skip must not move the position, since the next call still gets the only entry.
  EXPECT_EQ(e->Skip(1), S_FALSE);  // skipping exactly to the end is refused
  EXPECT_EQ(e->Next(1, got, &n), S_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(got[0].cfFormat, CF_DIB);
  EXPECT_EQ(e->Next(1, got, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  // A return of 0 shows that EnumFormatEtc handed out exactly one reference.
  EXPECT_EQ(e->Release(), 0u);

  const FORMATETC three[] = {fmt(1), fmt(2), fmt(3)};
  CIEnumFORMATETC* t = CIEnumFORMATETC::make(three, 3);
  // make() returns an object with a count of 0, unlike EnumFormatEtc and Clone, so the reference
  // is taken by hand.
  t->AddRef();
  EXPECT_EQ(t->Next(4, got, &n), S_FALSE);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(t->Reset(), S_OK);
  // These three refused calls leave the index at 0. If one moved it, the skip below would not land
  // on the second format.
  EXPECT_EQ(t->Next(0, got, &n), S_FALSE);
  EXPECT_EQ(t->Next(2, got, nullptr), S_FALSE);  // more than one needs a fetched count
  EXPECT_EQ(t->Next(1, nullptr, &n), S_FALSE);
  EXPECT_EQ(t->Skip(1), S_OK);
  IEnumFORMATETC* c = nullptr;
  EXPECT_EQ(t->Clone(nullptr), E_POINTER);
  ASSERT_EQ(t->Clone(&c), S_OK);
  EXPECT_EQ(t->Next(2, got, &n), S_OK);
  // The original reads formats 2 and 3 and moves to the end, while the clone still stands at
  // format 2.
  EXPECT_EQ(got[1].cfFormat, 3);
  EXPECT_EQ(c->Next(1, got, nullptr), S_OK);  // the clone kept the index, and its own
  EXPECT_EQ(got[0].cfFormat, 2);
  EXPECT_EQ(c->Release(), 0u);
  EXPECT_EQ(t->Release(), 0u);
}

TEST(DragMime, FormatsTravelUnderTheirTypes) {
  const QString name = QStringLiteral("{C78DE6ED-FB98-41ee-B8B9-6B88E12B65FD}");
  const CLIPFORMAT frame = RegisterClipboardFormat(name);
  // Registered formats start at 0xC000, the same name gives the same number again, and an empty
  // name gives 0.
  EXPECT_GE(frame, 0xC000);
  EXPECT_EQ(RegisterClipboardFormat(name), frame);
  EXPECT_NE(RegisterClipboardFormat(QStringLiteral("other")), frame);
  EXPECT_EQ(RegisterClipboardFormat(QString()), 0);
  EXPECT_EQ(clipboard_format_mime(frame), QStringLiteral("application/x-kestrane-format-") + name);

  Dib d = make(3, 2, 8);
  noise(d, 8);
  const QByteArray dib(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size()));
  const QByteArray twelve(12, '\x07');
  Objects o;
  o.hold(frame, twelve);
  o.hold(CF_DIB, dib);
  // An entry that is not filed as a memory block is left out of the MIME data.
  o.hold(CF_UNICODETEXT, "skipped", TYMED_ISTREAM);
  std::unique_ptr<QMimeData> mime = mime_data_from(o.data);
  ASSERT_TRUE(mime);
  // Two usable entries give three types, because the bitmap travels both as a plain block and as a
  // BMP file.
  EXPECT_EQ(mime->formats().size(), 3);
  EXPECT_EQ(mime->data(clipboard_format_mime(frame)), twelve);
  EXPECT_EQ(mime->data(QStringLiteral("application/x-kestrane-dib")), dib);

  // Other programs get a BMP file that reads back to the same block.
  const QByteArray file = mime->data(QStringLiteral("image/bmp"));
  Dib back = dib_from_bmp_file(file.constData(), static_cast<std::size_t>(file.size()));
  EXPECT_EQ(bytes(back), bytes(d));
  back = dib_from_mime_data(mime.get());
  EXPECT_EQ(bytes(back), bytes(d));
  EXPECT_EQ(mime_data_from(nullptr), nullptr);
}

TEST(DragMime, DropsGoThroughTheValidator) {
  Dib d = make(4, 4, 24);
  // A complete clipboard block serves both halves: once whole, wrapped as a BMP file, and once cut
  // short.
  QByteArray bytes = dib_clipboard_bytes(d);
  QMimeData bmp_only;
  {
    Objects o;
    o.hold(CF_DIB, bytes);
    // The MIME data holds its own copy of the bytes, so it outlives the data object, which goes
    // away at the end of this block.
    bmp_only.setData(QStringLiteral("image/bmp"), mime_data_from(o.data)->data(QStringLiteral("image/bmp")));
  }
  EXPECT_EQ(dib_from_mime_data(&bmp_only).width(), 4);

  QMimeData cut;
  // The last five bytes belong to the 48 pixel bytes, so the header still parses and the size
  // check has to notice the loss.
  cut.setData(QStringLiteral("application/x-kestrane-dib"), bytes.left(bytes.size() - 5));
  DibError err = DibError::none;
  EXPECT_TRUE(dib_from_mime_data(&cut, &err).empty());
  EXPECT_EQ(err, DibError::truncated);
  QMimeData none;
  none.setText(QStringLiteral("not a bitmap"));
  EXPECT_TRUE(dib_from_mime_data(&none, &err).empty());
  // Data without a bitmap type reports empty, which tells it apart from a damaged bitmap.
  EXPECT_EQ(err, DibError::empty);
  EXPECT_TRUE(dib_from_mime_data(nullptr).empty());
}
