// The model table: one row per product-id group, each with its factory and model description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera_sdk/include/quilmar.h"

namespace zorvik {

// Creates the camera object of a model family; null when it holds no device object.
using ModelFactory = IQuilmar* (*)(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint,
                                   std::uint8_t autoExpo, const QuilmarModelInfoV2* model);

struct ModelTableRow {
  std::uint16_t pids[3];
  ModelFactory factory;
  QuilmarModelInfoV2* info;  // null marks a free row
  QuilmarModelInfoV1* infoV1;
};

inline constexpr std::size_t kModelTableCapacity = 1024;

// Rows in registration order, filled before any export runs.
const ModelTableRow* model_rows();
std::size_t model_row_count();
// First row holding the product id (0 never matches); null when none does.
const ModelTableRow* find_model_row(std::uint16_t pid);

// Factories of the model families that are built (the others give no camera object yet).
IQuilmar* CreateVXA101(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model);
IQuilmar* CreateVXA101V2(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                         const QuilmarModelInfoV2* model);
IQuilmar* CreateVXE505(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model);
IQuilmar* CreateVXF606(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model);
IQuilmar* CreateVXG707(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model);
IQuilmar* CreateVXK110(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model);
IQuilmar* CreateVXK111(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model);
IQuilmar* CreateVXH808(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model);
IQuilmar* CreateVXB202(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model);
IQuilmar* CreateVXC303(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model);
IQuilmar* CreateVXD404(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model);
IQuilmar* CreateVXD404V2(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                         const QuilmarModelInfoV2* model);
IQuilmar* CreateVXJ909(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model);

}  // namespace zorvik
