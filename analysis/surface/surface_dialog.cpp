/*
 * Runs the modal 3D surface plot of a 24-bit image and keeps its controls in step with the
 * drawing. The sliders, switches and mouse handlers write into the one SurfaceParams held by the
 * C3DSurface, then call Repaint, so the controls keep no separate drawing state. On opening or
 * Reset the parameters are reset first and the controls are then filled from them, with slider
 * signals blocked so that filling does not write back. The two tab pages reach the surface, and
 * each other, through their owner dialog. The axes and lighting switches are also read from and
 * written to the settings store.
 */
#include "analysis/surface/surface_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSlider>
#include <QTabWidget>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "kit/shell_dialogs.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kanalysis {

using namespace surface_ids;

namespace {

// Row 0 is left free for the surface, and column 1 of rows 1 and 2 for the tilt and rotation
// sliders, which the C3DDlg constructor places there itself. A control added here must keep clear
// of those cells and of column 4, which holds the tabs.
constexpr ui::ControlSpec kDlgControls[] = {
    {-1, ui::ControlKind::label, u"X:", 1, 0},
    {kTiltText, ui::ControlKind::label, u"", 1, 2},
    {-1, ui::ControlKind::label, u"Z:", 2, 0},
    {kRotationText, ui::ControlKind::label, u"", 2, 2},
    {kAxesShown, ui::ControlKind::check, u"&Shown", 3, 0},
    {kReset, ui::ControlKind::button, u"&Reset", 3, 1},
    {kFold, ui::ControlKind::button, u">>", 3, 2},
    {2, ui::ControlKind::default_button, u"&Close", 3, 3},
};
constexpr ui::DialogTemplate kDlg{558, u"IDD_3DDLG", u"3D Surface", kDlgControls};

// Column 1 of rows 2 and 3 stays empty for the step sliders that the CRenderModeDlg constructor
// adds.
constexpr ui::ControlSpec kRenderControls[] = {
    {kModeLine, ui::ControlKind::radio, u"&Line", 0, 0},
    {kModeQuads, ui::ControlKind::radio, u"&Quads", 0, 1},
    {kModeTriangle, ui::ControlKind::radio, u"&Triangle", 0, 2},
    {kPolygon, ui::ControlKind::check, u"&Polygon", 1, 0},
    {kTrueColor, ui::ControlKind::check, u"True &Color", 1, 1},
    {-1, ui::ControlKind::label, u"Horizontal", 2, 0},
    {kColumnText, ui::ControlKind::label, u"", 2, 2},
    {-1, ui::ControlKind::label, u"Vertical", 3, 0},
    {kRowText, ui::ControlKind::label, u"", 3, 2},
};
constexpr ui::DialogTemplate kRender{560, u"IDD_RENDER_MODE", u"", kRenderControls};

// Rows 1 to 6 leave column 1 empty for the sliders. Their order must match kLightSliders, because
// the CLightingDlg constructor puts slider i in row i + 1.
constexpr ui::ControlSpec kLightControls[] = {
    {kEnableLight, ui::ControlKind::check, u"&Enable Light", 0, 0, 1, 3},
    {-1, ui::ControlKind::label, u"Ambient", 1, 0},
    {kAmbientText, ui::ControlKind::label, u"", 1, 2},
    {-1, ui::ControlKind::label, u"Specular", 2, 0},
    {kSpecularText, ui::ControlKind::label, u"", 2, 2},
    {-1, ui::ControlKind::label, u"Shininess", 3, 0},
    {kShininessText, ui::ControlKind::label, u"", 3, 2},
    {-1, ui::ControlKind::label, u"X", 4, 0},
    {kLightXText, ui::ControlKind::label, u"", 4, 2},
    {-1, ui::ControlKind::label, u"Y", 5, 0},
    {kLightYText, ui::ControlKind::label, u"", 5, 2},
    {-1, ui::ControlKind::label, u"Z", 6, 0},
    {kLightZText, ui::ControlKind::label, u"", 6, 2},
};
constexpr ui::DialogTemplate kLight{559, u"IDD_LIGHTING", u"", kLightControls};

constexpr int kSurfaceMinWidth = 520, kSurfaceMinHeight = 420;
// Parallel to the texts array in the CLightingDlg constructor: index 1, for example, is kSpecular
// and pairs with kSpecularText in row 2. EnableSliders also walks this list, so a slider left out
// here would stay enabled with the light off.
constexpr int kLightSliders[] = {kAmbient, kSpecular, kShininess, kLightX, kLightY, kLightZ};

// Whether the platform gives OpenGL at all: a GL widget in a window of a platform without it takes
// the whole window down, so the dialog then shows an empty relief instead.
bool opengl_available() {
  // The probe runs once, on the first call; the static keeps its answer for the rest of the
  // process.
  static const bool available = [] {
    QOpenGLContext probe;
    return probe.create();
  }();
  return available;
}

QSlider* make_slider(QWidget* parent, Qt::Orientation o) {
  auto* s = new QSlider(o, parent);
  s->setTickPosition(QSlider::TicksBelow);
  return s;
}

}  // namespace

