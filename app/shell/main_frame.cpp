#include "app/shell/main_frame.h"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <set>

#include "app/identity.h"
#include "app/messages.h"
#include "app/shell/saveable_view.h"
#include "app/shell/shell_dialogs.h"
#include "app/shell/shell_state.h"
#include "outside/corvane/corvane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/base/wintypes.h"
#include "platform/ui/resource.h"

namespace kapp {

namespace {
#include "resources/ui/frame_resources.inc"

QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
QString u(const std::u16string& s) { return QString::fromStdU16String(s); }

// The 51 tooltip keys of the main toolbar's commands (the first key of an id wins).
constexpr std::pair<std::uint32_t, const char16_t*> kTooltipKeys[] = {
    {30864, u"ids_toolbarselect"}, {30925, u"ids_parallel"},  {30927, u"ids_circle"},
    {30932, u"ids_arc"},           {30933, u"ids_annulus"},   {30936, u"ids_line4"},
    {30771, u"ids_browse"},        {30774, u"ids_toolbarrectselect"}, {30775, u"ids_toolbartrack"},
    {30944, u"ids_vertical"},      {30947, u"ids_twocircles"}, {30849, u"ids_angle"},
    {30852, u"ids_point"},         {30854, u"ids_rect"},      {30856, u"ids_ellipse"},
    {30857, u"ids_polygon"},       {30858, u"ids_text"},      {31002, u"ids_calibrate"},
    {30248, u"ids_quicksave"},     {30980, u"ids_zoom"},      {31075, u"ids_beilv"},
    {30232, u"ids_unit"},          {31017, u"ids_line"},      {31475, u"ids_line3p"},
    {31078, u"ids_edf"},           {30261, u"ids_toolbarhdr"}, {31399, u"ids_toolbargray"},
    {30244, u"ids_stitch"},        {31441, u"ids_toolbarcrosshair"}, {31447, u"ids_circle"},
    {31450, u"ids_toolbarcirclehole"}, {57601, u"ids_open"},  {57603, u"ids_save"},
    {31402, u"ids_toolbar_st4"},   {31446, u"ids_sernext"},   {31448, u"ids_serprev"},
    {31452, u"ids_batchrecord"},   {31107, u"ids_preferences"}, {30844, u"ids_autocapture"},
    {31453, u"ids_histogram"},     {31456, u"ids_target"},    {31457, u"ids_toolbargoto"},
    {31458, u"ids_toolbarcenter"}, {31439, u"ids_scalebar"},  {31474, u"ids_arrow"},
    {31476, u"ids_thumbnail"},     {31022, u"ids_imagetype"}, {31478, u"ids_external"},
    {31516, u"ids_report"},        {31597, u"ids_pause"},     {31620, u"ids_custommo"},
};

int screen_width() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry().width() : 1024;
}

}  // namespace

CMainFrame* g_main_frame = nullptr;

std::optional<int> parse_zoom_text(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  const QString t = text.mid(i);
  if (t.isEmpty()) return std::nullopt;
  static const char16_t* const kFit[] = {u"ids_zoom0", u"ids_zoom1", u"ids_zoom2"};
  for (int k = 0; k < 3; ++k)
    if (t == tr_key(kFit[k])) return -1 - k;
  qsizetype d = 0;
  while (d < t.size() && t[d].isDigit() && t[d].unicode() < 128) ++d;
  if (d == 0) return std::nullopt;
  bool ok = false;
  const int value = t.left(d).toInt(&ok);
  if (!ok) return std::nullopt;
  qsizetype j = d;
  auto skip_blanks = [&] {
    while (j < t.size() && (t[j] == u' ' || t[j] == u'\t')) ++j;
  };
  skip_blanks();
  if (j < t.size() && t[j] == u'%') {
    ++j;
    skip_blanks();
  }
  if (j != t.size()) return std::nullopt;
  return value;
}

