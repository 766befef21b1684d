// Programming the camera's flash FPGA against the simulated camera's scripted JTAG bridge.
#include <algorithm>
#include <cstring>
#include <vector>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/programming.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/usb/camera_protocol.h"
#include "tests/camera_sdk/device/open_camera.h"

namespace {

namespace proto = kusb::proto;
namespace jtag = kusb::proto::jtag;
using zorvik::JtagPlayer;

// Recipe for build(). The defaults make an image the simulated camera accepts: components of 3 and
// 2 frames, five program frames in all, and an erase that covers component 1 alone, three frames.
// Tests change single fields and build again, so that the block offsets, the size field and the
// CRC follow the change.
struct ImageSpec {
  std::vector<std::uint32_t> components = {3, 2};  // frames of each program component
  std::uint16_t eraseComponents = 1;               // M = E: the erase covers components 1..E
  bool userKey = false;
  // Both go into the header. The mask has the top four bits clear, which hold the version in a
  // JTAG IDCODE.
  std::uint32_t idcode = 0x1F8101CF, mask = 0x0FFFFFFF;
  std::uint8_t seed = 1;  // varies the frame data
  const char* signature = "G5M-";
};

// Stores v low byte first over bytes that already exist; b does not grow, so at + 4 must not pass
// b.size(). A size of 231 becomes E7 00 00 00.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Serves both sides of the unlock: block 6 of a keyed image and the user key of the scripted
// device. They match unless a test changes one of the copies.
constexpr std::uint8_t kKey[32] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                                   0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5,
                                   0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};

// A programming image: header, block table, blocks 5 (sizes), 6 (user key), 8 and 9, CRC.
struct Image {
  std::vector<std::uint8_t> bytes;
  // Kept apart from bytes so that a test can compare the design the camera recorded with exactly
  // the data of one block.
  std::vector<std::uint8_t> program, erase;  // the frame data of blocks 8 and 9
};

// With the default spec the header takes 64 bytes and the three table entries 27, so block 5
// starts at 91, block 8 at 101 and block 9 at 181; the CRC sits at 229 and the image is 231 bytes
// long.
Image build(const ImageSpec& s) {
  constexpr std::size_t kHeader = 64;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> blocks;
  // The erase may reach past the program components, and block 5 needs a size for each component
  // that either pass uses. One without a program entry counts as a single frame.
  const std::size_t count = std::max<std::size_t>(s.components.size(), s.eraseComponents);
  // Frame counts are packed as 22-bit fields without padding, followed by four zero bytes. Two
  // components need 44 bits, rounded up to 6 bytes, so the block has 10.
  std::vector<std::uint8_t> sizes((22 * count + 7) / 8 + 4, 0);
  std::uint32_t eraseFrames = 0;
  for (std::size_t c = 0; c < count; ++c) {
    const std::uint32_t frames = c < s.components.size() ? s.components[c] : 1;
    if (c < s.eraseComponents) eraseFrames += frames;
    // Fields run from the lowest bit up and may cross bytes. The second component's count of 2 has
    // bit 1 set, which is bit 23 of the block: 0x80 in byte 2.
    for (int bit = 0; bit < 22; ++bit)
      if ((frames >> bit) & 1) sizes[(22 * c + bit) / 8] |= static_cast<std::uint8_t>(1u << ((22 * c + bit) % 8));
  }
  Image img;
  std::uint32_t programFrames = 0;
  for (std::uint32_t f : s.components) programFrames += f;
  // A frame is 16 bytes. Program data climb in steps of 7 while erase data count down from 0xFF,
  // so the recorded design shows which of the two blocks was sent.
  for (std::uint32_t i = 0; i < programFrames * 16; ++i)
    img.program.push_back(static_cast<std::uint8_t>(i * 7 + s.seed));
  for (std::uint32_t i = 0; i < eraseFrames * 16; ++i) img.erase.push_back(static_cast<std::uint8_t>(0xFF - i));
  blocks.push_back({5, sizes});
  if (s.userKey) blocks.push_back({6, std::vector<std::uint8_t>(kKey, kKey + 32)});
  blocks.push_back({8, img.program});
  blocks.push_back({9, img.erase});

  std::vector<std::uint8_t>& b = img.bytes;
  // The whole table is reserved before any block data, because the offsets in it count from the
  // start of the image. An entry is nine bytes: block number, four-byte offset, and four bytes
  // left zero here.
  b.assign(kHeader + 9 * blocks.size(), 0);
  std::memcpy(b.data(), s.signature, 4);
  b[24] = kHeader;
  b[kHeader - 1] = static_cast<std::uint8_t>(blocks.size());
  put32(b, 37, s.idcode);
  put32(b, 41, s.mask);
  b[53] = static_cast<std::uint8_t>(s.eraseComponents);
  b[55] = static_cast<std::uint8_t>(s.components.size());
  b[57] = static_cast<std::uint8_t>(s.eraseComponents);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    b[kHeader + 9 * i] = blocks[i].first;
    // The current end of the image is where this block will begin, so the offset has to be taken
    // before the insert below.
    put32(b, kHeader + 9 * i + 1, static_cast<std::uint32_t>(b.size()));
    b.insert(b.end(), blocks[i].second.begin(), blocks[i].second.end());
  }
  // Counts the two CRC bytes that are not there yet. The field must be filled in before the CRC is
  // computed, since the CRC covers the header too; it is then appended low byte first.
  const std::uint32_t size = static_cast<std::uint32_t>(b.size() + 2);
  put32(b, 25, size);
  const std::uint16_t crc = zorvik::ImageCrc16(b.data(), b.size());
  b.push_back(static_cast<std::uint8_t>(crc));
  b.push_back(static_cast<std::uint8_t>(crc >> 8));
  return img;
}