int ReadSurfaceSetting(const char16_t* name) {
  auto& store = kbase::SettingsStore::instance();
  const auto v = store.registry().get(kbase::Hive::CurrentUser, store.app_key() + kSurfaceSettingsKey, name);
  if (!v || v->type != kbase::ValueType::Dword) return 0;
  // A nonzero number counts as on, so a stored 5 reads as 1.
  return static_cast<DWORD>(v->number) ? 1 : 0;
}

void WriteSurfaceSetting(const char16_t* name, bool on) {
  auto& store = kbase::SettingsStore::instance();
  // A failed write is ignored: the switch is only a convenience.
  (void)store.registry().set_dword(kbase::Hive::CurrentUser, store.app_key() + kSurfaceSettingsKey, name, on ? 1 : 0);
}

// ---- pages ---------------------------------------------------------------------------------------

SurfacePage::SurfacePage(const ui::DialogTemplate& t, C3DDlg* owner) : ui::Dialog(t, nullptr), owner_(owner) {
  // A dialog is a top-level window by default; the plain widget flag lets the page sit inside the
  // tab widget.
  setWindowFlags(Qt::Widget);
}

QSlider* SurfacePage::slider(int id) const {
  auto it = sliders_.find(id);
  return it == sliders_.end() ? nullptr : it->second;
}

// The page's layout must be a grid, as the cast is unchecked. The layout parents the slider to the
// page, so sliders_ holds plain pointers for lookup and does not own them.
QSlider* SurfacePage::AddSlider(int id, int, int row, int column) {
  QSlider* s = make_slider(this, Qt::Horizontal);
  s->setObjectName(QString::number(id));
  static_cast<QGridLayout*>(layout())->addWidget(s, row, column);
  sliders_[id] = s;
  return s;
}

// The id must have been added with AddSlider before, since the pointer is used without a check.
// Signals are blocked because both setRange, which may pull the old value into the new range, and
// setValue would otherwise run the page's valueChanged handler and write to the parameters. The
// tick is raised to at least 1: an image 6 pixels wide gives 6 / 10 = 0 for the light's X slider.
void SurfacePage::SetSlider(int id, int tick, int min, int max, int pos) {
  QSlider* s = slider(id);
  const QSignalBlocker block(s);
  s->setRange(min, max);
  s->setTickInterval(std::max(1, tick));
  s->setPageStep(std::max(1, tick));
  s->setValue(pos);
}

CRenderModeDlg::CRenderModeDlg(C3DDlg* owner) : SurfacePage(kRender, owner) {
  for (auto [id, text, row] : {std::tuple{kColumnSlider, kColumnText, 2}, std::tuple{kRowSlider, kRowText, 3}}) {
    QSlider* s = AddSlider(id, text, row, 1);
    // The id is copied into the lambda because the loop variable is gone by the time the slider
    // moves.
    connect(s, &QSlider::valueChanged, this, [this, id = id](int v) { OnStep(id, v); });
  }
}

