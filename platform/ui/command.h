// Command ids: per-class tables of command handlers and update handlers, and the routing that asks,
// in order, the active view, its frame, the main frame and the application.
//
// An update handler fills a CommandState; menus read it when they open, toolbar buttons and
// status-bar panes on the idle pass.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

namespace ui {

// Notification codes carried in the high word of WM_COMMAND's wParam.
inline constexpr std::uint32_t BN_CLICKED = 0;
inline constexpr std::uint32_t EN_CHANGE = 0x0300;
inline constexpr std::uint32_t CBN_SELCHANGE = 1;
inline constexpr std::uint32_t CBN_SELENDOK = 9;

inline constexpr std::uint32_t IDOK = 1;
inline constexpr std::uint32_t IDCANCEL = 2;

struct CommandState {
  std::uint32_t id = 0;
  bool enabled = true;
  bool checked = false;
  bool radio = false;
  std::optional<QString> text;
  // Why the command is as it is (mostly: why it is disabled); shown as the item's tooltip and
  // status text while set.
  std::optional<QString> tip;
  void Enable(bool on = true) { enabled = on; }
  void SetCheck(bool on = true) { checked = on; }
  void SetRadio(bool on = true) {
    radio = on;
    checked = on;
  }
  void SetText(const QString& t) { text = t; }
  void SetTip(const QString& t) { tip = t; }
};

class CommandTarget;
class CommandTableExtension;

class CommandTable {
 public:
  using OnCommand = std::function<void(CommandTarget*, std::uint32_t id)>;
  using OnUpdate = std::function<void(CommandTarget*, CommandState&)>;
  struct Entry {
    std::uint32_t first, last, code;  // id range and notification code
    OnCommand command;
    OnUpdate update;
  };
  CommandTable(const CommandTable* base, std::vector<Entry> entries) : base_(base), entries_(std::move(entries)) {}
  const Entry* find_command(std::uint32_t id, std::uint32_t code) const;
  const Entry* find_update(std::uint32_t id) const;

 private:
  friend class CommandTableExtension;
  const CommandTable* base_;
  std::vector<Entry> entries_;
};

// Entries that modules above a class add to its table at start-up (a lower layer cannot name their
// handlers): table() answers the class's own table until something is added, then a table of the
// added entries over it.
class CommandTableExtension {
 public:
  explicit CommandTableExtension(const CommandTable* base) : extended_(base, {}) {}
  void add(std::vector<CommandTable::Entry> entries);
  const CommandTable& table() const { return extended_.entries_.empty() ? *extended_.base_ : extended_; }

 private:
  CommandTable extended_;
};

// Builders of table entries for a class T.
template <class T>
CommandTable::Entry on_command(std::uint32_t id, void (T::*fn)()) {
  return {id, id, 0, [fn](CommandTarget* t, std::uint32_t) { (static_cast<T*>(t)->*fn)(); }, {}};
}
template <class T>
CommandTable::Entry on_command_range(std::uint32_t first, std::uint32_t last, void (T::*fn)(std::uint32_t)) {
  return {first, last, 0, [fn](CommandTarget* t, std::uint32_t id) { (static_cast<T*>(t)->*fn)(id); }, {}};
}
template <class T>
CommandTable::Entry on_notify(std::uint32_t id, std::uint32_t code, void (T::*fn)()) {
  return {id, id, code, [fn](CommandTarget* t, std::uint32_t) { (static_cast<T*>(t)->*fn)(); }, {}};
}
template <class T>
CommandTable::Entry on_update(std::uint32_t id, void (T::*fn)(CommandState&)) {
  return {id, id, 0, {}, [fn](CommandTarget* t, CommandState& s) { (static_cast<T*>(t)->*fn)(s); }};
}
template <class T>
CommandTable::Entry on_update_range(std::uint32_t first, std::uint32_t last, void (T::*fn)(CommandState&)) {
  return {first, last, 0, {}, [fn](CommandTarget* t, CommandState& s) { (static_cast<T*>(t)->*fn)(s); }};
}

class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  static const CommandTable kCommands;
  // Runs the handler of (id, code) when this target's table has one.
  bool OnCmdMsg(std::uint32_t id, std::uint32_t code);
  // Runs the update handler when there is one; a command handler alone counts as enabled.
  enum class Update { none, command_only, updated };
  Update OnUpdateCmd(CommandState& state);

 protected:
  virtual const CommandTable& commands() const { return kCommands; }
};

// The route of a command: filled by the main frame (active view, its frame, itself) and the
// application object.
class CommandRouter {
 public:
  static CommandRouter& instance();
  // Who asks the main frame for the first part of the route.
  void set_route_provider(std::function<std::vector<CommandTarget*>()> provider) { provider_ = std::move(provider); }
  void set_application(CommandTarget* app) { app_ = app; }
  std::vector<CommandTarget*> route() const;

  // WM_COMMAND of a menu item, toolbar button or accelerator: the first target with a handler runs
  // it. False when none has one.
  bool execute(std::uint32_t id, std::uint32_t code = 0) const;
  // The state of a command by the update handlers on the route. Without any handler the command is
  // disabled, unless disable_without_handler is false (the status bar's panes).
  CommandState query(std::uint32_t id, bool disable_without_handler = true) const;

 private:
  std::function<std::vector<CommandTarget*>()> provider_;
  CommandTarget* app_ = nullptr;
};

}  // namespace ui
