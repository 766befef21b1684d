/*
 * Keeps the installed message box hook and clipboard pointer, and answers locally when none is
 * set.
 */
#include "measure/layers/services.h"

#include <map>

namespace kmeasure {
namespace {

MessageBoxHook& Hook() {
  static MessageBoxHook h;
  return h;
}

class LocalClipboard : public ClipboardService {
 public:
  // An empty block does not count as held data.
  bool HasFormat(std::string_view format) const override { return format == format_ && !block_.empty(); }
  bool SetData(std::string_view format, std::vector<std::uint8_t> block) override {
    format_ = format;
    block_ = std::move(block);
    return true;
  }
  std::optional<std::vector<std::uint8_t>> GetData(std::string_view format) const override {
    if (format != format_) return std::nullopt;
    return block_;
  }

 private:
  std::string format_;
  std::vector<std::uint8_t> block_;
};

LocalClipboard& Local() {
  static LocalClipboard c;
  return c;
}
ClipboardService* g_clipboard = nullptr;

}  // namespace

void SetLayerMessageBox(MessageBoxHook hook) { Hook() = std::move(hook); }

int LayerMessageBox(std::u16string_view key, unsigned type) {
  if (Hook()) return Hook()(key, type);
  // Type 0x24, a question with Yes and No, answers 7 (No); type 0x10 answers 1 (OK).
  return (type & kMbYesNo) ? kIdNo : kIdOk;
}

ClipboardService& Clipboard() { return g_clipboard ? *g_clipboard : Local(); }
// Only the pointer is kept, so the service must outlive its installation; the local store keeps
// its block meanwhile.
void SetClipboardService(ClipboardService* service) { g_clipboard = service; }

}  // namespace kmeasure
