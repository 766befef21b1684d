// The view's commands: mouse and draw modes, selection and edit, object order, layers, the
// window's file, Merge to Image, Scale Bar and the zoom commands, each with its update handler.
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QMimeData>
#include <algorithm>
#include <memory>

#include "files/ser.h"
#include "image/kernels.h"
#include "image/qt/data_object.h"
#include "image/qt/dib_qimage.h"
#include "kit/identity.h"
#include "measure/layers/hub.h"
#include "measure/layers/services.h"
#include "measure/settings/definitions.h"
#include "measure/shapes/tools.h"
#include "measure/tools/mouse_tools.h"
#include "platform/ui/desktop_open.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kviews {

namespace {
// The table holds percentages as positive numbers and fit modes as negative ones: kZoom33Key gives
// 33 and kFitKey gives -3. An id that is not in the table gives 0, which OnZoom ignores.
int zoom_percent_of(std::uint32_t id) {
  for (const auto& z : cmd::kZoomCommands)
    if (z.id == id) return z.percent;
  return 0;
}
// The folder part of a path, empty when it names no folder.
QString folder_of(const std::u16string& path) {
  const QString p = QString::fromStdU16String(path);
  // lastIndexOf gives -1 for a separator that does not occur, so the larger result is the last
  // separator of either kind. For "a/b\c.png" that is index 3, and the folder is "a/b".
  const int slash = std::max(p.lastIndexOf(QLatin1Char('/')), p.lastIndexOf(QLatin1Char('\\')));
  // A separator at index 0 would leave an empty string on its left, so that case answers the root;
  // only a path with no separator at all gives the empty result.
  return slash > 0 ? p.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
}
}  // namespace

// Every handler below is listed once; the draw-mode and zoom ids come from their tables.
std::vector<ui::CommandTable::Entry> CVantorView::command_entries() {
  using V = CVantorView;
  std::vector<ui::CommandTable::Entry> e = {
      ui::on_command(cmd::kTrack, &V::OnTrack),
      ui::on_update(cmd::kTrack, &V::OnUpdateTrack),
      ui::on_command(cmd::kPipette, &V::OnPipette),
      ui::on_update(cmd::kPipette, &V::OnUpdatePipette),
      ui::on_command(cmd::kImageSelect, &V::OnImageSelect),
      ui::on_update(cmd::kImageSelect, &V::OnUpdateImageSelect),
      ui::on_command(cmd::kSelectAll, &V::OnSelectAll),
      ui::on_update(cmd::kSelectAll, &V::OnUpdateSelectAll),
      ui::on_command(cmd::kSelectNone, &V::OnSelectNone),
      ui::on_update(cmd::kSelectNone, &V::OnUpdateSelectNone),
      ui::on_command(cmd::kCopy, &V::OnCopy),
      ui::on_update(cmd::kCopy, &V::OnUpdateCopy),
      ui::on_command(cmd::kPaste, &V::OnPaste),
      ui::on_update(cmd::kPaste, &V::OnUpdatePaste),
      ui::on_command(cmd::kDelete, &V::OnDelete),
      ui::on_update(cmd::kDelete, &V::OnUpdateDelete),
      ui::on_command(cmd::kSerNextFrame, &V::OnSerNextFrame),
      ui::on_update(cmd::kSerNextFrame, &V::OnUpdateSerNextFrame),
      ui::on_command(cmd::kSerPreviousFrame, &V::OnSerPreviousFrame),
      ui::on_update(cmd::kSerPreviousFrame, &V::OnUpdateSerPreviousFrame),
      ui::on_command(cmd::kMergeToImage, &V::OnMergeToImage),
      ui::on_update(cmd::kMergeToImage, &V::OnUpdateMergeToImage),
      ui::on_command(cmd::kScaleBar, &V::OnScaleBar),
      ui::on_update(cmd::kScaleBar, &V::OnUpdateWithContent),
      ui::on_command(cmd::kCopyFullPath, &V::OnCopyFullPath),
      ui::on_update(cmd::kCopyFullPath, &V::OnUpdateCopyFullPath),
      ui::on_command(cmd::kOpenContainingFolder, &V::OnOpenContainingFolder),
      ui::on_update(cmd::kOpenContainingFolder, &V::OnUpdateContainingFolder),
      ui::on_command(cmd::kBrowseContainingFolder, &V::OnBrowseContainingFolder),
      ui::on_update(cmd::kBrowseContainingFolder, &V::OnUpdateContainingFolder),
      ui::on_command(cmd::kFileProperties, &V::OnFileProperties),
      ui::on_update(cmd::kFileProperties, &V::OnUpdateFileProperties),
      ui::on_command(cmd::kZoomIn, &V::OnZoomIn),
      ui::on_command(cmd::kZoomOut, &V::OnZoomOut),
      ui::on_update(cmd::kActualSize, &V::OnUpdateActualSize),
      ui::on_update(cmd::kBestFit, &V::OnUpdateWithContent),
      ui::on_command(cmd::kFileSave, &V::OnFileSave),
      ui::on_update(cmd::kFileSave, &V::OnUpdateFileSave),
      ui::on_command(cmd::kFileSaveAs, &V::OnFileSaveAs),
      ui::on_update(cmd::kFileSaveAs, &V::OnUpdateFileSaveAs),
      ui::on_command(cmd::kQuickSave, &V::OnQuickSave),
      ui::on_update(cmd::kQuickSave, &V::OnUpdateQuickSave),
  };
  // Each zoom id is registered as a range of one, because OnZoom needs the id to look up its
  // percentage. This also supplies the command handlers of kActualSize and kBestFit, which have
  // only update handlers in the list above.
  for (const auto& z : cmd::kZoomCommands) e.push_back(ui::on_command_range(z.id, z.id, &V::OnZoom));
  for (auto& l : layer_command_entries<V>()) e.push_back(std::move(l));
  return e;
}

