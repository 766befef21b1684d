// A camera with IO lines, a sequencer and a UART as data: no model of the table has IO lines yet, so
// the IO sheet's pages are driven through this one.
#pragma once

#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "camera_panel/io_device.h"
#include "platform/base/wintypes.h"

namespace ktest {

class FakeIo : public kcam::IoDevice {
 public:
  // One accepted write as the page sent it, with the code it used.
  struct Write {
    std::uint32_t line, type;
    std::int32_t value;
  };
  // Tests fill this in beforehand to say what the camera reports for a line.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> values;  // (line, read code)
  std::vector<Write> writes;
  std::vector<std::pair<std::uint32_t, std::int32_t>> options;
  // Grows over the whole test; clearing writes does not touch it.
  std::vector<std::uint8_t> sent;
  std::deque<std::uint8_t> incoming;
  std::uint32_t lines = 4, expo_min = 100, expo_max = 1000000, real_expo = 5000;
  std::uint16_t gain_min = 100, gain_max = 5000, gain = 100;

  HRESULT IoControl(std::uint32_t line, std::uint32_t type, std::int32_t value, std::int32_t* out) override {
    if (line >= lines) return E_INVALIDARG;
    // Odd codes read and even ones write. Reading a value that was neither preset nor written
    // gives E_NOTIMPL and leaves *out as it was.
    if (type & 1) {
      auto it = values.find({line, type});
      if (it == values.end()) return E_NOTIMPL;
      *out = it->second;
      return S_OK;
    }
    writes.push_back({line, type, value});
    // A write is stored under the read code one below it, so what was written with code 4 is read
    // back with code 3.
    values[{line, type - 1}] = value;
    return S_OK;
  }
  // The third result is set to the minimum too, here 100; GainRange does the same.
  HRESULT ExpTimeRange(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) override {
    *a = expo_min, *b = expo_max, *c = expo_min;
    return S_OK;
  }
  HRESULT GainRange(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) override {
    *a = gain_min, *b = gain_max, *c = gain_min;
    return S_OK;
  }
  HRESULT RealExpoTime(std::uint32_t* us) override {
    *us = real_expo;
    return S_OK;
  }
  HRESULT ExpoGain(std::uint16_t* g) override {
    *g = gain;
    return S_OK;
  }
  HRESULT PutOption(std::uint32_t option, std::int32_t value) override {
    options.push_back({option, value});
    return S_OK;
  }
  HRESULT WriteUart(const std::uint8_t* data, std::uint32_t size) override {
    sent.insert(sent.end(), data, data + size);
    // The result is the number of bytes taken, not S_OK.
    return static_cast<HRESULT>(size);
  }
  HRESULT ReadUart(std::uint8_t* buffer, std::uint32_t size) override {
    std::uint32_t n = 0;
    // Hands out the oldest bytes first and removes them. An empty queue gives 0, which is still a
    // success.
    while (n < size && !incoming.empty()) {
      buffer[n++] = incoming.front();
      incoming.pop_front();
    }
    return static_cast<HRESULT>(n);
  }
  // The writes of one code, in order.
  std::vector<Write> of(std::uint32_t type) const {
    // Returns copies, so the result stays usable after a test clears writes.
    std::vector<Write> w;
    for (const Write& x : writes)
      if (x.type == type) w.push_back(x);
    return w;
  }
};

}  // namespace ktest
