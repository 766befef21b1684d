/*
 * Lays chosen still images out in a grid on white pages and hands each finished page to a
 * registered window. The command collects the candidates and opens a two-page sheet; applying its
 * list page computes the cells, draws the pages and passes them to the sheet's deliver function.
 * Title, spacing and page size live in one object shared by all sheets of the run, while grid,
 * font and render flag belong to one sheet. User edits go straight into these values and set the
 * flag, without which applying draws nothing. The route must be set before the command can do
 * anything.
 */
#include "composition/ui/mosaic.h"

#include <QApplication>
#include <QFontDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "image/qt/dib_qimage.h"
#include "kit/frame_services.h"
#include "platform/base/format.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "views/vantor_view.h"
#include "views/view_ids.h"

namespace kcompose {

namespace {

// The four %d take rows, columns, page width and page height in this order, so a translation under
// ids_mosaicnofit must keep four integer places in the same order.
constexpr char16_t kMosaicNoFitEnglish[] =
    u"The grid does not fit on the page (rows: %d, columns: %d, page: %d x %d pixels). Choose fewer rows or "
    u"columns, less spacing or a larger page.";

QString text_of(const char16_t* key, const char16_t* english) {
  const QString t = ui::translated_text(key);
  return t.isEmpty() ? QString::fromUtf16(english) : t;
}

constexpr ui::DialogTemplate kListTemplate{kIddMosaicList, u"IDD_PROPPAGE_MOSAICMEDIUM", u"Image List",
                                           kStitchChooserControls};

constexpr ui::ControlSpec kSetupControls[] = {
    {1520, ui::ControlKind::label, u"&Title:", 0, 0},
    {kIdMosaicTitle, ui::ControlKind::edit, u"", 0, 1, 1, 3},
    {1521, ui::ControlKind::label, u"F&ooter:", 1, 0},
    {kIdMosaicFooter, ui::ControlKind::edit, u"", 1, 1, 1, 3},
    {1522, ui::ControlKind::group, u"Arrangement", 2, 0, 4, 4},
    {1523, ui::ControlKind::label, u"&Rows:", 3, 0},
    {kIdMosaicRows, ui::ControlKind::edit, u"", 3, 1},
    {1524, ui::ControlKind::label, u"&Columns:", 3, 2},
    {kIdMosaicColumns, ui::ControlKind::edit, u"", 3, 3},
    {kIdMosaicAuto, ui::ControlKind::check, u"A&uto", 4, 0},
    {1525, ui::ControlKind::label, u"Ro&w spacing:", 5, 0},
    {kIdMosaicRowSpacing, ui::ControlKind::edit, u"", 5, 1},
    {1526, ui::ControlKind::label, u"Co&l spacing:", 5, 2},
    {kIdMosaicColSpacing, ui::ControlKind::edit, u"", 5, 3},
    {kIdMosaicFont, ui::ControlKind::button, u"&Font...", 6, 0},
    {kIdMosaicFontText, ui::ControlKind::label, u"", 6, 1, 1, 3},
    {1527, ui::ControlKind::group, u"Page Size", 7, 0, 4, 4},
    {kIdMosaicDefaultSize, ui::ControlKind::radio, u"&Default size", 8, 0},
    {kIdMosaicPrinterSize, ui::ControlKind::radio, u"Use &printer's size", 8, 2, 1, 2},
    {1528, ui::ControlKind::label, u"W&idth:", 9, 0},
    {kIdMosaicWidth, ui::ControlKind::edit, u"", 9, 1},
    {1529, ui::ControlKind::label, u"&Height:", 9, 2},
    {kIdMosaicHeight, ui::ControlKind::edit, u"", 9, 3},
    {kIdMosaicPaperText, ui::ControlKind::label, u"", 10, 0, 1, 2},
    {kIdMosaicChange, ui::ControlKind::button, u"C&hange...", 10, 2},
    {kIdMosaicQuarter, ui::ControlKind::check, u"Use 1/&4 Size", 10, 3},
};
constexpr ui::DialogTemplate kSetupTemplate{kIddMosaicSetup, u"IDD_PROPPAGE_MOSAICSET", u"Parameters", kSetupControls};

// Spaces around the digits are accepted. Empty text, other characters or a number beyond int set
// ok to false and return 0, so callers must test ok before they use the value.
int int_of(const QString& t, bool* ok) { return t.trimmed().toInt(ok); }

// "Face  size" with the size in whole points, rounded up; the sheet's own font is given in pixels.
QString font_text(const QFont& f, int dpi_y) {
  // Qt returns -1 here for a font set in pixels, so the points come from the screen resolution: 16
  // pixels at 96 dpi give 16 * 72 / 96 = 12.
  double points = f.pointSizeF();
  if (points <= 0 && f.pixelSize() > 0 && dpi_y > 0) points = f.pixelSize() * 72.0 / dpi_y;
  // The tiny amount taken off keeps a rounding error such as 12.0000000001 from becoming 13; a
  // real fraction such as 10.5 still becomes 11.
  return QStringLiteral("%1  %2").arg(f.family()).arg(static_cast<int>(std::ceil(points - 1e-9)));
}

}  // namespace

// Built on the first call and then shared. The setup page writes edits straight into it, so the
// next sheet opens with the last title, spacing and size, even if this one is cancelled.
MosaicLayout& mosaic_layout() {
  static MosaicLayout layout;
  return layout;
}

// Five images give floor(2.23) + 1 = 3 columns and (5 + 2) / 3 = 2 rows. A square number gets the
// extra column too: four images also take 3 columns and 2 rows. For n of 0 or less the two max
// calls give 1 x 1.
MosaicGrid mosaic_auto_grid(int n) {
  MosaicGrid g;
  g.columns = static_cast<int>(std::floor(std::sqrt(static_cast<double>(std::max(n, 0))))) + 1;
  g.rows = std::max(1, (n + g.columns - 1) / g.columns);
  return g;
}

// Splits the page into equal cells and fills them row by row. The grid is changed for the caller,
// both when the auto grid replaces it and when a count below 1 is raised to 1, so it has to be
// shown again afterwards.
std::vector<MosaicPage> mosaic_pages(int n, bool autoGrid, MosaicGrid& grid, const MosaicLayout& l, int title_height) {
  std::vector<MosaicPage> pages;
  if (n <= 0) return pages;
  if (autoGrid) grid = mosaic_auto_grid(n);
  grid.rows = std::max(1, grid.rows);
  grid.columns = std::max(1, grid.columns);
  const int per_page = grid.rows * grid.columns;
  // The auto grid has at least n cells, so one page is enough. For a fixed grid the division
  // rounds up: 7 images on 2 x 3 cells give (7 + 5) / 6 = 2 pages, the second with one cell.
  const int count = autoGrid ? 1 : (n + per_page - 1) / per_page;
  const int m = l.columnSpacing, o = l.rowSpacing, T = title_height;
  // There is a gap between columns and at both edges, one more than there are columns: 800 pixels,
  // 3 columns and spacing 10 leave (800 - 40) / 3 = 253 for a cell.
  const int e = (l.pageWidth - (grid.columns + 1) * m) / grid.columns;
  // The title height comes off twice, for the title above and the footer line below; the 20 pixels
  // are 10 above the first row and 10 below the last. A 600 pixel page with title height 20, 2
  // rows and spacing 10 gives (600 - 40 - 30 - 20) / 2 = 255.
  const int c = (l.pageHeight - 2 * T - (grid.rows + 1) * o - 20) / grid.rows;
  // Spacing and title can use up the whole page; the empty result makes CPageImgList::OnApply show
  // the no-fit message.
  if (e <= 0 || c <= 0) return pages;
  int next = 0;
  for (int p = 0; p < count && next < n; ++p) {
    MosaicPage page;
    for (int j = 0; j < per_page && next < n; ++j, ++next) {
      const int t = j % grid.columns, v = j / grid.columns;
      const QPoint tl(e * t + (t + 1) * m, (v + 1) * o + T + c * v + 10);
      const QPoint br((t + 1) * (e + m), T + (v + 1) * (c + o) + 10);
      // Made from a corner and a size, because a QRect made from two corner points counts the
      // second one as inside and would be a pixel too wide and too high.
      page.cells.push_back(QRect(tl, QSize(br.x() - tl.x(), br.y() - tl.y())));
      page.images.push_back(next);
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

kimage::Dib render_mosaic_page(const MosaicPage& page, const std::vector<ImageCandidate>& chosen, int number, int count,
                               const MosaicLayout& l, const QFont& font) {
  QImage canvas(l.pageWidth, l.pageHeight, QImage::Format_RGB888);
  // A page that cannot be allocated gives a null image; OnApply reports the empty Dib as lack of
  // memory.
  if (canvas.isNull()) return {};
  canvas.fill(Qt::white);
  QPainter p(&canvas);
  p.setFont(font);
  p.setPen(Qt::black);
  const QFontMetrics fm(font);
  const int W = l.pageWidth, H = l.pageHeight;
  p.drawText(QRect(0, 0, W, fm.height()), Qt::AlignHCenter | Qt::AlignTop, l.title);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  for (std::size_t i = 0; i < page.cells.size(); ++i) {
    const QRect cell = page.cells[i];
    const int index = page.images[i];
    // An index outside the chosen list skips the cell with its caption. A candidate without a
    // picture still gets its caption, under a white area.
    if (index < 0 || index >= static_cast<int>(chosen.size())) continue;
    const ImageCandidate& cand = chosen[static_cast<std::size_t>(index)];
    const kimage::Dib* d = cand.image ? cand.image() : nullptr;
    if (d) {
      const QImage img = kimage::dib_to_qimage(*d);
      // One text line at the foot of the cell is kept for the name. The area stays at least one
      // pixel high, so the ratio below never divides by zero.
      const QRect area(cell.left(), cell.top(), cell.width(), std::max(1, cell.height() - fm.height()));
      if (!img.isNull() && img.width() > 0 && img.height() > 0) {
        // The picture keeps its proportions and is centred in the area. A 400 x 200 image in a 200
        // x 180 area has ratio 2 against 1.11, so it takes the full width, becomes 100 high and
        // starts 40 pixels down.
        const double ratio = static_cast<double>(img.width()) / img.height();
        const double area_ratio = static_cast<double>(area.width()) / area.height();
        QRect target;
        if (ratio > area_ratio) {
          const int h = static_cast<int>(area.width() / ratio);
          target = QRect(area.left(), area.top() + (area.height() - h) / 2, area.width(), h);
        } else {
          const int w = static_cast<int>(area.height() * ratio);
          target = QRect(area.left() + (area.width() - w) / 2, area.top(), w, area.height());
        }
        p.drawImage(target, img);
      }
    }
    p.drawText(QRect(cell.left(), cell.top(), cell.width(), cell.height()), Qt::AlignHCenter | Qt::AlignBottom,
               cand.name);
  }
  const QString label = QStringLiteral("Pg.   %1/%2").arg(number).arg(count);
  p.drawText(QRect(0, 0, W, H), Qt::AlignRight | Qt::AlignBottom, label);
  p.drawText(QRect(0, 0, W, H), Qt::AlignHCenter | Qt::AlignBottom, l.footer);
  // The painter must let go of the canvas before its pixels are read.
  p.end();
  return kimage::dib_from_qimage(canvas);
}

// ---- list page -----------------------------------------------------------------------------------

CPageImgList::CPageImgList(CMosaicSheet& sheet)
    : ui::PropertyPage(kListTemplate),
      chooser(*this, ChooserRules{false, false}, kStitchChooserButtons, nullptr),
      sheet_(sheet) {
  // The sheet builds this page before the setup page, so this constructor must not touch
  // sheet_.setupPage.
  chooser.place(1, kStitchAvailableLabel, kStitchChosenLabel);
  if (const QString t = ui::translated_text(u"ids_mosaicimage"); !t.isEmpty()) set_title(t);
}

const ui::CommandTable CPageImgList::kTable(&ui::Dialog::kCommands,
                                            {ui::on_command(kIdStitchAdd, &CPageImgList::OnAdd),
                                             ui::on_command(kIdStitchAddAll, &CPageImgList::OnAddAll),
                                             ui::on_command(kIdStitchRemove, &CPageImgList::OnRemove),
                                             ui::on_command(kIdStitchClear, &CPageImgList::OnClear)});

bool CPageImgList::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  chooser.set_candidates(sheet_.candidates);
  if (!sheet_.candidates.empty()) chooser.available_list()->setCurrentRow(0);
  chooser.update_buttons();
  return true;
}

void CPageImgList::OnAdd() {
  chooser.Add();
  sheet_.grid = mosaic_auto_grid(static_cast<int>(chooser.chosen().size()));
  sheet_.setupPage.show_grid();
  sheet_.set_render_needed(!chooser.chosen().empty());
}

void CPageImgList::OnAddAll() {
  chooser.AddAll();
  // The auto grid follows the number of chosen images; a grid typed by the user stays as it is.
  if (sheet_.autoGrid) sheet_.grid = mosaic_auto_grid(static_cast<int>(chooser.chosen().size()));
  sheet_.setupPage.show_grid();
  sheet_.set_render_needed(!chooser.chosen().empty());
}

void CPageImgList::OnRemove() {
  chooser.Remove();
  if (sheet_.autoGrid) sheet_.grid = mosaic_auto_grid(static_cast<int>(chooser.chosen().size()));
  sheet_.setupPage.show_grid();
  // When the last image has been removed there is nothing to draw, so the flag goes off again.
  sheet_.set_render_needed(!chooser.chosen().empty());
}

void CPageImgList::OnClear() {
  chooser.Clear();
  sheet_.grid = MosaicGrid{};
  sheet_.setupPage.show_grid();
  sheet_.set_render_needed(false);
}

// Draws and delivers the pages if something changed since the last delivery, else leaves it to the
// base. A failure returns false with the render flag still on, so the next apply starts again from
// the first page.
bool CPageImgList::OnApply() {
  if (!sheet_.renderNeeded || chooser.chosen().empty()) return ui::PropertyPage::OnApply();
  const MosaicLayout& l = mosaic_layout();
  // Measured with the font the pages are drawn in; with another font the title could reach into
  // the first row of cells.
  const int title_height = QFontMetrics(sheet_.font).height();
  std::vector<MosaicPage> pages =
      mosaic_pages(static_cast<int>(chooser.chosen().size()), sheet_.autoGrid, sheet_.grid, l, title_height);
  sheet_.setupPage.show_grid();
  if (pages.empty()) {
    // The cells came to nothing: the spacing, title and rows or columns leave no room on the page.
    const std::u16string fmt = text_of(u"ids_mosaicnofit", kMosaicNoFitEnglish).toStdU16String();
    ui::MessageBox(QString::fromStdU16String(
                       kbase::format(fmt, sheet_.grid.rows, sheet_.grid.columns, l.pageWidth, l.pageHeight)),
                   ui::MB_OK | ui::MB_ICONWARNING, this);
    return false;
  }
  // Qt stacks override cursors, so each way out of the loop needs its own restore.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    kimage::Dib page = render_mosaic_page(pages[i], chooser.chosen(), static_cast<int>(i) + 1,
                                          static_cast<int>(pages.size()), l, sheet_.font);
    if (page.empty()) {
      QApplication::restoreOverrideCursor();
      ui::MessageBox(text_of(u"ids_memory", u"There is not enough memory."), ui::MB_OK | ui::MB_ICONWARNING, this);
      return false;
    }
    if (sheet_.deliver) sheet_.deliver(std::move(page));
  }
  QApplication::restoreOverrideCursor();
  sheet_.set_render_needed(false);
  return ui::PropertyPage::OnApply();
}

// ---- setup page ----------------------------------------------------------------------------------

CPagePageset::CPagePageset(CMosaicSheet& sheet) : ui::PropertyPage(kSetupTemplate), sheet_(sheet) {
  printerWidth = mosaic_layout().pageWidth;
  printerHeight = mosaic_layout().pageHeight;
  if (const QString t = ui::translated_text(u"ids_mosaicpar"); !t.isEmpty()) set_title(t);
}

const ui::CommandTable CPagePageset::kTable(
    &ui::Dialog::kCommands,
    {ui::on_notify(kIdMosaicTitle, ui::EN_CHANGE, &CPagePageset::OnEditChanged),
     ui::on_notify(kIdMosaicFooter, ui::EN_CHANGE, &CPagePageset::OnEditChanged),
     ui::on_notify(kIdMosaicRows, ui::EN_CHANGE, &CPagePageset::OnEditChanged),
     ui::on_notify(kIdMosaicColumns, ui::EN_CHANGE, &CPagePageset::OnEditChanged),
     ui::on_notify(kIdMosaicRowSpacing, ui::EN_CHANGE, &CPagePageset::OnEditChanged),
     ui::on_notify(kIdMosaicColSpacing, ui::EN_CHANGE, &CPagePageset::OnEditChanged),
     ui::on_notify(kIdMosaicWidth, ui::EN_CHANGE, &CPagePageset::OnEditChanged),
     ui::on_notify(kIdMosaicHeight, ui::EN_CHANGE, &CPagePageset::OnEditChanged),
     ui::on_command(kIdMosaicAuto, &CPagePageset::OnAuto),
     ui::on_command(kIdMosaicDefaultSize, &CPagePageset::OnDefaultSize),
     ui::on_command(kIdMosaicPrinterSize, &CPagePageset::OnPrinterSize),
     ui::on_command(kIdMosaicChange, &CPagePageset::OnChangePaper),
     ui::on_command(kIdMosaicQuarter, &CPagePageset::OnQuarter), ui::on_command(kIdMosaicFont, &CPagePageset::OnFont)});

bool CPagePageset::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  // Setting a text can raise EN_CHANGE. Without the flag, filling in the title would run
  // take_values while the footer field is still blank and wipe the stored footer.
  filling_ = true;
  // Title and footer are bounded as the page values keep them.
  control_as<QLineEdit>(kIdMosaicTitle)->setMaxLength(kMosaicTitleMax);
  control_as<QLineEdit>(kIdMosaicFooter)->setMaxLength(kMosaicFooterMax);
  const MosaicLayout& l = mosaic_layout();
  SetDlgItemText(kIdMosaicTitle, l.title);
  SetDlgItemText(kIdMosaicFooter, l.footer);
  SetDlgItemText(kIdMosaicRowSpacing, QString::number(l.rowSpacing));
  SetDlgItemText(kIdMosaicColSpacing, QString::number(l.columnSpacing));
  CheckDlgButton(kIdMosaicAuto, sheet_.autoGrid);
  CheckDlgButton(kIdMosaicQuarter, quarterSize);
  CheckDlgButton(kIdMosaicPrinterSize, true);
  SetDlgItemText(kIdMosaicFontText, font_text(sheet_.font, logicalDpiY()));
  filling_ = false;
  show_grid();
  OnPrinterSize();
  return true;
}