// The table is chained to the parent class's table by address, and its entries are gathered once,
// when this static member is initialised.
const ui::CommandTable CVantorView::kCommands(&ui::CommandTarget::kCommands, command_entries());

namespace {
ui::CommandTableExtension& added_commands() {
  // Built on the first call, so AddCommands and commands() work on the same extension whichever of
  // them runs first.
  static ui::CommandTableExtension table(&CVantorView::kCommands);
  return table;
}
}  // namespace

// The extension is shared by the whole class, so the entries added here apply to every view and
// not to a single window.
void CVantorView::AddCommands(std::vector<ui::CommandTable::Entry> entries) {
  added_commands().add(std::move(entries));
}
const ui::CommandTable& CVantorView::commands() const { return added_commands().table(); }

// ---- modes ---------------------------------------------------------------------------------------

void CVantorView::SetMouseMode(int mode) {
  // Both variables are set before AfterModeChange, which picks the cursor from mouse_mode_. Code
  // that writes mouse_mode_ directly must call AfterModeChange itself.
  mouse_mode_ = mode;
  last_mouse_mode = mode;
  AfterModeChange();
}

void CVantorView::OnMeasureEvent(int code) {
  if (code == kmeasure::kEvCurrentLayer) {
    // A negative index means that no layer is current. This branch changes mouse_mode_ alone and
    // leaves last_mouse_mode as it was, while the branch that ends an image selection below sets
    // both.
    if (layers_->currentIndex < 0) {
      // No layer to draw in: object selection ends.
      if (mouse_mode_ == kModeMeasure) mouse_mode_ = kModeTrack, AfterModeChange();
      viewport()->update();
    } else {
      // Measuring takes over from an image selection.
      if (mouse_mode_ == kModeImageSelect) {
        mouse_mode_ = kModeTrack;
        last_mouse_mode = kModeTrack;
        AfterModeChange();
      }
      // Only the state bit is cleared; selection_ keeps its old rectangle. Readers must therefore
      // test kStateSelection before they use selection_, as OnCopy does.
      if (state_ & kStateSelection) {
        state_ &= ~kStateSelection;
        viewport()->update();
      }
    }
  }
  // The hook runs last, so it finds the mouse mode and the selection bit already updated for the
  // new current layer.
  if ((code == kmeasure::kEvLayerRemoved || code == kmeasure::kEvCurrentLayer) && profile_hook) profile_hook(this);
}

void CVantorView::AfterModeChange() {
  switch (mouse_mode_) {
    case kModeTrack: set_cursor_shape(Qt::OpenHandCursor); break;
    case kModeImageSelect:
    case kModePipette: set_cursor_shape(Qt::CrossCursor); break;
    default: set_cursor_shape(Qt::ArrowCursor); break;
  }
  viewport()->update();
}

void CVantorView::OnTrack() {
  if (!HasContent() || mouse_mode_ == kModeTrack) return;
  crosshair_drawn_ = false;
  SetMouseMode(kModeTrack);
}

void CVantorView::OnPipette() {
  // is_live_kind covers only kKindLive and kKindPlayback, so the stitch and EDF kinds still get
  // the pipette.
  if (!HasContent() || mouse_mode_ == kModePipette || is_live_kind(kind_)) return;
  crosshair_drawn_ = false;
  SetMouseMode(kModePipette);
}

