/*
 * Builds the table that leads from a USB product id to a camera model's description and factory.
 * At load, register_rows forces the first call of table(), which turns each RowSpec into a row
 * through register_row: the model's facts are merged with the row's own flags, and a V2 and a V1
 * description are filled from the result. Later lookups only read the table. find_model_row scans
 * in registration order, so an id listed twice would resolve to the earlier row.
 */
#include "camera_sdk/core/model_table.h"

#include <initializer_list>

#include "camera_sdk/core/models/model_facts.h"

namespace zorvik {

namespace {

// Parallel arrays: index i in rows, v2 and v1 belongs to the same model. Rows fill from the front
// without gaps, so count is both the number of rows and the end of the scan.
struct Table {
  ModelTableRow rows[kModelTableCapacity] = {};
  QuilmarModelInfoV2 v2[kModelTableCapacity] = {};
  QuilmarModelInfoV1 v1[kModelTableCapacity] = {};
  std::size_t count = 0;
};

// One line of the list in table(). A ModelTableRow holds three product ids, and any listed beyond
// those are dropped.
struct RowSpec {
  const char16_t* name;
  bool usb2;
  std::initializer_list<std::uint16_t> pids;
  ModelId model;
  ModelFactory factory;
  std::uint64_t extraFlags = 0;  // capabilities beyond the model's facts
};

void register_row(Table& t, const RowSpec& r) {
  std::size_t i = 0;
  while (i < kModelTableCapacity && t.rows[i].info) ++i;
  // With all 1024 rows taken, the new one is left out.
  if (i == kModelTableCapacity) return;
  QuilmarModelInfoV2& m = t.v2[i];
  const ModelFacts& facts = FactsOf(r.model);
  m.name = r.name;
  // The extra flags join before the rules below, so they can bring in implied flags as well.
  std::uint64_t f = facts.capFlags | r.extraFlags;
  if (r.usb2 && (f & QUILMAR_FLAG_USB30)) f = (f & ~QUILMAR_FLAG_USB30) | QUILMAR_FLAG_USB30_OVER_USB20;
  // Some capabilities imply others: DDR brings FRAMEBUFFER, CGHDR brings CG, and either CCD kind
  // brings GLOBALSHUTTER. The facts therefore need to name only the first of each pair.
  if (f & QUILMAR_FLAG_DDR) f |= QUILMAR_FLAG_FRAMEBUFFER;
  if (f & QUILMAR_FLAG_CGHDR) f |= QUILMAR_FLAG_CG;
  if (f & (QUILMAR_FLAG_CCD_PROGRESSIVE | QUILMAR_FLAG_CCD_INTERLACED)) f |= QUILMAR_FLAG_GLOBALSHUTTER;
  m.flag = f;
  m.maxspeed = facts.maxSpeed;
  m.preview = facts.resolutionCount;
  m.still = facts.stillCount;
  m.maxfanspeed = facts.maxFan;
  m.ioctrol = 0;
  m.xpixsz = m.ypixsz = facts.pixelSize;
  for (std::size_t k = 0; k < facts.resolutionCount && k < 16; ++k)
    m.res[k] = {facts.resolutions[k][0], facts.resolutions[k][1]};
  ModelTableRow& row = t.rows[i];
  row.info = &m;
  std::size_t k = 0;
  // Unused slots stay 0, an id that find_model_row refuses to look up, so they cannot match.
  for (std::uint16_t p : r.pids)
    if (k < 3) row.pids[k++] = p;
  row.factory = r.factory;
  QuilmarModelInfoV1& o = t.v1[i];
  o.name = m.name;
  // The V1 field takes only the low 32 bits, so a capability from bit 32 upwards shows in V2
  // alone.
  o.flag = static_cast<std::uint32_t>(m.flag);
  o.maxspeed = m.maxspeed;
  o.preview = m.preview;
  o.still = m.still;
  for (int j = 0; j < 16; ++j) o.res[j] = m.res[j];
  row.infoV1 = &o;
  t.count = i + 1 > t.count ? i + 1 : t.count;
}

// Each row takes its model's facts (camera_sdk/core/models/model_facts.h); the USB 2.0 rows trade
// QUILMAR_FLAG_USB30 for QUILMAR_FLAG_USB30_OVER_USB20.
Table& table() {
  static Table t = [] {
    Table x;
    // Names repeat: VXA101 stands in two rows with different ids and models, so the product id is
    // what tells them apart. A model that has its own id on USB 2.0 needs a second row with usb2
    // set.
    const RowSpec specs[] = {
        {u"VXA101", false, {0x111C}, ModelId::Vxa101, CreateVXA101},
        {u"VXA101(USB2.0)", true, {0x111D}, ModelId::Vxa101, CreateVXA101},
        {u"VXA101", false, {0x114C}, ModelId::Vxa101V2, CreateVXA101V2},
        {u"VXA101(USB2.0)", true, {0x114D}, ModelId::Vxa101V2, CreateVXA101V2},
        {u"VXB202", false, {0x400A}, ModelId::Vxb202, CreateVXB202},
        {u"VXB202(USB2.0)", true, {0x400B}, ModelId::Vxb202, CreateVXB202},
        {u"VXC303", false, {0x2106, 0x1088}, ModelId::Vxc303, CreateVXC303},
        {u"VXC303(USB2.0)", true, {0x2107, 0x109C}, ModelId::Vxc303, CreateVXC303},
        {u"VXD404", false, {0x107C}, ModelId::Vxd404, CreateVXD404},
        {u"VXD404(USB2.0)", true, {0x107E}, ModelId::Vxd404, CreateVXD404},
        {u"VXD404", false, {0x11C8}, ModelId::Vxd404V2, CreateVXD404V2},
        {u"VXD404(USB2.0)", true, {0x11C9}, ModelId::Vxd404V2, CreateVXD404V2},
        {u"VXE505", false, {0x1122}, ModelId::Vxe505, CreateVXE505},
        {u"VXE505(USB2.0)", true, {0x1123}, ModelId::Vxe505, CreateVXE505},
        {u"VXF606", false, {0x1134}, ModelId::Vxf606, CreateVXF606},
        {u"VXF606(USB2.0)", true, {0x1135}, ModelId::Vxf606, CreateVXF606},
        {u"VXG707", false, {0x113C}, ModelId::Vxg707, CreateVXG707},
        {u"VXG707(USB2.0)", true, {0x113D}, ModelId::Vxg707, CreateVXG707},
        {u"VXH808", false, {0x1208}, ModelId::Vxh808, CreateVXH808},
        {u"VXJ909", false, {0x1116}, ModelId::Vxj909, CreateVXJ909},
        {u"VXJ909(USB2.0)", true, {0x1117}, ModelId::Vxj909, CreateVXJ909},
        {u"VXK110", false, {0x111A}, ModelId::Vxk110, CreateVXK110},
        {u"VXK110(USB2.0)", true, {0x111B}, ModelId::Vxk110, CreateVXK110},
        {u"VXK111", false, {0x1217}, ModelId::Vxk111, CreateVXK111},
        {u"VXK111(USB2.0)", true, {0x1218}, ModelId::Vxk111, CreateVXK111},
        // The simulator's VXE505 with a focus motor: the one row that drives autofocus.
        {u"VXE505AF",
         false,
         {0x1124},
         ModelId::Vxe505,
         CreateVXE505,
         QUILMAR_FLAG_FOCUSMOTOR | QUILMAR_FLAG_AUTO_FOCUS_AUX},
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
