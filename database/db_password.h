// The stored database password. New values are encrypted (AES-256-GCM) with a per-user key kept in
// the configuration folder, readable only by its owner; the stored text is "kp1:" and the base64 of
// nonce, cipher text and tag. Older values in the scrambled hexadecimal form are still read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kdb {

// "<config dir>/db-password.key"
std::filesystem::path DbPasswordKeyPath();

// The stored form of a password: empty for an empty password; nullopt when no key can be made.
std::optional<std::u16string> ProtectDbPassword(std::u16string_view plain);
// The password of a stored value (protected or legacy); nullopt when a protected value cannot be
// opened (key missing or changed, value damaged).
std::optional<std::u16string> UnprotectDbPassword(std::u16string_view stored);

// The legacy byte scrambler (its own inverse) and the reader of the legacy form.
void ScrambleBytes(unsigned char* bytes, std::size_t count);
std::u16string UnscramblePassword(std::u16string_view text);

}  // namespace kdb
