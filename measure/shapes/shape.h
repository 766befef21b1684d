// Shape: the base of every measurement object drawn on an image. Geometry is kept in image
// pixels; values come out in the current length unit (angles in radians). The virtual operations
// are declared in the order every kind keeps; kinds override what they need.
//
// Three numberings are kept apart: the measure type (what is measured: names, value columns,
// label bits), the draw mode (the tool that draws it, user types, script columns) and the record
// kind (storedType, the head of the binary record).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "measure/shapes/host.h"
#include "measure/shapes/record.h"
#include "platform/base/wintypes.h"
#include "platform/gfx/canvas.h"

namespace kmeasure {

struct PointD {
  double x = 0;
  double y = 0;
  friend bool operator==(const PointD&, const PointD&) = default;
};

// A turn of the picture the objects lie on, in quarter turns clockwise as shown (1, 2 or 3), with
// the picture's size before it: where each pixel of the picture lands.
struct PictureTurn {
  int quarters = 0;
  LONG width = 0, height = 0;
  POINT point(POINT p) const;
  RECT rect(const RECT& r) const;  // both corners turned, ordered again
};

struct RectD {
  double left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const RectD&, const RectD&) = default;
};

// Res194 is the move cursor, Res536 the label cursor, Res272/273/555 the drawing cursors.
enum class Cursor {
  None,
  Cross,
  SizeNWSE,
  SizeNS,
  SizeNESW,
  SizeWE,
  SizeAll,
  Res272,
  Res273,
  Res555,
  Res194,
  Arrow,
  Res536
};

// What an object measures (GetMeasureType); 4 is not used.
enum MeasureTypeId : std::int32_t {
  kMeasureNone = -1,
  kMeasurePoint = 0,
  kMeasureAngle = 1,
  kMeasureLine = 2,
  kMeasureRectangle = 3,
  kMeasureEllipse = 5,
  kMeasurePolygon = 6,
  kMeasureText = 7,
  kMeasureParallel = 8,
  kMeasureVertical = 9,
  kMeasureCircle = 10,
  kMeasureArc = 11,
  kMeasureAnnulus = 12,
  kMeasureTwoCircles = 13,
  kMeasureParallel4 = 14,
  kMeasureScalebar = 15,
  kMeasureFreehandCurve = 16,
  kMeasureVertexCurve = 17,
  kMeasureArrow = 18,
  kMeasurePolyline = 19,
  kMeasureProfileDegree = 20,
  kMeasureCircleHollowness = 21,
  kMeasurePolygonHollowness = 22,
  kMeasureFlatnessRatio = 23,
};

// The tool that draws an object (GetDrawMode, CurrentDrawMode); also the kinds of the definition
// files and the script columns.
enum DrawMode : std::int32_t {
  kDrawNone = 0,
  kDrawSelect = 1,
  kDrawPoint = 2,
  kDrawAngle3 = 3,
  kDrawAngle4 = 4,
  kDrawLine = 5,
  kDrawRectangle2 = 6,
  kDrawEllipse2 = 7,
  kDrawPolygon = 8,
  kDrawText = 9,
  kDrawParallel2 = 10,
  kDrawVertical4 = 11,
  kDrawArc = 12,
  kDrawCircleCentre = 13,
  kDrawCircle2 = 14,
  kDrawCircle3 = 15,
  kDrawAnnulus = 16,
  kDrawAnnulus3 = 17,
  kDrawVertical3 = 18,
  kDrawVerticalLine = 19,
  kDrawHorizontalLine = 20,
  kDrawTwoCircles3 = 21,
  kDrawTwoCirclesCentre = 22,
  kDrawParallel4 = 23,
  kDrawFreehandCurve = 24,
  kDrawVertexCurve = 25,
  kDrawArrow = 26,
  kDrawLine3p = 27,
  kDrawVerticalLine3p = 28,
  kDrawHorizontalLine3p = 29,
  kDrawPolyline = 30,
  kDrawEllipse5 = 31,
  kDrawEllipse3 = 32,
  kDrawRectangle3 = 33,
  kDrawProfileDegree = 34,
  kDrawCircleHollowness = 35,
  kDrawPolygonHollowness = 36,
  kDrawFlatnessRatio = 37,
  kDrawUserType = 38,
  kDrawScalebar = 39,
};

