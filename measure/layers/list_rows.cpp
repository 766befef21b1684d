/*
 * Turns a layer into numbered list rows and works out each cell's text on request. Build makes one
 * pass over the layer's groups and one over its objects, and leaves a row map of indices that
 * RowOfObject, ObjectOfRow and MeasureCellText then read. Because the map holds indices rather
 * than objects, it has to be rebuilt after objects or groups are added, removed or reordered,
 * before rows are looked up again. Cell text comes from the object or group itself first and
 * otherwise from a script object bound to the column. The same scripts also feed the property
 * rows, which share results with the list through the object's columnTexts.
 */
#include "measure/layers/list_rows.h"

#include <algorithm>
#include <any>
#include <unordered_map>

#include "measure/layers/hub.h"
#include "measure/settings/definitions.h"
#include "measure/shapes/script.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"

namespace kmeasure {

bool IsListedObject(const Shape& s) {
  const int t = s.GetMeasureType();
  return t != kMeasureText && t != kMeasureScalebar && t != kMeasureArrow;
}

bool IsCountedGroup(const ShapeGroup& g) { return !g.type.empty() && g.closed && !g.members.empty(); }

// With objects A, B, C and a counted group of A and C, showSub false gives B, group; showSub true
// gives A, B, C, group. In both cases the group's row comes straight after the place of its last
// member.
void MeasureRowMap::Build(const CLayer* layer, bool showSub, int rowTypeCount) {
  rows_.clear();
  objectRow_.clear();
  groupRowOfObject_.clear();
  listed_ = 0;
  if (!layer) return;
  const int n = int(layer->objects.size());
  objectRow_.assign(size_t(n), -1);
  groupRowOfObject_.assign(size_t(n), -1);
  // Per object: whether a typed combined object holds it, and the counted groups that end with it.
  std::vector<char> inTyped(static_cast<size_t>(n), 0);
  std::vector<std::vector<int>> endsAt(static_cast<size_t>(n));
  // Member positions by pointer: a layer of many objects must not be searched per member.
  std::unordered_map<const Shape*, int> position;
  // Without groups nothing calls indexOf, so the map is left empty and its cost saved.
  if (!layer->groups.empty())
    for (int i = 0; i < n; ++i) position[layer->objects[size_t(i)].get()] = i;
  auto indexOf = [&](const Shape* s) {
    auto it = position.find(s);
    return it == position.end() ? -1 : it->second;
  };
  for (int g = 0; g < int(layer->groups.size()); ++g) {
    const ShapeGroup& group = layer->groups[size_t(g)];
    int last = -1;
    for (Shape* m : group.members) {
      const int i = indexOf(m);
      // Members not found among the layer's objects are skipped, so a group with none of them
      // present gets no row.
      if (i < 0) continue;
      if (!group.type.empty()) inTyped[size_t(i)] = 1;
      last = std::max(last, i);
    }
    if (last >= 0 && IsCountedGroup(group)) endsAt[size_t(last)].push_back(g);
  }
  for (int i = 0; i < n; ++i) {
    const Shape& s = *layer->objects[size_t(i)];
    if (IsListedObject(s) && (showSub || !inTyped[size_t(i)])) {
      objectRow_[size_t(i)] = int(rows_.size());
      rows_.push_back({ListRow::Kind::Object, i});
    }
    // This runs even when the object itself got no row, since a hidden member can still be the one
    // its group ends with. Groups ending at the same object keep their layer order.
    for (int g : endsAt[size_t(i)]) {
      const int row = int(rows_.size());
      rows_.push_back({ListRow::Kind::Group, g});
      // An object held by several counted groups keeps the row written last, which is the lowest
      // of them in the list.
      for (Shape* m : layer->groups[size_t(g)].members)
        if (const int k = indexOf(m); k >= 0) groupRowOfObject_[size_t(k)] = row;
    }
  }
  listed_ = int(rows_.size());
  // listed_ is taken before these rows are added, so it marks where they start; an empty list
  // shows no row-type rows either.
  if (listed_ > 0)
    for (int r = 0; r < rowTypeCount; ++r) rows_.push_back({ListRow::Kind::RowType, r});
}

int MeasureRowMap::RowOfObject(int i) const {
  return i >= 0 && i < int(objectRow_.size()) ? objectRow_[size_t(i)] : -1;
}

int MeasureRowMap::CombinedRowOfObject(int i) const {
  return i >= 0 && i < int(groupRowOfObject_.size()) ? groupRowOfObject_[size_t(i)] : -1;
}

Shape* MeasureRowMap::ObjectOfRow(const CLayer& layer, int row, const ShapeGroup** group) const {
  if (group) *group = nullptr;
  // Row-type rows stand for no single object, so they return null with the group left null, just
  // like a row out of range.
  if (row < 0 || row >= listed_) return nullptr;
  const ListRow& r = rows_[size_t(row)];
  if (r.kind == ListRow::Kind::Group) {
    if (group && r.index < int(layer.groups.size())) *group = &layer.groups[size_t(r.index)];
    return nullptr;
  }
  return r.index < int(layer.objects.size()) ? layer.objects[size_t(r.index)].get() : nullptr;
}

namespace {

// A column-type column matches by key alone, any other column by number alone. A script that names
// a column type therefore never answers for a numbered column, even if its column field happens to
// match.
bool BoundTo(const LuaObject& o, const ListColumn& c) {
  if (c.identity == kColumnTypeIdentity) return !o.columnType.empty() && o.columnType == c.columnKey;
  return o.columnType.empty() && o.column == c.identity;
}

// any_cast needs the exact type, so an int or a character pointer in the result matches none of
// these and the value keeps its default type.
ScriptValue ToScriptValue(const std::any& a) {
  ScriptValue v;
  if (const bool* b = std::any_cast<bool>(&a)) v.type = ScriptValue::Type::Bool, v.boolean = *b;
  else if (const double* d = std::any_cast<double>(&a)) v.type = ScriptValue::Type::Number, v.number = *d;
  else if (const std::string* s = std::any_cast<std::string>(&a)) v.type = ScriptValue::Type::String, v.text = *s;
  return v;
}

// The first script object for plain objects of this draw mode bound to the column.
const LuaObject* ObjectScript(int drawMode, const ListColumn& c) {
  if (!Defs().luaObjects) return nullptr;
  for (const LuaObject& o : *Defs().luaObjects)
    if (o.measureType.empty() && o.rowType.empty() && o.objectKind == drawMode && BoundTo(o, c)) return &o;
  return nullptr;
}

std::u16string ObjectScriptCell(Shape& s, const ListColumn& c) {
  const LuaObject* o = ObjectScript(s.GetDrawMode(), c);
  if (!o) return {};
  // The placeholder is not stored in columnTexts, so a real result is computed once the object is
  // finished.
  if (!s.finished) return std::u16string(tavrin_string(u"ids_na"));
  std::u16string text = RunLuaObject(*o, {&s});
  s.columnTexts[ScriptCacheKey(*o)] = text;
  return text;
}

// False sends the caller on to the column's script, so the text left in t counts only when this
// returns true.
bool StandardCell(Shape& s, int kind, std::u16string& t, bool hasImage) {
  const int type = s.GetMeasureType();
  if (kind == 17 && type != kMeasureCircleHollowness && type != kMeasurePolygonHollowness) return false;
  if (kind == 18 && type != kMeasureProfileDegree) return false;
  if (kind == 19 && type != kMeasureFlatnessRatio) return false;
  if (kind == 24 && !hasImage) return false;
  return s.GetColumnText(kind, t, 0, true) && !t.empty();
}

}  // namespace

std::u16string RunLuaObject(const LuaObject& o, const std::vector<const Shape*>& objects) {
  const std::any result = EvalLuaColumn(objects.data(), int(objects.size()), o.code.c_str());
  std::u16string text;
  VariantToText(text, o, ToScriptValue(result));
  return text;
}

// A 32-bit FNV-1a hash of the key with the top bit forced on, so 0x12345678 becomes 0x92345678.
// Results thus never land on a columnTexts key below 0x80000000.
std::uint32_t ScriptCacheKey(const LuaObject& o) {
  std::uint32_t h = 2166136261u;
  for (unsigned char ch : o.key) h = (h ^ ch) * 16777619u;
  return h | 0x80000000u;
}

namespace {
constexpr int kScriptRowKind = 29;  // a calculation row of the property pane
}

// Unlike a list cell, which takes the first matching script, every script for this draw mode adds
// a row here.
void AppendScriptRows(Shape& s, PropRowList& rows, bool useCache) {
  if (!Defs().luaObjects) return;
  for (const LuaObject& o : *Defs().luaObjects) {
    if (!o.measureType.empty() || !o.rowType.empty() || o.objectKind != s.GetDrawMode()) continue;
    std::u16string label;
    // The column's own key also supplies the label when the script names a column type that is no
    // longer defined.
    if (const ColumnType* c = o.columnType.empty() ? nullptr : Defs().FindColumnType(o.columnType)) label = c->name;
    else label = tavrin_string(ColumnKey(o.column));
    std::u16string value;
    const std::uint32_t key = ScriptCacheKey(o);
    if (!s.finished) {
      value = tavrin_string(u"ids_na");
    } else if (auto it = s.columnTexts.find(key); useCache && it != s.columnTexts.end()) {
      value = it->second;
    } else {
      value = RunLuaObject(o, {&s});
      s.columnTexts[key] = value;
    }
    rows.AddRow(label, value, kScriptRowKind);
  }
}

// True means a script is bound, even if the text is only the placeholder of an unfinished object.
// The result is not kept in columnTexts.
bool ScriptColumnText(Shape& s, std::uint32_t column, std::u16string& out) {
  if (column > std::uint32_t(kStandardColumns)) return false;
  const LuaObject* o = ObjectScript(s.GetDrawMode(), ListColumn{std::int32_t(column), {}});
  if (!o) return false;
  out = s.finished ? RunLuaObject(*o, {&s}) : std::u16string(tavrin_string(u"ids_na"));
  return true;
}

void InstallScriptRowHooks() {
  SetCustomRowsHook(&AppendScriptRows);
  SetCustomColumnHook(&ScriptColumnText);
}

// The number is counted afresh each time, and groups with their own name count too: for types X,
// Y, X the third group gets 2. Removing an earlier group of the type renumbers the later ones. The
// index must be valid.
std::u16string GroupDisplayName(const CLayer& layer, int g) {
  const ShapeGroup& group = layer.groups[size_t(g)];
  if (!group.name.empty()) return group.name;
  const MeasureType* type = Defs().FindMeasureType(group.type);
  int number = 0;
  for (int i = 0; i <= g; ++i)
    if (layer.groups[size_t(i)].type == group.type) ++number;
  return kbase::format(u"%s%d", type ? type->name.c_str() : u"", number);
}

std::u16string MeasureCellText(CLayerManager* m, CLayer* layer, const MeasureRowMap& rows, int row,
                               const ListColumn& c) {
  if (!m || !layer || row < 0 || row >= rows.Count()) return {};
  // Every kind of row is numbered, from 1: row 0 shows "1".
  if (c.identity == 0) return kbase::format(u"%d", row + 1);
  const ListRow& r = rows.At(row);
  switch (r.kind) {
    case ListRow::Kind::Object: {
      if (r.index >= int(layer->objects.size())) return {};
      Shape& s = *layer->objects[size_t(r.index)];
      std::u16string t;
      if (c.identity == 1) {
        s.GetDisplayName(t);
        return t;
      }
      if (c.identity >= 2 && c.identity <= kStandardColumns && StandardCell(s, c.identity, t, m->image != nullptr))
        return t;
      return ObjectScriptCell(s, c);
    }
    case ListRow::Kind::Group: {
      if (r.index >= int(layer->groups.size())) return {};
      const ShapeGroup& g = layer->groups[size_t(r.index)];
      if (c.identity == 1) return GroupDisplayName(*layer, r.index);
      // A value stored in the group wins over any script, and script results are not written back
      // to it here.
      if (auto it = g.values.find(c.identity); it != g.values.end()) return it->second;
      if (!Defs().luaObjects) return {};
      for (const LuaObject& o : *Defs().luaObjects) {
        if (o.measureType != g.type || !BoundTo(o, c)) continue;
        if (!g.closed || g.members.empty()) return std::u16string(tavrin_string(u"ids_na"));
        return RunLuaObject(o, std::vector<const Shape*>(g.members.begin(), g.members.end()));
      }
      return {};
    }
    case ListRow::Kind::RowType: {
      const auto& types = Defs().rowTypes;
      if (!types || r.index >= int(types->size())) return {};
      const RowType& type = (*types)[size_t(r.index)];
      if (c.identity == 1) return type.name;
      if (!Defs().luaObjects) return {};
      for (const LuaObject& o : *Defs().luaObjects) {
        if (o.rowType != type.key || !BoundTo(o, c)) continue;
        // Listed objects count even when their own rows are hidden inside a typed group. The set
        // can be empty although the list has rows, for example when a counted group holds only
        // texts or arrows.
        std::vector<const Shape*> listed;
        for (const auto& s : layer->objects)
          if (IsListedObject(*s)) listed.push_back(s.get());
        if (listed.empty()) return {};
        return RunLuaObject(o, listed);
      }
      return {};
    }
  }
  return {};
}

}  // namespace kmeasure
