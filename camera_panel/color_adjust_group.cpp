/*
 * Puts a camera's colour settings on sliders and sends slider moves to its back end: three dialogs
 * share the row table kRows, one for native and network cameras, one for UVC, his and network UVC
 * cameras, and one for fbs devices. UpdateControls finds out what the present camera serves, sets
 * ranges and enabling, then shows the values read. A slider move goes the other way, through
 * valueChanged to the camera. Both directions meet in the same widgets, so showing_ marks changes
 * made by the program and keeps them from being written back. For network cameras, pending_ holds
 * back reported values while a slider is dragged.
 */
#include "camera_panel/color_adjust_group.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <cstring>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"
#include "camera_panel/network_para.h"
#include "kit/outside_libraries.h"
#include "outside/sovrak/sovrak.h"

namespace kcam {
namespace {

// One property: its controls, the native scale, whether it acts on colour cameras only, and its
// numbers at each back end (0: the back end has none).
struct HsbRow {
  // The ids find the widgets again through item(), so no dialog keeps pointers to its sliders or
  // texts.
  int label, text, slider;
  const char* name;
  int min, max, def;
  bool colour_only;
  HRESULT (IQuilmar::*get)(int32_t*);
  HRESULT (IQuilmar::*put)(int32_t);
  int network;
  SovrakProperty uvc;
  int his;  // his devices from generation 10
};
// The position in this table is the index used by the dialogs, by pending_, served_ and default_,
// by kGammaRow and FbsRow::row, and by the test for rows 0 and 2 in ReadDeviceValues. Moving a row
// means changing all of these.
const HsbRow kRows[] = {
    {kIdHueLabel, kIdHueText, kIdHueSlider, QT_TRANSLATE_NOOP("kcam::CCameraHSBNtvDlg", "&Hue:"), -180, 180, 0, true,
     &IQuilmar::get_Hue, &IQuilmar::put_Hue, netp::kHue, SovrakProperty::Hue, 0},
    {kIdSatLabel, kIdSatText, kIdSatSlider, QT_TRANSLATE_NOOP("kcam::CCameraHSBNtvDlg", "&Saturation:"), 0, 255, 128,
     true, &IQuilmar::get_Saturation, &IQuilmar::put_Saturation, netp::kSaturation, SovrakProperty::Saturation, 23},
    {kIdBrightLabel, kIdBrightText, kIdBrightSlider, QT_TRANSLATE_NOOP("kcam::CCameraHSBNtvDlg", "&Brightness:"), -64,
     64, 0, true, &IQuilmar::get_Brightness, &IQuilmar::put_Brightness, netp::kBrightness, SovrakProperty::Brightness,
     26},
    {kIdContrastLabel, kIdContrastText, kIdContrastSlider, QT_TRANSLATE_NOOP("kcam::CCameraHSBNtvDlg", "&Contrast:"),
     -100, 100, 0, false, &IQuilmar::get_Contrast, &IQuilmar::put_Contrast, netp::kContrast, SovrakProperty::Contrast,
     25},
    {kIdGammaLabel, kIdGammaText, kIdGammaSlider, QT_TRANSLATE_NOOP("kcam::CCameraHSBNtvDlg", "&Gamma:"), 20, 180, 100,
     false, &IQuilmar::get_Gamma, &IQuilmar::put_Gamma, netp::kGamma, SovrakProperty::Gamma, 24},
};
// kRowCount must equal the number of rows in kRows and must not exceed the five elements of the
// arrays in the dialogs.
constexpr int kGammaRow = 4, kRowCount = 5;

// The fbs group: saturation, contrast and gamma on the fbs scale.
struct FbsRow {
  int row;  // into kRows, for the controls
  int property, max, def;
};
// The last entry, for example, takes gamma's controls from kRows[4], talks to device property 72,
// and runs from 0 to 63 with 32 as its default.
constexpr FbsRow kFbsRows[] = {{1, 66, 15, 8}, {3, 67, 15, 8}, {4, 72, 63, 32}};

// The slider grids of the colour dialogs: rows of kRows, value texts as wide as the widest native value.
SliderRow grid_row(const HsbRow& r) { return {r.label, r.text, r.slider, CCameraHSBNtvDlg::tr(r.name)}; }
// The order of kRows is kept, so the index the grid callback receives can be used directly in
// kRows.
std::vector<SliderRow> all_grid_rows() {
  std::vector<SliderRow> rows;
  for (const HsbRow& r : kRows) rows.push_back(grid_row(r));
  return rows;
}
constexpr ValueTextLook kHsbLook{nullptr, "-180"};

}  // namespace

// ---- native and network cameras --------------------------------------------------------------------

CCameraHSBNtvDlg::CCameraHSBNtvDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAHSB", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  const int row = add_slider_rows(g, 0, all_grid_rows(), kHsbLook, [this](int i, QSlider* s, QLabel*) {
    // The range is set before the signals are connected. Gamma starts at 20, so a slider standing
    // at 0 is moved to 20 by setRange and emits valueChanged, which must not reach OnSlider yet.
    s->setRange(kRows[i].min, kRows[i].max);
    connect(s, &QSlider::valueChanged, this, [this, i] { OnSlider(i); });
    connect(s, &QSlider::sliderReleased, this, [this, i] { OnSliderReleased(i); });
  });
  auto* defaults = add_button(kIdHsbDefaults, tr("&Defaults"));
  g->addWidget(defaults, row, 0, 1, 2, Qt::AlignHCenter);
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