const ui::MessageTable CMainFrame::kMessages = ui::message_table<CMainFrame>(
    &ui::Window::kMessages,
    {
        {msg::kVideoStatusLayout, &CMainFrame::OnLayoutMessage},
        {msg::kBrowserStatusLayout, &CMainFrame::OnLayoutMessage},
        {msg::kImageStatusLayout, &CMainFrame::OnLayoutMessage},
        {msg::kThumbnailStatusLayout, &CMainFrame::OnLayoutMessage},
        {msg::kLiveStitchStatusLayout, &CMainFrame::OnLayoutMessage},
        {msg::kLiveEdfStatusLayout, &CMainFrame::OnLayoutMessage},
        {msg::kCompareStatusLayout, &CMainFrame::OnLayoutMessage},
        {msg::kDatabaseStatusLayout, &CMainFrame::OnLayoutMessage},
        {1325, &CMainFrame::OnChildClosed},
        {1426, &CMainFrame::OnCameraListChanged},
        {1927, &CMainFrame::OnShowPane},
        {msg::kRescanCameras, &CMainFrame::OnRescanCameras},
        {1170, &CMainFrame::OnDatabaseAutoConnect},
        {msg::kOpenPath, &CMainFrame::OnOpenPath},
    });

const ui::CommandTable CMainFrame::kCommands(
    &ui::CommandTarget::kCommands,
    {
        ui::on_command(57665, &CMainFrame::OnExit),
        ui::on_command(30208, &CMainFrame::OnCloseAll),
        ui::on_command(30980, &CMainFrame::OnZoomCommand),
        ui::on_update(122, &CMainFrame::OnUpdateTitlePane),
        ui::on_update(110, &CMainFrame::OnUpdateKeepEnabled),
    });

CMainFrame::CMainFrame() {
  g_main_frame = this;
  for (const auto& [id, key] : kTooltipKeys) tooltip_keys.emplace(id, QString::fromUtf16(key));  // first wins
  ui::CommandRouter::instance().set_route_provider([this] { return command_route(); });
}

CMainFrame::~CMainFrame() {
  ui::CommandRouter::instance().set_route_provider({});
  if (g_main_frame == this) g_main_frame = nullptr;
}

bool CMainFrame::LoadFrame(int resource) {
  resource_ = resource;
  setObjectName(QStringLiteral("{514CAF40-BC61-4056-A7FD-D9B6252DC724}"));
  return OnCreate();
}

