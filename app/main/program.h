// The program's start-up as main() runs it: the subsystems hand their hooks to the shell, the
// application object starts to its main frame, and the subsystems that need the frame install
// themselves. The list of service slots names every hook between the subsystems and the shell
// that this start-up must fill.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/shell/vantor_app.h"

namespace kapp {

// The whole start-up; false ends the program (a failure's message has been shown).
bool start_program(CVantorApp& app, const StartOptions& options);

// One slot: its name (struct.member), the editions that must have it, and whether it is set now.
struct ServiceSlot {
  const char* name;
  bool microscope = true;
  bool astronomy = true;
  std::function<bool()> bound;
};

const std::vector<ServiceSlot>& service_slots();
// The names of the slots of that edition that are still empty.
std::vector<std::string> empty_service_slots(bool astronomy);

}  // namespace kapp