// Dividing by 100.0 keeps the fraction: 145 gives "1.45", where an integer division would give
// "1.00".
QString CCameraHSBNtvDlg::GammaText(int gamma) { return QString::number(gamma / 100.0, 'f', 2); }

void CCameraHSBNtvDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  // This does more than fill the display: a camera that is already there gets the default values
  // written to it.
  OnDefaults();
}

// Kind alone is not enough here: the network object must exist as well before parameters are read
// or written.
bool CCameraHSBNtvDlg::network() const { return cam().kind == kKindNetwork && cam().network(); }

void CCameraHSBNtvDlg::Show(int index, int value) {
  // setValue emits valueChanged at once, inside the call. Without the flag, a value just read from
  // the camera would be sent back to it. OnSlider returns early because of the flag, so the text
  // is set here.
  showing_ = true;
  static_cast<QSlider*>(item(kRows[index].slider))->setValue(value);
  showing_ = false;
  static_cast<QLabel*>(item(kRows[index].text))
      ->setText(index == kGammaRow ? GammaText(value) : QString::number(value));
}

void CCameraHSBNtvDlg::UpdateControls() {
  const bool object = cam().object != nullptr;
  for (const HsbRow& r : kRows) enable(r.slider, object && (!r.colour_only || cam().colour()));
  bool any = false;
  // Network cameras bring their own ranges, other cameras get the ranges of kRows back. The ranges
  // must be in place before ReadValues, because a slider clamps a value to the range it has at
  // that moment.
  if (cam().kind == kKindNetwork) {
    for (const HsbRow& r : kRows) {
      const kapp::NetworkOption o = option_of(cam(), r.network);
      // A narrower range can move the handle and emit valueChanged, so setRange is muted like
      // setValue.
      showing_ = true;
      static_cast<QSlider*>(item(r.slider))->setRange(o.minimum, o.maximum);
      showing_ = false;
      // This only takes away: a served colour-only row stays disabled on a grey camera, as decided
      // above.
      if (!o.served) enable(r.slider, false);
      any = any || o.served;
    }
  } else {
    for (const HsbRow& r : kRows) {
      showing_ = true;
      static_cast<QSlider*>(item(r.slider))->setRange(r.min, r.max);
      showing_ = false;
    }
  }
  // A native camera can always take the defaults. A network camera needs at least one served
  // parameter.
  enable(kIdHsbDefaults, native() != nullptr || (network() && any));
  if (object) ReadValues(0);
}

void CCameraHSBNtvDlg::ReadValues(int) {
  IQuilmar* c = native();
  for (int i = 0; i < kRowCount; ++i) {
    const HsbRow& r = kRows[i];
    // Starting from the default gives the rows that are not read, such as hue on a grey native
    // camera, a value to show.
    std::int32_t v = r.def;
    const bool colour_ok = !r.colour_only || cam().colour();
    if (network()) {
      // A grey network camera shows the neutral value from its own option, which may differ from
      // the one in kRows.
      if (!colour_ok) v = option_of(cam(), r.network).def;
      else get_para(cam(), r.network, &v);
    } else if (c && colour_ok) {
      // Grey cameras show the neutral colour values; failed reads show the default.
      (c->*r.get)(&v);
    }
    Show(i, v);
  }
}

// A report for a row being dragged is dropped, or the handle would jump away under the mouse.
// OnSliderReleased fetches the value afterwards.
void CCameraHSBNtvDlg::ShowNetworkValue(int parameter, std::int32_t value) {
  for (int i = 0; i < kRowCount; ++i)
    if (kRows[i].network == parameter && !pending_[i]) Show(i, value);
}

