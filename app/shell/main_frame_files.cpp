// The main frame's opens and closing: File Open, an address, Paste as New File and the recent
// files, the paths, fused images and job errors sent to the frame, Close All, Exit and the close
// query with its one question over several modified images.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <set>

#include "app/shell/main_frame.h"
#include "app/shell/vantor_app.h"
#include "app/shell/main_frame_internal.h"
#include "image/qt/data_object.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/recent_files.h"
#include "kit/saveable_view.h"
#include "kit/shell_dialogs.h"
#include "kit/shell_state.h"
#include "platform/ui/message_box.h"

namespace kapp {

using namespace main_frame_parts;

ui::LRESULT CMainFrame::OnOpenPath(ui::Message& m) {
  // The heap path is the receiver's: it goes with the message whatever happens to the open.
  handled.emplace_back(m.id, 0);
  std::unique_ptr<std::u16string> path = m.payload.take_as<std::u16string>();
  // An open's progress dialog or refusal box runs the message loop: a request handled there waits
  // its turn instead of opening inside the other open.
  std::deque<std::u16string>& queue = shell_state().queued_opens;
  if (path && !path->empty()) queue.push_back(std::move(*path));
  if (shell_state().opens_under_way > 0 || queue.empty()) return 0;
  const std::u16string next = std::move(queue.front());
  queue.pop_front();
  // Counted from here: the box about a missing file runs the loop too. Its end posts the next one.
  const OpenUnderWay counted;
  if (image_window_hooks().open_path) image_window_hooks().open_path(next);
  return 0;
}

ui::LRESULT CMainFrame::OnEdfResult(ui::Message& m) {
  handled.emplace_back(m.id, 0);
  // A fused image becomes a new numbered image window; without one it is freed with the message.
  std::unique_ptr<kimage::Dib> dib = m.payload.take_as<kimage::Dib>();
  if (!dib || dib->empty()) return 0;
  if (open_dib_as_new_image) open_dib_as_new_image(std::move(*dib));
  else if (image_window_hooks().open_dib) image_window_hooks().open_dib(std::move(*dib));
  return 0;
}

namespace {
// The job error codes and what they show: key, icon, whether the key is a format (with the file
// name, or with the EDF image limit) and whether the file name follows "ids_erropenfile".
struct JobErrorText {
  int code;
  const char16_t* key;
  std::uint32_t icon;
  enum Form { plain, with_name_after, format_name, format_limit } form;
};
constexpr int kMaxEdfImages = 512;
// A text used as a format with one value: its first "%s" or "%d" takes it.
QString format_key_text(QString text, const QString& value) {
  for (const char* spec : {"%s", "%d"})
    if (const int at = static_cast<int>(text.indexOf(QLatin1String(spec))); at >= 0) return text.replace(at, 2, value);
  return text + QLatin1Char(' ') + value;
}
constexpr JobErrorText kJobErrors[] = {
    {-3, u"ids_memory", ui::MB_ICONWARNING, JobErrorText::plain},
    {-4, u"ids_actioncanceld", ui::MB_ICONWARNING, JobErrorText::plain},
    {-8, u"ids_erropenfile", ui::MB_ICONINFORMATION, JobErrorText::with_name_after},
    {-9, u"ids_imagesizenotsame", 0, JobErrorText::format_name},
    {-10, u"ids_watermarkdlg24bit", ui::MB_ICONINFORMATION, JobErrorText::plain},
    {-11, u"ids_maxedf", 0, JobErrorText::format_limit},
};
}  // namespace

ui::LRESULT CMainFrame::OnEdfJobError(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  std::unique_ptr<std::u16string> name = m.payload.take_as<std::u16string>();
  // Toolbar and menu states catch up with the job at once.
  run_idle_pass();
  const int code = static_cast<int>(static_cast<std::intptr_t>(m.wParam));
  if (code >= 0) return 0;
  const QString file = name ? QString::fromStdU16String(*name) : QString();
  JobErrorText t{code, u"ids_errgeneric", ui::MB_ICONWARNING, JobErrorText::plain};
  for (const JobErrorText& e : kJobErrors)
    if (e.code == code) t = e;
  QString text = tr_key(t.key);
  switch (t.form) {
    case JobErrorText::plain: break;
    case JobErrorText::with_name_after: text = QStringLiteral("%1: %2").arg(text, file); break;
    case JobErrorText::format_name: text = format_key_text(text, file); break;
    case JobErrorText::format_limit: text = format_key_text(text, QString::number(kMaxEdfImages)); break;
  }
  ui::MessageBox(text, ui::MB_OK | t.icon, this);
  return 0;
}

void CMainFrame::OnExit() { close(); }

void CMainFrame::OnUpdateComposition(ui::CommandState& s) { CVantorApp::UpdateCompositionCommand(s); }

void CMainFrame::OnCloseAll() { PromptSaveAll(nullptr); }

void CMainFrame::OnFileOpen() {
  // A view that has the whole screen keeps it: nothing opens behind it.
  if (full_screen) return;
  if (image_window_hooks().file_open) image_window_hooks().file_open();
}

void CMainFrame::OnOpenUrl() {
  if (image_window_hooks().open_url) image_window_hooks().open_url();
}

void CMainFrame::OnPasteAsNewFile() {
  if (full_screen) return;
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (!kimage::mime_has_bitmap(data)) return;
  // The clipboard's bitmap is checked and normalised (bottom-up, 24 bits for 32-bit and bit-field
  // pictures) like a dropped one; one that fails is dropped.
  kimage::Dib dib = kimage::dib_from_mime_data(data);
  if (dib.empty()) return;
  if (open_dib_as_new_image) open_dib_as_new_image(std::move(dib));
  else if (image_window_hooks().open_dib) image_window_hooks().open_dib(std::move(dib));
}

void CMainFrame::OnUpdatePasteAsNewFile(ui::CommandState& s) {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  s.Enable(!full_screen && kimage::mime_has_bitmap(data) && (open_dib_as_new_image || image_window_hooks().open_dib));
}

void CMainFrame::OnRecentFile(std::uint32_t id) {
  const auto& list = recent_files().entries();
  const std::size_t i = id - kRecentFileFirstCommand;
  if (i >= list.size()) return;
  const std::u16string path = list[i];
  // An entry that no longer opens leaves the list, as the box about it has said why.
  if (image_window_hooks().open_path && !image_window_hooks().open_path(path)) {
    const auto& now = recent_files().entries();
    if (i < now.size() && now[i] == path) recent_files().Remove(static_cast<int>(i));
  }
}

void CMainFrame::OnUpdateRecentFile(ui::CommandState& s) { s.Enable(!recent_files().entries().empty()); }

void CMainFrame::OnUpdateFileOpen(ui::CommandState& s) {
  s.Enable(!full_screen && static_cast<bool>(image_window_hooks().file_open));
}

namespace {
SaveableView* view_of(ui::Hwnd h) {
  auto* c = dynamic_cast<ui::ChildFrame*>(ui::from_handle(h));
  return c ? dynamic_cast<SaveableView*>(c->active_view()) : nullptr;
}
bool needs_saving(ui::Hwnd h) {
  SaveableView* v = view_of(h);
  return v && NeedsSaving(*v, IsAstronomyEdition);
}
// Closed children linger until deleted: a hidden one counts as gone.
bool still_open(ui::Hwnd h) {
  ui::Window* w = ui::from_handle(h);
  return w && !w->widget()->isHidden();
}
void close_open(const std::vector<ui::Hwnd>& list) {
  for (ui::Hwnd h : list)
    if (still_open(h)) ui::SendMessage(h, ui::WM_CLOSE);
}
}  // namespace

int CMainFrame::PromptSaveAll(ui::ChildFrame* keep) {
  int& answer = shell_state().prompt_answer;
  int final_answer = 0;
  const ui::Hwnd keep_h = keep ? keep->hwnd() : ui::Hwnd::null;
  std::set<ui::Hwnd> answered;  // asked once in this call: a window that refused is not asked again
  for (;;) {
    std::vector<ui::Hwnd> listed;
    for (ui::ChildFrame* c : children_in_order())
      if (c->hwnd() != keep_h && !answered.count(c->hwnd())) listed.push_back(c->hwnd());
    if (listed.empty()) break;
    std::vector<ui::Hwnd> modified;
    for (ui::Hwnd h : listed) {
      if (needs_saving(h)) modified.push_back(h);
      else ui::SendMessage(h, ui::WM_CLOSE);
    }
    if (modified.size() < 2) {
      answer = 0;
      close_open(listed);  // a single modified view asks by itself
      break;
    }
    answer = 0;
    CPromptSaveDlg dlg(this);
    if (dlg.DoModal() != static_cast<int>(ui::IDOK) || answer == 0) answer = 3;  // closed without a button
    if (answer == 1 || answer == 2) {
      answered.insert(modified.front());
      ui::SendMessage(modified.front(), ui::WM_CLOSE);
      answer = 0;
      continue;
    }
    final_answer = answer;
    if (answer == 4 || answer == 5) {
      close_open(listed);
    } else if (answer == 6) {
      std::vector<SaveableView*> views;
      for (ui::Hwnd h : modified)
        if (SaveableView* v = view_of(h)) views.push_back(v);
      const bool saved = batch_save_views && batch_save_views(views);
      for (ui::Hwnd h : listed)
        if (still_open(h) && (saved || !needs_saving(h))) ui::SendMessage(h, ui::WM_CLOSE);
    }
    break;
  }
  answer = 0;
  return final_answer;
}

bool CMainFrame::OnClose() {
  // Opens under way are cancelled, and the close comes again when the last has returned.
  if (shell_state().opens_under_way > 0) {
    shell_state().queued_opens.clear();
    shell_state().close_after_opens = true;
    for (SaveableView* v : shell_state().image_views)
      if (v->opening()) v->CancelOpen();
    return false;
  }
  shell_state().prompt_answer = 0;
  // A download under way is answered in its own dialog before anything is asked or closed.
  if (const auto& confirm = shell_hooks().confirm_pending_downloads; confirm && !confirm()) return false;
  const int answer = PromptSaveAll(nullptr);
  // A view the user kept unsaved keeps the program open.
  for (ui::ChildFrame* c : children_in_order())
    if (needs_saving(c->hwnd())) return false;
  // The application's own pass over its views, as the frame's base close runs it. Yes to All and
  // No to All stay in force for it: a view just closed and not yet gone is not asked again.
  if (answer == 4 || answer == 5) shell_state().prompt_answer = answer;
  const bool go_on = !save_all_modified || save_all_modified();
  shell_state().prompt_answer = 0;
  return go_on;
}

}  // namespace kapp
