/*
 * Carries files between the browser, the clipboard, drag and drop and the disk. BuildFileList
 * writes a list of files as MIME data; FilesOf and PreferredEffect read it back, from a drop as
 * well as from the clipboard. Paste, paste shortcut and drop all end in TransferFiles, which
 * either creates links or plans a copy or move, asking about conflicts, and then runs the plan at
 * once or on a worker. A drop is first posted to the view itself, so the transfer starts after the
 * drag has finished. Deletion goes its own way and updates the item list afterwards.
 */
#include "views/browser/transfer.h"

#include <QClipboard>
#include <QDateTime>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QPixmap>
#include <QScrollBar>
#include <chrono>
#include <system_error>

#include "kit/shell_dialogs.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "views/browser/browser_ids.h"
#include "views/browser/browser_view.h"
#include "views/text.h"

namespace kbrowse {
namespace fs = std::filesystem;
using kviews::tr_key;

namespace {

// For display only: the native bytes are read as UTF-8, and bytes that are not valid are replaced,
// so the text need not lead back to the file.
QString display_name(const fs::path& p) { return QString::fromUtf8(p.filename().native().c_str()); }
QString display_path(const fs::path& p) { return QString::fromUtf8(p.native().c_str()); }

// A translated text with its first "%s" or "%d" replaced.
QString format_text(const char16_t* key, const QString& value) {
  // Looks for "%s" first, then "%d", and replaces one placeholder: "Delete %d files?" with 3
  // becomes "Delete 3 files?". A translation with neither gets the value appended, so it is not
  // lost.
  QString text = tr_key(key);
  for (const char* spec : {"%s", "%d"})
    if (const auto at = text.indexOf(QLatin1String(spec)); at >= 0) return text.replace(at, 2, value);
  return text + QLatin1Char(' ') + value;
}

// Any answer but Yes or No counts as Cancel, which is the cautious choice.
ConflictAnswer answer_of(int r) {
  if (r == ui::IDYES) return ConflictAnswer::Replace;
  if (r == ui::IDNO) return ConflictAnswer::Skip;
  return ConflictAnswer::Cancel;
}

// Small transfers run at once; larger ones behind the progress dialog.
constexpr std::size_t kInlineFiles = 2;
// 16 shifted left by 20 is 16777216 bytes, that is 16 MiB.
constexpr std::uintmax_t kInlineBytes = 16u << 20;

// Three steps already need the dialog, whatever their size. So does a directory, because its
// contents are not measured here.
bool small_transfer(const std::vector<TransferStep>& steps) {
  if (steps.size() > kInlineFiles) return false;
  std::uintmax_t bytes = 0;
  for (const TransferStep& s : steps) {
    std::error_code ec;
    // Links are not followed: a link to a directory is no directory here, and a link adds no bytes
    // to the sum.
    const fs::file_status st = fs::symlink_status(s.source, ec);
    if (fs::is_directory(st)) return false;
    if (fs::is_regular_file(st)) bytes += fs::file_size(s.source, ec);
  }
  // One file of exactly 16 MiB still runs at once; two of 10 MiB each do not.
  return bytes <= kInlineBytes;
}

// An empty path means that no folder is browsed, be it for want of an engine; callers test for
// that.
fs::path browsed_folder() {
  BrowseEngine* e = browser().engine.get();
  return e ? e->folder() : fs::path{};
}

// A read-only page of one file's properties.
enum PropertyControl : int {
  // The numbers run on from 1001 to kPropTarget at 1006 and tie the value labels in the table
  // below to the calls in OnInitDialog. Captions use -1, as no code addresses them.
  kPropName = 1001,
  kPropFolder,
  kPropSize,
  kPropModified,
  kPropImage,
  kPropTarget,
};
constexpr ui::ControlSpec kPropertyControls[] = {
    {-1, ui::ControlKind::label, u"Name:", 0, 0},
    {kPropName, ui::ControlKind::label, u"", 0, 1},
    {-1, ui::ControlKind::label, u"Folder:", 1, 0},
    {kPropFolder, ui::ControlKind::label, u"", 1, 1},
    {-1, ui::ControlKind::label, u"File size:", 2, 0},
    {kPropSize, ui::ControlKind::label, u"", 2, 1},
    {-1, ui::ControlKind::label, u"Modified:", 3, 0},
    {kPropModified, ui::ControlKind::label, u"", 3, 1},
    {-1, ui::ControlKind::label, u"Image:", 4, 0},
    {kPropImage, ui::ControlKind::label, u"", 4, 1},
    {-1, ui::ControlKind::label, u"Target:", 5, 0},
    {kPropTarget, ui::ControlKind::label, u"", 5, 1},
    {ui::IDOK, ui::ControlKind::default_button, u"OK", 6, 1},
};
constexpr ui::DialogTemplate kPropertyTemplate{1290, u"IDD_BROWSEPROPERTIES", u"Properties", kPropertyControls};

// Keeps a reference to the item, not a copy, so the item must outlive the dialog.
class CBrowsePropertiesDlg : public ui::Dialog {
 public:
  CBrowsePropertiesDlg(const BrowseItem& item, QWidget* parent) : ui::Dialog(kPropertyTemplate, parent), item_(item) {}

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    std::error_code ec;
    SetDlgItemText(kPropName, display_name(item_.path));
    SetDlgItemText(kPropFolder, display_path(item_.path.parent_path()));
    // Size and date are read through image_path(), while name and folder come from the item's own
    // path. When the size cannot be read the label is blank instead of showing an error value.
    const auto size = fs::file_size(item_.image_path(), ec);
    SetDlgItemText(kPropSize, ec ? QString() : QLocale().formattedDataSize(static_cast<qint64>(size)));
    // The file clock may count from another epoch than QDateTime expects, so the time is converted
    // to the system clock before its seconds are taken. On failure the label stays empty.
    const auto t = fs::last_write_time(item_.image_path(), ec);
    if (!ec) {
      const auto secs =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(t).time_since_epoch())
              .count();
      SetDlgItemText(kPropModified, QLocale().toString(QDateTime::fromSecsSinceEpoch(secs), QLocale::ShortFormat));
    }
    // An item that is not loaded has no dimensions to show, so the line stays empty.
    if (item_.loaded() && item_.thumbs.source_width > 0)
      SetDlgItemText(kPropImage, QStringLiteral("%1 %2 %3, %4 bpp")
                                     .arg(item_.thumbs.source_width)
                                     .arg(tr_key(u"ids_mul"))
                                     .arg(item_.thumbs.source_height)
                                     .arg(item_.thumbs.source_bits));
    SetDlgItemText(kPropTarget, item_.link_target.empty() ? QString() : display_path(item_.link_target));
    return true;
  }