bool CMainFrame::OnCreate() {
  const bool astronomy = resource_ == 129;
  const AppIdentity& id = app_identity();
  // 1. The menu bar from the frame's resource, translated.
  const std::span<const ui::MenuEntry> menu = astronomy ? std::span<const ui::MenuEntry>(kMenu129)
                                                        : std::span<const ui::MenuEntry>(kMenu128);
  actions_ = ui::build_menu_bar(menuBar(), menu);
  for (QAction* a : menuBar()->actions())
    if (a->menu()) ui::translate_menu(a->menu());
  // No help document is installed with this build: the Help entry keeps only About (its help
  // contents item goes, as the frame does without a help document).
  if (auto it = actions_.find(57667); it != actions_.end()) {
    it->second->deleteLater();
    actions_.erase(it);
  }
  // 5. Title: product, optionally company and display name.
  QString title = u(id.ProductName.empty() ? std::u16string(u"Kestrane") : id.ProductName);
  if (id.ShowDisplayNameOnMainWindow && !id.ProductDisplayName.empty()) title = u(id.ProductDisplayName);
  if (id.ShowCompanyOnMainWindow && !id.CompanyWord.empty()) title = u(id.CompanyWord) + QLatin1Char(' ') + title;
  setWindowTitle(title);

  // The main toolbar, its special buttons made by the toolbar reset.
  auto* bar = addToolBar(tr_key(u"ids_toolbar"));
  bar->setObjectName(QStringLiteral("toolbar%1").arg(resource_));
  ui::build_toolbar(bar, astronomy ? std::span<const ui::ToolbarEntry>(kToolbar129)
                                   : std::span<const ui::ToolbarEntry>(kToolbar128),
                    menu, actions_);
  ResetToolbar();
  for (QAction* a : bar->actions())
    if (const std::uint32_t cid = ui::command_id(a)) a->setToolTip(ToolbarButtonToolTip(cid, a->text()));

  // The status bar starts with the idle layout.
  BuildStatusLayout(kLayoutIdle);

  // The docking panes. Their contents belong to the camera panel, the browser, the undo history
  // and the histogram; until those land each pane holds an empty list.
  const int pane_width = ui::scale96(300, this);
  auto make_pane = [&](std::uint32_t pid, const char16_t* key, Qt::DockWidgetArea area) {
    auto* content = new QTreeWidget;
    content->setHeaderHidden(true);
    content->setMinimumWidth(pane_width / 2);
    QDockWidget* d = add_pane(pid, tr_key(key), content, area);
    d->resize(pane_width, 640);
    return d;
  };
  make_pane(kCameraPaneId, u"ids_camera", Qt::LeftDockWidgetArea);
  make_pane(kFoldersPaneId, u"ids_folders", Qt::LeftDockWidgetArea);
  make_pane(kUndoPaneId, u"ids_undoredo", Qt::LeftDockWidgetArea);
  tab_pane(kFoldersPaneId, kCameraPaneId);
  tab_pane(kUndoPaneId, kFoldersPaneId);
  if (astronomy) make_pane(kHistogramPaneId, u"ids_histogram", Qt::BottomDockWidgetArea);
  resizeDocks({pane(kCameraPaneId)}, {pane_width}, Qt::Horizontal);
  // 15. No saved layout: the camera pane is the front tab.
  pane(kCameraPaneId)->raise();

  // 17. The capture engine, with the frame as receiver of its frame-level messages.
  corvane_init(kbase::Hive::CurrentUser, id.CompanyWord.c_str(), id.ProductName.c_str(), id.VersionText.c_str(),
               id.CameraSdkLibraryName.c_str(), id.CameraSdkPrefix.c_str(), id.NetworkCameraLibraryName.c_str(), 1128,
               1131, 1126, 1127, 2124, NetworkCameraEnabled ? 1 : 0, IsAstronomyEdition ? 1 : 0,
               static_cast<std::uint64_t>(hwnd()), msg::kRescanCameras, 0, 0,
               shell_state().rgb_gain ? 1 : 0, 2138, 1523, nullptr, nullptr);
  shell_state().trace.push_back("corvane_init");
  // 18. RTP over RTSP in the network-camera library's private flags.
  if (pellind_pri_flag) pellind_pri_flag(RtpOverRtsp ? 1 : 0, 1);
  return true;
}

void CMainFrame::ResetToolbar() {
  // The zoom combo box in place of its placeholder button.
  QToolBar* bar = findChild<QToolBar*>(QStringLiteral("toolbar%1").arg(resource_));
  if (!bar) return;
  for (QAction* a : bar->actions()) {
    if (ui::command_id(a) != 30980) continue;
    zoom_combo_ = new QComboBox(bar);
    zoom_combo_->setEditable(true);
    const QFontMetrics fm(zoom_combo_->font());
    int width = ui::scale96(80, this);
    QStringList items = {"10%", "20%", "25%", "33%", "50%", "67%", "75%", "100%", "150%", "200%", "300%", "400%"};
    for (const char16_t* key : {u"ids_zoom0", u"ids_zoom1", u"ids_zoom2"}) {
      items << tr_key(key);
      width = std::max(width, fm.horizontalAdvance(tr_key(key)) + ui::scale96(8, this));
    }
    zoom_combo_->addItems(items);
    zoom_combo_->setCurrentIndex(7);
    zoom_text = QStringLiteral("100%");
    zoom_combo_->setFixedWidth(width + ui::scale96(24, this));
    zoom_combo_->setToolTip(tr_key(u"ids_zoom"));
    connect(zoom_combo_->lineEdit(), &QLineEdit::returnPressed, this, [this] { ApplyZoomComboText(true); });
    connect(zoom_combo_, &QComboBox::activated, this, [this] {
      ApplyZoomComboText(false);
      if (ui::ChildFrame* c = active_child()) c->setFocus();
    });
    bar->insertWidget(a, zoom_combo_);
    bar->removeAction(a);
    break;
  }
}

