// The report templates page of the preferences (microscope edition): the templates of the user's
// template folder, the one reports use by default, and opening, cloning, deleting and resetting them.
#pragma once

#include <QString>

#include "measure_ui/panes/name_dialog.h"
#include "platform/ui/property_sheet.h"

class QComboBox;

namespace kapp {

// Control ids of the page.
inline constexpr int kReportCombo = 1143;
inline constexpr int kReportEdit = 1092;
inline constexpr int kReportClone = 1101;
inline constexpr int kReportDelete = 1131;
inline constexpr int kReportReset = 1097;
inline constexpr int kReportTip = 1141;

// A clone's file name: the name with the template's extension unless it already ends in it (case
// ignored); a name ending in a point gets the extension without a second point.
QString ReportCloneFileName(const QString& name, const QString& extension);

// Opens a template for editing with the desktop's program for it; "ids_noword" when there is none.
bool OpenTemplateForEditing(const QString& path);

class CReportNameDlg final : public kmeasure::CNameDlg {
 public:
  // extension: ".docx" or ".xlsx", of the template being cloned.
  CReportNameDlg(QString extension, QWidget* parent = nullptr);
  void OnOK() override;

 private:
  QString extension_;
};

class CReportPage : public ui::PropertyPage {
 public:
  CReportPage();
  void FillTemplateList();
  void UpdateButtons();
  void OnSelChange();
  void OnEdit();
  void OnClone();
  void OnDelete();
  void OnReset() override;
  bool OnApply() override;
  QComboBox* combo() const;
  // The full path of the chosen template (empty: none).
  QString SelectedPath() const;

 protected:
  bool OnInitDialog() override;

 private:
  void SelectTemplate(const QString& name);
};

}  // namespace kapp
