// UTF-16 text for non-UI code: conversions, comparisons and matching with Windows meaning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kbase {

// UTF-8 <-> UTF-16. Malformed input never fails: bad UTF-8 bytes and unpaired surrogates become
// U+FFFD, so text from files can always be shown.
std::u16string utf8_to_u16(std::string_view s);
std::string u16_to_utf8(std::u16string_view s);

// Text of a fixed-size UTF-16 field from a record: stops at the first zero or at the field end.
std::u16string u16_from_field(const char16_t* field, size_t capacity);
// Copies text into a fixed-size field, cut to capacity - 1 units, zero-terminated and zero-filled.
void u16_to_field(std::u16string_view text, char16_t* field, size_t capacity);

// Case-insensitive comparison as the Windows wide compare does it (simple case folding of the
// Basic Multilingual Plane, ordinal otherwise). Returns <0, 0, >0.
int u16_icompare(std::u16string_view a, std::u16string_view b);
bool u16_iequals(std::u16string_view a, std::u16string_view b);
std::u16string u16_to_lower(std::u16string_view s);
std::u16string u16_to_upper(std::u16string_view s);

// Trims blanks (space, tab, CR, LF, vertical tab, form feed) from both ends / one end.
std::u16string u16_trim(std::u16string_view s);
std::u16string u16_trim_left(std::u16string_view s);
std::u16string u16_trim_right(std::u16string_view s);

// Wildcard match as the shell's path matching does it: '*' any run, '?' one character,
// case-insensitive; "*.kvq" matches "A.KVQ". Several patterns may be joined by ';'.
bool u16_wildcard_match(std::u16string_view pattern, std::u16string_view text);

std::vector<std::u16string> u16_split(std::u16string_view s, char16_t sep);

// Integer parsing as wcstol: leading blanks, optional sign, base 10 or 16 (0x); stops at the first
// character that does not fit. ok (when given) says whether any digit was read.
long long u16_to_int(std::u16string_view s, int base = 10, bool* ok = nullptr);
double u16_to_double(std::u16string_view s, bool* ok = nullptr);

// Literal of a narrow ASCII text as UTF-16, for fixed names in code.
inline std::u16string u16(std::string_view ascii) { return utf8_to_u16(ascii); }

}  // namespace kbase
