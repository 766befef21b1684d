/*
 * Runs a set of pages inside one dialog, as tabs, as a list or as a wizard. A user's page change
 * goes through SetActivePage, which asks the current page to let go and then has show_page create
 * the new one if needed and ask it to accept. The index active_ ties this together: tabs and list
 * rows stand in the order of pages_, and -1 means no page is shown. Pages belong to the caller, so
 * either side may be destroyed first and each destructor undoes the link.
 */
#include "platform/ui/property_sheet.h"

#include "platform/ui/spin_text.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <algorithm>

namespace ui {

namespace {
// What was typed into the page's spin boxes is checked before the page's own check reads them.
bool leave_ok(PropertyPage* page) { return check_spin_texts(*page) && page->OnKillActive(); }

// Both button sets are made for every sheet; OnInitDialog hides the set that does not fit the
// mode.
constexpr ControlSpec kSheetControls[] = {
    {static_cast<int>(ID_WIZBACK), ControlKind::button, u"< &Back", 2, 1},
    {static_cast<int>(ID_WIZNEXT), ControlKind::button, u"&Next >", 2, 2},
    {static_cast<int>(ID_WIZFINISH), ControlKind::button, u"&Finish", 2, 3},
    {static_cast<int>(IDOK), ControlKind::default_button, u"OK", 2, 4},
    {static_cast<int>(IDCANCEL), ControlKind::button, u"Cancel", 2, 5},
    {static_cast<int>(ID_APPLY_NOW), ControlKind::button, u"&Apply", 2, 6},
};
constexpr DialogTemplate kSheetTemplate{0, u"", u"", kSheetControls};
}  // namespace

PropertyPage::PropertyPage(const DialogTemplate& tmpl) : Dialog(tmpl) {
  setWindowFlags(Qt::Widget);  // a child of the sheet, not a window of its own
}

PropertyPage::~PropertyPage() {
  // A page that outlives its sheet has a null sheet_ here. Otherwise the derived part of the page
  // is already gone, so forget_page may compare the pointer but must not call the page's virtual
  // methods.
  if (sheet_) sheet_->forget_page(this);
}

QString PropertyPage::title() const {
  return title_.isEmpty() ? QString::fromUtf16(dialog_template().caption) : title_;
}

void PropertyPage::SetModified(bool on) {
  modified_ = on;
  if (sheet_) sheet_->page_modified_changed();
}

// Enter stays in the page only while the page shows a default button of its own. Return counts
// without modifiers, and the keypad's Enter with no modifier but the keypad's own.
void PropertyPage::keyPressEvent(QKeyEvent* e) {
  const bool enter = (e->key() == Qt::Key_Return && e->modifiers() == Qt::NoModifier) ||
                     (e->key() == Qt::Key_Enter && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
  bool own_default = false;
  for (const QPushButton* b : findChildren<QPushButton*>())
    own_default = own_default || (b->isDefault() && b->isVisible());
  // A page is a dialog of its own: it would take Enter and Escape (ending itself) before its sheet.
  if (sheet_ && (e->matches(QKeySequence::Cancel) || (enter && !own_default))) {
    e->ignore();  // on to the sheet
    return;
  }
  Dialog::keyPressEvent(e);
}

bool PropertyPage::OnApply() {
  SetModified(false);
  return true;
}

const CommandTable PropertySheet::kCommands(&Dialog::kCommands, {on_command(ID_APPLY_NOW, &PropertySheet::OnApplyNow),
                                                                 on_command(ID_WIZBACK, &PropertySheet::OnBack),
                                                                 on_command(ID_WIZNEXT, &PropertySheet::OnNext),
                                                                 on_command(ID_WIZFINISH, &PropertySheet::OnFinish)});

PropertySheet::PropertySheet(const QString& caption, QWidget* parent)
    : Dialog(kSheetTemplate, parent), caption_(caption) {
  setWindowTitle(caption);
  auto* grid = static_cast<QGridLayout*>(layout());
  tabs_ = new QTabBar(this);
  stack_ = new QStackedWidget(this);
  grid->addWidget(tabs_, 0, 0, 1, 7);
  grid->addWidget(stack_, 1, 0, 1, 7);
  grid->setColumnStretch(0, 1);
  connect(tabs_, &QTabBar::tabBarClicked, this, [this](int i) {
    if (i >= 0 && i != active_) SetActivePage(i);
    tabs_->setCurrentIndex(active_);  // a refused change keeps the old tab
  });
}

PropertySheet::~PropertySheet() {
  // Pages are the caller's: hand them back before the sheet's widgets go.
  for (PropertyPage* p : pages_) {
    // Clearing sheet_ stops the page's destructor from calling back into a dead sheet; dropping
    // the parent stops Qt from deleting a page the caller owns.
    p->sheet_ = nullptr;
    p->setParent(nullptr);
  }
}

// The stack becomes the page's parent. The title is copied now, so a later set_title does not
// reach the tab or the list.
void PropertySheet::AddPage(PropertyPage* page) {
  page->sheet_ = this;
  pages_.push_back(page);
  stack_->addWidget(page);
  tabs_->addTab(page->title());
  if (nav_) nav_->addItem(page->title());
}

void PropertySheet::SetListLook(int width) {
  if (!nav_) {
    nav_ = new QListWidget(this);
    nav_->setObjectName(QStringLiteral("navigation"));
    for (PropertyPage* p : pages_) nav_->addItem(p->title());
    auto* grid = static_cast<QGridLayout*>(layout());
    grid->removeWidget(stack_);
    grid->addWidget(nav_, 0, 0, 2, 1);
    grid->addWidget(stack_, 0, 1, 2, 6);
    // The row follows the mouse and the keys alike (arrows, Home, End, a title's first letter).
    connect(nav_, &QListWidget::currentRowChanged, this, [this](int i) {
      // Row changes made by the sheet itself, or before a page is active, are not the user's
      // choice.
      if (syncing_nav_ || active_ < 0 || i < 0 || i == active_) return;
      if (SetActivePage(i)) return;
      // A refused change keeps the old row, also once a mouse press has selected the new one.
      sync_nav();
      QMetaObject::invokeMethod(this, [this] { sync_nav(); }, Qt::QueuedConnection);
    });
  }
  nav_->setFixedWidth(width);
  tabs_->hide();
}

// The current row and the selection are compared separately, as they can differ after a refused
// mouse press. The size test must precede front(), which needs a non-empty list.
void PropertySheet::sync_nav() {
  if (!nav_ || (nav_->currentRow() == active_ && nav_->selectedItems().size() == 1 &&
                nav_->row(nav_->selectedItems().front()) == active_))
    return;
  syncing_nav_ = true;
  nav_->setCurrentRow(active_);
  syncing_nav_ = false;
}

// Takes full effect in OnInitDialog, which picks the visible buttons, so call it before the sheet
// opens.
void PropertySheet::SetWizardMode() { wizard_ = true; }

PropertyPage* PropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

bool PropertySheet::OnInitDialog() {
  setWindowTitle(caption_);
  tabs_->setVisible(!wizard_ && !nav_);
  for (int id : {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH}) control(id)->setVisible(wizard_);
  for (int id : {IDOK, ID_APPLY_NOW}) control(id)->setVisible(!wizard_);
  active_ = -1;
  show_page(start_);
  // If the start page refuses, pages are tried from 0 until one accepts: with start 2 refusing and
  // page 0 refusing too, page 1 is shown. If all refuse, active_ stays -1.
  for (int i = 0; i < GetPageCount() && active_ < 0; ++i) show_page(i);
  update_buttons();
  return true;
}

// Does not ask the current page for leave; that is the caller's job. A page whose OnSetActive
// refuses leaves active_ as it was, yet it has been created, so was_shown() is true and Apply and
// OnCancel will include it.
void PropertySheet::show_page(int index) {
  PropertyPage* p = GetPage(index);
  if (!p) return;
  if (!p->created_) {
    p->created_ = true;
    p->Create();
  }
  if (!p->OnSetActive()) return;
  active_ = index;
  stack_->setCurrentWidget(p);
  tabs_->setCurrentIndex(index);
  sync_nav();
  // Needed even if the page called SetWizardButtons in OnSetActive: active_ was still the old page
  // then, and the default button depends on it.
  update_buttons();
  fit_page();
}

// Pages are made when first shown, so a later page may need more room than the sheet was given.
// The sheet only grows: pages that change its size back and forth would move its buttons.
void PropertySheet::fit_page() {
  if (!isVisible() || !layout()) return;
  // Brings the layout up to date so that the hint counts the new page. A sheet of 400 by 300 with
  // a hint of 450 by 280 becomes 450 by 300.
  layout()->activate();
  const QSize hint = sizeHint();
  const int w = std::max(width(), hint.width());
  int h = std::max(height(), hint.height());
  if (hasHeightForWidth()) h = std::max(h, heightForWidth(w));
  if (w != width() || h != height()) resize(w, h);
}

bool PropertySheet::SetActivePage(int index) {
  if (!GetPage(index)) return false;
  if (PropertyPage* cur = GetActivePage(); cur && !leave_ok(cur)) return false;
  show_page(index);
  return active_ == index;
}

void PropertySheet::SetWizardButtons(std::uint32_t flags) {
  wizard_buttons_ = flags;
  update_buttons();
}

void PropertySheet::forget_page(PropertyPage* page) {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i] == page) {
      pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
      tabs_->removeTab(static_cast<int>(i));
      if (nav_) {
        // Taking the current row out can move the list to another row, which must not switch
        // pages.
        syncing_nav_ = true;
        delete nav_->takeItem(static_cast<int>(i));
        syncing_nav_ = false;
      }
      // Keeps active_ on the same page: with page 3 active, removing page 1 makes it 2, and
      // removing page 3 itself makes it -1.
      if (active_ == static_cast<int>(i)) active_ = -1;
      else if (active_ > static_cast<int>(i)) --active_;
      break;
    }
}