class Programming : public OpenCamera {
 protected:
  void SetUp() override {
    OpenCamera::SetUp();
    // A failed ASSERT in OpenCamera::SetUp returns from that function only, so the handle is
    // checked again before impl_of uses it.
    ASSERT_NE(h_, nullptr);
    impl_ = zorvik::impl_of(h_);
    // The tests hand impl_->device() straight to a JtagPlayer, so the USB side has to be up before
    // any of them runs.
    ASSERT_EQ(impl_->CheckInitUSB(), S_OK);
  }
  static void on_progress(int32_t percent, void* ctx) { static_cast<std::vector<int>*>(ctx)->push_back(percent); }
  HRESULT program(std::uint32_t action, const std::vector<std::uint8_t>& image) {
    // No length is passed, so the callee can learn it only from the size field in the image;
    // damaged images used here must keep that field intact.
    return h_->ProgramDevice(action, image.data(), on_progress, &progress_);
  }
  // Runs the player directly for its error code.
  std::uint8_t error_of(std::uint32_t action, const std::vector<std::uint8_t>& image) {
    // ProgramDevice gives only an HRESULT, so the detailed code needs a second run of the same
    // action. No progress callback is passed, which leaves progress_ as program() filled it.
    JtagPlayer p(impl_->device(), image.data(), image.size(), nullptr, nullptr);
    p.Program(action);
    return p.error();
  }
  std::vector<std::uint8_t> instructions() { return cam()->jtag().instructions; }
  zorvik::BaseImpl* impl_ = nullptr;
  std::vector<int> progress_;
};

TEST(ImageCrc, KermitVariant) {
  const char* text = "123456789";
  // 0x2189 is the published check value of CRC-16/KERMIT for these nine digits.
  EXPECT_EQ(zorvik::ImageCrc16(reinterpret_cast<const std::uint8_t*>(text), 9), 0x2189);
}

