// Camera names: written and read through a device object of their own, opened around one request.
#include "camera_sdk/core/name_record.h"

#include <cstring>

#include "camera_sdk/core/cusb.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/usb/camera_protocol.h"

namespace zorvik {

namespace proto = kusb::proto;

bool MakeNameRecord(const char* name, std::uint8_t record[192]) {
  const std::size_t n = ::strnlen(name, kNameMax + 1);
  if (n > kNameMax) return false;
  std::memset(record, 0, proto::kNameRecordSize);
  std::memcpy(record, proto::kNameMark, sizeof proto::kNameMark);
  std::memcpy(record + sizeof proto::kNameMark, name, n);
  return true;
}

HRESULT ParseNameRecord(const std::uint8_t record[192], char out[64]) {
  if (std::memcmp(record, proto::kNameMark, sizeof proto::kNameMark) != 0) return E_UNEXPECTED;
  const char* name = reinterpret_cast<const char*>(record + sizeof proto::kNameMark);
  if (name[0] == '\0') return S_FALSE;
  // The camera's bytes need not be terminated: at most 63 of them are kept.
  const std::size_t n = ::strnlen(name, kNameMax);
  std::memcpy(out, name, n);
  std::memset(out + n, 0, 64 - n);
  return S_OK;
}

}  // namespace zorvik

using namespace zorvik;

QUILMAR_API(HRESULT) Quilmar_put_Name(const char16_t* id, const char* name) {
  if (!id || !name) return E_INVALIDARG;
  std::uint8_t record[proto::kNameRecordSize];
  if (!MakeNameRecord(name, record)) return E_INVALIDARG;
  if (*id == u'!' || *id == u'$' || *id == u'&' || *id == u'@') ++id;
  CUsb dev(0, 0, nullptr, id);
  HRESULT hr = dev.OpenInternalHandle();
  if (FAILED(hr)) return hr;
  hr = dev.EepromWrite(0, record, sizeof record);
  dev.CloseInternalHandle();
  return hr;
}
extern "C" QUILMAR_EXPORT HRESULT DllputName(const char16_t* id, const char* name)
    __attribute__((alias("Quilmar_put_Name")));

QUILMAR_API(HRESULT) Quilmar_get_Name(const char16_t* id, char name[64]) {
  if (!id || !name) return E_INVALIDARG;
  CUsb dev(0, 0, nullptr, id);
  HRESULT hr = dev.OpenInternalHandle();
  if (FAILED(hr)) return hr;
  std::uint8_t record[proto::kNameRecordSize] = {};
  hr = dev.EepromRead(0, record, sizeof record);
  dev.CloseInternalHandle();
  if (FAILED(hr) || hr < static_cast<HRESULT>(sizeof record)) return E_NOTIMPL;
  return ParseNameRecord(record, name);
}
extern "C" QUILMAR_EXPORT HRESULT DllgetName(const char16_t* id, char name[64]) __attribute__((alias("Quilmar_get_Name")));
