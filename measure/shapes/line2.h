// Line2: the measurements made of two or four straight lines: parallel lines, a perpendicular by
// four or by three points, four parallel lines in two pairs, profile degree and flatness ratio.
// The editing keeps the relation between the lines (parallel, perpendicular, foot) on every change.
#pragma once

#include "measure/shapes/shape.h"

namespace kmeasure {

class Line2 : public Shape {
 public:
  enum SubKind : std::int32_t { kParallel = 0, kVertical4, kVertical3, kParallel4, kProfile, kFlatness };

  POINT pts[8]{};  // A1..A4 (first and second line), B1..B4 (third and fourth, four-line kind only)
  std::int32_t pointCount = 0;
  std::int32_t subKind = 0;
  std::int32_t penXOn = 1;
  LOGPEN penX{};
  POINT label2Offset{};
  RECT label2Rect{};

  explicit Line2(const MeasureSettings& s);                        // the record factory's
  Line2(std::int32_t sub, POINT first, const MeasureSettings& s);  // the tool's first click
  ~Line2() override;

  // The sub-kind of a two-line tool's draw mode, -1 for other modes.
  static int SubKindOfDrawMode(int drawMode);

  int FullCount() const { return subKind == kParallel4 ? 8 : 4; }
  bool Complete() const { return pointCount == FullCount(); }
  // The foot of the perpendicular from p on the line q1 q2, unrounded.
  static PointD Foot(POINT p, POINT q1, POINT q2);
  // The doubled ends of the centre line of a pair (first: A1..A4, second: B1..B4).
  void CentreLine2x(bool second, POINT& c1, POINT& c2) const;
  // The distance leader S-E of the parallel kinds; false for incomplete objects.
  bool Leader(POINT& s, POINT& e, bool* shifted = nullptr) const;

  std::int32_t GetMeasureType() const override;
  std::int32_t GetDrawMode() const override;
  void GetDescriptor(ShapeDescriptor& d) const override;
  void DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int flag) override;
  void DrawGdi(gfx::Canvas& dc, int flag) override;
  int GetHandleCount() const override { return pointCount; }
  void GetHandlePos(int n, PointD& out) const override;
  bool HitTestOutline(POINT p) const override;
  bool IsInsideRect(const RECT& r) const override;
  bool HitTestLabel(POINT client, int* part) const override;
  int HitTestPart(POINT p) const override;
  bool ClampOffset(POINT& offset) const override;
  void SaveDragState(int handle, unsigned flags) override;
  void MoveHandle(int n, POINT p, unsigned flags) override;
  void DragNewPoint(POINT p, unsigned flags) override;
  bool AddPoint(POINT p, unsigned flags) override;
  void MoveBy(POINT offset, unsigned flags) override;
  void MovePart(POINT offset, int part, unsigned flags) override;
  // secondLabel moves the distance leader or the second length label.
  void MoveLabel(POINT offset, bool secondLabel) override;
  Cursor GetHandleCursor(int) const override { return Cursor::SizeAll; }
  Shape* Clone(LayerHost* toLayer) const override;
  void Offset(int dx, int dy) override;
  void Turn(const PictureTurn& t) override;
  bool WriteRecord(RecordWriter& out, int originX, int originY) const override;
  bool ReadRecord(RecordReader& in, std::uint32_t size, int version) override;
  std::uint32_t GetRecordSize() const override { return 306; }
  int GetPointsInUnits(std::vector<PointD>& out) const override;
  bool GetLength(double& out) const override;
  bool GetLength2(double& out) const override;
  bool GetAngle(double& out) const override;
  bool GetAngle2(double& out) const override;
  bool GetPoint1(PointD& out) const override;
  bool GetPoint2(PointD& out) const override;
  bool GetDistance(double& out) const override;
  void FillPropRows(PropRowList& rows, bool useCache) override;
  bool SetPointFromGrid(int which, POINT value, char axis = 0) override;
  bool ApplyProperty(const PropEdit& e) override;
  bool PushLua(ScriptTable& table) const override;
  int GetLabelAnchor(POINT& out) const override;
  bool GetLabelValueText(std::u16string& out) const override;
  bool HasLabelValues() const override;
  bool CanShowLabel() const override { return subKind == kProfile || subKind == kFlatness; }
  void DrawLabel2D2D(gfx::Canvas& rt, gfx::SolidBrush& brush, bool layoutOnly, int flag) override;
  void DrawLabel2Gdi(gfx::Canvas& dc, bool layoutOnly, int flag) override;
  void ResetLabelRects() override { label2Rect = {}; }

 private:
  void DrawSegments(gfx::Canvas& c, bool gdi);
  // The second-pen lines (centre lines, extensions, guide) and the distance leader.
  void DrawDecorations(gfx::Canvas& c, bool gdi, bool secondPenLines, bool leader);
  void OwnLabels(gfx::Canvas& c, bool gdi, gfx::SolidBrush* br, bool layoutOnly, int flag);
  void FixFoot();
  void Constrain(int index);  // the constraint of the point with 0-based index while drawing
  int ClampCount() const;     // the points a whole move keeps in the image
  gfx::Pen SecondPen(bool gdi) const;
};

}  // namespace kmeasure