 private:
  const BrowseItem& item_;
};

}  // namespace

// The function inside starts out empty and lasts for the whole run. TransferFiles copies it into
// its hooks at the start of a copy or move, so a change reaches the next transfer, not one under
// way.
std::function<std::error_code(const TransferStep&)>& transfer_fault_hook() {
  static std::function<std::error_code(const TransferStep&)> hook;
  return hook;
}

// ---- file lists ----------------------------------------------------------------------------------

QMimeData* BuildFileList(const std::vector<fs::path>& paths, int preferred_effect) {
  QByteArray uris, marked;
  int n = 0;
  for (const fs::path& p : paths) {
    if (p.empty()) continue;
    const QByteArray uri = QByteArray::fromStdString(file_uri(p));
    uris += uri + "\r\n";
    marked += "\n" + uri;
    ++n;
  }
  // Without a usable path there is no data object at all; otherwise the caller owns the result
  // until it hands it on.
  if (!n) return nullptr;
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kUriListMime), uris);
  // A drag passes kEffectNone and gets the plain list, since a drag states its action itself. The
  // clipboard has no such channel, so the choice is written in the form of both desktops.
  if (preferred_effect) {
    const bool cut = (preferred_effect & kEffectMove) != 0;
    data->setData(QString::fromLatin1(kGnomeCopiedFilesMime), (cut ? QByteArray("cut") : QByteArray("copy")) + marked);
    data->setData(QString::fromLatin1(kKdeCutMime), cut ? "1" : "0");
  }
  return data;
}