// Key flags of the mouse tools.
inline constexpr unsigned kKeyShift = 0x4, kKeyControl = 0x8, kForceUpdate = 0x1000, kFullRefresh = 0x2000;
inline bool QuickRefresh(unsigned flags) { return !(flags & (kForceUpdate | kFullRefresh)); }

// Label mask bits.
inline constexpr std::uint64_t kLabelPosition = 0x2, kLabelLength = 0x4, kLabelPerimeter = 0x8, kLabelDistance = 0x10,
                               kLabelAxes = 0x20, kLabelRadius = 0x40, kLabelDiameter = 0x80, kLabelAngle = 0x100,
                               kLabelArea = 0x200, kLabelWidthHeight = 0x400, kLabelName = 0x800,
                               kLabelEccentricity = 0x1000, kLabelMean = 0x80000;

// Plain description handed to other subsystems.
struct ShapeDescriptor {
  std::int32_t measureType = -1;
  RECT box{};                       // rectangle and ellipse kinds
  std::vector<PointD> points;       // the defining points
  std::vector<double> numbers;      // circle kinds: centre and radius, or the second radius
  std::vector<PointD> innerPoints;  // the inner polygon of a polygon hollowness
  char16_t name[64]{};
};

// Property grid rows.
struct StyleEntry {
  enum class Kind { Number, Colour, Int, Text, Font, LabelMix };
  Kind kind = Kind::Int;
  std::int32_t id = 0;
  std::int32_t value = 0, minimum = 0, maximum = 0;  // Number; Int uses value
  COLORREF colour = 0, defaultColour = 0;            // Colour
  std::u16string text;                               // Text (48 characters are meaningful)
  LOGFONTW font{};                                   // Font
  std::int32_t measureType = 0;                      // LabelMix
  std::uint64_t labelMix = 0;
};
struct PointEntry {
  std::u16string caption;  // up to 66 characters
  POINT point{};
  // A point list (a polygon's vertices): the grid shows one point of it at a time and hands the
  // whole list back when one point was edited.
  bool list = false;
  std::vector<POINT> points;
};
struct ValueRow {
  std::int32_t kind = 0;
  const class Shape* object = nullptr;
  std::u16string label;  // up to 64
  std::u16string value;  // up to 128
};

class PropRowList {
 public:
  enum : std::uint8_t { kAppearance = 1, kCoordinates = 2, kValues = 4 };
  std::uint8_t groups = kAppearance | kCoordinates | kValues;
  std::vector<StyleEntry> appearance;
  std::vector<PointEntry> coordinates;
  std::vector<ValueRow> values;

  void AddNumberRow(int id, int value, int minimum, int maximum);
  void AddColourRow(int id, COLORREF colour, COLORREF defaultColour);
  void AddIntRow(int id, int value);
  void AddText(int id, std::u16string_view text);
  void AddFontRow(int id, const LOGFONTW& font);
  void AddLabelMixRow(int id, int measureType, std::uint64_t mix);
  void AddPointRow(std::u16string_view caption, POINT p);
  void AddPointListRow(std::u16string_view caption, const std::vector<POINT>& points);
  void AddRow(std::u16string_view label, std::u16string_view value, int kind);
  void AddListRow(const Shape* object, std::u16string_view caption, int kind);
};

// An edit made in the property grid.
struct PropEdit {
  std::int32_t id = 0;
  std::int64_t value = 0;  // numbers, colours, flags, label mask
  std::u16string text;     // texts
  LOGFONTW font{};         // font entries
};

// Where a kind describes itself for a column script: a tree of fields in the order they were set,
// which the script side turns into a Lua table (texts are converted there).
struct ScriptField;
class ScriptTable {
 public:
  std::vector<ScriptField> fields;

