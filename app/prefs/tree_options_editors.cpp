/*
 * Runs the windows that edit a tree item in place: it builds their inner fields, converts values
 * between field and item form, and decides when editing may go on. An editor needs its owner set
 * first, and text and combo editors also need create_window before they can be used. When focus
 * moves, keeps_focus answers whether the new widget still belongs to the editing set, and the
 * dialog_open flags hold the set open while a modal dialog has the focus. The browse button picks
 * its action from the selected item's record: paths go back through the text editor, while colours
 * and fonts go straight to the control, followed by a posted request to reopen the editors.
 */
#include "app/prefs/tree_options_editors.h"

#include <QCalendarWidget>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QToolButton>
#include <QVBoxLayout>

#include "outside/tavrin/tavrin.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/window.h"

namespace kapp {

namespace {

// Shift+Tab arrives as Key_Backtab, so both keys count, while combinations with Ctrl or Alt pass
// through. The type test must come before the cast, because callers hand in events of every type.
bool is_tab(QEvent* e) {
  if (e->type() != QEvent::KeyPress) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  return (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
         !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

// Walks up the parent chain from w, and w itself counts as inside. A null w or a null root gives
// false, so callers can pass editor pointers that are not open.
bool inside(const QWidget* w, const QWidget* root) {
  for (const QWidget* x = w; x; x = x->parentWidget())
    if (root && x == root) return true;
  return false;
}

}  // namespace

// ---- shared behaviour ----------------------------------------------------------------------------

void TreeOptionsEditorBase::tab_to_browse_or_control() const {
  if (!ctrl_) return;
  // A hidden button could not take the focus, so it is passed over in favour of the control.
  if (QWidget* b = ctrl_->browse_button(); b && b->isVisible()) b->setFocus(Qt::TabFocusReason);
  else ctrl_->setFocus(Qt::TabFocusReason);
}

void TreeOptionsEditorBase::commit() const {
  if (ctrl_) ctrl_->CommitEditor();
}

// ---- combo ---------------------------------------------------------------------------------------

bool CTreeOptionsComboEdit::event(QEvent* e) {
  // Tab has to be caught here, since QWidget::event turns it into a focus change before
  // keyPressEvent could see it. Shift+Tab takes the same route as Tab.
  if (is_tab(e)) {
    tab_to_browse_or_control();
    return true;
  }
  return QLineEdit::event(e);
}

// Call this after set_owner: the embedded field gets copies of ctrl_ and item_ as they are now,
// and with a null ctrl_ its Tab handling would do nothing. The combo owns the field once
// setLineEdit has it.
void CTreeOptionsCombo::create_window(DWORD style) {
  // Every style but the drop-down list has an edit field: it is the combo's embedded editor.
  if ((style & 0x3) != kCbsDropDownList) {
    setEditable(true);
    edit_ = new CTreeOptionsComboEdit;
    edit_->set_owner(ctrl_, item_);
    setLineEdit(edit_);
  }
}

bool CTreeOptionsCombo::event(QEvent* e) {
  if (is_tab(e)) {
    tab_to_browse_or_control();
    return true;
  }
  return QComboBox::event(e);
}

bool CTreeOptionsCombo::keeps_focus(QWidget* now) const {
  // Tested before the null check, because a running dialog can leave no focus widget in this
  // application. Without a dialog, a null widget ends editing.
  if (dialog_open) return true;
  if (!now) return false;
  if (now == browse_.data() || inside(now, this)) return true;
  // The drop-down list is a popup of its own.
  if (view() && inside(now, view())) return true;
  return ctrl_ && (now == ctrl_->browse_button() || now == ctrl_->spin_button());
}

// ---- text editors --------------------------------------------------------------------------------

CTreeOptionsEdit::CTreeOptionsEdit() {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
}

void CTreeOptionsEdit::on_text_changed() {
  if (notifies_ && !creating_ && ctrl_) ctrl_->NotifyOptionChange(kOptionChangeText, item_);
}

void CTreeOptionsEdit::create_window(DWORD style, const QString& text) {
  creating_ = true;
  // The guard clears the flag on both ways out, including the early return of the multi-line
  // branch.
  const auto done = qScopeGuard([this] { creating_ = false; });
  if (style & kEsMultiline) {
    multi_ = new QPlainTextEdit(this);
    multi_->setPlainText(text);
    multi_->installEventFilter(this);
    layout()->addWidget(multi_);
    // Focus given to the container lands in the field, so callers can focus the editor without
    // knowing which kind of field it holds.
    setFocusProxy(multi_);
    connect(multi_, &QPlainTextEdit::textChanged, this, [this] { on_text_changed(); });
    return;
  }
  line_ = new QLineEdit(this);
  line_->setFrame(true);
  if (style & kEsNumber)
    line_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), line_));
  line_->setText(text);
  line_->installEventFilter(this);
  layout()->addWidget(line_);
  setFocusProxy(line_);
  // Connected only after the first text is in place, so that text raises no change report.
  connect(line_, &QLineEdit::textChanged, this, [this] { on_text_changed(); });
}

