// The main frame's status bar: the pane layout of each kind of child, the video layout's text and
// progress, the live stitching state icon, the layout messages and the panes' clicks.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <algorithm>

#include "app/shell/main_frame.h"
#include "app/shell/main_frame_internal.h"
#include "kit/capture_status_hook.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/wintypes.h"

namespace kapp {

using namespace main_frame_parts;

namespace {
// The status pane of the SER frame number (astronomy image layout).
constexpr std::uint32_t kPaneSerFrame = 159;

// Falls back to 1024 when there is no primary screen. The layouts scaled by 1024 then come out at
// their nominal widths.
int screen_width() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry().width() : 1024;
}

}  // namespace

// Collects the pane list for the kind first and touches the status bar only after the switch. A
// kind with no case returns there, so the layout on show and layout_kind_ stay as they were.
void CMainFrame::BuildStatusLayout(int kind) {
  const bool astro = IsAstronomyEdition;
  const QFontMetrics fm(statusBar()->font());
  auto dpi = [this](int v) { return ui::scale96(v, this); };
  auto w = [&](const QString& s) { return fm.horizontalAdvance(s); };
  const QString mul = tr_key(u"ids_mul");
  const int sw = screen_width();
  const int unit_width = MeasureUnitLabelWidth();
  std::vector<ui::StatusPaneSpec> panes;
  // Appends one pane per id. A negative width from fixed asks for a share of the screen width in
  // proportion to the pane's weight. The sum counts the weights of the fixed panes too, so the
  // shares alone do not fill the screen. With the astronomy image weights (sum 920) and a 1920
  // pixel screen, pane 149 gets 1920 * 200 / 920, about 417. Both lists need the same length and
  // order, since one index reads both.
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
      std::vector<std::uint32_t> ids = {149, 154, 152, 156, 179, astro ? kPaneSerFrame : 31259u, 158};
      std::vector<int> weights = astro ? std::vector<int>{200, 120, 120, 120, 120, 120, 120}
                                       : std::vector<int>{200, 120, 120, 180, 140, 120, 240};
      // Only 149 and 158 fall through to -1 and take their weighted share. The others are measured
      // from a long sample text in the status bar's own font, plus 24 scaled pixels of room.
      by_weight(ids, weights, [&](std::uint32_t pid) -> int {
        switch (pid) {
          case 154: return w(QStringLiteral("99999 %1 99999").arg(mul)) + dpi(24);
          case 152: return w(QStringLiteral("%1: 9999.9%").arg(tr_key(u"ids_zoom"))) + dpi(24);
          case 156: return w(QStringLiteral("%1: 99999 %2 99999").arg(tr_key(u"ids_selection"), mul)) + dpi(24);
          case kPaneSerFrame: return w(QStringLiteral("99999/99999")) + dpi(24);
          case 179: return w(QStringLiteral("65535, 65535, 65535")) + dpi(24);
          case 31259: return dpi(24) + unit_width;
          default: return -1;
        }
      });
      break;
    }
    case kLayoutVideo: {
      // 31261 (a file's position, or the marker and watermark of a camera) after the frame rate.
      std::vector<std::uint32_t> ids =
          astro ? std::vector<std::uint32_t>{140, 31263, 173, 31261, 147, 31260}
                : std::vector<std::uint32_t>{140, 31263, 173, 31261, 147, 31262, 31260, 31259};
      // The 0 belongs to 31261: it keeps the weights in step with the ids and adds nothing to the
      // sum, as that pane is measured from its text. Only 140 and 31263 use their weights. In the
      // astronomy edition (sum 960) a 1920 pixel screen gives them 600 and 400.
      std::vector<int> weights = astro ? std::vector<int>{300, 200, 260, 0, 100, 100}
                                       : std::vector<int>{200, 180, 200, 0, 80, 150, 70, 170};
      by_weight(ids, weights, [&](std::uint32_t pid) -> int {
        switch (pid) {
          case 147: return w(QStringLiteral("9999 %1 9999").arg(mul)) + dpi(24);
          case 173:
            return w(QStringLiteral("%1: 999.9; %2: 99999999").arg(tr_key(u"ids_framerate"), tr_key(u"ids_frame"))) +
                   dpi(24);
          case 31259: return dpi(24) + unit_width;
          case 31261:
            // One pane serves both uses, so it takes the wider of the marker text with long
            // negative values and a two-part time.
            return std::max(w(u(kbase::format(tavrin_string(u"ids_videomarker"), -9999, -9999, -9999, -9999, -359.9))),
                            w(QStringLiteral("99:59:59/99:59:59"))) +
                   dpi(24);
          // No camera reports a temperature until live video exists: the narrow pane.
          case 31260: return dpi(16) + 8;
          case 31262: {
            int widest = w(QStringLiteral("%1: 0").arg(tr_key(u"ids_pixel")));
            // Without a magnification table the pixel text alone sets the width.
            if (magnification)
              for (int i = 0; i < magnification->named_count(); ++i) {
                const MagnificationEntry& e = magnification->entries[i];
                widest = std::max(widest, w(u(kbase::format(u"%s: %.2f", std::u16string_view(e.name), e.resolution))));
              }
            return widest + dpi(16) + dpi(24);
          }
          default: return -1;
        }
      });
      // The source's pane also shows the capture status: room for its longest form.
      if (const auto& widest = capture_status_widest_hook())
        panes.front().width = std::max(panes.front().width, w(u(widest())) + dpi(24));
      break;
    }
    case kLayoutBrowser:
      // These widths are meant for a screen 1024 wide and grow in proportion: 120 becomes 225 at
      // 1920.
      panes = {{141, MulDiv(sw, 120, 1024), true, {}},
               {144, MulDiv(sw, 200, 1024), false, {}},
               {142, MulDiv(sw, 180, 1024), false, {}}};
      break;
    case kLayoutThumbnails: panes = {{169, 256, false, {}}}; break;
    case kLayoutLiveStitch:
      panes = {{154, MulDiv(sw, 240, 1024), true, {}},
               {151, MulDiv(sw, 40, 1024), false, {}},
               {152, MulDiv(sw, 120, 1024), false, {}}};
      break;
    case kLayoutLiveEdf:
      panes = {{154, MulDiv(sw, 240, 1024), true, {}}, {152, MulDiv(sw, 120, 1024), false, {}}};
      break;
    case kLayoutCompare: panes = {{152, 256, false, {}}}; break;
    case kLayoutDatabase:
      panes = {{566, MulDiv(sw, 200, 1024), true, {}}, {563, MulDiv(sw, 200, 1024), false, {}}};
      break;
    default: return;
  }
  layout_kind_ = kind;
  // Forgetting the last icon keeps set_stitch_status_icon from taking the first state of the new
  // layout for a repeat and skipping it.
  if (kind == kLayoutLiveStitch) stitch_icon_ = 0;
  AssignStatusPaneIcons(kind, panes);
  set_status_panes(panes);
  // Pane texts come after set_status_panes, so that they go to the panes of the new layout.
  if (kind == kLayoutLiveStitch) set_status_pane_text(151, tr_key(u"ids_quality"));
  if (kind == kLayoutIdle) set_status_pane_text(122, windowTitle());
}

