// The scale-bar length dialogs (a calibrated length in a chosen unit, or a pixel count) and the
// text dialog of text objects. Each only returns its value; the caller stores it.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/dialog.h"

class QPlainTextEdit;

namespace kmeasure {

inline constexpr int kScalebarMinPixels = 10, kScalebarMaxPixels = 10000;

// A length typed in a unit of ratio units-per-metre, in metres; none unless the whole trimmed text
// is a number whose length is above the double epsilon.
std::optional<double> ParseScalebarLength(const QString& text, double unitsPerMetre);
// A pixel length of 10..10000; none for anything else.
std::optional<int> ParseScalebarPixels(const QString& text);

class CScalebarlenDlg final : public ui::Dialog {
 public:
  static constexpr int kEdit = 1039, kUnits = 1143;
  explicit CScalebarlenDlg(QWidget* parent = nullptr);
  double metres = 0;  // in and out
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void UpdateOk();
};

class CScalebarpxdlg final : public ui::Dialog {
 public:
  static constexpr int kEdit = 1039;
  explicit CScalebarpxdlg(QWidget* parent = nullptr);
  int pixels = 100;  // in and out

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class CTextDlg final : public ui::Dialog {
 public:
  explicit CTextDlg(QWidget* parent = nullptr);
  std::u16string text;  // in and out, line breaks kept
  QPlainTextEdit* edit() const { return edit_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  QPlainTextEdit* edit_ = nullptr;
};

}  // namespace kmeasure
