// SER files written by an independent writer (a few lines of Python after the published layout), read
// through our reader with the camera SDK's real demosaic; deletion and our own writer.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "camera_sdk/include/quilmar.h"
#include "files/ser.h"
#include "tests/support/test_files.h"

namespace {

// Writes a SER file: header fields, frames from a sample formula, optional trailer of stamps.
// Sample of frame f at (x, y), plane c: (f * 37 + y * 11 + x * 3 + c * 50) masked to the depth.
void python_ser(const std::filesystem::path& path, int color, int w, int h, int depth, int frames, int little_endian,
                bool trailer, const std::string& extra = "") {
  const std::string script = R"PY(
import struct, sys
path, color, w, h, depth, frames, le, trailer = sys.argv[1], *map(int, sys.argv[2:9])
planes = 3 if color in (100, 101) else 1
two = depth > 8
mask = (1 << depth) - 1
out = bytearray()
out += b'LUCAM-RECORDER' + struct.pack('<iiiIIII', 0, color, le, w, h, depth, frames)
out += b'observer'.ljust(40, b'\0') + b'scope'.ljust(40, b'\0') + b'tele'.ljust(40, b'\0')
out += struct.pack('<QQ', 0, 0)
for f in range(frames):
    for y in range(h):
        for x in range(w):
            for c in range(planes):
                v = (f * 37 + y * 11 + x * 3 + c * 50) & mask
                out += struct.pack('>H' if (two and le) else '<H', v) if two else bytes([v])
if trailer:
    for f in range(frames):
        out += struct.pack('<Q', 1000 + f)
out += bytes.fromhex(sys.argv[9]) if len(sys.argv) > 9 else b''
open(path, 'wb').write(out)
)PY";
  const auto script_path = path.string() + ".py";
  std::ofstream(script_path) << script;
  const std::string cmd = "/usr/bin/python3 " + script_path + " " + path.string() + " " + std::to_string(color) + " " +
                          std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(depth) + " " +
                          std::to_string(frames) + " " + std::to_string(little_endian) + " " + (trailer ? "1" : "0") +
                          (extra.empty() ? "" : " " + extra);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

unsigned sample(int f, int x, int y, int c, int depth) {
  return static_cast<unsigned>(f * 37 + y * 11 + x * 3 + c * 50) & ((1u << depth) - 1);
}

// Pixel (x, y from the top) of a Dib, channel 0 blue .. 2 red.
unsigned pixel(const kimage::Dib& d, int x, int y, int c) {
  auto v = kimage::dib_view(&d);
  const std::uint8_t* row = v->row(v->height - 1 - y);
  if (v->deep()) return reinterpret_cast<const std::uint16_t*>(row)[3 * x + c];
  return row[3 * x + c];
}

class SerTest : public ::testing::Test {
 protected:
  void SetUp() override { set_demosaic(&Quilmar_deBayerV2); }
  ktest::TempDir dir_{"ser_test"};
  std::filesystem::path file(const char* name) const { return dir_.path() / name; }
};

}  // namespace

