// The stitching wizard: which open images (the Stitch command only), then the two option pages whose
// values go to the image-processing library's stitcher; and the stitching job behind the shell's
// progress dialog.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "composition/ui/edf_wizard.h"
#include "image/dib.h"
#include "platform/ui/property_sheet.h"

namespace kapp {
class ProgressJob;
}

namespace kcompose {

// The ten values of one stitch, as the option pages keep them.
struct StitchSettings {
  int direction = 0;
  int projection = 1;
  int reserved = 0;
  int seamFinder = 2;
  int exposureCompensation = 2;
  int bundleAdjust = 0;
  int matchConfidence = 65;
  int panoramaConfidence = 100;
  int matchStrength = 25;
  int blendStrength = 5;
};

// Stitches `images` with the settings; progress goes to the job's dialog and the job's cancel flag
// stops it. Empty when there is no panorama.
kimage::Dib stitch_with_settings(const StitchSettings& s, const std::vector<kimage::Dib*>& images,
                                 kapp::ProgressJob* job);

// The outcome of one stitch run under the progress dialog.
struct StitchOutcome {
  kimage::Dib result;
  bool started = false;
  bool cancelled = false;
};
using StitchWork = std::function<void(kapp::ProgressJob&, StitchOutcome&)>;
// Runs `work` (which fills the outcome's result) on a worker under the shell's progress dialog; the
// dialog ends when the worker has ended, after its Cancel too.
StitchOutcome run_stitch_under_progress(StitchWork work, QWidget* parent);
// Opens the panorama in a new image window; no panorama without a cancel says "ids_stitchfail".
void deliver_stitch(StitchOutcome outcome, QWidget* parent);
inline void run_stitch_job(StitchWork work, QWidget* parent) {
  deliver_stitch(run_stitch_under_progress(std::move(work), parent), parent);
}
// Stitches copies of the images (their windows may change or close while the worker runs) and
// opens the panorama; an image that is gone or cannot be copied says "ids_stitchfail".
void stitch_copies(const std::vector<const kimage::Dib*>& images, const StitchSettings& settings, QWidget* parent);

class CStitchPropertySheet;

class CStitchImagePage : public ChooserPage {
 public:
  explicit CStitchImagePage(CStitchPropertySheet& sheet);
  std::vector<ImageCandidate> candidates;
  std::vector<ImageCandidate> chosen;  // set when the page is left

 protected:
  std::vector<ImageCandidate> offered() const override { return candidates; }
  void keep_chosen() override { chosen = chooser.chosen(); }
};

// An option page: its values are kept (and stored) when it is left and on Finish.
class CStitchOptionPage : public ui::PropertyPage {
 public:
  using ui::PropertyPage::PropertyPage;
  virtual void SaveValues() = 0;
  bool OnKillActive() override;
  bool OnWizardFinish() override;
};

class CStitchOption1Page : public CStitchOptionPage {
 public:
  // mode 0: the image page comes first; 1: this is the first page.
  CStitchOption1Page(CStitchPropertySheet& sheet, int mode);
  int mode;
  int direction, projection, reserved = 0, seamFinder, exposureCompensation, bundleAdjust;
  bool OnSetActive() override;
  void OnDefaults();
  void SaveValues() override;
  static const ui::CommandTable kTable;

 protected:
  bool OnInitDialog() override;
  const ui::CommandTable& commands() const override { return kTable; }

 private:
  void show_values();
  CStitchPropertySheet& sheet_;
};

class CStitchOption2Page : public CStitchOptionPage {
 public:
  explicit CStitchOption2Page(CStitchOption1Page* first);
  CStitchOption1Page* first;
  int matchConfidence, panoramaConfidence, matchStrength, blendStrength;
  void OnDefaults();
  void OnSlider();
  void SaveValues() override;
  static const ui::CommandTable kTable;

 protected:
  bool OnInitDialog() override;
  const ui::CommandTable& commands() const override { return kTable; }

 private:
  void show_positions();
  void show_values();
};

class CStitchPropertySheet : public ui::PropertySheet {
 public:
  // The browser's and the thumbnail strip's sheet: the two option pages only.
  explicit CStitchPropertySheet(QWidget* parent = nullptr);
  // The Stitch command's sheet: the image page with these candidates first.
  CStitchPropertySheet(std::vector<ImageCandidate> candidates, QWidget* parent);
  ~CStitchPropertySheet() override;

  CStitchImagePage imagePage;
  CStitchOption1Page option1;
  CStitchOption2Page option2;

  StitchSettings settings() const;
  void set_buttons(std::uint32_t flags) { SetWizardButtons(flags); }
};

// The Stitch command over the open image windows (the images of the first window's bit count: 8,
// 24 or deep colour): the wizard, then the stitch; the panorama opens in a new image window.
void run_stitch_command();

}  // namespace kcompose
