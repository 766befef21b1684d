// Drag source objects (data object, drop source, format enumerator) with the result codes of the
// component model the callers expect, carried over to Qt's QMimeData for the actual drag.
#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <memory>
#include <vector>

#include "image/dib.h"
#include "image/dib_outside.h"
#include "platform/base/wintypes.h"

class QObject;

namespace kimage {

// ---- clipboard formats ---------------------------------------------------------------------
using CLIPFORMAT = WORD;
inline constexpr CLIPFORMAT CF_DIB = 8;
inline constexpr CLIPFORMAT CF_UNICODETEXT = 13;

// The number of a named format, from 0xC000 up; the same name always gives the same number. 0 for
// an empty name.
CLIPFORMAT RegisterClipboardFormat(const QString& name);
// The MIME type that carries a format in drags and on the clipboard:
//   CF_DIB          "application/x-kestrane-dib" (the packed DIB, no file header)
//   CF_UNICODETEXT  "text/plain;charset=utf-16"
//   named formats   "application/x-kestrane-format-" + name
//   other numbers   "application/x-kestrane-cf-" + number
QString clipboard_format_mime(CLIPFORMAT cf);

// ---- global blocks -------------------------------------------------------------------------
// Stands in for a movable global memory block: a byte array with its size.
struct GlobalBlock;
using HGLOBAL = GlobalBlock*;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);  // always zero-filled; null on no memory
void* GlobalLock(HGLOBAL h);                         // the bytes; null for null
bool GlobalUnlock(HGLOBAL h);
std::size_t GlobalSize(HGLOBAL h);
HGLOBAL GlobalFree(HGLOBAL h);  // null

// ---- component model -----------------------------------------------------------------------
using IID = GUID;
extern const IID IID_IUnknown;
extern const IID IID_IDataObject;
extern const IID IID_IDropSource;
extern const IID IID_IEnumFORMATETC;

inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
inline constexpr HRESULT DV_E_TYMED = static_cast<HRESULT>(0x80040069u);
inline constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006Bu);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u);
inline constexpr HRESULT DATA_S_SAMEFORMATETC = 0x00040130;
inline constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
inline constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;

inline constexpr DWORD TYMED_NULL = 0, TYMED_HGLOBAL = 1, TYMED_FILE = 2, TYMED_ISTREAM = 4, TYMED_ISTORAGE = 8,
                       TYMED_GDI = 16, TYMED_MFPICT = 32, TYMED_ENHMF = 64;
inline constexpr DWORD DVASPECT_CONTENT = 1, DVASPECT_THUMBNAIL = 2, DVASPECT_ICON = 4, DVASPECT_DOCPRINT = 8;
inline constexpr DWORD DATADIR_GET = 1, DATADIR_SET = 2;
inline constexpr DWORD MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002;
inline constexpr DWORD DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

struct FORMATETC {
  CLIPFORMAT cfFormat;
  void* ptd;  // target device: always null here
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

// The GDI, picture and enhanced-metafile kinds hold global blocks too: there are no other
// handles on this platform. A file name is a malloc'd, zero-terminated UTF-16 text.
struct STGMEDIUM {
  DWORD tymed = TYMED_NULL;
  union {
    HGLOBAL hGlobal;
    char16_t* lpszFileName;
    IUnknown* pstm;
    IUnknown* pstg;
  };
  IUnknown* pUnkForRelease = nullptr;
  STGMEDIUM() : hGlobal(nullptr) {}
};

// A copy of a handle for `cf`: a byte copy of a global block; null for null or no memory.
HGLOBAL OleDuplicateData(HGLOBAL source, CLIPFORMAT cf, UINT flags);
// Frees what the medium holds (or releases pUnkForRelease instead) and clears it.
void ReleaseStgMedium(STGMEDIUM* medium);

class IEnumFORMATETC : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, FORMATETC* out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC** out) = 0;
};

class IDataObject : public IUnknown {
 public:
  virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(const FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(const FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IUnknown* sink, DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(IUnknown** out) = 0;
};

class IDropSource : public IUnknown {
 public:
  virtual HRESULT QueryContinueDrag(BOOL escape_pressed, DWORD key_state) = 0;
  virtual HRESULT GiveFeedback(DWORD effect) = 0;
};

// ---- the three classes ---------------------------------------------------------------------
// Counts start at 0: the creator adds the first reference. UI thread only.

class CIDropSource final : public IDropSource {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT QueryContinueDrag(BOOL escape_pressed, DWORD key_state) override;
  HRESULT GiveFeedback(DWORD effect) override;
  bool dropped() const { return dropped_ != 0; }

 private:
  ~CIDropSource() override = default;
  ULONG refs_ = 0;
  DWORD dropped_ = 0;
};

class CIEnumFORMATETC final : public IEnumFORMATETC {
 public:
  // Null when memory runs out.
  static CIEnumFORMATETC* make(const FORMATETC* formats, std::size_t count, ULONG index = 0);
  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Next(ULONG count, FORMATETC* out, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumFORMATETC** out) override;

 private:
  CIEnumFORMATETC() = default;
  ~CIEnumFORMATETC() override = default;
  ULONG refs_ = 0;
  ULONG index_ = 0;
  std::vector<FORMATETC> formats_;
};

class CIDataObject final : public IDataObject {
 public:
  explicit CIDataObject(CIDropSource*) {}
  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT QueryGetData(const FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(const FORMATETC* in, FORMATETC* out) override;
  HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  HRESULT DAdvise(FORMATETC* format, DWORD flags, IUnknown* sink, DWORD* connection) override;
  HRESULT DUnadvise(DWORD connection) override;
  HRESULT EnumDAdvise(IUnknown** out) override;

 private:
  ~CIDataObject() override;
  ULONG refs_ = 0;
  std::vector<std::unique_ptr<FORMATETC>> formats_;
  std::vector<std::unique_ptr<STGMEDIUM>> media_;  // medium i belongs to format i
};

// ---- Qt side -------------------------------------------------------------------------------

// Every format the object gives as a global block, under its MIME type; a CF_DIB block is also
// offered as "image/bmp" (a BMP file) for other programs. Null for null.
std::unique_ptr<QMimeData> mime_data_from(IDataObject* data);

// The bitmap of a drop or paste, always through the outside-bitmap validator: the packed DIB
// type first, then "image/bmp", then any other picture another program offers (PNG, JPEG, ...),
// decoded and made a 24-bit or grey Dib. Empty with *err set when none is there or the bytes fail.
Dib dib_from_mime_data(const QMimeData* mime, DibError* err = nullptr);
// Whether the data offers a bitmap dib_from_mime_data may take (it is not decoded here).
bool mime_has_bitmap(const QMimeData* mime);

// Drags a byte copy of the Dib out of `source` as CF_DIB and waits for the drag to end (Qt's drag
// loop: releasing the button drops, Escape cancels). DROPEFFECT_COPY when it was dropped.
DWORD drag_dib(QObject* source, const Dib& dib);
// Drags a copy of `size` bytes out of `source` as one block of the format `cf`, offering the drop
// effects `allowed` (DROPEFFECT_* bits), and waits for the drag to end. The effect the target
// chose, DROPEFFECT_NONE when nothing took it.
DWORD drag_block(QObject* source, CLIPFORMAT cf, const void* bytes, std::size_t size, DWORD allowed);

}  // namespace kimage
