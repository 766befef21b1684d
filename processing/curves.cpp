/*
 * Lets the user shape tone curves in a dialog and applies them to the view's image. The dialog,
 * its editor and run_curve share one CurveState: mouse input changes its points or freehand
 * tables, and Notify refits the curves and calls the preview callback. Points are fitted into
 * level tables by BuildAllTables, which has to run before Tables() is read in points mode, while
 * freehand tables are used as drawn. run_curve supplies the callbacks, commits a step on Apply or
 * OK, and on Cancel puts back the image as it stood before or after the last Apply.
 */
#include "processing/curves.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "image/levels.h"
#include "platform/base/wintypes.h"
#include "platform/ui/message_box.h"
#include "processing/image_commands.h"
#include "views/vantor_view.h"

namespace kproc {

using ui::ControlKind;
using ui::ControlSpec;

namespace {

constexpr int kEditor = 1130, kGrid = 1135, kReset = 1019, kApply = 1191;
constexpr int kMaster = 1266, kRed = 1274, kGreen = 1284, kBlue = 1293;
constexpr int kCurveModeButton = 1092, kFreehandModeButton = 1101;
// The position in this array is the channel number. The colours, fills, tips and the blocks of
// Tables() follow the same order, so they must change together.
constexpr std::array<int, 4> kChannelButtons{kMaster, kRed, kGreen, kBlue};
// One pixel per level at 96 DPI plus the margin of 2 on each side that paintEvent takes off.
constexpr int kEditorSide = 256 + 4;
constexpr int kChannelButtonSide = 16, kModeButtonSide = 20;
constexpr int kPickLevels = 4;   // a press this close to a point picks it
// With a neighbour at 100, a drag to 108 removes the point and a drag to 109 keeps it.
constexpr int kMergeLevels = 9;  // a drag closer than this to another point removes the dragged one
constexpr int kGridDivisions = 8;
constexpr int kBaseDpi = 96;
const QColor kGridColour(128, 128, 128);
const std::array<QColor, 4> kChannelColours{QColor(0, 0, 0), QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
const std::array<QColor, 4> kButtonFills{QColor(255, 255, 255), QColor(255, 0, 0), QColor(0, 255, 0),
                                         QColor(0, 0, 255)};
constexpr std::array<const char16_t*, 4> kChannelTips{u"ids_pdluminosity", u"ids_red", u"ids_green", u"ids_blue"};

constexpr ControlSpec kCurveControls[] = {
    {kEditor, ControlKind::label, u"", 0, 0, 5, 7},     {kReset, ControlKind::button, u"&Reset", 0, 7},
    {kApply, ControlKind::button, u"&Apply", 1, 7},     {1, ControlKind::default_button, u"OK", 2, 7},
    {2, ControlKind::button, u"Cancel", 3, 7},          {kGrid, ControlKind::check, u"&Grid", 5, 0},
    {kMaster, ControlKind::button, u"", 5, 1},          {kRed, ControlKind::button, u"", 5, 2},
    {kGreen, ControlKind::button, u"", 5, 3},           {kBlue, ControlKind::button, u"", 5, 4},
    {kCurveModeButton, ControlKind::button, u"", 5, 5}, {kFreehandModeButton, ControlKind::button, u"", 5, 6},
};
constexpr ui::DialogTemplate kCurveTemplate{553, u"IDD_CURVE", u"Curve", kCurveControls};

LevelTable identity() {
  LevelTable t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = i;
  return t;
}

int clamp_level(int v) { return std::clamp(v, 0, 255); }

// The two mode icons: a smooth curve through points and a freehand stroke.
QIcon mode_icon(bool freehand) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1.5));
  QPainterPath path;
  if (freehand) {
    path.moveTo(1, 12);
    path.lineTo(4, 6);
    path.lineTo(6, 10);
    path.lineTo(9, 3);
    path.lineTo(11, 11);
    path.lineTo(15, 4);
  } else {
    path.moveTo(1, 15);
    path.cubicTo(6, 15, 9, 1, 15, 1);
    p.fillRect(QRectF(6, 6, 3, 3), Qt::black);
  }
  p.drawPath(path);
  return QIcon(pm);
}