std::vector<fs::path> FilesOf(const QMimeData* data) {
  std::vector<fs::path> out;
  if (!data) return out;
  const QByteArray raw = data->data(QString::fromLatin1(kUriListMime));
  for (QByteArray line : raw.split('\n')) {
    // Lines end in CR LF, so splitting at the line feed leaves a CR that trimming removes. Lines
    // with "#" are comments in this format, and addresses that give no file path are passed over.
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (auto p = path_from_file_uri(std::string_view(line.constData(), static_cast<std::size_t>(line.size()))))
      out.push_back(std::move(*p));
  }
  return out;
}

bool HasFiles(const QMimeData* data) { return !FilesOf(data).empty(); }

// The GNOME mark is asked first, then the KDE one. Without either the result is kEffectNone, which
// on_paste treats as a copy and on_paste_shortcut refuses.
int PreferredEffect(const QMimeData* data) {
  if (!data) return kEffectNone;
  const QByteArray gnome = data->data(QString::fromLatin1(kGnomeCopiedFilesMime));
  if (gnome.startsWith("cut")) return kPreferredAfterCut;
  if (gnome.startsWith("copy")) return kPreferredAfterCopy;
  if (data->data(QString::fromLatin1(kKdeCutMime)) == "1") return kPreferredAfterCut;
  return kEffectNone;
}

int DropEffectFor(bool has_files, bool from_here, bool folder_browsed, bool ctrl, bool shift, bool alt) {
  if (!folder_browsed || !has_files) return kEffectNone;
  // Onto their own folder files can only be linked.
  if (from_here) return (alt || (ctrl && shift)) ? kEffectLink : kEffectNone;
  // The pair must be tested before Ctrl alone, or Ctrl+Shift would copy. So Ctrl copies,
  // Ctrl+Shift or Alt links, and no key or Shift alone moves.
  if (ctrl && shift) return kEffectLink;
  if (ctrl) return kEffectCopy;
  if (alt) return kEffectLink;
  return kEffectMove;
}

QString FailureText(const std::vector<TransferFailure>& failed) {
  QStringList lines;
  for (const TransferFailure& f : failed)
    lines << QStringLiteral("%1: %2").arg(display_path(f.source), QString::fromStdString(f.reason));
  return lines.join(QLatin1Char('\n'));
}

// ---- copy, move, link ------------------------------------------------------------------------------

