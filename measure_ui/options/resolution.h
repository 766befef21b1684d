// The resolution dialog (a still image's pixels per unit, typed or taken from a magnification), the
// DPI dialog (the pixels per metre of the bitmap header), the grey-calibration dialog (the mean
// grey of a rectangle placed over the image) and the integer range check of option pages.
#pragma once

#include <QPointer>
#include <QRectF>

#include "platform/ui/dialog.h"
#include "views/vantor_view.h"

namespace kmeasure {

class CResDlg final : public ui::Dialog {
 public:
  static constexpr int kValue = 1039, kLabel = 1138, kUnit = 1143, kMagnification = 1147;
  explicit CResDlg(QWidget* parent = nullptr);
  double resolution = 0;  // pixels per metre, in and out; 0 uncalibrated
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void ShowValue();
  void OnUnit();
  void OnMagnification();
  void OnEdit() { EnableControl(1, true); }
};

class CDpiDlg final : public ui::Dialog {
 public:
  static constexpr int kValue = 1039;
  explicit CDpiDlg(QWidget* parent = nullptr);
  std::int32_t value = 0;  // in and out

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// The view's Resolution and DPI commands: false when nothing changed.
bool RunResolutionCommand(kviews::CVantorView* view);
bool RunDpiCommand(kviews::CVantorView* view);

// Bit depths whose mean grey can be measured.
bool IsGreyCalibrationDepth(unsigned bits);

class CGreycalibrationDlg final : public ui::Dialog, public kviews::ViewOverlay {
 public:
  static constexpr int kValue = 1039;
  explicit CGreycalibrationDlg(kviews::OverlayHost* host);
  ~CGreycalibrationDlg() override;
  // The view's Gray Calibration command: opens the dialog, or closes the open one. On a live view
  // the capture engine measures every frame and reports by message.
  static void Toggle(kviews::OverlayHost* host);
  static CGreycalibrationDlg* Of(const kviews::OverlayHost* host);
  // The text the field shows for the engine's report (tenths of a grey level).
  static QString LiveValueText(std::intptr_t wParam);
  // The measuring rectangle in image pixels.
  QRectF rect;
  // Measures again (after the rectangle or the image changed).
  void UpdateValue();
  QString ValueText() const { return GetDlgItemText(kValue); }

  // ViewOverlay
  void Paint(QPainter& p) override;
  bool MouseDown(QPoint client) override;
  bool MouseMove(QPoint client) override;
  bool MouseUp(QPoint client) override;
  void ImageChanged() override;
  bool Close() override;
  static const ui::MessageTable kMessageTable;

 protected:
  const ui::MessageTable& messages() const override { return kMessageTable; }
  bool OnInitDialog() override;
  void OnOK() override { Close(); }
  void OnCancel() override { Close(); }

 private:
  QRectF ClientRect() const;
  bool alive() const { return host_ && !alive_.isNull(); }
  QSize picture() const { return alive() ? host_->OverlayImageSize() : QSize(); }
  void StopLive();
  ui::LRESULT OnGreyValue(ui::Message& m);
  kviews::OverlayHost* host_ = nullptr;
  QPointer<QWidget> alive_;
  void* engine_ = nullptr;  // the live view's connection, null for a still image
  int grabbed_ = -1;        // 0 moves, 1 resizes by the lower right corner
  QPointF last_;
  bool closed_ = false;
};

// The integer range check of the option pages: outside [min, max] the "ids_intminmax" message
// (with both bounds) and the control keeps the focus. True when the value lies inside.
bool DdvIntRange(ui::Dialog& dlg, int control, int value, int min, int max);

}  // namespace kmeasure
