// Circle: every round measurement object (circles three ways, arc, annuli, two circles, circle
// hollowness). One class, told apart by a sub-kind fixed at creation. Centres and radii are derived
// from up to six clicked points whenever a value is asked for, never stored.
#pragma once

#include "measure/shapes/shape.h"

namespace kmeasure {

// Circle through three integer points; false (nothing written) when they are collinear or the
// result is not finite.
bool CircleThrough3Points(POINT p0, POINT p1, POINT p2, PointD& centre, double& radius);
bool IsFiniteValue(double v);

class Circle : public Shape {
 public:
  enum SubKind : std::int32_t {
    kCircle1 = 0,
    kCircle2,
    kCircle3,
    kArc,
    kAnnulus,
    kTwoCircle1,
    kTwoCircle3,
    kHollowness,
    kAnnulus3
  };

  std::int32_t subKind = 0;
  POINT pts[6]{};  // P0..P5; the record keeps P0-P2, pointCount, P3-P5
  std::int32_t pointCount = 0;
  POINT labelOffset2{}, labelOffset3{};
  RECT labelRect2{}, labelRect3{};
  std::uint32_t circleFlags = 0;  // bit 0 diameter line, bit 1 centre cross

  Circle() : Shape(10) {}  // the record factory's
  Circle(std::int32_t sub, POINT first, const MeasureSettings& s);
  ~Circle() override;

  // The sub-kind of a circle tool's draw mode, -1 for other modes.
  static int SubKindOfDrawMode(int drawMode);

  std::int32_t GetMeasureType() const override;
  std::int32_t GetDrawMode() const override;
  void GetDescriptor(ShapeDescriptor& d) const override;
  void DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int flag) override;
  void DrawGdi(gfx::Canvas& dc, int flag) override;
  int GetHandleCount() const override;
  void GetHandlePos(int n, PointD& out) const override;
  bool HitTestOutline(POINT p) const override;
  bool IsInsideRect(const RECT& r) const override;
  bool HitTestLabel(POINT client, int* part) const override;
  int HitTestPart(POINT p) const override;
  bool ClampOffset(POINT& offset) const override;
  void MoveHandle(int n, POINT p, unsigned flags) override;
  void DragNewPoint(POINT p, unsigned flags) override;
  bool AddPoint(POINT p, unsigned flags) override;
  void MoveBy(POINT offset, unsigned flags) override;
  void MovePart(POINT offset, int part, unsigned flags) override;
  Cursor GetHandleCursor(int n) const override;
  Shape* Clone(LayerHost* toLayer) const override;
  void Offset(int dx, int dy) override;
  void Turn(const PictureTurn& t) override;
  bool WriteRecord(RecordWriter& out, int originX, int originY) const override;
  bool ReadRecord(RecordReader& in, std::uint32_t size, int version) override;
  std::uint32_t GetRecordSize() const override { return 282; }
  bool GetAreaPair(double out[2]) const override;
  bool GetArea(double& out) const override;
  bool GetLength(double& out) const override;
  bool GetAngle(double& out) const override;
  bool GetPoint1(PointD& out) const override;
  bool GetPoint2(PointD& out) const override;
  bool GetCentre(PointD& out) const override;
  bool GetCentres(PointD& a, PointD& b) const override;
  bool GetRadius(double& out) const override;
  bool GetRadiusPair(double out[2]) const override;
  bool GetLength2(double& out) const override;
  bool GetDistance(double& out) const override;
  bool GetMeanIntensity(double& out) const override;
  bool GetMeanIntensity2(double& out) const override;
  void FillPropRows(PropRowList& rows, bool useCache) override;
  bool SetPointFromGrid(int which, POINT value, char axis = 0) override;
  bool ApplyProperty(const PropEdit& e) override;
  bool PushLua(ScriptTable& table) const override;
  int GetLabelAnchor(POINT& out) const override;
  bool GetLabelValueText(std::u16string& out) const override;
  bool HasLabelValues() const override;
  void ResetLabelRects() override { labelRect2 = {}, labelRect3 = {}; }

  // Geometry in image pixels.
  bool GetCircle(PointD& c, double& r) const;
  bool GetFirstCircle(PointD& c, double& r) const;
  bool GetSecondCircle(PointD& c, double& r) const;
  bool GetBothCircles(PointD& c1, PointD& c2, double& r1, double& r2) const;
  bool GetAnnulusCentre(PointD& c) const;
  bool GetAnnulusRadius1(double& r) const;
  bool GetAnnulusRadius2(double& r) const;
  bool GetAnnulus(PointD& c, double& r1, double& r2) const;
  // The arc rule: start and end points and angles, the sweep; false without an arc.
  struct ArcGeometry {
    PointD centre;
    double radius = 0, startAngle = 0, endAngle = 0, sweep = 0;
    POINT start{}, end{};
  };
  bool GetArc(ArcGeometry& a) const;

  void MoveFirstCircle(POINT offset, unsigned flags);
  void MoveSecondCircle(POINT offset, unsigned flags);
  bool ClampPartOffset(POINT& offset, const POINT* partPoints, int count) const;

  bool MeanInDisc(double& out, PointD c, double r) const;
  bool MeanInRing(double& out, PointD c, double rIn, double rOut) const;

 private:
  // The placed points in the kind's order, for moves and the move limit.
  int PlacedPoints(POINT out[6]) const;
  bool EndPoint(bool second, PointD& out) const;
  // Handle n: the point it moves (null for a centre or no handle), and whether it is a centre.
  POINT* HandlePoint(int n, int* centre);
  const POINT* HandlePoint(int n, int* centre) const;
  POINT* OrderPoint(int i);  // i-th point of the placing order
  POINT Constrain(int index, POINT click, unsigned flags, bool drag) const;
  void DrawCommon(gfx::Canvas& c, bool gdi, gfx::SolidBrush* br);
  void AnnulusLines(std::u16string& out) const;
  COLORREF DefaultPenColour() const;
  COLORREF DefaultFillColour() const;
};

}  // namespace kmeasure
