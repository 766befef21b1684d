// The dialogs of the outside filters (non-local means, BM3D, bilateral, histogram equalisation,
// unsharp mask, local colour correction, edge-preserving smoothing, detail enhancement): sliders
// whose release previews the filter on the view's image, on a worker.
#pragma once

#include <QString>
#include <cstdint>

#include "processing/adjust_dialogs.h"

namespace kproc {

struct FilterDialogSpec;

class COutsideFilterDlg : public PreviewDialog {
 public:
  COutsideFilterDlg(const FilterDialogSpec& spec, kviews::CVantorView* view);
  const FilterDialogSpec& spec() const { return spec_; }
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  LivePreview::Operation MakeOperation() const override;
  bool PreviewOnRelease() const override { return true; }
  std::vector<int> Params() const override;
  void OnValuesChanged() override;
  void OnDefaults();

 private:
  const FilterDialogSpec& spec_;
};

// The arguments each dialog's filter gets from its slider positions p1, p2, p3.
struct NlmArgs {
  float h;
  int template_window, search_window;
};
NlmArgs nlm_args(int p1, int p2, int p3);
struct Bm3dArgs {
  float strength;
  int block, search;
};
Bm3dArgs bm3d_args(int p1, int p2, int p3);

// Whether the filter dialog of the command takes the image; refusals that the table names say so.
bool FilterDialogAccepts(std::uint32_t command, const kimage::Dib* image);
// Runs the filter dialog of a command; true (with the step's name) on OK.
bool RunFilterDialog(std::uint32_t command, kviews::CVantorView* view, QString* step_name);
// The spec row of a command, null for others (tests).
const FilterDialogSpec* filter_dialog_spec(std::uint32_t command);

}  // namespace kproc

namespace kproc {

// The grid's Divide...: a count of parts (in pixels) or a distance in a length unit, given in metres.
class CDivideDlg : public ui::Dialog {
 public:
  CDivideDlg(bool pixel_only, QWidget* parent = nullptr);
  bool pixel_only;
  bool count_mode = true;  // out: a count was entered
  int count = 0;
  double distance = 0;  // metres
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnTextChanged();
};

}  // namespace kproc
