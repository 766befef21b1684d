// The Metadata page of the preferences: the metadata store's fields of the edition with their enabled
// switch, value and caption, and (astronomy edition) the user's own FITS keys with a row to add one.
// Its value and key editors check numbers and coordinates against the field's type and limits.
#pragma once

#include <QString>
#include <cstdint>

#include "platform/ui/property_sheet.h"

class MetadataStore;
class QTableWidget;

namespace kapp {

// Row numbers: 255 and above a built-in entry's key pointer, 1..254 a user key, 0 the add row.
inline constexpr std::uintptr_t kMetadataAddRow = 0;
inline constexpr std::uintptr_t kMetadataFirstBuiltIn = 255;

// The editors' check of a value: null when accepted, else the key of the text to show.
const char16_t* check_metadata_value(const QString& value, const char16_t* type, const char16_t* minimum,
                                     const char16_t* maximum);
// The add dialog's check of a new key: null when accepted, else the key and whether the value
// (not the keyword) is at fault.
const char16_t* check_new_fits_key(const MetadataStore& store, const QString& keyword, const QString& value,
                                   const char16_t* type, bool* value_at_fault);

class CMetadataPage : public ui::PropertyPage {
 public:
  explicit CMetadataPage(MetadataStore* store = nullptr);
  void FillList();
  int enabled_column() const;
  QTableWidget* list() const { return list_; }
  std::uintptr_t row_number(int row) const;
  // A click and a double click on a cell, as the list reports them.
  void OnClick(int row, int column);
  void OnDblClick(int row, int column);
  void OnDeleteKey();

  bool OnApply() override;

 protected:
  bool OnInitDialog() override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void RefreshRow(int row);
  MetadataStore* store() const;
  MetadataStore* store_;
  QTableWidget* list_ = nullptr;
};

}  // namespace kapp
