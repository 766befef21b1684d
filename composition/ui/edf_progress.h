// Runs one EDF engine job under a modal progress dialog with Cancel, and hands the fused image to
// the main frame, which opens it in a new image window. Every close goes through Cancel, so the
// engine is idle again when the dialog has ended.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "composition/edf/edf_engine.h"
#include "composition/ui/composition_ids.h"
#include "image/dib.h"
#include "platform/ui/dialog.h"

namespace kcompose {

class CEDFProgessDlg : public ui::Dialog {
 public:
  // In-memory job over images that stay their windows' (kinds 1 and 2).
  CEDFProgessDlg(std::vector<const kimage::Dib*> images, int method, int alignMode, const kedf::EdfOptions* options,
                 int resultFlag, QWidget* parent = nullptr);
  // File job (kind 0).
  CEDFProgessDlg(std::vector<std::u16string> paths, int method, int alignMode, const kedf::EdfOptions* options,
                 int resultFlag, QWidget* parent = nullptr);
  ~CEDFProgessDlg() override;

  int sourceKind;
  int method;
  int alignMode;
  const kedf::EdfOptions* options;
  int resultFlag;
  std::vector<std::u16string> filePaths;
  std::vector<const kimage::Dib*> images;
  std::unique_ptr<kimage::Dib> result;

  // Where results and errors go: the main frame unless a test names another window.
  ui::Hwnd report_to = ui::Hwnd::null;
  bool job_started() const { return started_; }
  static const ui::MessageTable kMessages;
  static const ui::CommandTable kTable;

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  const ui::MessageTable& messages() const override { return kMessages; }
  const ui::CommandTable& commands() const override { return kTable; }

 private:
  void StartJob();
  ui::LRESULT OnProgress(ui::Message& m);
  void EndJob();
  bool started_ = false;
  bool cancelling_ = false;  // Cancel asked the job to stop; its last report ends the dialog
};

}  // namespace kcompose
