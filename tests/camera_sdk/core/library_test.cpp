/*
 * Checks the camera library from outside and from inside. The first tests call handle-free
 * functions and the model table directly in the test process, comparing results with literal
 * values. The export tests instead load the built shared object with dlopen, look names up with
 * dlsym and call through the returned pointers, so the library has to be built before they run.
 * The last test also depends on environment variables being set before the library is loaded, and
 * on Linux's /proc to count threads. Flag and environment state is shared by the whole process, so
 * the tests that change it put it back.
 */
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/include/quilmar.h"

namespace {

// The expected rule is new = (old & ~mask) | value. With old 0x100, value 0x200 and mask 0x200 the
// result is 0x300. The third row has mask 0 and still gains 0x1000, so the value is not limited to
// the bits of the mask.
TEST(Library, PrivateFlagUpdate) {
  struct Case {
    uint32_t old, value, mask, want;
  } cases[] = {
      {0x200, 0x100, 0x300, 0x100}, {0x100, 0x200, 0x200, 0x300}, {0x300, 0x1000, 0, 0x1300}, {0x300, 0, 0x300, 0}};
  for (const auto& c : cases) {
    // A full mask clears whatever the previous case left, so each case starts from exactly c.old.
    DllputPrivateFlag(c.old, 0xFFFFFFFF);
    EXPECT_EQ(DllputPrivateFlag(c.value, c.mask), 0);
    EXPECT_EQ(DllgetPrivateFlag(), c.want);
  }
  // The flag belongs to no camera handle, so it is zeroed here to keep later tests in this process
  // from inheriting it.
  DllputPrivateFlag(0, 0xFFFFFFFF);
}

TEST(Library, ConstantsAndDefaults) {
  EXPECT_EQ(std::u16string(Quilmar_Version()), u"47.17524.2020.0729");
  EXPECT_EQ(std::u16string(DllCamName()), u"Zorvik");
  EXPECT_EQ(std::u16string(DllCompany()), u"WENDMOR");
  uint16_t gain = 0;
  // Either output pointer may be null; the two calls ask for one default at a time.
  EXPECT_EQ(DllGetDefAE(nullptr, &gain), 0);
  EXPECT_EQ(gain, 500);
  int32_t t = 0;
  DllGetDefAE(&t, nullptr);
  EXPECT_EQ(t, 350000);
}

TEST(Library, ClarityFactor) {
  std::vector<uint8_t> img(100 * 100, 7);
  EXPECT_EQ(Quilmar_calc_ClarityFactor(img.data(), 8, 100, 100), 0.0);  // uniform
  EXPECT_EQ(Quilmar_calc_ClarityFactor(img.data(), 8, 4, 100), 0.0);    // narrower than 5
  EXPECT_EQ(Quilmar_calc_ClarityFactor(img.data(), 16, 100, 100), 0.0);
  EXPECT_EQ(Quilmar_calc_ClarityFactor(nullptr, 8, 100, 100), 0.0);
  std::vector<uint8_t> five(8 * 5, 0);  // 5 x 5, rows padded to 8 bytes
  // Row 2, column 2 is the centre of the image. A single sample has no spread, so the result is 0
  // however bright it is.
  five[2 * 8 + 2] = 200;
  EXPECT_EQ(Quilmar_calc_ClarityFactor(five.data(), 8, 5, 5), 0.0);  // a single pixel region
  // 10 x 10: the 2 x 2 centre region holds 0, 10, 20, 30: variance 125.
  std::vector<uint8_t> ten(12 * 10, 0);
  // Rows of 10 bytes are padded to 12, hence the factor 12. The mean is 15 and the squared
  // deviations 225, 25, 25 and 225 add up to 500; divided by 4 samples, not 3, that gives 125.
  ten[4 * 12 + 4] = 0, ten[4 * 12 + 5] = 10, ten[5 * 12 + 4] = 20, ten[5 * 12 + 5] = 30;
  EXPECT_DOUBLE_EQ(Quilmar_calc_ClarityFactor(ten.data(), 8, 10, 10), 125.0);
  // 24-bit: blue, green, red weights.
  std::vector<uint8_t> rgb(32 * 10, 0);
  // Rows of 30 bytes are padded to 32, and byte 1 of a pixel is green. The region then holds 58,
  // 0, 0, 0, whose variance is 58 * 58 * (1/4 - 1/16), the 3/16 expected below.
  rgb[4 * 32 + 4 * 3 + 1] = 100;  // green 100 -> 58
  EXPECT_DOUBLE_EQ(Quilmar_calc_ClarityFactor(rgb.data(), 24, 10, 10), 58.0 * 58.0 * 3 / 16);
}

TEST(ModelTable, RowsLookupsAndRecords) {
  using zorvik::find_model_row;
  ASSERT_EQ(zorvik::model_row_count(), 26u);
  // Row addresses are compared, not contents: two product ids lead to the same row 6, while 0x109C
  // has row 7 to itself among the ids tried here.
  EXPECT_EQ(find_model_row(0x1088), &zorvik::model_rows()[6]);
  EXPECT_EQ(find_model_row(0x2106), &zorvik::model_rows()[6]);
  EXPECT_EQ(find_model_row(0x109C), &zorvik::model_rows()[7]);
  EXPECT_EQ(find_model_row(0x1234), nullptr);
  EXPECT_EQ(find_model_row(0), nullptr);
  const struct {
    int row;
    uint64_t flags;
  } flags[] = {{0, 0x1081042449}, {1, 0x1081042509}, {4, 0x10811B44C2}, {5, 0x10811B4582}, {6, 0x1081084042},
               {7, 0x1081084102}, {9, 0x81001101},   {18, 0x81000009},  {20, 0x836B2589},  {24, 0x83041109}};
  // The rows 0/1, 4/5 and 6/7 differ in two bits only: the first of a pair has 0x40, the second
  // 0x100 instead. Row 0 ends in 0x449 and row 1 in 0x509.
  for (const auto& f : flags) EXPECT_EQ(zorvik::model_rows()[f.row].info->flag, f.flags) << "row " << f.row;
  const auto& r19 = zorvik::model_rows()[19];
  EXPECT_EQ(r19.infoV1->flag, 0x836B24C9u);
  EXPECT_EQ(r19.infoV1->res[3].width, 1824u);
  // This compares the pointers, so both records must share one string; the name checks further
  // down build u16strings and compare text.
  EXPECT_EQ(r19.infoV1->name, r19.info->name);
  for (int r = 4; r <= 7; ++r) EXPECT_EQ(zorvik::model_rows()[r].info->still, 0u);
  EXPECT_EQ(std::u16string(zorvik::model_rows()[0].info->name), std::u16string(zorvik::model_rows()[2].info->name));
  EXPECT_EQ(std::u16string(zorvik::model_rows()[5].info->name), u"VXB202(USB2.0)");
  EXPECT_EQ(zorvik::model_rows()[18].info->res[1].height, 972u);
  // The simulator's focus-motor camera: the VXE505 with autofocus and its feedback.
  const auto* af = find_model_row(0x1124);
  ASSERT_NE(af, nullptr);
  // The expected flag is derived from the 0x1122 row, so a change to that row's flag has to be
  // carried over to this one.
  EXPECT_EQ(af->info->flag, find_model_row(0x1122)->info->flag | QUILMAR_FLAG_FOCUSMOTOR | QUILMAR_FLAG_AUTO_FOCUS_AUX);
  EXPECT_EQ(af->factory, find_model_row(0x1122)->factory);
}

TEST(Exports, EveryNameIsInTheLibrary) {
  const std::string path = std::string(K_BINARY_DIR) + "/bin/libquilmar.so";
  // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and
  // not at a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  const char* names[] = {"DllAwbOnce",
                         "DllCamName",
                         "DllCompany",
                         "DllDumpStack",
                         "DllEnumV2",
                         "DllGetDefAE",
                         "DllOpen",
                         "DllPullImageWithRowPitchV2",
                         "DllReplug",
                         "DllST4Connect",
                         "DllST4PlusGuide",
                         "DllST4PlusGuideState",
                         "DllStartPullModeWithCallback",
                         "DllVenReq",
                         "DllgetName",
                         "DllgetPrivateFlag",
                         "DllputName",
                         "DllputPrivateFlag",
                         "HandleST4PlusGuide",
                         "HandleST4PlusGuideState",
                         "Quilmar_AbbOnce",
                         "Quilmar_AbbOnePush",
                         "Quilmar_AwbInit",
                         "Quilmar_AwbOnce",
                         "Quilmar_AwbOnePush",
                         "Quilmar_Close",
                         "Quilmar_DfcOnce",
                         "Quilmar_Enum",
                         "Quilmar_EnumV2",
                         "Quilmar_EnumWithName",
                         "Quilmar_FfcOnce",
                         "Quilmar_Open",
                         "Quilmar_OpenByIndex",
                         "Quilmar_PullImage",
                         "Quilmar_PullStillImageWithRowPitchV2",
                         "Quilmar_Replug",
                         "Quilmar_ST4PlusGuideState",
                         "Quilmar_SnapN",
                         "Quilmar_Start",
                         "Quilmar_StartPullModeWithWndMsg",
                         "Quilmar_StartPushMode",
                         "Quilmar_StartPushModeV3",
                         "Quilmar_Stop",
                         "Quilmar_Version",
                         "Quilmar_calc_ClarityFactor",
                         "Quilmar_deBayerV2",
                         "Quilmar_get_FwVersion",
                         "Quilmar_get_Revision",
                         "Quilmar_get_StillResolution",
                         "Quilmar_put_LEDState",
                         "Quilmar_put_Name",
                         "Quilmar_put_TempTintInit",
                         "Quilmar_read_UART",
                         "Quilmar_write_UART",
                         "Quilmar_put_RoiMode",
                         "Quilmar_get_RoiMode"};
  // EXPECT rather than ASSERT, so one run lists each missing name.
  for (const char* n : names) EXPECT_NE(dlsym(lib, n), nullptr) << n;
  // Names that share an entry point are one function.
  EXPECT_EQ(dlsym(lib, "Quilmar_EnumV2"), dlsym(lib, "DllEnumV2"));
  EXPECT_EQ(dlsym(lib, "Quilmar_AwbOnce"), dlsym(lib, "Quilmar_put_TempTintInit"));
  EXPECT_EQ(dlsym(lib, "HandleST4PlusGuide"), dlsym(lib, "Quilmar_ST4PlusGuide"));
  // Nothing of the library's inside leaks out.
  EXPECT_EQ(dlsym(lib, "_ZN6zorvik4CUsb6VenReqERKNS_13VendorRequestEPvjPj"), nullptr);
  dlclose(lib);
}

