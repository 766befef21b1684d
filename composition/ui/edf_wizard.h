// The EDF wizard: which open images (only when they come from image windows), the fusion method, its
// options and the alignment, for one job of the EDF engine. Also the two-list image chooser that the
// composition dialogs share.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "composition/edf/edf_engine.h"
#include "composition/ui/composition_ids.h"
#include "image/dib.h"
#include "platform/ui/property_sheet.h"

class QListWidget;

namespace kviews {
class CVantorView;
}

namespace kcompose {

// One offered image: the text shown in the lists, a way to reach the window's current image (the
// window may replace its image while the chooser is open), and the window's resolution. `source`
// tells two offers of the same window apart from two windows.
struct ImageCandidate {
  QString name;
  std::function<const kimage::Dib*()> image;
  const void* source = nullptr;
  double resolution = 0;
};

// An image window as an offer: the file part of its title, and its image for as long as the window
// lives.
ImageCandidate window_candidate(kviews::CVantorView* v);

// The rules of one chooser: whether every chosen image must have the first one's size, whether an
// image offered twice is taken once, and what is told when the chosen list changes.
struct ChooserRules {
  bool same_size = false;
  bool skip_duplicates = true;
};

// The chooser's buttons in its dialog.
struct ChooserButtons {
  int add, add_all, remove, clear;
};
inline constexpr ChooserButtons kEdfChooserButtons{kIdAdd, kIdAddAll, kIdRemove, kIdClear};
inline constexpr ChooserButtons kStitchChooserButtons{kIdStitchAdd, kIdStitchAddAll, kIdStitchRemove, kIdStitchClear};
// The stitching wizard's and the mosaic's chooser: its labels (the lists go under them) and buttons.
inline constexpr int kStitchAvailableLabel = 1442, kStitchChosenLabel = 1443;
inline constexpr ui::ControlSpec kStitchChooserControls[] = {
    {kStitchAvailableLabel, ui::ControlKind::label, u"A&vailable Images", 0, 0},
    {kStitchChosenLabel, ui::ControlKind::label, u"S&elected Images", 0, 2},
    {kIdStitchAdd, ui::ControlKind::button, u"&Add>>", 1, 1},
    {kIdStitchAddAll, ui::ControlKind::button, u"Add a&ll>>", 2, 1},
    {kIdStitchRemove, ui::ControlKind::button, u"&Remove", 3, 1},
    {kIdStitchClear, ui::ControlKind::button, u"&Clear", 4, 1},
};

// Two lists (available left, chosen right) and the buttons Add, Add all, Remove, Clear, placed in a
// dialog's grid. The dialog owns the widgets; the chooser keeps the chosen entries.
class ImageChooser {
 public:
  ImageChooser(ui::Dialog& dialog, ChooserRules rules, ChooserButtons buttons, std::function<void()> changed);
  // The widgets go into the dialog's grid at the given row (lists beside the buttons), under the
  // labels of the given ids.
  void place(int row, int available_label, int chosen_label);
  void set_candidates(std::vector<ImageCandidate> candidates);
  const std::vector<ImageCandidate>& chosen() const { return chosen_; }
  QListWidget* available_list() const { return available_; }
  QListWidget* chosen_list() const { return chosen_list_; }
  void Add();
  void AddAll();
  void Remove();
  void Clear();
  void update_buttons();

 private:
  void add_rows(const std::vector<int>& rows, std::uint32_t icon);

