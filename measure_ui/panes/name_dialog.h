// The one-line name dialog every name prompt is built on, and the layer-name dialog.
#pragma once

#include <string>

#include "measure/layers/layers.h"
#include "platform/ui/dialog.h"

namespace kmeasure {

class CNameDlg : public ui::Dialog {
 public:
  static constexpr int kEdit = 1039;
  explicit CNameDlg(std::u16string initial = {}, int maximum = 64, QWidget* parent = nullptr);
  int maximum;
  bool requireText = false;  // OK only while the trimmed text is not empty
  std::u16string text;       // initial text; the trimmed text after OK
  static const ui::CommandTable kTable;

 protected:
  CNameDlg(const ui::DialogTemplate& t, std::u16string initial, int maximum, QWidget* parent);
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnTextChanged();
};

// The name of a layer: a new one (no layer) or a rename. A name another layer of the manager, or
// the background, already has is asked about first.
class CLayerNameDlg final : public CNameDlg {
 public:
  CLayerNameDlg(CLayerManager* manager, CLayer* layer, QWidget* parent = nullptr);
  // The plain-name mode (objects and combined objects): caption "Name", no group title, no check.
  CLayerNameDlg(std::u16string name, QWidget* parent = nullptr);
  bool PlainName() const { return plain_; }
  // Whether the name was confirmed for use (a rename is already written).
  bool accepted = false;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  CLayerManager* manager_;
  CLayer* layer_;
  bool plain_ = false;
};

// Asks a name and creates a layer in the active manager; true when one was created.
bool NewLayerCommand(QWidget* parent);
// Renames a layer of the manager; true when the dialog was confirmed.
bool RenameLayerCommand(CLayerManager* manager, QWidget* parent, int index);

}  // namespace kmeasure
