#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/base/text.h"
#include "sim_fixture.h"

namespace {

std::u16string text(const char16_t* f) { return std::u16string(f); }

using Enumeration = SimFixture;

TEST_F(Enumeration, EqualNamesAreNumberedInListOrder) {
  attach({0x1208, 0x111C, 0x1208, 0x114C, 0x1122});
  QuilmarDeviceV2 d[QUILMAR_MAX];
  EXPECT_EQ(Quilmar_EnumV2(nullptr), 5u);
  ASSERT_EQ(Quilmar_EnumV2(d), 5u);
  // Row order: VXA101 (0x111C), VXA101V2 (0x114C, same display name), VXE505, VXH808 x 2.
  EXPECT_EQ(text(d[0].displayname), u"VXA101 #1");
  EXPECT_EQ(text(d[0].id), u"0-111c");
  EXPECT_EQ(text(d[1].displayname), u"VXA101 #2");
  EXPECT_EQ(text(d[1].id), u"0-114c");
  EXPECT_EQ(text(d[2].displayname), u"VXE505");
  EXPECT_EQ(text(d[3].displayname), u"VXH808 #1");
  EXPECT_EQ(text(d[3].id), u"0-1208");
  EXPECT_EQ(text(d[4].displayname), u"VXH808 #2");
  EXPECT_EQ(text(d[4].id), u"1-1208");
  EXPECT_EQ(std::u16string(d[4].model->name), u"VXH808");
}

TEST_F(Enumeration, CapsAtSixteenInDriverThenInterfaceOrder) {
  struct Case {
    std::vector<std::uint16_t> pids;
    std::uint32_t count;
    std::vector<std::pair<int, const char16_t*>> ids;  // entry, id
    std::vector<std::pair<int, const char16_t*>> names;
  } cases[] = {
      // The driver names eight cameras of a product id; the rest are listed by interface path.
      {std::vector<std::uint16_t>(18, 0x1208),
       16,
       {{0, u"0-1208"}, {7, u"7-1208"}, {8, u"\\\\?\\usb#vid_0547&pid_1208#8"}, {15, u"\\\\?\\usb#vid_0547&pid_1208#15"}},
       {{0, u"VXH808 #1"}, {8, u"VXH808 #9"}, {15, u"VXH808 #16"}}},
      {std::vector<std::uint16_t>(10, 0x1208),
       10,
       {{7, u"7-1208"}, {8, u"\\\\?\\usb#vid_0547&pid_1208#8"}, {9, u"\\\\?\\usb#vid_0547&pid_1208#9"}},
       {{9, u"VXH808 #10"}}},
      // Every driver-named camera comes before any interface one, whatever the model.
      {[] {
         std::vector<std::uint16_t> p(10, 0x1208);
         p.insert(p.end(), 10, 0x1122);
         return p;
       }(),
       16,
       {{0, u"0-1122"}, {7, u"7-1122"}, {8, u"0-1208"}, {15, u"7-1208"}},
       {{15, u"VXH808 #8"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pids.size());
    attach(c.pids);
    QuilmarDeviceV2 d[QUILMAR_MAX];
    ASSERT_EQ(Quilmar_EnumV2(d), c.count);
    for (const auto& [i, id] : c.ids) EXPECT_EQ(text(d[i].id), id) << i;
    for (const auto& [i, name] : c.names) EXPECT_EQ(text(d[i].displayname), name) << i;
  }
}

TEST_F(Enumeration, ACameraListedByItsInterfacePathStreams) {
  attach(std::vector<std::uint16_t>(10, 0x1208));
  QuilmarDeviceV2 d[QUILMAR_MAX];
  ASSERT_EQ(Quilmar_EnumV2(d), 10u);
  for (int i : {9, 0}) {
    SCOPED_TRACE(i);
    HQuilmar h = Quilmar_Open(d[i].id);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
    // The stream runs on the camera the id names: only that simulated camera is open.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(cam(k)->is_open(), k == i) << k;
    Quilmar_Close(h);
  }
  // Given with its interface class, a path finds its model but no device (the device layer adds it).
  const std::u16string full = text(d[9].id) + u"#{05476310-0000-0000-0000-000000000000}";
  HQuilmar h = Quilmar_Open(full.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_NE(Quilmar_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
  Quilmar_Close(h);
}

TEST_F(Enumeration, OldFormCarriesTheOlderRecord) {
  QuilmarDevice d[QUILMAR_MAX];
  ASSERT_EQ(Quilmar_Enum(d), 1u);
  EXPECT_EQ(text(d[0].displayname), u"VXH808");
  ASSERT_NE(d[0].model, nullptr);
  EXPECT_EQ(d[0].model->flag, 0x81000009u);
  attach({});
  EXPECT_EQ(Quilmar_Enum(d), 0u);
}

TEST_F(Enumeration, IdsAndPrefixes) {
  struct Case {
    const char16_t* id;
    bool opens;
    bool registry;
    uint8_t tempTint, autoExpo;
  } cases[] = {{u"0-1208", true, false, 1, 1},
               {u"!0-1208", true, true, 1, 1},
               {u"$0-1208", true, true, 0, 0},
               {u"&0-1208", true, true, 0, 1},
               {u"@0-1208", true, false, 0, 1},
               {u"$", true, true, 0, 0},
               {u"@", true, false, 0, 1},
               {u"", true, false, 1, 1},
               {u"#0-1208", false, false, 0, 0},
               {u"0-111c", true, false, 1, 1},  // the id names the model; the device is camera 0
               {u"0-0000", false, false, 0, 0},
               {u"x-1208", false, false, 0, 0},
               {u"!", true, true, 1, 1},
               {u"\\\\?\\usb#vid_0547&pid_1208#abc", true, false, 1, 1},
               {u"\\\\?\\usb#vid_0000&pid_1208", false, false, 0, 0}};
  for (const auto& c : cases) {
    HQuilmar h = Quilmar_Open(c.id);
    EXPECT_EQ(h != nullptr, c.opens) << kbase::u16_to_utf8(c.id);
    if (!h) continue;
    auto* impl = zorvik::impl_of(h);
    EXPECT_EQ(impl->registryOn(), c.registry);
    EXPECT_EQ(impl->tempTintFlag(), c.tempTint);
    EXPECT_EQ(impl->autoExpoFlag(), c.autoExpo);
    if (c.registry) {
      EXPECT_EQ(impl->registryKey(), u"Software\\WENDMOR\\capi\\VXH808");
    }
    Quilmar_Close(h);
  }
  HQuilmar first = Quilmar_Open(nullptr);
  EXPECT_NE(first, nullptr);
  Quilmar_Close(first);
  EXPECT_EQ(Quilmar_OpenByIndex(1), nullptr);
  HQuilmar h = Quilmar_OpenByIndex(0);
  ASSERT_NE(h, nullptr);
  Quilmar_Close(h);
  attach({});
  EXPECT_EQ(Quilmar_Open(nullptr), nullptr);
  EXPECT_EQ(Quilmar_OpenByIndex(0), nullptr);
}

}  // namespace

namespace {

class HandleTest : public SimFixture {};

// A handle is live from its open to its close: after that (or for a value never handed out) every
// function answers E_INVALIDARG instead of using the freed camera, and a second close does nothing.
TEST_F(HandleTest, AClosedOrUnknownHandleIsRefused) {
  HQuilmar h = Quilmar_Open(nullptr);
  ASSERT_NE(h, nullptr);
  int32_t w = 0, ht = 0;
  EXPECT_EQ(Quilmar_get_Size(h, &w, &ht), S_OK);
  HQuilmar second = Quilmar_OpenByIndex(0);  // the same camera twice is refused or a handle of its own
  Quilmar_Close(h);
  EXPECT_EQ(Quilmar_get_Size(h, &w, &ht), E_INVALIDARG);
  EXPECT_EQ(Quilmar_put_ExpoTime(h, 1000), E_INVALIDARG);
  EXPECT_EQ(Quilmar_Stop(h), E_INVALIDARG);
  EXPECT_EQ(Quilmar_PullImageV2(h, nullptr, 24, nullptr), E_INVALIDARG);
  char serial[32] = {};
  EXPECT_EQ(Quilmar_get_SerialNumber(h, serial), E_INVALIDARG);
  Quilmar_Close(h);
  if (second) {
    EXPECT_EQ(Quilmar_get_Size(second, &w, &ht), S_OK);
    Quilmar_Close(second);
  }
  int not_a_camera = 0;
  EXPECT_EQ(Quilmar_get_Size(reinterpret_cast<HQuilmar>(&not_a_camera), &w, &ht), E_INVALIDARG);
  Quilmar_Close(reinterpret_cast<HQuilmar>(&not_a_camera));
}

// Closed through the interface's own Close, as a host of the C++ interface does, the handle is no
// longer live either: the exports refuse it instead of reaching the freed camera.
TEST_F(HandleTest, AHandleClosedThroughTheInterfaceIsRefused) {
  HQuilmar h = Quilmar_Open(nullptr);
  ASSERT_NE(h, nullptr);
  h->Close();
  int32_t w = 0, ht = 0;
  EXPECT_EQ(Quilmar_get_Size(h, &w, &ht), E_INVALIDARG);
  EXPECT_EQ(Quilmar_Stop(h), E_INVALIDARG);
  Quilmar_Close(h);  // nothing left to close
  HQuilmar again = Quilmar_Open(nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Quilmar_get_Size(again, &w, &ht), S_OK);
  Quilmar_Close(again);
}

}  // namespace

namespace {

struct PublishedRow {
  int row;
  bool usb2;
  std::vector<std::uint16_t> pids;
  std::uint64_t flags;
  std::uint32_t speed, preview, still, fan;
  float pixel;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
};
const PublishedRow kRows[] = {
#include "model_rows.inc"
};

// Every product id of the table, attached alone, enumerates with its row's records (both forms)
// and opens a camera whose getters agree with the record.
TEST_F(Enumeration, EveryProductIdCarriesItsRowsRecords) {
  std::u16string family_name;
  for (const auto& r : kRows) {
    for (std::uint16_t pid : r.pids) {
      SCOPED_TRACE(testing::Message() << "row " << r.row << " pid 0x" << std::hex << pid);
      attach({pid});
      QuilmarDeviceV2 d[QUILMAR_MAX] = {};
      ASSERT_EQ(Quilmar_EnumV2(d), 1u);
      const QuilmarModelInfoV2* m = d[0].model;
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->flag, r.flags);
      EXPECT_EQ(m->maxspeed, r.speed);
      EXPECT_EQ(m->preview, r.preview);
      EXPECT_EQ(m->still, r.still);
      EXPECT_EQ(m->maxfanspeed, r.fan);
      EXPECT_EQ(m->ioctrol, 0u);
      EXPECT_FLOAT_EQ(m->xpixsz, r.pixel);
      EXPECT_FLOAT_EQ(m->ypixsz, r.pixel);
      for (std::size_t i = 0; i < 16; ++i) {
        const auto want = i < r.sizes.size() ? r.sizes[i] : std::pair<std::uint32_t, std::uint32_t>{0, 0};
        EXPECT_EQ(m->res[i].width, want.first) << i;
        EXPECT_EQ(m->res[i].height, want.second) << i;
      }
      EXPECT_EQ(m->reserved, 0u);
      EXPECT_EQ(text(d[0].displayname), text(m->name));
      if (r.usb2) {
        EXPECT_EQ(text(m->name), family_name + u"(USB2.0)");
      } else {
        family_name = m->name;
      }

      QuilmarDevice old[QUILMAR_MAX] = {};
      ASSERT_EQ(Quilmar_Enum(old), 1u);
      ASSERT_NE(old[0].model, nullptr);
      EXPECT_EQ(old[0].model->name, m->name);
      EXPECT_EQ(old[0].model->flag, static_cast<std::uint32_t>(r.flags));
      EXPECT_EQ(old[0].model->maxspeed, r.speed);
      EXPECT_EQ(old[0].model->preview, r.preview);
      EXPECT_EQ(old[0].model->still, r.still);
      EXPECT_EQ(0, std::memcmp(old[0].model->res, m->res, sizeof m->res));

      HQuilmar h = Quilmar_Open(d[0].id);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(Quilmar_get_ResolutionNumber(h), static_cast<HRESULT>(r.preview));
      EXPECT_EQ(Quilmar_get_StillResolutionNumber(h), static_cast<HRESULT>(r.still));
      EXPECT_EQ(Quilmar_get_MaxSpeed(h), static_cast<HRESULT>(r.speed));
      int32_t w = 0, hh = 0;
      EXPECT_EQ(Quilmar_get_Resolution(h, 0, &w, &hh), S_OK);
      EXPECT_EQ(w, static_cast<int32_t>(r.sizes[0].first));
      EXPECT_EQ(hh, static_cast<int32_t>(r.sizes[0].second));
      if (r.still == 0) {
        EXPECT_NE(Quilmar_get_StillResolution(h, 0, &w, &hh), S_OK);
      }
      Quilmar_Close(h);
    }
  }
}

}  // namespace
