// The advanced page of the camera's IO sheet: software triggers beside external ones (the trigger
// mix), the hardware exposure sequencer with its step table and presets, and the camera's UART.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "camera_panel/sequencer.h"
#include "platform/ui/property_sheet.h"

class QMenu;
class QTableWidget;

namespace kcam {

class IoDevice;

class CIoAdvancedPage : public ui::PropertyPage {
 public:
  CIoAdvancedPage(IoDevice* device, SequencerSession* session);

  bool OnApply() override;
  static const ui::CommandTable kCommands;

  // The step table as steps; false (with messages unless silent) when a row is not valid.
  bool ReadStepTable(bool silent, NamedStepList& out);
  void FillStepTable(const NamedStepList& list);
  void ResizeStepTable(std::uint32_t n);
  // A row's exposure or gain set as the typed entry dialogs would.
  void SetRowExposure(int row, std::uint32_t us);
  void SetRowGain(int row, std::uint32_t gain);
  void OnNumberEntered(bool silent);
  void OnRowDoubleClicked(int row, int column);
  // The "Preset" menu: rebuilt each time it opens; a chosen command.
  void BuildPresetMenu(QMenu* menu);
  void OnPresetCommand(int command);
  void SaveSequencerPreset();
  void ManageSequencerPresets();
  std::vector<NamedStepList>& presets() { return presets_; }
  QTableWidget* step_table() const { return table_; }

  void OnUartEnable();
  void OnBaudChanged();
  void OnLineModeChanged();
  void OnSend();
  void OnRecv();
  void OnChanged();

 protected:
  bool OnInitDialog() override;
  const ui::CommandTable& commands() const override { return kCommands; }

 private:
  void set_exposure_text(int row);
  void fail(bool silent, int id, const QString& text);

  IoDevice* device_;
  SequencerSession* session_;
  std::vector<std::uint32_t> exposures_;  // one per row, 0 = not set
  std::vector<NamedStepList> presets_;
  QTableWidget* table_ = nullptr;
  QMenu* menu_ = nullptr;
  bool loading_ = false;
};

}  // namespace kcam