void CCameraHSBNtvDlg::OnSlider(int index) {
  if (showing_) return;
  const HsbRow& r = kRows[index];
  auto* s = static_cast<QSlider*>(item(r.slider));
  const int v = s->value();
  // The text follows the handle even when the checks below keep the value from being written.
  static_cast<QLabel*>(item(r.text))->setText(index == kGammaRow ? GammaText(v) : QString::number(v));
  if (r.colour_only && !cam().colour()) return;
  if (IQuilmar* c = native()) {
    (c->*r.put)(v);
  } else if (network() && option_of(cam(), r.network).served) {
    // Only a drag with the mouse holds reports back. A step by key or wheel leaves isSliderDown()
    // false, so the next report is shown.
    pending_[index] = s->isSliderDown();
    put_para(cam(), r.network, v);
  }
}

void CCameraHSBNtvDlg::OnSliderReleased(int index) {
  // The mark must go first, since the test before Show() looks at it. The read then makes up for
  // reports dropped during the drag and shows what the camera really holds, or its default as the
  // starting value.
  pending_[index] = false;
  const HsbRow& r = kRows[index];
  if (!network() || !option_of(cam(), r.network).served) return;
  int v = option_of(cam(), r.network).def;
  if (get_para(cam(), r.network, &v) && !pending_[index]) Show(index, v);
}

// Native cameras get the defaults of kRows, network cameras those of their own options.
// Colour-only rows are shown but not written on a grey native camera. Show() is muted, so each
// value is written once, by the direct call here.
void CCameraHSBNtvDlg::OnDefaults() {
  IQuilmar* c = native();
  for (int i = 0; i < kRowCount; ++i) {
    const HsbRow& r = kRows[i];
    int v = r.def;
    if (c) {
      if (!r.colour_only || cam().colour()) (c->*r.put)(r.def);
    } else if (network()) {
      const kapp::NetworkOption o = option_of(cam(), r.network);
      v = o.def;
      if (o.served) put_para(cam(), r.network, v);
    }
    Show(i, v);
  }
}

// ---- UVC devices, his and sam families, network UVC cameras ----------------------------------------

CCameraHSBUvcDlg::CCameraHSBUvcDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAHSB", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  const int row = add_slider_rows(g, 0, all_grid_rows(), kHsbLook, [this](int i, QSlider* s, QLabel*) {
    s->setRange(kRows[i].min, kRows[i].max);
    connect(s, &QSlider::valueChanged, this, [this, i] {
      // The showing_ test sits in the connection here, so OnSlider itself runs without it and must
      // not be called for changes made by the program.
      if (!showing_) OnSlider(i);
    });
    connect(s, &QSlider::sliderReleased, this, [this, i] { OnSliderReleased(i); });
  });
  auto* defaults = add_button(kIdHsbDefaults, CCameraHSBNtvDlg::tr("&Defaults"));
  g->addWidget(defaults, row, 0, 1, 2, Qt::AlignHCenter);
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

void CCameraHSBUvcDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  // Only rows marked in served_ are written. Before the first UpdateControls none is marked, so
  // this just shows the defaults of kRows.
  OnDefaults();
}

bool CCameraHSBUvcDlg::device() const { return cam().kind == kKindEngineDevice && !(cam().families & kFamFbs); }

// Muted because a new range can move the handle and so emit valueChanged.
void CCameraHSBUvcDlg::SetRange(int index, int min, int max) {
  showing_ = true;
  static_cast<QSlider*>(item(kRows[index].slider))->setRange(min, max);
  showing_ = false;
}

void CCameraHSBUvcDlg::Show(int index, int value) {
  showing_ = true;
  static_cast<QSlider*>(item(kRows[index].slider))->setValue(value);
  showing_ = false;
  // Gamma is shown as a plain number here, unlike in the native dialog, because its scale comes
  // from the device.
  static_cast<QLabel*>(item(kRows[index].text))->setText(QString::number(value));
}

void CCameraHSBUvcDlg::UpdateControls() {
  // What an earlier camera served is forgotten first. With neither a device nor a network camera
  // the marks stay false, and OnSlider and OnDefaults write nothing.
  served_ = {};
  default_ = {};
  if (device()) return ReadDeviceValues();
  if (cam().kind == kKindNetwork) return ReadNetworkValues();
  for (const HsbRow& r : kRows) enable(r.slider, false);
  enable(kIdHsbDefaults, false);
}

void CCameraHSBUvcDlg::OnStateFlags(bool, std::uint32_t bits) {
  // The flags count whether they are being set or cleared, since the first argument is not looked
  // at. Ranges are read again along with the values.
  if (device() && (bits & (kStateFormatChanged | kStateDeviceDialog1))) ReadDeviceValues();
}

