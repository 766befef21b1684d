// The surface-plot dialog: the relief, two sliders for tilt and rotation, the axes switch, Reset,
// and a fold-out tab area with the render page (mode, polygon fill, true colour, grid steps) and
// the lighting page (switch, factors, light position). The axes and lighting switches persist in
// fotrex\3DDlg.
#pragma once

#include <QPoint>

#include "analysis/surface/surface_widget.h"
#include "platform/ui/dialog.h"

class QLabel;
class QSlider;
class QTabWidget;

namespace kanalysis {

namespace surface_ids {
inline constexpr int kSurface = 1679, kReset = 1681, kFold = 1680, kAxesShown = 1682, kTab = 1687;
inline constexpr int kTiltSlider = 1686, kTiltText = 1685, kRotationSlider = 1684, kRotationText = 1683;
inline constexpr int kModeLine = 1649, kModeQuads = 1650, kModeTriangle = 1651, kPolygon = 1652, kTrueColor = 1659;
inline constexpr int kColumnSlider = 1654, kColumnText = 1657, kRowSlider = 1653, kRowText = 1658;
inline constexpr int kEnableLight = 1660;
inline constexpr int kAmbient = 1662, kAmbientText = 1669, kSpecular = 1664, kSpecularText = 1668;
inline constexpr int kShininess = 1666, kShininessText = 1667;
inline constexpr int kLightX = 1671, kLightXText = 1672, kLightY = 1674, kLightYText = 1675;
inline constexpr int kLightZ = 1677, kLightZText = 1678;
}  // namespace surface_ids

inline constexpr char16_t kSurfaceSettingsKey[] = u"\\fotrex\\3DDlg";
inline constexpr char16_t kAxisValue[] = u"Axis";
inline constexpr char16_t kEnableLightValue[] = u"EnableLight";
// 0 or 1; a missing value, or one of another type or size, reads 0.
int ReadSurfaceSetting(const char16_t* name);
void WriteSurfaceSetting(const char16_t* name, bool on);

class C3DDlg;

// A page whose controls show and change the surface of the dialog around it.
class SurfacePage : public ui::Dialog {
 public:
  SurfacePage(const ui::DialogTemplate& t, C3DDlg* owner);
  QSlider* slider(int id) const;

 protected:
  QSlider* AddSlider(int id, int text_id, int row, int column);
  void SetSlider(int id, int tick, int min, int max, int pos);
  C3DDlg* owner_;
  std::map<int, QSlider*> sliders_;
};

class CRenderModeDlg : public SurfacePage {
 public:
  explicit CRenderModeDlg(C3DDlg* owner);
  void InitRenderControls();
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void OnTrueColor();
  void OnPolygon();
  void OnMode(std::uint32_t id);
  void OnStep(int id, int value);
};

class CLightingDlg : public SurfacePage {
 public:
  explicit CLightingDlg(C3DDlg* owner);
  void InitLightingControls();
  void EnableSliders(bool on);
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  friend class CRenderModeDlg;
  void OnEnableLight();
  void OnSlider(int id, int value);
};

class C3DDlg : public ui::Dialog {
 public:
  // The dialog draws `image` (24-bit, the caller's copy, kept until the dialog has gone).
  explicit C3DDlg(const kimage::Dib* image, QWidget* parent = nullptr);
  ~C3DDlg() override;

  C3DSurface* surface() const { return surface_; }
  CRenderModeDlg& render_page() { return *render_; }
  CLightingDlg& lighting_page() { return *lighting_; }
  QSlider* slider(int id) const;
  bool expanded() const { return expanded_; }
  bool tabs_visible() const;
  void Repaint();

  // The mouse over the relief, in its own coordinates (the event filter and tests).
  void OnLeftDown(QPoint p);
  void OnLeftUp();
  void OnRightDown(QPoint p);
  void OnRightUp();
  void OnMove(QPoint p);
  void OnWheel(int delta);

  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void InitAxisControls();
  void ShowAngles();
  void OnShown();
  void OnReset();
  void OnFold();
  void OnTab(int index);

  C3DSurface* surface_ = nullptr;
  std::unique_ptr<C3DSurface> orphan_surface_;  // without OpenGL: not in the window
  QSlider* tilt_ = nullptr;
  QSlider* rotation_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  std::unique_ptr<CRenderModeDlg> render_owned_;
  std::unique_ptr<CLightingDlg> lighting_owned_;
  CRenderModeDlg* render_ = nullptr;
  CLightingDlg* lighting_ = nullptr;
  QPoint last_;
  bool rotating_ = false, panning_ = false;
  bool expanded_ = false;
  bool inside_ = false;
};

// The image view's Surface Plot: a modal dialog over a copy of a 24-bit image.
void RunSurfacePlot(const kimage::Dib& image, QWidget* parent);

}  // namespace kanalysis
