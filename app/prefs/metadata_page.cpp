/*
 * Lists the metadata fields and, in the astronomy edition, the user's own FITS keys, and edits
 * them in a MetadataStore. Each row keeps a number in the Qt::UserRole data of its first item: the
 * address of a built-in entry's key, a user key's position plus one, or kMetadataAddRow. Clicks,
 * double clicks and key presses decode that number to find what to change. Changes go into the
 * store at once, under its mutex, and OnApply then has the store save them. Adding or deleting a
 * key rebuilds the whole list, since positions shift, while other changes refresh a single row.
 */
#include "app/prefs/metadata_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTableWidget>
#include <cmath>
#include <mutex>

#include "app/prefs/preferences_sheet.h"
#include "files/metadata_store.h"
#include "kit/identity.h"
#include "kit/prefs_ids.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/frame.h"
#include "platform/ui/message_box.h"

namespace kapp {

namespace {

QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
QString q(const std::u16string& s) { return QString::fromStdU16String(s); }
// Compares the characters, not the addresses. A null a matches nothing; b must not be null.
bool is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

constexpr int kDescription = 1141;
constexpr int kValueEdit = 1039;
constexpr int kTypeCombo = 1143;
constexpr int kFitsValueEdit = 1041;

constexpr ui::ControlSpec kPageControls[] = {{kDescription, ui::ControlKind::label, u"", 1, 0}};
constexpr ui::DialogTemplate kPage{kMetadataTemplate, u"IDD_METADATA", u"Metadata", kPageControls};

constexpr ui::ControlSpec kEditControls[] = {
    {kValueEdit, ui::ControlKind::edit, u"", 0, 0, 1, 2},
    {ui::IDOK, ui::ControlKind::default_button, u"OK", 1, 0},
    {ui::IDCANCEL, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kEdit{1499, u"IDD_EDIT", u"Edit", kEditControls};

constexpr ui::ControlSpec kAddControls[] = {
    {1, ui::ControlKind::label, u"&FITS:", 0, 0},
    {kValueEdit, ui::ControlKind::edit, u"", 0, 1},
    {2, ui::ControlKind::label, u"(1~8 alphabets or digits, A~Z, a~z, 0~9)", 1, 1},
    {3, ui::ControlKind::label, u"&Type:", 2, 0},
    {kTypeCombo, ui::ControlKind::combo, u"", 2, 1},
    {4, ui::ControlKind::label, u"&Value:", 3, 0},
    {kFitsValueEdit, ui::ControlKind::edit, u"", 3, 1},
    {ui::IDOK, ui::ControlKind::default_button, u"OK", 4, 0},
    {ui::IDCANCEL, ui::ControlKind::button, u"Cancel", 4, 1},
};
constexpr ui::DialogTemplate kAdd{1561, u"IDD_FITSADD", u"Add", kAddControls};

// The whole text must be a number, so "12abc" fails. The output is written even on failure, so
// callers look at the result first.
bool whole_real(const QString& s, double* out) {
  bool ok = false;
  const double v = s.toDouble(&ok);
  if (out) *out = v;
  return ok && std::isfinite(v);  // "nan" and "inf" would reach the FITS header as no number
}
bool whole_int(const QString& s, long long* out) {
  bool ok = false;
  // Base 10 is fixed, so "010" is ten and "0x10" is refused. A number too large for 64 bits fails
  // as well.
  const long long v = s.toLongLong(&ok, 10);
  if (out) *out = v;
  return ok;
}

// The value editor of a field or key.
class CEditDlg : public ui::Dialog {
 public:
  // The type and the limits are kept as bare pointers, so the strings behind them must outlive the
  // dialog.
  CEditDlg(const QString& v, const char16_t* t, const char16_t* lo, const char16_t* hi, QWidget* parent)
      : ui::Dialog(kEdit, parent), value(v), type(t), minimum(lo), maximum(hi) {}
  QString value;
  const char16_t* type;
  const char16_t* minimum;
  const char16_t* maximum;

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    SetDlgItemText(kValueEdit, value);
    return true;
  }
  void OnOK() override {
    const QString v = GetDlgItemText(kValueEdit).trimmed();
    // On failure the dialog neither stores the text nor reaches the base OnOK, so value still
    // holds what it held before.
    if (const char16_t* key = check_metadata_value(v, type, minimum, maximum))
      return FailValidation(kValueEdit, key, ui::MB_ICONERROR);
    value = v;
    ui::Dialog::OnOK();
  }
};

// The dialog that adds a user FITS key.
class CFitsAddDlg : public ui::Dialog {
 public:
  // Only a reference is kept, so the store must outlive the dialog.
  CFitsAddDlg(const MetadataStore& store, QWidget* parent) : ui::Dialog(kAdd, parent), store_(store) {}
  QString keyword, value;
  const char16_t* type = kUserKeyStr;

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    auto* c = control_as<QComboBox>(kTypeCombo);
    // The order matters: OnOK reads index 1 as real and index 2 as int.
    for (const char16_t* k : {u"ids_text", u"ids_real", u"ids_int"}) c->addItem(tr_key(k));
    c->setCurrentIndex(0);
    return true;
  }
  void OnOK() override {
    const int i = control_as<QComboBox>(kTypeCombo)->currentIndex();
    // Every other index, including -1 for no selection, counts as text.
    const char16_t* t = i == 1 ? kUserKeyReal : i == 2 ? kUserKeyInt : kUserKeyStr;
    const QString k = GetDlgItemText(kValueEdit).trimmed(), v = GetDlgItemText(kFitsValueEdit).trimmed();
    bool at_value = false;
    // at_value tells which of the two edit fields the message belongs to.
    if (const char16_t* key = check_new_fits_key(store_, k, v, t, &at_value))
      return FailValidation(at_value ? kFitsValueEdit : kValueEdit, key, ui::MB_ICONERROR);
    keyword = k, value = v, type = t;
    ui::Dialog::OnOK();
  }

 private:
  const MetadataStore& store_;
};

}  // namespace

// Returns null when the value is acceptable, otherwise the string key of the message to show. An
// empty value passes for every type, and a null type turns checking off.
const char16_t* check_metadata_value(const QString& v, const char16_t* type, const char16_t* lo, const char16_t* hi) {
  if (v.isEmpty() || !type) return nullptr;
  if (is(type, u"latitude") || is(type, u"longitude")) {
    double d = 0;
    if (!ParseCoordinate(v.toStdU16String(), &d, is(type, u"latitude"))) return u"ids_inputv";
    double m = 0;
    // The limits are read as plain numbers, although the value itself goes through
    // ParseCoordinate. A limit that is null or does not parse is ignored.
    if ((lo && whole_real(QString::fromUtf16(lo), &m) && d < m) ||
        (hi && whole_real(QString::fromUtf16(hi), &m) && d > m))
      return u"ids_outofrange";
    return nullptr;
  }
  if (is(type, u"real")) {
    double d = 0, m = 0;
    if (!whole_real(v, &d)) return u"ids_inputv";
    // Both limits are inclusive: with "0" and "10", the value "10" passes and "10.5" gives
    // ids_outofrange.
    if ((lo && whole_real(QString::fromUtf16(lo), &m) && d < m) ||
        (hi && whole_real(QString::fromUtf16(hi), &m) && d > m))
      return u"ids_outofrange";
    return nullptr;
  }
  if (is(type, u"int")) {
    long long n = 0, m = 0;
    // A fraction is refused rather than rounded, so "3.5" gives ids_inputv.
    if (!whole_int(v, &n)) return u"ids_inputv";
    if ((lo && whole_int(QString::fromUtf16(lo), &m) && n < m) ||
        (hi && whole_int(QString::fromUtf16(hi), &m) && n > m))
      return u"ids_outofrange";
  }
  // An int within its limits ends here, and so does any type not named above, whose text is
  // accepted unchecked.
  return nullptr;
}

// Returns null for an acceptable key, otherwise the message's string key. The keyword is checked
// before the value, so value_at_fault is true only when the keyword has passed and the value has
// not.
const char16_t* check_new_fits_key(const MetadataStore& store, const QString& k, const QString& v, const char16_t* type,
                                   bool* value_at_fault) {
  *value_at_fault = false;
  bool letters = !k.isEmpty() && k.size() <= 8;
  // The test for codes below 128 is needed because isLetterOrNumber also accepts letters such as
  // é. "GAIN1" passes, while "MY-KEY" fails on the hyphen.
  for (QChar c : k) letters = letters && c.unicode() < 128 && (c.isLetterOrNumber());
  if (!letters) return u"ids_inputv";
  for (const UserFitsKey& u : store.user_keys)
    if (q(u.keyword) == k) return u"ids_fitssame";
  *value_at_fault = true;
  // An empty value is allowed for each type, and a text value is not checked at all.
  if (!v.isEmpty() && is(type, kUserKeyInt) && !whole_int(v, nullptr)) return u"ids_inputv";
  if (!v.isEmpty() && is(type, kUserKeyReal) && !whole_real(v, nullptr)) return u"ids_inputv";
  *value_at_fault = false;
  return nullptr;
}

// ---- the page --------------------------------------------------------------------------------------

CMetadataPage::CMetadataPage(MetadataStore* s) : ui::PropertyPage(kPage), store_(s) { set_title(tr_key(u"ids_meta")); }

// The result can be null; FillList then leaves the list as it is and OnApply skips the saving.
MetadataStore* CMetadataPage::store() const { return store_ ? store_ : metadata_store(); }

// The astronomy edition puts a FITS column in front, which moves the switch one column to the
// right.
int CMetadataPage::enabled_column() const { return IsAstronomyEdition ? 2 : 1; }

bool CMetadataPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  const bool astro = IsAstronomyEdition;
  SetDlgItemText(kDescription, tr_key(astro ? u"ids_metadescascom" : u"ids_metadescmicro"));
  control_as<QLabel>(kDescription)->setWordWrap(true);
  list_ = new QTableWidget(this);
  list_->setObjectName(QStringLiteral("1136"));
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  struct Column {
    const char16_t* key;
    int percent;
  };
  const std::vector<Column> cols =
      astro ? std::vector<Column>{{u"ids_fits", 15},
                                  {u"ids_exif", 20},
                                  {u"ids_en", 10},
                                  {u"ids_value", 50},
                                  {u"ids_desc", 80}}
            : std::vector<Column>{{u"ids_exif", 20}, {u"ids_en", 10}, {u"ids_value", 60}, {u"ids_desc", 80}};
  list_->setColumnCount(static_cast<int>(cols.size()));
  QStringList captions;
  for (const Column& c : cols) captions << tr_key(c.key);
  list_->setHorizontalHeaderLabels(captions);
  const int width = ui::scale96(480, this) - 2 * ui::scale96(3, this);
  // The percentages add up to more than 100 (175 or 170), so the columns together are wider than
  // the base width. With a base of 474, a 15 percent column gets 474 * 15 / 100 = 71.
  for (int i = 0; i < static_cast<int>(cols.size()); ++i)
    list_->setColumnWidth(i, width * cols[std::size_t(i)].percent / 100);
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(list_, 0, 0);
  connect(list_, &QTableWidget::cellClicked, this, [this](int r, int c) { OnClick(r, c); });
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int r, int c) { OnDblClick(r, c); });
  list_->installEventFilter(this);
  // The columns must be set up by now, because FillList creates one item per existing column.
  FillList();
  return true;
}