QString CMainFrame::ToolbarButtonToolTip(std::uint32_t cid, const QString& button_text) const {
  if (auto it = tooltip_keys.find(cid); it != tooltip_keys.end()) {
    const QString t = QString::fromUtf16(tavrin_string(it->second.toStdU16String()));
    if (!t.isEmpty()) return t;
  }
  return ui::tooltip_from_button_text(button_text);
}

void CMainFrame::set_zoom_combo_text(unsigned numerator, unsigned denominator) {
  if (denominator == 0) return;
  const QString t = QStringLiteral("%1%").arg(MulDiv(static_cast<int>(numerator), 100, static_cast<int>(denominator)));
  if (t == zoom_text) return;
  zoom_text = t;
  if (zoom_combo_) zoom_combo_->setEditText(t);
}

void CMainFrame::ApplyZoomComboText(bool from_edit) {
  if (!zoom_combo_) return;
  const QString text = (from_edit || zoom_combo_->currentIndex() < 0) ? zoom_combo_->currentText()
                                                                       : zoom_combo_->itemText(zoom_combo_->currentIndex());
  zoom_text = text;
  const std::optional<int> z = parse_zoom_text(text);
  if (!z || !active_child()) return;
  if (zoom_sink) zoom_sink(*z);
}

void CMainFrame::OnZoomCommand() { ApplyZoomComboText(true); }

