/*
 * Decides which strip pictures a command over several images gets, and keeps the table from
 * command id to the callbacks that enable and run it. Both stack rules start from one candidate
 * list, so live items and views without an image drop out before any depth is compared. The table
 * is filled by registration and read back by id.
 */
#include "views/strip_commands.h"

#include <algorithm>
#include <map>

#include "image/dib.h"
#include "views/vantor_view.h"

namespace kviews {

namespace {
std::map<std::uint32_t, StripCommand>& registry() {
  // Built on first use, so registering from another file's static initialiser does not depend on
  // initialisation order.
  static std::map<std::uint32_t, StripCommand> r;
  return r;
}

bool stack_depth(unsigned bits) { return bits == 8 || bits == 24 || kimage::dib_is_deep_count(bits); }

// The stack's candidates: the selected still pictures, or all of them without a selection.
std::vector<CVantorView*> candidates(const StripPicks& picks) {
  // A selected live video counts here too: selected alone, it leaves no candidates.
  const bool any = picks.any_selected();
  std::vector<CVantorView*> out;
  for (const StripPick& p : picks.items)
    if (!p.live() && (!any || p.selected) && p.view->HasImage() && p.view->image()) out.push_back(p.view);
  return out;
}
}  // namespace

bool StripPicks::any_selected() const {
  return std::any_of(items.begin(), items.end(), [](const StripPick& p) { return p.selected; });
}

std::vector<CVantorView*> StripPicks::selected_images() const {
  std::vector<CVantorView*> out;
  for (const StripPick& p : items)
    if (p.selected && !p.live()) out.push_back(p.view);
  return out;
}

std::vector<CVantorView*> StripPicks::selected_images_by_order() const {
  std::vector<StripPick> sel;
  for (const StripPick& p : items)
    if (p.selected && !p.live()) sel.push_back(p);
  std::stable_sort(sel.begin(), sel.end(), [](const StripPick& a, const StripPick& b) { return a.order < b.order; });
  std::vector<CVantorView*> out;
  for (const StripPick& p : sel) out.push_back(p.view);
  return out;
}

std::vector<CVantorView*> StripStack(const StripPicks& picks) {
  std::vector<CVantorView*> out;
  unsigned fixed = 0;
  for (CVantorView* v : candidates(picks)) {
    const unsigned bits = v->image()->bit_count();
    // Depths 24, 8, 24 give the two 24-bit pictures.
    if (!fixed && stack_depth(bits)) fixed = bits;
    if (fixed && bits == fixed) out.push_back(v);
  }
  return out;
}

bool StripStackFusable(const StripPicks& picks) {
  const auto c = candidates(picks);
  return std::count_if(c.begin(), c.end(), [](CVantorView* v) { return v->image()->bit_count() == 24; }) >= 2;
}

void register_strip_command(std::uint32_t id, StripCommand command) { registry()[id] = std::move(command); }

const StripCommand* strip_command(std::uint32_t id) {
  // Map nodes do not move, so the returned pointer survives later registrations.
  const auto it = registry().find(id);
  return it == registry().end() ? nullptr : &it->second;
}

}  // namespace kviews
