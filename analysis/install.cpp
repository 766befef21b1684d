#include "analysis/install.h"

#include "analysis/analysis_commands.h"
#include "analysis/surface/surface_dialog.h"
#include "app/shell/main_frame.h"
#include "views/vantor_view.h"

namespace kanalysis {

namespace {

kviews::CVantorView* view_of(ui::CommandTarget* t) { return static_cast<kviews::CVantorView*>(t); }

bool can_plot(const kviews::CVantorView* v) {
  return v->kind() == kviews::kKindStill && v->CanEdit() && v->image() && v->image()->bit_count() == 24;
}

}  // namespace

void install_analysis_tools() {
  kviews::CVantorView::AddCommands({
      {cmd::kSurfacePlot, cmd::kSurfacePlot, 0,
       [](ui::CommandTarget* t, std::uint32_t) {
         kviews::CVantorView* v = view_of(t);
         if (can_plot(v)) RunSurfacePlot(*v->image(), v->window());
       },
       [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(can_plot(view_of(t))); }},
  });
}

}  // namespace kanalysis
