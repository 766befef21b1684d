// Reader of one Tavrin language file (format in docs/translation.md). It never fails: damaged lines
// are skipped and counted, so a broken file still gives every text it holds intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "outside/tavrin/tavrin.h"

namespace ktavrin {

// Limits that keep a damaged or hostile file from costing more than a bounded amount of memory.
inline constexpr std::size_t kMaxFileBytes = 8u << 20;
inline constexpr std::size_t kMaxLineBytes = 64u << 10;

struct LanguageFile {
  std::u16string display_name;  // [language] display
  std::u16string native_name;   // [language] native
  std::uint32_t available = 1;  // [language] available
  // Keys (string keys, dialog names) are kept in ASCII lower case; lookups lower-case theirs.
  std::unordered_map<std::u16string, std::u16string> strings;
  std::unordered_map<std::u16string, TavrinDialogTexts> dialogs;
  std::unordered_map<std::uint32_t, std::u16string> menu_by_id;
  std::unordered_map<std::u16string, std::u16string> menu_by_text;
  std::size_t skipped_lines = 0;
};

LanguageFile parse_language_file(std::string_view bytes);

// Escapes of a value: \n newline, \t tab, \r carriage return, \\ backslash, "\ " a kept blank at
// either end; any other backslash stays as it is ("C:\Data" needs no doubling, "..\\tavrin" does).
std::string unescape_value(std::string_view raw);

std::u16string ascii_lower(std::u16string_view s);

}  // namespace ktavrin