TEST_F(Programming, ProgramsVerifiesAndLeavesProgrammingMode) {
  const Image img = build({});
  cam()->set_jtag({});
  EXPECT_EQ(program(4, img.bytes), S_OK);
  const auto rec = cam()->jtag();
  EXPECT_EQ(rec.design, img.program);
  EXPECT_EQ(rec.mode, 1);
  EXPECT_FALSE(rec.programmingMode);
  // An unprotected device is programmed without any key.
  const auto ins = rec.instructions;
  EXPECT_EQ(std::count(ins.begin(), ins.end(), jtag::KeyLow), 0);
  // One FrameData for each program frame: 3 + 2.
  EXPECT_EQ(std::count(ins.begin(), ins.end(), jtag::FrameData), 5);
  ASSERT_GE(ins.size(), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(ins.end() - 3, ins.end()),
            (std::vector<std::uint8_t>{jtag::LeaveProgramming, jtag::Closing, jtag::Closing}));
  // Progress over the whole pass: monotone, one 100 at the end, never 0.
  EXPECT_EQ(progress_, (std::vector<int>{20, 40, 60, 80, 100}));

  // Verify against what was stored, then against an image whose data differ in the last frame only.
  progress_.clear();
  // The script is not set again after the programming pass, because this verify has to compare
  // with the design that pass stored.
  EXPECT_EQ(program(6, img.bytes), S_OK);
  EXPECT_EQ(cam()->jtag().mode, 0);
  Image other = build({});
  // Counting back from the end skips the CRC (2 bytes) and the erase block (48), so 231 - 2 - 48 -
  // 1 gives 180, the last byte of block 8.
  other.bytes[other.bytes.size() - 2 - other.erase.size() - 1] ^= 1;  // last program byte
  std::vector<std::uint8_t> changed = other.bytes;
  // Without a matching CRC the image would be turned down as a bad image and the comparison of
  // frames would never be reached.
  const std::uint16_t crc = zorvik::ImageCrc16(changed.data(), changed.size() - 2);
  changed[changed.size() - 2] = static_cast<std::uint8_t>(crc);
  changed[changed.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
  EXPECT_EQ(program(6, changed), E_FAIL);
  EXPECT_EQ(error_of(6, changed), zorvik::kJtagVerifyFailed);
}

TEST_F(Programming, ProgressOfALargeComponentChangesOnlyWithThePercent) {
  ImageSpec spec;
  spec.components = {250};
  const Image img = build(spec);
  EXPECT_EQ(program(5, img.bytes), S_OK);
  EXPECT_EQ(cam()->jtag().mode, 2);
  // With 250 frames a single frame is 0.4 percent, so several frames share a percent. The callback
  // must come once for each new value from 1 to 100, not once a frame.
  ASSERT_EQ(progress_.size(), 100u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(progress_[i], i + 1);
}

TEST_F(Programming, EraseAndAuthenticate) {
  const Image img = build({});
  EXPECT_EQ(program(3, img.bytes), S_OK);
  // The erase pass sends block 9, not block 8, through the same frame path.
  EXPECT_EQ(cam()->jtag().design, img.erase);
  EXPECT_EQ(progress_, (std::vector<int>{33, 66, 100}));  // component 1: three frames
  cam()->set_jtag({});
  EXPECT_EQ(program(7, img.bytes), S_OK);
  const auto ins = instructions();
  EXPECT_EQ(std::count(ins.begin(), ins.end(), jtag::CheckDigests), 1);
}

TEST_F(Programming, CheckOnlyActionsAndBadImagesSendOnlyIdcodeAndClosing) {
  const Image good = build({});
  std::vector<std::uint8_t> badCrc = good.bytes;
  badCrc.back() ^= 0x55;
  std::vector<std::uint8_t> badSig = good.bytes;
  badSig[0] = 'X';
  ImageSpec otherId;
  // build() computes the CRC over the changed id, so this image is sound in itself and fails on
  // the id alone.
  otherId.idcode = 0x1F8102CF;
  const std::vector<std::uint8_t> closing = {jtag::IdCode, jtag::Closing, jtag::Closing};
  struct Case {
    std::uint32_t action;
    std::vector<std::uint8_t> image;
    std::uint8_t error;
  } cases[] = {
      {1, good.bytes, zorvik::kJtagNothingRan},
      {2, good.bytes, zorvik::kJtagNothingRan},
      {4, badCrc, zorvik::kJtagBadImage},
      {4, badSig, zorvik::kJtagBadImage},
      {4, build(otherId).bytes, zorvik::kJtagIdMismatch},
  };
  for (const auto& c : cases) {
    // Setting the script again gives each run a fresh record; the exact comparison of the
    // instruction list depends on it.
    cam()->set_jtag({});
    EXPECT_EQ(program(c.action, c.image), E_FAIL);
    EXPECT_EQ(instructions(), closing) << int(c.action);
    cam()->set_jtag({});
    EXPECT_EQ(error_of(c.action, c.image), c.error);
  }
  EXPECT_TRUE(progress_.empty());
}

TEST_F(Programming, DeviceOutsideTheFamilyOrActionOutOfRange) {
  const Image img = build({});
  struct Case {
    std::uint32_t idcode;
    std::uint32_t action;
    std::uint8_t error;
  } cases[] = {
      {0x12345678, 4, zorvik::kJtagIdMismatch},  // another maker
      {0x1F8201CF, 4, zorvik::kJtagNothingRan},  // another family of the maker
      {0x1F8101CF, 0, zorvik::kJtagNothingRan},
      {0x1F8101CF, 8, zorvik::kJtagNothingRan},
  };
  for (const auto& c : cases) {
    kusb::sim::JtagScript s;
    s.idcode = c.idcode;
    cam()->set_jtag(s);
    EXPECT_EQ(program(c.action, img.bytes), E_FAIL);
    // These cases stop right after the id is read, without the pair of Closing instructions that a
    // bad image or a check-only action still sends.
    EXPECT_EQ(instructions(), std::vector<std::uint8_t>{jtag::IdCode});
    cam()->set_jtag(s);
    EXPECT_EQ(error_of(c.action, img.bytes), c.error);
  }
}

TEST_F(Programming, ErrorRoadsStillLeaveProgrammingModeAndClose) {
  ImageSpec keyed;
  keyed.userKey = true;
  const Image plain = build({}), withKey = build(keyed);
  kusb::sim::JtagScript locked;
  locked.security[7] = 0x02;
  locked.userKey.assign(kKey, kKey + 32);
  kusb::sim::JtagScript wrongKey = locked;
  // The flipped bit is in the device's copy of the key, so the keyed image stays valid and only
  // the unlock fails.
  wrongKey.userKey[5] ^= 1;
  kusb::sim::JtagScript refuse;
  refuse.refuseProgramming = true;
  kusb::sim::JtagScript poll;
  poll.failPoll = 10;  // the poll before the second frame
  kusb::sim::JtagScript frame;
  frame.failFrame = 2;
  kusb::sim::JtagScript digest;
  digest.digestFails = true;
  kusb::sim::JtagScript refusal;
  refusal.security[1] = 0x04;
  struct Case {
    const char* what;
    kusb::sim::JtagScript script;
    std::uint32_t action;
    const Image* image;
    std::uint8_t error;
  } cases[] = {
      {"protected, key given", locked, 4, &withKey, zorvik::kJtagOk},
      {"protected, wrong key", wrongKey, 4, &withKey, zorvik::kJtagProgramFailed},
      {"protected, no key in image", locked, 6, &plain, zorvik::kJtagVerifyFailed},
      {"mode refused", refuse, 3, &plain, zorvik::kJtagEraseFailed},
      {"poll failure", poll, 4, &plain, zorvik::kJtagProgramFailed},
      {"frame refused", frame, 4, &plain, zorvik::kJtagProgramFailed},
      {"digest fails", digest, 7, &plain, zorvik::kJtagAuthRefused},
      {"authentication refused", refusal, 7, &plain, zorvik::kJtagAuthRefused},
      {"unlock fails before authentication", wrongKey, 7, &withKey, zorvik::kJtagUnlockFailed},
  };
  for (const auto& c : cases) {
    cam()->set_jtag(c.script);
    progress_.clear();
    // Relies on kJtagOk being zero: any other code must come back as E_FAIL.
    EXPECT_EQ(program(c.action, c.image->bytes), c.error ? E_FAIL : S_OK) << c.what;
    const auto rec = cam()->jtag();
    const auto& ins = rec.instructions;
    EXPECT_FALSE(rec.programmingMode) << c.what;
    ASSERT_GE(ins.size(), 2u);
    EXPECT_EQ(ins[ins.size() - 1], jtag::Closing) << c.what;
    EXPECT_EQ(ins[ins.size() - 2], jtag::Closing) << c.what;
    // LeaveProgramming is required just before the closing pair, but only if programming mode was
    // asked for. The refused request in the table counts as well.
    if (std::count(ins.begin(), ins.end(), jtag::EnterProgramming)) {
      EXPECT_EQ(ins[ins.size() - 3], jtag::LeaveProgramming) << c.what;
    }
    if (c.error) {
      // A host may take 100 as completion, so a failed pass must not report it.
      EXPECT_TRUE(progress_.empty() || progress_.back() < 100) << c.what;
    }
    cam()->set_jtag(c.script);
    EXPECT_EQ(error_of(c.action, c.image->bytes), c.error) << c.what;
  }
  // A refused frame shows at the next poll; that frame still goes out, then the frame status is read
  // and the pass stops.
  cam()->set_jtag(frame);
  // The result was checked in the table above; this run is for counting instructions. Frame 2 of 5
  // is refused, so three frames go out.
  program(4, plain.bytes);
  const auto ins = instructions();
  EXPECT_EQ(std::count(ins.begin(), ins.end(), jtag::FrameData), 3);
  EXPECT_EQ(std::count(ins.begin(), ins.end(), jtag::FrameStatus), 1);
}

TEST_F(Programming, ImagesThatDoNotFitAreRefused) {
  const Image img = build({});
  // Fewer bytes than the header claims: refused before anything reaches the camera.
  cam()->set_jtag({});
  // The header claims 231 bytes and 230 are given. With only 10 bytes, as in the next call, the
  // size field at offset 25 is itself out of reach.
  EXPECT_EQ(zorvik::ProgramDeviceImage(*impl_, 4, img.bytes.data(), img.bytes.size() - 1, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(zorvik::ProgramDeviceImage(*impl_, 4, img.bytes.data(), 10, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(zorvik::ProgramDeviceImage(*impl_, 4, nullptr, 100, nullptr, nullptr), E_POINTER);
  EXPECT_TRUE(instructions().empty());
  // The same image at its full length passes, so the refusals above come from the arguments alone.
  EXPECT_EQ(zorvik::ProgramDeviceImage(*impl_, 4, img.bytes.data(), img.bytes.size(), nullptr, nullptr), S_OK);

  // Offsets that point outside the image end the action with an error, the CRC being right.
  auto fix_crc = [](std::vector<std::uint8_t> b) {
    const std::uint16_t crc = zorvik::ImageCrc16(b.data(), b.size() - 2);
    b[b.size() - 2] = static_cast<std::uint8_t>(crc);
    b[b.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
    return b;
  };
  std::vector<std::uint8_t> farBlock = img.bytes;
  // Without a user key the table order is 5, 8, 9, which makes block 8 entry 1, with its offset at
  // byte 74.
  put32(farBlock, 64 + 9 * 1 + 1, 0x7FFFFFF0);  // block 8
  std::vector<std::uint8_t> bigTable = img.bytes;
  // 250 entries of nine bytes would end at 64 + 2250 = 2314, far past the 231 bytes of the image.
  bigTable[63] = 250;  // more table entries than the image holds
  std::vector<std::uint8_t> hugeComponent = img.bytes;
  {
    // Component 1 claims 0x3FFFFF frames: the data block runs out.
    const std::uint32_t sizesAt = hugeComponent[64 + 1] | (hugeComponent[64 + 2] << 8);
    // Two full bytes and the low six bits of the third fill the 22-bit field of component 1. The
    // third byte also holds the start of component 2's field, which becomes zero.
    hugeComponent[sizesAt] = 0xFF;
    hugeComponent[sizesAt + 1] = 0xFF;
    hugeComponent[sizesAt + 2] = 0x3F;
  }
  for (const auto& bad : {fix_crc(farBlock), fix_crc(bigTable), fix_crc(hugeComponent)}) {
    cam()->set_jtag({});
    // The damage may show only after programming has begun, so the check that follows is that the
    // device was not left in programming mode.
    EXPECT_EQ(h_->ProgramDevice(4, bad.data(), nullptr, nullptr), E_FAIL);
    EXPECT_FALSE(cam()->jtag().programmingMode);
  }
}

}  // namespace