bool TransferFiles(const std::vector<fs::path>& files, int effect, const fs::path& folder, QWidget* owner) {
  // For a copy or move the result is true only when nothing failed and nobody cancelled; on_paste
  // relies on this before it empties the clipboard. Links return true once they have been
  // attempted, and their failures are shown here.
  if (files.empty() || folder.empty()) return false;
  if (effect == kEffectLink) {
    std::vector<TransferFailure> failed;
    for (const fs::path& f : files) {
      std::string why;
      const int r = create_shortcut(
          f, folder,
          [owner](const fs::path& link) {
            return answer_of(ui::MessageBox(format_text(u"ids_browseshutcut", display_name(link)),
                                            ui::MB_YESNOCANCEL | ui::MB_ICONQUESTION, owner));
          },
          &why);
      // Cancel ends the loop; links made before it stay.
      if (r == kShortcutCancelled) break;
      // A skip with a reason is a failure to report; a skip without one was the user's own choice.
      if (r == kShortcutSkipped && !why.empty()) failed.push_back({f, why});
    }
    if (!failed.empty())
      ui::MessageBox(tr_key(u"ids_browselinkfail") + QStringLiteral("\n\n") + FailureText(failed),
                     ui::MB_OK | ui::MB_ICONWARNING, owner);
    return true;
  }
  // The effect must be exactly one of the two; a combination of flags is refused.
  if (effect != kEffectCopy && effect != kEffectMove) return false;
  const TransferKind kind = effect == kEffectMove ? TransferKind::Move : TransferKind::Copy;
  TransferHooks ask;
  ask.ask_replace = [owner](const TransferStep& s) {
    return answer_of(ui::MessageBox(format_text(u"ids_browsereplace", display_name(s.destination)),
                                    ui::MB_YESNOCANCEL | ui::MB_ICONQUESTION, owner));
  };
  TransferReport report;
  // Conflicts are asked about while planning, on the calling thread and before the transfer runs.
  // The hooks for the run itself carry no question, because a worker must not open a message box.
  // Without a plan nothing is transferred.
  const std::optional<std::vector<TransferStep>> steps = plan_transfer(files, folder, kind, ask, &report);
  if (!steps) return false;
  TransferHooks work;
  work.inject = transfer_fault_hook();
  if (small_transfer(*steps)) {
    run_transfer(*steps, kind, work, &report);
  } else {
    // The job uses steps, hooks and report of this function by reference, so they must stay alive
    // until it has finished.
    kapp::ProgressJob* job = kapp::ProgressJob::Create([&](kapp::ProgressJob& j) {
      TransferHooks h = work;
      h.cancelled = [&j] { return j.cancelled(); };
      // Capped at 100, because 101 is the value that closes the dialog.
      h.progress = [&j](int percent) { j.post_progress(std::min(percent, 100)); };
      run_transfer(*steps, kind, h, &report);
      j.post_progress(101);  // done: the dialog closes
    });
    {
      kapp::CProgressDlg dlg(job, nullptr, owner);
      dlg.DoModal();
    }
    job->Release();
  }
  if (!report.failed.empty())
    ui::MessageBox(tr_key(kind == TransferKind::Move ? u"ids_browsemovefail" : u"ids_browsecopyfail") +
                       QStringLiteral("\n\n") + FailureText(report.failed),
                   ui::MB_OK | ui::MB_ICONWARNING, owner);
  return report.failed.empty() && !report.cancelled;
}

// ---- drag and drop ---------------------------------------------------------------------------------

bool StartFileDrag(CBrowseView* view, QPoint content) {
  // A drag starts only on a selected item, but then carries the whole selection; false leaves the
  // gesture to the caller.
  const int hit = view->HitTest(content);
  if (hit < 0) return false;
  const BrowseItem& item = *view->items()[static_cast<std::size_t>(hit)];
  if (!(item.state.load() & kItemSelected)) return false;
  std::vector<fs::path> paths;
  // Uses path and not image_path(), so the listed entry itself is dragged.
  for (const BrowseItem* it : view->SelectedItems()) paths.push_back(it->path);
  QMimeData* data = BuildFileList(paths, kEffectNone);
  if (!data) return false;
  // Qt deletes the drag object after the drag, and the drag object takes over the data.
  auto* drag = new QDrag(view);
  drag->setMimeData(data);
  // The pressed item's picture goes with the pointer.
  const ThumbRows& t = item.thumbs.large;
  if (item.loaded() && !t.empty()) {
    // Wraps the thumbnail's rows without copying them. They are stored bottom row first, so the
    // picture is flipped vertically, and the flip also yields an image with memory of its own.
    const QImage wrapped(t.rows.data(), t.width, t.height, static_cast<qsizetype>(thumb_stride(t.width)),
                         QImage::Format_BGR888);
    drag->setPixmap(QPixmap::fromImage(wrapped.mirrored(false, true)));
    drag->setHotSpot(QPoint(t.width / 2, t.height / 2));
  }
  // Set while exec blocks, so that a drop on this same view is recognised by StartDragEffect and
  // offers a link or nothing instead of a move onto itself.
  view->dragging_from_here = true;
  drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
  view->dragging_from_here = false;
  return true;
}

namespace {
Qt::DropAction action_of(int effect) {
  switch (effect) {
    case kEffectCopy: return Qt::CopyAction;
    case kEffectMove: return Qt::MoveAction;
    case kEffectLink: return Qt::LinkAction;
    default: return Qt::IgnoreAction;
  }
}
}  // namespace