void CPagePageset::show_grid() {
  // The list page calls this too, possibly before this page was first shown; OnInitDialog then
  // shows the grid later.
  if (!was_shown()) return;
  const bool was = filling_;
  filling_ = true;
  SetDlgItemText(kIdMosaicRows, QString::number(sheet_.grid.rows));
  SetDlgItemText(kIdMosaicColumns, QString::number(sheet_.grid.columns));
  EnableControl(kIdMosaicRows, !sheet_.autoGrid);
  EnableControl(kIdMosaicColumns, !sheet_.autoGrid);
  filling_ = was;
}

void CPagePageset::show_size() {
  const bool was = filling_;
  filling_ = true;
  SetDlgItemText(kIdMosaicWidth, QString::number(mosaic_layout().pageWidth));
  SetDlgItemText(kIdMosaicHeight, QString::number(mosaic_layout().pageHeight));
  filling_ = was;
}

void CPagePageset::changed() { sheet_.set_render_needed(!sheet_.listPage.chooser.chosen().empty()); }

// Reads the fields into the shared layout and the sheet's grid. Just a bad row or column count
// gives false; a spacing or page side out of range is passed over and its last good value stays.
bool CPagePageset::take_values(bool report) {
  MosaicLayout& l = mosaic_layout();
  l.title = GetDlgItemText(kIdMosaicTitle).left(kMosaicTitleMax);
  l.footer = GetDlgItemText(kIdMosaicFooter).left(kMosaicFooterMax);
  bool ok = true;
  auto number = [&](int id, int lo, int hi, int& into) {
    bool good = false;
    const QString t = GetDlgItemText(id);
    const int v = int_of(t, &good);
    if (good && v >= lo && v <= hi) {
      into = v;
      return;
    }
    ok = false;
    // A field being retyped (empty) waits for its digits.
    if (report && !t.trimmed().isEmpty()) {
      const QString msg = text_of(u"ids_intminmax", u"Enter an integer between %d and %d.");
      // The lower bound replaces the first %d by its position; the second replace then finds the
      // remaining %d and puts in the upper bound.
      FailValidationText(id,
                         QString(msg)
                             .replace(msg.indexOf(QLatin1String("%d")), 2, QString::number(lo))
                             .replace(QLatin1String("%d"), QString::number(hi)),
                         ui::MB_ICONWARNING);
    }
  };
  number(kIdMosaicRows, 1, kMosaicGridMax, sheet_.grid.rows);
  // Columns are read just when the rows were good, so the user gets one message at a time.
  if (ok) number(kIdMosaicColumns, 1, kMosaicGridMax, sheet_.grid.columns);
  int v = 0;
  bool good = false;
  // The comma runs the conversion first, so good belongs to this field when it is tested. Spacing
  // may be zero, a page side may not.
  if ((v = int_of(GetDlgItemText(kIdMosaicRowSpacing), &good)), good && v >= 0) l.rowSpacing = v;
  if ((v = int_of(GetDlgItemText(kIdMosaicColSpacing), &good)), good && v >= 0) l.columnSpacing = v;
  if ((v = int_of(GetDlgItemText(kIdMosaicWidth), &good)), good && v > 0 && v <= kMosaicSideMax) l.pageWidth = v;
  if ((v = int_of(GetDlgItemText(kIdMosaicHeight), &good)), good && v > 0 && v <= kMosaicSideMax) l.pageHeight = v;
  return ok;
}