// Every camera function declared in the public header refuses a null handle with E_INVALIDARG
// and touches none of its other arguments (all null here).
TEST(Exports, EveryCameraFunctionRefusesANullHandle) {
  std::ifstream header(std::string(K_SOURCE_DIR) + "/camera_sdk/include/quilmar.h");
  ASSERT_TRUE(header.good());
  // Only declarations that start a line and carry the return type, name and first parameter on
  // that same line are matched; one broken before "HQuilmar h" would go unchecked.
  const std::regex decl(R"(^QUILMAR_API\(HRESULT\) (\w+)\(HQuilmar h\b)");
  const std::string path = std::string(K_BINARY_DIR) + "/bin/libquilmar.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using AnyCall = HRESULT (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*, void*);
  int checked = 0;
  for (std::string line; std::getline(header, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, decl)) continue;
    void* f = dlsym(lib, m[1].str().c_str());
    // This has to be fatal, because the next step calls through the pointer.
    ASSERT_NE(f, nullptr) << m[1];
    HRESULT hr = reinterpret_cast<AnyCall>(f)(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
    // HRESULT is signed, so the code reads as -2147024809 until it is cast to match the unsigned
    // literal.
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x80070057u) << m[1];
    ++checked;
  }
  // Guards against an empty pass: if the header's layout changed and the pattern stopped matching,
  // the loop would otherwise succeed without calling anything.
  EXPECT_GT(checked, 150);
  dlclose(lib);
}

