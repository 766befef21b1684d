// Relations of two selected objects for the property pane: centre and line distances, both angles,
// lengths or areas with their average and ratio, the angle between lines and their crossing.
#pragma once

#include "measure/shapes/shape.h"

namespace kmeasure {

// Fills the value rows of the relation of two objects; false when the pair has none (or a value
// it needs is missing), and the caller then discards the rows.
bool AddRelationRows(PropRowList& rows, const Shape* first, const Shape* second);

// Angle rows in the angle unit, or in all three units with ShowAllAngle; the caption is the
// translated key, with ".index" when index > 0.
void AddAngleValueRows(PropRowList& rows, const MeasureSettings& s, double radians, const char16_t* key = u"ids_angle",
                       int index = 0);
bool AddAreaRelationRows(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b);

}  // namespace kmeasure
