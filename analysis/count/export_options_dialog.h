// The size and weight of burnt-in texts: the measurement overlays' font (points) and the manual-count
// marks (percent), both from the image height with a zoom of 25 to 400 percent; and the edit that
// tells its dialog when Enter was pressed.
#pragma once

#include <QLineEdit>
#include <cstdint>

#include "analysis/count/manual_count.h"
#include "platform/ui/dialog.h"

namespace kanalysis {

class CExportFontDlg : public ui::Dialog {
 public:
  const ExportFontChoice& choice() const { return choice_; }
  int size() const { return choice_.size; }
  int weight_index() const { return choice_.weight; }
  static const ui::CommandTable kTable;

 protected:
  CExportFontDlg(const ui::DialogTemplate& t, ExportFontKind kind, int image_height, QWidget* parent);
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnZoom();
  void OnDefaults();
  void ShowSize();
  ExportFontKind kind_;
  ExportFontChoice choice_;
};

// Measurement overlays: base = height × 16 / 1024 points; "ExportOptions".
class CExportOptionsDlg final : public CExportFontDlg {
 public:
  explicit CExportOptionsDlg(int image_height, QWidget* parent = nullptr);
};

// Manual-count marks: base = height × 100 / 1024 percent; "ManualCountExport".
class CManualCountExportDlg final : public CExportFontDlg {
 public:
  explicit CManualCountExportDlg(int image_height, QWidget* parent = nullptr);
};

// Sends its window message (both parameters 0) to the dialog it sits in when Enter is pressed.
class CMFCEditWithReturn : public QLineEdit {
 public:
  explicit CMFCEditWithReturn(std::uint32_t message, QWidget* parent = nullptr)
      : QLineEdit(parent), message_(message) {}
  std::uint32_t message() const { return message_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  std::uint32_t message_;
};

}  // namespace kanalysis
