// The mosaic composer: chosen open images laid out in a grid on pages with a title, a caption under
// each image, a footer and a page number; every page opens as a new image.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <vector>

#include "composition/ui/edf_wizard.h"
#include "image/dib.h"
#include "platform/ui/property_sheet.h"

namespace kcompose {

// The page values that live for the program's run (not stored).
struct MosaicLayout {
  int pageWidth = kMosaicDefaultWidth;
  int pageHeight = kMosaicDefaultHeight;
  int columnSpacing = 10;
  int rowSpacing = 10;
  QString title = QStringLiteral("Title");
  QString footer;
};
MosaicLayout& mosaic_layout();

struct MosaicGrid {
  int rows = 1, columns = 1;
};
// The grid the composer chooses for n images: floor(sqrt(n)) + 1 columns and the rows they need.
MosaicGrid mosaic_auto_grid(int n);

// One page: its cells (page pixels) and, beside each, the index of the chosen image in it.
struct MosaicPage {
  std::vector<QRect> cells;
  std::vector<int> images;
};
// The pages for n images on a grid (auto: one page of the auto grid, written back), with the
// title's text height. Empty when nothing is chosen or the cells would have no room.
std::vector<MosaicPage> mosaic_pages(int n, bool autoGrid, MosaicGrid& grid, const MosaicLayout& layout,
                                     int title_height);
// Draws page `number` (from 1) of `count`: white, the title, each chosen image fitted into its cell
// above its name, the page label and the footer. A 24-bit picture of the page size.
kimage::Dib render_mosaic_page(const MosaicPage& page, const std::vector<ImageCandidate>& chosen, int number, int count,
                               const MosaicLayout& layout, const QFont& font);

class CMosaicSheet;

class CPageImgList : public ui::PropertyPage {
 public:
  explicit CPageImgList(CMosaicSheet& sheet);
  ImageChooser chooser;
  bool OnApply() override;
  void OnAdd();
  void OnAddAll();
  void OnRemove();
  void OnClear();
  static const ui::CommandTable kTable;

 protected:
  bool OnInitDialog() override;
  const ui::CommandTable& commands() const override { return kTable; }

 private:
  CMosaicSheet& sheet_;
};

class CPagePageset : public ui::PropertyPage {
 public:
  explicit CPagePageset(CMosaicSheet& sheet);
  int printerWidth, printerHeight;
  bool quarterSize = true;
  bool OnKillActive() override;
  void OnEditChanged();
  void OnAuto();
  void OnDefaultSize();
  void OnPrinterSize();
  void OnChangePaper();
  void OnQuarter();
  void OnFont();
  // Shows the grid (after the list page changed it).
  void show_grid();
  static const ui::CommandTable kTable;

 protected:
  bool OnInitDialog() override;
  const ui::CommandTable& commands() const override { return kTable; }

 private:
  bool take_values(bool report);
  void show_size();
  void changed();
  CMosaicSheet& sheet_;
  bool filling_ = false;
};

class CMosaicSheet : public ui::PropertySheet {
 public:
  CMosaicSheet(std::vector<ImageCandidate> candidates, QWidget* parent = nullptr);
  ~CMosaicSheet() override;

  std::vector<ImageCandidate> candidates;
  MosaicGrid grid;
  bool autoGrid = true;
  QFont font;
  bool renderNeeded = false;
  CPageImgList listPage;
  CPagePageset setupPage;

  // After a change of the chosen list or of a page value.
  void set_render_needed(bool on);
  // Where the pages go (the main frame by default: message 1141, one new image window each).
  std::function<void(kimage::Dib)> deliver;
};

// Where the composer's pages go: a window and the message that takes a heap Dib in lParam (the
// receiver frees it). Start-up gives it the main frame and 1141 in the microscope edition; without
// a window the Mosaic command does nothing.
void route_mosaic_results(ui::Hwnd window, std::uint32_t message);

// The Mosaic command over the open image windows (every one that is not deep colour).
void run_mosaic_command();

}  // namespace kcompose