// The three mode buttons share one handler through their consecutive ids, 1649 to 1651.
const ui::CommandTable CRenderModeDlg::kTable(
    &ui::Dialog::kCommands,
    {ui::on_command(kTrueColor, &CRenderModeDlg::OnTrueColor), ui::on_command(kPolygon, &CRenderModeDlg::OnPolygon),
     ui::on_command_range(kModeLine, kModeTriangle, &CRenderModeDlg::OnMode)});

bool CRenderModeDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  InitRenderControls();
  return true;
}

// Called when the page opens and again by Reset, so it must set each control from the parameters
// and rely on nothing already shown. Polygon fill has no meaning for lines and is disabled in that
// mode.
void CRenderModeDlg::InitRenderControls() {
  const SurfaceParams& p = owner_->surface()->params();
  CheckDlgButton(kTrueColor, p.true_color);
  CheckDlgButton(kPolygon, p.polygon_fill);
  CheckDlgButton(kModeLine, p.mode == kRenderLines);
  CheckDlgButton(kModeQuads, p.mode == kRenderQuads);
  CheckDlgButton(kModeTriangle, p.mode == kRenderTriangles);
  EnableControl(kPolygon, p.mode != kRenderLines);
  SetSlider(kColumnSlider, 2, kStepMin, kStepMax, p.column_step);
  SetSlider(kRowSlider, 2, kStepMin, kStepMax, p.row_step);
  SetDlgItemText(kColumnText, QString::number(p.column_step));
  SetDlgItemText(kRowText, QString::number(p.row_step));
}

// Keeps the rule that lighting implies true colour: switching true colour off also clears, unticks
// and greys the light. The stored lighting switch is not rewritten here, so the next dialog still
// opens with the last choice made on the switch itself.
void CRenderModeDlg::OnTrueColor() {
  SurfaceParams& p = owner_->surface()->params();
  p.true_color = IsDlgButtonChecked(kTrueColor);
  CLightingDlg& light = owner_->lighting_page();
  light.EnableControl(kEnableLight, p.true_color);
  // Bands are never lit.
  if (!p.true_color) {
    light.CheckDlgButton(kEnableLight, false);
    p.lighting = false;
    light.EnableSliders(false);
  }
  owner_->Repaint();
}

void CRenderModeDlg::OnPolygon() {
  owner_->surface()->params().polygon_fill = IsDlgButtonChecked(kPolygon);
  owner_->Repaint();
}

void CRenderModeDlg::OnMode(std::uint32_t id) {
  SurfaceParams& p = owner_->surface()->params();
  // The mode number is the button's offset from kModeLine, so kRenderLines, kRenderQuads and
  // kRenderTriangles have to be 0, 1 and 2 in the order of the buttons.
  const int mode = static_cast<int>(id) - kModeLine;
  p.mode = mode;
  for (int m = kModeLine; m <= kModeTriangle; ++m)
    if (m != static_cast<int>(id)) CheckDlgButton(m, false);
  EnableControl(kPolygon, mode != kRenderLines);
  // Line mode turns the fill off in the parameters but leaves the box's tick alone, so going back
  // to quads or triangles picks the earlier choice up again.
  p.polygon_fill = mode != kRenderLines && IsDlgButtonChecked(kPolygon);
  owner_->Repaint();
}

void CRenderModeDlg::OnStep(int id, int value) {
  SurfaceParams& p = owner_->surface()->params();
  (id == kColumnSlider ? p.column_step : p.row_step) = value;
  SetDlgItemText(id == kColumnSlider ? kColumnText : kRowText, QString::number(value));
  owner_->Repaint();
}

CLightingDlg::CLightingDlg(C3DDlg* owner) : SurfacePage(kLight, owner) {
  const int texts[] = {kAmbientText, kSpecularText, kShininessText, kLightXText, kLightYText, kLightZText};
  for (int i = 0; i < 6; ++i) {
    const int id = kLightSliders[i];
    QSlider* s = AddSlider(id, texts[i], i + 1, 1);
    connect(s, &QSlider::valueChanged, this, [this, id](int v) { OnSlider(id, v); });
  }
}

