/*
 * Runs the dye editor on three pieces of state: the combo box holds the sorted names, records_ the
 * stored values, and edited_ a working copy of the dye at current_. Edits, spins, the hue slider
 * and the swatch change edited_ and set modified_; Store copies it into records_ and writes the
 * whole file, while PutStoredBack drops the changes. ShowCurrentDye carries the state to the
 * controls and raises setting_ meanwhile, so that the handlers do not take its updates for the
 * user's. Anything that moves current_ must first settle pending changes, because Store and
 * PutStoredBack work on the record current_ points to.
 */
#include "analysis/composite/dye_list_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QSlider>

#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kanalysis {

using namespace dye_ids;

namespace {

// Grid rows 3 and 4, the second column of row 5 and the last column of rows 1 and 2 are left free
// here: the constructor puts the gradient, the hue slider, the swatch and the two spins there.
constexpr ui::ControlSpec kControls[] = {
    {-1, ui::ControlKind::label, u"&Name:", 0, 0},
    {kName, ui::ControlKind::combo, u"", 0, 1, 1, 3},
    {-1, ui::ControlKind::label, u"E&xtraction Wavelength:", 1, 0},
    {kExcitation, ui::ControlKind::edit, u"", 1, 1, 1, 2},
    {-1, ui::ControlKind::label, u"E&mission Wavelength:", 2, 0},
    {kEmission, ui::ControlKind::edit, u"", 2, 1, 1, 2},
    {-1, ui::ControlKind::label, u"Color:", 5, 0},
    {kText, ui::ControlKind::label, u"", 5, 2, 1, 2},
    {kNew, ui::ControlKind::button, u"Ne&w...", 6, 0},
    {kDelete, ui::ControlKind::button, u"&Delete", 6, 1},
    {kSave, ui::ControlKind::button, u"&Save", 6, 2, 1, 2},
    {kReset, ui::ControlKind::button, u"&Reset", 7, 0},
    {kReloadAll, ui::ControlKind::button, u"Reload &All", 7, 1},
    {1, ui::ControlKind::default_button, u"&Close", 7, 2, 1, 2},
};
constexpr ui::DialogTemplate kDialog{132, u"IDD_DIALOG_DYE_LIST", u"Edit Dye List", kControls};

constexpr ui::ControlSpec kNewControls[] = {
    {kNewName, ui::ControlKind::edit, u"", 0, 0, 1, 2},
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kNewDye{133, u"IDD_DIALOG_NEW_DYE", u"New Dye", kNewControls};

// Asks for the name of a new dye. The member carries the proposal in and the typed text out;
// whether the text is acceptable is checked by OnNew.
class CDialogNewDye : public ui::Dialog {
 public:
  explicit CDialogNewDye(QString proposed, QWidget* parent) : ui::Dialog(kNewDye, parent), name(std::move(proposed)) {}
  QString name;

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    SetDlgItemText(kNewName, name);
    FocusControl(kNewName);
    return true;
  }
  void OnOK() override {
    // The text is fetched before the base class ends the dialog, so the caller can read it from
    // the member afterwards.
    name = GetDlgItemText(kNewName);
    ui::Dialog::OnOK();
  }
};

int ask(const char16_t* key, std::uint32_t buttons, QWidget* owner) {
  return ui::MessageBox(ui::translated_text(key), buttons | ui::MB_ICONQUESTION, owner);
}

// "ids_intminmax" with the wavelength limits.
QString range_text() {
  QString t = ui::translated_text(u"ids_intminmax");
  // Each round fills the first placeholder still present, so the lower limit lands in the first
  // and the upper limit in the second. A text without placeholders stays as it is.
  for (int v : {kWavelengthMin, kWavelengthMax})
    if (const int at = t.indexOf(QLatin1String("%d")); at >= 0) t.replace(at, 2, QString::number(v));
  return t;
}

}  // namespace

int& CDialogDyeList::new_dye_counter() {
  static int counter = 0;
  return counter;
}

