// The filter sheet of the Process menu: four pages (image enhancement, edges, morphology and the
// user's kernels), each with the filter it applies to the whole image on Apply or OK as one undo
// step; the first three preview their filter on a crop of the image that can be panned. The
// sheet's Undo takes back the steps applied while it is open. Page settings persist in the
// image-processing settings.
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>

#include "image/dib.h"
#include "platform/ui/property_sheet.h"
#include "processing/kernel_files.h"

class QGridLayout;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kviews {
class CVantorView;
}

namespace kproc {

// What each page's filter runs with (the settings' values).
struct EnhanceSettings {
  int passes = 1, strength = 1, filter_type = 0, kernel_size = 0, window = 128, rank = 50, local = 0, mapping = 0;
};
struct EdgeSettings {
  int passes = 1, strength = 1, filter_type = 0, kernel_size = 0;
};
struct MorphSettings {
  int passes = 1, strength = 1, filter_type = 0, threshold = 50, element = 0, kernel_size = 0;
};
// Each answers whether the image was filtered.
bool run_enhance_filter(kimage::Dib* image, const EnhanceSettings& s);
bool run_edge_filter(kimage::Dib* image, const EdgeSettings& s);
bool run_morph_filter(kimage::Dib* image, const MorphSettings& s);
// kind 0 convolution, 1 morphological (operation 0 erode, 1 dilate, 2 open, 3 close).
bool run_kernel_filter(kimage::Dib* image, const UserKernel* kernel, int kind, int operation, int passes, int strength);

class CFilterSheet;

// The box that shows a page's filter on a crop of the image; a drag pans the crop on release.
class PreviewBox : public QWidget {
 public:
  using Filter = std::function<void(kimage::Dib*)>;
  PreviewBox(const kimage::Dib* const* image, Filter filter, QWidget* parent);
  QPoint offset() const { return offset_; }
  void set_offset(QPoint p) { offset_ = p; }
  // Moves the crop as a drag from press to release does.
  void Pan(QPoint press, QPoint release);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  const kimage::Dib* const* image_;
  Filter filter_;
  QPoint offset_, press_;
  bool pressed_ = false;
};

class FilterPage : public ui::PropertyPage {
 public:
  FilterPage(const ui::DialogTemplate& tmpl, CFilterSheet* sheet, int index, const char16_t* step_key);
  // The page's filter on an image, with what the page shows.
  virtual bool RunFilter(kimage::Dib* image) = 0;
  const char16_t* step_key() const { return step_key_; }
  PreviewBox* preview_box() const { return box_; }