TEST_F(SerTest, HeaderChecks) {
  struct Case {
    int color, w, h, depth, frames;
    int expect;
  } cases[] = {
      {0, 8, 8, 8, 2, 0},   {0, 7, 8, 8, 1, -2},  {0, 8, 8193, 8, 1, -2}, {0, 8, 8, 0, 1, -2},
      {0, 8, 8, 17, 1, -2}, {0, 8, 8, 8, 0, -2},  {16, 8, 8, 8, 1, -3},   {1, 8, 8, 8, 1, -3},
      {100, 8, 8, 8, 1, 0}, {101, 8, 8, 8, 1, 0}, {8, 8, 8, 8, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("color " + std::to_string(c.color) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    // 8193 rows are not written out: the header alone must refuse it.
    python_ser(file("h.ser"), c.color, c.w, c.h > 100 ? 1 : c.h, c.depth < 1 || c.depth > 16 ? 8 : c.depth,
               c.frames == 0 ? 1 : c.frames, 0, false);
    // Patch the header fields the writer could not produce.
    {
      std::fstream f(file("h.ser"), std::ios::in | std::ios::out | std::ios::binary);
      const std::uint32_t h = static_cast<std::uint32_t>(c.h), d = static_cast<std::uint32_t>(c.depth),
                          n = static_cast<std::uint32_t>(c.frames);
      f.seekp(30), f.write(reinterpret_cast<const char*>(&h), 4);
      f.seekp(34), f.write(reinterpret_cast<const char*>(&d), 4);
      f.seekp(38), f.write(reinterpret_cast<const char*>(&n), 4);
    }
    SerFile ser;
    EXPECT_EQ(OpenSerFile(file("h.ser"), &ser), c.expect);
    EXPECT_EQ(ser.is_open(), c.expect == 0);
  }
  // Short of its frames: refused; extra bytes after the frames: accepted.
  python_ser(file("short.ser"), 0, 8, 8, 8, 3, 0, false);
  std::filesystem::resize_file(file("short.ser"), 178 + 3 * 64 - 1);
  SerFile a;
  EXPECT_EQ(OpenSerFile(file("short.ser"), &a), -2);
  python_ser(file("extra.ser"), 0, 8, 8, 8, 3, 0, false, "deadbeef");
  SerFile b;
  EXPECT_EQ(OpenSerFile(file("extra.ser"), &b), 0);
  SerFile none;
  EXPECT_EQ(OpenSerFile(file("missing.ser"), &none), -1);
}

TEST_F(SerTest, FramesOfEveryKindReadUpright) {
  struct Case {
    int color, depth, le;
    unsigned bits;
  } cases[] = {{0, 8, 0, 24},  {0, 8, 1, 24}, {0, 12, 0, 36},  {0, 12, 1, 36},
               {0, 16, 0, 48}, {0, 9, 0, 30}, {100, 8, 0, 24}, {101, 10, 0, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE("color " + std::to_string(c.color) + " depth " + std::to_string(c.depth) + " le " +
                 std::to_string(c.le));
    python_ser(file("f.ser"), c.color, 10, 9, c.depth, 3, c.le, false);
    SerFile ser;
    ASSERT_EQ(OpenSerFile(file("f.ser"), &ser), 0);
    kimage::Dib d = ReadSerFrame(&ser, ~std::int32_t{2});  // frame 2 by its complement
    ASSERT_TRUE(d);
    EXPECT_EQ(ser.current, 2);
    EXPECT_EQ(d.bit_count(), c.bits);
    for (int y : {0, 8})
      for (int x : {0, 9})
        for (int ch = 0; ch < 3; ++ch) {
          const int plane = c.color == 100 ? 2 - ch : c.color == 101 ? ch : 0;
          EXPECT_EQ(pixel(d, x, y, ch), sample(2, x, y, plane, c.depth)) << x << "," << y << " ch " << ch;
        }
  }
}

TEST_F(SerTest, BayerFrameGoesThroughTheDemosaicInItsPhase) {
  // An RGGB mosaic whose red sites are 200 and all others 0 is a red picture; with the phase off by a
  // row or column it would come out green or blue.
  const std::string script = R"PY(
import struct, sys
w = h = 8
out = bytearray(b'LUCAM-RECORDER' + struct.pack('<iiiIIII', 0, 8, 0, w, h, 8, 1) + bytes(120) + bytes(16))
for y in range(h):
    for x in range(w):
        out.append(200 if (y % 2 == 0 and x % 2 == 0) else 0)
open(sys.argv[1], 'wb').write(out)
)PY";
  std::ofstream(file("bayer.py")) << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + file("bayer.py").string() + " " + file("b.ser").string()).c_str()), 0);
  SerFile ser;
  ASSERT_EQ(OpenSerFile(file("b.ser"), &ser), 0);
  kimage::Dib d = ReadSerFrame(&ser, 0);
  ASSERT_TRUE(d);
  EXPECT_GT(pixel(d, 3, 3, 2), 150u);  // red
  EXPECT_LT(pixel(d, 3, 3, 1), 20u);
  EXPECT_LT(pixel(d, 3, 3, 0), 20u);
  set_demosaic(nullptr);
  EXPECT_FALSE(ReadSerFrame(&ser, 0));  // no demosaic bound: no frame, no crash
}

