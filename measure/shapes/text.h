// Text: an annotation rectangle with a text inside, drawn with its own font, colour and alignment,
// optionally framed and filled. It measures nothing and has no label.
#pragma once

#include <string>

#include "measure/shapes/shape.h"

namespace kmeasure {

class Text : public Shape {
 public:
  // A record holds at most 8192 units with the terminator; longer texts are cut when stored so
  // that a saved layer always loads again.
  static constexpr std::size_t kMaxChars = 8191;
  static constexpr LONG kMaxFontHeight = 16384;

  std::u16string text;
  LOGFONTW font{};
  COLORREF textColor = 255;
  std::uint32_t format = 1;  // 0 left, 1 centre, 2 right

  Text() : Shape(7) {}                       // the record factory's
  Text(POINT at, const MeasureSettings& s);  // the text tool's first click, with the defaults
  ~Text() override;

  void ClearPoints() override { text.clear(); }
  std::int32_t GetDrawMode() const override { return kDrawText; }
  void GetDescriptor(ShapeDescriptor& d) const override;
  void DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int flag) override;
  void DrawGdi(gfx::Canvas& dc, int flag) override;
  void DragNewPoint(POINT p, unsigned flags) override;
  Shape* Clone(LayerHost* toLayer) const override;
  void Turn(const PictureTurn& t) override { TurnBoxCentre(t); }
  bool WriteRecord(RecordWriter& out, int originX, int originY) const override;
  bool ReadRecord(RecordReader& in, std::uint32_t size, int version) override;
  std::uint32_t GetRecordSize() const override;
  bool EditDialog() override;
  bool GetCentre(PointD& out) const override;
  void FillPropRows(PropRowList& rows, bool useCache) override;
  bool SetPointFromGrid(int which, POINT value, char axis = 0) override;
  bool ApplyProperty(const PropEdit& e) override;
  bool CanShowLabel() const override { return false; }

  std::size_t StoredLength() const { return std::min(text.size(), kMaxChars); }
};

// The text dialog of the window layer: edits the text in place, true on OK.
using TextDialogHook = bool (*)(std::u16string& text);
void SetTextDialogHook(TextDialogHook hook);

// Windows-1252 bytes of old records as UTF-16.
std::u16string AnsiToU16(const char* bytes, std::size_t n);

}  // namespace kmeasure
