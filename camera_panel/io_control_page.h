// The input-output page of the camera's IO sheet: one line chosen at a time, its direction, input
// conditioning, output mode with strobe or user value, and the counter and PWM sources. The
// camera is written on Apply only, except the counter reset.
#pragma once

#include <cstdint>

#include "platform/ui/property_sheet.h"

namespace kcam {

class IoDevice;

// An unsigned decimal number from an edit: empty reads 0; a leading sign is taken (a negative
// number wraps around); anything left over focuses the edit, says "ids_inputv" and gives false.
bool ReadUIntItem(ui::Dialog& dlg, int id, std::uint32_t* value);

class CIoControlPage : public ui::PropertyPage {
 public:
  CIoControlPage(std::uint32_t lines, IoDevice* device);

  bool OnApply() override;
  static const ui::CommandTable kCommands;

  // Handlers, reached through the command table.
  void LoadLineSettings();
  void OnGpioModeChanged();
  void OnOutputModeChanged();
  void OnCounterReset();
  void OnChanged();

 protected:
  bool OnInitDialog() override;
  const ui::CommandTable& commands() const override { return kCommands; }

 private:
  bool IsLineInput() const;
  void EnableLineControls(bool input, int mode);
  int selected(int id) const;
  void select(int id, int entry);
  void set_number(int id, std::int32_t v);
  // Writes an edit's number within [lo, hi] to the line's setting; false (and a message) when it is
  // not a number or lies outside. An empty edit writes nothing.
  bool write_number(int id, std::uint64_t lo, std::uint64_t hi, bool signed_test, int line, std::uint32_t code);

  std::uint32_t lines_;
  IoDevice* device_;
  std::uint32_t max_exposure_ = 0;
  bool loading_ = false;
};

}  // namespace kcam
