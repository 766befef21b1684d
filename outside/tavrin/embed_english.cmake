# Writes the English language file into a source file, so that the library has English texts
# even when the language folder is missing or its English file damaged.
file(READ "${IN}" text)
file(WRITE "${OUT}.tmp" "// Made by embed_english.cmake from resources/tavrin/en.lng.\n#include <cstddef>\n\nextern const char kTavrinBuiltinEnglish[];\nextern const std::size_t kTavrinBuiltinEnglishSize;\nconst char kTavrinBuiltinEnglish[] = R\"tavrin_en(${text})tavrin_en\";\nconst std::size_t kTavrinBuiltinEnglishSize = sizeof(kTavrinBuiltinEnglish) - 1;\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
