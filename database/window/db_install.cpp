/*
 * Connects the image database to the rest of the program. install_database_window hands callbacks
 * to the thumbnail strip, the views, the database core and the main frame, and registers the
 * command object. A picture travels from a view through a temporary file into a DbImageFile and
 * from there into the database, after which the view is marked with its key. The shared state is
 * the current database and the current frame: a changeover closes the frame first, then releases
 * or replaces the database, and then opens a new frame where one is wanted. Connections are opened
 * through RunOnWorkerAndWait, and the current database is exchanged outside those lambdas.
 */
#include "database/window/db_install.h"

#include <QApplication>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QThread>
#include <cfloat>
#include <cstdio>
#include <cstdlib>

#include "database/db_ui.h"
#include "database/window/command_icons.h"
#include "database/window/db_dialogs.h"
#include "database/window/db_frame.h"
#include "database/window/db_run.h"
#include "database/window/db_window_ids.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "measure/layers/blob.h"
#include "outside/fennick/fennick.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/message_box.h"
#include "views/strip_commands.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kdb {

namespace {

// Without an application object there is no thread to compare with, so the caller then counts as
// being on the user-interface thread.
bool on_ui_thread() { return !qApp || QThread::currentThread() == qApp->thread(); }

// The frame sits inside an MDI subwindow, so its parent is what gets activated or closed. Null
// both when there is no frame and when the frame has no such parent; CloseDbFrame tells the two
// apart by asking CurrentDbFrame itself.
QMdiSubWindow* frame_window() {
  CDbFrame* f = CurrentDbFrame();
  return f ? qobject_cast<QMdiSubWindow*>(f->parentWidget()) : nullptr;
}

// A function-local static: made on first use, and its address stays valid for the rest of the run,
// which matters because that address is given to add_command_target.
DbCommands& commands_target() {
  static DbCommands c;
  return c;
}

// The view's measurement layers as the blob files carry (empty: nothing to keep).
std::vector<std::uint8_t> layer_blob_of(const kviews::CVantorView& v) {
  if (kapp::IsAstronomyEdition) return {};
  const kmeasure::CLayerManager& m = v.layers();
  // A resolution alone is worth keeping. Nothing is written only when there are no layers and the
  // resolution is below DBL_EPSILON, which counts as not set.
  if (m.layers.empty() && m.resolution < DBL_EPSILON) return {};
  std::vector<std::uint8_t> blob(m.GetBlobSize());
  // A failed write gives the same empty result as a view with nothing to keep, never a half-filled
  // blob.
  if (blob.empty() || !m.WriteBlob(blob.data())) blob.clear();
  return blob;
}

}  // namespace

// Does nothing without a main frame or a current database, so callers set the new database before
// they call it.
void OpenDbFrame() {
  kapp::FrameServices* mf = kapp::frame();
  if (!mf || !CurrentDb()) return;
  if (QMdiSubWindow* sub = frame_window()) {
    mf->window()->activate_child(sub);
    return;
  }
  auto* frame = new CDbFrame();
  QMdiSubWindow* sub = mf->window()->add_child(frame);
  // The status bar shows the total and the page while the window is active.
  QObject::connect(mf->window()->mdi_groups(), &ui::MdiGroups::child_activated, frame, [sub](QMdiSubWindow* w) {
    // The frame is the context object of this connection, so it ends when the frame is destroyed.
    // The captured pointer is only compared, not followed.
    if (kapp::frame())
      ui::SendMessage(kapp::frame_window()->hwnd(), kapp::msg::kDatabaseStatusLayout, w == sub ? 1 : 0);
  });
  // Sent directly once, because the connection was made after add_child and would miss an
  // activation that happened inside it.
  ui::SendMessage(mf->window()->hwnd(), kapp::msg::kDatabaseStatusLayout, 1);
}

void CloseDbFrame() {
  CDbFrame* f = CurrentDbFrame();
  if (!f) return;
  // Looked up before ForgetCurrent, since frame_window starts from CurrentDbFrame.
  QMdiSubWindow* sub = frame_window();
  // Closing may start from the window's own handlers: it goes once they have returned.
  CDbFrame::ForgetCurrent();
  if (sub) {
    sub->close();
  } else {
    f->close();
    // deleteLater puts the destruction off until control is back in the event loop.
    f->deleteLater();
  }
}