void CPagePageset::OnEditChanged() {
  if (filling_) return;
  take_values(true);
  changed();
}

// An empty row or column field also gives false here, though without a message.
bool CPagePageset::OnKillActive() { return take_values(true); }

void CPagePageset::OnAuto() {
  sheet_.autoGrid = IsDlgButtonChecked(kIdMosaicAuto);
  if (sheet_.autoGrid) sheet_.grid = mosaic_auto_grid(static_cast<int>(sheet_.listPage.chooser.chosen().size()));
  show_grid();
  changed();
}

// The printer size is kept in its own fields, so switching back restores it. Width and height can
// be typed in this mode, while the paper and quarter controls are locked.
void CPagePageset::OnDefaultSize() {
  MosaicLayout& l = mosaic_layout();
  l.pageWidth = kMosaicDefaultWidth;
  l.pageHeight = kMosaicDefaultHeight;
  show_size();
  for (const int id : {kIdMosaicWidth, kIdMosaicHeight}) EnableControl(id, true);
  for (const int id : {kIdMosaicChange, kIdMosaicQuarter}) EnableControl(id, false);
  changed();
}

void CPagePageset::OnPrinterSize() {
  MosaicLayout& l = mosaic_layout();
  l.pageWidth = printerWidth;
  l.pageHeight = printerHeight;
  show_size();
  for (const int id : {kIdMosaicWidth, kIdMosaicHeight}) EnableControl(id, false);
  for (const int id : {kIdMosaicChange, kIdMosaicQuarter}) EnableControl(id, true);
  changed();
}

