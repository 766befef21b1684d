// The image view's Layer menu dialogs: choosing the current layer, choosing a layer to remove, and
// showing or hiding several layers at once. Each works on one layer manager.
#pragma once

#include <vector>

#include "measure/layers/layers.h"
#include "platform/ui/dialog.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace kmeasure {

// A layer's name as the lists show it: its own, else the default layer text.
std::u16string LayerRowText(const CLayer& layer);

class CLayerCurrentDlg final : public ui::Dialog {
 public:
  static constexpr int kLayers = 1143;
  CLayerCurrentDlg(CLayerManager* manager, QWidget* parent = nullptr);
  int chosen = -1;  // -1: the background, no current layer

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  CLayerManager* manager_;
};

class CLayerDeleteDlg final : public ui::Dialog {
 public:
  static constexpr int kLayers = 1143;
  CLayerDeleteDlg(CLayerManager* manager, QWidget* parent = nullptr);
  int chosen = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  CLayerManager* manager_;
};

class CLayerManageDlg final : public ui::Dialog {
 public:
  static constexpr int kList = 1136;
  enum Column { kColIndex = 0, kColVisible = 1, kColName = 2 };
  CLayerManageDlg(CLayerManager* manager, QWidget* parent = nullptr);
  QTreeWidget* list() const { return list_; }
  const std::vector<std::uint8_t>& Working() const { return working_; }
  // A click on the check box of a row, or a double-click elsewhere in it: the working flag
  // flips unless the row is the current layer.
  void ToggleRow(int row);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void FillRow(int row);
  CLayerManager* manager_;
  QTreeWidget* list_ = nullptr;
  std::vector<std::uint8_t> working_;
  bool filling_ = false;
};

// Layer > Current..., Remove..., Show/Hide... of the image view over its manager.
bool CurrentLayerCommand(CLayerManager* manager, QWidget* parent);
bool RemoveLayerCommand(CLayerManager* manager, QWidget* parent);
bool ManageLayersCommand(CLayerManager* manager, QWidget* parent);

}  // namespace kmeasure