QIcon fill_icon(const QColor& c) {
  QPixmap pm(10, 10);
  pm.fill(c);
  return QIcon(pm);
}

}  // namespace

// ---- state ---------------------------------------------------------------------------------------

CurveState::CurveState() {
  ResetFreehand();
  ResetPoints();
}

// Resets all four channels, not just the current one. A line from (0, 0) to (255, 255) fits to the
// identity, so curves can be set directly without a fit.
void CurveState::ResetPoints() {
  for (auto& p : points) p = {{0, 0}, {255, 255}};
  curves.fill(identity());
}

// The points stay as they are; BuildAllTables refills curves from them once points mode is in use
// again.
void CurveState::ResetFreehand() {
  freehand.fill(identity());
  curves.fill(identity());
}

// Channel c starts at c * 256, so level 10 of green (channel 2) is entry 522.
std::array<std::int32_t, 1024> CurveState::Tables() const {
  std::array<std::int32_t, 1024> t{};
  const auto& src = mode == kCurveModeFreehand ? freehand : curves;
  for (std::size_t c = 0; c < 4; ++c) std::copy(src[c].begin(), src[c].end(), t.begin() + static_cast<long>(c * 256));
  return t;
}

// ---- editor --------------------------------------------------------------------------------------

CCurve3Ctrl::CCurve3Ctrl(CurveState* state, QWidget* parent) : QWidget(parent), state_(state) {
  // Delivers moves without a pressed button, which the level readout needs.
  setMouseTracking(true);
  // paintEvent fills the whole widget itself, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
}

// Pixels per level: 1 at 96 DPI, 1.5 at 144.
double CCurve3Ctrl::scale() const { return logicalDpiX() / static_cast<double>(kBaseDpi); }

// At 144 DPI pixel 150 becomes 100. The result still counts y downwards and may lie outside
// 0..255, so callers clamp it before using it as an index.
QPoint CCurve3Ctrl::ToLevels(QPoint c) const {
  return {c.x() * kBaseDpi / logicalDpiX(), c.y() * kBaseDpi / logicalDpiY()};
}

QPoint CCurve3Ctrl::ClientOfLevel(int x, int y) const {
  return {MulDiv(x, logicalDpiX(), kBaseDpi), MulDiv(y, logicalDpiY(), kBaseDpi)};
}

// Leaves the shared curves alone, so painting can fit the current channel at any time without
// changing what is applied.
bool CCurve3Ctrl::BuildCurveTable(LevelTable& drawing) const {
  return FitCurveTable(state_->points[static_cast<std::size_t>(state_->channel)], drawing);
}

// A failure at one channel leaves the channels before it refitted and the rest with their former
// tables. Freehand needs no fit, since Tables() reads those tables directly.
bool CCurve3Ctrl::BuildAllTables() {
  if (state_->mode == kCurveModeFreehand) return true;
  for (std::size_t c = 0; c < 4; ++c) {
    LevelTable drawing;
    if (!FitCurveTable(state_->points[c], drawing)) return false;
    state_->curves[c] = LevelsFromDrawing(drawing);
  }
  return true;
}

void CCurve3Ctrl::Notify() {
  if (state_->preview && BuildAllTables()) state_->preview(*state_);
}

