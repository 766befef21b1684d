/*
 * Lets the user pick a colour from a button, through a palette popup or the full colour dialog,
 * and adds a line edit that reports when an entry is finished. A click on CColorButton opens a
 * popup around a CMFCColorBarEx, whose colour buttons end in Choose; that tells the host and the
 * chosen callback, then closes the surrounding window. The bar's last button goes through
 * run_color_dialog, where an installed runner replaces the real dialog. The button then stores the
 * colour, repaints and calls changed. CFocusEdit stands apart and posts a message to the nearest
 * enclosing ui::Window.
 */
#include "kit/color_button.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/icons.h"
#include "kit/messages.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/translation.h"
#include "platform/ui/window.h"

namespace kapp {
namespace {

// The message a focus edit posts to its window.
QString text_of(const char16_t* key) { return ui::translated_text(key); }
// Goes by the name of the current language; when it is "en" the colour dialog keeps Qt's own
// texts.
bool english() { return std::u16string_view(tavrin_current()->name) == u"en"; }

QIcon swatch(QColor c, int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.setBrush(c);
  // The one-pixel outline reaches one pixel beyond the given size at the right and bottom, so size
  // - 1 keeps it inside the pixmap.
  p.drawRect(0, 0, size - 1, size - 1);
  return QIcon(pm);
}

// Empty until set_color_dialog_runner stores one; while it is empty the real dialog is used.
ColorDialogRunner& runner() {
  static ColorDialogRunner r;
  return r;
}

// Qt's own labels of its colour dialog and the keys the program translates them by.
struct LabelPair {
  const char* english;
  const char16_t* key;
};
// The English text must match Qt's label exactly, ampersand and colon included; a label that does
// not match stays as it is.
constexpr LabelPair kLabelPairs[] = {
    {"Hu&e:", u"ids_colorhue"},
    {"&Sat:", u"ids_colorsaturation"},
    {"&Val:", u"ids_colorluminence"},
    {"&Red:", u"ids_colorred"},
    {"&Green:", u"ids_colorgreen"},
    {"Bl&ue:", u"ids_colorblue"},
    {"&Basic colors", u"ids_colorstandard"},
    {"&Custom colors", u"ids_custom"},
};

}  // namespace

std::vector<QColor> default_palette() {
  static const QRgb k[] = {0x000000, 0x993300, 0x333300, 0x003300, 0x003366, 0x000080, 0x333399, 0x333333,
                           0x800000, 0xFF6600, 0x808000, 0x008000, 0x008080, 0x0000FF, 0x666699, 0x808080,
                           0xFF0000, 0xFF9900, 0x99CC00, 0x339966, 0x33CCCC, 0x3366FF, 0x800080, 0x999999,
                           0xFF00FF, 0xFFCC00, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x00CCFF, 0x993366, 0xC0C0C0,
                           0xFF99CC, 0xFFCC99, 0xFFFF99, 0xCCFFCC, 0xCCFFFF, 0x99CCFF, 0xCC99FF, 0xFFFFFF};
  std::vector<QColor> v;
  // The values carry no alpha; this QColor constructor ignores alpha and makes the colour opaque.
  for (QRgb c : k) v.emplace_back(c);
  return v;
}

// ---- the colour dialog -----------------------------------------------------------------------------

CMFCColorDialogEx::CMFCColorDialogEx(QColor initial, QWidget* parent) : QColorDialog(initial, parent) {
  // Qt's own dialog is required: a native one has no child labels or buttons for the code below to
  // find and translate.
  setOption(QColorDialog::DontUseNativeDialog);
  if (!english()) {
    // An empty translation leaves Qt's text in place, here and for the buttons and labels below.
    if (const QString t = text_of(u"ids_color"); !t.isEmpty()) setWindowTitle(t);
    if (auto* box = findChild<QDialogButtonBox*>()) {
      if (QPushButton* ok = box->button(QDialogButtonBox::Ok); ok && !text_of(u"ids_ok").isEmpty())
        ok->setText(text_of(u"ids_ok"));
      if (QPushButton* c = box->button(QDialogButtonBox::Cancel); c && !text_of(u"ids_cancel").isEmpty())
        c->setText(text_of(u"ids_cancel"));
    }
    for (QLabel* l : findChildren<QLabel*>())
      for (const LabelPair& p : kLabelPairs)
        if (l->text() == QLatin1String(p.english))
          if (const QString t = text_of(p.key); !t.isEmpty()) l->setText(t);
  }
}

// Returns the previous runner so that a caller can put it back; passing an empty one brings back
// the real dialog.
ColorDialogRunner set_color_dialog_runner(ColorDialogRunner r) {
  ColorDialogRunner old = std::move(runner());
  runner() = std::move(r);
  return old;
}

// No value means the dialog was cancelled, so callers must test the result before using a colour.
std::optional<QColor> run_color_dialog(QColor initial, QWidget* owner) {
  if (runner()) return runner()(initial, owner);
  CMFCColorDialogEx d(initial, owner);
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return d.selectedColor();
}

// ---- the palette bar -------------------------------------------------------------------------------

CMFCColorBarEx::CMFCColorBarEx(const std::vector<QColor>& colors, QColor current, QColor automatic, int columns,
                               QWidget* parent)
    : QFrame(parent), current_(current) {
  setFocusPolicy(Qt::StrongFocus);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(4, 4, 4, 4);
  v->setSpacing(4);
  const int size = fontMetrics().height();
  automatic_ = new QToolButton(this);
  automatic_->setText(text_of(u"ids_default"));
  automatic_->setIcon(swatch(automatic, size));
  automatic_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  automatic_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(automatic_, &QToolButton::clicked, this, [this, automatic] { Choose(automatic); });
  v->addWidget(automatic_);
  auto* g = new QGridLayout;
  g->setSpacing(2);
  // At least one column, since the index is divided by this below. With 8 columns the swatch at
  // index 10 lands in row 1, column 2.
  const int cols = std::max(1, columns);
  for (std::size_t i = 0; i < colors.size(); ++i) {
    auto* b = new QToolButton(this);
    b->setIcon(swatch(colors[i], size));
    b->setAutoRaise(true);
    b->setCheckable(true);
    b->setChecked(colors[i] == current);
    b->setToolTip(colors[i].name());
    // Copied for the lambda, because the caller's vector may be gone by the time of a click.
    const QColor c = colors[i];
    connect(b, &QToolButton::clicked, this, [this, c] { Choose(c); });
    g->addWidget(b, int(i) / cols, int(i) % cols);
    swatches_.push_back(b);
  }
  v->addLayout(g);
  other_ = new QToolButton(this);
  other_->setText(text_of(u"ids_colorbuttonother"));
  other_->setIcon(named_icon("color"));
  other_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  other_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(other_, &QToolButton::clicked, this, [this] { OpenDialog(); });
  v->addWidget(other_);
}

// Tells the host that the bar is going, so that it need not hold on to a dead pointer.
CMFCColorBarEx::~CMFCColorBarEx() {
  if (host_) host_->BarDestroyed();
}

// Closing comes last because the popup is deleted on close and takes the bar with it. A bar that
// is its own top-level window is left open.
void CMFCColorBarEx::Choose(QColor c) {
  if (host_) host_->ColorChosen(c);
  if (chosen) chosen(c);
  if (QWidget* w = window(); w && w != this) w->close();
}

// The host is told before and after the dialog, also when it is cancelled. A cancelled dialog
// chooses nothing and leaves the palette open.
void CMFCColorBarEx::OpenDialog() {
  if (host_) host_->ColorDialogShown(true);
  const std::optional<QColor> c = run_color_dialog(current_, this);
  if (host_) host_->ColorDialogShown(false);
  if (c && c->isValid()) Choose(*c);
}

void CMFCColorBarEx::keyPressEvent(QKeyEvent* e) {
  // Escape closes the palette without a colour.
  if (e->key() == Qt::Key_Escape) {
    if (QWidget* w = window(); w && w != this) w->close();
    e->accept();
    return;
  }
  QFrame::keyPressEvent(e);
}

CMFCColorPopupMenuEx::CMFCColorPopupMenuEx(const std::vector<QColor>& colors, QColor current, QColor automatic,
                                           int columns, QWidget* parent)
    : QFrame(parent, Qt::Popup) {
  // The popup frees itself when closed, be it by a choice, Escape or a click outside, so its
  // opener must not use it afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  bar_ = new CMFCColorBarEx(colors, current, automatic, columns, this);
  v->addWidget(bar_);
}

// ---- the button ------------------------------------------------------------------------------------

CColorButton::CColorButton(QColor automatic, int columns, QWidget* parent)
    : QToolButton(parent), automatic_(automatic), color_(automatic), columns_(columns) {
  setPopupMode(QToolButton::DelayedPopup);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  connect(this, &QToolButton::clicked, this, [this] { OpenPopup(); });
  Paint();
}

// Does not call changed; only a pick in the popup does, so code can set the colour without setting
// off its own handler.
void CColorButton::set_color(QColor c) {
  color_ = c;
  Paint();
}

void CColorButton::Paint() {
  // The picture is twice as wide as it is high: a font height of 16 gives 18 here and a pixmap of
  // 36 by 18.
  const int h = fontMetrics().height() + 2;
  QPixmap pm(h * 2, h);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(palette().color(QPalette::WindowText));
  p.setBrush(color_);
  p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
  // Without this the button would fit the picture to its style's default icon size.
  setIconSize(pm.size());
  setIcon(QIcon(pm));
}

void CColorButton::OpenPopup() {
  // A click while the popup is open closes it instead of opening a second one.
  if (popup_) {
    popup_->close();
    popup_ = nullptr;
    return;
  }
  // The standard palette is filled in at the first opening, and only when no colours were given.
  if (colors_.empty()) colors_ = default_palette();
  popup_ = new CMFCColorPopupMenuEx(colors_, color_, automatic_, columns_, this);
  popup_->bar()->chosen = [this](QColor c) {
    // The button is updated first, so a changed handler that reads its colour sees the new one.
    set_color(c);
    if (changed) changed(c);
  };
  popup_->move(mapToGlobal(QPoint(0, height())));
  popup_->show();
  // With the focus on the bar, its keyPressEvent receives Escape.
  popup_->bar()->setFocus();
}

// ---- the focus edit --------------------------------------------------------------------------------

void CFocusEdit::Tell() {
  // Stops at the first ancestor that is a ui::Window, so outer windows are not told; without such
  // an ancestor nothing is posted.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* win = dynamic_cast<ui::Window*>(w)) {
      ui::PostMessage(win->hwnd(), msg::kFocusEditCommit);
      return;
    }
}

// QLineEdit goes first, so its own editingFinished signal comes before the message.
void CFocusEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  Tell();
}

void CFocusEdit::keyPressEvent(QKeyEvent* e) {
  // The key is consumed here: QLineEdit does not emit returnPressed and a dialog's default button
  // is not pressed. The focus stays, so leaving the edit later posts the message again.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    Tell();
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

}  // namespace kapp
