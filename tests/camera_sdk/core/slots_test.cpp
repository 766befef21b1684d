// Callers reach the operations by position: the interface tables keep their slot order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "camera_sdk/include/quilmar.h"

namespace {

// Turns a pointer to a virtual method into that method's index in its interface's table. The
// result means something only for virtual methods, since a pointer to a non-virtual one holds a
// code address instead.
template <class M>
long slot(M m) {
  // Itanium ABI: a pointer to a virtual member holds 1 + the byte offset in the table.
  std::uintptr_t v = 0;
  // A member pointer is wider than one word, so only its first word, the one with the table
  // offset, is copied.
  std::memcpy(&v, &m, sizeof v);
  // With 8-byte pointers, Release at byte offset 16 is held as 17, and (17 - 1) / 8 gives slot 2.
  return static_cast<long>((v - 1) / sizeof(void*));
}

// The checked methods are spread over the table, so inserting or removing one shifts those after
// it: a method added ahead of put_Contrast would move it from 40 to 41.
TEST(Slots, IQuilmarOperationsKeepTheirPositions) {
  EXPECT_EQ(slot(&IQuilmar::QueryInterface), 0);
  EXPECT_EQ(slot(&IQuilmar::Release), 2);
  EXPECT_EQ(slot(&IQuilmar::put_Size), 3);
  EXPECT_EQ(slot(&IQuilmar::put_ExpoCallback), 9);
  EXPECT_EQ(slot(&IQuilmar::get_VignetEnable), 20);
  EXPECT_EQ(slot(&IQuilmar::get_Saturation), 30);
  EXPECT_EQ(slot(&IQuilmar::put_Contrast), 40);
  EXPECT_EQ(slot(&IQuilmar::get_Speed), 50);
  EXPECT_EQ(slot(&IQuilmar::put_ChromeCallback), 56);
  EXPECT_EQ(slot(&IQuilmar::get_Resolution), 60);
  EXPECT_EQ(slot(&IQuilmar::put_AEAuxRect), 70);
  EXPECT_EQ(slot(&IQuilmar::get_Temperature), 78);
  EXPECT_EQ(slot(&IQuilmar::put_Roi), 80);
  EXPECT_EQ(slot(&IQuilmar::get_PixelSize), 90);
  EXPECT_EQ(slot(&IQuilmar::put_Option), 93);
  EXPECT_EQ(slot(&IQuilmar::get_BlackBalance), 100);
  EXPECT_EQ(slot(&IQuilmar::DfcOnePush), 110);
  EXPECT_EQ(slot(&IQuilmar::Flush), 115);
  EXPECT_EQ(slot(&IQuilmar::write_EEPROM), 120);
  EXPECT_EQ(slot(&IQuilmar::get_MaxAutoExpoTimeAGain), 130);
  EXPECT_EQ(slot(&IQuilmar::Start), 137);
  EXPECT_EQ(slot(&IQuilmar::Close), 139);
  EXPECT_EQ(slot(&IQuilmar::Snap), 140);
  EXPECT_EQ(slot(&IQuilmar::FreeImage), 150);
  EXPECT_EQ(slot(&IQuilmar::get_RawFormat), 155);
  EXPECT_EQ(slot(&IQuilmar::put_Demosaic), 160);
  EXPECT_EQ(slot(&IQuilmar::JtagRead), 170);
  EXPECT_EQ(slot(&IQuilmar::VenReq), 172);
  EXPECT_EQ(slot(&IQuilmar::ProgramDevice), 175);
}

// Each interface counts from its own table, where IUnknown takes slots 0 to 2, so its own methods
// begin at 3.
TEST(Slots, SecondaryInterfacesContinueAfterIUnknown) {
  EXPECT_EQ(slot(&IQuilmarStillImage::put_StillSize), 3);
  EXPECT_EQ(slot(&IQuilmarStillImage::get_StillResolution), 8);
  EXPECT_EQ(slot(&IQuilmarSerialNumber::get_ModelName), 4);
  EXPECT_EQ(slot(&IQuilmarInternal::get_ModeTime), 8);
  EXPECT_EQ(slot(&IQuilmarProcessFlag::get_ProcessFlag), 4);
  EXPECT_EQ(slot(&IQuilmarPreset::put_Presets), 9);
  EXPECT_EQ(slot(&IQuilmarInternalInternal::get_ModelInfo), 7);
  EXPECT_EQ(slot(&IQuilmarVersion::get_Revision), 7);
  EXPECT_EQ(slot(&IQuilmarST4::PlusGuideState), 4);
}

TEST(Records, SizesAndOffsets) {
  EXPECT_EQ(sizeof(QuilmarDeviceV2), 264u);
  // The offsets 128 and 256 leave 128 bytes for id, and the size of 264 leaves 8 from model to the
  // end.
  EXPECT_EQ(offsetof(QuilmarDeviceV2, id), 128u);
  EXPECT_EQ(offsetof(QuilmarDeviceV2, model), 256u);
  EXPECT_EQ(sizeof(QuilmarModelInfoV2), 176u);
  EXPECT_EQ(offsetof(QuilmarModelInfoV2, flag), 8u);
  EXPECT_EQ(offsetof(QuilmarModelInfoV2, xpixsz), 36u);
  EXPECT_EQ(offsetof(QuilmarModelInfoV2, res), 44u);
  EXPECT_EQ(sizeof(QuilmarModelInfoV1), 152u);
  EXPECT_EQ(sizeof(QuilmarFrameInfoV2), 24u);
  EXPECT_EQ(offsetof(QuilmarFrameInfoV2, timestamp), 16u);
}

}  // namespace
