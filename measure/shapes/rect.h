// Rect: the objects defined by two points (rectangle, ellipse in a box, lines, arrow) and the
// lines by 3 points, whose third point offsets the drawn dimension line. subKind tells them apart.
#pragma once

#include "measure/shapes/shape.h"

namespace kmeasure {

class Rect : public Shape {
 public:
  enum Sub : std::uint32_t {
    kRectangle = 0,
    kUnused = 1,
    kEllipse = 2,
    kLine = 3,
    kVLine = 4,
    kHLine = 5,
    kArrow = 6,
    kLine3p = 7,
    kVLine3p = 8,
    kHLine3p = 9
  };
  std::uint32_t subKind = 0;
  std::int32_t arrowStart = 0;
  std::int32_t arrowEnd = 0;
  POINT thirdPoint{};
  std::int32_t pointCount = 0;

  Rect() : Shape(3) {}  // the record factory's: own fields zero
  // The tools' constructor: the first click given twice as box, defaults from the settings.
  Rect(std::uint32_t sub, const RECT& box, const MeasureSettings& s);
  ~Rect() override;

  bool ThreePoint() const { return subKind >= kLine3p && subKind <= kHLine3p; }
  bool LineLike() const { return subKind >= kLine && subKind <= kHLine3p; }
  POINT P1() const { return {bounds.left, bounds.top}; }
  POINT P2() const { return {bounds.right, bounds.bottom}; }
  // The dimension line A-B of a 3-point line (feet on the parallel through the third point).
  std::pair<PointD, PointD> DimensionLine() const;

  std::int32_t GetMeasureType() const override;
  std::int32_t GetDrawMode() const override;
  void GetDescriptor(ShapeDescriptor& d) const override;
  void DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int flag) override;
  void DrawGdi(gfx::Canvas& dc, int flag) override;
  int GetHandleCount() const override;
  void GetHandlePos(int n, PointD& out) const override;
  bool HitTestOutline(POINT p) const override;
  bool IsInsideRect(const RECT& r) const override;
  bool ClampOffset(POINT& offset) const override;
  void MoveHandle(int n, POINT p, unsigned flags) override;
  void DragNewPoint(POINT p, unsigned flags) override;
  bool AddPoint(POINT p, unsigned flags) override;
  void MoveBy(POINT offset, unsigned flags) override;
  Cursor GetHandleCursor(int n) const override;
  Shape* Clone(LayerHost* toLayer) const override;
  void Offset(int dx, int dy) override;
  void Turn(const PictureTurn& t) override;
  bool WriteRecord(RecordWriter& out, int originX, int originY) const override;
  bool ReadRecord(RecordReader& in, std::uint32_t size, int version) override;
  std::uint32_t GetRecordSize() const override { return ThreePoint() ? 226 : 218; }
  int GetPointsInUnits(std::vector<PointD>& out) const override;
  bool GetArea(double& out) const override;
  bool GetLength(double& out) const override;
  bool GetAngle(double& out) const override;
  bool GetPoint1(PointD& out) const override;
  bool GetPoint2(PointD& out) const override;
  bool GetCentre(PointD& out) const override;
  bool GetRadiusPair(double out[2]) const override;
  bool GetWidth(double& out) const override;
  bool GetHeight(double& out) const override;
  bool GetEccentricity(double& out) const override;
  bool GetMeanIntensity(double& out) const override;
  void FillPropRows(PropRowList& rows, bool useCache) override;
  bool SetPointFromGrid(int which, POINT value, char axis = 0) override;
  bool ApplyProperty(const PropEdit& e) override;
  bool PushLua(ScriptTable& table) const override;
  int GetLabelAnchor(POINT& out) const override;
  bool GetLabelValueText(std::u16string& out) const override;
  bool HasLabelValues() const override { return subKind != kArrow; }
  bool CanShowLabel() const override { return subKind != kUnused && subKind != kArrow; }
  // The 77th operation, of this class only.
  virtual bool GetAxisDifference(double& out) const;

 private:
  int ExtensionLength() const { return 7 * ScreenDpi() / 96; }
  template <class Line>
  void DrawThreePoint(gfx::Canvas& c, Line&& line, const gfx::Pen& guide);
  COLORREF DefaultPenColour() const;
  COLORREF DefaultFillColour() const;
};

}  // namespace kmeasure
