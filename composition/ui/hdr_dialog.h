// The HDR dialog: two or more open images of one size, merged by exposure fusion into a new image.
#pragma once

#include <vector>

#include "composition/ui/edf_wizard.h"
#include "platform/ui/dialog.h"

namespace kcompose {

class CHdrDlg : public ui::Dialog {
 public:
  explicit CHdrDlg(std::vector<ImageCandidate> candidates, QWidget* parent = nullptr);
  ImageChooser chooser;
  std::vector<ImageCandidate> candidates;
  std::vector<ImageCandidate> chosen;  // set on OK
  void OnAdd() { chooser.Add(); }
  void OnAddAll() { chooser.AddAll(); }
  void OnRemove() { chooser.Remove(); }
  void OnClear() { chooser.Clear(); }
  static const ui::CommandTable kTable;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  const ui::CommandTable& commands() const override { return kTable; }
};

// The HDR command over the open image windows: the images of the first window's bit count (8, 24 or
// deep colour), the dialog, then the merge; the result opens in a new image window, a failed merge
// says "ids_hdrfail".
void run_hdr_command();

}  // namespace kcompose
