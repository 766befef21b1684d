// The property pane: a grid of three groups (appearance, calculated values, coordinates) for the
// one selected object, the name and script values of a selected combined object, or the relation
// values of two selected objects. Refreshes set the values of the existing items; a group is built
// afresh only when what is shown or the structure of its rows changes. Every edit goes back to the
// object.
#pragma once

#include <QTreeWidget>
#include <functional>

#include "measure/layers/hub.h"
#include "measure/layers/layers.h"
#include "measure/shapes/shape.h"
#include "measure_ui/panes/property_items.h"

namespace kmeasure {

// Where a segment list's export entries send the values: 0 the clipboard, 1 a CSV file, 2 Excel.
enum SegmentExportDestination : int { kExportClipboard = 0, kExportCsv = 1, kExportExcel = 2 };
using SegmentExportHook = std::function<void(const kmeasure::Shape& object, bool angles, int destination)>;
// The exports install it; without one the values go to the clipboard or a CSV file, and the
// Excel entry is not offered.
void SetSegmentExportHook(SegmentExportHook hook);
// The values a segment list shows and exports, formatted with the current decimals (angles in the
// angle unit); an empty text for a value that cannot be computed.
std::vector<std::u16string> SegmentValueTexts(const kmeasure::Shape& object, bool angles);

class CPropertyPane final : public QTreeWidget, public ui::Window, public PropertyPane, public PropertyGrid {
 public:
  explicit CPropertyPane(QWidget* parent = nullptr);
  ~CPropertyPane() override;

  enum Group { kAppearance = 0, kCalculation = 1, kCoordinates = 2 };
  QTreeWidgetItem* group(Group g) const { return topLevelItem(int(g)); }
  const kmeasure::Shape* Shown() const { return shown_; }
  std::pair<const kmeasure::Shape*, const kmeasure::Shape*> ShownPair() const { return {pairA_, pairB_}; }
  // The shown combined object (a copy); null when none.
  const ShapeGroup* ShownCombined() const { return combined_.type.empty() ? nullptr : &combined_; }
  // How often a group was built afresh (tests read it to see refreshes stay in place).
  int rebuilds() const { return rebuilds_; }
  // The label text of an appearance row kind (0..32).
  static QString AppearanceLabel(int kind);
  // The item with the data word (and the tag for coordinate items); null when none.
  CPropertyItem* FindItem(std::uint32_t data, char tag = 0) const;
  // What an in-place editor does: the value goes into the item and the change is applied.
  void EditItem(CPropertyItem* item, const QVariant& value);

  // PropertyPane
  bool IsVisible() const override;
  void Rebuild() override;
  void RefreshValues() override;
  void RefreshShape(bool cacheAllowed) override;
  void RefreshAppearance() override;
  void ForgetShown() override;
  void SetCustomColors(const Colors& c) override;

  // PropertyGrid
  void OnPropertyChanged(CPropertyItem* item) override;
  ui::Hwnd GridWindow() const override { return hwnd(); }
  QColor TextColour() const override;
  QColor BackgroundColour() const override;

  // True when the selection of the active manager is exactly the members of one typed combined
  // object; that object is copied out.
  static bool GetSelectedCombined(ShapeGroup& out);

 protected:
  ui::LRESULT window_proc(ui::Message& m) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void ShowShape(kmeasure::Shape* s);
  void ShowCombined(const ShapeGroup& g);
  void ShowPair(kmeasure::Shape* a, kmeasure::Shape* b);
  void ClearGroups();
  void ClearGroup(Group g);
  void ForgetAll();
  bool ShownAlive();
  void FillCombinedRows(PropRowList& rows, std::uint8_t groups, bool cacheAllowed);
  void BuildAppearance();
  void BuildCalculation();
  void BuildCoordinates();
  void UpdateAppearance();
  void UpdateCalculation();
  void UpdateCoordinates();
  void FillSegmentItem(CPropertySegmentItem* item, const ValueRow& row);
  void AdjustLayout(bool rebuilt);
  QPersistentModelIndex PauseEditor();
  void ResumeEditor(const QPersistentModelIndex& index);
  void RefreshShapeNow(bool cacheAllowed);
  void RefreshValuesNow();
  void RefreshAppearanceNow();
  void ApplyAppearance(CPropertyItem* item, std::size_t row);
  void ApplyCoordinate(CPropertyItem* item, std::size_t entry);
  int ChosenPoint(std::size_t entry) const;
  void ShowChosenPoint(std::size_t entry);
  void ApplySegment(CPropertySegmentItem* item, std::size_t row);
  void OnEditDialog();
  void OnEditName();
  CLayerManager* ShownManager() const;

  kmeasure::Shape* shown_ = nullptr;
  kmeasure::Shape* pairA_ = nullptr;
  kmeasure::Shape* pairB_ = nullptr;
  ShapeGroup combined_;
  PropRowList rows_;
  int rebuilds_ = 0;
  bool applying_ = false;
  QColor text_, background_;
};

}  // namespace kmeasure
