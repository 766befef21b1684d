/*
 * Holds the logic behind a group of application commands: when the composition commands are
 * enabled, saving one picture or a batch, numbering file names and filling the unit menu. The
 * enabling tests only read the bit depths and live flags of a CompositionState. BatchSaveViews
 * gets a target from its chooser, forms names with MakeNumberedFileName and has each view write
 * itself. The registered batch dialog sits in one function-local static; BatchSaveViews does not
 * read it but takes its chooser as an argument.
 */
#include "kit/app_commands.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <algorithm>
#include <optional>

#include "files/metadata_store.h"
#include "image/dib.h"
#include "kit/frame_commands.h"
#include "kit/saveable_view.h"
#include "kit/shell_dialogs.h"
#include "outside/fennick/fennick.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/resource.h"

namespace kapp {

namespace {
bool deep_colour(int bits) { return bits == 30 || bits == 36 || bits == 42 || bits == 48; }
}  // namespace

// The first picture of a usable depth fixes the depth, and only its equals count: 32, 24, 8, 24
// gives 2, but 8, 24, 24 gives 1.
int stitching_set_size(const std::vector<int>& bit_counts) {
  int fixed = 0, n = 0;
  for (int b : bit_counts) {
    if (!fixed && (b == 8 || b == 24 || deep_colour(b))) fixed = b;
    if (fixed && b == fixed) ++n;
  }
  return n;
}

// With live video active, stitching and EDF exclude each other, but whichever is running stays
// enabled itself.
bool stitch_enabled(const CompositionState& s) {
  if (s.live_stitch_running) return true;
  if (s.active_is_live_video) return !s.live_edf_running && s.live_can_capture;
  return stitching_set_size(s.bit_counts) >= 2;
}

bool hdr_enabled(const CompositionState& s) { return stitching_set_size(s.bit_counts) >= 2; }

bool edf_enabled(const CompositionState& s) {
  if (s.live_edf_running) return true;
  if (s.active_is_live_video) return !s.live_stitch_running && s.live_can_capture;
  return std::count(s.bit_counts.begin(), s.bit_counts.end(), 24) >= 2;
}

// One picture is enough here, unlike the pairs that the other commands need.
bool mosaic_enabled(const CompositionState& s) {
  return std::any_of(s.bit_counts.begin(), s.bit_counts.end(), [](int b) { return b > 0 && !deep_colour(b); });
}

int save_image_file(const std::u16string& path, const kimage::Dib* dib, FennickInfo* info, bool wait_cursor) {
  if (!dib || dib->empty()) return 0;
  constexpr std::int64_t kWaitCursorPixels = 5242881;
  // A bitmap's height can be negative for top-down rows, hence the absolute value. 2560 by 2048 is
  // 5242880 pixels and just misses the limit.
  const bool wait = wait_cursor &&
                    std::abs(static_cast<std::int64_t>(dib->width()) * dib->height()) >= kWaitCursorPixels && qApp;
  // This clears the stamp in the caller's own struct unless the metadata store has an enabled
  // timestamp field.
  if (info && info->time_stamp) {
    const MetadataStore* store = metadata_store();
    const bool keep = store && store->Find(u"timestamp").key && store->Find(u"timestamp").enabled;
    if (!keep) info->time_stamp = 0;
  }
  if (wait) QApplication::setOverrideCursor(Qt::WaitCursor);
  const int r = Fennick_Save(path.c_str(), dib->data(), info);
  if (wait) QApplication::restoreOverrideCursor();
  return r;
}

QString MakeNumberedFileName(const QString& name, int number) {
  const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
  // Only a dot inside the file name, not at its start, begins an extension: scan.tif with 3 gives
  // scan(3).tif, a.b/scan gives a.b/scan(3) and .tif gives .tif(3).
  const qsizetype dot = name.lastIndexOf(u'.');
  // The extension is the file name's own, whole: a longer one than usual is kept, not cut.
  if (dot > slash + 1 && dot > 0)
    return QStringLiteral("%1(%2).%3").arg(name.left(dot)).arg(number).arg(name.mid(dot + 1));
  return QStringLiteral("%1(%2)").arg(name).arg(number);
}

void build_unit_menu(QMenu* menu, const std::vector<UnitText>& units, int current) {
  if (!menu) return;
  menu->clear();
  auto add = [&](std::uint32_t id, const QString& text, bool checked) {
    QAction* a = ui::make_command_action(id, text, menu);
    a->setCheckable(true);
    a->setChecked(checked);
    menu->addAction(a);
  };
  if (!units.empty()) add(cmd::kFirstLengthUnit, QString::fromStdU16String(units[0].name), current == 0);
  menu->addSeparator();
  // Unit i gets the id kFirstLengthUnit + i, so the list is cut where the ids would pass
  // kLastLengthUnit.
  const std::size_t last = std::min<std::size_t>(units.size(), cmd::kLastLengthUnit - cmd::kFirstLengthUnit + 1);
  for (std::size_t i = 1; i < last; ++i) {
    QString text = QStringLiteral("%1 (%2)").arg(QString::fromStdU16String(units[i].name),
                                                 QString::fromStdU16String(units[i].abbreviation));
    // Qt menus take a single & as the mark of a shortcut letter.
    text.replace(u'&', QStringLiteral("&&"));
    add(cmd::kFirstLengthUnit + static_cast<std::uint32_t>(i), text, current == static_cast<int>(i));
  }
  menu->addSeparator();
  menu->addAction(
      ui::make_command_action(cmd::kUnitCustomize, QString::fromUtf16(tavrin_string(u"ids_toolbarcustomize")), menu));
  menu->addSeparator();
  menu->addAction(
      ui::make_command_action(cmd::kAngleUnitMenu, QString::fromUtf16(tavrin_string(u"ids_angleunitmenu")), menu));
}

namespace {
BatchSaveChooser& batch_chooser() {
  static BatchSaveChooser c;
  return c;
}
}  // namespace

void register_batch_save_dialog(BatchSaveChooser chooser) { batch_chooser() = std::move(chooser); }
const BatchSaveChooser& batch_save_dialog() { return batch_chooser(); }

// The result comes from testing the views afresh at the end, so it is true only if none still
// needs saving.
bool BatchSaveViews(const std::vector<SaveableView*>& views, bool astronomy,
                    const std::function<bool(BatchSaveTarget&)>& choose_target) {
  auto pending = [&] {
    std::vector<SaveableView*> v;
    for (SaveableView* view : views)
      if (view && NeedsSaving(*view, astronomy)) v.push_back(view);
    return v;
  };
  const std::vector<SaveableView*> todo = pending();
  const bool any_untitled = std::any_of(todo.begin(), todo.end(), [](SaveableView* v) { return !v->has_own_file(); });
  // Each picture takes seconds to write: the batch goes behind one progress dialog, whose Cancel
  // stops it before the next picture.
  std::optional<StepProgress> progress;
  int done = 0;
  auto next = [&] {
    // Created at the first picture, after the target is chosen, so an empty batch shows no dialog.
    if (!progress) progress.emplace(static_cast<int>(todo.size()), QApplication::activeWindow());
    return progress->Done(done++);
  };
  if (any_untitled) {
    BatchSaveTarget target;
    // Declining the target ends the whole batch, including views that already have a file.
    if (!choose_target || !choose_target(target)) return pending().empty();
    int number = target.start;
    for (SaveableView* v : todo) {
      if (!next()) break;
      if (v->has_own_file()) {
        v->Save();
        continue;
      }
      QString base = QString::fromStdU16String(v->title());
      base.remove(u'*');
      // A title such as "Cells.tif *" ends up as "Cells".
      base = QFileInfo(base.trimmed()).completeBaseName();
      if (base.isEmpty()) base = QStringLiteral("Image");
      for (QChar& c : base)
        if (QStringLiteral("<>:\"/\\|?*").contains(c)) c = u'_';
      if (target.next_path) {
        const std::u16string path = target.next_path(v->bit_count());
        // An empty path skips this picture and the batch goes on.
        if (!path.empty()) v->SaveTo(path);
        continue;
      }
      int n = target.sequence ? number++ : static_cast<int>(v->sequence_number());
      QString path = QDir(target.folder).filePath(MakeNumberedFileName(base + u'.' + target.extension, n));
      // A file already there is never replaced by a new name: the next free number is taken.
      while (QFileInfo::exists(path)) {
        // In sequence mode the counter is shared: starting at 5 with number 5 taken, this picture
        // gets 6 and the next one tries 7.
        n = target.sequence ? number++ : n + 1;
        path = QDir(target.folder).filePath(MakeNumberedFileName(base + u'.' + target.extension, n));
      }
      v->SaveTo(path.toStdU16String());
    }
  } else {
    for (SaveableView* v : todo) {
      if (!next()) break;
      v->Save();
    }
  }
  return pending().empty();
}

}  // namespace kapp
