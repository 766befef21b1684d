/*
 * Sets up the view metrics, then answers message boxes through a sink, so a run need not wait for
 * a click.
 */
#include "bench/support/image_windows.h"

#include <cstdio>

#include "platform/ui/message_box.h"
#include "views/vantor_view.h"

namespace kbench {

void prepare_image_windows() {
  kviews::init_view_metrics();
  ui::set_message_box_sink([](const ui::MessageBoxRequest& r) {
    std::fprintf(stderr, "%s\n", r.text.toUtf8().constData());
    return ui::IDOK_ANSWER;
  });
}

}  // namespace kbench
