// The miscellaneous page of the preferences: one tree-options control with the program-wide options
// as groups, check boxes, radio groups and editable values. The tree is built on the page's first
// exchange; each option is loaded from the settings store or the program's in-memory setting, stored
// back when the page's data are saved (leaving the page, Apply, OK), and some take effect at once
// (visual style, temperature unit, auto-exposure of an open native camera, camera-sidebar sections,
// crosshair). Options marked "takes effect at the next start" are stored only.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "app/prefs/tree_options.h"
#include "app/prefs/tree_options_editors.h"
#include "kit/prefs_ids.h"
#include "platform/base/settings_store.h"
#include "platform/ui/property_sheet.h"

namespace kapp {

class CTreeOptionsSpinCtrlAeThreshold : public CTreeOptionsSpinCtrl {
 public:
  static constexpr const char* kClassName = "CTreeOptionsSpinCtrlAeThreshold";
  void GetRange(int& lower, int& upper) const override {
    lower = 2;
    upper = 15;
  }
};

class CTreeOptionsSpinCtrlRecentFiles : public CTreeOptionsSpinCtrl {
 public:
  static constexpr const char* kClassName = "CTreeOptionsSpinCtrlRecentFiles";
  void GetRange(int& lower, int& upper) const override {
    lower = 0;
    upper = 8;
  }
};

class CTreeOptionsEditExternal : public CTreeOptionsEditEx {
 public:
  static constexpr const char* kClassName = "CTreeOptionsEditExternal";
  // Programs of this platform have no extension: every file is offered.
  QString GetFileFilter() const override { return QStringLiteral("Executable Files (*)|*||"); }
};

// "&&" becomes "&", every other "&" is dropped.
QString StripAccelerators(const QString& text);

class CMiscPage : public ui::PropertyPage {
 public:
  CMiscPage();
  ~CMiscPage() override;

  CTreeOptionsCtrl& tree() { return *tree_; }
  bool built() const { return built_; }
  // The page's exchange: builds the tree when it is not built, then loads (save false) or saves;
  // false when saving failed (a value out of range, a settings file that could not be written).
  bool UpdateData(bool save);
  // The page's window goes: the tree is emptied and built again on the next exchange.
  void OnDestroy();

  bool OnKillActive() override;
  bool OnApply() override;

  // The tree's items that the exchange reads, null until built (and where an edition has none).
  struct Items {
    QTreeWidgetItem *splash = nullptr, *screensaver = nullptr, *focus_new = nullptr;
    QTreeWidgetItem *wb_group = nullptr, *policy_group = nullptr, *ae_time = nullptr, *ae_gain = nullptr,
                    *ae_threshold = nullptr;
    QTreeWidgetItem *remind = nullptr, *bmp = nullptr, *csv_utf8 = nullptr, *timestamp_txt = nullptr;
    QTreeWidgetItem* unit_group = nullptr;
    QTreeWidgetItem *pane_measure = nullptr, *pane_folders = nullptr, *pane_browse = nullptr, *pane_camera = nullptr;
    QTreeWidgetItem *stitch_crop = nullptr, *stitch_expo = nullptr, *stitch_res = nullptr, *stitch_scroll = nullptr;
    QTreeWidgetItem *edf_expo = nullptr, *edf_res = nullptr, *edf_method = nullptr, *edf_size = nullptr;
    QTreeWidgetItem *export_dlg = nullptr, *external = nullptr, *zoom_group = nullptr;
    QTreeWidgetItem *cross_group = nullptr, *cursor_type_group = nullptr;
    QTreeWidgetItem *style_group = nullptr, *language_group = nullptr, *opencl_group = nullptr;
    QTreeWidgetItem *recent = nullptr, *clear_recent = nullptr, *restore_dir = nullptr;
    std::vector<QTreeWidgetItem*> groups;
  };
  const Items& items() const { return items_; }
  std::vector<QTreeWidgetItem*> SidebarSectionItems;

  // The page's own values (what Apply writes).
  bool splash = true;
  bool screen_saver = true;
  bool focus_new_or_remind = true;  // FousNew (astronomy) or RemindSaveNotSft (microscope)
  std::u16string language_name = u"auto";
  int recent_limit = 4;
  bool clear_recent_files = false;
  bool restore_directory = true;

  static const ui::MessageTable kMessages;

 protected:
  bool OnInitDialog() override;
  const ui::MessageTable& messages() const override { return kMessages; }

 private:
  ui::LRESULT OnOptionChanged(ui::Message& m);
  void Build();
  bool Save();
  void Load();
  bool WriteApplied();
  // A value out of range: the range message, the item selected, the exchange failed.
  bool check_range(QTreeWidgetItem* item, int value, int lo, int hi);
  void write_int(std::u16string_view section, std::u16string_view name, int value);
  void write_string(std::u16string_view section, std::u16string_view name, std::u16string_view value);
  // Reports the first failed write of an exchange; true when every write went through.
  bool report_write_failures();

  CTreeOptionsCtrl* tree_ = nullptr;
  bool built_ = false;
  Items items_;
  std::vector<std::string> opencl_devices_;
  bool opencl_list_ = false;
  std::string write_error_;
};

}  // namespace kapp