int CBrowseView::StartDragEffect(const QMimeData* data, Qt::KeyboardModifiers mods) const {
  return DropEffectFor(HasFiles(data), dragging_from_here, !browsed_folder().empty(), mods & Qt::ControlModifier,
                       mods & Qt::ShiftModifier, mods & Qt::AltModifier);
}

void CBrowseView::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void CBrowseView::dragMoveEvent(QDragMoveEvent* e) {
  const Qt::DropAction a = action_of(StartDragEffect(e->mimeData(), e->modifiers()));
  // The action also has to be one the drag source offers; otherwise the pointer shows a refusal.
  if (a == Qt::IgnoreAction || !(e->possibleActions() & a)) {
    e->ignore();
    return;
  }
  e->setDropAction(a);
  e->accept();
}

void CBrowseView::dropEvent(QDropEvent* e) {
  // Worked out again at the drop, so the keys held at release decide.
  const int effect = StartDragEffect(e->mimeData(), e->modifiers());
  const fs::path folder = browsed_folder();
  if (effect == kEffectNone || folder.empty()) {
    e->ignore();
    return;
  }
  // Folder and files are copied into the block, because the MIME data belongs to the event and the
  // user may have moved to another folder before the message is handled.
  auto block = std::make_unique<DropBlock>();
  block->folder = folder;
  block->files = FilesOf(e->mimeData());
  block->effect = effect;
  e->setDropAction(action_of(effect));
  e->accept();
  // Handled later, so the drag source returns before the files are copied.
  ui::PostMessageOwned(hwnd(), msg::kDropFiles, std::move(block));
}

ui::LRESULT CBrowseView::OnDropFiles(ui::Message& m) {
  // Takes the block out of the message, so it is freed here after the transfer; a message without
  // a block does nothing.
  if (std::unique_ptr<DropBlock> b = m.payload.take_as<DropBlock>()) TransferDropped(b->files, b->folder, b->effect);
  return 0;
}

void CBrowseView::TransferDropped(const std::vector<fs::path>& files, const fs::path& folder, int effect) {
  TransferFiles(files, effect, folder, this);
}

// ---- commands ----------------------------------------------------------------------------------------

