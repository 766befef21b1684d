#include "platform/ui/dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QValidator>
#include <initializer_list>

#include "platform/ui/message_box.h"
#include "platform/ui/spin_text.h"

namespace ui {

namespace {
Dialog::ModalRunner& runner() {
  static Dialog::ModalRunner r;
  return r;
}
QString q(const char16_t* s) { return s ? QString::fromUtf16(s) : QString(); }

constexpr const char* kKeepsTypedText = "ui_keeps_typed_text";
constexpr const char* kChecksOwnText = "ui_checks_own_text";

QLineEdit* spin_line(const QAbstractSpinBox* s) { return s->findChild<QLineEdit*>(); }

bool spin_takes_text(const QAbstractSpinBox* s) {
  QLineEdit* line = spin_line(s);
  if (!line) return true;
  QString text = line->displayText();
  int pos = line->cursorPosition();
  return s->validate(text, pos) == QValidator::Acceptable;
}

// Qt's spin box puts its last good number back on Return and on losing the focus; a dialog then
// closes with a number nobody typed. This one lets the text be until the dialog checks it.
class TypedTextKeeper final : public QObject {
 public:
  explicit TypedTextKeeper(QAbstractSpinBox* spin) : QObject(spin) { spin->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* spin = static_cast<QAbstractSpinBox*>(o);
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !spin_takes_text(spin)) {
        k->ignore();  // on to the dialog's default button, the text as typed
        return true;
      }
    } else if (e->type() == QEvent::FocusOut && !spin_takes_text(spin)) {
      if (QLineEdit* line = spin_line(spin)) QCoreApplication::sendEvent(line, e);  // caret and selection
      spin->update();
      return true;
    }
    return false;
  }
};
// A number typed into a spin box, its prefix and suffix left out, of no more decimals than it shows.
bool reads_as_number(const QAbstractSpinBox* spin, QString text) {
  QString prefix, suffix;
  int decimals = 0;
  if (auto* i = qobject_cast<const QSpinBox*>(spin)) {
    prefix = i->prefix();
    suffix = i->suffix();
  } else if (auto* d = qobject_cast<const QDoubleSpinBox*>(spin)) {
    prefix = d->prefix();
    suffix = d->suffix();
    decimals = d->decimals();
  } else {
    return false;
  }
  if (!prefix.isEmpty() && text.startsWith(prefix)) text.remove(0, prefix.size());
  if (!suffix.isEmpty() && text.endsWith(suffix)) text.chop(suffix.size());
  text = text.trimmed();
  const QLocale locale = spin->locale();
  bool ok = false;
  if (decimals == 0) {
    locale.toLongLong(text, &ok);
    if (!ok) text.toLongLong(&ok);
    return ok;
  }
  locale.toDouble(text, &ok);
  if (!ok) return false;
  const qsizetype point = text.indexOf(locale.decimalPoint());
  return point < 0 || text.size() - point - 1 <= decimals;
}

// Qt's spin box refuses the keystroke that takes its number past the range: 145 typed into a box
// of 4..144 stays 14 without a word. This one lets a number past the range be typed, so the
// dialog's check refuses it with the range; what is no number is still refused as before.
class TypedNumberValidator final : public QValidator {
 public:
  TypedNumberValidator(QAbstractSpinBox* spin, const QValidator* own) : QValidator(spin), spin_(spin), own_(own) {}
  State validate(QString& input, int& pos) const override {
    const State s = own_ ? own_->validate(input, pos) : spin_->validate(input, pos);
    return s == Invalid && reads_as_number(spin_, input) ? Intermediate : s;
  }
  void fixup(QString& input) const override {
    if (own_) own_->fixup(input);
  }

 private:
  QAbstractSpinBox* spin_;
  QPointer<const QValidator> own_;  // the spin box's own, which adds its prefix and suffix
};
}  // namespace

void keep_typed_text(QAbstractSpinBox* spin) {
  if (!spin || spin->property(kKeepsTypedText).toBool()) return;
  spin->setProperty(kKeepsTypedText, true);
  new TypedTextKeeper(spin);
  if (QLineEdit* line = spin_line(spin)) line->setValidator(new TypedNumberValidator(spin, line->validator()));
}