  ui::Dialog& dialog_;
  ChooserRules rules_;
  ChooserButtons buttons_;
  std::function<void()> changed_;
  std::vector<ImageCandidate> candidates_;
  std::vector<ImageCandidate> chosen_;
  QListWidget* available_ = nullptr;
  QListWidget* chosen_list_ = nullptr;
};

// The maximum-angle slider: position 1..201 to tenths of a degree and back (finer below 1 degree).
int edf_angle_from_position(int position);
int edf_position_from_angle(int tenths);

// A wizard's first page: the chooser over the page's grid, Next once two images are chosen, and
// no leaving it with fewer.
class ChooserPage : public ui::PropertyPage {
 public:
  // The chooser's lists go under the labels of the given ids; the title is the text of title_key.
  ChooserPage(const ui::DialogTemplate& tmpl, ui::PropertySheet& sheet, ChooserRules rules, ChooserButtons buttons,
              int available_label, int chosen_label, const char16_t* title_key);
  ImageChooser chooser;
  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnAdd() { chooser.Add(); }
  void OnAddAll() { chooser.AddAll(); }
  void OnRemove() { chooser.Remove(); }
  void OnClear() { chooser.Clear(); }

 protected:
  bool OnInitDialog() override;
  const ui::CommandTable& commands() const override { return table_; }
  // The images the lists start with.
  virtual std::vector<ImageCandidate> offered() const = 0;
  // Takes the chosen images as the page is left.
  virtual void keep_chosen() = 0;

 private:
  void set_next();
  ui::PropertySheet& sheet_;
  ui::CommandTable table_;
};

class CEdfPropertySheet;

class CEDFSelectPage : public ChooserPage {
 public:
  explicit CEDFSelectPage(CEdfPropertySheet& sheet);

 protected:
  std::vector<ImageCandidate> offered() const override;
  void keep_chosen() override;

 private:
  CEdfPropertySheet& sheet_;
};

class CEdfMethodPage : public ui::PropertyPage {
 public:
  explicit CEdfMethodPage(CEdfPropertySheet& sheet);
  bool OnSetActive() override;
  bool OnKillActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;

 protected:
  bool OnInitDialog() override;

 private:
  CEdfPropertySheet& sheet_;
};

class CEdfPydPage : public ui::PropertyPage {
 public:
  explicit CEdfPydPage(CEdfPropertySheet& sheet);
  bool OnSetActive() override;
  bool OnKillActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  void OnDefaults();
  void OnSlider();
  static const ui::CommandTable kTable;

 protected:
  bool OnInitDialog() override;
  const ui::CommandTable& commands() const override { return kTable; }

 private:
  void show_values();
  CEdfPropertySheet& sheet_;
  int loaded_method_ = -1;
};

class CEdfAlignPage : public ui::PropertyPage {
 public:
  explicit CEdfAlignPage(CEdfPropertySheet& sheet);
  bool OnSetActive() override;
  int OnWizardBack() override;
  bool OnWizardFinish() override;
  void OnMode();
  void OnSlider();
  static const ui::CommandTable kTable;

 protected:
  bool OnInitDialog() override;
  const ui::CommandTable& commands() const override { return kTable; }

 private:
  int mode() const;
  CEdfPropertySheet& sheet_;
};

class CEdfFmPage : public ui::PropertyPage {
 public:
  explicit CEdfFmPage(CEdfPropertySheet& sheet);
  bool OnSetActive() override;
  int OnWizardBack() override;
  bool OnWizardFinish() override;

 protected:
  bool OnInitDialog() override;

 private:
  CEdfPropertySheet& sheet_;
};

class CEdfPropertySheet : public ui::PropertySheet {
 public:
  explicit CEdfPropertySheet(EdfSourceKind kind, QWidget* parent = nullptr);
  ~CEdfPropertySheet() override;

  EdfSourceKind sourceKind;
  int method = 0;
  kedf::EdfOptions options{};
  int alignMode = 0;
  std::vector<ImageCandidate> candidates;        // kind 1: filled by the caller before DoModal
  std::vector<const kimage::Dib*> chosenImages;  // kind 1: set when the selection page is left

  CEDFSelectPage selectPage;
  CEdfMethodPage methodPage;
  CEdfPydPage pydPage;
  CEdfAlignPage alignPage;
  CEdfFmPage fmPage;

  void set_buttons(std::uint32_t flags) { SetWizardButtons(flags); }
};

}  // namespace kcompose