void CMainFrame::BuildStatusLayout(int kind) {
  const bool astro = IsAstronomyEdition;
  const QFontMetrics fm(statusBar()->font());
  auto dpi = [this](int v) { return ui::scale96(v, this); };
  auto w = [&](const QString& s) { return fm.horizontalAdvance(s); };
  const QString mul = tr_key(u"ids_mul");
  const int sw = screen_width();
  // The widest unit label; the unit table arrives with the measurement settings, until then the
  // pixel unit alone.
  const int unit_width = w(QStringLiteral("%1 1/1000000000").arg(tr_key(u"ids_pixel")));
  std::vector<ui::StatusPaneSpec> panes;
  auto by_weight = [&](const std::vector<std::uint32_t>& ids, const std::vector<int>& weights,
                       const std::function<int(std::uint32_t)>& fixed) {
    int sum = 0;
    for (int x : weights) sum += x;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      int width = fixed(ids[i]);
      if (width < 0) width = MulDiv(weights[i], sw, sum);
      panes.push_back({ids[i], width, i == 0, {}});
    }
  };
  switch (kind) {
    case kLayoutIdle: panes.push_back({122, 200, true, {}}); break;
    case kLayoutImage: {
      std::vector<std::uint32_t> ids = {149, 154, 152, 156, 179, astro ? 159u : 31259u, 158};
      std::vector<int> weights = astro ? std::vector<int>{200, 120, 120, 120, 120, 120, 120}
                                       : std::vector<int>{200, 120, 120, 180, 140, 120, 240};
      by_weight(ids, weights, [&](std::uint32_t pid) -> int {
        switch (pid) {
          case 154: return w(QStringLiteral("99999 %1 99999").arg(mul)) + dpi(24);
          case 152: return w(QStringLiteral("%1: 9999.9%").arg(tr_key(u"ids_zoom"))) + dpi(24);
          case 156: return w(QStringLiteral("%1: 99999 %2 99999").arg(tr_key(u"ids_selection"), mul)) + dpi(24);
          case 159: return w(QStringLiteral("99999/99999")) + dpi(24);
          case 179: return w(QStringLiteral("65535, 65535, 65535")) + dpi(24);
          case 31259: return dpi(24) + unit_width;
          default: return -1;
        }
      });
      break;
    }
    case kLayoutVideo: {
      std::vector<std::uint32_t> ids = astro ? std::vector<std::uint32_t>{140, 31263, 173, 147, 31260}
                                             : std::vector<std::uint32_t>{140, 31263, 173, 147, 31262, 31260, 31259};
      std::vector<int> weights = astro ? std::vector<int>{300, 200, 260, 100, 100}
                                       : std::vector<int>{200, 180, 200, 80, 150, 70, 170};
      by_weight(ids, weights, [&](std::uint32_t pid) -> int {
        switch (pid) {
          case 147: return w(QStringLiteral("9999 %1 9999").arg(mul)) + dpi(24);
          case 173:
            return w(QStringLiteral("%1: 999.9; %2: 99999999").arg(tr_key(u"ids_framerate"), tr_key(u"ids_frame"))) +
                   dpi(24);
          case 31259: return dpi(24) + unit_width;
          // No camera reports a temperature until live video exists: the narrow pane.
          case 31260: return dpi(16) + 8;
          case 31262: return w(QStringLiteral("%1: 0").arg(tr_key(u"ids_pixel"))) + dpi(16) + dpi(24);
          default: return -1;
        }
      });
      break;
    }
    case kLayoutBrowser:
      panes = {{141, MulDiv(sw, 120, 1024), true, {}}, {144, MulDiv(sw, 200, 1024), false, {}},
               {142, MulDiv(sw, 180, 1024), false, {}}};
      break;
    case kLayoutThumbnails: panes = {{169, 256, false, {}}}; break;
    case kLayoutLiveStitch:
      panes = {{154, MulDiv(sw, 240, 1024), true, {}}, {151, MulDiv(sw, 40, 1024), false, {}},
               {152, MulDiv(sw, 120, 1024), false, {}}};
      break;
    case kLayoutLiveEdf: panes = {{154, MulDiv(sw, 240, 1024), true, {}}, {152, MulDiv(sw, 120, 1024), false, {}}}; break;
    case kLayoutCompare: panes = {{152, 256, false, {}}}; break;
    case kLayoutDatabase: panes = {{566, MulDiv(sw, 200, 1024), true, {}}, {563, MulDiv(sw, 200, 1024), false, {}}}; break;
    default: return;
  }
  layout_kind_ = kind;
  set_status_panes(panes);
  if (kind == kLayoutLiveStitch) set_status_pane_text(151, tr_key(u"ids_quality"));
  if (kind == kLayoutIdle) set_status_pane_text(122, windowTitle());
}

ui::LRESULT CMainFrame::OnLayoutMessage(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  if (status_layout_frozen) return 0;
  int kind = 0;
  switch (m.id) {
    case msg::kVideoStatusLayout: kind = kLayoutVideo; break;
    case msg::kBrowserStatusLayout: kind = kLayoutBrowser; break;
    case msg::kImageStatusLayout: kind = kLayoutImage; break;
    case msg::kThumbnailStatusLayout: kind = kLayoutThumbnails; break;
    case msg::kLiveStitchStatusLayout: kind = kLayoutLiveStitch; break;
    case msg::kLiveEdfStatusLayout: kind = kLayoutLiveEdf; break;
    case msg::kCompareStatusLayout: kind = kLayoutCompare; break;
    case msg::kDatabaseStatusLayout: kind = kLayoutDatabase; break;
  }
  bool build;
  if (kind == layout_kind_) build = m.id == msg::kVideoStatusLayout && m.wParam == 2;
  else build = m.wParam != 0;
  if (build) BuildStatusLayout(kind);
  statusBar()->update();
  return 0;
}