Dialog::ModalRunner Dialog::set_modal_runner(ModalRunner r) {
  ModalRunner old = std::move(runner());
  runner() = std::move(r);
  return old;
}

Dialog::Dialog(const DialogTemplate& tmpl, QWidget* parent) : QDialog(parent), Window(this), tmpl_(tmpl) { build(); }

Dialog::~Dialog() = default;

void Dialog::build() {
  // A dialog closes but is neither made an icon nor filled to the screen.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(q(tmpl_.caption));
  setObjectName(q(tmpl_.name));
  auto* grid = new QGridLayout(this);
  for (const ControlSpec& c : tmpl_.controls) {
    QWidget* w = nullptr;
    const QString text = q(c.text);
    const int id = c.id;
    switch (c.kind) {
      case ControlKind::label: w = new QLabel(text, this); break;
      case ControlKind::group: w = new QGroupBox(text, this); break;
      case ControlKind::edit: {
        auto* e = new QLineEdit(text, this);
        connect(e, &QLineEdit::textChanged, this, [this, id] { notify(id, EN_CHANGE); });
        w = e;
        break;
      }
      case ControlKind::button:
      case ControlKind::default_button: {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        b->setDefault(c.kind == ControlKind::default_button);
        connect(b, &QPushButton::clicked, this, [this, id] { notify(id, BN_CLICKED); });
        w = b;
        break;
      }
      case ControlKind::check: {
        auto* b = new QCheckBox(text, this);
        connect(b, &QCheckBox::clicked, this, [this, id] { notify(id, BN_CLICKED); });
        w = b;
        break;
      }
      case ControlKind::radio: {
        auto* b = new QRadioButton(text, this);
        connect(b, &QRadioButton::clicked, this, [this, id] { notify(id, BN_CLICKED); });
        w = b;
        break;
      }
      case ControlKind::combo:
      case ControlKind::combo_edit: {
        auto* cb = new QComboBox(this);
        cb->setEditable(c.kind == ControlKind::combo_edit);
        connect(cb, &QComboBox::currentIndexChanged, this, [this, id] { notify(id, CBN_SELCHANGE); });
        w = cb;
        break;
      }
      case ControlKind::progress: w = new QProgressBar(this); break;
      case ControlKind::slider: {
        auto* s = new QSlider(Qt::Horizontal, this);
        s->setTickPosition(QSlider::TicksBelow);
        connect(s, &QSlider::valueChanged, this, [this, id] { notify(id, TB_POSITION); });
        connect(s, &QSlider::sliderReleased, this, [this, id] { notify(id, TB_RELEASED); });
        w = s;
        break;
      }
      case ControlKind::spin: {
        auto* s = new QSpinBox(this);
        keep_typed_text(s);  // before the dialog's own filters, which see the keys first
        connect(s, &QSpinBox::valueChanged, this, [this, id] { notify(id, SPN_CHANGE); });
        // Its text as typed, also one it cannot take yet, as the edit beside an up-down control.
        if (auto* line = spin_line(s))
          connect(line, &QLineEdit::textEdited, this, [this, id] { notify(id, EN_CHANGE); });
        w = s;
        break;
      }
    }
    w->setProperty("ui_control_id", id);
    w->setObjectName(QString::number(id));
    grid->addWidget(w, c.row, c.column, c.row_span, c.column_span);
    controls_.emplace(id, w);
    in_order_.push_back(w);
  }
  // A group spanning rows holds the controls of the cells below its title row.
  for (std::size_t k = 0; k < tmpl_.controls.size(); ++k) {
    const ControlSpec& g = tmpl_.controls[k];
    if (g.kind != ControlKind::group || g.row_span < 2) continue;
    // By position, as below: groups and labels share the id -1.
    auto* box = qobject_cast<QGroupBox*>(in_order_[k].data());
    if (!box) continue;
    auto* inner = new QGridLayout(box);
    for (std::size_t i = 0; i < tmpl_.controls.size(); ++i) {
      const ControlSpec& c = tmpl_.controls[i];
      if (&c == &g || c.row <= g.row || c.row >= g.row + g.row_span || c.column < g.column ||
          c.column >= g.column + g.column_span)
        continue;
      QWidget* w = in_order_[i].data();
      grid->removeWidget(w);
      w->setParent(box);
      w->show();  // a new parent hides a widget
      inner->addWidget(w, c.row - g.row - 1, c.column - g.column, c.row_span, c.column_span);
    }
  }
}

