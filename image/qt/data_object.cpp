/*
 * Carries pictures and other data blocks between Qt and Windows-style clipboard objects: format
 * ids, global memory blocks, reference-counted interfaces and a data object holding pairs of
 * format and medium. Going out, drag_block puts the bytes into a global block, gives it to a
 * CIDataObject, turns that into QMimeData and runs a QDrag. Coming in, dib_from_mime_data takes
 * the first form it knows and builds a Dib. Ownership follows the media: SetData can take one
 * over, GetData hands out copies, and ReleaseStgMedium gives one up. Registered format names are
 * shared by the whole process.
 */
#include "image/qt/data_object.h"

#include "image/qt/dib_qimage.h"

#include <QDrag>
#include <QHash>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kimage {

// ---- clipboard formats ---------------------------------------------------------------------

namespace {

// A two-way table: names[i] belongs to id 0xC000 + i, so entries may only be appended, or later
// ids would shift.
struct FormatNames {
  QHash<QString, CLIPFORMAT> ids;
  QList<QString> names;  // index = id - 0xC000
};
FormatNames& format_names() {
  static FormatNames n;
  return n;
}

}  // namespace

// Gives one id per name, the same on each call. Ids run up from 0xC000; after 0x4000 names the
// next would be 0x10000, past 16 bits, so the answer is 0, as for an empty name.
CLIPFORMAT RegisterClipboardFormat(const QString& name) {
  if (name.isEmpty()) return 0;
  FormatNames& n = format_names();
  if (auto it = n.ids.constFind(name); it != n.ids.constEnd()) return *it;
  if (n.names.size() >= 0x4000) return 0;
  const auto id = static_cast<CLIPFORMAT>(0xC000 + n.names.size());
  n.names.push_back(name);
  n.ids.insert(name, id);
  return id;
}

QString clipboard_format_mime(CLIPFORMAT cf) {
  if (cf == CF_DIB) return QStringLiteral("application/x-kestrane-dib");
  if (cf == CF_UNICODETEXT) return QStringLiteral("text/plain;charset=utf-16");
  const FormatNames& n = format_names();
  // The name goes into the type because the id depends on the order of registration and can differ
  // between two runs.
  if (cf >= 0xC000 && cf - 0xC000 < n.names.size())
    return QStringLiteral("application/x-kestrane-format-") + n.names[cf - 0xC000];
  return QStringLiteral("application/x-kestrane-cf-%1").arg(cf);
}

// ---- global blocks -------------------------------------------------------------------------

struct GlobalBlock {
  std::size_t size;
  void* bytes;
};

// The memory is zero-filled and the flags are ignored. A request for 0 bytes still gets one real
// byte, so GlobalLock has an address to give, while GlobalSize answers 0.
HGLOBAL GlobalAlloc(UINT, std::size_t bytes) {
  void* p = std::calloc(bytes ? bytes : 1, 1);
  if (!p) return nullptr;
  auto* h = new (std::nothrow) GlobalBlock{bytes, p};
  if (!h) std::free(p);
  return h;
}
// Blocks do not move and locks are not counted: the address holds until GlobalFree, whether or not
// GlobalUnlock was called.
void* GlobalLock(HGLOBAL h) { return h ? h->bytes : nullptr; }
bool GlobalUnlock(HGLOBAL h) { return h != nullptr; }
std::size_t GlobalSize(HGLOBAL h) { return h ? h->size : 0; }
HGLOBAL GlobalFree(HGLOBAL h) {
  if (h) {
    std::free(h->bytes);
    delete h;
  }
  return nullptr;
}

