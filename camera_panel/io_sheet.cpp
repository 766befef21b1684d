/*
 * Assembles the IO sheet from the pages that suit a camera and decides whether to open it or the
 * sequence dialog instead. The sheet owns its pages, while the IO device is borrowed from the
 * function that opens it.
 */
#include "camera_panel/io_sheet.h"

#include "camera_panel/io_advanced_page.h"
#include "camera_panel/io_control_page.h"
#include "camera_panel/io_device.h"
#include "camera_panel/sequencer.h"
#include "camera_panel/trigger_ids.h"
#include "kit/trigger_state.h"
#include "platform/base/settings_store.h"
#include "platform/ui/translation.h"

namespace kcam {

CIoControlSheet::CIoControlSheet(IoDevice* device, std::uint32_t lines, bool sequencer, QWidget* parent)
    : ui::PropertySheet(ui::translated_text(u"ids_ioctrl"), parent) {
  if (make_sequence_page) sequence_ = make_sequence_page();
  if (sequence_) AddPage(sequence_.get());
  if (lines != 0) {
    io_ = std::make_unique<CIoControlPage>(lines, device);
    AddPage(io_.get());
  }
  if (sequencer) {
    advanced_ = std::make_unique<CIoAdvancedPage>(device, &sequencer_session());
    AddPage(advanced_.get());
  }
  const int start = kbase::SettingsStore::instance().GetProfileInt(kSectionIoControl, u"Page", 0);
  // The pages differ between cameras, so a stored index can lie past the end: index 2 on a sheet
  // of two pages falls back to 0.
  SetStartPage(start >= 0 && start < GetPageCount() ? start : 0);
}

// The page members are destroyed before the base sheet, which therefore has to drop its references
// to them first.
CIoControlSheet::~CIoControlSheet() {
  for (ui::PropertyPage* p : std::initializer_list<ui::PropertyPage*>{sequence_.get(), io_.get(), advanced_.get()})
    if (p) forget_page(p);
}

void OpenIoControlSheet(QWidget* parent, const CameraRecord& camera) {
  IQuilmar* c = camera.native();
  const bool sheet = c && (camera.model.ioctrol != 0 || camera.has(0x100000));
  if (!sheet) {
    if (CIoControlSheet::run_sequence_dialog) CIoControlSheet::run_sequence_dialog(parent);
    return;
  }
  // Declared before the sheet so that it is destroyed after the pages that use it.
  std::unique_ptr<IoDevice> device = MakeQuilmarIoDevice(c);
  CIoControlSheet s(device.get(), camera.model.ioctrol, kapp::trigger_shared().sequencer_supported, parent);
  if (s.GetPageCount() == 0) return;
  s.DoModal();
}

}  // namespace kcam
