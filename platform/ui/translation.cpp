#include "platform/ui/translation.h"

#include <memory>
#include <mutex>

namespace ui {

namespace {

// Read from any thread that formats a text; replaced whole, so a reader keeps the hook it took.
std::mutex g_mutex;
std::shared_ptr<const TranslationHook> g_hook;

std::shared_ptr<const TranslationHook> hook() {
  std::lock_guard lock(g_mutex);
  return g_hook;
}

}  // namespace

void set_translation_hook(TranslationHook h) {
  auto next = std::make_shared<const TranslationHook>(std::move(h));
  std::lock_guard lock(g_mutex);
  g_hook = std::move(next);
}

QString translated_text(std::u16string_view key) {
  const auto h = hook();
  if (!h || !h->text) return {};
  return QString::fromStdU16String(h->text(key));
}

std::optional<DialogTexts> translated_dialog_texts(std::u16string_view dialog_name) {
  const auto h = hook();
  if (!h || !h->dialog_texts) return std::nullopt;
  return h->dialog_texts(dialog_name);
}

std::u16string translated_menu_text(std::uint32_t command_id, std::u16string_view english_text) {
  const auto h = hook();
  if (!h || !h->menu_text) return {};
  return h->menu_text(command_id, english_text);
}

}  // namespace ui