void CVantorView::OnImageSelect() {
  if (!HasContent()) return;
  if (mouse_mode_ != kModeImageSelect) {
    // Select All and Copy choose between the picture and a layer by currentIndex. Setting it to -1
    // makes them act on the picture while the image selection mode is on; the astronomy edition
    // takes the picture branch regardless of the index.
    if (!kapp::IsAstronomyEdition && layers_->currentIndex != -1) layers_->SetCurrentLayer(-1);
    crosshair_drawn_ = false;
    SetMouseMode(kModeImageSelect);
  }
  // This stands outside the mode test, so choosing the command again while the mode is already on
  // removes the present selection.
  if (state_ & kStateSelection) {
    state_ &= ~kStateSelection;
    viewport()->update();
    UpdateHistogram();
  }
}

void CVantorView::OnUpdateTrack(ui::CommandState& s) {
  s.Enable(HasContent());
  s.SetCheck(mouse_mode_ == kModeTrack);
}

void CVantorView::OnUpdatePipette(ui::CommandState& s) {
  if (is_live_kind(kind_)) return s.Enable(false);
  s.Enable(HasContent());
  s.SetCheck(mouse_mode_ == kModePipette);
}

void CVantorView::OnUpdateImageSelect(ui::CommandState& s) {
  s.Enable(HasContent());
  s.SetCheck(mouse_mode_ == kModeImageSelect);
}

// ---- selection and edit --------------------------------------------------------------------------

void CVantorView::OnSelectAll() {
  // An index of -1 sends the command to the picture, any other to the current layer's objects. The
  // pointer is tested separately, so an index without a layer object does nothing.
  if (kapp::IsAstronomyEdition || layers_->currentIndex == -1) {
    if (image_.empty()) return;
    // A DIB's height can be negative to mark its row order, so its magnitude is used: a picture of
    // 640 by -480 gives the rectangle 0, 0, 640, 480.
    selection_ = FRect{0, 0, static_cast<float>(image_.width()), static_cast<float>(std::abs(image_.height()))};
    // The rubber-band bit is dropped so that the full rectangle counts as a finished selection and
    // not as one still being drawn.
    state_ &= ~kStateRubberBand;
    state_ |= kStateSelection;
    viewport()->update();
    UpdateHistogram();
  } else if (layers_->current) {
    layers_->current->SelectAll();
  }
}

void CVantorView::OnUpdateSelectAll(ui::CommandState& s) {
  if (kapp::IsAstronomyEdition || layers_->currentIndex == -1) s.Enable(HasContent());
  else s.Enable(layers_->current && !layers_->current->objects.empty());
}

void CVantorView::OnSelectNone() {
  // Objects and the image rectangle are both deselected, whichever of them the current layer index
  // points to. The histogram is recomputed only if there was an image selection to remove.
  layers_->ClearSelection();
  if (state_ & kStateSelection) {
    state_ &= ~kStateSelection;
    viewport()->update();
    UpdateHistogram();
  }
}

void CVantorView::OnUpdateSelectNone(ui::CommandState& s) {
  if (kapp::IsAstronomyEdition || layers_->currentIndex == -1) s.Enable((state_ & kStateSelection) != 0);
  else s.Enable(layers_->current && !layers_->current->objects.empty());
}

void CVantorView::OnCopy() {
  if (!kapp::IsAstronomyEdition && layers_->currentIndex != -1) {
    if (!layers_->current) return;
    // The selection is copied by value, because an empty one is filled below with every object of
    // the layer, and that must not select them in the view. The pointers are borrowed; the layer's
    // objects list keeps ownership.
    std::vector<kmeasure::Shape*> list = layers_->view->selection;
    if (list.empty())
      for (auto& o : layers_->current->objects) list.push_back(o.get());
    layers_->current->CopySelectionToClipboard(list);
    return;
  }
  if (image_.empty()) return;
  int x = 0, y = 0, w = image_.width(), h = std::abs(image_.height());
  if (state_ & kStateSelection) {
    // Each edge is rounded to the nearest pixel and the size is taken from the rounded edges. A
    // left of 10.4 and a right of 20.6 give x = 10 and w = 21 - 10 = 11. A very thin selection can
    // round to a width of 0.
    x = static_cast<int>(selection_.left + 0.5f);
    y = static_cast<int>(selection_.top + 0.5f);
    w = static_cast<int>(selection_.right + 0.5f) - x;
    h = static_cast<int>(selection_.bottom + 0.5f) - y;
  }
  // A region that spans the full picture is cloned whole; a smaller one is cut out by
  // dib_copy_rect. The height is compared by magnitude, since h is never negative here when there
  // is no selection.
  kimage::Dib region = (x == 0 && y == 0 && w == image_.width() && h == std::abs(image_.height()))
                           ? image_.clone()
                           : kimage::dib_copy_rect(&image_, x, y, w, h);
  // Returning here leaves the clipboard's present contents in place when no region could be made.
  if (region.empty()) return;
  CopyDibToClipboard(region);
}

