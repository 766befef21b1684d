// Property sheets and wizards: pages are dialogs from templates, shown one at a time in a sheet with
// tabs (OK, Cancel, Apply) or as a wizard (Back, Next, Finish). A page learns it is shown
// (OnSetActive), left (OnKillActive) and applied (OnApply); its modified flag enables Apply.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/ui/dialog.h"

class QListWidget;
class QStackedWidget;
class QTabBar;

namespace ui {

// Buttons of the sheet, with the class library's ids.
inline constexpr std::uint32_t ID_APPLY_NOW = 0x3021;
inline constexpr std::uint32_t ID_WIZBACK = 0x3023;
inline constexpr std::uint32_t ID_WIZNEXT = 0x3024;
inline constexpr std::uint32_t ID_WIZFINISH = 0x3025;

// SetWizardButtons flags.
inline constexpr std::uint32_t PSWIZB_BACK = 1;
inline constexpr std::uint32_t PSWIZB_NEXT = 2;
inline constexpr std::uint32_t PSWIZB_FINISH = 4;
inline constexpr std::uint32_t PSWIZB_DISABLEDFINISH = 8;

class PropertySheet;

class PropertyPage : public Dialog {
 public:
  explicit PropertyPage(const DialogTemplate& tmpl);
  ~PropertyPage() override;

  // The page's title on its tab: the template's caption unless set.
  QString title() const;
  void set_title(const QString& t) { title_ = t; }
  void SetModified(bool on = true);
  bool is_modified() const { return modified_; }
  bool was_shown() const { return created_; }
  PropertySheet* sheet() const { return sheet_; }

  // False: the page is not shown.
  virtual bool OnSetActive() { return true; }
  // False keeps the user on the page (its data failed validation).
  virtual bool OnKillActive() { return true; }
  // OK and Apply: false keeps the sheet open on this page. The base clears the modified flag.
  virtual bool OnApply();
  // Cancel of the sheet.
  virtual void OnReset() {}
  // Wizard: 0 goes to the neighbouring page, -1 stays, any other value goes to the page of that
  // template id.
  virtual int OnWizardNext() { return 0; }
  virtual int OnWizardBack() { return 0; }
  // False keeps the wizard open.
  virtual bool OnWizardFinish() { return true; }

 protected:
  // Return and Esc are the sheet's (its default button, its Cancel): a page is no window of its own.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  friend class PropertySheet;
  PropertySheet* sheet_ = nullptr;
  QString title_;
  bool modified_ = false;
  bool created_ = false;
};

class PropertySheet : public Dialog {
 public:
  explicit PropertySheet(const QString& caption, QWidget* parent = nullptr);
  ~PropertySheet() override;

  // Pages stay the caller's (usually members of a derived sheet); they are shown inside the sheet.
  void AddPage(PropertyPage* page);
  void SetWizardMode();
  bool is_wizard() const { return wizard_; }
  // The page shown first when the sheet opens (0 unless set); one that refuses gives way to the
  // first page that accepts.
  void SetStartPage(int index) { start_ = index; }
  // Navigation by a list of the page titles at the left, of the given width in pixels, instead of
  // tabs. Set before the sheet opens.
  void SetListLook(int width);
  QListWidget* navigation_list() const { return nav_; }
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  PropertyPage* GetPage(int index) const;
  int GetActiveIndex() const { return active_; }
  PropertyPage* GetActivePage() const { return GetPage(active_); }
  // Leaves the current page (its OnKillActive may refuse) and shows another; false when refused.
  bool SetActivePage(int index);
  void SetWizardButtons(std::uint32_t flags);
  // Runs OnApply of every page that was shown; false (the failing page shown) when one refuses.
  bool Apply();
  // A page's modified flag changed.
  void page_modified_changed();
  // A page going before the sheet (a member of a derived sheet) leaves it.
  void forget_page(PropertyPage* page);

  static const CommandTable kCommands;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  const CommandTable& commands() const override { return kCommands; }

 private:
  void OnApplyNow();
  void OnBack();
  void OnNext();
  void OnFinish();
  void show_page(int index);
  void fit_page();
  void go_wizard(int result, int step);
  void update_buttons();
  // The navigation list's current row to the page shown, without taking it as the user's choice.
  void sync_nav();

  QString caption_;
  std::vector<PropertyPage*> pages_;
  QTabBar* tabs_ = nullptr;
  QListWidget* nav_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  int active_ = -1;
  int start_ = 0;
  bool wizard_ = false;
  bool syncing_nav_ = false;
  std::uint32_t wizard_buttons_ = PSWIZB_BACK | PSWIZB_NEXT;
};

}  // namespace ui