void ReopenDatabase() {
  CloseDbFrame();
  std::unique_ptr<CDb> old = TakeCurrentDb();
  std::unique_ptr<CDb> db;
  RunOnWorkerAndWait([&] {
    // The old connection is destroyed before the new one is opened, so the two do not exist side
    // by side.
    old.reset();
    db = DbOpenPrepared(nullptr);
  });
  // When opening fails there is neither a current database nor a frame, as the old ones have been
  // given up by now.
  if (!db) return;
  SetCurrentDb(std::move(db));
  OpenDbFrame();
}

// The hooks capture no database and no frame. They look up the current one at each call, so
// connecting or reopening needs no new installation.
void install_database_window() {
  register_command_icons();
  // Insert into Database of the thumbnail strip: the selected pictures in strip order, as one record.
  kviews::register_strip_command(
      kCmdDbInsertImage, {[](const kviews::StripPicks& p) { return IsCurrentDbOpen() && !p.selected_images().empty(); },
                          [](const kviews::StripPicks& p) {
                            std::vector<kviews::CVantorView*> views;
                            for (const kviews::StripPick& pick : p.items)
                              if (pick.selected) {
                                if (pick.live()) return;  // the live video has no file to store
                                views.push_back(pick.view);
                              }
                            InsertViewsIntoDatabase(views);
                          }});
  kviews::view_services().save_to_database = [](kviews::CVantorView* v) { return SaveViewIntoDatabase(v); };
  DbUi u;
  u.warning = [](std::u16string_view t) {
    // Copied into a QString because the caller's characters may be gone by the time a queued call
    // runs.
    const QString text = QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size()));
    auto show = [text] { ui::MessageBox(text, ui::MB_OK | ui::MB_ICONWARNING); };
    // In front of any "Please wait" box: shown when the wait is over.
    if (on_ui_thread()) ShowWhenNotWaiting(show);
    else  // from the worker: shown by the user-interface thread, the worker does not wait
      QMetaObject::invokeMethod(
          qApp, [show] { ShowWhenNotWaiting(show); }, Qt::QueuedConnection);
  };
  u.waitCursor = [](bool on) {
    // Override cursors stack in Qt, so each call with true needs one with false. Calls from other
    // threads are ignored, since the cursor belongs to the user-interface thread.
    if (!on_ui_thread()) return;
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
  };
  u.hasDbFrame = [] { return CurrentDbFrame() != nullptr; };
  u.closeDbFrame = [] { CloseDbFrame(); };
  u.openDbFrame = [] { OpenDbFrame(); };
  u.activateDbFrame = [] { OpenDbFrame(); };
  u.runConnectDialog = [](COdbcSourceImpl& s) {
    CDbConnectDlg d(s);
    return d.DoModal() == ui::IDOK;
  };
  SetDbUi(std::move(u));
  if (kapp::FrameServices* mf = kapp::frame()) {
    mf->add_command_target(&commands_target());
    mf->set_wait_dialog([](std::uint32_t ms) { ShowWaitDialog(ms); });
    mf->set_database_auto_connect([] {
      std::unique_ptr<CDb> db;
      RunOnWorkerAndWait([&] { db = DbOpenPrepared(nullptr, kDbAutoConnectTimeout); });
      // A failed automatic connection leaves the current database and frame alone. A successful
      // one closes an open frame but, unlike OnConnect, opens no new one.
      if (!db) return;
      CloseDbFrame();
      SetCurrentDb(std::move(db));
    });
  }
}

