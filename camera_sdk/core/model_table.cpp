#include "camera_sdk/core/model_table.h"

#include <initializer_list>

namespace zorvik {

namespace {

struct Table {
  ModelTableRow rows[kModelTableCapacity] = {};
  QuilmarModelInfoV2 v2[kModelTableCapacity] = {};
  QuilmarModelInfoV1 v1[kModelTableCapacity] = {};
  std::size_t count = 0;
};

struct RowSpec {
  const char16_t* name;
  bool usb2;
  std::initializer_list<std::uint16_t> pids;
  std::uint64_t flags;
  std::uint32_t speed, preview, still, fan;
  float pixel;
  std::initializer_list<QuilmarResolution> res;
  ModelFactory factory;
};

void register_row(Table& t, const RowSpec& r) {
  std::size_t i = 0;
  while (i < kModelTableCapacity && t.rows[i].info) ++i;
  if (i == kModelTableCapacity) return;
  QuilmarModelInfoV2& m = t.v2[i];
  m.name = r.name;
  std::uint64_t f = r.flags;
  if (r.usb2 && (f & QUILMAR_FLAG_USB30)) f = (f & ~QUILMAR_FLAG_USB30) | QUILMAR_FLAG_USB30_OVER_USB20;
  if (f & QUILMAR_FLAG_DDR) f |= QUILMAR_FLAG_FRAMEBUFFER;
  if (f & QUILMAR_FLAG_CGHDR) f |= QUILMAR_FLAG_CG;
  if (f & (QUILMAR_FLAG_CCD_PROGRESSIVE | QUILMAR_FLAG_CCD_INTERLACED)) f |= QUILMAR_FLAG_GLOBALSHUTTER;
  m.flag = f;
  m.maxspeed = r.speed;
  m.preview = r.preview;
  m.still = r.still;
  m.maxfanspeed = r.fan;
  m.ioctrol = 0;
  m.xpixsz = m.ypixsz = r.pixel;
  std::size_t k = 0;
  for (const auto& res : r.res)
    if (k < 16) m.res[k++] = res;
  ModelTableRow& row = t.rows[i];
  row.info = &m;
  k = 0;
  for (std::uint16_t p : r.pids)
    if (k < 3) row.pids[k++] = p;
  row.factory = r.factory;
  QuilmarModelInfoV1& o = t.v1[i];
  o.name = m.name;
  o.flag = static_cast<std::uint32_t>(m.flag);
  o.maxspeed = m.maxspeed;
  o.preview = m.preview;
  o.still = m.still;
  for (int j = 0; j < 16; ++j) o.res[j] = m.res[j];
  row.infoV1 = &o;
  t.count = i + 1 > t.count ? i + 1 : t.count;
}

// The flags below are those of each family's USB 3 row before the registration implications; the USB 2.0
// rows take them and trade bit 6 for bit 8.
Table& table() {
  static Table t = [] {
    Table x;
    const RowSpec specs[] = {
        {u"VXA101", false, {0x111C}, 0x1081042449, 2, 2, 2, 0, 3.45f, {{2448, 2048}, {1216, 1024}}, CreateVXA101},
        {u"VXA101(USB2.0)", true, {0x111D}, 0x1081042449, 2, 2, 2, 0, 3.45f, {{2448, 2048}, {1216, 1024}},
         CreateVXA101},
        {u"VXA101", false, {0x114C}, 0x1081042449, 2, 2, 2, 0, 3.45f, {{2448, 2048}, {1224, 1024}}, CreateVXA101V2},
        {u"VXA101(USB2.0)", true, {0x114D}, 0x1081042449, 2, 2, 2, 0, 3.45f, {{2448, 2048}, {1224, 1024}},
         CreateVXA101V2},
        {u"VXB202", false, {0x400A}, 0x811B44C2, 1, 2, 0, 4, 4.54f, {{2748, 2200}, {2748, 1092}}, CreateVXB202},
        {u"VXB202(USB2.0)", true, {0x400B}, 0x811B44C2, 1, 2, 0, 4, 4.54f, {{2748, 2200}, {2748, 1092}}, CreateVXB202},
        {u"VXC303", false, {0x2106, 0x1088}, 0x81084042, 1, 2, 0, 0, 4.54f, {{2748, 2200}, {2748, 1092}}, CreateVXC303},
        {u"VXC303(USB2.0)", true, {0x2107, 0x109C}, 0x81084042, 1, 2, 0, 0, 4.54f, {{2748, 2200}, {2748, 1092}}, CreateVXC303},
        {u"VXD404", false, {0x107C}, 0x81001041, 2, 3, 3, 0, 3.8f, {{4648, 3506}, {2304, 1750}, {1536, 1168}},
         CreateVXD404},
        {u"VXD404(USB2.0)", true, {0x107E}, 0x81001041, 2, 3, 3, 0, 3.8f, {{4648, 3506}, {2304, 1750}, {1536, 1168}},
         CreateVXD404},
        {u"VXD404", false, {0x11C8}, 0x81002049, 3, 5, 5, 0, 3.8f,
         {{4640, 3506}, {3840, 2160}, {2304, 1750}, {1920, 1080}, {1536, 1168}}, CreateVXD404V2},
        {u"VXD404(USB2.0)", true, {0x11C9}, 0x81002049, 3, 5, 5, 0, 3.8f,
         {{4640, 3506}, {3840, 2160}, {2304, 1750}, {1920, 1080}, {1536, 1168}}, CreateVXD404V2},
        {u"VXE505", false, {0x1122}, 0x81042041, 2, 3, 3, 0, 2.4f, {{5440, 3648}, {2736, 1824}, {1824, 1216}},
         CreateVXE505},
        {u"VXE505(USB2.0)", true, {0x1123}, 0x81042041, 2, 3, 3, 0, 2.4f, {{5440, 3648}, {2736, 1824}, {1824, 1216}},
         CreateVXE505},
        {u"VXF606", false, {0x1134}, 0x81042041, 3, 2, 2, 0, 1.85f, {{4000, 3000}, {2048, 1080}}, CreateVXF606},
        {u"VXF606(USB2.0)", true, {0x1135}, 0x81042041, 3, 2, 2, 0, 1.85f, {{4000, 3000}, {2048, 1080}}, CreateVXF606},
        {u"VXG707", false, {0x113C}, 0x81042041, 2, 3, 3, 0, 1.335f, {{4632, 3488}, {2320, 1740}, {1536, 1160}},
         CreateVXG707},
        {u"VXG707(USB2.0)", true, {0x113D}, 0x81042041, 2, 3, 3, 0, 1.335f, {{4632, 3488}, {2320, 1740}, {1536, 1160}},
         CreateVXG707},
        {u"VXH808", false, {0x1208}, 0x81000009, 2, 2, 2, 0, 2.0f, {{2592, 1944}, {1296, 972}}, CreateVXH808},
        {u"VXJ909", false, {0x1116}, 0x836B24C9, 3, 4, 4, 1, 2.4f,
         {{5440, 3648}, {4096, 2160}, {2736, 1824}, {1824, 1216}}, CreateVXJ909},
        {u"VXJ909(USB2.0)", true, {0x1117}, 0x836B24C9, 3, 4, 4, 1, 2.4f,
         {{5440, 3648}, {4096, 2160}, {2736, 1824}, {1824, 1216}}, CreateVXJ909},
        {u"VXK110", false, {0x111A}, 0x81042049, 2, 2, 2, 0, 2.4f, {{3072, 2048}, {1536, 1024}}, CreateVXK110},
        {u"VXK110(USB2.0)", true, {0x111B}, 0x81042049, 2, 2, 2, 0, 2.4f, {{3072, 2048}, {1536, 1024}}, CreateVXK110},
        {u"VXK111", false, {0x1217}, 0x83041049, 2, 2, 2, 0, 2.4f, {{3072, 2048}, {1536, 1024}}, CreateVXK111},
        {u"VXK111(USB2.0)", true, {0x1218}, 0x83041049, 2, 2, 2, 0, 2.4f, {{3072, 2048}, {1536, 1024}}, CreateVXK111},
    };
    for (const auto& s : specs) register_row(x, s);
    return x;
  }();
  return t;
}

// Rows are registered at load, before the first export can run.
[[gnu::constructor]] void register_rows() { (void)table(); }

}  // namespace

const ModelTableRow* model_rows() { return table().rows; }
std::size_t model_row_count() { return table().count; }

const ModelTableRow* find_model_row(std::uint16_t pid) {
  if (pid == 0) return nullptr;
  const Table& t = table();
  for (std::size_t i = 0; i < t.count; ++i)
    for (std::uint16_t p : t.rows[i].pids)
      if (p == pid) return &t.rows[i];
  return nullptr;
}

}  // namespace zorvik
