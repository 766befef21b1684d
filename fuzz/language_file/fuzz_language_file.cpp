// Language files are user-editable: the reader must take any bytes without crashing or growing
// without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "outside/tavrin/language_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ktavrin::LanguageFile f = ktavrin::parse_language_file(bytes);
  (void)ktavrin::unescape_value(bytes.substr(0, 256));
  (void)f.strings.size();
  return 0;
}