// A row without a first item, such as row -1 when nothing is current, gives kMetadataAddRow and so
// never points at an entry.
std::uintptr_t CMetadataPage::row_number(int row) const {
  QTableWidgetItem* it = list_ ? list_->item(row, 0) : nullptr;
  return it ? it->data(Qt::UserRole).value<quintptr>() : kMetadataAddRow;
}

void CMetadataPage::FillList() {
  MetadataStore* s = store();
  if (!list_ || !s) return;
  list_->setRowCount(0);
  const bool astro = IsAstronomyEdition;
  auto add_row = [this](std::uintptr_t number) {
    const int r = list_->rowCount();
    list_->insertRow(r);
    for (int c = 0; c < list_->columnCount(); ++c) list_->setItem(r, c, new QTableWidgetItem);
    // The number has to be stored before RefreshRow, which reads it back to learn what the row
    // shows.
    list_->item(r, 0)->setData(Qt::UserRole, QVariant::fromValue<quintptr>(number));
    RefreshRow(r);
  };
  // The row number is the key's address, so that string must stay where it is while the row
  // exists. The other edition lists only entries marked microscope.
  for (const MetadataEntry& e : s->entries)
    if (astro || e.microscope) add_row(reinterpret_cast<std::uintptr_t>(e.key));
  if (!astro) return;
  // Numbers start at 1 because the decoding code requires n > 0 for a user key. At most 254 keys
  // are listed, which gives the numbers 1 to 254.
  for (std::size_t i = 0; i < s->user_keys.size() && i < 254; ++i) add_row(i + 1);
  // This row must stay last, since OnDblClick recognises it by position and not by number.
  add_row(kMetadataAddRow);
}

