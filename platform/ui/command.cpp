/*
 * Looks up command handlers by id in chained tables and offers a command to a list of targets
 * until one takes it. The router builds that list anew for each execute or query; each target then
 * searches its own table before the base tables. Running a command and asking its state are
 * separate searches over the same entries.
 */
#include "platform/ui/command.h"

#include <algorithm>

namespace ui {

const CommandTable CommandTarget::kCommands(nullptr, {});

const CommandTable::Entry* CommandTable::find_command(std::uint32_t id, std::uint32_t code) const {
  // The nearest table wins, so a class's entry hides a base's for the same id; within one table
  // the first match wins, so order matters where ranges overlap.
  for (const CommandTable* t = this; t; t = t->base_)
    for (const Entry& e : t->entries_)
      if (e.command && e.code == code && id >= e.first && id <= e.last) return &e;
  return nullptr;
}

const CommandTable::Entry* CommandTable::find_update(std::uint32_t id) const {
  for (const CommandTable* t = this; t; t = t->base_)
    for (const Entry& e : t->entries_)
      if (e.update && id >= e.first && id <= e.last) return &e;
  return nullptr;
}

// Adding can relocate earlier entries, so an Entry pointer from a lookup must not be kept across
// this call.
void CommandTableExtension::add(std::vector<CommandTable::Entry> entries) {
  for (CommandTable::Entry& e : entries) extended_.entries_.push_back(std::move(e));
}

bool CommandTarget::OnCmdMsg(std::uint32_t id, std::uint32_t code) {
  const CommandTable::Entry* e = commands().find_command(id, code);
  if (!e) return false;
  e->command(this, id);
  return true;
}

CommandTarget::Update CommandTarget::OnUpdateCmd(CommandState& state) {
  if (const CommandTable::Entry* e = commands().find_update(state.id)) {
    e->update(this, state);
    return Update::updated;
  }
  // Only code 0 is asked for, so a handler bound to EN_CHANGE alone does not count as carrying the
  // command.
  return commands().find_command(state.id, 0) ? Update::command_only : Update::none;
}

CommandRouter& CommandRouter::instance() {
  static CommandRouter router;
  return router;
}

std::vector<CommandTarget*> CommandRouter::route() const {
  std::vector<CommandTarget*> r;
  if (provider_) r = provider_();
  if (app_) r.push_back(app_);
  std::vector<CommandTarget*> out;
  // Drops nulls and repeats, keeping the first position: view, frame, view becomes view, frame.
  for (CommandTarget* t : r)
    if (t && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  return out;
}

bool CommandRouter::execute(std::uint32_t id, std::uint32_t code) const {
  for (CommandTarget* t : route())
    if (t->OnCmdMsg(id, code)) return true;
  return false;
}

CommandState CommandRouter::query(std::uint32_t id, bool disable_without_handler) const {
  CommandState s;
  s.id = id;
  // The first update handler on the whole route decides; a target that only carries the command
  // does not hide the rule of one behind it. Without any rule a handler anywhere enables it.
  bool handled = false;
  for (CommandTarget* t : route()) {
    const auto u = t->OnUpdateCmd(s);
    if (u == CommandTarget::Update::updated) return s;
    handled = handled || u == CommandTarget::Update::command_only;
  }
  s.enabled = handled || !disable_without_handler;
  return s;
}

}  // namespace ui
