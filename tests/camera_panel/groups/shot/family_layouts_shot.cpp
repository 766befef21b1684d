// The layouts of the camera families on a real X server: each layout (UVC, network UVC, fbs, his
// and sam, network, network check) with every group unfolded, at 420 and 700 pixels wide, captured
// from the screen as <layout>-<width>.png in the folder given. No control of a group may overlap
// another or stick out of its group.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "camera_panel/camera_base_dlg.h"
#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"
#include "kit/outside_libraries.h"
#include "kit/translation.h"
#include "outside/pellind/pellind.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "tests/camera_panel/groups/shot/shot_setup.h"
#include "tests/camera_panel/groups/sim_v4l2.h"

namespace {

int fail(const std::string& why) {
  // Returning 1 lets a caller write `return fail(...)` and end the program with a failing exit
  // code.
  std::fprintf(stderr, "family_layouts_shot: %s\n", why.c_str());
  return 1;
}

// An engine device that serves every property from 0 to 100.
class AnyEngine : public kcam::EngineDevice {
 public:
  // Keyed by the pair (f, n), so the same n under two values of f is kept apart. A pair never
  // written reads as 1, not as the default of 50 that range() reports.
  std::map<std::pair<std::uint32_t, int>, std::int32_t> values;
  int get(std::uint32_t f, int n, std::int32_t* v) override {
    *v = values.count({f, n}) ? values[{f, n}] : 1;
    return 0;
  }
  int put(std::uint32_t f, int n, std::int32_t v) override {
    values[{f, n}] = v;
    return 0;
  }
  int range(std::uint32_t, int, std::int32_t* a, std::int32_t* b, std::int32_t* c) override {
    *a = 0, *b = 100, *c = 50;
    return 0;
  }
  int get_flip() override { return 0; }
  int put_flip(int, int) override { return 0; }
  int get_chrome() override { return 0; }
  int put_chrome(int) override { return 0; }
};

// A network camera's device record serving the parameters the groups use.
struct NetCamera {
  // The raw record holds what the camera offers, while params holds the current values. Writes
  // through put_Para change only params.
  std::uint8_t device[kPellindDeviceBytes] = {};
  std::map<int, int> params;
  explicit NetCamera(std::uint32_t capability) {
    // Every one of the 64 option slots, 16 bytes each, first gets 1 in its leading integer, which
    // marks it as not offered. offer() later replaces that with 0, so this loop has to run first.
    for (int n = 0; n < 64; ++n) {
      const std::int32_t off = 1;
      std::memcpy(device + kPellindOptions + 16 * n, &off, 4);
    }
    // Fills a slot with four 32-bit integers (0, lowest, highest, default) and seeds params with
    // the default. offer(3, 16, 220, 120) writes {0, 16, 220, 120} at byte 48 of the options, and
    // get_Para for 3 then gives 120.
    auto offer = [&](int n, int lo, int hi, int def) {
      const std::int32_t v[4] = {0, lo, hi, def};
      std::memcpy(device + kPellindOptions + 16 * n, v, 16);
      params[n] = def;
    };
    offer(1, 100, 2000000, 40000), offer(2, 100, 1600, 100), offer(3, 16, 220, 120), offer(11, 0, 1, 0);
    offer(4, 2000, 15000, 6503), offer(5, 200, 2500, 1000), offer(12, 0, 2, 0);
    for (int n : {19, 20, 21}) offer(n, -127, 127, 0);
    offer(6, -100, 100, 0), offer(7, -180, 180, 0), offer(8, 0, 255, 128), offer(9, -64, 64, 0);
    offer(10, 20, 180, 100), offer(14, 0, 2, 1), offer(15, 64, 65536, 2048), offer(18, 0, 10, 5), offer(22, 0, 10, 3);
    offer(24, 0, 1, 0);
    std::memcpy(device + kPellindFlags, &capability, 4);
    const std::int32_t codecs = 2;
    std::memcpy(device + kPellindCodecCount, &codecs, 4);
    // Two four-letter codes side by side with no terminating zero, matching the count of 2 written
    // above.
    std::memcpy(device + kPellindCodecs, "H264MJPG", 8);
  }
};
// The fakes below capture nothing, so they find the current camera here. It must point to a living
// NetCamera whenever one of them is called.
NetCamera* g_net = nullptr;

void fake_network_library() {
  // A reference, so the assignments change the shared function table itself. Clearing it first
  // leaves each entry not set below empty.
  auto& f = kapp::network_camera_functions();
  f = {};
  f.get_Device = [](HPellind) -> const void* { return g_net->device; };
  f.get_Para = [](HPellind, int n, int* v) {
    // A parameter that was not offered fails with -1 and leaves *v untouched.
    if (!g_net->params.count(n)) return -1;
    *v = g_net->params[n];
    return 0;
  };
  f.put_Para = [](HPellind, int n, int v) {
    if (!g_net->params.count(n)) return -1;
    g_net->params[n] = v;
    return 0;
  };
  f.get_Codec = [](const void* dev, char* out) {
    std::memcpy(out, static_cast<const std::uint8_t*>(dev) + kPellindCodecs, 8);
    return 2;
  };
  f.get_Negative = f.get_HFlip = f.get_VFlip = f.get_Chrome = [](HPellind, int* v) {
    *v = 0;
    return 0;
  };
}

// Controls of one group that overlap each other or leave the group; empty when none do.
std::string overlaps(kcam::CCameraBaseDlg* dlg) {
  std::vector<QWidget*> controls;
  for (QWidget* w : dlg->findChildren<QWidget*>()) {
    // Only direct children count, because geometry() is relative to the parent and must be
    // comparable with dlg->rect(). Hidden controls are skipped, so a folded or unshown group would
    // pass with nothing checked.
    if (!w->isVisible() || w->parentWidget() != dlg) continue;
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QSlider*>(w) || qobject_cast<QLabel*>(w) ||
        qobject_cast<QComboBox*>(w))
      controls.push_back(w);
  }
  const QRect inside = dlg->rect();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const QRect a = controls[i]->geometry();
    if (!inside.contains(a))
      return "control " + controls[i]->property("ctrlId").toString().toStdString() + " leaves its group";
    // A text cut short is a control too small for its text.
    if (auto* b = qobject_cast<QAbstractButton*>(controls[i]); b && b->width() < b->minimumSizeHint().width())
      return "a button narrower than its text: " + b->text().toStdString();
    // Starting at i + 1 tests each pair once. Controls that merely touch pass: one covering x 0 to
    // 9 does not intersect one starting at x 10.
    for (std::size_t j = i + 1; j < controls.size(); ++j)
      if (a.intersects(controls[j]->geometry()))
        return "two controls overlap at " + std::to_string(a.x()) + "," + std::to_string(a.y()) + " (ids " +
               controls[i]->property("ctrlId").toString().toStdString() + ", " +
               controls[j]->property("ctrlId").toString().toStdString() + ")";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: family_layouts_shot FOLDER");
  const std::filesystem::path dir = argv[1];
  kshot::prepare_folder(dir);
  QApplication app(argc, argv);
  kshot::load_settings_and_texts();
  fake_network_library();
  auto& factories = kcam::device_factories();
  factories.engine = [](std::uintptr_t) { return std::make_unique<AnyEngine>(); };
  factories.uvc = [](std::uintptr_t) { return ktest::SimV4l2Device::Open(ktest::SimV4l2Device::Camera()); };
  factories.fields = [](std::uintptr_t) { return std::unique_ptr<kcam::FieldCorrection>(); };