QString CTreeOptionsEdit::text() const {
  // Values carry CR LF line ends while QPlainTextEdit works with LF, so "a\nb" in the field is
  // returned as "a\r\nb"; set_text converts the other way.
  if (multi_) return multi_->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return line_ ? line_->text() : QString();
}

void CTreeOptionsEdit::set_text(const QString& text) {
  if (multi_) multi_->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  else if (line_) line_->setText(text);
}

QString CTreeOptionsEdit::GetDisplayText(const QString& text) const {
  // Only a carriage return ends the first line: "one\r\ntwo" gives "one...", but a text with bare
  // line feeds comes back whole.
  const qsizetype cr = text.indexOf(QLatin1Char('\r'));
  return cr < 0 ? text : text.left(cr) + QStringLiteral("...");
}

bool CTreeOptionsEdit::eventFilter(QObject* o, QEvent* e) {
  if ((o == line_ || o == multi_) && is_tab(e)) {
    tab_to_browse_or_control();
    return true;
  }
  // Up and down step a spin button that stands beside the editor.
  if (o == line_ && e->type() == QEvent::KeyPress && ctrl_) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    // The cast is unchecked, so whatever stands in the spin slot must derive from
    // CTreeOptionsSpinCtrl. The buddy test keeps the keys from stepping a spin button that serves
    // another editor.
    if (auto* spin = static_cast<CTreeOptionsSpinCtrl*>(ctrl_->spin_button());
        spin && spin->buddy() == this && (key == Qt::Key_Up || key == Qt::Key_Down)) {
      // A spin subclass whose style lacks kUdsArrowKeys leaves Up and Down to the field's normal
      // handling.
      if (spin->GetCreateStyle() & kUdsArrowKeys) {
        spin->step(key == Qt::Key_Up ? 1 : -1);
        return true;
      }
    }
  }
  return QWidget::eventFilter(o, e);
}

bool CTreeOptionsEdit::keeps_focus(QWidget* now) const {
  if (dialog_open) return true;
  if (now && (inside(now, this) || now == browse_.data())) return true;
  // Focus into a spin button beside the editor keeps editing: the spin's own rule commits later.
  return now && ctrl_ && now == ctrl_->spin_button();
}

void CTreeOptionsEdit::BrowseForFile(const QString& text) {
  CTreeOptionsFileDialog dlg(text, GetFileFilter(), ctrl_, GetFileDialogTitle());
  // Cancelling leaves the text as it was; a chosen path goes through set_text and is therefore
  // reported by a notifying editor.
  if (dlg.DoModal()) set_text(dlg.GetPathName());
}

void CTreeOptionsEdit::BrowseForFolder(const QString& text) {
  // A folder without a path on the file system never comes back from the folder dialog here.
  if (const auto folder = ui::BrowseForFolder(ctrl_, GetFolderDialogTitle(), text); folder && !folder->isEmpty())
    set_text(*folder);
}

// ---- spin ----------------------------------------------------------------------------------------

