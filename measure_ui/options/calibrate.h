// Calibration by a line of known length drawn over an image, and the magnification list: the
// calibration dialog stores the resolution it finds under a magnification name and applies it to a
// still image at once (every measurement of the image takes it); the magnification dialog renames,
// changes, deletes, reorders, imports and exports the list.
#pragma once

#include <QPointer>
#include <QString>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>

#include "kit/magnification.h"
#include "platform/ui/dialog.h"
#include "views/vantor_view.h"

class QComboBox;
namespace kviews {
class CLiveView;
}
class QMenu;
class QTableWidget;

namespace kmeasure {

// Resolutions a calibration may give, in pixels per metre (the single-precision range).
inline constexpr double kMinResolution = 1.1754943508222875e-38;
inline constexpr double kMaxResolution = 3.4028234663852886e38;
inline constexpr int kMagnificationNameMax = 31;

// What the dialogs need of the application: its magnification table, where the table is kept and
// how the main window learns of a change (message 1138 with wParam 1).
struct CalibrationServices {
  kapp::MagnificationTable* table = nullptr;
  std::function<std::optional<std::filesystem::path>()> file;  // the ".magn" file
  std::function<void()> changed;
};
CalibrationServices& calibration_services();

// The end-point style of the calibration line: 0 handles, 1 H style (dotted guides); kept as
// "Settings"\"EndPoint".
int EndPointStyle();
void SetEndPointStyle(int style);

// The magnification name of a combo box: its selected item or typed text, trimmed, with "40" and
// "40x" made "40X".
QString NormalizeMagnificationName(const QComboBox* combo);
QString NormalizeMagnificationName(const QString& text);

class CCalibrateDlg final : public ui::Dialog, public kviews::ViewOverlay {
 public:
  static constexpr int kMagnification = 1147, kLength = 1041, kUnit = 1143, kPixels = 1050, kResolution = 1057,
                       kPicture = 1141, kEndPoint = 1092, kApply = 1093;
  explicit CCalibrateDlg(kviews::OverlayHost* host);
  ~CCalibrateDlg() override;

  // The view's Calibrate command: checks the zoom, places the line across the middle of the image
  // and opens the dialog (modeless). Null when nothing opened. A live view's command first checks
  // that the video runs unbinned at the camera's full size (OpenLiveCalibration).
  static CCalibrateDlg* Open(kviews::OverlayHost* host);
  // The dialog open on a view, or null.
  static CCalibrateDlg* Of(const kviews::OverlayHost* host);

  void SetLine(double x0, double y0, double x1, double y1);
  // The resolution the typed length gives (pixels per metre), or -1 with the reason in the
  // resolution field. `unit` receives the unit's abbreviation.
  double Recompute(QString* unit, bool moveFocus);
  QString GetLineLabel() const;
  double pixelLength() const { return pixels_; }
  std::array<double, 4> line() const { return {x0_, y0_, x1_, y1_}; }
  // Moves end point 0 or 1, or with 2 the whole line, by image pixels, inside the image.
  void MoveLine(int which, double dx, double dy);
  kviews::OverlayHost* host() const { return alive() ? host_ : nullptr; }
  // The still image view calibrated, or null (a live view).
  kviews::CVantorView* view() const;
  bool busy() const { return busy_; }
  // The end-point menu's choice (31194 normal, 31195 H style).
  void ChooseEndPoint(std::uint32_t id);
  static const ui::CommandTable kTable;

  // ViewOverlay
  void Paint(QPainter& p) override;
  bool MouseDown(QPoint client) override;
  bool MouseMove(QPoint client) override;
  bool MouseUp(QPoint client) override;
  bool KeyPress(int key, Qt::KeyboardModifiers mods, quint32 native) override;
  void KeyRelease(int key, quint32 native) override;
  void ImageChanged() override;
  bool Close() override;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void OnInputChanged();
  void OnApply();
  void OnEndPointButton();
  void InitLine();
  void Destroy();
  QPointF ToClient(double x, double y) const;
  int MessageBusy(const QString& text, std::uint32_t flags);
  bool alive() const { return host_ && !alive_.isNull(); }
  bool has_picture() const { return alive() && !host_->OverlayImageSize().isEmpty(); }
  void update_host() const;
  kviews::OverlayHost* host_ = nullptr;
  QPointer<QWidget> alive_;  // the host's widget: null once it has gone
  QMenu* endMenu_ = nullptr;
  double pixels_ = 0;
  double x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
  QSize lineImageSize_;
  int grabbed_ = -1;                           // 0, 1 an end point, 2 the whole line
  QPointF grabLast_;                           // image pixels
  bool leftHeld_ = false, rightHeld_ = false;  // which Ctrl or Shift keys are down
  bool busy_ = false;
  bool destroyed_ = false;
};

// The line across the middle of the visible image from 10 % to 90 % of its visible width.
std::array<double, 4> DefaultCalibrationLine(QSize client, const QRect& image, kviews::Ratio zoom);
std::array<double, 4> DefaultCalibrationLine(kviews::OverlayHost& host);
// The whole-line move's limits: the line stays inside width x height.
void MoveCalibrationLine(std::array<double, 4>& line, int which, double dx, double dy, int width, int height);

class CMagEditDlg final : public ui::Dialog {
 public:
  static constexpr int kMagnification = 1147, kResolution = 1057, kUnit = 1143;
  CMagEditDlg(kapp::MagnificationTable* table, int index, QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  kapp::MagnificationTable* table_;
  int index_;
};

class CMagDlg final : public ui::Dialog {
 public:
  static constexpr int kList = 1136, kEdit = 1093, kClearAll = 1092, kDelete = 1101, kUp = 1097, kDown = 1111,
                       kExport = 1115, kImport = 1123;
  explicit CMagDlg(const kapp::MagnificationTable& table, QWidget* parent = nullptr);
  kapp::MagnificationTable table;  // the working copy
  QTableWidget* list() const { return list_; }
  void SelectRow(int row);
  // Ctrl+C: the selected rows, name and resolution separated by a tab, lines by CR LF.
  QString SelectedRowsText() const;
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Fill();
  void UpdateExport();
  void OnSelection();
  int Selected() const;
  void OnEdit();
  void OnClearAll();
  void OnDelete();
  void Move(int step);
  void OnUp() { Move(-1); }
  void OnDown() { Move(1); }
  void OnExport();
  void OnImport();
  QTableWidget* list_ = nullptr;
};

// The Magnification... command: the dialog on a copy of the application's table; after OK the
// table is taken back, its index limited, the file written and the main window told.
bool RunMagnificationCommand(QWidget* owner = nullptr);

// The live view's Calibrate command (its checks, then Open).
CCalibrateDlg* OpenLiveCalibration(kviews::CLiveView* view);

// The resolution typed for a magnification is given in the decimals of the unit settings.
QString FormatResolution(double pixelsPerMetre);

}  // namespace kmeasure