  void SetText(const char* key, std::u16string_view value);
  void SetInt(const char* key, long long value);
  void SetNumber(const char* key, double value);
  // A nested table under a key or at a 1-based array index; the reference holds until the next
  // field is added to this table.
  ScriptTable& SetTable(const char* key);
  ScriptTable& SetTableAt(int index);
  void SetNumberAt(int index, double value);
  // "pt"-style arrays of {x = integer, y = integer}, and pairs {first, second}.
  void SetPoints(const char* key, const std::vector<POINT>& points);
  void SetPair(const char* key, double first, double second);

  const ScriptField* Find(std::string_view key) const;
  const ScriptField* At(int index) const;
};
struct ScriptField {
  enum class Kind { Int, Number, Text, Table };
  std::string key;  // empty for array entries
  int index = 0;    // array entries: 1-based
  Kind kind = Kind::Int;
  long long integer = 0;
  double number = 0;
  std::u16string text;
  ScriptTable table;
};

class Shape {
 public:
  // ---- fields -----------------------------------------------------------------------------
  RECT bounds{};
  LayerHost* layer = nullptr;
  std::int32_t storedType = 0;
  std::int32_t penOn = 0;
  LOGPEN pen{};
  std::int32_t fillOn = 0;
  LOGBRUSH brush{};
  POINT labelOffset{};
  std::uint64_t labelMix = 0;
  std::uint8_t labelPos = 0;
  char16_t name[64]{};
  RECT labelRect{};
  std::uint8_t finished = 0;
  double meanCache = -1.0;
  double meanCache2 = -1.0;
  std::map<std::uint32_t, std::u16string> columnTexts;

  explicit Shape(std::int32_t measureType) : storedType(measureType) {}
  Shape(std::int32_t measureType, const RECT& box) : bounds(box), storedType(measureType) {}
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;