CDialogDyeList::CDialogDyeList(QWidget* parent) : ui::Dialog(kDialog, parent) {
  auto* grid = static_cast<QGridLayout*>(layout());
  // Both arrays and spins_ share one order, excitation then emission; ShowCurrentDye relies on it
  // when it sets the spins.
  const int edits[2] = {kExcitation, kEmission}, spin_ids[2] = {kExcitationSpin, kEmissionSpin};
  for (int i = 0; i < 2; ++i) {
    // A spin is a scroll bar without a body: its arrows step the wavelength.
    auto* s = new QScrollBar(Qt::Vertical, this);
    s->setObjectName(QString::number(spin_ids[i]));
    // The range is set before the signal is connected: it moves the value from 0 to 300, which
    // OnSpin would otherwise record as a change by the user.
    s->setRange(kWavelengthMin, kWavelengthMax);
    // A vertical scroll bar has its minimum at the top; inverted, the larger wavelengths are at
    // the top.
    s->setInvertedAppearance(true);
    s->setFixedHeight(control(edits[i])->sizeHint().height());
    grid->addWidget(s, 1 + i, 3, Qt::AlignLeft);
    spins_[i] = s;
    connect(s, &QScrollBar::valueChanged, this, [this, id = spin_ids[i]](int v) { OnSpin(id, v); });
    // The filter reports when the edit loses the focus, the moment at which its text is checked
    // and taken over.
    control(edits[i])->installEventFilter(this);
  }
  gradient_ = new CGradient(this);
  gradient_->setObjectName(QString::number(kGradient));
  grid->addWidget(gradient_, 3, 0, 1, 4);
  hue_ = new QSlider(Qt::Horizontal, this);
  hue_->setObjectName(QString::number(kHue));
  hue_->setRange(0, 359);
  grid->addWidget(hue_, 4, 0, 1, 4);
  connect(hue_, &QSlider::valueChanged, this, [this](int v) {
    // ShowCurrentDye also moves the slider, to the nearest hue; without this test that would
    // replace the dye's own colour by the table's.
    if (!setting_) OnHue(v);
  });
  swatch_ = new CExtraColorButton(this);
  swatch_->setObjectName(QString::number(kSwatch));
  grid->addWidget(swatch_, 5, 1);
  connect(swatch_, &QPushButton::clicked, this, [this] { OnSwatch(); });
}

// Handles the controls of the template; the spins, the slider and the swatch are connected in the
// constructor instead.
const ui::CommandTable CDialogDyeList::kTable(
    &ui::Dialog::kCommands, {
                                ui::on_notify(kName, ui::CBN_SELCHANGE, &CDialogDyeList::OnNameChanged),
                                ui::on_notify(kExcitation, ui::EN_CHANGE, &CDialogDyeList::OnEditChanged),
                                ui::on_notify(kEmission, ui::EN_CHANGE, &CDialogDyeList::OnEditChanged),
                                ui::on_command(kNew, &CDialogDyeList::OnNew),
                                ui::on_command(kDelete, &CDialogDyeList::OnDelete),
                                ui::on_command(kSave, &CDialogDyeList::OnSave),
                                ui::on_command(kReset, &CDialogDyeList::OnReset),
                                ui::on_command(kReloadAll, &CDialogDyeList::OnReloadAll),
                            });

// The event is passed on to the base class in each case, so the edit still handles its own loss of
// focus.
bool CDialogDyeList::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::FocusOut) {
    if (o == control(kExcitation)) OnEditLeft(kExcitation);
    else if (o == control(kEmission)) OnEditLeft(kEmission);
  }
  return ui::Dialog::eventFilter(o, e);
}

// The combo box is sorted and records_ is not, so an entry carries its record's index as item
// data. With "Zed" read before "Abc", entry 0 is "Abc" and maps to record 1. An entry outside the
// list gives -1, which callers test before indexing.
int CDialogDyeList::record_of(int entry) const {
  auto* combo = control_as<QComboBox>(kName);
  return entry >= 0 && entry < combo->count() ? combo->itemData(entry).toInt() : -1;
}

bool CDialogDyeList::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // Set before ShowCurrentDye, which leaves Save and Reset alone until then. If no file could be
  // read, current_ remains -1 and the default values are shown.
  initialised_ = true;
  ReadDyeFile(false);
  ShowCurrentDye();
  return true;
}