  struct Layout {
    const char* name;
    std::uint32_t kind, families, capability, device_type;
  };
  // The last column is the device type the pane must arrive at from the other values. The two
  // check layouts differ only in bit 0x40: 0x10 against 0x50.
  const Layout layouts[] = {
      {"uvc", kcam::kKindEngineDevice, 0, 0, kcam::kDevUvc},
      {"netuvc", kcam::kKindNetwork, 0, 0x20, kcam::kDevNetUvc},
      {"fbs", kcam::kKindEngineDevice, kcam::kFamFbs, 0, kcam::kDevFbs},
      {"his", kcam::kKindEngineDevice, kcam::kFamHis | kcam::kFamHisGen10, 0, kcam::kDevHis},
      {"sam", kcam::kKindEngineDevice, kcam::kFamSam, 0, kcam::kDevSam},
      {"net", kcam::kKindNetwork, 0, 0, kcam::kDevNet},
      {"net4k", kcam::kKindNetwork, 0, 0x800, kcam::kDevNet4k},
      {"netcheck", kcam::kKindNetwork, 0, 0x10, kcam::kDevNetCheck},
      {"netcheckgain", kcam::kKindNetwork, 0, 0x50, kcam::kDevNetCheckGain},
  };
  int shots = 0;
  for (const Layout& l : layouts) {
    // One camera serves both widths of a layout and dies at the end of this iteration, so each
    // pane has to let go of it before then.
    NetCamera net(l.capability);
    g_net = &net;
    for (int width : {420, 700}) {
      auto* pane = new kcam::CCameraPane(nullptr);
      pane->setWindowTitle(QStringLiteral("Camera"));
      // The record's address stands in for the camera handle. The fakes ignore the handle and read
      // g_net, which is why both must refer to the same camera.
      void* object = l.kind == kcam::kKindNetwork ? reinterpret_cast<void*>(&net) : nullptr;
      pane->OnCameraChanged(0x40, object, int(l.kind), l.families, nullptr);
      if (pane->camera().device_type != l.device_type) return fail(std::string(l.name) + ": another layout");
      // Unfolding has to come before the overlap check, which looks only at visible controls.
      pane->CollapseAll(false);
      pane->resize(width, 2000);
      pane->move(0, 0);
      pane->show();
      // At least 180 ms of event handling, so that the window can be mapped, laid out and painted
      // before the screen is read.
      for (int i = 0; i < 12; ++i) {
        app.processEvents();
        QThread::msleep(15);
      }
      const QImage shot = QGuiApplication::primaryScreen()->grabWindow(pane->winId()).toImage();
      const std::string file = std::string(l.name) + "-" + std::to_string(width) + ".png";
      shot.save(QString::fromStdString((dir / file).string()));
      // Checked after saving, so the picture is kept for a look at the failure. A failed grab has
      // width 0; at 420, a width of 419 still passes and 418 does not.
      if (shot.width() < width - 1) return fail(file + ": the window was not captured");
      ++shots;
      for (int id : pane->group_ids()) {
        kcam::CCameraBaseDlg* d = pane->group_dialog(id);
        // An id without a dialog has no controls to check.
        if (!d) continue;
        if (d->width() > width) return fail(file + ": group " + std::to_string(id) + " is wider than the pane");
        if (const std::string why = overlaps(d); !why.empty())
          return fail(file + ": group " + std::to_string(id) + ": " + why);
      }
      // Detaches the camera while net still exists, then the pane is deleted.
      pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
      delete pane;
    }
  }
  // Nine layouts at two widths make 18 when every check has passed.
  std::printf("%d layouts captured without overlapping controls\n", shots);
  return 0;
}
