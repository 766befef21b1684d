// The camera's IO sheet, opened from the trigger group's "Options...": the sequence options page
// (the capture side makes it), the input-output page for cameras with IO lines and the advanced
// page for cameras with the hardware sequencer. Other cameras get the sequence options alone.
#pragma once

#include <functional>
#include <memory>

#include "camera_panel/camera_record.h"
#include "platform/ui/property_sheet.h"

namespace kcam {

class IoDevice;
class CIoControlPage;
class CIoAdvancedPage;

class CIoControlSheet : public ui::PropertySheet {
 public:
  // device: the camera's IO calls (not owned); lines: its IO-line count; sequencer: it has one.
  CIoControlSheet(IoDevice* device, std::uint32_t lines, bool sequencer, QWidget* parent = nullptr);
  ~CIoControlSheet() override;
  CIoControlPage* io_page() const { return io_.get(); }
  CIoAdvancedPage* advanced_page() const { return advanced_.get(); }
  ui::PropertyPage* sequence_page() const { return sequence_.get(); }

  // The capture side's sequence options page and, for cameras without the sheet, its dialog.
  static inline std::function<std::unique_ptr<ui::PropertyPage>()> make_sequence_page;
  static inline std::function<void(QWidget* parent)> run_sequence_dialog;

 private:
  std::unique_ptr<ui::PropertyPage> sequence_;
  std::unique_ptr<CIoControlPage> io_;
  std::unique_ptr<CIoAdvancedPage> advanced_;
};

// Opens the sheet (or the sequence options dialog) for the camera of the record.
void OpenIoControlSheet(QWidget* parent, const CameraRecord& camera);

}  // namespace kcam