// Replaces names, records and header together, and only after a file was read: on failure the
// present list stays and the user is told.
bool CDialogDyeList::ReadDyeFile(bool delivered) {
  std::optional<DyeFile> f = kanalysis::ReadDyeFile(delivered, true);
  if (!f) {
    ui::MessageBox(ui::translated_text(u"ids_extraopenfail"), ui::MB_OK, this);
    return false;
  }
  auto* combo = control_as<QComboBox>(kName);
  setting_ = true;
  {
    // Clearing and filling the combo box changes its selection; unblocked, those signals could
    // reach OnNameChanged while the records are incomplete.
    const QSignalBlocker block(combo);
    combo->clear();
    records_.clear();
    header_ = f->header;
    for (const Dye& d : f->dyes) {
      const QString name = QString::fromStdU16String(d.name);
      // A sorted list: letter case does not count.
      int at = 0;
      while (at < combo->count() && combo->itemText(at).compare(name, Qt::CaseInsensitive) <= 0) ++at;
      // The item data is the index the record gets on the next line, so the insertion has to come
      // before the push_back.
      combo->insertItem(at, name, static_cast<int>(records_.size()));
      records_.push_back(d.record);
    }
  }
  if (!records_.empty()) {
    current_ = 0;
    // Entry 0 is the first dye by name, which need not be the first in the file.
    edited_ = records_[static_cast<std::size_t>(record_of(0))];
    modified_ = false;
  }
  setting_ = false;
  return true;
}

// The names live in the combo box alone, so the file is written in its sorted order, with the
// records looked up through the item data. Values still in edited_ are not included; Store puts
// them into records_ first.
void CDialogDyeList::WriteDyeFile() {
  DyeFile f;
  f.header = header_;
  auto* combo = control_as<QComboBox>(kName);
  for (int i = 0; i < combo->count(); ++i)
    f.dyes.push_back({combo->itemText(i).toStdU16String(), records_[static_cast<std::size_t>(record_of(i))]});
  if (!WriteUserDyeFile(f)) ui::MessageBox(ui::translated_text(u"ids_extraopenfail"), ui::MB_OK, this);
}

void CDialogDyeList::ShowCurrentDye() {
  const std::uint32_t c = static_cast<std::uint32_t>(edited_.color);
  setting_ = true;
  // A colour chosen freely need not lie on the hue circle, so the slider shows the closest
  // position while edited_ keeps the exact colour.
  hue_->setValue(NearestHueIndex(gradient_->FillHueTable(), c));
  swatch_->SetColor(c, false);
  SetDlgItemText(kText, ComponentText(c));
  if (initialised_) {
    EnableControl(kSave, modified_);
    EnableControl(kReset, modified_);
  }
  SetDlgItemText(kExcitation, QString::number(edited_.excitation));
  SetDlgItemText(kEmission, QString::number(edited_.emission));
  spins_[0]->setValue(edited_.excitation);
  spins_[1]->setValue(edited_.emission);
  auto* combo = control_as<QComboBox>(kName);
  {
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(current_);
  }
  // OnEditChanged does not look at setting_ and enables both buttons when a text changes, so their
  // state is set again after the edits were filled.
  if (initialised_) {
    EnableControl(kSave, modified_);
    EnableControl(kReset, modified_);
  }
  setting_ = false;
}

// Takes the excitation, then the emission, and stops at the first that is not a whole number in
// 300..800; empty text fails too. A value taken before the failure stays in edited_, and modified_
// is left to the caller.
bool CDialogDyeList::ReadControls() {
  for (auto [id, field] : {std::pair{kExcitation, &edited_.excitation}, std::pair{kEmission, &edited_.emission}}) {
    bool ok = false;
    const int v = GetDlgItemText(id).trimmed().toInt(&ok);
    if (!ok || v < kWavelengthMin || v > kWavelengthMax) {
      FailValidationText(id, range_text(), ui::MB_ICONWARNING);
      return false;
    }
    *field = v;
  }
  return true;
}

void CDialogDyeList::Store() {
  const int r = record_of(current_);
  if (r < 0) return;
  records_[static_cast<std::size_t>(r)] = edited_;
  WriteDyeFile();
  modified_ = false;
}