// Writes to pane 31263 and does nothing outside the video layout. A total above 0 puts a progress
// bar in the pane, and any other total removes it. The total does not scale the bar: position is
// taken as a percentage and clamped to 0..100.
void CMainFrame::set_status_pane_text(const QString& text, int total, int position) {
  if (layout_kind_ != kLayoutVideo) return;
  QLabel* pane = status_pane(31263);
  if (!pane) return;
  auto* bar = pane->findChild<QProgressBar*>();
  if (total > 0) {
    if (!bar) {
      // The pane is the bar's parent, so findChild finds the same bar on later calls and the pane
      // deletes it when it goes.
      bar = new QProgressBar(pane);
      bar->setRange(0, 100);
      bar->setAlignment(Qt::AlignCenter);  // the pane's text, centred over the bar
      auto* layout = new QHBoxLayout(pane);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(bar);
      bar->show();
    }
    bar->setValue(std::clamp(position, 0, 100));
    bar->setFormat(text);
    bar->setTextVisible(!text.isEmpty());
  } else if (bar) {
    // Deleting a layout leaves its widgets alive, so the bar needs its own delete. The layout must
    // go as well, because a widget takes a new layout only when it has none.
    delete pane->layout();
    delete bar;
  }
  set_pane_label_text(pane, text);
}