void Dialog::notify(int id, std::uint32_t code) {
  if (!initialised_) return;  // texts set while building or initialising report nothing
  SendMessage(hwnd(), WM_COMMAND, make_wparam(static_cast<std::uint32_t>(id), code), 0);
}

bool Dialog::Create() {
  ended_ = false;
  const bool r = OnInitDialog();
  initialised_ = true;
  link_label_mnemonics();
  return r;
}

namespace {
// What took a placeholder's cell: a control set in its place when the dialog initialised (a colour
// button where the template holds an empty label).
QWidget* focusable_in_cell_of(QWidget* placeholder, QLayout* layout) {
  auto* grid = qobject_cast<QGridLayout*>(layout);
  const int at = grid ? grid->indexOf(placeholder) : -1;
  if (at < 0) return nullptr;
  int row = 0, col = 0, rs = 1, cs = 1;
  grid->getItemPosition(at, &row, &col, &rs, &cs);
  for (int i = 0; i < grid->count(); ++i) {
    int r = 0, c = 0, r2 = 1, c2 = 1;
    grid->getItemPosition(i, &r, &c, &r2, &c2);
    QWidget* w = grid->itemAt(i)->widget();
    if (i != at && r == row && c == col && w && w->focusPolicy() != Qt::NoFocus) return w;
  }
  return nullptr;
}
}  // namespace

// A label's mnemonic goes to the control that follows it in the template, as on the desktop the
// templates come from; without a buddy Qt shows the "&" itself. Only a label whose template text
// names an access key has one: a label the dialog fills with data (a file name, a company) shows
// its "&" as it is.
void Dialog::link_label_mnemonics() {
  for (std::size_t i = 0; i + 1 < in_order_.size(); ++i) {
    auto* label = qobject_cast<QLabel*>(in_order_[i].data());
    QWidget* next = in_order_[i + 1].data();
    if (!label || !next || label->buddy() || !label->text().contains(QLatin1Char('&'))) continue;
    const char16_t* own = i < tmpl_.controls.size() ? tmpl_.controls[i].text : nullptr;
    if (!own || std::u16string_view(own).find(u'&') == std::u16string_view::npos) continue;
    // In a rich text (a link) "&" starts an entity, never an access key.
    if (Qt::mightBeRichText(label->text())) continue;
    if (next->focusPolicy() == Qt::NoFocus) {
      QWidget* inner = nullptr;
      for (QWidget* w : next->findChildren<QWidget*>())
        if (w->focusPolicy() != Qt::NoFocus) {
          inner = w;
          break;
        }
      next = inner ? inner : focusable_in_cell_of(next, layout());
    }
    if (next) label->setBuddy(next);
  }
}

int Dialog::DoModal() {
  Create();
  if (ended_) return result_code_;
  if (runner()) {
    // A copy runs: a runner that sets another for a nested dialog replaces (destroys) the stored one.
    const ModalRunner run = runner();
    run(*this);
    if (!ended_) EndDialog(static_cast<int>(IDCANCEL));
    return result_code_;
  }
  setModal(true);
  exec();
  if (!ended_) EndDialog(static_cast<int>(IDCANCEL));
  return result_code_;
}

void Dialog::EndDialog(int code) {
  result_code_ = code;
  ended_ = true;
  if (isVisible()) done(code);
}

bool Dialog::OnInitDialog() {
  TranslateDialog();
  return true;
}

void Dialog::TranslateDialog() {
  if (!tmpl_.name) return;
  if (const std::optional<DialogTexts> texts = translated_dialog_texts(tmpl_.name)) apply_texts(*texts);
}