TEST_F(SerTest, StepsClampAndTheFileIsHeldExclusively) {
  python_ser(file("s.ser"), 0, 8, 8, 8, 3, 0, false);
  SerFile ser;
  ASSERT_EQ(OpenSerFile(file("s.ser"), &ser), 0);
  ASSERT_TRUE(ReadSerFrame(&ser, kSerPrevious));
  EXPECT_EQ(ser.current, 0);
  ReadSerFrame(&ser, 1);
  ReadSerFrame(&ser, 1);
  ReadSerFrame(&ser, 1);
  EXPECT_EQ(ser.current, 2);
  ReadSerFrame(&ser, 5);  // any other positive value: the current frame again
  EXPECT_EQ(ser.current, 2);
  EXPECT_FALSE(ReadSerFirstFrame(file("s.ser")));  // held by the open file
  CloseSerFile(&ser);
  EXPECT_TRUE(ReadSerFirstFrame(file("s.ser")));
  // A read-only file still opens for viewing.
  chmod(file("s.ser").c_str(), 0444);
  SerFile ro;
  EXPECT_EQ(OpenSerFile(file("s.ser"), &ro), 0);
}

TEST_F(SerTest, DeleteKeepsFramesAndTrailerAligned) {
  python_ser(file("d.ser"), 0, 8, 8, 8, 10, 0, true, "abcd");
  SerFile ser;
  ASSERT_EQ(OpenSerFile(file("d.ser"), &ser), 0);
  ReadSerFrame(&ser, ~std::int32_t{3});
  ASSERT_TRUE(DeleteSerFrame(&ser));
  EXPECT_EQ(+ser.header.frame_count, 9u);
  EXPECT_EQ(ser.current, 2);
  const auto bytes = ktest::read_bytes(file("d.ser"));
  ASSERT_EQ(bytes.size(), 178 + 9 * 64 + 9 * 8 + 2);
  kimage::Dib f3 = ReadSerFrame(&ser, ~std::int32_t{3});
  EXPECT_EQ(pixel(f3, 1, 1, 0), sample(4, 1, 1, 0, 8));  // former frame 4
  const auto stamps = ReadSerTimestamps(ser);
  ASSERT_EQ(stamps.size(), 9u);
  EXPECT_EQ(stamps[2], 1002u);
  EXPECT_EQ(stamps[3], 1004u);
  EXPECT_EQ(bytes.back(), 0xcd);  // bytes behind the stamps stay
  // The last frame of a file without trailer: the file ends after 8 frames.
  python_ser(file("e.ser"), 0, 8, 8, 8, 9, 0, false);
  SerFile e;
  ASSERT_EQ(OpenSerFile(file("e.ser"), &e), 0);
  ReadSerFrame(&e, ~std::int32_t{8});
  ASSERT_TRUE(DeleteSerFrame(&e));
  EXPECT_EQ(e.current, 8);
  EXPECT_EQ(std::filesystem::file_size(file("e.ser")), 178u + 8 * 64);
  EXPECT_EQ(ReadSerFrame(&e, 1).bit_count(), 24u);
  EXPECT_EQ(e.current, 7);
}