void CCurve3Ctrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  p.fillRect(r, palette().button());
  p.setPen(Qt::black);
  p.drawRect(r.adjusted(0, 0, -1, -1));
  if (state_->grid) {
    p.setPen(kGridColour);
    // Whole pixels: a width of 260 gives lines every 32.
    const int sx = r.width() / kGridDivisions, sy = r.height() / kGridDivisions;
    for (int i = 1; i < kGridDivisions; ++i) {
      p.drawLine(r.left() + i * sx, r.top() + 1, r.left() + i * sx, r.bottom() - 1);
      p.drawLine(r.left() + 1, r.top() + i * sy, r.right() - 1, r.top() + i * sy);
    }
  }
  r.adjust(2, 2, -2, -2);
  const double s = scale();
  // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge below
  // it.
  const int L = r.left(), T = r.top(), B = r.bottom() + 1;
  const auto channel = static_cast<std::size_t>(state_->channel);
  p.setPen(QPen(kChannelColours[channel], 1));
  std::vector<QPoint> line(256);
  if (state_->mode == kCurveModePoints) {
    for (const CurvePoint& c : state_->points[channel]) {
      const double x = L + c.x * s, y = T + (255 - c.y) * s;
      p.drawRect(QRectF(QPointF(x - 2 * s, y - 3 * s), QPointF(x + 2 * s, y + s)));
    }
    LevelTable drawing;
    // When the fit fails only the point markers are shown.
    if (BuildCurveTable(drawing)) {
      for (int i = 0; i < 256; ++i)
        line[static_cast<std::size_t>(i)] =
            QPoint(static_cast<int>(L + i * s), static_cast<int>(T + drawing[static_cast<std::size_t>(i)] * s));
      p.drawPolyline(line.data(), 256);
    }
  } else {
    // Freehand tables hold levels with y up, so they are measured from the bottom edge, unlike the
    // fitted table above, which holds rows from the top.
    const LevelTable& t = state_->freehand[channel];
    for (int i = 0; i < 256; ++i)
      line[static_cast<std::size_t>(i)] =
          QPoint(static_cast<int>(L + i * s), static_cast<int>(B - t[static_cast<std::size_t>(i)] * s - 1));
    p.drawPolyline(line.data(), 256);
  }
  // The level under the pointer and what the curve makes of it.
  if (hover_.x() >= 0) {
    const int in = clamp_level(hover_.x());
    // The pointer's own level stands in if the curve cannot be fitted.
    int out = 255 - clamp_level(hover_.y());
    if (state_->mode == kCurveModeFreehand) {
      out = state_->freehand[channel][static_cast<std::size_t>(in)];
    } else if (LevelTable drawing; BuildCurveTable(drawing)) {
      out = 255 - drawing[static_cast<std::size_t>(in)];
    }
    p.setPen(Qt::black);
    p.drawText(r.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("%1 \u2192 %2").arg(in).arg(out));
  }
}

void CCurve3Ctrl::leaveEvent(QEvent*) {
  hover_ = {-1, -1};
  update();
}

void CCurve3Ctrl::mousePressEvent(QMouseEvent* e) {
  const QPoint lv = ToLevels(e->position().toPoint());
  if (e->button() != Qt::LeftButton) return;
  // A second press during a drag must not restart it.
  if (capturing_) return;
  CurvePoint pt{clamp_level(lv.x() - 1), clamp_level(lv.y())};
  if (state_->mode == kCurveModePoints) {
    pt.y = 255 - pt.y;
    auto& pts = points();
    selected_ = -1;
    const auto near =
        std::find_if(pts.begin(), pts.end(), [&](const CurvePoint& c) { return std::abs(c.x - pt.x) <= kPickLevels; });
    // A press in the columns of an existing point but away from it vertically selects nothing and
    // inserts nothing, so a press cannot add a point within 4 levels of another's x.
    if (near != pts.end()) {
      if (std::abs(near->y - pt.y) <= kPickLevels) selected_ = static_cast<int>(near - pts.begin());
    } else if (pt.x < pts.front().x) {
      pts.front() = pt;
    } else if (pt.x > pts.back().x) {
      pts.back() = pt;
    } else {
      const auto at = std::find_if(pts.begin(), pts.end(), [&](const CurvePoint& c) { return c.x > pt.x; });
      // The index is taken before the insertion, which may invalidate the iterator, and it then
      // names the new point.
      selected_ = static_cast<int>(at - pts.begin());
      pts.insert(at, pt);
    }
  } else {
    // Here y is still a row counted from the top. The press only marks where the stroke begins;
    // the table changes with the moves.
    last_freehand_ = QPoint(pt.x, pt.y);
  }
  capturing_ = true;
  update();
}