CTreeOptionsSpinCtrl::CTreeOptionsSpinCtrl() {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  up_ = new QToolButton(this);
  up_->setArrowType(Qt::UpArrow);
  down_ = new QToolButton(this);
  down_->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {up_, down_}) {
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Without a focus policy, a click on an arrow leaves the keyboard focus where it is, so
    // stepping does not set off the focus rules. Holding a button down repeats clicked and so
    // keeps stepping.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRepeat(true);
    l->addWidget(b);
  }
  connect(up_, &QToolButton::clicked, this, [this] { step(1); });
  connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
}

void CTreeOptionsSpinCtrl::set_buddy(CTreeOptionsEdit* buddy) { buddy_ = buddy; }

// The value is clamped before and after the step. With the range 0..100, "250" stepped down
// becomes 100 and then 99, "100" stepped up stays 100, and an empty text counts as 0. A range
// given in reverse is swapped first, since std::clamp requires lo <= hi.
void CTreeOptionsSpinCtrl::step(int delta) {
  if (!buddy_) return;
  int lo = 0, hi = 100;
  GetRange(lo, hi);
  if (lo > hi) std::swap(lo, hi);
  const int now = std::clamp(leading_int(buddy_->text()), lo, hi);
  buddy_->set_text(QString::number(std::clamp(now + delta, lo, hi)));  // no thousands separator
}

// Only the buddy keeps editing open; focus moving anywhere else, or to no widget, does not.
bool CTreeOptionsSpinCtrl::keeps_focus(QWidget* now) const { return now && buddy_ && inside(now, buddy_); }

// ---- browse button -------------------------------------------------------------------------------

CTreeOptionsBrowseButton::CTreeOptionsBrowseButton() {
  // In a dialog an auto-default button would answer the Enter key and open the browse action.
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, [this] { on_clicked(); });
}

int CTreeOptionsBrowseButton::GetButtonWidth() const {
  const QFontMetrics fm(ctrl_ ? ctrl_->font() : font());
  const int w = fm.horizontalAdvance(QStringLiteral("    ") + GetCaption());
  return w > 0 ? w : 20;
}

// The rule depends on the widget this button stands beside. beside_ is a QPointer, so a neighbour
// that was never set or is already destroyed fails all three casts and reaches the final default.
bool CTreeOptionsBrowseButton::keeps_focus(QWidget* now) const {
  if (!ctrl_) return true;
  if (auto* e = dynamic_cast<CTreeOptionsEdit*>(beside_.data())) {
    return e->dialog_open || (now && inside(now, ctrl_->text_editor()));
  }
  if (auto* c = dynamic_cast<CTreeOptionsCombo*>(beside_.data())) {
    return c->dialog_open || (now && inside(now, ctrl_->combo_editor()));
  }
  if (auto* f = dynamic_cast<CMultiLineEditFrameWnd*>(beside_.data())) {
    return (f->editor() && f->editor()->dialog_open) || (now && inside(now, f));
  }
  return true;  // colour and font buttons: default handling
}

void CTreeOptionsBrowseButton::on_clicked() {
  if (!ctrl_) return;
  const OptionItemRecord* r = CTreeOptionsCtrl::record(ctrl_->currentItem());
  if (!r || !r->editor_class) return;
  if (r->editor_class->family == EditorFamily::text) {
    if (auto* f = dynamic_cast<CMultiLineEditFrameWnd*>(beside_.data())) {
      // A multi-line value is edited in its popup, so the click only moves the focus there; the
      // frame hands it on to its editor.
      f->setFocus(Qt::OtherFocusReason);
      return;
    }
    auto* e = dynamic_cast<CTreeOptionsEdit*>(ctrl_->text_editor());
    if (!e) return;
    if (r->kind == OptionItemKind::file || r->kind == OptionItemKind::folder) {
      // Must be set before the dialog opens and cleared after it returns. While it is set, both
      // the editor and this button answer true in keeps_focus, so focus moving into the dialog
      // does not end editing before the result is written.
      e->dialog_open = true;
      if (r->kind == OptionItemKind::file) e->BrowseForFile(e->text());
      else e->BrowseForFolder(e->text());
      e->dialog_open = false;
    }
    return;
  }
  // A combo item falls through with no action, whatever its kind.
  if (r->editor_class->family != EditorFamily::combo) {
    if (r->kind == OptionItemKind::colour) BrowseColor();
    else if (r->kind == OptionItemKind::font) BrowseFont();
  }
}

