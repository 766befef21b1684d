/*
 * Finds an icon for a command id or resource number by way of a name, and puts icons on the
 * actions of menus and bars. attach_command_icons walks the actions; each id goes through
 * command_icon to the registered() map, and the name found there through named_icon to the cache
 * or the compiled-in SVG. Submenus met on the walk are hooked, so they are walked again whenever
 * they open. The two maps live in function-local statics, are built on first use and change
 * without a lock, so calls belong on the GUI thread.
 */
#include "kit/icons.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QString>
#include <map>
#include <string>

#include "kit/frame_commands.h"
#include "kit/frame_ids.h"
#include "kit/recent_files.h"
#include "platform/ui/palette_icon.h"
#include "platform/ui/resource.h"

// Outside every namespace, as the resource initialiser must be.
static void init_icon_resources() { Q_INIT_RESOURCE(kestrane_icons); }

namespace kapp {

namespace {

// Commands of the main frame and the image windows with their icons.
constexpr std::pair<std::uint32_t, const char*> kCommandIcons[] = {
    // File
    {57601, "open"}, {kOpenUrlCommand, "open-url"}, {57603, "save"}, {cmd::kFileSaveAs, "save-as"},
    {31405, "batch-save"}, {30773, "paste-new"}, {57665, "exit"},
    // Edit
    {57635, "cut"}, {57634, "copy"}, {57637, "paste"}, {57632, "delete"}, {30774, "image-select"},
    {30778, "select-all"}, {30777, "select-none"},
    // View: zoom, mouse modes, full screen, panes
    {30981, "zoom-in"}, {30982, "zoom-out"}, {30780, "zoom-actual"}, {30779, "zoom-fit"},
    {31185, "zoom-fit-width"}, {31186, "zoom-fit-height"}, {30980, "zoom-in"}, {30775, "track"},
    {31564, "pipette"}, {30234, "full-screen"}, {31446, "forward"}, {31448, "back"}, {30235, "pane-camera"}, {30987, "pane-folders"},
    {30988, "pane-undo"}, {30860, "measurement-sheet"}, {30859, "layer"}, {30989, "measurement-pane"},
    {31451, "histogram"}, {31453, "histogram"}, {31476, "thumbnails"}, {31700, "accelerated"},
    {31478, "shortcut"}, {31526, "deep-copy"}, {31577, "white-balance"}, {31579, "combine"}, {31580, "uncombine"},
    {31588, "layer-export"}, {31587, "layer-import"},
    // Image, Adjust, Process
    {30903, "image-size"}, {30866, "resolution"}, {31190, "file-properties"}, {31399, "gray"},
    {30244, "stitch"}, {30261, "hdr"}, {31078, "edf"}, {30920, "mosaic"},
    // Measure tools and their drop-down variants
    {30864, "tool-select"}, {31017, "tool-line"}, {30849, "tool-angle"}, {30850, "tool-angle"},
    {30851, "tool-angle"}, {30852, "tool-point"}, {30854, "tool-rect"}, {31623, "tool-rect"},
    {31624, "tool-rect"}, {30856, "tool-ellipse"}, {31621, "tool-ellipse"}, {31622, "tool-ellipse"},
    {31626, "tool-ellipse"}, {30857, "tool-polygon"}, {30858, "tool-text"}, {30927, "tool-circle"},
    {30928, "tool-circle"}, {30930, "tool-circle"}, {30931, "tool-circle"}, {30933, "tool-annulus"},
    {31589, "tool-annulus"}, {31590, "tool-annulus"}, {30947, "tool-two-circles"},
    {31433, "tool-two-circles"}, {31434, "tool-two-circles"}, {30944, "tool-vertical"},
    {30924, "tool-vertical"}, {30934, "tool-vertical"}, {31620, "tool-custom"}, {31020, "tool-vline"},
    {31019, "tool-hline"}, {30887, "tool-polyline"}, {31475, "tool-line3p"}, {31515, "tool-vline"},
    {31514, "tool-hline"}, {30925, "tool-parallel"}, {30936, "tool-two-parallels"}, {30932, "tool-arc"},
    {31442, "tool-curve"}, {31443, "tool-curve"}, {31474, "tool-arrow"}, {31573, "tool-profile-degree"},
    {31571, "tool-circle-hollowness"}, {31572, "tool-polygon-hollowness"}, {31574, "tool-flatness"},
    {31108, "merge-image"}, {31187, "zoom-fit"}, {30950, "order-top"}, {30951, "order-bottom"}, {30952, "order-up"}, {30953, "order-down"}, {30881, "magnification"},
    {31075, "magnification"}, {31002, "calibrate"}, {30232, "unit"}, {31439, "scale-bar"}, {30862, "preferences"},
    // Layers: the view's Layer menu, the layer pane's toolbar and its list's menu
    {30505, "layer-new"}, {31105, "layer-remove"}, {31106, "layer-current"}, {31104, "layer-show"},
    {30503, "layer-rename"}, {30333, "layer-new"}, {30334, "layer-remove"}, {30337, "layer-current"},
    {30336, "layer-show"}, {30335, "layer-rename"}, {30245, "layer-clear"}, {30328, "objects-clear"},
    {30200, "layer-show"},
    // The measurement list: its toolbar and header menu
    {30323, "list-highlight"}, {31584, "list-sub-items"}, {31575, "column-hide"}, {31598, "preset-add"},
    {31599, "preset-manage"}, {31576, "preferences"}, {30327, "export-html"}, {31565, "export-excel"},
    {31566, "export-csv"}, {31567, "csv-append"}, {31568, "csv-reset"}, {30338, "preferences"},
    // Capture
    {kCaptureImageCommand, "capture"}, {30248, "quick-save"}, {30844, "auto-capture"}, {31452, "batch-record"},
    {31055, "diagnose"}, {31402, "guide"}, {31022, "image-type"}, {30253, "hdr"}, {30985, "watermark-move"},
    // Target (astronomy)
    {31456, "target"}, {31457, "goto"}, {30501, "goto"}, {30502, "goto"}, {31458, "center"},
    {31441, "crosshair"}, {31447, "tool-circle"}, {31450, "tool-annulus"},
    // Overlays and grids
    {30236, "video-overlay"}, {31523, "preset-manage"},
    // Database
    {31627, "db-connect"}, {31637, "db-disconnect"}, {31634, "db-new"}, {31636, "db-drop"},
    {31653, "db-options"},
    // Window, Help
    {30208, "close-all"}, {30251, "reset-layout"}, {31107, "preferences"}, {31174, "customize-toolbar"},
    {171, "windows"}, {57667, "help"}, {57664, "about"}, {cmd::kBrowse, "browse"},
};

// The bounds of this range and the two below are inclusive: 32000 to 32029 covers 30 ids.
constexpr std::uint32_t kFirstCustomMeasurement = 32000;
constexpr std::uint32_t kLastCustomMeasurement = 32029;
// Lies outside the report item range, so registered() adds it on its own.
constexpr std::uint32_t kCurrentReport = 31516;
// Up to 30681 this makes 32 ids, all sharing one icon.
constexpr std::uint32_t kFirstReportItem = 30650;
constexpr std::uint32_t kLastReportItem = 30681;
// Up to 31619 this makes 20 ids. The table's 31599 and 31620 sit right beside the range, so
// widening it either way runs into entries that already have an icon.
constexpr std::uint32_t kFirstColumnPreset = 31600;
constexpr std::uint32_t kLastColumnPreset = 31619;

// Icon resource numbers: the program, the status panes' and the docking panes' icons.
constexpr std::pair<int, const char*> kResourceIcons[] = {
    {101, "app"},          {348, "zoom-in"},       {222, "unit"},        {198, "temperature"},
    {408, "pane-folders"}, {176, "stitch-good"},   {177, "stitch-lost"}, {178, "stitch-fair"},
    {407, "pane-camera"},  {421, "pane-folders"},  {420, "pane-undo"},   {505, "histogram"},
    {541, "measurement-sheet"}, {520, "layer"},    {521, "measurement-pane"},
    // The video marker's types.
    {225, "marker-circle"}, {226, "marker-cross"}, {227, "marker-cross-circle"}, {228, "marker-cross-rect"},
    {229, "marker-rect"},
};

// Filled in on the first call, whoever makes it, so register_command_icon may run before any icon
// is asked for. emplace leaves an existing entry alone: where an id is in the table and also in a
// range, the table's name stays. The map holds names and not icons, so building it loads no
// picture.
std::map<std::uint32_t, std::string>& registered() {
  static std::map<std::uint32_t, std::string> m = [] {
    std::map<std::uint32_t, std::string> init;
    for (const auto& [id, name] : kCommandIcons) init.emplace(id, name);
    // The user's measurement types.
    for (std::uint32_t id = kFirstCustomMeasurement; id <= kLastCustomMeasurement; ++id) init.emplace(id, "tool-custom");
    // The measurement list's column presets.
    for (std::uint32_t id = kFirstColumnPreset; id <= kLastColumnPreset; ++id) init.emplace(id, "preset");
    // The recent-file entries.
    for (int i = 0; i < kRecentFileCapacity; ++i) init.emplace(kRecentFileFirstCommand + std::uint32_t(i), "document");
    // The report templates and the current report.
    for (std::uint32_t id = kFirstReportItem; id <= kLastReportItem; ++id) init.emplace(id, "report");
    init.emplace(kCurrentReport, "report");
    return init;
  }();
  return m;
}

// The transparent comparison lets named_icon search with a string_view without first building a
// std::string. Null icons are kept here too.
std::map<std::string, QIcon, std::less<>>& cache() {
  static std::map<std::string, QIcon, std::less<>> c;
  return c;
}

// Declared ahead because attach_on_show and attach_to_actions call each other.
void attach_to_actions(const QList<QAction*>& actions);

// A menu looks again each time it opens: subsystems installed after the frame register their
// icons later, and some menus refill their items on opening.
void attach_on_show(QMenu* menu) {
  // The mark is a dynamic property on the menu itself. Submenus are visited again at each opening
  // of their parent, and without the mark each visit would connect one more handler. A menu
  // without the property reads as false.
  static const char* const kHooked = "kapp_icons_on_show";
  if (menu->property(kHooked).toBool()) return;
  menu->setProperty(kHooked, true);
  // The menu is also the context object, so the connection ends with it and the captured pointer
  // is not used afterwards. Actions are read at opening time, not now. Handlers of one signal run
  // in the order they were connected, so items added by an earlier handler get their icons in the
  // same opening.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { attach_to_actions(menu->actions()); });
}

void attach_to_actions(const QList<QAction*>& actions) {
  for (QAction* a : actions) {
    // The submenu is hooked for later and also walked now, so items that exist already have their
    // icons before it first opens. The action that opens the submenu carries on below and can get
    // an icon of its own.
    if (QMenu* sub = a->menu()) {
      attach_on_show(sub);
      attach_to_actions(sub->actions());
    }
    const std::uint32_t id = ui::command_id(a);
    // An id of 0 stands for no command. An icon already set is left alone, which makes repeated
    // walks cheap and protects icons set elsewhere.
    if (!id || !a->icon().isNull()) continue;
    const QIcon icon = command_icon(id);
    if (!icon.isNull()) a->setIcon(icon);
  }
}

}  // namespace

QIcon named_icon(std::string_view name) {
  // Runs once, ahead of the first lookup. Resources linked in from a static library are not
  // registered by themselves, and QFile::exists would then find none of them.
  static const bool loaded = [] {
    init_icon_resources();
    return true;
  }();
  (void)loaded;
  auto& c = cache();
  // A stored null icon counts as a hit, so an unknown name is looked up in the resources once and
  // stays null for the rest of the run.
  if (auto it = c.find(name); it != c.end()) return it->second;
  // The length is passed along because a string_view need not end in a zero. The name "save" gives
  // ":/icons/save.svg".
  const QString path = QStringLiteral(":/icons/%1.svg").arg(QString::fromUtf8(name.data(), qsizetype(name.size())));
  QIcon icon;
  // The icon follows the palette: its lines read on dark styles as on light ones.
  if (QFile::exists(path)) icon = ui::palette_icon(path);
  c.emplace(std::string(name), icon);
  return icon;
}

// Id 57603 finds "save" and returns that icon. Nothing is cached per id, so a newly registered
// name takes effect at the next call.
QIcon command_icon(std::uint32_t id) {
  const auto& r = registered();
  const auto it = r.find(id);
  return it == r.end() ? QIcon() : named_icon(it->second);
}

// Several numbers may share one picture: 408 and 421 both give "pane-folders". The table is short,
// so it is searched from the start each time.
QIcon resource_icon(int resource) {
  for (const auto& [id, name] : kResourceIcons)
    if (id == resource) return named_icon(name);
  return {};
}

// Asking named_icon first registers the resources and checks that the picture exists, so a path is
// returned just for a file that can be opened. The path pattern must match the one in named_icon.
QString resource_icon_path(int resource) {
  for (const auto& [id, name] : kResourceIcons)
    if (id == resource && !named_icon(name).isNull()) return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name));
  return {};
}

// Overwrites, unlike the emplace calls that fill the map, so a later registration replaces a
// built-in name. An action that already shows an icon keeps it, since attaching skips such
// actions.
void register_command_icon(std::uint32_t id, std::string_view name) { registered()[id] = std::string(name); }

// Null is accepted and does nothing. The widget passed in is walked once and not hooked itself;
// the menus below it are. For a menu bar that covers all its menus, while a popup menu passed
// directly needs another call after its items change.
void attach_command_icons(QWidget* menu_or_bar) {
  if (menu_or_bar) attach_to_actions(menu_or_bar->actions());
}

}  // namespace kapp
