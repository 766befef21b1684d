// Angle: the angle at a vertex (three clicks) or between two lines (four clicks), drawn as its
// segments with the label at the vertex or at the crossing of the two lines.
#pragma once

#include "measure/shapes/shape.h"

namespace kmeasure {

class Angle : public Shape {
 public:
  POINT pts[3]{};  // P1..P3
  std::int32_t pointCount = 3;
  std::uint8_t twoLines = 0;
  POINT point4{};
  std::uint8_t arrow = 0;  // two-line form: head at the end of each line, 0..2

  explicit Angle(const MeasureSettings& s);                        // the record factory's
  Angle(bool twoLineForm, POINT first, const MeasureSettings& s);  // the angle tool's first click
  ~Angle() override;

  bool Complete() const { return pointCount == (twoLines ? 4 : 3); }
  // The crossing of the lines P1P2 and P3P4, image pixels; false when parallel.
  bool Intersection(PointD& x) const;
  bool IntersectionInImage(PointD& x) const;

  std::int32_t GetDrawMode() const override { return twoLines ? kDrawAngle4 : kDrawAngle3; }
  void GetDescriptor(ShapeDescriptor& d) const override;
  void DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int flag) override;
  void DrawGdi(gfx::Canvas& dc, int flag) override;
  int GetHandleCount() const override { return pointCount; }
  void GetHandlePos(int n, PointD& out) const override;
  bool HitTestOutline(POINT p) const override;
  bool IsInsideRect(const RECT& r) const override;
  bool ClampOffset(POINT& offset) const override;
  void MoveHandle(int n, POINT p, unsigned flags) override;
  void DragNewPoint(POINT p, unsigned flags) override;
  bool AddPoint(POINT p, unsigned flags) override;
  void MoveBy(POINT offset, unsigned flags) override;
  Cursor GetHandleCursor(int) const override { return Cursor::SizeAll; }
  Shape* Clone(LayerHost* toLayer) const override;
  void Offset(int dx, int dy) override;
  void Turn(const PictureTurn& t) override;
  bool WriteRecord(RecordWriter& out, int originX, int originY) const override;
  bool ReadRecord(RecordReader& in, std::uint32_t size, int version) override;
  std::uint32_t GetRecordSize() const override { return twoLines ? 240 : 230; }
  int GetPointsInUnits(std::vector<PointD>& out) const override;
  bool GetAngle(double& out) const override;
  bool GetPoint1(PointD& out) const override;
  bool GetPoint2(PointD& out) const override;
  bool GetCentre(PointD& out) const override;
  void FillPropRows(PropRowList& rows, bool useCache) override;
  bool SetPointFromGrid(int which, POINT value, char axis = 0) override;
  bool ApplyProperty(const PropEdit& e) override;
  bool PushLua(ScriptTable& table) const override;
  int GetLabelAnchor(POINT& out) const override;
  bool GetLabelValueText(std::u16string& out) const override;
  bool HasLabelValues() const override { return Complete(); }

 private:
  int Placed(POINT out[4]) const;
  POINT ConstrainThird(POINT p, unsigned flags) const;
  POINT* Moving();
  void DrawCommon(gfx::Canvas& c, bool gdi, gfx::SolidBrush* br);
};

// The symbol of the angle unit of the settings ("°", "rad" or "π").
void AppendAngleUnitSymbol(std::u16string& t, const MeasureSettings& s);

}  // namespace kmeasure
