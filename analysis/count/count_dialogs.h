// The count options dialog and the count result table of a segmentation count.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analysis/count/count_table.h"
#include "platform/ui/dialog.h"

class QTreeWidget;

namespace kanalysis {

// Writes a new workbook into the product's temporary folder under the wait cursor and opens it with
// the desktop's spreadsheet program; a failure is shown. False when nothing was opened.
bool ExportNewWorkbook(const std::function<std::string(const std::string& path)>& write, QWidget* owner);

// Approximation, outline, filters and labels of a count. A new count starts from "CountOptions";
// given values (a re-run) keep OK disabled until something changes. OK writes "CountOptions".
class CCountOptionsDlg : public ui::Dialog {
 public:
  CCountOptionsDlg(double resolution, QWidget* parent = nullptr);
  CCountOptionsDlg(double resolution, const CountOptions& given, QWidget* parent = nullptr);
  const CountOptions& options() const { return options_; }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void ApplyRules();
  void OnChanged();
  void OnColour(std::uint32_t id);
  bool ReadRange(int on, int min_id, int max_id, double scale, bool& enabled, double& lo, double& hi,
                 std::u16string& lo_text, std::u16string& hi_text);
  void PaintColours();
  double resolution_;
  bool rerun_;
  bool ready_ = false;
  CountOptions options_;
};

// The modeless table of a count's objects: one row per object, an average row, sortable columns;
// the selected rows' labels go to the view, Export writes a workbook.
class CCountResultDlg : public ui::Dialog {
 public:
  struct Hooks {
    std::function<void(const std::vector<int>* labels)> restore_labels;  // null: every label
    std::function<void()> closed;
  };
  CCountResultDlg(int approximation, double resolution, const kimage::Dib* picture,
                  std::vector<SegmObjectRecord> records, Hooks hooks, QWidget* parent = nullptr);
  void UpdateResults(const kimage::Dib* picture, std::vector<SegmObjectRecord> records, int approximation);
  // The same objects in another unit: the rows again in their shown order, and the new picture.
  void Refill(const kimage::Dib* picture);
  void Sort(int column, bool ascending);
  // Writes the workbook to `path`; empty on success, else the error.
  std::string ExportTo(const std::string& path) const;
  QTreeWidget* list() const { return list_; }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void Fill();
  void MakeColumns();
  void OnSelection();
  void OnExport();
  std::vector<std::u16string> Headers() const;
  int approximation_;
  double resolution_;
  kimage::Dib picture_;  // a copy: the view replaces its image on cuts and re-runs
  std::vector<SegmObjectRecord> records_, shown_;
  Hooks hooks_;
  QTreeWidget* list_ = nullptr;
  bool filling_ = false;
  int sort_column_ = -1;
  bool ascending_ = true;
};

}  // namespace kanalysis
