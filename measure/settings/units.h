// The unit table: length units by slot, the current length unit, the angle unit and the number of
// decimals, with the per-user unit file that keeps the user's own units between runs. Process-wide
// state of the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/file_io.h"

namespace kmeasure {

struct MeasureSettings;

inline constexpr double kCalibrationEpsilon = 2.220446049250313e-16;
inline constexpr int kUnitSlots = 24;
inline constexpr int kBuiltinUnits = 10;

struct UnitSlot {
  std::int32_t builtIn = 0;
  std::int32_t used = 0;
  double ratio = 0;  // units per metre; <= 0: no length unit (the pixel slot holds -1)
  char16_t name[64]{};
  char16_t abbreviation[16]{};
  char16_t symbol[16]{};
};

struct UnitTable {
  std::array<UnitSlot, kUnitSlots> slots{};
  std::int32_t lengthUnit = 0;  // always a used slot
  std::int32_t angleUnit = 1;   // 0 radians, 1 degrees, 2 multiples of pi
  std::int32_t decimals = 2;    // 0..6

  // Used slots counted from slot 0 up to the first free one.
  int UsedCount() const;
  // The first free slot, -1 when the table is full.
  int FirstFree() const;
  // The label text of a slot: abbreviation, else symbol, else name.
  std::u16string UnitText(int slot) const;
  // Pixels per unit of the current unit at a resolution; nullopt when values stay in pixels
  // (uncalibrated, or a unit without a positive ratio).
  std::optional<double> PixelsPerUnit(double resolution) const;
  double LengthInUnits(double pixels, double resolution) const;
  double AreaInUnits(double pixels, double resolution) const;
  // The slot whose texts go with values at this resolution (the current unit or the pixel slot).
  int DisplaySlot(double resolution) const;
};

// The live table (built-in slots from the start of the process).
UnitTable& Units();
// The built-in slots with untranslated names, user slots free; what a new process starts with.
UnitTable DefaultUnitTable();

double AngleUnitFactor(int angleUnit);
// The four forms of a decimals setting: "%.2f", "(%.2f, %.2f)", "%.2f, %.2f", "%.2f, ".
enum class NumberForm { One, Point, Pair, ListItem };
std::u16string DecimalsFormat(int decimals, NumberForm form);

// Names the built-in slots from the translations ("ids_pixel", the abbreviation keys, ...).
void NameBuiltinUnits(UnitTable& t);

// Unit file. Reading never fails visibly: a missing file changes nothing, a damaged one drops the
// user units it had read and resets angle unit and current unit (true only for an accepted file).
bool ReadUnitFile(UnitTable& t, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> WriteUnitFile(const UnitTable& t);
inline constexpr std::size_t kUnitFileSize = 5262;
inline constexpr std::size_t kOldUnitFileSize = 2682;

// The per-user data folder (created when missing) and, with an extension, the program's file name
// with that extension in it. The company and product come from the application profile's root.
std::optional<std::filesystem::path> GetUserDataPath(std::u16string_view extension = {});

// Names the built-in slots, clears the user slots and reads the unit file of the user data folder.
void LoadUnits();
void LoadUnitsFrom(const std::filesystem::path& file);
// Writes the unit file (temporary file and rename); the result tells a failed write.
kbase::FileResult SaveUnits();
kbase::FileResult SaveUnitsTo(const std::filesystem::path& file);

// Copies the unit state that measurement objects read into their settings block.
void ApplyUnitsTo(MeasureSettings& s, const UnitTable& t);

}  // namespace kmeasure
