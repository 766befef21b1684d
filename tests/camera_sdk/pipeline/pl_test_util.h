// Contexts of the pipeline for tests: made from a few parameters, freed by a unique pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "camera_sdk/pipeline/pl_context.h"
#include "tests/support/test_files.h"

namespace pltest {

using namespace zorvik;

// A unique pointer skips its deleter when it is null, so PL_Fini gets no null pointer from here.
struct Fini8 {
  void operator()(PLContext8* c) const { PL_Fini(c); }
};
struct Fini16 {
  void operator()(PLContext16* c) const { PL_Fini(c); }
};
using Ctx8 = std::unique_ptr<PLContext8, Fini8>;
using Ctx16 = std::unique_ptr<PLContext16, Fini16>;

// Params stores pointers to these arrays, so they must outlive the contexts made from it.
inline const std::uint16_t kGain[3] = {100, 5000, 100};
inline const std::uint32_t kTime[3] = {100, 15000000, 10000};

// Output, frame and maximum sizes start out equal; a test that needs them to differ changes the
// result before making a context.
inline PLInitParams Params(int w, int h, bool colour = true, int outputFormat = 0) {
  PLInitParams p;
  p.outputWidth = p.frameWidth = p.maxWidth = w;
  p.outputHeight = p.frameHeight = p.maxHeight = h;
  p.color = colour ? 1 : 0;
  p.outputFormat = outputFormat;
  p.bayerType = 1;
  p.gainRange = kGain;
  p.timeRange = kTime;
  return p;
}

// One writable table shared by the callers: a change through the pointer reaches later contexts
// too.
inline std::uint8_t* Formats12() {
  static std::uint8_t f[12] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return f;
}

inline Ctx8 Make8(const PLInitParams& p) { return Ctx8(PL_Init8(p)); }
// Taken by value, so filling in the table leaves the caller's parameters alone.
inline Ctx16 Make16(PLInitParams p) {
  if (!p.formats) p.formats = Formats12();
  return Ctx16(PL_Init16(p));
}

// maxValue is included. A fixed seed repeats the samples, and drawing as unsigned avoids a
// byte-sized distribution, which the standard does not allow.
template <typename T>
std::vector<T> Random(std::size_t n, unsigned maxValue, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<unsigned> d(0, maxValue);
  std::vector<T> v(n);
  for (auto& x : v) x = static_cast<T>(d(rng));
  return v;
}

// A private settings store that the pipeline reads and writes, with one camera key.
class RegistryTest : public ktest::ProfileStoreTest {
 protected:
  RegistryTest(const std::string& name, const char16_t* key) : ProfileStoreTest(name), key_(key) {}
  void SetUp() override {
    ProfileStoreTest::SetUp();
    SetPipelineRegistry(registry_.get());
  }
  void TearDown() override {
    // Detached before the base class takes the store down.
    SetPipelineRegistry(nullptr);
    ProfileStoreTest::TearDown();
  }
  void Put(const char16_t* name, std::uint32_t v) { registry_->set_dword(kbase::Hive::CurrentUser, key_, name, v); }
  std::optional<DWORD> Get(const char16_t* name) { return registry_->get_dword(kbase::Hive::CurrentUser, key_, name); }
  // Kept as a pointer, so the key text must outlive the fixture.
  const char16_t* key_;
};

}  // namespace pltest