// Works in three passes: ask for ranges and defaults, set up the sliders, then read the values.
// Values come last because a slider would clamp them to its old range.
void CCameraHSBUvcDlg::ReadDeviceValues() {
  const bool his10 = (cam().families & kFamHisGen10) != 0;
  const bool his = (cam().families & kFamHis) != 0;
  std::array<int, 5> lo{}, hi{};
  for (int i = 0; i < kRowCount; ++i) {
    const HsbRow& r = kRows[i];
    served_[i] = false;
    if (his10) {
      std::int32_t a = 0, b = 0, d = 0;
      // Hue has 0 as its number here, so it is never served on these devices. A negative result
      // from range() leaves the row unserved too.
      if (r.his && cam().device && cam().device->range(kFamHis, r.his, &a, &b, &d) >= 0)
        served_[i] = true, lo[i] = a, hi[i] = b, default_[i] = d;
    } else if (!(his && (i == 0 || i == 2)) && cam().uvc) {
      // Only what the device lets the program set by hand alone counts.
      SovrakRange range;
      if (cam().uvc->range(r.uvc, &range) == kSovrakOk && range.flags == kSovrakManual)
        served_[i] = true, lo[i] = range.min, hi[i] = range.max, default_[i] = range.def;
    }
  }
  bool any = false;
  for (int i = 0; i < kRowCount; ++i) {
    const HsbRow& r = kRows[i];
    enable(r.slider, served_[i] && (!r.colour_only || cam().colour()));
    any = any || served_[i];
    if (served_[i]) {
      SetRange(i, lo[i], hi[i]);
    } else {
      // A row the device does not serve falls back to the range and default of kRows, so that
      // nothing of a former device stays visible.
      SetRange(i, r.min, r.max);
      Show(i, r.def);
    }
  }
  enable(kIdHsbDefaults, any);
  for (int i = 0; i < kRowCount; ++i) {
    const HsbRow& r = kRows[i];
    if (r.colour_only && !cam().colour()) {
      Show(i, r.def);
      continue;
    }
    if (!served_[i]) continue;
    std::int32_t v = r.def, flags = 0;
    if (his10) {
      if (cam().device) cam().device->get(kFamHis, r.his, &v);
      Show(i, v);
    } else if (cam().uvc->get(r.uvc, &v, &flags) == kSovrakOk) {
      Show(i, v);
    }
  }
}

void CCameraHSBUvcDlg::ReadNetworkValues() {
  bool any = false;
  for (int i = 0; i < kRowCount; ++i) {
    const HsbRow& r = kRows[i];
    const kapp::NetworkOption o = option_of(cam(), r.network);
    // Both the option and the network object are needed. Later writes test only served_, so this
    // mark also vouches for the object.
    served_[i] = o.served && cam().network();
    any = any || served_[i];
    enable(r.slider, served_[i] && (!r.colour_only || cam().colour()));
    if (served_[i]) {
      // The range goes in before the values are read below, for the same clamping reason as with
      // devices.
      SetRange(i, o.minimum, o.maximum);
      default_[i] = o.def;
    } else {
      SetRange(i, r.min, r.max);
      Show(i, r.def);
      default_[i] = r.def;
    }
  }
  enable(kIdHsbDefaults, any);
  for (int i = 0; i < kRowCount; ++i) {
    const HsbRow& r = kRows[i];
    if (r.colour_only && !cam().colour()) {
      Show(i, r.def);
      continue;
    }
    int v = r.def;
    if (served_[i]) {
      get_para(cam(), r.network, &v);
      Show(i, v);
    }
  }
}

// Picks the back end by camera: network parameter, his number or UVC property. The result is -1
// when the needed interface is absent, and 0 for a network camera, whatever put_para does.
int CCameraHSBUvcDlg::Write(int index, int value) {
  const HsbRow& r = kRows[index];
  if (cam().kind == kKindNetwork) {
    put_para(cam(), r.network, value);
    return 0;
  }
  if (cam().families & kFamHisGen10) return cam().device ? cam().device->put(kFamHis, r.his, value) : -1;
  return cam().uvc ? cam().uvc->set(r.uvc, value, kSovrakManual) : -1;
}

// Reports for unserved rows are ignored, so these keep showing their default.
void CCameraHSBUvcDlg::ShowNetworkValue(int parameter, std::int32_t value) {
  for (int i = 0; i < kRowCount; ++i)
    if (kRows[i].network == parameter && !pending_[i] && served_[i]) Show(i, value);
}

