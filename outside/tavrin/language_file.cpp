/*
 * Turns the bytes of a language file into the maps that the lookups search, line by line. A header
 * in square brackets switches the current section, and the key=value lines after it fill that
 * section's map or fields. A value is trimmed and unescaped as bytes first and converted to UTF-16
 * last. Damaged lines only raise a counter and reading goes on. String keys and dialog names are
 * stored through ascii_lower, so a lookup must pass its own key through the same function to
 * match.
 */
#include "outside/tavrin/language_file.h"

#include <optional>

#include "platform/base/text.h"

namespace ktavrin {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// Trims the right end but keeps the blank of a final "\ " escape.
std::string_view trim_right_value(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && is_blank(s[n - 1])) --n;
  if (n < s.size() && n > 0 && s[n - 1] == '\\') ++n;
  return s.substr(0, n);
}

std::string_view trim(std::string_view s) {
  s = trim_left(s);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool iequal_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A decimal or 0x-hex id up to max; nothing else on the key.
std::optional<std::uint32_t> parse_id(std::string_view s, std::uint64_t max) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Ten digits, counted after the 0x, stay below 2^40 even in hex, so the sum cannot overflow 64
  // bits before it is compared with max.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  if (v > max) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

enum class Section { Strings, Language, Menu, Dialog, Ignored };

}  // namespace

std::u16string ascii_lower(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

std::string unescape_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\' || i + 1 == raw.size()) {
      out += c;
      continue;
    }
    char n = raw[i + 1];
    switch (n) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case ' ': out += ' '; break;
      default: out += c; continue;  // not an escape: keep the backslash, read n normally
    }
    // Steps over the escaped character. The default case passes this by, since its continue
    // belongs to the for loop.
    ++i;
  }
  return out;
}

LanguageFile parse_language_file(std::string_view bytes) {
  LanguageFile f;
  if (bytes.size() > kMaxFileBytes) bytes = bytes.substr(0, kMaxFileBytes);
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

  // Lines ahead of the first header count as strings.
  Section section = Section::Strings;
  // Non-null exactly while section is Dialog. Pointing into the map works because an unordered_map
  // keeps its elements in place when it grows.
  TavrinDialogTexts* dialog = nullptr;

  while (!bytes.empty()) {
    std::size_t eol = bytes.find('\n');
    std::string_view line = bytes.substr(0, eol);
    bytes = eol == std::string_view::npos ? std::string_view() : bytes.substr(eol + 1);

    // An overlong line is dropped unread, so even a header of that size leaves the section as it
    // was.
    if (line.size() > kMaxLineBytes) {
      ++f.skipped_lines;
      continue;
    }
    std::string_view t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;

    if (t[0] == '[') {
      dialog = nullptr;
      // A broken header closes the previous section, otherwise the lines under it would land in
      // the wrong map. A lone "[" also ends here, so the substr below has at least two characters.
      if (t.back() != ']') {
        ++f.skipped_lines;
        section = Section::Ignored;
        continue;
      }
      std::string_view name = trim(t.substr(1, t.size() - 2));
      std::size_t sp = name.find_first_of(" \t");
      std::string_view word = name.substr(0, sp);
      std::string_view arg = sp == std::string_view::npos ? std::string_view() : trim(name.substr(sp));
      if (arg.empty() && iequal_ascii(word, "strings")) {
        section = Section::Strings;
      } else if (arg.empty() && iequal_ascii(word, "language")) {
        section = Section::Language;
      } else if (arg.empty() && iequal_ascii(word, "menu")) {
        section = Section::Menu;
      } else if (!arg.empty() && iequal_ascii(word, "dialog")) {
        section = Section::Dialog;
        // Repeated headers for one dialog share an entry, and a header without lines still creates
        // an empty one.
        dialog = &f.dialogs[ascii_lower(kbase::utf8_to_u16(arg))];
      } else {
        ++f.skipped_lines;
        section = Section::Ignored;
      }
      continue;
    }

    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos || section == Section::Ignored) {
      ++f.skipped_lines;
      continue;
    }
    std::string_view key = trim(t.substr(0, eq));
    // The value keeps the line's own right end so that a final "\ " survives the trim.
    std::string_view raw = trim_left(line.substr(line.find('=') + 1));
    raw = trim_right_value(raw);
    if (key.empty()) {
      ++f.skipped_lines;
      continue;
    }
    std::u16string value = kbase::utf8_to_u16(unescape_value(raw));

    switch (section) {
      // On a repeated key the last line wins.
      case Section::Strings: f.strings[ascii_lower(kbase::utf8_to_u16(key))] = std::move(value); break;
      case Section::Language:
        if (iequal_ascii(key, "display")) {
          f.display_name = std::move(value);
        } else if (iequal_ascii(key, "native")) {
          f.native_name = std::move(value);
        } else if (iequal_ascii(key, "available")) {
          // A bad number leaves the earlier value, which is 1 at first.
          auto v = parse_id(trim(raw), 0xFFFFFFFFu);
          if (v) f.available = *v;
          else ++f.skipped_lines;
        } else {
          ++f.skipped_lines;
        }
        break;
      case Section::Menu:
        // A key that reads as a number is an id, so "0x10" and "16" name the same entry. Other
        // keys are item texts and keep their case, since tavrin_menu_text looks them up unchanged.
        if (auto id = parse_id(key, 0xFFFFFFFFu)) f.menu_by_id[*id] = std::move(value);
        else f.menu_by_text[kbase::utf8_to_u16(key)] = std::move(value);
        break;
      case Section::Dialog:
        if (iequal_ascii(key, "caption")) {
          dialog->caption = std::move(value);
        } else if (auto id = parse_id(key, 0x7FFFFFFFu)) {
          dialog->controls[static_cast<int>(*id)] = std::move(value);
        } else {
          ++f.skipped_lines;
        }
        break;
      case Section::Ignored: break;
    }
  }
  return f;
}

}  // namespace ktavrin