void CMetadataPage::RefreshRow(int r) {
  MetadataStore* s = store();
  const std::uintptr_t n = row_number(r);
  const bool astro = IsAstronomyEdition;
  const int en = enabled_column();
  auto set = [this, r](int c, const QString& t) {
    list_->item(r, c)->setText(t);
    list_->item(r, c)->setToolTip(t);
  };
  auto set_check = [this, r, en](bool on) {
    list_->item(r, en)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    // Leaving out ItemIsUserCheckable stops the view from toggling the box itself, so the switch
    // changes only through OnClick, together with the store.
    list_->item(r, en)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  };
  // The ranges decide the kind of row: from kMetadataFirstBuiltIn upward the number is an address,
  // from 1 to the count of user keys it is a position, and the rest is the add row.
  if (n >= kMetadataFirstBuiltIn) {
    const MetadataEntry& e = s->Find(reinterpret_cast<const char16_t*>(n));
    // The counter absorbs the extra FITS column: the value lands in column 3 in the astronomy
    // edition and in column 2 otherwise.
    int c = 0;
    if (astro) set(c++, q(e.fits_keyword).trimmed());
    set(c++, q(e.exif_name));
    set_check(e.enabled != 0);
    ++c;
    set(c++, e.value == kMetadataAutoValue ? QStringLiteral("[%1]").arg(tr_key(u"ids_auto")) : q(e.value));
    set(c, e.caption_key.empty() ? QString() : tr_key(e.caption_key.c_str()));
  } else if (n > 0 && n <= s->user_keys.size()) {
    // Row number 3 means user_keys[2]. Fixed columns suffice below, as FillList adds user keys
    // only in the astronomy edition.
    const UserFitsKey& k = s->user_keys[n - 1];
    set(0, q(k.keyword).trimmed());
    set_check(k.enabled != 0);
    set(3, q(k.value));
  } else {
    set(0, QStringLiteral("[%1]").arg(tr_key(u"ids_add")));
    set(4, tr_key(u"ids_fitsadd"));
  }
}

