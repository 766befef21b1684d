// The camera's hardware exposure sequencer as the program keeps it: step tables, the named presets
// and their one binary settings value, and sending a table to the camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camera_sdk/include/quilmar.h"

namespace kcam {

struct SequencerStep {
  std::uint32_t exposure_us = 0;
  std::uint32_t gain = 0;
  bool operator==(const SequencerStep&) const = default;
};

struct NamedStepList {
  std::u16string name;
  std::vector<SequencerStep> steps;
};

// The camera cycles its entry 0 (ordinary exposure and gain) and entries 1..254.
inline constexpr std::size_t kMaxSequencerSteps = 254;
inline constexpr std::uint32_t kMaxSequencerNumber = 255;
inline constexpr std::size_t kMaxSequencerPresets = 32;
inline constexpr std::size_t kMaxPresetNameLength = 255;
inline constexpr std::size_t kPresetBlobHeaderSize = 36;

// Settings of the presets: section "Sequencer", value "save".
inline constexpr char16_t kSequencerSection[] = u"Sequencer";
inline constexpr char16_t kSequencerValue[] = u"save";

std::vector<std::uint8_t> WriteSequencerPresetBlob(const std::vector<NamedStepList>& presets);
// The presets of a stored value; false (and nothing) when the marker, the digest or the size is wrong.
bool ReadSequencerPresetBlob(const std::uint8_t* data, std::size_t size, std::vector<NamedStepList>& out);

// Replaces presets with the stored ones. A missing or too short value leaves them as they are; so
// does a damaged one (false): the presets in use are not thrown away for it.
bool LoadSequencerPresets(std::vector<NamedStepList>& presets);
void StoreSequencerPresets(const std::vector<NamedStepList>& presets);

// Sends a table to the camera: the number of entries (steps + 1), then each step's time and gain.
void SendSequence(IQuilmar* camera, const std::vector<SequencerStep>& steps);

// A name with every '&' doubled, so menus show it instead of a mnemonic.
std::u16string MenuTextOfName(const std::u16string& name);

}  // namespace kcam

namespace kcam {

// What outlives the IO sheet for the current camera: the sequencer switch and the current table
// (whose name is always empty), the UART's switch, line mode and baud index.
struct SequencerSession {
  bool sequencer_on = false;
  bool uart_on = false;
  std::uint8_t uart_line_mode = 0;
  std::uint8_t uart_baud = 0;
  NamedStepList current;
};
SequencerSession& sequencer_session();
// A camera with the sequencer opened: the UART settings as stored (baud index at most 4).
void LoadUartSettings(SequencerSession& s);

}  // namespace kcam
