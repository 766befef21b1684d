// Scalebar: a horizontal bar of a known length (metres on a calibrated image, else pixels) with
// end ticks and its length written above it, optionally on a background box and turned by quarter
// turns. Thickness and text size are relative to the image width.
#pragma once

#include <string>

#include "measure/shapes/shape.h"

namespace kmeasure {

class Scalebar : public Shape {
 public:
  static constexpr std::uint32_t kTransparent = 0x1, kNormal = 0x2, kBold = 0x4, kHeavy = 0x8, kNoTicks = 0x10;

  std::uint32_t fontSize = 100;  // 25..400; text height fontSize * W / 6400 image pixels
  COLORREF textColor = 255;
  COLORREF backColor = 0xFFFFFF;
  double lengthMetres = 0;
  std::int32_t pixelLength = -1;  // above 0: a pixel bar
  std::int32_t rotation = 0;      // quarter turns clockwise
  std::uint32_t styleFlags = kTransparent | kNormal;
  SIZE textExtent{};  // view pixels of the text as last drawn

  explicit Scalebar(const MeasureSettings& s);  // the defaults of the settings, anchor (0, 0)
  Scalebar(POINT anchor, const MeasureSettings& s);

  int GetPixelLength() const;
  int ImageWidth() const;
  int Thickness() const;   // T, image pixels
  int TextHeight() const;  // F, image pixels
  int Margin() const;      // M, screen pixels
  bool GetLengthText(std::u16string& out) const;
  bool GetBarBox(RECT& out) const;
  bool GetTextRect(RECT& out) const;  // image pixels, from the last drawing
  int WeightIndex() const;

  std::int32_t GetDrawMode() const override { return kDrawScalebar; }
  void DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int flag) override;
  void DrawGdi(gfx::Canvas& dc, int flag) override;
  int GetHandleCount() const override { return 0; }
  bool HitTestOutline(POINT p) const override;
  bool IsInsideRect(const RECT& r) const override;
  Shape* Clone(LayerHost* toLayer) const override;
  void Turn(const PictureTurn& t) override { TurnBoxCentre(t); }
  bool WriteRecord(RecordWriter& out, int originX, int originY) const override;
  bool ReadRecord(RecordReader& in, std::uint32_t size, int version) override;
  std::uint32_t GetRecordSize() const override { return 238; }
  bool EditDialog() override;
  bool GetLength(double& out) const override;
  void FillPropRows(PropRowList& rows, bool useCache) override;
  bool SetPointFromGrid(int which, POINT value, char axis = 0) override;
  bool ApplyProperty(const PropEdit& e) override;
  bool CanShowLabel() const override { return false; }
  float GetZoomedPenWidth() const override;
  gfx::Pen CreateZoomedPen() const override;

 private:
  void DrawUnrotatedGdi(gfx::Canvas& dc);
  LONG Weight() const;
};

// The length of a metric bar in the current unit: at least one significant digit, trailing zeros
// dropped (0.05, 0.0123, 1.5). Empty when the unit or the length is not positive.
std::u16string FormatScalebarNumber(double metres, const MeasureSettings& s);
void StripTrailingZeros(std::u16string& t);

// The length dialogs of the window layer: edit the value in place, true on OK.
using ScalebarMetresDialog = bool (*)(double& metres);
using ScalebarPixelsDialog = bool (*)(int& pixels);
void SetScalebarDialogs(ScalebarMetresDialog metres, ScalebarPixelsDialog pixels);

}  // namespace kmeasure
