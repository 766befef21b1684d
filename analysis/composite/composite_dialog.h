// The colour-composite dialog: source images of one size become dyed channels with their own shift
// and brightness/contrast/gamma; the sum, with a global shift and adjustment, is recomposed on every
// change (on a worker) and handed to the result window through the notice sink. Presets, the source
// order dialog and the colour pickers hang off it.
#pragma once

#include <QPoint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/composite/composite.h"
#include "analysis/composite/presets.h"
#include "kit/messages.h"
#include "platform/ui/dialog.h"

class QMenu;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;

namespace kanalysis {

namespace composite_ids {
inline constexpr int kSources = 1178, kSourceOrder = 1101, kAdd = 1175, kDelete = 1181, kChannels = 1185;
inline constexpr int kSetColor = 1255, kPreset = 1092, kAll = 1195, kSelected = 1200;
inline constexpr int kUp = 1346, kLeft = 1225, kZero = 1205, kRight = 1213, kDown = 1350;
inline constexpr int kShiftX = 1228, kShiftY = 1230;
inline constexpr int kBrightness = 1232, kContrast = 1240, kGamma = 1242;
inline constexpr int kBrightnessText = 1237, kContrastText = 1245, kGammaText = 1308;
inline constexpr int kBestFit = 1247, kReset = 1251, kNew = 1234;
// Lists of the source-order and preset-management dialogs and their buttons.
inline constexpr int kList = 1136, kRename = 1340, kRemove = 1343, kMoveUp = 1346, kMoveDown = 1350;
inline constexpr int kNameEdit = 1039;
}  // namespace composite_ids

// Preset menu commands.
inline constexpr std::uint32_t kPresetManage = 31470;
inline constexpr std::uint32_t kPresetSave = 31479;
inline constexpr std::uint32_t kPresetFirst = 31480;
// The composite notice (kapp::msg::kCompositeResult): wParam's record, lParam the kind.
enum CompositeNoticeKind : int { kNoticeChanged = 0, kNoticeRestart = 1, kNoticeClosing = 2 };
// A composing done on the worker, back to the dialog: heap Dib, lParam its generation.
inline constexpr std::uint32_t kMsgComposed = 2241;

struct CompositeChannel {
  std::u16string name;
  // The dialog's own copy of the source window's image: an edit, an undo or a close of that window
  // can then never pull pixels from under a composing.
  std::shared_ptr<const kimage::Dib> image;
  const kimage::Dib* source = nullptr;  // the window's image at the opening (identity only)
  int brightness = kNeutral, contrast = kNeutral, gamma = kNeutral;
  bool in_composite = false;
  std::uint32_t color = kWhite;
  int shift_x = 0, shift_y = 0;
  bool background = false;
  bool visible = true;
  double resolution = 0;
  void reset() {
    brightness = contrast = gamma = kNeutral;
    in_composite = false, color = kWhite, shift_x = shift_y = 0, background = false, visible = true;
  }
};

struct CompositeNotice {
  ui::Hwnd result_window = ui::Hwnd::null;
  const kimage::Dib* composite = nullptr;
  double resolution = 0;
  std::uint32_t message = kapp::msg::kCompositeResult;
  ui::Hwnd owner = ui::Hwnd::null;
};
// Who shows the composite (the image windows install it); returns -1 for a notice without composite.
using CompositeNoticeSink = std::function<long(CompositeNotice& notice, int kind)>;
void set_composite_notice_sink(CompositeNoticeSink sink);

struct CompositeEntry {
  std::u16string path;
  const kimage::Dib* image = nullptr;
  double resolution = 0;
};

class CDialogColorComposite : public ui::Dialog {
 public:
  // The program's one composite dialog, made on first use as a window of `owner`.
  static CDialogColorComposite& instance(QWidget* owner);
  static bool exists();

  explicit CDialogColorComposite(QWidget* parent = nullptr);
  ~CDialogColorComposite() override;

  // Resets everything, takes the usable entries (24-bit or grey 8-bit of the first usable one's
  // size) and creates the window; the caller shows it.
  bool ShowForImages(QWidget* owner, const std::vector<CompositeEntry>& entries);
  bool window_exists() const { return window_exists_; }
  // Destroys the window: the composite goes, the sources are emptied, the owner hears kind 2.
  void DestroyWindow();

  // Rebuilds the composite now, on this thread (Best Fit and tests).
  void Compose();
  // Asks the worker for a new composite; the newest request wins.
  void Recompose();
  // Waits for the worker and delivers what it made (tests, closing).
  void FinishComposing();