void CCurve3Ctrl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint lv = ToLevels(e->position().toPoint());
  hover_ = QPoint(lv.x() - 1, lv.y());
  // Without a drag only the readout changes, so a repaint is enough.
  if (!capturing_ || !(e->buttons() & Qt::LeftButton)) return update();
  const int x = clamp_level(lv.x());
  if (state_->mode == kCurveModePoints) {
    if (selected_ < 0) return update();
    auto& pts = points();
    const auto i = static_cast<std::size_t>(selected_);
    // Held between its neighbours, the point keeps its index and the list stays sorted by x, as
    // the fit expects.
    int nx = x;
    if (i > 0) nx = std::max(nx, pts[i - 1].x);
    if (i + 1 < pts.size()) nx = std::min(nx, pts[i + 1].x);
    // Dragging onto or past a neighbour ends here too, since nx then equals the neighbour's x.
    // With only two points left DeleteSelected does nothing, and the point stays where it was.
    for (std::size_t k = 0; k < pts.size(); ++k)
      if (k != i && std::abs(pts[k].x - nx) < kMergeLevels) return DeleteSelected();
    pts[i] = CurvePoint{nx, clamp_level(255 - lv.y())};
    return update();
  }
  // Freehand: the columns from the last position to this one follow a straight stroke.
  const int y = clamp_level(lv.y());
  auto& t = state_->freehand[static_cast<std::size_t>(state_->channel)];
  const int x0 = last_freehand_.x(), y0 = last_freehand_.y();
  // A purely vertical move would divide by zero below, so only its last row is stored.
  if (x == x0) {
    t[static_cast<std::size_t>(x)] = 255 - y;
  } else {
    const int step = x > x0 ? 1 : -1;
    for (int c = x0; c != x + step; c += step) {
      // Multiplies before dividing to keep precision in integers: from (10, 100) to (14, 108),
      // column 12 gets 100 + 8 * 2 / 4 = 104, stored as level 151.
      const int yc = y0 + (y - y0) * (c - x0) / (x - x0);
      t[static_cast<std::size_t>(c)] = clamp_level(255 - yc);
    }
  }
  // The next move continues from here, so fast strokes leave no columns out.
  last_freehand_ = QPoint(x, y);
  update();
}

void CCurve3Ctrl::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint lv = ToLevels(e->position().toPoint());
  if (e->button() == Qt::LeftButton && capturing_) {
    capturing_ = false;
    // Read before selected_ is cleared. Moves only repaint, and the preview is requested here,
    // once per drag; a point deleted during the drag has already sent its own.
    const bool changed = state_->mode == kCurveModeFreehand || selected_ >= 0;
    selected_ = -1;
    if (changed) Notify();
    return update();
  }
  if (e->button() == Qt::RightButton && state_->mode == kCurveModePoints) {
    const int px = lv.x() - 1, py = 255 - lv.y();
    auto& pts = points();
    for (std::size_t k = 0; k < pts.size(); ++k)
      if (std::abs(pts[k].x - px) <= kPickLevels && std::abs(pts[k].y - py) <= kPickLevels) {
        // DeleteSelected works on selected_, so the point found is selected for the call. It is
        // cleared again afterwards because the call returns early when just two points exist.
        selected_ = static_cast<int>(k);
        DeleteSelected();
        selected_ = -1;
        return;
      }
  }
}

void CCurve3Ctrl::DeleteSelected() {
  auto& pts = points();
  // At least two points always remain.
  if (state_->mode != kCurveModePoints || selected_ < 0 || pts.size() < 3) return;
  pts.erase(pts.begin() + selected_);
  // Cleared first, as the index no longer names the same point.
  selected_ = -1;
  update();
  Notify();
}

// ---- dialog --------------------------------------------------------------------------------------