 protected:
  bool OnSetActive() override;
  bool OnKillActive() override;
  bool OnApply() override;
  // Controls to members, option controls to the filter type, settings stored, preview repainted.
  void Changed();
  virtual void ReadControls() = 0;
  virtual void WriteControls() = 0;
  virtual void UpdateOptions() {}
  virtual void Store() = 0;
  void AddPreviewBox(int row, int column, int row_span, int column_span);
  CFilterSheet* owner_;
  int index_;
  const char16_t* step_key_;
  PreviewBox* box_ = nullptr;
};

class CEnhancePage : public FilterPage {
 public:
  explicit CEnhancePage(CFilterSheet* sheet);
  EnhanceSettings s;
  bool RunFilter(kimage::Dib* image) override { return run_enhance_filter(image, s); }
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void ReadControls() override;
  void WriteControls() override;
  void UpdateOptions() override;
  void Store() override;
  void OnType(std::uint32_t id);
  void OnOption(std::uint32_t id);
  void OnValue(std::uint32_t id);
};

class CEdgePage : public FilterPage {
 public:
  explicit CEdgePage(CFilterSheet* sheet);
  EdgeSettings s;
  bool RunFilter(kimage::Dib* image) override { return run_edge_filter(image, s); }
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void ReadControls() override;
  void WriteControls() override;
  void UpdateOptions() override;
  void Store() override;
  void OnAny(std::uint32_t id);
};

class CMorPage : public FilterPage {
 public:
  explicit CMorPage(CFilterSheet* sheet);
  MorphSettings s;
  bool RunFilter(kimage::Dib* image) override { return run_morph_filter(image, s); }
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  bool OnSetActive() override;
  void ReadControls() override;
  void WriteControls() override;
  void UpdateOptions() override;
  void Store() override;
  void OnAny(std::uint32_t id);
};

class CKerPage : public FilterPage {
 public:
  explicit CKerPage(CFilterSheet* sheet);
  int passes = 1, strength = 1, kind = 0, operation = 0;
  int selected[2] = {0, 0};  // convolution, morphological; -1 none
  KernelList lists[2];       // convolution, morphological
  KernelList& shown() { return lists[kind == 1 ? 1 : 0]; }
  const UserKernel* selected_kernel() const;
  bool RunFilter(kimage::Dib* image) override;
  QListWidget* list_box() const { return list_; }
  // Loads both lists from their files (defaults where a file is absent; a damaged file is refused
  // with a message and its list starts from the defaults without the file being touched).
  void LoadKernelFiles();
  // Writes both lists; a file that cannot be written is reported.
  void SaveKernelFiles();
  // Puts a kernel into the shown list at its sorted place (replacing one of the same name) and selects it.
  void InsertKernel(UserKernel k, int replace);
  void DeleteSelected();
  void OpenEditor(bool edit);
  void RefillList();
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void ReadControls() override;
  void WriteControls() override;
  void UpdateOptions() override;
  void Store() override;
  void OnKind(std::uint32_t id);
  void OnAny(std::uint32_t id);
  void OnEdit() { OpenEditor(true); }
  void OnNew() { OpenEditor(false); }
  void OnDelete() { DeleteSelected(); }

 private:
  QListWidget* list_ = nullptr;
};

// The kernel editor: name, size, anchor, boost and one cell per kernel cell.
class CKerStructDlg : public ui::Dialog {
 public:
  CKerStructDlg(CKerPage* page, const UserKernel* edited, bool morphological);
  // Builds the cell grid of the size in the edits, every cell holding value.
  void BuildGrid(int value);
  void SetCell(int column, int row, int value);
  // Frames the anchor cell.
  void MarkAnchor();
  // Validates and puts the kernel into the page's list; false keeps the editor open.
  bool StoreKernel();
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnSize();
  void OnFill();
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Leaving the width or height edit with a size outside 1..9 says so; the spin keeps its size.
  void CheckSizeEdit(int id);
  CKerPage* page_;
  const UserKernel* edited_;
  bool morphological_;
  std::vector<QLineEdit*> cells_;
  QGridLayout* grid_ = nullptr;
  int grid_width_ = 0, grid_height_ = 0;
  bool changed_ = false;
};

class CFilterSheet : public ui::PropertySheet {
 public:
  explicit CFilterSheet(kviews::CVantorView* view);
  ~CFilterSheet() override;
  kviews::CVantorView* view() const { return view_; }
  const kimage::Dib* const* image_slot() const { return &image_; }
  // Filters the image by the active page: true when it was filtered.
  bool ApplyActiveFilter();
  // A page applied: one more step.
  void StepApplied();
  void OnUndo();
  int steps() const { return steps_; }
  QPushButton* undo_button() const { return undo_; }
  CEnhancePage enhance;
  CEdgePage edge;
  CMorPage morph;
  CKerPage kernel;
  // The image changed: the pages' previews follow.
  void ImageChanged();

 protected:
  bool OnInitDialog() override;

 private:
  kviews::CVantorView* view_;
  const kimage::Dib* image_ = nullptr;
  QPushButton* undo_ = nullptr;
  int steps_ = 0;
};

// Runs the sheet on the view; true when a step was made or it ended with OK.
bool RunFilterSheet(kviews::CVantorView* view);

}  // namespace kproc