const ui::CommandTable CLightingDlg::kTable(&ui::Dialog::kCommands,
                                            {ui::on_command(kEnableLight, &CLightingDlg::OnEnableLight)});

// The controls are first filled from the reset parameters, then the stored switch overrides the
// light. Swapping the two would let InitLightingControls overwrite the stored value.
bool CLightingDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  InitLightingControls();
  CheckDlgButton(kEnableLight, ReadSurfaceSetting(kEnableLightValue) != 0);
  // Applied as a click would be, without storing the value again.
  SurfaceParams& p = owner_->surface()->params();
  p.lighting = IsDlgButtonChecked(kEnableLight);
  EnableSliders(p.lighting);
  if (p.lighting) p.true_color = true;
  return true;
}

// Inverse of OnSlider: a factor times the slider's maximum gives its position, so a specular of
// 0.5 stands at 25 of 50. The light's ranges come from the image statistics. Y runs to twice the
// greatest height, which puts the default light, set at that height, in the middle: a height of
// 100 gives 0 to 200 with the slider at 100.
void CLightingDlg::InitLightingControls() {
  const SurfaceParams& p = owner_->surface()->params();
  const SurfaceStats& st = owner_->surface()->model().stats();
  SetSlider(kAmbient, 10, 0, 100, static_cast<int>(100 * p.ambient));
  SetSlider(kShininess, 10, 0, 100, static_cast<int>(100 * p.shininess));
  SetSlider(kSpecular, 5, 0, 50, static_cast<int>(50 * p.specular));
  SetDlgItemText(kAmbientText, QString::asprintf("%.2f", p.ambient));
  SetDlgItemText(kShininessText, QString::asprintf("%.2f", p.shininess));
  SetDlgItemText(kSpecularText, QString::asprintf("%.2f", p.specular));
  SetSlider(kLightX, st.width / 10, 0, st.width, static_cast<int>(p.light[0]));
  SetSlider(kLightY, 2 * st.max_height / 10, 0, 2 * st.max_height, static_cast<int>(p.light[1]));
  SetSlider(kLightZ, st.height / 10, 0, st.height, static_cast<int>(p.light[2]));
  SetDlgItemText(kLightXText, QString::number(static_cast<int>(p.light[0])));
  SetDlgItemText(kLightYText, QString::number(static_cast<int>(p.light[1])));
  SetDlgItemText(kLightZText, QString::number(static_cast<int>(p.light[2])));
  CheckDlgButton(kEnableLight, p.lighting);
  EnableSliders(p.lighting);
}

void CLightingDlg::EnableSliders(bool on) {
  for (int id : kLightSliders) slider(id)->setEnabled(on);
}

// The other half of the rule kept by OnTrueColor: switching the light on also ticks and sets true
// colour. Switching it off leaves true colour as it is.
void CLightingDlg::OnEnableLight() {
  const bool on = IsDlgButtonChecked(kEnableLight);
  WriteSurfaceSetting(kEnableLightValue, on);
  SurfaceParams& p = owner_->surface()->params();
  p.lighting = on;
  EnableSliders(on);
  if (on) {
    owner_->render_page().CheckDlgButton(kTrueColor, true);
    p.true_color = true;
  }
  owner_->Repaint();
}

