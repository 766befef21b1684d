// What the layer module needs of the window layer, as injectable services: message boxes (by
// translation key, so tests read the key), the clipboard under registered formats and the view
// window handle. Without an installed service the module runs headless: questions answer No,
// the clipboard is a process-local store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kmeasure {

// The view window a manager belongs to; only compared, never dereferenced here.
using ViewWindow = const void*;

inline constexpr unsigned kMbOk = 0x0, kMbYesNo = 0x4, kMbIconError = 0x10, kMbIconQuestion = 0x20;
inline constexpr int kIdOk = 1, kIdYes = 6, kIdNo = 7;

// Shows the translated text of key; returns the button pressed.
using MessageBoxHook = std::function<int(std::u16string_view key, unsigned type)>;
void SetLayerMessageBox(MessageBoxHook hook);
int LayerMessageBox(std::u16string_view key, unsigned type);

class ClipboardService {
 public:
  virtual ~ClipboardService() = default;
  virtual bool HasFormat(std::string_view format) const = 0;
  // Replaces the clipboard's contents by one block; false when the clipboard cannot be had.
  virtual bool SetData(std::string_view format, std::vector<std::uint8_t> block) = 0;
  virtual std::optional<std::vector<std::uint8_t>> GetData(std::string_view format) const = 0;
};
// The installed clipboard (a process-local one until the window layer installs its own).
ClipboardService& Clipboard();
void SetClipboardService(ClipboardService* service);  // null: back to the local one

inline constexpr std::string_view kObjectClipboardFormat = "{B939DD61-0BE0-45aa-8801-4B731FD1F92C}";

}  // namespace kmeasure