void CTreeOptionsBrowseButton::BrowseColor() {
  const QColor initial(GetRValue(colour), GetGValue(colour), GetBValue(colour));
  const auto chosen = ui::ChooseColour(ctrl_, initial);
  // The owner is checked again after the dialog; a cancelled dialog changes neither the button nor
  // the item.
  if (!chosen || !ctrl_) return;
  // COLORREF holds red in the lowest byte, so pure red becomes 0x0000FF.
  colour = RGB(static_cast<BYTE>(chosen->red()), static_cast<BYTE>(chosen->green()), static_cast<BYTE>(chosen->blue()));
  ctrl_->SetItemColor(ctrl_->currentItem(), colour);
  // Posted rather than sent: the handler closes the editors, this button among them, so the click
  // has to finish first. The item already holds the new colour when they reopen.
  ui::PostMessage(ctrl_->hwnd(), CTreeOptionsCtrl::kCommitReopen);
}

void CTreeOptionsBrowseButton::BrowseFont() {
  const auto chosen = ui::ChooseFont(ctrl_, chosen_font);
  if (!chosen || !ctrl_) return;
  // Kept so that the next dialog from this button starts with the font just chosen.
  chosen_font = *chosen;
  ctrl_->SetItemFont(ctrl_->currentItem(), chosen_font);
  ui::PostMessage(ctrl_->hwnd(), CTreeOptionsCtrl::kCommitReopen);
}

// ---- date ----------------------------------------------------------------------------------------

CTreeOptionsDateCtrl::CTreeOptionsDateCtrl() {
  setCalendarPopup(true);
  setDate(QDate::currentDate());  // the starting date of a record without one
}

QString CTreeOptionsDateCtrl::FormatDate(const QDate& d) const {
  return d.isValid() ? QLocale().toString(d, QLocale::ShortFormat) : QString();
}

bool CTreeOptionsDateCtrl::IsOwnCalendar(const QWidget* w) const {
  const QCalendarWidget* cal = calendarWidget();
  if (!w || !cal) return false;
  // The calendar drops down in a window of its own, so both the calendar and that window are
  // accepted as ancestors.
  for (const QWidget* x = w; x; x = x->parentWidget())
    if (x == cal || x == cal->window()) return true;
  return false;
}

// The fallback is refreshed only when this is called, so a valid date entered and replaced between
// two calls is not remembered.
QDate CTreeOptionsDateCtrl::current_valid_date() {
  if (date().isValid()) last_valid_ = date();
  return last_valid_;
}

bool CTreeOptionsDateCtrl::keeps_focus(QWidget* now) const { return inside(now, this) || IsOwnCalendar(now); }

bool CTreeOptionsDateCtrl::event(QEvent* e) {
  // QDateEdit would use Tab to move between the day, month and year sections; here it leaves the
  // editor at once.
  if (is_tab(e)) {
    if (ctrl_) ctrl_->setFocus(Qt::TabFocusReason);
    return true;
  }
  return QDateEdit::event(e);
}

// ---- address -------------------------------------------------------------------------------------

CTreeOptionsIPAddressCtrl::CTreeOptionsIPAddressCtrl() {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // The dot goes before each field but the first, giving three dots for four fields.
    if (i) l->addWidget(new QLabel(QStringLiteral("."), this));
    auto* f = new QLineEdit(this);
    f->setValidator(new QIntValidator(0, 255, f));
    f->setMaxLength(3);
    f->installEventFilter(this);
    l->addWidget(f);
    fields_[i] = f;
  }
  setFocusProxy(fields_[0]);
}

QString CTreeOptionsIPAddressCtrl::FormatAddress(std::uint32_t a) const {
  return QStringLiteral("%1.%2.%3.%4").arg((a >> 24) & 0xFF).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
}