void CopyDibToClipboard(const kimage::Dib& dib) {
  // The clipboard takes ownership of this object in setMimeData, so it is not deleted here.
  auto* mime = new QMimeData;
  // The picture is offered twice, as raw DIB bytes and as a QImage for Qt readers. QByteArray
  // copies the bytes, so this entry does not depend on the caller's dib afterwards.
  mime->setData(kimage::clipboard_format_mime(kimage::CF_DIB),
                QByteArray(reinterpret_cast<const char*>(dib.data()), static_cast<qsizetype>(dib.size())));
  mime->setImageData(kimage::dib_to_qimage(dib));
  QGuiApplication::clipboard()->setMimeData(mime);
}

void CVantorView::OnUpdateCopy(ui::CommandState& s) {
  if (kapp::IsAstronomyEdition || layers_->currentIndex == -1) s.Enable(!image_.empty());
  else
    s.Enable(!layers_->view->selection.empty() || layers_->current == nullptr ||
             (layers_->current && !layers_->current->objects.empty()));
}

void CVantorView::OnPaste() {
  if (kapp::IsAstronomyEdition) return;
  // With a current layer the objects go into it. A new layer is made only when the window has
  // none; if layers exist but none is current, nothing is pasted, and OnUpdatePaste disables the
  // command in that case.
  if (layers_->currentIndex != -1) {
    if (layers_->current) layers_->current->PasteFromClipboard();
  } else if (layers_->layers.empty()) {
    if (kmeasure::CLayer* l = layers_->CreateLayer()) {
      // The new layer becomes current before the paste, and OnObjectSelect follows once the
      // objects are in it.
      layers_->SetCurrentLayer(l->Index());
      l->PasteFromClipboard();
      OnObjectSelect();
    }
  }
  viewport()->update();
}

void CVantorView::OnUpdatePaste(ui::CommandState& s) {
  const bool available = kmeasure::Clipboard().HasFormat(kmeasure::kObjectClipboardFormat);
  if (kapp::IsAstronomyEdition) return s.Enable(false);
  if (layers_->currentIndex != -1) s.Enable(layers_->current != nullptr && available);
  else s.Enable(layers_->layers.empty() && available && HasContent());
}

void CVantorView::OnDelete() {
  // In a SER window Delete refers to the frame, so this test comes first and the command never
  // reaches a layer's objects there.
  if (kind_ == kKindSer) return DeleteCurrentSerFrame();
  if (!has_current_layer()) return;
  layers_->current->RemoveSelected(false, true);
  viewport()->update();
}

void CVantorView::OnUpdateDelete(ui::CommandState& s) {
  // A SER file keeps at least one frame.
  if (kind_ == kKindSer) return s.Enable(ser_file() && ser_file()->header.frame_count > 1);
  OnUpdateCut(s);
}

void CVantorView::OnMergeToImage() {
  double resolution = 0;
  int origin = 0;
  bool cancelled = false;
  kimage::Dib merged = RenderWithOverlaysAsked(&resolution, &origin, &cancelled);
  if (merged.empty()) return;
  // The save information is copied, so the resolution of the merged picture does not alter this
  // window's own. The hook gets a pointer to this local copy, which ends with this call, so it
  // must copy whatever it wants to keep.
  ImageSaveInfo info = *save_info_;
  info.resolution = resolution;
  if (view_services().open_copy) view_services().open_copy(std::move(merged), &info);
}

void CVantorView::OnUpdateMergeToImage(ui::CommandState& s) { s.Enable(layers_->CountLayerObjects() > 0); }

void CVantorView::OnScaleBar() {
  if (kapp::IsAstronomyEdition || !HasContent()) return;
  const RECT i = GetImageRect();
  const QPoint sp = scroll_position();
  const SIZE c = client_size();
  // The window's centre is moved by the scroll position and the image's offset, then scaled back
  // to image pixels. With a client width of 800, a scroll of 100, an image left of 0 and a zoom of
  // 200/100, x is (400 + 100) * 100 / 200 = 250. Multiplying before dividing matters, as 100 / 200
  // in integers would be 0.
  const POINT centre{(c.cx / 2 + sp.x() - i.left) * zoom_den_ / zoom_num_,
                     (c.cy / 2 + sp.y() - i.top) * zoom_den_ / zoom_num_};
  layers_->ScalebarCommand(centre);
  OnObjectSelect();
  viewport()->update();
}