void CCameraHSBUvcDlg::OnDefaults() {
  const bool mine = device() || (cam().kind == kKindNetwork && cam().network());
  for (int i = 0; i < kRowCount; ++i) {
    if (mine && served_[i]) {
      // default_ holds what the camera itself named as its default, on the camera's own scale, so
      // it is used in place of the kRows value.
      Write(i, default_[i]);
      Show(i, default_[i]);
    } else {
      Show(i, kRows[i].def);
    }
  }
}

void CCameraHSBUvcDlg::OnSlider(int index) {
  const HsbRow& r = kRows[index];
  auto* s = static_cast<QSlider*>(item(r.slider));
  // On a grey camera the text is left alone as well, so it keeps showing the neutral value.
  if (r.colour_only && !cam().colour()) return;
  static_cast<QLabel*>(item(r.text))->setText(QString::number(s->value()));
  if (!served_[index]) return;
  if (device()) {
    Write(index, s->value());
  } else if (cam().kind == kKindNetwork) {
    // Only network cameras need the mark, because only they report values through
    // ShowNetworkValue.
    pending_[index] = s->isSliderDown();
    Write(index, s->value());
  }
}

void CCameraHSBUvcDlg::OnSliderReleased(int index) {
  // For a device nothing more happens on release, as each move has already been written.
  pending_[index] = false;
  const HsbRow& r = kRows[index];
  if (cam().kind != kKindNetwork || !served_[index]) return;
  int v = default_[index];
  if (get_para(cam(), r.network, &v) && !pending_[index]) Show(index, v);
}

// ---- fbs devices -----------------------------------------------------------------------------------

CCameraHSBFbsDlg::CCameraHSBFbsDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAHSB", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  std::vector<SliderRow> rows;
  for (const FbsRow& f : kFbsRows) rows.push_back(grid_row(kRows[f.row]));
  // Here i counts the rows of kFbsRows, not those of kRows.
  const int row = add_slider_rows(g, 0, rows, kHsbLook, [this](int i, QSlider* s, QLabel* text) {
    s->setRange(0, kFbsRows[i].max);
    const int property = kFbsRows[i].property;
    connect(s, &QSlider::valueChanged, this, [this, s, text, property] {
      if (showing_) return;
      text->setText(QString::number(s->value()));
      // The device is looked up at each move and not captured, so a camera without one simply gets
      // no write.
      if (cam().engine(kFamFbs) && cam().device) cam().device->put(kFamFbs, property, s->value());
    });
  });
  auto* defaults = add_button(kIdHsbDefaults, CCameraHSBNtvDlg::tr("&Defaults"));
  g->addWidget(defaults, row, 0, 1, 2, Qt::AlignHCenter);
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

void CCameraHSBFbsDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  OnDefaults();
}

void CCameraHSBFbsDlg::Show(int index, int value) {
  // Two steps lead to the controls: index 1 is kFbsRows[1], whose row 3 is contrast in kRows.
  const HsbRow& r = kRows[kFbsRows[index].row];
  showing_ = true;
  static_cast<QSlider*>(item(r.slider))->setValue(value);
  showing_ = false;
  static_cast<QLabel*>(item(r.text))->setText(QString::number(value));
}

void CCameraHSBFbsDlg::UpdateControls() {
  if (cam().engine(kFamFbs) && cam().device) return ReadDeviceValues();
  for (const FbsRow& f : kFbsRows) enable(kRows[f.row].slider, false);
  enable(kIdHsbDefaults, false);
}

void CCameraHSBFbsDlg::OnStateFlags(bool, std::uint32_t bits) {
  if (cam().engine(kFamFbs) && cam().device && (bits & (kStateFormatChanged | kStateDeviceDialog1))) ReadDeviceValues();
}

// The caller must have checked cam().device, which is used here without a test.
void CCameraHSBFbsDlg::ReadDeviceValues() {
  for (int i = 0; i < 3; ++i) {
    enable(kRows[kFbsRows[i].row].slider, true);
    std::int32_t v = kFbsRows[i].def;
    // A failed read leaves the slider where it was. The default in v only serves as a starting
    // value for the call.
    if (cam().device->get(kFamFbs, kFbsRows[i].property, &v) >= 0) Show(i, v);
  }
  enable(kIdHsbDefaults, true);
}

void CCameraHSBFbsDlg::OnDefaults() {
  const bool fbs = cam().engine(kFamFbs) && cam().device;
  for (int i = 0; i < 3; ++i) {
    // Show() is muted, so the device gets the default once, from the put below.
    Show(i, kFbsRows[i].def);
    if (fbs) cam().device->put(kFamFbs, kFbsRows[i].property, kFbsRows[i].def);
  }
}

}  // namespace kcam