void CLightingDlg::OnSlider(int id, int value) {
  SurfaceParams& p = owner_->surface()->params();
  QSlider* s = slider(id);
  // Turns the position into a fraction of the range, which works because these ranges start at 0:
  // 25 gives 0.25 for ambient (0 to 100) but 0.50 for specular (0 to 50). The light position uses
  // the raw value instead.
  const double factor = value / double(s->maximum() - s->minimum());
  switch (id) {
    case kAmbient: p.ambient = factor, SetDlgItemText(kAmbientText, QString::asprintf("%.2f", factor)); break;
    case kSpecular: p.specular = factor, SetDlgItemText(kSpecularText, QString::asprintf("%.2f", factor)); break;
    case kShininess: p.shininess = factor, SetDlgItemText(kShininessText, QString::asprintf("%.2f", factor)); break;
    case kLightX: p.light[0] = value, SetDlgItemText(kLightXText, QString::number(value)); break;
    case kLightY: p.light[1] = value, SetDlgItemText(kLightYText, QString::number(value)); break;
    case kLightZ: p.light[2] = value, SetDlgItemText(kLightZText, QString::number(value)); break;
  }
  owner_->Repaint();
}

// ---- the dialog ----------------------------------------------------------------------------------

C3DDlg::C3DDlg(const kimage::Dib* image, QWidget* parent) : ui::Dialog(kDlg, parent) {
  // The grid has the surface in row 0 over columns 0 to 3, the angle sliders in column 1 of rows 1
  // and 2, and the tabs in column 4.
  auto* grid = static_cast<QGridLayout*>(layout());
  // Even a hidden GL widget turns its window into a GL-composed one, so without OpenGL the surface
  // lives outside the dialog (its parameters still work) and an empty area stands in for it.
  const bool gl = opengl_available();
  // With OpenGL the dialog is the surface's parent and deletes it; without it there is no parent,
  // so orphan_surface_ takes ownership. surface_ is valid in both cases and the other methods need
  // not tell them apart.
  surface_ = new C3DSurface(image, gl ? this : nullptr);
  if (!gl) orphan_surface_.reset(surface_);
  surface_->setObjectName(QString::number(kSurface));
  surface_->setMinimumSize(kSurfaceMinWidth, kSurfaceMinHeight);
  surface_->installEventFilter(this);
  // Moves must arrive with no button held too, because OnMove is what sets inside_, and OnWheel
  // does nothing until that is set.
  surface_->setMouseTracking(true);
  if (gl) {
    grid->addWidget(surface_, 0, 0, 1, 4);
  } else {
    auto* empty = new QWidget(this);
    empty->setMinimumSize(kSurfaceMinWidth, kSurfaceMinHeight);
    grid->addWidget(empty, 0, 0, 1, 4);
  }
  tilt_ = make_slider(this, Qt::Horizontal);
  rotation_ = make_slider(this, Qt::Horizontal);
  grid->addWidget(tilt_, 1, 1);
  grid->addWidget(rotation_, 2, 1);
  // Runs when the user moves the slider. ShowAngles and InitAxisControls block the signal, so
  // their updates do not come back through here.
  connect(tilt_, &QSlider::valueChanged, this, [this](int v) {
    surface_->params().tilt = v;
    SetDlgItemText(kTiltText, QString::number(v));
    Repaint();
  });
  connect(rotation_, &QSlider::valueChanged, this, [this](int v) {
    surface_->params().rotation = v;
    SetDlgItemText(kRotationText, QString::number(v));
    Repaint();
  });
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QString::number(kTab));
  grid->addWidget(tabs_, 0, 4, 4, 1);
  // The pages are only built here. They read the surface's parameters when they are initialised,
  // which OnInitDialog starts after resetting those parameters.
  render_owned_ = std::make_unique<CRenderModeDlg>(this);
  lighting_owned_ = std::make_unique<CLightingDlg>(this);
  render_ = render_owned_.get();
  lighting_ = lighting_owned_.get();
}

// removeTab takes a page out without deleting it; the unique_ptr members then delete the pages
// after this body has run.
C3DDlg::~C3DDlg() {
  // The tab widget owns the pages once they are in it.
  if (tabs_) {
    while (tabs_->count()) tabs_->removeTab(0);
  }
}

const ui::CommandTable C3DDlg::kTable(&ui::Dialog::kCommands, {
                                                                  ui::on_command(kAxesShown, &C3DDlg::OnShown),
                                                                  ui::on_command(kReset, &C3DDlg::OnReset),
                                                                  ui::on_command(kFold, &C3DDlg::OnFold),
                                                              });