void CVantorView::OnUpdateWithContent(ui::CommandState& s) { s.Enable(HasContent()); }

// ---- the window's file ---------------------------------------------------------------------------

void CVantorView::OnCopyFullPath() {
  if (!path_.empty()) kimage::set_clipboard_text(path_.c_str());
}

void CVantorView::OnUpdateCopyFullPath(ui::CommandState& s) { s.Enable(!path_.empty() && is_image_kind(kind_)); }

void CVantorView::OnOpenContainingFolder() {
  const QString folder = folder_of(path_);
  if (titled_ && !url_ && !folder.isEmpty()) ui::OpenFolderOrSay(folder, this);
}

void CVantorView::OnBrowseContainingFolder() {
  if (titled_ && !url_ && !folder_of(path_).isEmpty() && view_services().browse_folder)
    view_services().browse_folder(path_);
}

void CVantorView::OnUpdateContainingFolder(ui::CommandState& s) {
  // Two commands share this handler. Only kBrowseContainingFolder also needs the browse_folder
  // hook, so s.id tells them apart.
  s.Enable(is_image_kind(kind_) && titled_ && !url_ && !folder_of(path_).isEmpty() &&
           (s.id != cmd::kBrowseContainingFolder || view_services().browse_folder));
}

// The properties of the window's file: a file that was opened or saved under its name.
void CVantorView::OnFileProperties() {
  if (is_image_kind(kind_) && titled_ && !url_ && !path_.empty())
    ui::ShowFilePropertiesOrSay(QString::fromStdU16String(path_), this);
}

void CVantorView::OnUpdateFileProperties(ui::CommandState& s) {
  s.Enable(is_image_kind(kind_) && titled_ && !url_ && !path_.empty());
}

void CVantorView::OnFileSave() {
  if (image_.empty()) return;
  Save();
}

void CVantorView::OnUpdateFileSave(ui::CommandState& s) {
  // When the can_save hook is set, its answer is final, even for an empty image or a SER window.
  // The second rule applies only without the hook.
  if (view_services().can_save) s.Enable(view_services().can_save(this));
  else s.Enable(!image_.empty() && kind_ != kKindSer);
}

void CVantorView::OnFileSaveAs() {
  if (!image_.empty() && view_services().save_as) view_services().save_as(this);
}

void CVantorView::OnUpdateFileSaveAs(ui::CommandState& s) {
  // The hooks are tested before can_save_as is called, since calling an unset one would fail.
  s.Enable(view_services().save_as && view_services().can_save_as && view_services().can_save_as(this));
}

void CVantorView::OnQuickSave() {
  if (view_services().quick_save) view_services().quick_save(this);
}

void CVantorView::OnUpdateQuickSave(ui::CommandState& s) {
  s.Enable(view_services().quick_save && view_services().can_quick_save && view_services().can_quick_save(this));
}

// ---- zoom ----------------------------------------------------------------------------------------

void CVantorView::ApplyZoomCommand(std::uint32_t id) { OnZoom(id); }

void CVantorView::OnZoom(std::uint32_t id) {
  if (!HasContent()) return;
  const int p = zoom_percent_of(id);
  // The sign selects the path: kFitWidth yields -1 and goes to ZoomFit, kActualSize yields 100 and
  // becomes the ratio 100/100, and 0 changes nothing.
  if (p < 0) ZoomFit(p);
  else if (p > 0) SetZoom(p, 100);
}

// One step of the zoom table up or down, keeping the image pixel under the window's centre there.
void CVantorView::StepZoom(bool in) {
  if (image_.empty()) return;
  // No value means there is no further step in that direction, and the zoom and scroll position
  // stay as they are.
  const std::optional<Ratio> r = in ? zoom_step_in(zoom()) : zoom_step_out(zoom());
  if (!r) return;
  POINT centre{};
  // The centre must be read before SetZoom, because the same window point falls on another image
  // pixel at the new ratio. If the centre is not over the image, there is no pixel to keep and the
  // recentring is skipped.
  const bool over = ClientCentreToImage(&centre);
  SetZoom(r->num, r->den);
  if (over) CentreOnImagePoint(centre);
}

void CVantorView::OnZoomIn() { StepZoom(true); }
void CVantorView::OnZoomOut() { StepZoom(false); }

// Comparing numerator with denominator recognises full size however the ratio is written, 1/1 as
// well as 100/100.
void CVantorView::OnUpdateActualSize(ui::CommandState& s) { s.Enable(!image_.empty() && zoom_num_ != zoom_den_); }

}  // namespace kviews