TEST_F(SerTest, FailedDeleteLeavesTheFile) {
  python_ser(file("ro.ser"), 0, 8, 8, 8, 4, 0, false);
  const auto before = ktest::read_bytes(file("ro.ser"));
  chmod(file("ro.ser").c_str(), 0444);
  SerFile ser;
  ASSERT_EQ(OpenSerFile(file("ro.ser"), &ser), 0);
  if (geteuid() != 0) {
    EXPECT_FALSE(DeleteSerFrame(&ser));
  }
  // A folder we cannot write to: no temporary copy, nothing changes.
  chmod(dir_.path().c_str(), 0555);
  if (geteuid() != 0) {
    EXPECT_FALSE(DeleteSerFrame(&ser));
    EXPECT_EQ(+ser.header.frame_count, 4u);
  }
  chmod(dir_.path().c_str(), 0755);
  EXPECT_EQ(ktest::read_bytes(file("ro.ser")), before);
  // The folder gone from under an open file (also as root): nothing is written, the state stays.
  std::filesystem::create_directories(file("sub"));
  python_ser(file("sub") / "g.ser", 0, 8, 8, 8, 4, 0, false);
  SerFile gone;
  ASSERT_EQ(OpenSerFile(file("sub") / "g.ser", &gone), 0);
  ReadSerFrame(&gone, 1);
  std::filesystem::rename(file("sub"), file("moved"));
  EXPECT_FALSE(DeleteSerFrame(&gone));
  EXPECT_EQ(+gone.header.frame_count, 4u);
  EXPECT_EQ(gone.current, 1);
  EXPECT_EQ(ktest::read_bytes(file("moved") / "g.ser").size(), 178u + 4 * 64);
  // The only frame is never deleted: a file without frames opens nowhere.
  python_ser(file("one.ser"), 0, 8, 8, 8, 1, 0, false);
  SerFile one;
  ASSERT_EQ(OpenSerFile(file("one.ser"), &one), 0);
  EXPECT_FALSE(DeleteSerFrame(&one));
}

TEST_F(SerTest, WriterOutputIsReadByAnIndependentReader) {
  SerWriter w;
  ASSERT_TRUE(w.open(file("w.ser"), kSerMono, 9, 8, 12, "obs", "cam", "scope"));
  std::vector<std::uint16_t> frame(9 * 8);
  for (int f = 0; f < 3; ++f) {
    for (int i = 0; i < 72; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(f * 1000 + i);
    ASSERT_TRUE(w.add_frame(frame.data(), frame.size() * 2, 5000 + static_cast<std::uint64_t>(f)));
  }
  EXPECT_FALSE(w.add_frame(frame.data(), 10));
  // Until closed, the target does not exist; the temporary already opens with its frames.
  EXPECT_FALSE(std::filesystem::exists(file("w.ser")));
  {
    SerFile partial;
    ASSERT_EQ(OpenSerFile(w.temporary_path(), &partial), 0);
    EXPECT_EQ(+partial.header.frame_count, 3u);
  }
  ASSERT_TRUE(w.close());
  const std::string check = R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read()
assert d[:14] == b'LUCAM-RECORDER'
lu, color, le, w, h, depth, n = struct.unpack('<iiiIIII', d[14:42])
assert (color, le, w, h, depth, n) == (0, 0, 9, 8, 12, 3), (color, le, w, h, depth, n)
fs = w * h * 2
f2 = struct.unpack('<72H', d[178 + 2 * fs:178 + 3 * fs])
assert f2[0] == 2000 and f2[71] == 2071
stamps = struct.unpack('<3Q', d[178 + 3 * fs:])
assert stamps == (5000, 5001, 5002), stamps
)PY";
  std::ofstream(file("check.py")) << check;
  EXPECT_EQ(std::system(("/usr/bin/python3 " + file("check.py").string() + " " + file("w.ser").string()).c_str()), 0);
  SerFile back;
  ASSERT_EQ(OpenSerFile(file("w.ser"), &back), 0);
  EXPECT_EQ(ReadSerTimestamps(back).at(1), 5001u);
  EXPECT_FALSE(w.open(file("bad.ser"), 3, 9, 8, 8));  // colour id not handled
}