void CPagePageset::OnChangePaper() {
  QPrinter printer(QPrinter::HighResolution);
  QPageSetupDialog dlg(&printer, this);
  if (dlg.exec() != QDialog::Accepted) return;
  // The full sheet with its margins, cut to thousandths of an inch. Letter paper gives 8500 x
  // 11000; at 1200 dots per inch and quarter size that is 8.5 * 1200 / 4 = 2550 by 3300 pixels.
  const QSizeF inches = printer.pageLayout().fullRect(QPageLayout::Inch).size();
  const int q = quarterSize ? 4 : 1;
  const int paper_w = static_cast<int>(inches.width() * 1000), paper_h = static_cast<int>(inches.height() * 1000);
  printerWidth = static_cast<int>(paper_w / 1000.0 * printer.resolution() / q);
  printerHeight = static_cast<int>(paper_h / 1000.0 * printer.resolution() / q);
  SetDlgItemText(kIdMosaicPaperText, QStringLiteral("%1 x %2").arg(paper_w).arg(paper_h));
  OnPrinterSize();
}

void CPagePageset::OnQuarter() {
  // The flag still holds the state before the click: if it was on, the size grows by four,
  // otherwise it is divided and the fraction dropped, as 2550 to 637. It turns over afterwards,
  // ready for OnChangePaper.
  if (quarterSize) {
    printerWidth *= 4;
    printerHeight *= 4;
  } else {
    printerWidth /= 4;
    printerHeight /= 4;
  }
  quarterSize = !quarterSize;
  if (IsDlgButtonChecked(kIdMosaicPrinterSize)) OnPrinterSize();
  changed();
}