  // ---- the operations, in slot order ------------------------------------------------------
  virtual ~Shape();
  virtual std::int32_t GetMeasureType() const { return storedType; }
  virtual void ClearPoints() {}
  virtual std::int32_t GetDrawMode() const = 0;
  virtual void GetDescriptor(ShapeDescriptor& d) const;
  virtual void DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int flag) = 0;
  virtual void DrawGdi(gfx::Canvas& dc, int flag) = 0;
  virtual void DrawHandlesD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int flag);
  virtual void DrawHandlesGdi(gfx::Canvas& dc, const gfx::Brush& brush, int flag);
  virtual int GetHandleCount() const { return 8; }
  virtual void GetHandlePos(int n, PointD& out) const;
  virtual RectD GetHandleRect(int n) const;
  virtual bool HitTestOutline(POINT p) const;
  virtual bool IsInsideRect(const RECT& r) const;
  virtual bool HitTestLabel(POINT client, int* part) const;
  virtual int HitTestPart(POINT) const { return -1; }
  virtual bool ClampOffset(POINT& offset) const;
  virtual int HandleAtPoint(POINT p, bool handlesShown) const;
  virtual void SaveDragState(int /*handle*/, unsigned /*flags*/) {}
  virtual void MoveHandle(int n, POINT p, unsigned flags);
  virtual void DragNewPoint(POINT, unsigned) {}
  virtual bool AddPoint(POINT, unsigned) { return false; }
  virtual void MoveBy(POINT offset, unsigned flags);
  virtual void MovePart(POINT, int, unsigned) {}
  virtual void MoveLabel(POINT offset, bool skip);
  virtual Cursor GetHandleCursor(int n) const;
  virtual Shape* Clone(LayerHost* toLayer) const = 0;
  virtual void Offset(int dx, int dy);
  virtual bool WriteRecord(RecordWriter& out, int originX, int originY) const;
  virtual bool ReadRecord(RecordReader& in, std::uint32_t size, int version);
  virtual std::uint32_t GetRecordSize() const = 0;
  virtual bool EditDialog() { return false; }
  virtual int GetPointsInUnits(std::vector<PointD>&) const { return 0; }
  virtual bool GetAreaPair(double[2]) const { return false; }
  virtual bool GetArea(double&) const { return false; }
  virtual bool GetLength(double&) const { return false; }
  virtual bool GetAngle(double&) const { return false; }
  virtual bool GetPoint1(PointD&) const { return false; }
  virtual bool GetPoint2(PointD&) const { return false; }
  virtual bool GetCentre(PointD&) const { return false; }
  virtual bool GetCentres(PointD&, PointD&) const { return false; }
  virtual bool GetRadius(double&) const { return false; }
  virtual bool GetRadiusPair(double[2]) const { return false; }
  virtual bool GetLength2(double&) const { return false; }
  virtual bool GetAngle2(double&) const { return false; }
  virtual bool GetDistance(double&) const { return false; }
  virtual bool GetWidth(double&) const { return false; }
  virtual bool GetHeight(double&) const { return false; }
  virtual bool GetEccentricity(double&) const { return false; }
  virtual std::uint32_t GetSubLengthCount() const { return 0; }
  virtual bool GetSubLength(int, double&) const { return false; }
  virtual std::uint32_t GetSubAngleCount() const { return 0; }
  virtual bool GetSubAngle(int, double&) const { return false; }
  virtual bool GetAvgLength(double& out) const;
  virtual bool GetAvgAngle(double& out) const;
  virtual bool GetStdDevLength(double& out) const;
  virtual bool GetStdDevAngle(double& out) const;
  virtual bool GetMeanIntensity(double&) const { return false; }
  virtual bool GetMeanIntensity2(double&) const { return false; }
  virtual void FillPropRows(PropRowList& rows, bool useCache);
  virtual bool SetPointFromGrid(int which, POINT value, char axis = 0);
  // The grid's edit of coordinate entry `which`: a point goes to the overload above, a point list
  // to SetPointListFromGrid.
  bool SetPointFromGrid(int which, const PointEntry& entry, char axis);
  virtual bool SetPointListFromGrid(int /*which*/, const std::vector<POINT>& /*points*/) { return false; }
  virtual bool ApplyProperty(const PropEdit&) { return false; }
  virtual bool PushLua(ScriptTable& table) const;
  virtual void DrawLabelD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int noFrame);
  virtual void DrawLabelGdi(gfx::Canvas& dc, int noFrame);
  virtual int GetLabelAnchor(POINT&) const { return 0; }
  virtual bool GetLabelValueText(std::u16string&) const { return false; }
  virtual bool HasLabelValues() const { return false; }
  virtual bool CanShowLabel() const { return true; }
  virtual void DrawLabel2D2D(gfx::Canvas&, gfx::SolidBrush&, bool /*layoutOnly*/, int) {}
  virtual void DrawLabel2Gdi(gfx::Canvas&, bool /*layoutOnly*/, int) {}
  virtual void ResetLabelRects() {}
  virtual void ReservedSlot1() {}  // two slots no kind gives a body; kept so the order holds
  virtual void ReservedSlot2() {}
  virtual float GetZoomedPenWidth() const;
  virtual gfx::Pen CreateZoomedPen() const;
  // The picture turned under the object: its points go with their pixels.
  virtual void Turn(const PictureTurn& t);

  // ---- shared, non-virtual ----------------------------------------------------------------
  // A box that is read, not measured (a text, a scale bar), keeps its shape: its centre goes with
  // its pixel.
  void TurnBoxCentre(const PictureTurn& t);
  void CopyFrom(const Shape& other);
  bool GetDisplayName(std::u16string& out) const;
  std::u16string Name() const;
  void SetName(std::u16string_view n);
  void Invalidate() const;
  void InvalidateView() const;
  void NotifyChanged(int code) const;
  void RefreshViews(bool quick) const;
  bool IsSelected() const;
  int IndexInLayer() const;

  // View mapping (identity without a layer).
  int ZoomNum() const;
  int ZoomDen() const;
  int Zoom(int v) const;  // MulDiv by the zoom
  double ZoomD(double v) const;
  POINT ScrollOrigin() const;
  RECT ImageRect() const;
  const MeasureSettings& Settings() const;
  int ScreenDpi() const;
  double HitTolerance() const;  // in image pixels
  int HandleHalfSize() const;   // screen pixels
  bool Calibrated() const;

  // Labels.
  bool HasLabel() const;
  bool BuildLabelText(std::u16string& out) const;
  void AppendLabelLine(std::u16string& label, std::u16string_view value, const char16_t* key) const;
  void LayoutLabelD2D(gfx::Canvas& rt);
  void LayoutLabelGdi(gfx::Canvas& dc);
  void LayoutLabel(gfx::Canvas& c, bool gdi);
  void DrawLabelTextD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, std::u16string_view text, POINT anchor, int code,
                        int noFrame);
  void DrawLabelTextGdi(gfx::Canvas& dc, std::u16string_view text, POINT anchor, int code, int noFrame);
  LOGFONTW LabelFont() const;
  // The image rectangle in client coordinates of the view, the limit of label moves.
  RECT ClientImageRect() const;

  // Hit tests.
  bool PointNearRect(const RECT& r, POINT p) const;
  bool PointNearSegment(const RECT& seg, POINT p) const;
  bool PointNearSegmentD(PointD a, PointD b, POINT p) const;

  // Value texts (false and "" when the value does not apply).
  bool GetAreaText(std::u16string& t) const;
  bool GetAreaText1(std::u16string& t) const;
  bool GetAreaText2(std::u16string& t) const;
  bool GetLengthText(std::u16string& t) const;
  bool GetAngleText(std::u16string& t) const;
  bool GetPoint1Text(std::u16string& t) const;
  bool GetPoint2Text(std::u16string& t) const;
  bool GetCentreText(std::u16string& t) const;
  bool GetRadiusText(std::u16string& t) const;
  bool GetDiameterText(std::u16string& t) const;
  bool GetRadiusText1(std::u16string& t) const;
  bool GetRadiusText2(std::u16string& t) const;
  bool GetDiameterText1(std::u16string& t) const;
  bool GetDiameterText2(std::u16string& t) const;
  bool GetDistanceText(std::u16string& t) const;
  bool GetWidthText(std::u16string& t) const;
  bool GetHeightText(std::u16string& t) const;
  bool GetEccentricityText(std::u16string& t) const;
  bool GetHollownessText(std::u16string& t) const;
  bool GetProfileDegreeText(std::u16string& t) const;
  bool GetFlatnessText(std::u16string& t) const;
  bool GetMeanIntensityText(std::u16string& t, bool useCache);
  bool GetEdgeCountText(std::u16string& t) const;
  bool GetSegmentCountText(std::u16string& t) const;
  bool GetTotalLengthText(std::u16string& t) const;
  bool GetPerimeterText(std::u16string& t) const;
  bool GetAvgLengthText(std::u16string& t) const;
  bool GetStdDevLengthText(std::u16string& t) const;
  bool GetAvgAngleText(std::u16string& t) const;
  bool GetStdDevAngleText(std::u16string& t) const;
  // The cell text of a standard list column (kind 0..24); row is the 1-based row number.
  bool GetColumnText(int column, std::u16string& t, int row, bool useCache);
  // The text of a user-defined column (key above 128) or the user-defined value for a standard
  // column; cached in columnTexts for finished objects.
  bool GetCustomColumnText(std::uint32_t key, std::u16string& t, bool useCache);

  std::u16string FormatOne(double v) const;
  std::u16string FormatPoint(PointD p) const;
  std::u16string FormatPair(double a, double b) const;
  void AppendUnitAbbr(std::u16string& t) const;
  void AppendUnitAbbrSquared(std::u16string& t) const;
  // A label value with the unit (squared for areas) on a calibrated image, else as it is.
  std::u16string WithUnit(std::u16string v) const;
  std::u16string WithSquaredUnit(std::u16string v) const;

  // Property rows and edits shared by the kinds.
  void AddNameRow(PropRowList& rows) const;
  void AddLabelMixRow(PropRowList& rows) const;
  void AddPenRows(PropRowList& rows, COLORREF defaultColour) const;
  void AddFillRows(PropRowList& rows, COLORREF defaultColour) const;
  void AddWidthRow(PropRowList& rows) const;
  void AddHeightRow(PropRowList& rows) const;
  void AddPointRowInt(PropRowList& rows, const char16_t* captionKey, POINT p) const;
  void AddPointRowD(PropRowList& rows, const char16_t* captionKey, PointD p) const;
  void AddAreaRow(PropRowList& rows) const;
  void AddLengthRow(PropRowList& rows, const char16_t* captionKey) const;
  void AddAngleRows(PropRowList& rows) const;
  void AddCentreRow(PropRowList& rows, const char16_t* captionKey) const;
  void AddDiameterRow(PropRowList& rows) const;
  void AddRadiusRow(PropRowList& rows) const;
  void AddDistanceRow(PropRowList& rows) const;
  void AddEccentricityRow(PropRowList& rows) const;
  void AddHollownessRow(PropRowList& rows) const;
  void AddMeanIntensityRow(PropRowList& rows, bool useCache);
  void AddSlopeRow(PropRowList& rows, double dx, double dy) const;
  bool ApplyPenProperty(const PropEdit& e);
  bool ApplyFillProperty(const PropEdit& e);
  bool ApplyLabelPosition(const PropEdit& e);
  bool ApplyLabelMix(const PropEdit& e);

  // Mean brightness over a region of the layer's picture (false without a picture, for an
  // unfinished object, or when no pixel of the region lies in the picture).
  bool MeanInRect(double& out, const RECT& box) const;
  bool MeanInEllipse(double& out, const RECT& box, double cx, double cy, double a2, double b2) const;
};