// The simulated cameras' plug watcher (ZORVIK_SIMCAM_PLUG) lives in the library: unloading the
// library stops it, or its next wake-up would run unloaded code.
TEST(Exports, UnloadingTheLibraryLeavesNoThreadOfIt) {
  // Linux keeps one directory entry per live thread of the process here, so the count includes
  // threads the test did not start.
  auto threads = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  // The process id in the name keeps test processes running side by side from sharing the file.
  const std::filesystem::path plug =
      std::filesystem::temp_directory_path() / ("kestrane-plug-" + std::to_string(getpid()));
  std::FILE* f = std::fopen(plug.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  setenv("ZORVIK_SIMCAM", "1", 1);
  setenv("ZORVIK_SIMCAM_PLUG", plug.c_str(), 1);
  // A thread made and ended first: a sanitizer's runtime starts its own thread at the first one.
  std::thread([] {}).join();
  const int before = threads();
  const std::string path = std::string(K_BINARY_DIR) + "/bin/libquilmar.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // decltype only borrows the signature from the header; the call goes through the pointer found
  // in the freshly loaded library.
  auto enumerate = reinterpret_cast<decltype(&Quilmar_EnumV2)>(dlsym(lib, "Quilmar_EnumV2"));
  ASSERT_NE(enumerate, nullptr);
  QuilmarDeviceV2 found[QUILMAR_MAX] = {};
  EXPECT_EQ(enumerate(found), 1u);
  EXPECT_GT(threads(), before);  // the watcher runs
  dlclose(lib);
  // There is no waiting between dlclose and this count, so the watcher must have ended by the time
  // dlclose returns; merely asking it to stop would not be enough.
  EXPECT_EQ(threads(), before);
  unsetenv("ZORVIK_SIMCAM_PLUG");
  unsetenv("ZORVIK_SIMCAM");
  std::filesystem::remove(plug);
}

}  // namespace