// Returns null for an id other than the two angle sliders; the sliders of the pages are reached
// through the pages.
QSlider* C3DDlg::slider(int id) const {
  return id == kTiltSlider ? tilt_ : id == kRotationSlider ? rotation_ : nullptr;
}
bool C3DDlg::tabs_visible() const { return !tabs_->isHidden(); }
void C3DDlg::Repaint() { surface_->update(); }

// The order matters: the parameters are reset first because InitAxisControls and both pages fill
// their controls from them, and the stored axes switch is applied last because InitAxisControls
// shows the reset value.
bool C3DDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  surface_->ResetParameters();
  InitAxisControls();
  tabs_->addTab(render_, ui::translated_text(u"ids_3drender"));
  tabs_->addTab(lighting_, ui::translated_text(u"ids_3dlight"));
  render_->Create();
  lighting_->Create();
  // Connected after both pages are added, since adding the first tab already emits currentChanged.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int i) { OnTab(i); });
  tabs_->setCurrentIndex(0);
  // The tab area starts folded in.
  tabs_->hide();
  CheckDlgButton(kAxesShown, ReadSurfaceSetting(kAxisValue) != 0);
  surface_->params().axes = IsDlgButtonChecked(kAxesShown);
  FocusControl(2);
  return true;
}

void C3DDlg::InitAxisControls() {
  const QSignalBlocker a(tilt_), b(rotation_);
  tilt_->setTickInterval(8);
  tilt_->setRange(kTiltMin, kTiltMax);
  tilt_->setValue(kDefaultTilt);
  rotation_->setTickInterval(18);
  rotation_->setRange(kRotationMin, kRotationMax);
  rotation_->setValue(kDefaultRotation);
  SetDlgItemText(kTiltText, QString::number(kDefaultTilt));
  SetDlgItemText(kRotationText, QString::number(kDefaultRotation));
  CheckDlgButton(kAxesShown, surface_->params().axes);
  tilt_->setEnabled(true);
  rotation_->setEnabled(true);
}

// Shows angles changed by dragging. The parameters can hold fractions while the sliders hold whole
// numbers, so without the blockers the slider handlers would write the truncated angle back.
void C3DDlg::ShowAngles() {
  const QSignalBlocker a(tilt_), b(rotation_);
  const SurfaceParams& p = surface_->params();
  tilt_->setValue(static_cast<int>(p.tilt));
  rotation_->setValue(static_cast<int>(p.rotation));
  SetDlgItemText(kTiltText, QString::number(static_cast<int>(p.tilt)));
  SetDlgItemText(kRotationText, QString::number(static_cast<int>(p.rotation)));
}

void C3DDlg::OnShown() {
  const bool on = IsDlgButtonChecked(kAxesShown);
  surface_->params().axes = on;
  Repaint();
  WriteSurfaceSetting(kAxisValue, on);
}

// Each group of controls is refilled from the reset parameters. WriteSurfaceSetting is not called,
// so the stored axes and lighting switches keep their values for the next dialog.
void C3DDlg::OnReset() {
  surface_->ResetParameters();
  InitAxisControls();
  render_->InitRenderControls();
  lighting_->InitLightingControls();
}

void C3DDlg::OnFold() {
  expanded_ = !expanded_;
  SetDlgItemText(kFold, expanded_ ? QStringLiteral("<<") : QStringLiteral(">>"));
  tabs_->setVisible(expanded_);
  // Lets the window grow for the tabs and shrink again once they are hidden.
  adjustSize();
}

void C3DDlg::OnTab(int index) {
  render_->setVisible(index == 0);
  lighting_->setVisible(index == 1);
}

void C3DDlg::OnLeftDown(QPoint p) {
  rotating_ = true;
  last_ = p;
}
void C3DDlg::OnLeftUp() { rotating_ = false; }
void C3DDlg::OnRightDown(QPoint p) {
  panning_ = true;
  last_ = p;
}
void C3DDlg::OnRightUp() { panning_ = false; }