bool SaveToTempForDatabase(kviews::CVantorView* v, DbImageFile& file) {
  if (!v || !v->image()) return false;
  const int kind = v->kind();
  // The same four kinds as in OnUpdateInsertImage. Change both together, or the command is enabled
  // for a view that is refused here.
  if (kind != 0 && kind != 3 && kind != 4 && kind != 5) return false;
  std::u16string path;
  if (!MakeTempFilePath(path)) return false;
  // A copy, so the layer pointer, format and quality set below do not reach the view's own save
  // settings.
  FennickInfo info = v->save_info().lib;
  const QString own = v->titled() && !v->is_url() ? QString::fromStdU16String(v->path()) : QString();
  // A negative format means undecided: the stored format is tried next, then PNG.
  std::int32_t format = own.isEmpty() ? -1 : Fennick_GetExtFmt(QFileInfo(own).suffix().toStdU16String().c_str());
  // A picture that came from the database goes back in the form it was stored in.
  if (format < 0 && own.isEmpty() && !v->database_key().empty() && v->save_info().lib.format >= 0)
    format = v->save_info().lib.format;
  std::vector<std::uint8_t> layers = layer_blob_of(*v);
  // info borrows the vector's bytes, so layers must stay alive and unchanged until Fennick_Save
  // has returned.
  info.layer_blob = layers.empty() ? nullptr : layers.data();
  info.layer_blob_length = static_cast<std::uint32_t>(layers.size());
  if (format >= 0 && !layers.empty()) {
    // The probe carries just the format and the blob length, to ask whether that format can take
    // the layers.
    FennickInfo probe{};
    probe.format = format;
    probe.layer_blob_length = info.layer_blob_length;
    if (!Fennick_CanSave(v->image()->data(), &probe)) format = -1;  // PNG keeps the measurements
  }
  // A view of "cell.jpg" whose format can carry its layers gets ".jpg" added to the temporary
  // path. If the probe reset the format to -1, PNG is written under the path as MakeTempFilePath
  // gave it.
  if (format < 0) format = kFennickPng;  // a form every reader of the database opens
  else if (!own.isEmpty()) path += u"." + QFileInfo(own).suffix().toStdU16String();
  info.format = format;
  info.quality = 100;
  const bool saved = Fennick_Save(path.c_str(), v->image()->data(), &info) != 0;
  bool ok = saved && ReadFileToBlob(file, std::filesystem::path(path));
  // The file is removed whether or not saving and reading worked. The error code is ignored, so a
  // file that cannot be deleted does not fail the operation.
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(path), ec);
  if (ok && !own.isEmpty()) file.fileName = QFileInfo(own).fileName().toStdU16String();
  return ok;
}

// A null view needs no test here or in OnInsertImage: SaveToTempForDatabase refuses it and nothing
// is stored.
bool InsertViewIntoDatabase(kviews::CVantorView* v) {
  return InsertViewsIntoDatabase(std::vector<kviews::CVantorView*>{v});
}

bool InsertViewsIntoDatabase(const std::vector<kviews::CVantorView*>& views) {
  if (!IsCurrentDbOpen() || views.empty()) return false;
  // One entry per view at the same index, which the key loop at the end relies on.
  std::vector<DbImageFile> files(views.size());
  auto free_blobs = [&files] {
    for (DbImageFile& f : files) std::free(f.data), f.data = nullptr;
  };
  // One picture that cannot be written (a live window, say) stores none of them.
  for (std::size_t i = 0; i < views.size(); ++i)
    if (!SaveToTempForDatabase(views[i], files[i])) {
      free_blobs();
      return false;
    }
  const bool ok = InsertIntoDatabase(files);
  free_blobs();
  // free_blobs drops only the bytes, so the keys are still there to hand over. Views are marked
  // only after a successful insert.
  if (ok)
    for (std::size_t i = 0; i < views.size(); ++i) views[i]->MarkStoredInDatabase(files[i].key);
  return ok;
}

kviews::CVantorView* OpenStoredImage(kimage::Dib dib, const ImageSaveInfo& info,
                                     const std::vector<std::uint8_t>& layers, const std::u16string& key,
                                     const std::u16string& name) {
  kviews::CVantorView* v = kviews::OpenImageInNewWindow(std::move(dib), &info);
  if (!v) return nullptr;
  if (!layers.empty() && !kapp::IsAstronomyEdition) {
    kmeasure::LoadLayerBlob(v->layers(), layers.data(), layers.size());
    // A resolution kept in the layer blob replaces the one that came with info, provided it is
    // set.
    if (v->layers().resolution >= DBL_EPSILON) v->save_info().resolution = v->layers().resolution;
  }
  // SaveViewIntoDatabase refuses a view with an empty key, so this mark is what lets the window be
  // saved back.
  v->MarkStoredInDatabase(key);
  v->SetStoredName(name);
  return v;
}

