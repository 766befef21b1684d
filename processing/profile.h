// The line profile: the red, green, blue and brightness values of the image along the one selected
// line-like measurement object, in a tool window that follows the active view and refreshes with
// every change of the image or the object; exported as a picture, as text or as a workbook.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/dib.h"
#include "platform/base/wintypes.h"
#include "platform/ui/dialog.h"
#include "processing/profile_graph.h"

class QToolBar;

namespace kmeasure {
struct ShapeDescriptor;
}
namespace kviews {
class CVantorView;
class CLiveView;
}  // namespace kviews

namespace kproc {

namespace profile_cmd {
inline constexpr std::uint32_t kBestFit = 31468;
inline constexpr std::uint32_t kZoomInX = 31459;
inline constexpr std::uint32_t kZoomOutX = 31460;
inline constexpr std::uint32_t kZoomInY = 31461;
inline constexpr std::uint32_t kZoomOutY = 31462;
inline constexpr std::uint32_t kCopy = 31463;
inline constexpr std::uint32_t kSaveAs = 31464;
inline constexpr std::uint32_t kBackground = 31465;
inline constexpr std::uint32_t kExportText = 31466;
inline constexpr std::uint32_t kCapture = 31467;
inline constexpr std::uint32_t kExportExcel = 31518;
}  // namespace profile_cmd

// The object kinds that have a profile: the line family, polygon, the two curves, polyline.
bool IsProfileMeasureType(int measure_type);
// The points along the object's segments (each segment from its start up to but excluding its end;
// a polygon closes back to its first point), a point equal to the one before it dropped.
std::vector<POINT> ProfilePoints(const kmeasure::ShapeDescriptor& d);
// Every point from a to b, b excluded.
void LineDda(POINT a, POINT b, std::vector<POINT>& out);
// The samples of the points inside the image; the maximum channel value (255, or the deep image's
// significant range), 0 when no sample was taken.
std::uint16_t SampleImage(const kimage::Dib* image, const std::vector<POINT>& points, std::vector<COLORREF16>& out);

bool HasProfileLine(const kviews::CVantorView* view);
std::uint16_t SampleProfile(kviews::CVantorView* view, std::vector<COLORREF16>& out);

// Brightness of a sample, kept within the maximum.
int ProfileBrightness(const COLORREF16& s, int maximum);

// The checked columns, in the order red, green, blue, brightness.
struct ProfileColumns {
  bool red = true, green = true, blue = true, brightness = true;
};
// Tab-separated text, one line per sample (CR LF); false when the file cannot be written.
bool WriteProfileText(const QString& path, const std::vector<COLORREF16>& samples, int maximum, ProfileColumns columns);
// A workbook with red, green, blue and brightness in columns A to D; false when it cannot be written.
bool WriteProfileWorkbook(const QString& path, const std::vector<COLORREF16>& samples, int maximum);

class CLiveProfileLine;

class CProfileDlg : public ui::Dialog {
 public:
  explicit CProfileDlg(QWidget* parent = nullptr);
  ~CProfileDlg() override;
  CGraphImpl* graph() const { return graph_; }
  QToolBar* toolbar() const { return toolbar_; }
  // The view followed: a still image view or a live view (at most one of the two).
  kviews::CVantorView* bound() const { return bound_; }
  kviews::CLiveView* bound_live() const;
  void Bind(kviews::CVantorView* v);
  // Follows the live view and puts the profile line on it.
  void BindLive(kviews::CLiveView* v);
  // The line on a live view (null until the profile first followed one).
  CLiveProfileLine* live_line() const { return line_.get(); }
  void Refresh();
  // One refresh on the next pass of the event loop, however often it is asked for until then.
  void QueueRefresh();
  void UpdateToolbar();
  void RunCommand(std::uint32_t id);

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;

 private:
  void ExportText();
  void ExportExcel();
  void SavePicture();
  void OnLiveLineClosed();
  CGraphImpl* graph_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QPointer<kviews::CVantorView> bound_;
  kviews::CLiveView* live_ = nullptr;  // valid while live_alive_ is set
  QPointer<QObject> live_alive_;
  std::unique_ptr<CLiveProfileLine> line_;
  bool refresh_queued_ = false;
  // The graph's input, kept between refreshes (live video refreshes every frame).
  std::vector<std::int32_t> red_, green_, blue_, light_;
};

// The one profile window (null until the first Profile command).
CProfileDlg* ProfileWindow();
// Opens or shows the profile window for the view.
void ShowProfile(kviews::CVantorView* view);
// The same for a live view: the window follows it and its line goes on the video.
void ShowLiveProfile(kviews::CLiveView* view);
// The profile line on the live view, or null.
CLiveProfileLine* LiveProfileLineOf(const kviews::CLiveView* view);
// Refreshes the profile when its window is visible and bound to the view.
void RefreshProfileIfShown(kviews::CVantorView* view);

// The Profile command and the refresh hooks (start-up, once).
void install_profile();

}  // namespace kproc