void Dialog::showEvent(QShowEvent* e) {
  // Wide enough for its whole title beside the title bar's icon and buttons: window managers draw
  // the title in bold and may add minimise and maximise beside the close button.
  QFont bold = font();
  bold.setBold(true);
  const int title = QFontMetrics(bold).horizontalAdvance(windowTitle()) + 4 * fontMetrics().height() + 48;
  if (width() < title) resize(title, height());
  QDialog::showEvent(e);
}

void Dialog::OnOK() { EndDialog(static_cast<int>(IDOK)); }
void Dialog::OnCancel() { EndDialog(static_cast<int>(IDCANCEL)); }

void Dialog::reject() { SendMessage(hwnd(), WM_COMMAND, make_wparam(IDCANCEL, BN_CLICKED), 0); }
void Dialog::accept() { SendMessage(hwnd(), WM_COMMAND, make_wparam(IDOK, BN_CLICKED), 0); }

namespace {
// OK and the default button take what the spin boxes hold.
bool takes_numbers(const Dialog& d, int id) {
  if (id == static_cast<int>(IDOK)) return true;
  auto* b = qobject_cast<QPushButton*>(d.control(id));
  return b && b->isDefault();
}
}  // namespace

LRESULT Dialog::default_proc(Message& m) {
  if (m.id != WM_COMMAND) return Window::default_proc(m);
  const std::uint32_t id = loword(m.wParam), code = hiword(m.wParam);
  if (code == BN_CLICKED && takes_numbers(*this, static_cast<int>(id)) && !check_spin_texts(*this)) return 0;
  if (OnCmdMsg(id, code)) return 0;
  if (code == BN_CLICKED && id == IDOK) OnOK();
  else if (code == BN_CLICKED && id == IDCANCEL) OnCancel();
  return 0;
}

QWidget* Dialog::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

QString Dialog::GetDlgItemText(int id) const {
  QWidget* w = control(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* s = qobject_cast<QSpinBox*>(w)) return s->text();
  return {};
}

