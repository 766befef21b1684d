// The File Formats page of the preferences: every extension of the file-format table with its two
// format texts and the browse switch that decides whether the browser lists such files, and the
// format's options (kvq, FITS, the image-file library's) as the defaults of later saves.
#pragma once

#include <QRect>
#include <array>
#include <cstdint>

#include "kit/startup_settings.h"
#include "platform/ui/property_sheet.h"

class QTableWidget;

namespace kapp {

class CFilefmtPage : public ui::PropertyPage {
 public:
  static constexpr int kBrowseColumn = 3;
  explicit CFilefmtPage(FileFormatTable* table = nullptr);
  QTableWidget* list() const { return list_; }
  // The page's copy of the switches; the table changes on Apply only.
  const std::array<std::int32_t, kFileFormatRows>& flags() const { return flags_; }
  // A click at a point of a cell: only one on the check box of the browse column toggles it.
  void OnClick(int row, int column, bool on_box);
  // Where the browse switch of a row is drawn, centred in its cell (viewport coordinates).
  QRect CheckBoxRect(int row) const;
  void OnItemChanged();
  void OpenFormatOptions(int row);
  bool options_enabled() const;

  bool OnApply() override;

 protected:
  bool OnInitDialog() override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void OnOptions();
  void RefreshRow(int row);
  FileFormatTable& table() const;
  FileFormatTable* table_;
  std::array<std::int32_t, kFileFormatRows> flags_{};
  QTableWidget* list_ = nullptr;
};

}  // namespace kapp