// Leaves modified_ alone; callers clear it themselves. Without a current dye the edited values
// stay.
void CDialogDyeList::PutStoredBack() {
  const int r = record_of(current_);
  if (r >= 0) edited_ = records_[static_cast<std::size_t>(r)];
}

void CDialogDyeList::OnNameChanged() {
  auto* combo = control_as<QComboBox>(kName);
  const int now = combo->currentIndex();
  // The combo box already shows the new entry while current_ still names the old one, so choosing
  // the same dye again ends here.
  if (now == current_) return;
  ReadControls();
  if (modified_) {
    modified_ = false;
    const int a = ask(u"ids_extrasaveit", ui::MB_YESNOCANCEL, this);
    if (a == ui::IDCANCEL_ANSWER) {
      modified_ = true;
      const QSignalBlocker block(combo);
      // Cancel returns to the old dye: modified_ is raised again and the combo box goes back
      // without a further notification.
      combo->setCurrentIndex(current_);
      return;
    }
    // Has to run before current_ moves, or the changes would be stored under the newly chosen dye.
    if (a == ui::IDYES) Store();
  }
  current_ = now;
  PutStoredBack();
  ShowCurrentDye();
}

void CDialogDyeList::OnEditLeft(int id) {
  // The message box of a bad value takes the focus from the edit again: that is not the user
  // leaving it, and telling once is enough.
  if (setting_ || leaving_) return;
  leaving_ = true;
  int& field = id == kExcitation ? edited_.excitation : edited_.emission;
  // The value to return to if the text is bad, clamped so that the restored number lies within the
  // limits.
  const int before = std::clamp(field, kWavelengthMin, kWavelengthMax);
  if (ReadControls()) {
    // Passing through the edit without a change must not mark the dye: 546 left as 546 does
    // nothing, 546 changed to 560 does.
    if (field != before) modified_ = true;
  } else {
    field = before;
  }
  ShowCurrentDye();
  leaving_ = false;
}

// Runs while the user types, when the text may be a mere beginning such as "5" for 560. So it just
// enables the buttons; the number is read when the edit is left.
void CDialogDyeList::OnEditChanged() {
  if (!initialised_) return;
  EnableControl(kSave, true);
  EnableControl(kReset, true);
}

void CDialogDyeList::OnSpin(int id, int value) {
  if (setting_) return;
  // The text and edited_ are updated together, so OnEditLeft finds no difference later; that is
  // why modified_ is set here.
  SetDlgItemText(id == kExcitationSpin ? kExcitation : kEmission, QString::number(value));
  (id == kExcitationSpin ? edited_.excitation : edited_.emission) = value;
  modified_ = true;
}

void CDialogDyeList::OnHue(int pos) {
  // ShowCurrentDye rewrites the edits from edited_, so typed wavelengths are taken over first or
  // they would be lost. OnSave and OnReset begin with the same step.
  ReadControls();
  edited_.color =
      static_cast<std::int32_t>(gradient_->FillHueTable()[static_cast<std::size_t>(std::clamp(pos, 0, 359))]);
  modified_ = true;
  ShowCurrentDye();
}

void CDialogDyeList::OnSwatch() {
  const std::uint32_t c = static_cast<std::uint32_t>(edited_.color);
  const std::optional<QColor> chosen = ui::ChooseColour(this, QColor(red_of(c), green_of(c), blue_of(c)));
  // Cancelling the colour dialog leaves the dye and modified_ unchanged.
  if (!chosen) return;
  edited_.color = static_cast<std::int32_t>(rgb(chosen->red(), chosen->green(), chosen->blue()));
  modified_ = true;
  ShowCurrentDye();
}