bool SaveViewIntoDatabase(kviews::CVantorView* v) {
  if (!v || v->database_key().empty()) return false;
  if (!IsCurrentDbOpen()) {
    ui::MessageBox(QString::fromStdU16String(
                       DbText(u"ids_dbnotconnected", u"No database is connected; the picture was not saved there.")),
                   ui::MB_OK | ui::MB_ICONWARNING);
    return false;
  }
  DbImageFile file;
  if (!SaveToTempForDatabase(v, file)) {
    ui::MessageBox(QString::fromStdU16String(DbText(u"ids_erropenfile", u"The picture could not be written.")),
                   ui::MB_OK | ui::MB_ICONWARNING);
    return false;
  }
  // The key tells UpdateImageBlob which stored image to replace, so it is set before the worker
  // starts.
  file.key = v->database_key();
  bool ok = false;
  // The lambda uses locals by reference, which depends on this call waiting until the worker has
  // finished.
  RunOnWorkerAndWait([&] { ok = UpdateImageBlob(file); });
  std::free(file.data);
  if (ok) v->MarkStoredInDatabase(file.key);
  return ok;
}

// ---- commands -----------------------------------------------------------------------------------

namespace {

kviews::CVantorView* active_image_view() {
  kapp::FrameServices* mf = kapp::frame();
  if (!mf) return nullptr;
  auto* f = dynamic_cast<kviews::CVantorFrame*>(mf->window()->active_child());
  return f ? f->view() : nullptr;
}

}  // namespace

void DbCommands::OnConnect() {
  if (IsCurrentDbOpen()) return OpenDbFrame();
  COdbcSourceImpl settings;
  CDbConnectDlg d(settings);
  if (d.DoModal() != ui::IDOK) return;
  std::unique_ptr<CDb> db;
  // The new connection is opened before the present frame and database are given up, so a
  // cancelled dialog or a failed attempt changes nothing.
  RunOnWorkerAndWait([&] { db = DbOpenPrepared(&settings); });
  if (!db) return;
  CloseDbFrame();
  SetCurrentDb(std::move(db));
  OpenDbFrame();
}

void DbCommands::OnDisconnect() {
  CloseDbFrame();
  std::unique_ptr<CDb> db = TakeCurrentDb();
  // Releasing the connection happens on the worker, after the frame has closed. A null pointer
  // makes this a no-op.
  RunOnWorkerAndWait([&] { db.reset(); });
}

void DbCommands::OnNew() { DbNewCommand(); }
void DbCommands::OnDrop() { DbDropCommand(); }
void DbCommands::OnOptions() { DbOptionsCommand(); }
void DbCommands::OnInsertImage() { InsertViewIntoDatabase(active_image_view()); }

void DbCommands::OnUpdateConnected(ui::CommandState& s) { s.Enable(IsCurrentDbOpen()); }

void DbCommands::OnUpdateInsertImage(ui::CommandState& s) {
  kviews::CVantorView* v = active_image_view();
  const int k = v ? v->kind() : -1;
  s.Enable(IsCurrentDbOpen() && v && v->image() && (k == 0 || k == 3 || k == 4 || k == 5));
}

// Connect, New and Options have no on_update entry, so this table holds no enabling test for them.
const ui::CommandTable DbCommands::kTable(&ui::CommandTarget::kCommands,
                                          {
                                              ui::on_command(kCmdDbConnect, &DbCommands::OnConnect),
                                              ui::on_command(kCmdDbDisconnect, &DbCommands::OnDisconnect),
                                              ui::on_update(kCmdDbDisconnect, &DbCommands::OnUpdateConnected),
                                              ui::on_command(kCmdDbNew, &DbCommands::OnNew),
                                              ui::on_command(kCmdDbDrop, &DbCommands::OnDrop),
                                              ui::on_update(kCmdDbDrop, &DbCommands::OnUpdateConnected),
                                              ui::on_command(kCmdDbOptions, &DbCommands::OnOptions),
                                              ui::on_command(kCmdDbInsertImage, &DbCommands::OnInsertImage),
                                              ui::on_update(kCmdDbInsertImage, &DbCommands::OnUpdateInsertImage),
                                          });

}  // namespace kdb
