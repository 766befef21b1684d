// The window layer's translation hook: the lookups of the program's translation library, installed
// by the program at start-up. Dialogs, menus and validation messages read their texts through it;
// without a hook they keep their English texts and a text by key is empty.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// What the current language says about one dialog resource. An empty caption or an absent control
// keeps the template's own text.
struct DialogTexts {
  std::u16string caption;
  std::map<int, std::u16string> controls;  // control id -> text
};

struct TranslationHook {
  // The text of a key in the current language; empty when there is none.
  std::function<std::u16string(std::u16string_view key)> text;
  // The texts of a dialog resource by its name ("IDD_PROGRESS"), or nothing when the language has
  // no section for it.
  std::function<std::optional<DialogTexts>(std::u16string_view dialog_name)> dialog_texts;
  // The text of a menu item: by its command id, else (pop-up items have none) by its English text;
  // empty when the language has neither.
  std::function<std::u16string(std::uint32_t command_id, std::u16string_view english_text)> menu_text;
};

// Installs the hook (an empty one removes it).
void set_translation_hook(TranslationHook hook);
// The text of key through the hook (empty without one).
QString translated_text(std::u16string_view key);
// The dialog texts of a resource name through the hook.
std::optional<DialogTexts> translated_dialog_texts(std::u16string_view dialog_name);
// A menu item's text through the hook (empty without one).
std::u16string translated_menu_text(std::uint32_t command_id, std::u16string_view english_text);

}  // namespace ui