void PropertySheet::page_modified_changed() { update_buttons(); }

void PropertySheet::update_buttons() {
  bool any = false;
  for (PropertyPage* p : pages_) any = any || p->is_modified();
  EnableControl(ID_APPLY_NOW, any);
  EnableControl(ID_WIZBACK, (wizard_buttons_ & PSWIZB_BACK) != 0);
  EnableControl(ID_WIZNEXT, (wizard_buttons_ & PSWIZB_NEXT) != 0);
  EnableControl(ID_WIZFINISH, (wizard_buttons_ & PSWIZB_FINISH) != 0);
  if (wizard_) {
    // Return goes on while it can, and finishes on the last page (where a page may leave Next
    // enabled, with nowhere to go).
    const bool next = (wizard_buttons_ & PSWIZB_NEXT) != 0 && active_ + 1 < GetPageCount();
    if (auto* b = qobject_cast<QPushButton*>(control(ID_WIZNEXT))) b->setDefault(next);
    if (auto* b = qobject_cast<QPushButton*>(control(ID_WIZFINISH))) b->setDefault(!next);
    // OK is created as the default button and is only hidden in a wizard, so it has to give up
    // that role.
    if (auto* b = qobject_cast<QPushButton*>(control(IDOK))) b->setDefault(false);
  }
}