void CDialogDyeList::OnNew() {
  auto* combo = control_as<QComboBox>(kName);
  // Pending changes are settled before the selection moves to the new dye: Yes stores them, No
  // restores the stored values.
  if (modified_) {
    ReadControls();
    if (current_ < 0) return;
    if (ask(u"ids_extrasaveit", ui::MB_YESNO, this) == ui::IDYES) Store();
    else PutStoredBack();
    modified_ = false;
    ShowCurrentDye();
  }
  for (;;) {
    // The counter goes up for each dialog shown, also after a refused or cancelled one: "New Dye
    // 1" refused is followed by "New Dye 2".
    CDialogNewDye dlg(QStringLiteral("New Dye %1").arg(++new_dye_counter()), this);
    if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
    const QString name = dlg.name;
    if (!DyeNameAllowed(name.toStdU16String())) {
      ui::MessageBox(ui::translated_text(u"ids_extranameempty"), ui::MB_OK, this);
      continue;
    }
    // QString counts UTF-16 units, as the parser does when it cuts names, so a name accepted here
    // is not shortened when read back.
    if (name.size() > static_cast<int>(kDyeNameMax)) {
      ui::MessageBox(ui::translated_text(u"ids_extranametoolong"), ui::MB_OK, this);
      continue;
    }
    bool exists = false;
    // Letter case is ignored, as in the sorting, so "dapi" is refused beside "DAPI".
    for (int i = 0; i < combo->count(); ++i) exists |= combo->itemText(i).compare(name, Qt::CaseInsensitive) == 0;
    if (exists) {
      ui::MessageBox(ui::translated_text(u"ids_extradyeexist"), ui::MB_OK, this);
      continue;
    }
    int at = 0;
    while (at < combo->count() && combo->itemText(at).compare(name, Qt::CaseInsensitive) <= 0) ++at;
    {
      const QSignalBlocker block(combo);
      combo->insertItem(at, name, static_cast<int>(records_.size()));
    }
    records_.push_back(DyeRecord{546, 647, 255});
    current_ = at;
    edited_ = records_.back();
    // The new dye goes to the file at once, without waiting for Save.
    WriteDyeFile();
    modified_ = false;
    ShowCurrentDye();
    return;
  }
}

void CDialogDyeList::OnDelete() {
  ReadControls();
  auto* combo = control_as<QComboBox>(kName);
  if (current_ < 0 || ask(u"ids_extradeleteitem", ui::MB_YESNO, this) != ui::IDYES) return;
  const int removed = record_of(current_);
  records_.erase(records_.begin() + removed);
  {
    const QSignalBlocker block(combo);
    combo->removeItem(current_);
    // Erasing a record moves the later ones down by one, so higher indices follow: after removing
    // record 2, an entry holding 5 holds 4 and one holding 1 keeps it.
    for (int i = 0; i < combo->count(); ++i)
      if (combo->itemData(i).toInt() > removed) combo->setItemData(i, combo->itemData(i).toInt() - 1);
  }
  WriteDyeFile();
  modified_ = false;
  if (combo->count() > 0) {
    // The selection stays at the same place and so falls on the next name, or on the new last one:
    // deleting entry 2 of three selects entry 1.
    current_ = std::min(current_, combo->count() - 1);
    PutStoredBack();
  } else {
    current_ = -1;  // the edited values keep the deleted dye's
  }
  ShowCurrentDye();
}

void CDialogDyeList::OnSave() {
  ReadControls();
  // Answering No keeps the changes pending: modified_ stays set and the buttons stay enabled.
  if (current_ >= 0 && modified_ && ask(u"ids_extrasavedata", ui::MB_YESNO, this) == ui::IDYES) Store();
  ShowCurrentDye();
}

void CDialogDyeList::OnReset() {
  ReadControls();
  if (current_ < 0 || !modified_) return;
  PutStoredBack();
  modified_ = false;
  ShowCurrentDye();
}

void CDialogDyeList::OnReloadAll() {
  if (ask(u"ids_extrareloaddata", ui::MB_YESNO, this) != ui::IDYES) return;
  // If the delivered list cannot be read, the user's copy is not touched; otherwise it is
  // replaced, header included.
  if (!ReadDyeFile(true)) return;
  WriteDyeFile();
  ShowCurrentDye();
}

void CDialogDyeList::OnOK() {
  // The values are checked before the question, so bad ones are never offered for storing. The
  // dialog closes whatever the answer.
  if (modified_ && current_ >= 0 && ReadControls() && ask(u"ids_extrasaveit", ui::MB_YESNO, this) == ui::IDYES) Store();
  ui::Dialog::OnOK();
}

bool ShowDyeListDialog() {
  CDialogDyeList dlg;
  return dlg.DoModal() == static_cast<int>(ui::IDOK);
}

}  // namespace kanalysis
