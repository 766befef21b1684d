// A simulated VXH808 opened by id for each test, closed after it.
#pragma once

#include "camera_sdk/include/quilmar.h"
#include "tests/camera_sdk/core/sim_fixture.h"

class OpenCamera : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    h_ = Quilmar_Open(u"0-1208");
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    SimFixture::TearDown();
  }
  // A secondary interface of the camera, or null.
  template <class I>
  I* query(const QuilmarGUID& iid) {
    void* p = nullptr;
    return SUCCEEDED(h_->QueryInterface(&iid, &p)) ? static_cast<I*>(p) : nullptr;
  }
  HQuilmar h_ = nullptr;
};