// Prefix index of a measure type (0: no automatic name) and the prefixes.
int GetShapeNamePrefixIndex(int measureType);
const char16_t* ShapeNamePrefix(int index);

// The label items (value kinds, bit numbers of the label mask) a measure type offers, in the order
// the settings pages list them; the bits they make, the filter the layer applies and the
// several-values test.
std::span<const int> ValueKindsForMeasureType(int measureType);
std::uint64_t AllowedLabelBits(int measureType);
void FilterLabelMask(std::uint64_t& mask, int measureType);
bool LabelHasMultipleValues(std::uint64_t mask);

// Moves a rectangle whose top-left corner is the anchor to the placement of an alignment code and
// returns the DrawText flags.
UINT AlignLabelRectGdi(RECT& r, int code);
bool ClampOffsetToRect(POINT& offset, const RECT& r, const RECT& limit);
bool PointNearBox(const Shape& s, const RECT& r, POINT p);
bool PointNearBoxD(double tolerance, RectD r, PointD p);
gfx::Pen CreateShapePen(const LOGPEN& lp);
// The stroke of the Direct2D road for a pen style and a width.
gfx::Pen D2DStroke(UINT penStyle, float width, COLORREF colour);

// Heading key of a standard list column (0..24).
const char16_t* ColumnKey(int column);

// The rows of the user-defined measurement types of an object's draw mode, which the base
// FillPropRows appends; the layer module installs it (none: no such rows).
using CustomRowsHook = void (*)(Shape& shape, PropRowList& rows, bool useCache);
void SetCustomRowsHook(CustomRowsHook hook);
CustomRowsHook GetCustomRowsHook();
// Computes a user-defined column text of an object (the layer module's script columns).
using CustomColumnHook = bool (*)(Shape& shape, std::uint32_t key, std::u16string& out);
void SetCustomColumnHook(CustomColumnHook hook);
CustomColumnHook GetCustomColumnHook();

// Converts a client point of a view into image pixels.
void ClientToImage(POINT& p, const LayerHost* host);
// The cursor shown while a drawing tool is active, by the "Cursor" setting.
Cursor DrawingCursor(int cursorSetting);

// The two error boxes of the blob readers; the window layer installs the box.
using ErrorBoxSink = void (*)(const char16_t* text);
void SetErrorBoxSink(ErrorBoxSink sink);
int ShowFileError();
int ShowDataError();

}  // namespace kmeasure
