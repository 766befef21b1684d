// Translated texts of the image windows by key.
#pragma once

#include <QString>

#include "outside/tavrin/tavrin.h"

namespace kviews {

inline QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

}  // namespace kviews
