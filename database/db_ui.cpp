/*
 * Keeps one process-wide set of interface hooks that the database code calls; each call here first
 * checks that its hook is installed, so an absent one is simply skipped.
 */
#include "database/db_ui.h"

#include "outside/tavrin/tavrin.h"

namespace kdb {

DbUi& db_ui() {
  static DbUi ui;
  return ui;
}

void SetDbUi(DbUi ui) { db_ui() = std::move(ui); }

std::u16string DbText(std::u16string_view key, std::u16string_view fallback) {
  std::u16string t;
  if (db_ui().translate) t = db_ui().translate(key);
  else t = tavrin_string(key);
  // An empty translation counts as missing.
  if (t.empty()) t = fallback;
  return t;
}

void DbWarning(std::u16string_view text) {
  if (db_ui().warning) db_ui().warning(text);
}

DbWaitCursor::DbWaitCursor() {
  if (db_ui().waitCursor) db_ui().waitCursor(true);
}

DbWaitCursor::~DbWaitCursor() {
  if (db_ui().waitCursor) db_ui().waitCursor(false);
}

}  // namespace kdb