// ---- component model -----------------------------------------------------------------------

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDropSource = {0x00000121, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IEnumFORMATETC = {0x00000103, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

HGLOBAL OleDuplicateData(HGLOBAL source, CLIPFORMAT, UINT) {
  if (!source) return nullptr;
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, source->size);
  if (copy && source->size) std::memcpy(copy->bytes, source->bytes, source->size);
  return copy;
}

namespace {

// These kinds are all held as a GlobalBlock here, so copy_medium and ReleaseStgMedium treat them
// alike.
constexpr DWORD kGlobalKinds = TYMED_HGLOBAL | TYMED_GDI | TYMED_MFPICT | TYMED_ENHMF;

char16_t* duplicate_name(const char16_t* s) {
  if (!s) return nullptr;
  std::size_t n = 0;
  while (s[n]) ++n;
  auto* d = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (d) std::memcpy(d, s, (n + 1) * sizeof(char16_t));
  return d;
}

// The copy rules for a medium handed out or kept.
void copy_medium(const STGMEDIUM& from, CLIPFORMAT cf, STGMEDIUM* to) {
  to->tymed = from.tymed;
  to->hGlobal = nullptr;
  if (from.tymed & kGlobalKinds) {
    to->hGlobal = OleDuplicateData(from.hGlobal, cf, 0);
  } else if (from.tymed == TYMED_FILE) {
    to->lpszFileName = duplicate_name(from.lpszFileName);
  } else if (from.tymed == TYMED_ISTREAM || from.tymed == TYMED_ISTORAGE) {
    to->pstm = from.pstm;
    if (to->pstm) to->pstm->AddRef();
  }
  to->pUnkForRelease = from.pUnkForRelease;
  if (to->pUnkForRelease) to->pUnkForRelease->AddRef();
}

// The shared QueryInterface: an object answers to IUnknown and to its own interface, and the
// caller then owes one Release. For another id the output is nulled, so no stale pointer remains.
template <class T>
HRESULT query(T* self, const IID& own, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == own) {
    *out = self;
    self->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

// Frees the data according to its kind. The reset to TYMED_NULL at the end makes a second call on
// the same medium do nothing.
void ReleaseStgMedium(STGMEDIUM* m) {
  if (!m) return;
  if (m->pUnkForRelease) {
    m->pUnkForRelease->Release();  // the owner frees the data
  } else if (m->tymed & kGlobalKinds) {
    GlobalFree(m->hGlobal);
  } else if (m->tymed == TYMED_FILE) {
    std::free(m->lpszFileName);
  } else if ((m->tymed == TYMED_ISTREAM || m->tymed == TYMED_ISTORAGE) && m->pstm) {
    m->pstm->Release();
  }
  m->tymed = TYMED_NULL;
  m->hGlobal = nullptr;
  m->pUnkForRelease = nullptr;
}

// ---- CIDropSource --------------------------------------------------------------------------

HRESULT CIDropSource::QueryInterface(const IID& iid, void** out) { return query(this, IID_IDropSource, iid, out); }
ULONG CIDropSource::AddRef() { return ++refs_; }
// The count is kept in n because refs_ no longer exists after delete this. Code that creates such
// an object calls AddRef once, then hands that reference over or releases it.
ULONG CIDropSource::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}
// Escape is tested first, so it wins even when the buttons are already up. The drop comes once
// neither the left nor the right button is down.
HRESULT CIDropSource::QueryContinueDrag(BOOL escape_pressed, DWORD key_state) {
  if (escape_pressed) return DRAGDROP_S_CANCEL;
  if (!(key_state & (MK_LBUTTON | MK_RBUTTON))) {
    dropped_ = 1;
    return DRAGDROP_S_DROP;
  }
  return S_OK;
}
HRESULT CIDropSource::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

// ---- CIEnumFORMATETC -----------------------------------------------------------------------

CIEnumFORMATETC* CIEnumFORMATETC::make(const FORMATETC* formats, std::size_t count, ULONG index) {
  auto* e = new (std::nothrow) CIEnumFORMATETC;
  if (!e) return nullptr;
  try {
    e->formats_.assign(formats, formats + count);
  } catch (const std::bad_alloc&) {
    delete e;
    return nullptr;
  }
  e->index_ = index;
  return e;
}
HRESULT CIEnumFORMATETC::QueryInterface(const IID& iid, void** out) {
  return query(this, IID_IEnumFORMATETC, iid, out);
}
ULONG CIEnumFORMATETC::AddRef() { return ++refs_; }
ULONG CIEnumFORMATETC::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}
// fetched may be null only when count is 1. With 3 formats and index_ at 2, asking for 2 stores
// one, sets fetched to 1 and answers S_FALSE, so S_FALSE does not mean that nothing was stored.
HRESULT CIEnumFORMATETC::Next(ULONG count, FORMATETC* out, ULONG* fetched) {
  if (fetched) *fetched = 0;
  if (count == 0 || !out || index_ >= formats_.size() || (!fetched && count != 1)) return S_FALSE;
  ULONG n = 0;
  while (n < count && index_ < formats_.size()) out[n++] = formats_[index_++];
  if (fetched) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}
HRESULT CIEnumFORMATETC::Skip(ULONG count) {
  if (std::size_t{index_} + count >= formats_.size()) return S_FALSE;
  index_ += count;
  return S_OK;
}
HRESULT CIEnumFORMATETC::Reset() {
  index_ = 0;
  return S_OK;
}
HRESULT CIEnumFORMATETC::Clone(IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  CIEnumFORMATETC* e = make(formats_.data(), formats_.size(), index_);
  *out = e;
  if (!e) return E_OUTOFMEMORY;
  e->AddRef();
  return S_OK;
}

// ---- CIDataObject --------------------------------------------------------------------------

CIDataObject::~CIDataObject() {
  for (auto& m : media_) ReleaseStgMedium(m.get());
}
HRESULT CIDataObject::QueryInterface(const IID& iid, void** out) { return query(this, IID_IDataObject, iid, out); }
ULONG CIDataObject::AddRef() { return ++refs_; }
ULONG CIDataObject::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// The first stored entry that shares a medium kind and equals both aspect and format wins. The
// caller gets a copy to end with ReleaseStgMedium, and the stored medium stays here.
HRESULT CIDataObject::GetData(const FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_INVALIDARG;
  medium->hGlobal = nullptr;
  for (std::size_t i = 0; i < formats_.size(); ++i) {
    const FORMATETC& f = *formats_[i];
    if ((f.tymed & format->tymed) && f.dwAspect == format->dwAspect && f.cfFormat == format->cfFormat) {
      copy_medium(*media_[i], f.cfFormat, medium);
      return S_OK;
    }
  }
  return DV_E_FORMATETC;
}

HRESULT CIDataObject::GetDataHere(const FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

// A refusal reflects the last entry compared: DV_E_FORMATETC if its medium kind fitted, DV_E_TYMED
// if not. An object with no entries answers DV_E_TYMED.
HRESULT CIDataObject::QueryGetData(const FORMATETC* format) {
  if (!format) return E_INVALIDARG;
  if (!(format->dwAspect & DVASPECT_CONTENT)) return DV_E_DVASPECT;
  HRESULT answer = DV_E_TYMED;
  for (const auto& f : formats_) {
    if (f->tymed & format->tymed) {
      if (f->cfFormat == format->cfFormat) return S_OK;
      answer = DV_E_FORMATETC;
    } else {
      answer = DV_E_TYMED;
    }
  }
  return answer;
}

HRESULT CIDataObject::GetCanonicalFormatEtc(const FORMATETC*, FORMATETC* out) {
  return out ? DATA_S_SAMEFORMATETC : E_INVALIDARG;
}

HRESULT CIDataObject::SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || !medium) return E_INVALIDARG;
  auto f = std::unique_ptr<FORMATETC>(new (std::nothrow) FORMATETC(*format));
  auto m = std::unique_ptr<STGMEDIUM>(new (std::nothrow) STGMEDIUM);
  if (!f || !m) return E_OUTOFMEMORY;
  try {
    // Room in both lists is made before the medium is taken over, so the push_backs below cannot
    // fail. That keeps formats_[i] and media_[i] paired, and after an error the medium still
    // belongs to the caller.
    formats_.reserve(formats_.size() + 1);
    media_.reserve(media_.size() + 1);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (release) *m = *medium;  // ours to free from now on
  else copy_medium(*medium, format->cfFormat, m.get());
  formats_.push_back(std::move(f));
  media_.push_back(std::move(m));
  return S_OK;
}

// The enumerator gets its own copy of the list, so a later SetData does not disturb a walk in
// progress. It comes with one reference, which the caller releases.
HRESULT CIDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (direction != DATADIR_GET) return E_NOTIMPL;
  std::vector<FORMATETC> copies;
  try {
    copies.reserve(formats_.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (const auto& f : formats_) copies.push_back(*f);
  CIEnumFORMATETC* e = CIEnumFORMATETC::make(copies.data(), copies.size());
  if (!e) return E_OUTOFMEMORY;
  e->AddRef();
  *out = e;
  return S_OK;
}

HRESULT CIDataObject::DAdvise(FORMATETC*, DWORD, IUnknown*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT CIDataObject::DUnadvise(DWORD) { return E_NOTIMPL; }
HRESULT CIDataObject::EnumDAdvise(IUnknown**) { return OLE_E_ADVISENOTSUPPORTED; }

// ---- Qt side -------------------------------------------------------------------------------

namespace {

QByteArray bmp_file(const QByteArray& dib) {
  // The normalised block, so bfOffBits is exact whatever the source header was.
  Dib valid = dib_from_outside(dib.constData(), static_cast<std::size_t>(dib.size()));
  if (!valid) return {};
  // The offset to the pixels counts the file header, the info header and the colour table: 14 + 40
  // + 1024 = 1078 for a 40-byte header and 256 entries. BITMAPFILEHEADER has to be packed to 14
  // bytes to agree with this.
  const std::size_t off = 14 + static_cast<std::size_t>(dib_bits(&valid) - valid.data());
  BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(14 + valid.size()), 0, 0, static_cast<DWORD>(off)};
  QByteArray out(reinterpret_cast<const char*>(&fh), sizeof fh);
  out.append(reinterpret_cast<const char*>(valid.data()), static_cast<qsizetype>(valid.size()));
  return out;
}

}  // namespace

// Copies out each entry offered as global memory, keeping the first of each type. A null object
// gives null, but a refused enumeration gives an empty QMimeData.
std::unique_ptr<QMimeData> mime_data_from(IDataObject* data) {
  if (!data) return nullptr;
  auto mime = std::make_unique<QMimeData>();
  IEnumFORMATETC* e = nullptr;
  if (data->EnumFormatEtc(DATADIR_GET, &e) != S_OK) return mime;
  FORMATETC f;
  ULONG got = 0;
  while (e->Next(1, &f, &got) == S_OK) {
    if (!(f.tymed & TYMED_HGLOBAL)) continue;
    FORMATETC want = f;
    want.tymed = TYMED_HGLOBAL;
    STGMEDIUM m;
    if (data->GetData(&want, &m) != S_OK) continue;
    const QString type = clipboard_format_mime(f.cfFormat);
    if (m.tymed == TYMED_HGLOBAL && m.hGlobal && !mime->hasFormat(type)) {
      const QByteArray bytes(static_cast<const char*>(GlobalLock(m.hGlobal)),
                             static_cast<qsizetype>(GlobalSize(m.hGlobal)));
      GlobalUnlock(m.hGlobal);
      mime->setData(type, bytes);
      // CF_DIB is offered a second time as a bitmap file, for programs that do not know the
      // private type. If bmp_file refuses the block, only the raw bytes are offered.
      if (f.cfFormat == CF_DIB) {
        const QByteArray file = bmp_file(bytes);
        if (!file.isEmpty()) mime->setData(QStringLiteral("image/bmp"), file);
      }
    }
    ReleaseStgMedium(&m);
  }
  e->Release();
  return mime;
}

// The private block is preferred, then a bitmap file, then other image types. Whichever of the
// first two is present decides: if its bytes are refused, the later forms are not tried.
Dib dib_from_mime_data(const QMimeData* mime, DibError* err) {
  if (mime) {
    const QString own = clipboard_format_mime(CF_DIB);
    if (mime->hasFormat(own)) {
      const QByteArray b = mime->data(own);
      return dib_from_outside(b.constData(), static_cast<std::size_t>(b.size()), err);
    }
    if (mime->hasFormat(QStringLiteral("image/bmp"))) {
      const QByteArray b = mime->data(QStringLiteral("image/bmp"));
      return dib_from_bmp_file(b.constData(), static_cast<std::size_t>(b.size()), err);
    }
    // Other programs offer their pictures as image types (Qt's decoders read them, within their
    // allocation limit); in a drop from another process Qt gathers those under its image type.
    QImage image;
    if (mime->hasImage()) image = qvariant_cast<QImage>(mime->imageData());
    for (const QString& f : mime->formats()) {
      if (!image.isNull()) break;
      if (f.startsWith(QLatin1String("image/"))) image = QImage::fromData(mime->data(f));
    }
    if (!image.isNull()) {
      Dib dib = dib_from_qimage(image);
      if (err) *err = dib.empty() ? DibError::out_of_memory : DibError::none;
      return dib;
    }
  }
  if (err) *err = DibError::empty;
  return {};
}

// Looks only at the types on offer and decodes nothing, so true does not promise that
// dib_from_mime_data will yield a picture.
bool mime_has_bitmap(const QMimeData* mime) {
  if (!mime) return false;
  if (mime->hasFormat(clipboard_format_mime(CF_DIB)) || mime->hasImage()) return true;
  for (const QString& f : mime->formats())
    if (f.startsWith(QLatin1String("image/"))) return true;
  return false;
}

DWORD drag_dib(QObject* source, const Dib& dib) {
  if (dib.empty()) return DROPEFFECT_NONE;
  return drag_block(source, CF_DIB, dib.data(), dib.size(), DROPEFFECT_COPY);
}

// Runs a whole drag and returns when it is over, with the effect the target took or
// DROPEFFECT_NONE. The bytes are copied before the drag starts, so the caller keeps its buffer.
DWORD drag_block(QObject* source, CLIPFORMAT cf, const void* bytes, std::size_t size, DWORD allowed) {
  if (!source || !bytes || !size || !(allowed & (DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK)))
    return DROPEFFECT_NONE;
  auto* drop = new CIDropSource;
  drop->AddRef();
  auto* data = new CIDataObject(drop);
  data->AddRef();
  DWORD effect = DROPEFFECT_NONE;
  if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size)) {
    std::memcpy(GlobalLock(block), bytes, size);
    GlobalUnlock(block);
    FORMATETC f{cf, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m;
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = block;
    // TRUE makes the data object the owner of the block, but only on success; after a failure it
    // has to be freed here.
    if (data->SetData(&f, &m, TRUE) != S_OK) {
      GlobalFree(block);
    } else if (std::unique_ptr<QMimeData> mime = mime_data_from(data)) {
      Qt::DropActions actions;
      if (allowed & DROPEFFECT_COPY) actions |= Qt::CopyAction;
      if (allowed & DROPEFFECT_MOVE) actions |= Qt::MoveAction;
      if (allowed & DROPEFFECT_LINK) actions |= Qt::LinkAction;
      // Qt's loop ends the drag as the drop source would: button up drops, Escape cancels.
      auto* drag = new QDrag(source);
      // QDrag takes over the mime data, hence release(). It holds its own copy of the bytes, so
      // the drop does not read from data.
      drag->setMimeData(mime.release());
      switch (drag->exec(actions, (allowed & DROPEFFECT_COPY) ? Qt::CopyAction : Qt::IgnoreAction)) {
        case Qt::CopyAction: effect = DROPEFFECT_COPY; break;
        case Qt::MoveAction: effect = DROPEFFECT_MOVE; break;
        case Qt::LinkAction: effect = DROPEFFECT_LINK; break;
        default: break;
      }
      drag->deleteLater();
    }
  }
  data->Release();
  drop->Release();
  return effect;
}

}  // namespace kimage