ui::LRESULT CMainFrame::OnChildClosed(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  // With a child still active its own activation sends its layout; the image views' histogram
  // refresh comes with them.
  if (!active_child()) {
    BuildStatusLayout(kLayoutIdle);
    statusBar()->update();
  }
  return 0;
}

ui::LRESULT CMainFrame::OnCameraListChanged(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  // The camera sidebar rebuilds its list from the scan's result; the sidebar is the camera panel's.
  if (QDockWidget* d = pane(kCameraPaneId))
    if (auto* list = qobject_cast<QTreeWidget*>(d->widget())) {
      list->clear();
      for (const auto& cam : shell_state().cameras)
        new QTreeWidgetItem(list, QStringList{u(cam.name)});
    }
  return 0;
}

ui::LRESULT CMainFrame::OnShowPane(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  const auto which = static_cast<std::intptr_t>(m.wParam);
  if (which == -1) {  // menu bar, toolbar and side panes
    menuBar()->show();
    for (QToolBar* t : findChildren<QToolBar*>()) t->show();
    return 0;
  }
  std::uint32_t pid = static_cast<std::uint32_t>(which);
  if (which == 2) pid = kFoldersPaneId;
  if (which == 3) pid = kUndoPaneId;
  if (QDockWidget* d = pane(pid)) {
    d->show();
    d->raise();
  }
  return 0;
}

ui::LRESULT CMainFrame::OnRescanCameras(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  if (scan_cameras && scan_cameras()) ui::PostMessage(hwnd(), 1426, 0, 1);
  return 0;
}

ui::LRESULT CMainFrame::OnDatabaseAutoConnect(ui::Message& m) {
  // The database window's auto-connect comes with the image database.
  handled.emplace_back(m.id, m.wParam);
  return 0;
}

ui::LRESULT CMainFrame::OnOpenPath(ui::Message& m) {
  // The heap path is the receiver's; opening images comes with the image windows, until then the
  // path is freed with the message.
  handled.emplace_back(m.id, 0);
  return 0;
}

void CMainFrame::OnExit() { close(); }

void CMainFrame::OnCloseAll() { PromptSaveAll(nullptr); }

void CMainFrame::OnUpdateTitlePane(ui::CommandState& s) { s.SetText(windowTitle()); }
void CMainFrame::OnUpdateKeepEnabled(ui::CommandState&) {}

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

void CMainFrame::PromptSaveAll(ui::ChildFrame* keep) {
  int& answer = shell_state().prompt_answer;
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
}

bool CMainFrame::OnClose() {
  shell_state().prompt_answer = 0;
  PromptSaveAll(nullptr);
  // A view the user kept unsaved keeps the program open.
  for (ui::ChildFrame* c : children_in_order())
    if (needs_saving(c->hwnd())) return false;
  // The application's own pass over its views, as the frame's base close runs it.
  const bool go_on = !save_all_modified || save_all_modified();
  shell_state().prompt_answer = 0;
  return go_on;
}

void CMainFrame::OnStatusPaneDoubleClick(std::uint32_t id) {
  static const std::map<std::uint32_t, std::vector<std::uint32_t>> kRelay = {
      {149, {31190}}, {152, {30780}}, {154, {30903}}, {158, {30866}}, {173, {31055}},
      {31259, {31175}}, {31261, {31050, 31052}}, {31262, {30881}}};
  if (auto it = kRelay.find(id); it != kRelay.end())
    for (std::uint32_t cmd : it->second) ui::PostMessage(hwnd(), ui::WM_COMMAND, cmd, 0);
}

void CMainFrame::OnStatusPaneRightClick(std::uint32_t id, QPoint p) {
  ui::PostMessage(hwnd(), 1324, id, static_cast<ui::LPARAM>((p.x() & 0xFFFF) | ((p.y() & 0xFFFF) << 16)));
}

}  // namespace kapp