void CPagePageset::OnFont() {
  bool ok = false;
  const QFont f = QFontDialog::getFont(&ok, sheet_.font, this);
  if (!ok) return;
  sheet_.font = f;
  SetDlgItemText(kIdMosaicFontText, font_text(f, logicalDpiY()));
  changed();
}

// ---- sheet ---------------------------------------------------------------------------------------

namespace {
struct MosaicRoute {
  ui::Hwnd window = ui::Hwnd::null;
  std::uint32_t message = 0;
};
MosaicRoute& mosaic_route() {
  static MosaicRoute r;
  return r;
}
}  // namespace

CMosaicSheet::CMosaicSheet(std::vector<ImageCandidate> c, QWidget* parent)
    : ui::PropertySheet(text_of(u"ids_mosaicimages", u"Mosaic"), parent),
      candidates(std::move(c)),
      listPage(*this),
      setupPage(*this) {
  font = QApplication::font("QMenu");
  font.setPixelSize(16);
  AddPage(&listPage);
  AddPage(&setupPage);
  deliver = [](kimage::Dib page) {
    const MosaicRoute& r = mosaic_route();
    // Tested ahead of the allocation, because without a receiver nobody would free the heap copy.
    // The page is then dropped.
    if (!r.message || !ui::from_handle(r.window)) return;
    auto* heap = new kimage::Dib(std::move(page));
    ui::SendMessage(r.window, r.message, 0, reinterpret_cast<ui::LPARAM>(heap));
  };
}

