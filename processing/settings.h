// The image-processing settings: DWORD values in subkeys of "Software\<company>\<product>\fotrex"
// of the current user. A value counts only when it is a DWORD; without the key every value takes
// its default and nothing is written.
#pragma once

#include <string_view>

namespace kproc {

bool settings_available();
int read_setting(std::u16string_view subkey, std::u16string_view name, int def);
// Clamped to [lo, hi] after reading.
int read_setting(std::u16string_view subkey, std::u16string_view name, int def, int lo, int hi);
bool has_setting(std::u16string_view subkey, std::u16string_view name);
// False when the key is missing or the write failed.
bool write_setting(std::u16string_view subkey, std::u16string_view name, int value);

}  // namespace kproc
