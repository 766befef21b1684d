// The rows of the measurement list for one layer: listed objects, typed combined objects and the
// row types, and the text of each cell, computed when the list asks for it. Nothing is stored but
// the row map, so an edit costs only the redraw of the rows it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measure/layers/layers.h"
#include "measure/settings/column_layout.h"

namespace kmeasure {

// Objects that have no row of their own: texts, scale bars and arrows.
bool IsListedObject(const Shape& s);
// Combined objects with a row: typed, closed and with members.
bool IsCountedGroup(const ShapeGroup& g);

struct ListRow {
  enum class Kind { Object, Group, RowType } kind = Kind::Object;
  int index = -1;  // object index in the layer, group index, or row-type position
};

class MeasureRowMap {
 public:
  // Lays out the rows of the layer (null: none).
  void Build(const CLayer* layer, bool showSubItems, int rowTypeCount);

  int Count() const { return int(rows_.size()); }
  // Object and combined-object rows; the row-type rows follow them.
  int ListedCount() const { return listed_; }
  const ListRow& At(int row) const { return rows_[size_t(row)]; }
  // The row of an object (by index in the layer), -1 when it has none.
  int RowOfObject(int objectIndex) const;
  // The row of the counted combined object holding the object, -1 when none.
  int CombinedRowOfObject(int objectIndex) const;
  // The object of a row; a combined-object row gives its group instead.
  Shape* ObjectOfRow(const CLayer& layer, int row, const ShapeGroup** group) const;

 private:
  std::vector<ListRow> rows_;
  std::vector<int> objectRow_, groupRowOfObject_;
  int listed_ = 0;
};

// A column of the list: its identity and, for a column type, its key.
struct ListColumn {
  std::int32_t identity = 0;
  std::string columnKey;
};

// The text of one cell; the layer is the one the rows were built for (may be null).
std::u16string MeasureCellText(CLayerManager* manager, CLayer* layer, const MeasureRowMap& rows, int row,
                               const ListColumn& column);
// A script object run on objects, its result as a cell shows it.
std::u16string RunLuaObject(const LuaObject& script, const std::vector<const Shape*>& objects);
// The key under which an object or a combined object keeps a script object's result.
std::uint32_t ScriptCacheKey(const LuaObject& script);
// The name shown for a combined object: its own, else its type's name and its number among the
// combined objects of that type in the layer.
std::u16string GroupDisplayName(const CLayer& layer, int groupIndex);

// The script rows of a single object's property rows and the object's user-defined column texts
// (Shape::FillPropRows, Shape::GetCustomColumnText): installed at start-up.
void InstallScriptRowHooks();
// The property rows the script objects add to an object of its draw mode (kind 29).
void AppendScriptRows(Shape& shape, PropRowList& rows, bool useCache);
// The text of the script object bound to a standard column for this object; false when none is.
bool ScriptColumnText(Shape& shape, std::uint32_t column, std::u16string& out);

}  // namespace kmeasure