// States 1 to 4 show icons 176, 178, 177 and 178; any other state clears the pane. States 2 and 4
// share an icon, so a change between them returns early.
void CMainFrame::set_stitch_status_icon(int state) {
  if (layout_kind_ != kLayoutLiveStitch) return;
  static constexpr int kIcons[] = {0, 176, 178, 177, 178};
  const int icon = state >= 1 && state <= 4 ? kIcons[state] : 0;
  if (icon == stitch_icon_) return;
  stitch_icon_ = icon;
  QLabel* pane = status_pane(151);
  if (!pane) return;
  if (!icon) {
    pane->clear();
    return;
  }
  // The state icons are resources of the program; one that is missing leaves the pane plain.
  const QPixmap pm = resource_icon(icon).pixmap(style()->pixelMetric(QStyle::PM_SmallIconSize));
  if (!pm.isNull()) pane->setPixmap(pm);
}

int CMainFrame::MeasureUnitLabelWidth() const {
  const QFontMetrics fm(statusBar()->font());
  int widest = fm.horizontalAdvance(QStringLiteral("%1 1/1000000000").arg(tr_key(u"ids_pixel")));
  const std::vector<UnitText> v = used_units();
  // Entry 0 is not measured. The pixel text above is the starting width, and the result when the
  // list holds fewer than two units.
  for (std::size_t i = 1; i < v.size(); ++i)
    widest = std::max(widest, fm.horizontalAdvance(QStringLiteral("%1 1/1000000000").arg(u(v[i].name))));
  return widest;
}

// Turns each view's layout message into a layout kind. While the layout is frozen the message is
// still recorded in handled, but the bar stays as it is.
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
  // A layout already on show is rebuilt only for a video message with wParam 2; a different one
  // needs any nonzero wParam. So a video message with 1 switches to the video layout but leaves an
  // existing one alone.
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

ui::LRESULT CMainFrame::OnSerFrameShown(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  // wParam counts frames from 0 and lParam is the total: 0 and 500 show as 1/500.
  set_status_pane_text(kPaneSerFrame, QStringLiteral("%1/%2").arg(m.wParam + 1).arg(m.lParam));
  return 0;
}

// Maps a pane to the commands it stands for; a pane not in the table does nothing. The commands
// are posted, so they run after this handler has returned, and 31261 posts its two in the listed
// order.
void CMainFrame::OnStatusPaneDoubleClick(std::uint32_t id) {
  static const std::map<std::uint32_t, std::vector<std::uint32_t>> kRelay = {
      {140, {140}},   {149, {31190}},   {152, {30780}},          {154, {30903}},  {158, {30866}},
      {173, {31055}}, {31259, {31175}}, {31261, {31050, 31052}}, {31262, {30881}}};
  if (auto it = kRelay.find(id); it != kRelay.end())
    for (std::uint32_t cmd : it->second) ui::PostMessage(hwnd(), ui::WM_COMMAND, cmd, 0);
}

// Packs the point into one value, x in the low 16 bits and y in the next 16. The mask keeps a
// negative x out of y's half: -5 becomes 0xFFFB, so the receiver has to read each half as a signed
// 16-bit number.
void CMainFrame::OnStatusPaneRightClick(std::uint32_t id, QPoint p) {
  ui::PostMessage(hwnd(), msg::kStatusPaneContextMenu, id,
                  static_cast<ui::LPARAM>((p.x() & 0xFFFF) | ((p.y() & 0xFFFF) << 16)));
}

}  // namespace kapp