// Works on the distance since the previous move, not since the press, so last_ is updated on each
// call. Dragging left or up increases the angles: going from x = 100 to x = 90 adds 10 to the
// rotation, within its limits. With both buttons down, rotating wins over panning.
void C3DDlg::OnMove(QPoint p) {
  SurfaceParams& par = surface_->params();
  inside_ = surface_->rect().contains(p);
  if (rotating_) {
    par.rotation = std::clamp(par.rotation + last_.x() - p.x(), double(kRotationMin), double(kRotationMax));
    par.tilt = std::clamp(par.tilt + last_.y() - p.y(), double(kTiltMin), double(kTiltMax));
    ShowAngles();
    Repaint();
  } else if (panning_) {
    par.pan_x += p.x() - last_.x();
    par.pan_y += p.y() - last_.y();
    Repaint();
  }
  last_ = p;
}

// Zoom changes by step / delta, so the sign of delta gives the direction: a step of 3 with a delta
// of -120 lowers the zoom by 0.025. Zooming out at or below 1 halves the step each time, from a
// counter of 0 to s0 / 2, then s0 / 4, but not below 3. Zooming in from a very small zoom also
// takes a reduced step and counts back down.
void C3DDlg::OnWheel(int delta) {
  if (!inside_ || delta == 0) return;
  SurfaceParams& p = surface_->params();
  const double lower = surface_->first_paint_width() / (2.0 * kViewportWidth);
  const double s0 = kDefaultWheelStep;
  double step = s0;
  if (delta < 0 && p.zoom <= 1) {
    ++p.step_counter;
    step = std::max(s0 / std::ldexp(1.0, p.step_counter), 3.0);
  } else if (delta > 0 && s0 / std::abs(delta) * 0.5 >= p.zoom) {
    --p.step_counter;
    step = std::max(s0 / std::ldexp(1.0, p.step_counter + 2), 3.0);
  }
  p.wheel_step = step;
  // The lower limit is applied by clamping, but a result above kZoomMax is dropped and the
  // previous zoom stays.
  const double zoom = std::max(p.zoom + step / delta, lower);
  if (zoom <= kZoomMax) p.zoom = zoom;
  Repaint();
}

// Handles the mouse for the surface, in the surface's own coordinates. Presses, releases, moves
// and wheel turns are consumed by returning true; Leave only clears inside_ and still reaches the
// widget.
bool C3DDlg::eventFilter(QObject* o, QEvent* e) {
  if (o != surface_) return ui::Dialog::eventFilter(o, e);
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() == Qt::LeftButton) OnLeftDown(m->position().toPoint());
      else if (m->button() == Qt::RightButton) OnRightDown(m->position().toPoint());
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() == Qt::LeftButton) OnLeftUp();
      else if (m->button() == Qt::RightButton) OnRightUp();
      return true;
    }
    case QEvent::MouseMove: OnMove(static_cast<QMouseEvent*>(e)->position().toPoint()); return true;
    case QEvent::Wheel: OnWheel(static_cast<QWheelEvent*>(e)->angleDelta().y()); return true;
    case QEvent::Leave: inside_ = false; return false;
    default: return false;
  }
}

void RunSurfacePlot(const kimage::Dib& image, QWidget* parent) {
  // Other depths return without a message, so a caller that wants to tell the user must check
  // first.
  if (image.bit_count() != 24) return;
  // The plot's own copy is made off the UI thread like its relief.
  kimage::Dib copy;
  kapp::run_with_progress_if_long([&](kapp::ProgressJob&) { copy = image.clone(); }, parent);
  if (!copy) {
    ui::MessageBox(ui::translated_text(u"ids_memory"), ui::MB_OK | ui::MB_ICONWARNING, parent);
    return;
  }
  // The dialog keeps a pointer to copy, so copy must be declared before it and outlive it.
  C3DDlg dlg(&copy, parent);
  dlg.DoModal();
}

}  // namespace kanalysis