bool CTreeOptionsIPAddressCtrl::IsOwnChild(const QWidget* w) const {
  // The search starts at the parent, so the container itself does not count as its own child;
  // focus normally rests in one of the fields through the focus proxy.
  return w && w != this && inside(w->parentWidget(), this);
}

void CTreeOptionsIPAddressCtrl::set_address(std::uint32_t a) {
  // Field 0 takes the highest byte: the shifts are 24, 16, 8 and 0, so 0x01020304 fills the fields
  // with 1, 2, 3 and 4.
  for (int i = 0; i < 4; ++i) fields_[std::size_t(i)]->setText(QString::number((a >> (24 - 8 * i)) & 0xFF));
}

std::optional<std::uint32_t> CTreeOptionsIPAddressCtrl::address() const {
  std::uint32_t a = 0;
  for (QLineEdit* f : fields_) {
    bool ok = false;
    const int v = f->text().trimmed().toInt(&ok);
    // The validator lets unfinished input stand, so the range is tested again. One empty field
    // makes the whole address absent instead of being read as 0.
    if (!ok || v < 0 || v > 255) return std::nullopt;
    // Each field pushes the earlier ones up a byte: 1, 2, 3, 4 grows from 0x01 to 0x0102, 0x010203
    // and 0x01020304.
    a = (a << 8) | static_cast<std::uint32_t>(v);
  }
  return a;
}

bool CTreeOptionsIPAddressCtrl::keeps_focus(QWidget* now) const { return IsOwnChild(now); }

bool CTreeOptionsIPAddressCtrl::eventFilter(QObject* o, QEvent* e) {
  // The filter sits on all four fields, so Tab in any of them leaves the address instead of going
  // to the next field.
  if (is_tab(e)) {
    if (ctrl_) ctrl_->setFocus(Qt::TabFocusReason);
    return true;
  }
  return QWidget::eventFilter(o, e);
}

// ---- file dialog ---------------------------------------------------------------------------------

CTreeOptionsFileDialog::CTreeOptionsFileDialog(const QString& file_name, const QString& filter, QWidget* parent,
                                               const QString& title)
    : file_name_(file_name), filter_(filter), title_(title), parent_(parent) {}

bool CTreeOptionsFileDialog::DoModal() {
  ui::FileDialogRequest r;
  r.open = true;
  r.title = title_;
  r.filter = filter_;
  r.file_name = file_name_;
  r.overwrite_prompt = true;
  r.accept_text = QString::fromUtf16(tavrin_string(u"ids_ok"));
  r.owner = parent_;
  const ui::FileDialogResult res = ui::RunFileDialog(r);
  // path_ is set only on success, so GetPathName stays empty after a cancelled dialog. Of several
  // paths only the first is used.
  if (!res.ok || res.paths.isEmpty()) return false;
  path_ = res.paths.front();
  return true;
}

// ---- multi-line popup ----------------------------------------------------------------------------

CMultiLineEditFrameWnd::CMultiLineEditFrameWnd() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
  // Showing the popup must not take activation away from the tree's window. Closing it also
  // destroys it, so a plain pointer to the frame is invalid after a close.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
}

// After a close editor_ is already null, so the editor is not deleted twice.
CMultiLineEditFrameWnd::~CMultiLineEditFrameWnd() { delete editor_; }

// The frame takes ownership. The editor must not be null, and one set earlier is not deleted here.
void CMultiLineEditFrameWnd::set_editor(CTreeOptionsEdit* editor) {
  editor_ = editor;
  editor_->set_frame(this);
}

void CMultiLineEditFrameWnd::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  if (editor_) editor_->setFocus(Qt::OtherFocusReason);
}

void CMultiLineEditFrameWnd::closeEvent(QCloseEvent* e) {
  // Detached first, so neither focusInEvent nor the destructor touches the editor again. It is
  // deleted later rather than at once, because the close may have been started from one of the
  // editor's own event handlers.
  CTreeOptionsEdit* ed = std::exchange(editor_, nullptr);
  if (ed) {
    ed->hide();
    ed->deleteLater();
  }
  QWidget::closeEvent(e);
}

}  // namespace kapp
