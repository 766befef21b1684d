// Point: one image position marked with a cross.
#pragma once

#include "measure/shapes/shape.h"

namespace kmeasure {

class Point : public Shape {
 public:
  std::int32_t crossSize = 8;  // half length of the arms, image pixels

  // The record factory's point: the default label mask of points, nothing else.
  explicit Point(const MeasureSettings& s);
  // The point tool's point at a click, with the drawing defaults.
  Point(POINT at, const MeasureSettings& s);

  std::int32_t GetDrawMode() const override { return kDrawPoint; }
  void GetDescriptor(ShapeDescriptor& d) const override;
  void DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int flag) override;
  void DrawGdi(gfx::Canvas& dc, int flag) override;
  int GetHandleCount() const override { return 1; }
  RectD GetHandleRect(int n) const override;
  bool HitTestOutline(POINT p) const override;
  bool IsInsideRect(const RECT& r) const override;
  void MoveHandle(int n, POINT p, unsigned flags) override;
  Cursor GetHandleCursor(int) const override { return Cursor::SizeAll; }
  Shape* Clone(LayerHost* toLayer) const override;
  bool WriteRecord(RecordWriter& out, int originX, int originY) const override;
  bool ReadRecord(RecordReader& in, std::uint32_t size, int version) override;
  std::uint32_t GetRecordSize() const override { return 210; }
  int GetPointsInUnits(std::vector<PointD>& out) const override;
  bool GetCentre(PointD& out) const override;
  void FillPropRows(PropRowList& rows, bool useCache) override;
  bool SetPointFromGrid(int which, POINT value, char axis = 0) override;
  bool ApplyProperty(const PropEdit& e) override;
  bool PushLua(ScriptTable& table) const override;
  int GetLabelAnchor(POINT& out) const override;
  bool GetLabelValueText(std::u16string& out) const override;
  bool HasLabelValues() const override { return true; }

 private:
  void CrossEnds(gfx::PointF ends[4]) const;
};

inline constexpr COLORREF kPointPenColour = 0x0000FF;

}  // namespace kmeasure