// Pages are applied in index order without rollback: if page 2 refuses, pages 0 and 1 stay
// applied. Pages not yet created are skipped, as the user cannot have changed them.
bool PropertySheet::Apply() {
  if (PropertyPage* cur = GetActivePage(); cur && !leave_ok(cur)) return false;
  for (int i = 0; i < GetPageCount(); ++i) {
    PropertyPage* p = GetPage(i);
    if (!p->was_shown()) continue;
    if (first_untaken_spin(*p)) {
      // The page is brought up first, so the check runs with the offending field in view.
      if (i != active_) show_page(i);
      check_spin_texts(*p);
      return false;
    }
    if (!p->OnApply()) {
      if (i != active_) show_page(i);
      return false;
    }
  }
  update_buttons();
  return true;
}

void PropertySheet::OnApplyNow() { Apply(); }

void PropertySheet::OnOK() {
  if (Apply()) EndDialog(static_cast<int>(IDOK));
}

// Resets each created page, modified or not, without asking the active one for leave.
void PropertySheet::OnCancel() {
  for (PropertyPage* p : pages_)
    if (p->was_shown()) p->OnReset();
  EndDialog(static_cast<int>(IDCANCEL));
}

// From page 1, a result of 0 with step +1 leads to page 2. Another value is looked up as a
// template id, the last match winning. An unknown id or a step past either end finds no page, and
// the wizard stays put.
void PropertySheet::go_wizard(int result, int step) {
  if (result == -1) return;
  int target = active_ + step;
  if (result != 0) {
    target = -1;
    for (int i = 0; i < GetPageCount(); ++i)
      if (pages_[static_cast<std::size_t>(i)]->dialog_template().id == result) target = i;
  }
  if (GetPage(target)) SetActivePage(target);
}

void PropertySheet::OnBack() {
  if (PropertyPage* p = GetActivePage()) go_wizard(p->OnWizardBack(), -1);
}
void PropertySheet::OnNext() {
  // Spin boxes are checked before OnWizardNext, which may read them; OnKillActive follows later,
  // in SetActivePage. Back has its checks there too, so it can also be refused.
  if (PropertyPage* p = GetActivePage(); p && check_spin_texts(*p)) go_wizard(p->OnWizardNext(), +1);
}
// Finish does not call OnApply, so a wizard stores its data in the active page's OnWizardFinish or
// after closing. The dialog ends with ID_WIZFINISH, not IDOK, and callers must test for that.
void PropertySheet::OnFinish() {
  PropertyPage* p = GetActivePage();
  if (!p || !leave_ok(p) || !p->OnWizardFinish()) return;
  EndDialog(static_cast<int>(ID_WIZFINISH));
}

}  // namespace ui
