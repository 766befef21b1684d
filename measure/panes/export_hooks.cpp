/*
 * Keeps one export callback in a function-local static and forwards each call to it if one is set.
 */
#include "measure/panes/export_hooks.h"

namespace kmeasure {
namespace {
ValueTableExport& Hook() {
  static ValueTableExport fn;
  return fn;
}
}  // namespace

void SetValueTableExport(ValueTableExport fn) { Hook() = std::move(fn); }

void RunValueTableExport(Shape& object, bool lengths, int destination) {
  if (Hook()) Hook()(object, lengths, destination);
}

}  // namespace kmeasure
