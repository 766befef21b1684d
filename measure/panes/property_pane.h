// The property pane: the appearance, calculated values and coordinates of the focused object (or
// the relation values of two selected objects). Refreshes after edits change item texts in place;
// the groups are rebuilt only when what is shown or the number of its rows changes.
#pragma once

#include <QTreeWidget>

#include "measure/layers/hub.h"
#include "measure/shapes/shape.h"

namespace kmeasure {

class CPropertyPane final : public QTreeWidget, public PropertyPane {
 public:
  explicit CPropertyPane(QWidget* parent = nullptr);
  ~CPropertyPane() override;

  enum Group { kAppearance = 0, kCalculation = 1, kCoordinates = 2 };
  QTreeWidgetItem* group(Group g) const { return topLevelItem(int(g)); }
  const kmeasure::Shape* Shown() const { return shown_; }
  // How often a group was built afresh (tests read it to see refreshes stay in place).
  int rebuilds() const { return rebuilds_; }
  // The label text of an appearance row kind (0..32).
  static QString AppearanceLabel(int kind);

  // PropertyPane
  bool IsVisible() const override;
  void Rebuild() override;
  void RefreshValues() override;
  void RefreshShape(bool cacheAllowed) override;
  void RefreshAppearance() override;
  void ForgetShown() override;
  void SetCustomColors(const Colors& c) override;

  // Shows a point's edited coordinate: moves the object's point (X or Y of coordinate entry i).
  bool EditCoordinate(int entry, char axis, int value);

 private:
  void Fill(bool cacheAllowed, bool structure);
  void OnItemChanged(QTreeWidgetItem* item, int column);
  kmeasure::Shape* shown_ = nullptr;
  kmeasure::Shape* shownSecond_ = nullptr;
  PropRowList rows_;
  bool filling_ = false;
  int rebuilds_ = 0;
};

}  // namespace kmeasure
