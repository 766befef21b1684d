// The thumbnail strip: one child window that shows every open still image and the live video as
// a grid of small pictures with their names. Pictures are selected with the mouse (click, Ctrl
// toggles, rubber band) and the selection's commands close, save, compare, copy or drag the image
// files. The image windows announce their changes through `CVantorView::strip_hook`; the live
// window repaints only the live cell on each frame.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/frame.h"
#include "platform/ui/window.h"
#include "views/strip_commands.h"

class QMimeData;

namespace kimage {
class Dib;
}
namespace kmeasure {
struct ExportRowTable;
}

namespace kviews {

class CVantorView;

namespace stripcmd {
inline constexpr std::uint32_t kShowStrip = 31476;  // View > Thumbnails (the main frame's)
inline constexpr std::uint32_t kClose = 31512;
inline constexpr std::uint32_t kCloseOthers = 31513;
inline constexpr std::uint32_t kDelete = 57632;
inline constexpr std::uint32_t kQuickSave = 30248;
inline constexpr std::uint32_t kBatchSave = 31405;
inline constexpr std::uint32_t kSelectAll = 30778;
inline constexpr std::uint32_t kSelectNone = 30777;
inline constexpr std::uint32_t kCompare = 31625;
inline constexpr std::uint32_t kCopyFullPath = 31098;
inline constexpr std::uint32_t kBrowseFolder = 31099;
inline constexpr std::uint32_t kOpenFolder = 31100;
inline constexpr std::uint32_t kExternal = 31478;
inline constexpr std::uint32_t kCopy = 57634;
inline constexpr std::uint32_t kCut = 57635;
inline constexpr std::uint32_t kFrameClose = 31101;
// Registered by the areas above the image windows (views/strip_commands.h).
inline constexpr std::uint32_t kStitch = 30244;
inline constexpr std::uint32_t kHdr = 30261;
inline constexpr std::uint32_t kEdf = 31078;
inline constexpr std::uint32_t kColorComposite = 31409;
inline constexpr std::uint32_t kInsertIntoDatabase = 31648;
inline constexpr std::uint32_t kFileProperties = 31190;
}  // namespace stripcmd
// The status pane of the strip: selected and all items.
inline constexpr std::uint32_t kStripStatusPane = 169;

// Sizes at 96 dpi.
inline constexpr int kStripCell = 128;  // the square a picture is fitted into
inline constexpr int kStripMargin = 4;
inline constexpr int kStripLabelGap = 4;

inline constexpr int kThumbSelected = 1;  // TThumbnail::flags

// One picture of the strip.
struct TThumbnail {
  QPointer<CVantorView> view;    // an image item; null for the live item
  const QObject* key = nullptr;  // the same view as an object: compared while it is destroyed, never cast
  bool live = false;
  QImage strip_cache;  // deep images, scaled to the cell once
  int flags = 0;
  int order = 0;  // the selection counter when it was last stamped
  bool selected() const { return flags & kThumbSelected; }
};

class CThumbnailView : public QAbstractScrollArea, public ui::Window, public ui::CommandTarget {
 public:
  explicit CThumbnailView(QWidget* parent = nullptr);
  ~CThumbnailView() override;
  // The one strip, or null.
  static CThumbnailView* instance();

  const std::vector<std::shared_ptr<TThumbnail>>& items() const { return items_; }
  // A view's image changed, or it is new: its cell is drawn again, or it joins the strip.
  void Update(CVantorView* v);
  // The live window drew a frame: the live cell alone is drawn again (the item is made first).
  void LiveFrame();
  void UpdateLayout();

  int cell_size() const { return cell_; }
  int margin() const { return margin_; }
  int label_height() const { return label_; }
  int columns() const;
  // Cell i and its inner rectangle, in document coordinates (client plus scroll).
  QRect GetCellRect(int i) const;
  QRect InnerRect(int i) const;
  QPoint scroll_position() const;
  unsigned GetSelectedCount() const;
  QString StatusText() const;
  // Fits a picture of that size into the cell's square: the drawn size.
  static QSize FitToCell(QSize source, int side);

  void DrawCells(QPainter& p, const QRect& clip, bool live_only);

  // Each returns the union of the cells whose selection changed (document coordinates).
  QRect DeselectOutsideRect(const QRect& r);
  QRect DeselectOutsidePoint(QPoint p);
  QRect SelectInRect(const QRect& r);
  QRect SelectAtPoint(QPoint p);