namespace {

CBrowseView* as_view(ui::CommandTarget* t) { return static_cast<CBrowseView*>(t); }

void on_delete(ui::CommandTarget* t, std::uint32_t) {
  CBrowseView* v = as_view(t);
  BrowseEngine* e = v->engine();
  const auto sel = v->SelectedItems();
  if (!e || sel.empty()) return;
  // When the shift_held callback is set it replaces the question to the keyboard.
  const bool permanent = browser().shift_held ? browser().shift_held()
                                              : (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
  // One item is named; several are counted.
  const QString ask = sel.size() == 1 ? format_text(u"ids_browsedeleteaskone", display_name(sel.front()->path))
                                      : format_text(u"ids_browsedeleteask", QString::number(sel.size()));
  // Only permanent deletion asks first; the trash can be undone.
  if (permanent && ui::MessageBox(ask, ui::MB_YESNO | ui::MB_ICONWARNING, v) != ui::IDYES) return;
  std::vector<TransferFailure> failed;
  // A failure does not stop the loop; the reasons are gathered and shown together at the end.
  for (const BrowseItem* it : sel) {
    std::string why;
    if (permanent) {
      std::error_code ec;
      fs::remove(it->path, ec);  // a shortcut goes itself, never its target
      if (ec) failed.push_back({it->path, ec.message()});
    } else if (!move_to_trash(it->path, &why)) {
      failed.push_back({it->path, why});
    }
  }
  // The files that went leave the list at once.
  e->stop_worker();
  // Asks the disk instead of the failure list, so files that vanished in other ways go too. A link
  // whose target is missing still exists by this test and stays. The worker is stopped while the
  // list changes, and the pointers in sel must not be used after this.
  e->erase_items([](const BrowseItem& it) {
    std::error_code ec;
    return !fs::exists(fs::symlink_status(it.path, ec));
  });
  v->Relayout();
  const int h = browser().cell().height;
  // Restarts at the first visible row: scrolled to 450 with cells 150 high and 4 columns, that is
  // row 3 and item 12. The test of h avoids a division by zero.
  e->resume_worker(h > 0 ? v->verticalScrollBar()->value() / h * v->columns() : 0);
  if (!failed.empty())
    ui::MessageBox(tr_key(permanent ? u"ids_browsedeletefail" : u"ids_browsetrashfail") + QStringLiteral("\n\n") +
                       FailureText(failed),
                   ui::MB_OK | ui::MB_ICONWARNING, v);
}

void put_on_clipboard(CBrowseView* v, int effect) {
  std::vector<fs::path> paths;
  for (const BrowseItem* it : v->SelectedItems()) paths.push_back(it->path);
  // The clipboard takes ownership of the data; with no usable path it keeps what it had.
  if (QMimeData* data = BuildFileList(paths, effect)) QGuiApplication::clipboard()->setMimeData(data);
}

void on_paste(ui::CommandTarget* t, std::uint32_t) {
  CBrowseView* v = as_view(t);
  const fs::path folder = browsed_folder();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  // The paths are copied out first, because the clipboard can change while the transfer shows its
  // dialogs.
  const std::vector<fs::path> files = FilesOf(data);
  if (folder.empty() || files.empty()) return;
  const int effect = (PreferredEffect(data) & kEffectMove) ? kEffectMove : kEffectCopy;
  // A cut is pasted once: the files have left their folder.
  if (TransferFiles(files, effect, folder, v) && effect == kEffectMove) QGuiApplication::clipboard()->clear();
}

void on_paste_shortcut(ui::CommandTarget* t, std::uint32_t) {
  const fs::path folder = browsed_folder();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  // Needs a copy mark: a list marked as cut, or not marked at all, is refused. The enabling test
  // asks for the link bit and this one for the copy bit, so kPreferredAfterCopy has to carry both.
  if (folder.empty() || !(PreferredEffect(data) & kEffectCopy)) return;
  TransferFiles(FilesOf(data), kEffectLink, folder, as_view(t));
}

void on_properties(ui::CommandTarget* t, std::uint32_t) {
  CBrowseView* v = as_view(t);
  const auto sel = v->SelectedItems();
  if (sel.size() != 1) return;
  CBrowsePropertiesDlg dlg(*sel.front(), v);
  dlg.DoModal();
}

void needs_selection(ui::CommandTarget* t, ui::CommandState& s) { s.Enable(as_view(t)->selected_count() > 0); }

}  // namespace

std::vector<ui::CommandTable::Entry> CBrowseView::transfer_entries() {
  using Entry = ui::CommandTable::Entry;
  // Paste and paste shortcut depend on the browsed folder and the clipboard, read anew at each
  // query; the other commands depend on the number of selected items.
  return {
      Entry{cmd::kDelete, cmd::kDelete, 0, on_delete, needs_selection},
      Entry{cmd::kCopy, cmd::kCopy, 0,
            [](ui::CommandTarget* t, std::uint32_t) { put_on_clipboard(as_view(t), kPreferredAfterCopy); },
            needs_selection},
      Entry{cmd::kCut, cmd::kCut, 0,
            [](ui::CommandTarget* t, std::uint32_t) { put_on_clipboard(as_view(t), kPreferredAfterCut); },
            needs_selection},
      Entry{cmd::kPaste, cmd::kPaste, 0, on_paste,
            [](ui::CommandTarget*, ui::CommandState& s) {
              s.Enable(!browsed_folder().empty() && HasFiles(QGuiApplication::clipboard()->mimeData()));
            }},
      Entry{cmd::kPasteShortcut, cmd::kPasteShortcut, 0, on_paste_shortcut,
            [](ui::CommandTarget*, ui::CommandState& s) {
              const QMimeData* d = QGuiApplication::clipboard()->mimeData();
              s.Enable(!browsed_folder().empty() && HasFiles(d) && (PreferredEffect(d) & kEffectLink));
            }},
      Entry{cmd::kProperties, cmd::kProperties, 0, on_properties,
            [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(as_view(t)->selected_count() == 1); }},
  };
}

}  // namespace kbrowse
