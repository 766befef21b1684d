// Edit Dye List: name, excitation and emission wavelengths and display colour of each dye, kept in
// the user's copy of the dye file, which every change writes.
#pragma once

#include <vector>

#include "analysis/composite/color_picker.h"
#include "analysis/composite/dye_file.h"
#include "platform/ui/dialog.h"

class QScrollBar;
class QSlider;

namespace kanalysis {

namespace dye_ids {
inline constexpr int kName = 1003, kExcitation = 1005, kExcitationSpin = 1008, kEmission = 1011;
inline constexpr int kEmissionSpin = 1013, kGradient = 1118, kHue = 1264, kSwatch = 1020, kText = 1272;
inline constexpr int kNew = 1022, kDelete = 1025, kSave = 1028, kReset = 1032, kReloadAll = 1037;
inline constexpr int kNewName = 1031;
}  // namespace dye_ids

class CDialogDyeList : public ui::Dialog {
 public:
  explicit CDialogDyeList(QWidget* parent = nullptr);
  bool ReadDyeFile(bool delivered);
  void WriteDyeFile();
  void ShowCurrentDye();

  const std::vector<DyeRecord>& records() const { return records_; }
  bool modified() const { return modified_; }
  int current() const { return current_; }
  const DyeRecord& edited() const { return edited_; }
  QSlider* hue_slider() const { return hue_; }
  // The record index of a combo entry.
  int record_of(int entry) const;
  // The "New Dye %d" counter of this run of the program.
  static int& new_dye_counter();
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  bool ReadControls();
  void Store();
  void PutStoredBack();
  void SelectEntry(int entry);
  void OnNameChanged();
  void OnEditLeft(int id);
  void OnEditChanged();
  void OnSpin(int id, int value);
  void OnHue(int pos);
  void OnSwatch();
  void OnNew();
  void OnDelete();
  void OnSave();
  void OnReset();
  void OnReloadAll();
  bool eventFilter(QObject* o, QEvent* e) override;

  std::string header_;
  bool modified_ = false;
  bool initialised_ = false;
  bool setting_ = false;
  bool leaving_ = false;  // a wavelength edit is being left
  std::vector<DyeRecord> records_;
  int current_ = -1;
  DyeRecord edited_{546, 647, 255};
  CGradient* gradient_ = nullptr;
  QSlider* hue_ = nullptr;
  QScrollBar* spins_[2] = {};
  CExtraColorButton* swatch_ = nullptr;
};

// Runs the dialog; true when it was closed with Close.
bool ShowDyeListDialog();

}  // namespace kanalysis