void CMetadataPage::OnClick(int row, int column) {
  MetadataStore* s = store();
  if (column != enabled_column() || row < 0 || row >= list_->rowCount()) return;
  const std::uintptr_t n = row_number(row);
  {
    // The lock covers just the change in the store and is released before the row is redrawn.
    std::lock_guard<std::mutex> lock(s->mutex());
    if (n >= kMetadataFirstBuiltIn) {
      MetadataEntry& e = s->Find(reinterpret_cast<const char16_t*>(n));
      if (!e.key) return;
      e.enabled = e.enabled ? 0 : 1;
    } else if (n > 0 && n <= s->user_keys.size()) {
      s->user_keys[n - 1].enabled = s->user_keys[n - 1].enabled ? 0 : 1;
    } else {
      // The add row has no switch, so a click there neither changes anything nor marks the page
      // modified.
      return;
    }
  }
  RefreshRow(row);
  SetModified();
}

void CMetadataPage::OnDblClick(int row, int column) {
  MetadataStore* s = store();
  if (row < 0 || row >= list_->rowCount()) return;
  const std::uintptr_t n = row_number(row);
  // Tested before the column, so a double click anywhere in the last row opens the add dialog,
  // even in the enabled column.
  if (IsAstronomyEdition && row == list_->rowCount() - 1) {
    CFitsAddDlg d(*s, this);
    if (d.DoModal() != static_cast<int>(ui::IDOK)) return;
    bool added = false;
    {
      // Taken only after the dialog has closed, so the mutex is not held while the user types.
      std::lock_guard<std::mutex> lock(s->mutex());
      added = s->AddUserKey(d.keyword.toStdU16String(), d.value.toStdU16String(), d.type, true);
    }
    // The store can still refuse the key; the list and the modified state then stay as they were.
    if (!added) return;
    SetModified();
    FillList();
    // The add row sits at rowCount() - 1, so this is the last user key listed: row 28 of 30.
    list_->scrollToItem(list_->item(list_->rowCount() - 2, 0));
    return;
  }
  if (column == enabled_column()) return;
  QString value;
  const char16_t *type = nullptr, *lo = nullptr, *hi = nullptr;
  if (n >= kMetadataFirstBuiltIn) {
    const MetadataEntry& e = s->Find(reinterpret_cast<const char16_t*>(n));
    // A field set to the automatic value cannot be edited here.
    if (!e.key || e.value == kMetadataAutoValue) return;
    value = q(e.value), type = e.type, lo = e.minimum, hi = e.maximum;
  } else if (n > 0 && n <= s->user_keys.size()) {
    // User keys carry no limits, so lo and hi stay null and the editor checks the type alone.
    value = q(s->user_keys[n - 1].value), type = s->user_keys[n - 1].type;
  } else {
    return;
  }
  CEditDlg d(value, type, lo, hi, this);
  if (d.DoModal() != static_cast<int>(ui::IDOK)) return;
  {
    std::lock_guard<std::mutex> lock(s->mutex());
    // SetValue receives the raw row number, so one call serves built-in fields and user keys
    // alike.
    s->SetValue(n, d.value.toStdU16String().c_str());
  }
  RefreshRow(row);
  SetModified();
}