  std::vector<CompositeChannel>& sources() { return sources_; }
  const kimage::Dib* composite() const { return composite_.empty() ? nullptr : &composite_; }
  CompositeNotice& notice() { return notice_; }
  std::vector<CompositePreset>& presets() { return presets_; }
  int mode() const { return mode_; }
  int global_brightness() const { return brightness_; }
  int global_contrast() const { return contrast_; }
  int global_gamma() const { return gamma_; }
  int global_shift_x() const { return shift_x_; }
  int global_shift_y() const { return shift_y_; }
  QTreeWidget* channel_list() const { return list_; }
  QSlider* slider(int id) const;
  // Selects the channel-list row (-1 none), as a click does.
  void SelectRow(int row);
  int selected_source() const;  // source index of the selected row, -1 none
  // The Preset menu as it would open, with the command of each item (0 for the separator).
  std::vector<std::pair<std::uint32_t, bool>> PresetMenuItems();  // command, enabled
  void OnPresetMenu(std::uint32_t result);
  void ApplyPreset(std::size_t index);
  void SavePreset();
  void ManagePresets();
  void ToggleVisible(int row);
  void EditColor(int row);

  static const ui::CommandTable kTable;
  static const ui::MessageTable kMessageTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  const ui::MessageTable& messages() const override { return kMessageTable; }
  bool OnInitDialog() override;
  void OnOK() override { DestroyWindow(); }
  void OnCancel() override { DestroyWindow(); }
  void closeEvent(QCloseEvent* e) override;

 private:
  void Build();
  void FillSourceLists();
  void UpdateControls();
  void RecomposeAndNotify();
  void Notify(int kind);
  ComposeJob MakeJob() const;
  CompositeChannel* target_channel();
  bool has_target() const;
  void OnAdd();
  void OnDelete();
  void OnSetColor();
  void OnMode();
  void OnShift(int dx, int dy);
  void OnZero();
  void OnSlider(int id);
  void OnBestFit();
  void OnReset();
  void OnNew();
  void OnSourceOrder();
  void OnLeft() { OnShift(-1, 0); }
  void OnRight() { OnShift(1, 0); }
  void OnUp() { OnShift(0, 1); }
  void OnDown() { OnShift(0, -1); }
  ui::LRESULT OnComposed(ui::Message& m);
  void StartWorker();

  std::vector<CompositePreset> presets_;
  CompositeNotice notice_;
  kimage::Dib composite_;
  std::vector<CompositeChannel> sources_;
  int combo_index_ = 0;
  int mode_ = 1;  // 0 All, 1 Selected
  int brightness_ = kNeutral, contrast_ = kNeutral, gamma_ = kNeutral;
  int shift_x_ = 0, shift_y_ = 0;
  bool raw_ = false;
  bool window_exists_ = false;
  bool filling_ = false;
  QTreeWidget* list_ = nullptr;
  QSlider* sliders_[3] = {};
  QMenu* preset_menu_ = nullptr;
  // The worker: one composing at a time; a request while it runs waits as `pending_`.
  std::thread worker_;
  bool busy_ = false, pending_ = false;
  std::uint64_t generation_ = 0;
};

// The source-order dialog: remove and reorder a copy of the sources.
class CCompositeAvaDlg : public ui::Dialog {
 public:
  CCompositeAvaDlg(std::vector<CompositeChannel> sources, QWidget* parent = nullptr);
  std::vector<CompositeChannel>& sources() { return sources_; }
  QTreeWidget* list() const { return list_; }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void Fill(int select);
  void UpdateButtons();
  void OnRemove();
  void OnMove(int by);
  void OnUp() { OnMove(-1); }
  void OnDown() { OnMove(1); }
  std::vector<CompositeChannel> sources_;
  QTreeWidget* list_ = nullptr;
};

// The preset name: trimmed, at most 63 characters, unique unless unchanged.
class CCompositeNameDlg : public ui::Dialog {
 public:
  CCompositeNameDlg(const std::vector<CompositePreset>& presets, const std::u16string& initial,
                    QWidget* parent = nullptr);
  std::u16string name;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const std::vector<CompositePreset>& presets_;
  std::u16string initial_;
};

class CCompositeManDlg : public ui::Dialog {
 public:
  CCompositeManDlg(std::vector<CompositePreset> presets, QWidget* parent = nullptr);
  std::vector<CompositePreset>& presets() { return presets_; }
  QTreeWidget* list() const { return list_; }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void Fill();
  void UpdateButtons();
  void OnRename();
  void OnRemove();
  std::vector<CompositePreset> presets_;
  QTreeWidget* list_ = nullptr;
};

}  // namespace kanalysis