void Dialog::SetDlgItemText(int id, const QString& text) {
  QWidget* w = control(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(text);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
  else if (auto* c = qobject_cast<QComboBox*>(w)) c->setEditText(text);
  else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
  else if (auto* s = qobject_cast<QSpinBox*>(w)) {
    // As into the edit beside an up-down control: the text as given, checked when it is read.
    if (auto* line = spin_line(s)) line->setText(text);
  }
}

void Dialog::EnableControl(int id, bool on) {
  if (QWidget* w = control(id)) w->setEnabled(on);
}
bool Dialog::IsControlEnabled(int id) const {
  QWidget* w = control(id);
  return w && w->isEnabled();
}
void Dialog::CheckDlgButton(int id, bool on) {
  if (auto* b = qobject_cast<QAbstractButton*>(control(id))) {
    b->setCheckable(true);
    b->setChecked(on);
  }
}
bool Dialog::IsDlgButtonChecked(int id) const {
  auto* b = qobject_cast<QAbstractButton*>(control(id));
  return b && b->isChecked();
}
void Dialog::SetRange(int id, int min, int max) {
  QWidget* w = control(id);
  const QSignalBlocker block(w);
  if (auto* s = qobject_cast<QSlider*>(w)) s->setRange(min, max);
  else if (auto* b = qobject_cast<QSpinBox*>(w)) b->setRange(min, max);
}
void Dialog::SetPos(int id, int pos) {
  QWidget* w = control(id);
  const QSignalBlocker block(w);
  if (auto* s = qobject_cast<QSlider*>(w)) s->setValue(pos);
  else if (auto* b = qobject_cast<QSpinBox*>(w)) b->setValue(pos);
}
int Dialog::GetPos(int id) const {
  QWidget* w = control(id);
  if (auto* s = qobject_cast<QSlider*>(w)) return s->value();
  if (auto* b = qobject_cast<QSpinBox*>(w)) return b->value();
  return 0;
}
void Dialog::FocusControl(int id) {
  QWidget* w = control(id);
  if (!w) return;
  w->setFocus(Qt::OtherFocusReason);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
}
void Dialog::ClickButton(int id) {
  if (auto* b = qobject_cast<QAbstractButton*>(control(id))) {
    if (b->isEnabled()) b->click();
  } else if (id == static_cast<int>(IDOK) || id == static_cast<int>(IDCANCEL)) {
    SendMessage(hwnd(), WM_COMMAND, make_wparam(static_cast<std::uint32_t>(id), BN_CLICKED), 0);
  }
}

void Dialog::FailValidation(int id, const char16_t* key, std::uint32_t icon_flags) {
  FocusControl(id);
  MessageBox(key ? translated_text(key) : QString(), MB_OK | icon_flags, this);
}

void Dialog::FailValidationText(int id, const QString& text, std::uint32_t icon_flags) {
  FocusControl(id);
  MessageBox(text, MB_OK | icon_flags, this);
}

namespace {
// Fills the %d places in order; a translation is outside text, so it never reaches printf.
QString fill_ints(QString text, std::initializer_list<int> values) {
  for (int v : values) {
    const qsizetype at = text.indexOf(QLatin1String("%d"));
    if (at < 0) break;
    text.replace(at, 2, QString::number(v));
  }
  return text;
}
}  // namespace

bool Dialog::GetDlgItemInt(int id, int& value, int min, int max, std::uint32_t icon_flags) {
  bool ok = false;
  const qlonglong v = GetDlgItemText(id).trimmed().toLongLong(&ok);
  if (!ok) {
    FailValidation(id, u"ids_integerinvalid", icon_flags);
    return false;
  }
  if (v < min || v > max) {
    FailValidationText(id, fill_ints(translated_text(u"ids_outofrange"), {min, max}), icon_flags);
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

void check_text_in_dialog(QAbstractSpinBox* spin) {
  if (spin) spin->setProperty(kChecksOwnText, true);
}

QAbstractSpinBox* first_untaken_spin(const Dialog& dialog) {
  for (QAbstractSpinBox* s : dialog.findChildren<QAbstractSpinBox*>()) {
    if ((!qobject_cast<QSpinBox*>(s) && !qobject_cast<QDoubleSpinBox*>(s)) || s->property(kChecksOwnText).toBool())
      continue;
    const Dialog* owner = nullptr;
    for (QWidget* p = s->parentWidget(); p && !owner; p = p->parentWidget()) owner = dynamic_cast<Dialog*>(p);
    if (owner != &dialog || !s->isVisibleTo(&dialog) || !s->isEnabled() || s->isReadOnly()) continue;
    if (!spin_takes_text(s)) return s;
  }
  return nullptr;
}

bool check_spin_texts(Dialog& dialog, std::uint32_t icon_flags) {
  QAbstractSpinBox* s = first_untaken_spin(dialog);
  if (!s) return true;
  QString text;
  if (auto* i = qobject_cast<QSpinBox*>(s)) {
    const QString typed = i->cleanText().trimmed();
    bool number = false;
    i->locale().toLongLong(typed, &number);
    if (!number) typed.toLongLong(&number);
    text = number ? fill_ints(translated_text(u"ids_outofrange"), {i->minimum(), i->maximum()})
                  : translated_text(u"ids_integerinvalid");
  } else if (auto* d = qobject_cast<QDoubleSpinBox*>(s)) {
    text = translated_text(u"ids_realminmax").arg(d->textFromValue(d->minimum()), d->textFromValue(d->maximum()));
  }
  s->setFocus(Qt::OtherFocusReason);
  s->selectAll();
  MessageBox(text, MB_OK | icon_flags, &dialog);
  return false;
}

void Dialog::apply_texts(const DialogTexts& texts) {
  if (!texts.caption.empty()) setWindowTitle(QString::fromStdU16String(texts.caption));
  for (const auto& [id, text] : texts.controls)
    if (!text.empty() && control(id)) SetDlgItemText(id, QString::fromStdU16String(text));
}

void Dialog::replace_control_text(const QString& text, const QString& translation) {
  if (translation.isEmpty()) return;
  for (const auto& [id, w] : controls_)
    if (GetDlgItemText(id) == text) SetDlgItemText(id, translation);
}

}  // namespace ui