void CMetadataPage::OnDeleteKey() {
  if (!IsAstronomyEdition || !list_) return;
  // Row and selection are read first, because FillList empties the list and they would be lost.
  const int row = list_->currentRow();
  const int selected = static_cast<int>(list_->selectionModel()->selectedRows().size());
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(store()->mutex());
    // The row number of a user key is its position plus one; the shared rule counts from the row.
    removed = DeleteMetadataListRow(*store(), selected, row, list_->rowCount(), row_number(row), this);
  }
  if (!removed) return;
  FillList();
  // Brings the row above the deleted one into view; row 0 has none above it.
  if (row > 0) list_->scrollToItem(list_->item(row - 1, 0));
  SetModified();
}

bool CMetadataPage::eventFilter(QObject* o, QEvent* e) {
  if (o == list_ && e->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(e);
    const int row = list_->currentRow();
    if (k->key() == Qt::Key_Delete) {
      OnDeleteKey();
      // Delete is swallowed whatever the modifiers are and even if no key was removed.
      return true;
    }
    // The keyboard's way to the switch and the editor: Space as a click in the enabled cell, F2 or
    // Enter as a double click on the value.
    if (row >= 0 && k->modifiers() == Qt::NoModifier) {
      if (k->key() == Qt::Key_Space) {
        OnClick(row, enabled_column());
        return true;
      }
      if (k->key() == Qt::Key_F2 || k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        // The column after the switch is the value, so OnDblClick does not turn the call away as
        // one on the enabled cell. On the add row it opens the add dialog.
        OnDblClick(row, enabled_column() + 1);
        return true;
      }
    }
  }
  return ui::PropertyPage::eventFilter(o, e);
}

bool CMetadataPage::OnApply() {
  MetadataStore* s = store();
  if (s) {
    // Saving holds the same mutex as the edits, and the lock ends before the base class runs.
    std::lock_guard<std::mutex> lock(s->mutex());
    s->SaveSave();
    s->SaveSave2();
  }
  return ui::PropertyPage::OnApply();
}

}  // namespace kapp