// The pages are members and are destroyed before the base sheet, so the sheet is made to forget
// them first.
CMosaicSheet::~CMosaicSheet() {
  forget_page(&setupPage);
  forget_page(&listPage);
}

void CMosaicSheet::set_render_needed(bool on) {
  renderNeeded = on;
  // The mark goes on the list page even after a change on the setup page, because the list page's
  // OnApply does the drawing.
  listPage.SetModified(on);
}

void route_mosaic_results(ui::Hwnd window, std::uint32_t message) { mosaic_route() = {window, message}; }

void run_mosaic_command() {
  // Pages with nowhere to go would be lost after the user's work.
  if (!mosaic_route().message || !ui::from_handle(mosaic_route().window)) return;
  std::vector<ImageCandidate> candidates;
  for (kviews::CVantorView* v : kviews::CVantorView::image_views()) {
    if (v->kind() != kviews::kKindStill) continue;
    if (v->image() && kimage::dib_is_deep_count(v->image()->bit_count())) continue;
    ImageCandidate c = window_candidate(v);
    if (!c.name.isEmpty()) candidates.push_back(std::move(c));
  }
  if (candidates.empty()) return;
  CMosaicSheet sheet(std::move(candidates), kapp::frame_widget());
  sheet.DoModal();
}

}  // namespace kcompose