const ui::CommandTable CCurve3Dlg::kCommands(
    &ui::Dialog::kCommands, {ui::on_command_range(kMaster, kMaster, &CCurve3Dlg::OnChannel),
                             ui::on_command_range(kRed, kRed, &CCurve3Dlg::OnChannel),
                             ui::on_command_range(kGreen, kGreen, &CCurve3Dlg::OnChannel),
                             ui::on_command_range(kBlue, kBlue, &CCurve3Dlg::OnChannel),
                             ui::on_command_range(kCurveModeButton, kCurveModeButton, &CCurve3Dlg::OnMode),
                             ui::on_command_range(kFreehandModeButton, kFreehandModeButton, &CCurve3Dlg::OnMode),
                             ui::on_notify(kGrid, ui::BN_CLICKED, &CCurve3Dlg::OnGrid),
                             ui::on_notify(kReset, ui::BN_CLICKED, &CCurve3Dlg::OnReset),
                             ui::on_notify(kApply, ui::BN_CLICKED, &CCurve3Dlg::OnApply)});

// Keeps the pointer without owning the state, so the state must outlive the dialog. The editor is
// a child of the placeholder label and is deleted by Qt along with it.
CCurve3Dlg::CCurve3Dlg(CurveState* state, QWidget* parent) : ui::Dialog(kCurveTemplate, parent), state_(state) {
  QWidget* host = control(kEditor);
  const int side = ui_scale(kEditorSide);
  host->setFixedSize(side, side);
  auto* layout = new QGridLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  editor_ = new CCurve3Ctrl(state_, host);
  layout->addWidget(editor_);
  for (std::size_t i = 0; i < 4; ++i) {
    auto* b = control_as<QPushButton>(kChannelButtons[i]);
    b->setFixedSize(ui_scale(kChannelButtonSide) + 8, ui_scale(kChannelButtonSide) + 8);
    b->setCheckable(true);
    b->setIcon(fill_icon(kButtonFills[i]));
    b->setToolTip(step_text(kChannelTips[i]));
  }
  for (const int id : {kCurveModeButton, kFreehandModeButton}) {
    auto* b = control_as<QPushButton>(id);
    b->setFixedSize(ui_scale(kModeButtonSide) + 8, ui_scale(kModeButtonSide) + 8);
    b->setCheckable(true);
    b->setIcon(mode_icon(id == kFreehandModeButton));
  }
}

int CCurve3Dlg::ui_scale(int pixels) const { return MulDiv(pixels, logicalDpiX(), 96); }

bool CCurve3Dlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // Without an apply callback the button would have nothing to do.
  if (!state_->apply) control(kApply)->hide();
  CheckDlgButton(kGrid, state_->grid);
  control(kCurveModeButton)->setToolTip(step_text(u"ids_pdcurve"));
  PaintButtons();
  return true;
}

// Sets every button from the state. A checkable button toggles itself on a click, so clicking the
// current channel or mode would otherwise leave it unchecked.
void CCurve3Dlg::PaintButtons() {
  for (std::size_t i = 0; i < 4; ++i) {
    auto* b = control_as<QPushButton>(kChannelButtons[i]);
    b->setChecked(state_->channel == static_cast<int>(i));
    b->setEnabled(!state_->grey || i == 0);
  }
  control_as<QPushButton>(kCurveModeButton)->setChecked(state_->mode == kCurveModePoints);
  control_as<QPushButton>(kFreehandModeButton)->setChecked(state_->mode == kCurveModeFreehand);
  editor_->update();
}

void CCurve3Dlg::OnChannel(std::uint32_t id) {
  if (state_->grey) return PaintButtons();
  // The command table routes only the four channel ids here, so the search finds one and its
  // position is the channel.
  const auto at = std::find(kChannelButtons.begin(), kChannelButtons.end(), static_cast<int>(id));
  state_->channel = static_cast<int>(at - kChannelButtons.begin());
  PaintButtons();
  editor_->Notify();
}

// Points and freehand tables are kept apart: switching converts nothing, and returning to a mode
// finds its shapes as they were left.
void CCurve3Dlg::OnMode(std::uint32_t id) {
  state_->mode = id == static_cast<std::uint32_t>(kFreehandModeButton) ? kCurveModeFreehand : kCurveModePoints;
  PaintButtons();
  editor_->Notify();
}

