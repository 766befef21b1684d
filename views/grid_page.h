// The Grids page of the preferences (the grid lines' colour, style and width, the reticle's colour
// in the astronomy edition), the manager of the named grid presets and its rename dialog.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"
#include "views/grids.h"

class QTableWidget;

namespace kapp {
class CColorButton;
}

namespace kviews {

inline constexpr std::uint32_t kPresetManagementCommand = 31523;

// The stored width of a width item ("1" is kept as 0) and back.
int GridWidthFromItem(int item);
int GridItemFromWidth(int width);
// A preset's name as a menu shows it as written ("R&D" keeps its ampersand).
QString PresetMenuText(const std::u16string& name);

class CGridPage : public ui::PropertyPage {
 public:
  static constexpr int kStyle = 1143, kWidth = 1147, kGridColour = 1092, kReticleColour = 1101, kGridGroup = 1141,
                       kReticleGroup = 1177, kReticleLabel = 1182, kManage = 1131;
  CGridPage();
  kapp::CColorButton* grid_button() const { return grid_; }
  kapp::CColorButton* reticle_button() const { return reticle_; }
  static const ui::CommandTable kTable;
  // Apply and OK: false keeps the sheet on this page.
  bool OnApply() override;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void Modified() { SetModified(true); }
  void OnManage();
  kapp::CColorButton* grid_ = nullptr;
  kapp::CColorButton* reticle_ = nullptr;
};

class CGridPresetRenameDlg : public ui::Dialog {
 public:
  static constexpr int kName = 1039;
  static constexpr int kMaxName = 256;
  CGridPresetRenameDlg(const std::u16string& current, const std::vector<GridPreset>& list, QWidget* parent = nullptr);
  std::u16string name;  // the accepted name

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const std::vector<GridPreset>& list_;
};

class CGridManDlg : public ui::Dialog {
 public:
  static constexpr int kList = 1136, kRename = 1340, kRemove = 1343, kUp = 1346, kDown = 1350, kImport = 1334,
                       kExport = 1329;
  CGridManDlg(std::vector<GridPreset> presets, QWidget* parent = nullptr);
  std::vector<GridPreset> presets;  // the working copy
  QTableWidget* list() const { return list_; }
  void SelectRow(int row);
  void Fill(int select = -1);
  // Import and export of a file, as the buttons do after their file dialog.
  int ImportFrom(const std::filesystem::path& path);
  int ExportTo(const std::filesystem::path& path);
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  int Selected() const;
  void UpdateButtons();
  void OnRename();
  void OnRemove();
  void OnUp() { Move(-1); }
  void OnDown() { Move(1); }
  void Move(int step);
  void OnImport();
  void OnExport();
  void ReportFileError(int result);
  QTableWidget* list_ = nullptr;
};

// Preset Management: the manager on a copy of the presets; OK takes the copy and saves it.
bool RunPresetManager(QWidget* owner);
// The page in the preferences and the main frame's command (start-up).
void install_grid_page();

}  // namespace kviews
