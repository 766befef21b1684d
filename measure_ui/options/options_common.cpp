/*
 * Small services for the option dialogs: translated text, scaling, number text, window placement,
 * refresh after a change, and a colour button. A refresh reads the shared hub state and runs in a
 * fixed order: measurement list, then property pane, then host callback. The button keeps one
 * signed value and derives both icon and caption from it, so every change goes through SetColor,
 * which repaints.
 */
#include "measure_ui/options/options_common.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "measure/layers/hub.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/common_dialogs.h"

namespace kmeasure {

QString Tr(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
QString Tr(std::u16string_view key) { return QString::fromUtf16(tavrin_string(key)); }

int ScreenDpiY() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? int(std::lround(s->logicalDotsPerInchY())) : 96;
}

// At 120 dpi a size of 8 becomes 8 * 120 / 96 = 10. Without a screen the dpi falls back to 96 and
// sizes stay as given.
int Dpi96(int size) { return MulDiv(size, ScreenDpiY(), 96); }

void NotifyMeasureOptionChanged(int event, bool redrawList, bool rebuildProperties) {
  HubState& h = Hub();
  // Suppression drops the whole notification, host callback included; nothing is kept for later.
  if (h.suppressed) return;
  if (redrawList && h.measurePane) h.measurePane->RedrawAll();
  if (h.propertyPane && h.propertyPane->IsVisible()) {
    if (rebuildProperties) {
      h.propertyPane->ForgetShown();
      h.propertyPane->Rebuild();
    } else {
      h.propertyPane->RefreshValues();
    }
  }
  if (h.host) h.host(event, nullptr, HubData{});
}

void PlaceBesideImage(QWidget* tool, const QWidget* viewport) {
  if (!tool || !viewport) return;
  tool->adjustSize();
  const QRect area(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
  const int margin = Dpi96(8);
  QPoint at(area.right() - tool->width() - margin, area.top() + margin);
  if (const QScreen* s = viewport->screen()) {
    const QRect screen = s->availableGeometry();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With left 0, right 1919 and a tool 2000 wide, the bound is max(0, -81) = 0, so the
    // tool starts at the left edge.
    at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() - tool->width())));
    at.setY(std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() - tool->height())));
  }
  tool->move(at);
}

QString FormatG(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return QString::fromLatin1(buf);
}

// `out` is written only on success, so a caller's earlier value survives empty text or input such
// as "3 mm".
bool ParseDouble(const QString& text, double* out) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  bool ok = false;
  const double v = t.toDouble(&ok);  // C locale, the whole text
  if (!ok) return false;
  *out = v;
  return true;
}

// ---- colour button -------------------------------------------------------------------------------

CColorButton::CColorButton(COLORREF automatic, QWidget* parent) : QPushButton(parent), automatic_(automatic) {
  connect(this, &QPushButton::clicked, this, [this] { Choose(); });
  Paint();
}

void CColorButton::SetColor(std::int64_t c) {
  // Any negative value becomes -1, and others keep their low 24 bits. `changed` is not called
  // here, so code can preset a colour without reporting an edit.
  color_ = c < 0 ? -1 : std::int64_t(COLORREF(c) & 0xFFFFFF);
  Paint();
}

void CColorButton::Paint() {
  QPixmap pm(28, 14);
  pm.fill(ToQColor(EffectiveColor()));
  {
    // The inner block ends the painter before the pixmap is handed to the icon.
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
  }
  setIcon(QIcon(pm));
  setIconSize(pm.size());
  setText(color_ < 0 ? Tr(u"ids_default") : QString());
}

void CColorButton::Choose() {
  QMenu menu(this);
  QAction* automatic = menu.addAction(Tr(u"ids_default"));
  automatic->setCheckable(true);
  automatic->setChecked(color_ < 0);
  QAction* other = menu.addAction(Tr(u"ids_colorbuttonother"));
  QAction* chosen = menu.exec(mapToGlobal(QPoint(0, height())));
  // A dismissed menu returns null and reaches the last branch, so `changed` stays silent, as it
  // does when the colour chooser is cancelled.
  if (chosen == automatic) {
    SetColor(-1);
  } else if (chosen == other) {
    const auto c = ui::ChooseColour(this, ToQColor(EffectiveColor()));
    if (!c) return;
    SetColor(FromQColor(*c));
  } else {
    return;
  }
  if (changed) changed();
}

}  // namespace kmeasure