void CCurve3Dlg::OnGrid() {
  state_->grid = !state_->grid;
  // Writes the state back to the check box so that the two cannot disagree.
  CheckDlgButton(kGrid, state_->grid);
  editor_->update();
}

void CCurve3Dlg::OnReset() {
  // Resets every channel of the current mode; the shapes of the other mode remain.
  if (state_->mode == kCurveModePoints) state_->ResetPoints();
  else state_->ResetFreehand();
  editor_->update();
  editor_->Notify();
}

void CCurve3Dlg::OnApply() {
  // The fit comes first because the callback reads the tables through Tables().
  if (state_->apply && editor_->BuildAllTables()) state_->apply(*state_);
}

void CCurve3Dlg::OnOK() {
  // run_curve reads the tables after DoModal returns, so they are fitted before the dialog closes.
  editor_->BuildAllTables();
  ui::Dialog::OnOK();
}

// ---- the command ---------------------------------------------------------------------------------

namespace {

// The lambda holds its own copy of the tables, so edits made after a request cannot alter it. It
// returns 1 when the curve was applied and -1 when it was not, which shown_or_refused tests.
LivePreview::Operation curve_operation(const CurveState& s) {
  return [tables = s.Tables()](kimage::Dib* d) {
    return kimage::dib_curve_applies(d) && kimage::dib_apply_curve(d, tables.data()) ? 1 : -1;
  };
}

// A picture the routine leaves as it is (32 bits) is put back and makes no step, with a message.
bool shown_or_refused(LivePreview& preview) {
  if (preview.WaitShown() >= 0) return true;
  preview.Restore();
  ui::MessageBox(step_text(u"ids_actionfailed"), ui::MB_OK | ui::MB_ICONWARNING);
  return false;
}

// Returns true when the image ends up with an applied curve, by OK or by an earlier Apply followed
// by Cancel.
bool run_curve(kviews::CVantorView* v) {
  LivePreview preview(v);
  if (!preview.ok()) {
    ui::MessageBox(step_text(u"ids_memory"), ui::MB_OK | ui::MB_ICONWARNING);
    return false;
  }
  CurveState state;
  state.grey = !kimage::dib_is_color(v->image());
  bool applied = false;
  kimage::Dib applied_image;
  // Read before any preview can run, so that Cancel can tell whether the flag was set beforehand.
  const bool was_modified = v->image_modified();
  // Both callbacks capture locals by reference, which holds because the dialog lives and closes
  // within this function.
  state.preview = [&](CurveState& s) { preview.Request(curve_operation(s)); };
  state.apply = [&](CurveState& s) {
    preview.Request(curve_operation(s));
    if (!shown_or_refused(preview)) return;
    CommitStep(v, step_text(u"ids_pdcurve"));
    applied = true;
    // A copy is kept because later previews work on the view's image, and Cancel must get back to
    // this state.
    applied_image = v->image()->clone();
  };
  CCurve3Dlg dlg(&state, v);
  if (dlg.DoModal() == static_cast<int>(ui::IDOK)) {
    // Requests the final tables again and waits for the outcome, so the step is committed only
    // from a successful result.
    preview.Request(curve_operation(state));
    if (!shown_or_refused(preview)) return false;
    CommitStep(v, step_text(u"ids_pdcurve"));
    return true;
  }
  // Cancel goes back to the current step: the applied curve when Apply made one.
  if (applied && !applied_image.empty()) {
    // Ends the running preview state first, then puts the kept copy in its place.
    preview.Restore();
    v->ReplaceImage(std::move(applied_image));
    v->OnImageEdited(true);
    return true;
  }
  preview.Restore();
  // Clears the flag only if it was clear at the start, so earlier unsaved edits still count as
  // modified.
  if (!was_modified) v->clear_state_bits(kviews::kStateImageModified);
  return false;
}

}  // namespace

// Sets the hook to run_curve, so this has to run before the command is first used.
void install_curves() { processing_hooks().curve = run_curve; }

}  // namespace kproc
