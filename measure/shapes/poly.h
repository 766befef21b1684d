// Poly: the objects defined by a list of points: rectangle by 3 points, ellipse by 5 or 3 points,
// polygon, freehand curve, curve of clicked vertices, polyline on one line and polygon hollowness
// (an outer and an inner polygon). storedType is the kind and the measure type.
#pragma once

#include <vector>

#include "measure/shapes/fit.h"
#include "measure/shapes/shape.h"

namespace kmeasure {

class Poly : public Shape {
 public:
  enum Kind : std::int32_t {
    kRect3 = 3,
    kEllipse = 5,
    kPolygon = 6,
    kFreehand = 16,
    kCurve = 17,
    kPolyline = 19,
    kHollowness = 22
  };
  static constexpr std::uint32_t kConnectionPoints = 0x1, kEllipse3Points = 0x2;
  static constexpr std::uint32_t kMaxPoints = 0x8000;  // per list in a record

  std::vector<POINT> points;  // the outer polygon of the hollowness
  std::vector<POINT> inner;   // the inner polygon of the hollowness
  std::uint8_t drawingInner = 0;
  std::uint8_t fitValid = 0;
  EllipseFit fit;  // meaningful for the ellipse with fitValid
  std::uint32_t options = 0;

  explicit Poly(std::int32_t kind) : Shape(kind) {}  // the record factory's
  Poly(const RECT& box, std::int32_t kind, std::uint32_t options, const MeasureSettings& s);
  ~Poly() override;

  int PointCount() const { return int(points.size()); }
  int InnerCount() const { return int(inner.size()); }

  std::int32_t GetDrawMode() const override;
  void ClearPoints() override;
  void GetDescriptor(ShapeDescriptor& d) const override;
  void DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int flag) override;
  void DrawGdi(gfx::Canvas& dc, int flag) override;
  int GetHandleCount() const override;
  void GetHandlePos(int n, PointD& out) const override;
  bool HitTestOutline(POINT p) const override;
  bool IsInsideRect(const RECT& r) const override;
  int HitTestPart(POINT p) const override;
  bool ClampOffset(POINT& offset) const override;
  void MoveHandle(int n, POINT p, unsigned flags) override;
  void DragNewPoint(POINT p, unsigned flags) override;
  bool AddPoint(POINT p, unsigned flags) override;
  void MoveBy(POINT offset, unsigned flags) override;
  void MovePart(POINT offset, int part, unsigned flags) override;
  Cursor GetHandleCursor(int) const override { return Cursor::SizeAll; }
  Shape* Clone(LayerHost* toLayer) const override;
  void Offset(int dx, int dy) override;
  void Turn(const PictureTurn& t) override;
  bool WriteRecord(RecordWriter& out, int originX, int originY) const override;
  bool ReadRecord(RecordReader& in, std::uint32_t size, int version) override;
  std::uint32_t GetRecordSize() const override;
  bool GetAreaPair(double out[2]) const override;
  bool GetArea(double& out) const override;
  bool GetLength(double& out) const override;
  bool GetAngle(double& out) const override;
  bool GetCentre(PointD& out) const override;
  bool GetRadiusPair(double out[2]) const override;
  bool GetWidth(double& out) const override;
  bool GetHeight(double& out) const override;
  bool GetEccentricity(double& out) const override;
  std::uint32_t GetSubLengthCount() const override;
  bool GetSubLength(int i, double& out) const override;
  std::uint32_t GetSubAngleCount() const override;
  bool GetSubAngle(int i, double& out) const override;
  bool GetMeanIntensity(double& out) const override;
  void FillPropRows(PropRowList& rows, bool useCache) override;
  bool SetPointFromGrid(int which, POINT value, char axis = 0) override;
  using Shape::SetPointFromGrid;
  bool SetPointListFromGrid(int which, const std::vector<POINT>& list) override;
  bool ApplyProperty(const PropEdit& e) override;
  bool PushLua(ScriptTable& table) const override;
  void DrawLabelD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int noFrame) override;
  void DrawLabelGdi(gfx::Canvas& dc, int noFrame) override;
  int GetLabelAnchor(POINT& out) const override;
  bool GetLabelValueText(std::u16string& out) const override;
  bool HasLabelValues() const override;

  // The polygon's grid row edits the whole list at once.
  bool SetPointsFromGrid(const std::vector<POINT>& list);
  bool RemoveLastPoint();
  void RemoveVertex(int index, bool innerList);
  bool RecomputeBounds();
  void Refit();
  bool MeanInFociEllipse(double& out, const RECT& box, PointD f1, PointD f2, double major) const;
  // The fourth corner of the rectangle by 3 points.
  POINT Corner4() const;

 private:
  std::vector<POINT>& Target() { return drawingInner ? inner : points; }
  POINT Constrain(const std::vector<POINT>& list, POINT p, unsigned flags) const;
  void GrowBoundsOrRecompute(POINT p);
  bool InRotatedRect(double x, double y) const;
  bool BeingDrawn() const;
  void DrawCommon(gfx::Canvas& c, bool gdi, gfx::SolidBrush* br);
  void DrawSegmentLabels(gfx::Canvas& c, bool gdi, gfx::SolidBrush* br);
};

}  // namespace kmeasure