  // Mouse and keys (client points; public for tests that drive them without an input device).
  void OnLButtonDown(Qt::KeyboardModifiers mods, QPoint client, bool drag_allowed = true);
  void OnMouseMove(Qt::KeyboardModifiers mods, QPoint client);
  void OnLButtonUp(Qt::KeyboardModifiers mods, QPoint client);
  void OnRButtonUp(QPoint client, bool show_menu = true);
  void OnDoubleClick(QPoint client);
  bool OnKeyDown(int key);
  bool banding() const { return banding_; }
  QRect band() const { return QRect(band_anchor_, band_corner_).normalized(); }

  // The selected image items' views in strip order.
  std::vector<CVantorView*> SelectedViews() const;
  // The files of the selected image items in strip order.
  std::vector<std::filesystem::path> SelectedFiles() const;
  // The file list of the selection with the preferred effect; null without files.
  QMimeData* FileList(int effect) const;
  bool PutFilesOnClipboard(int effect) const;
  // The pictures as the registered commands see them.
  StripPicks Picks() const;
  // The selected still pictures by selection order with their measurements drawn in (the export
  // text size asked first when a picture has measurements), and their measurement rows. Empty when
  // the question was cancelled.
  bool CollectReportImages(std::vector<kimage::Dib>& images, std::vector<kmeasure::ExportRowTable>& records) const;
  // A report of the selection with a template of the folder (empty: the default one).
  bool MakeReport(const std::u16string& template_name);

  static const ui::CommandTable kCommands;
  CommandTarget* as_command_target() override { return this; }

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int index_of(const CVantorView* v) const;
  int hit(QPoint document) const;
  void Stamp(TThumbnail& t) { t.order = ++counter_; }
  void RedrawDocumentRect(const QRect& r);
  void StartFileDrag(QPoint document);
  void Remove(const QObject* gone);
  void AddLiveItem();
  void AddImageItem(CVantorView* v);
  QSize SourceSize(const TThumbnail& t) const;

  void OnClose(std::uint32_t id);
  void OnDelete();
  void OnQuickSave();
  void OnBatchSave();
  void OnSelectAll();
  void OnSelectNone();
  void OnCompare();
  void OnSingleViewCommand(std::uint32_t id);
  void OnCopyFiles(std::uint32_t id);
  void OnRegistered(std::uint32_t id);
  void OnUpdateRegistered(ui::CommandState& s);
  void OnReport(std::uint32_t id);
  void OnUpdateReport(ui::CommandState& s);
  void OnFileProperties();
  void OnUpdateFileProperties(ui::CommandState& s);
  void OnUpdateClose(ui::CommandState& s);
  void OnUpdateDelete(ui::CommandState& s);
  void OnUpdateQuickSave(ui::CommandState& s);
  void OnUpdateBatchSave(ui::CommandState& s);
  void OnUpdateSelectNone(ui::CommandState& s);
  void OnUpdateCompare(ui::CommandState& s);
  void OnUpdateSingleViewCommand(ui::CommandState& s);
  void OnUpdateCopyFiles(ui::CommandState& s);
  void OnUpdateStatusPane(ui::CommandState& s);
  std::vector<CVantorView*> CompareSources() const;

  int cell_ = kStripCell, margin_ = kStripMargin, label_ = 16;
  int counter_ = 0;
  std::vector<std::shared_ptr<TThumbnail>> items_;
  bool banding_ = false;
  QPoint band_anchor_, band_corner_;  // document coordinates
  bool dragging_ = false;
  bool press_armed_ = false;  // a press on a selected cell may still become a file drag
  QPoint press_;
};

class CThumbnailFrame : public ui::ChildFrame {
 public:
  explicit CThumbnailFrame(QWidget* parent = nullptr);
  ~CThumbnailFrame() override;
  CThumbnailView* view() const { return view_; }
  ui::CommandTarget* active_view() override { return view_; }
  void OnMDIActivate(bool active);
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  void resizeEvent(QResizeEvent* e) override;

 private:
  friend CThumbnailFrame* ShowThumbnailStrip();
  CThumbnailView* view_;
  bool active_ = false;
};

// View > Thumbnails: makes the strip, or brings it up when it exists. Null without a main frame.
CThumbnailFrame* ShowThumbnailStrip();
CThumbnailFrame* thumbnail_strip_frame();
// The strip's hooks into the image and live windows and the main frame's command (start-up).
void install_thumbnail_strip();

}  // namespace kviews
