// What the database code needs of the user interface, installed by the window layer: warning boxes,
// translated texts, the wait cursor and the database window. Tests install recorders.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kdb {

class COdbcSourceImpl;

struct DbUi {
  // A warning message box with the given text.
  std::function<void(std::u16string_view text)> warning;
  // The text of a translation key; empty when the key is unknown. Defaults to Tavrin.
  std::function<std::u16string(std::u16string_view key)> translate;
  // Wait cursor on (true) and off (false).
  std::function<void(bool on)> waitCursor;

  // The database window: whether one is open, close it, create and activate it, bring it forward.
  std::function<bool()> hasDbFrame;
  std::function<void()> closeDbFrame;
  std::function<void()> openDbFrame;
  std::function<void()> activateDbFrame;
  // Runs the connection dialog modally on the settings object; true on OK (the dialog has saved).
  std::function<bool(COdbcSourceImpl& settings)> runConnectDialog;
};

// The installed hooks (missing ones do nothing; translate falls back to Tavrin).
DbUi& db_ui();
void SetDbUi(DbUi ui);

// Translated text of key, or the English fallback when the language has none.
std::u16string DbText(std::u16string_view key, std::u16string_view fallback = {});
void DbWarning(std::u16string_view text);

// Shows the wait cursor for the life of the object.
class DbWaitCursor {
 public:
  DbWaitCursor();
  ~DbWaitCursor();
  DbWaitCursor(const DbWaitCursor&) = delete;
  DbWaitCursor& operator=(const DbWaitCursor&) = delete;
};

}  // namespace kdb
