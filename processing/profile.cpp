/*
 * Reads pixel values along a line-like object and shows them in one shared tool window, from which
 * they can be exported. ProfilePoints turns the object into pixels, SampleImage reads them, and
 * Refresh passes channels and brightness to the graph, where the text and workbook exports fetch
 * them again. A returned maximum of 0 means "no samples" all along this path. The window follows
 * either a still view, through the hooks set by install_profile, or a live view, whose line queues
 * refreshes. Cancelling hides the window without destroying it, so the hooks test its visibility
 * before they refresh it.
 */
#include "processing/profile.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QToolBar>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "image/luma.h"
#include "image/pixel_access.h"
#include "image/qt/dib_capture.h"
#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/image_window_hooks.h"
#include "measure/layers/hub.h"
#include "measure/layers/layers.h"
#include "measure/shapes/shape.h"
#include "outside/fennick/fennick.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/office/xlsx_writer.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/desktop_open.h"
#include "platform/ui/frame.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/message_box.h"
#include "processing/image_commands.h"
#include "processing/image_dialogs.h"
#include "processing/live_profile.h"
#include "processing/processing_ids.h"
#include "views/live/live_window.h"
#include "views/vantor_view.h"

namespace kproc {

using ui::ControlKind;
using ui::ControlSpec;
namespace pc = profile_cmd;

namespace {

constexpr int kGraphHost = 1418;
// The graph's smallest size at 96 dpi. The constructor scales it by the logical dpi: at 144 dpi it
// becomes 720 by 390.
constexpr int kGraphWidth = 480, kGraphHeight = 260;
// Measure types with a profile.
constexpr int kTypeLine = 2, kTypePolygon = 6, kTypeCurve = 16, kTypeClosedCurve = 17, kTypePolyline = 19;
constexpr std::uint16_t k8BitMax = 255;

constexpr ControlSpec kProfileControls[] = {
    {kGraphHost, ControlKind::label, u"", 0, 0},
};
constexpr ui::DialogTemplate kProfileTemplate{556, u"IDD_PROFILE", u"Profile", kProfileControls};

// One toolbar entry. The X and Y zoom buttons share their text keys, and the prefix tells them
// apart. In a separator the pointers are null, so id has to be tested before they are used.
struct ToolButton {
  std::uint32_t id;  // 0: separator
  const char* icon;
  const char16_t* key;
  const char* prefix;
};
constexpr ToolButton kButtons[] = {
    {pc::kBestFit, "zoom-fit", u"ids_pdbestfit", ""},
    {0, nullptr, nullptr, nullptr},
    {pc::kZoomInX, "zoom-in", u"ids_zoomin", "X "},
    {pc::kZoomOutX, "zoom-out", u"ids_zoomout", "X "},
    {pc::kZoomInY, "zoom-in", u"ids_zoomin", "Y "},
    {pc::kZoomOutY, "zoom-out", u"ids_zoomout", "Y "},
    {0, nullptr, nullptr, nullptr},
    {pc::kCopy, "copy", u"ids_urtoolbarcopy", ""},
    {pc::kCapture, "capture", u"ids_capture", ""},
    {pc::kSaveAs, "save-as", u"ids_saveas", ""},
    {0, nullptr, nullptr, nullptr},
    {pc::kExportExcel, "export-sheet", u"ids_exportexcel", ""},
    {pc::kExportText, "export-text", u"ids_export", ""},
    {0, nullptr, nullptr, nullptr},
    {pc::kBackground, "background", u"ids_background", ""},
};

constexpr char16_t kPictureFilter[] = u"PNG Files (*.png)|*.png|Bitmap Files(*.bmp)|*.bmp|All Files (*.*)|*.*||";
// The picture types of the filter above, in its order; "All Files" writes the first.
constexpr const char* kPictureTypes[] = {"png", "bmp"};
constexpr char16_t kTextFilter[] = u"Text File (*.txt)|*.txt|All Files (*.*)|*.*||";
constexpr char16_t kWorkbookFilter[] = u"Excel Workbook (*.xlsx)|*.xlsx|All Files (*.*)|*.*||";

// The QPointer turns null by itself when the window is destroyed, for instance with its parent, so
// profile_window then makes a new one instead of returning a dangling pointer.
QPointer<CProfileDlg>& window_slot() {
  static QPointer<CProfileDlg> w;
  return w;
}

POINT rounded(const kmeasure::PointD& p) {
  // Halves go up, also below zero: 2.5 becomes 3 and -1.5 becomes -1. The floor matters for
  // negative coordinates: -1.2 gives -1, where a bare cast of -0.7 would give 0 and shift the
  // point into the image.
  return POINT{static_cast<LONG>(std::floor(p.x + 0.5)), static_cast<LONG>(std::floor(p.y + 0.5))};
}

// The largest channel value for a total bit count over three channels: 30 bits are 10 per channel,
// so 2^10 - 1 = 1023; 36 give 4095 and 42 give 16383. Other counts use the full 16-bit range.
std::uint16_t deep_maximum(unsigned bits) {
  switch (bits) {
    case 30: return 1023;
    case 36: return 4095;
    case 42: return 16383;
    default: return 65535;
  }
}

// A button's tip, which also names the file dialog it opens: the picture's and the samples' save
// dialogs are told apart by it.
QString button_tip(std::uint32_t id) {
  // The id must be that of a real button: 0 would match the first separator, whose key is null.
  for (const ToolButton& b : kButtons)
    if (b.id == id) return QString::fromLatin1(b.prefix) + step_text(b.key);
  return {};
}

struct SaveChoice {
  QString path;  // empty: cancelled
  // Counted from 1, as the file dialog numbers its filters; picture_path subtracts 1 before it
  // indexes kPictureTypes.
  int filter_index = 1;
};

SaveChoice save_path(QWidget* owner, std::uint32_t button, const char16_t* filter, const char* ext) {
  ui::FileDialogRequest r;
  r.open = false;
  r.title = button_tip(button);
  r.filter = QString::fromUtf16(filter);
  r.default_ext = QString::fromLatin1(ext);
  r.overwrite_prompt = true;
  r.owner = owner;
  const ui::FileDialogResult res = ui::RunFileDialog(r);
  if (!res.ok || res.paths.isEmpty()) return {};
  return {res.paths.front(), res.filter_index};
}

// The picture is written in the type its name says; a name of no picture type (a.txt) gets the
// extension of the type chosen, so the button always gives the picture it promises.
QString picture_path(const SaveChoice& c) {
  const QString suffix = QFileInfo(c.path).suffix().toLower();
  for (const char* type : kPictureTypes)
    if (suffix == QLatin1String(type)) return c.path;
  // With "a.txt" and the second filter the result is "a.txt.bmp". "All Files" is the third filter,
  // so i is 2, outside the two types, and the name gets ".png".
  const int i = c.filter_index - 1;
  const int n = static_cast<int>(std::size(kPictureTypes));
  return c.path + u'.' + QLatin1String(kPictureTypes[i >= 0 && i < n ? i : 0]);
}

void report_write_failure(QWidget* owner, const QString& path) {
  ui::MessageBox(step_text(u"ids_profilewritefail").arg(path), ui::MB_OK | ui::MB_ICONERROR, owner);
}

}  // namespace

// ---- sampling ------------------------------------------------------------------------------------

bool IsProfileMeasureType(int t) {
  return t == kTypeLine || t == kTypePolygon || t == kTypeCurve || t == kTypeClosedCurve || t == kTypePolyline;
}

// Appends max(|dx|, |dy|) points, so equal ends add nothing. Leaving out b lets the next segment
// start there without doubling the corner. From (0,0) to (5,2) the error starts at 2*2 - 5 = -1
// and the points are (0,0), (1,0), (2,1), (3,1), (4,2).
void LineDda(POINT a, POINT b, std::vector<POINT>& out) {
  const long dx = b.x - a.x, dy = b.y - a.y;
  const long steps = std::max(std::labs(dx), std::labs(dy));
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const long ax = std::labs(dx), ay = std::labs(dy);
  // Midpoint stepping along the longer axis; the other moves when the error passes half a pixel.
  long error = 2 * std::min(ax, ay) - steps;
  POINT p = a;
  for (long i = 0; i < steps; ++i) {
    out.push_back(p);
    // The error is kept in doubled units to stay in whole numbers: a step along the long axis adds
    // twice the short distance, a step along the short one takes off twice the long distance. On
    // an exact diagonal ax > ay is false, so y is the long axis and x moves with it at every step.
    if (error > 0) {
      if (ax > ay) p.y += sy;
      else p.x += sx;
      error -= 2 * steps;
    }
    error += 2 * std::min(ax, ay);
    if (ax > ay) p.x += sx;
    else p.y += sy;
  }
}

// A line uses its first two points; the other types walk all their points pair by pair. Fewer than
// two points give an empty result, which SampleImage answers with 0.
std::vector<POINT> ProfilePoints(const kmeasure::ShapeDescriptor& d) {
  std::vector<POINT> raw, out;
  const auto& pts = d.points;
  if (d.measureType == kTypeLine) {
    if (pts.size() >= 2) LineDda(rounded(pts[0]), rounded(pts[1]), raw);
  } else if (IsProfileMeasureType(d.measureType)) {
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) LineDda(rounded(pts[i]), rounded(pts[i + 1]), raw);
    // The closing side of the polygon: for corners A, B, C the loop above gives AB and BC, and
    // this adds CA.
    if (d.measureType == kTypePolygon && pts.size() >= 2) LineDda(rounded(pts.back()), rounded(pts.front()), raw);
  }
  for (const POINT& p : raw)
    if (out.empty() || out.back().x != p.x || out.back().y != p.y) out.push_back(p);
  return out;
}

// Appends to out and leaves what is already there, which is why success is judged by growth and
// not by out being empty. Bit depths it cannot read return 0 before anything is added.
std::uint16_t SampleImage(const kimage::Dib* image, const std::vector<POINT>& points, std::vector<COLORREF16>& out) {
  if (points.size() < 2) return 0;
  const auto v = kimage::dib_view(image);
  if (!v) return 0;
  const std::size_t before = out.size();
  const bool deep = kimage::dib_is_deep_count(v->bits);
  const bool direct = v->bits == 24 || v->bits == 32;
  const bool indexed = v->bits == 1 || v->bits == 4 || v->bits == 8;
  if (!deep && !direct && !indexed) return 0;
  for (const POINT& p : points) {
    // Points outside the image are skipped without a placeholder, so a sample's index equals its
    // place on the line only while no point before it was skipped.
    if (p.x < 0 || p.y < 0 || p.x >= v->width || p.y >= v->height) continue;
    // Rows count from the opposite end to y: in an image 100 high, y 0 reads row 99 and y 99 reads
    // row 0.
    const std::uint8_t* row = v->row(v->height - 1 - static_cast<int>(p.y));
    if (deep) {
      // Deep pixels are three 16-bit words, blue first, whatever the significant bit count, so
      // pixel x starts at word 3 * x and the order is turned round for COLORREF16.
      const auto* w = reinterpret_cast<const std::uint16_t*>(row) + 3 * p.x;
      out.push_back(COLORREF16{w[2], w[1], w[0]});
    } else if (direct) {
      // Three or four bytes per pixel, blue first; the fourth byte of a 32-bit pixel is not read.
      const std::uint8_t* b = row + (v->bits / 8) * static_cast<unsigned>(p.x);
      out.push_back(COLORREF16{b[2], b[1], b[0]});
    } else {
      const unsigned i = kimage::px::get_index(row, static_cast<int>(p.x), v->bits);
      // An index past the end of the colour table counts as black, so a short table is not read
      // beyond its entries.
      const RGBQUAD c = i < v->entries ? v->table[i] : RGBQUAD{0, 0, 0, 0};
      out.push_back(COLORREF16{c.rgbRed, c.rgbGreen, c.rgbBlue});
    }
  }
  if (out.size() == before) return 0;
  return deep ? deep_maximum(v->bits) : k8BitMax;
}

namespace {
// The one selected object's descriptor: the focused member when there is one, else the object.
bool profile_descriptor(const kviews::CVantorView* view, kmeasure::ShapeDescriptor& d) {
  if (!view) return false;
  const kmeasure::CLayerManager& m = view->layers();
  // Exactly one selected object is required; with none or several there is no single line to
  // follow, and the callers treat that as no profile.
  if (!m.current || !m.view || m.view->selection.size() != 1) return false;
  if (m.GetFocusedDescriptor(d) < 0) {
    // A negative result means there is no focused member to use. The descriptor is reset first, so
    // nothing from that attempt mixes with the selected object's data.
    d = kmeasure::ShapeDescriptor{};
    m.view->selection.front()->GetDescriptor(d);
  }
  return IsProfileMeasureType(d.measureType);
}
}  // namespace

bool HasProfileLine(const kviews::CVantorView* view) {
  kmeasure::ShapeDescriptor d;
  return profile_descriptor(view, d);
}

std::uint16_t SampleProfile(kviews::CVantorView* view, std::vector<COLORREF16>& out) {
  kmeasure::ShapeDescriptor d;
  if (!profile_descriptor(view, d) || !view->image()) return 0;
  return SampleImage(view->image(), ProfilePoints(d), out);
}

int ProfileBrightness(const COLORREF16& s, int maximum) {
  // In whole thousandths, so that a grey sample's brightness is its value.
  const auto l = static_cast<int>(kimage::px::luma_milli(s.r, s.g, s.b) / kimage::px::kLumaScale);
  return std::min(maximum, l);
}

// ---- exports -------------------------------------------------------------------------------------

bool WriteProfileText(const QString& path, const std::vector<COLORREF16>& samples, int maximum, ProfileColumns c) {
  QByteArray text;
  for (const COLORREF16& s : samples) {
    QByteArray line;
    // The tab goes in front of every value but the first, so leaving out a column leaves no empty
    // field: a sample of 10, 20, 30 without green starts "10", tab, "30". With no column chosen
    // each sample still writes an empty line.
    const auto put = [&](int v) {
      if (!line.isEmpty()) line += '\t';
      line += QByteArray::number(v);
    };
    if (c.red) put(s.r);
    if (c.green) put(s.g);
    if (c.blue) put(s.b);
    if (c.brightness) put(ProfileBrightness(s, maximum));
    line += "\r\n";
    text += line;
  }
  // Replaced whole: a failed write keeps the file that was there.
  return kbase::replace_file_atomically(kbase::path_from_u16(path.toStdU16String()), text.constData(),
                                        static_cast<std::size_t>(text.size()))
      .ok;
}

bool WriteProfileWorkbook(const QString& path, const std::vector<COLORREF16>& samples, int maximum) {
  koffice::XlsxWriter book;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Rows and columns count from 0 and there is no heading row, so sample 0 fills the first row
    // of the sheet.
    const int row = static_cast<int>(i);
    const COLORREF16& s = samples[i];
    book.Number(row, 0, s.r);
    book.Number(row, 1, s.g);
    book.Number(row, 2, s.b);
    book.Number(row, 3, ProfileBrightness(s, maximum));
  }
  // Save gives back an empty value on success, hence the test for empty.
  return book.Save(std::filesystem::path(QFile::encodeName(path).toStdString())).empty();
}

// ---- the window ----------------------------------------------------------------------------------

CProfileDlg::CProfileDlg(QWidget* parent) : ui::Dialog(kProfileTemplate, parent) {
  setWindowFlag(Qt::Tool);
  setModal(false);
  setSizeGripEnabled(true);
  QWidget* host = control(kGraphHost);
  host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  host->setMinimumSize(MulDiv(kGraphWidth, logicalDpiX(), 96), MulDiv(kGraphHeight, logicalDpiY(), 96));
  graph_ = new CGraphImpl;
  graph_->Attach(host);
  toolbar_ = new QToolBar(this);
  toolbar_->setIconSize(QSize(16, 16));
  toolbar_->setMovable(false);
  for (const ToolButton& b : kButtons) {
    // A separator's action carries no data, which reads as 0 in UpdateToolbar and falls into its
    // default case.
    if (!b.id) {
      toolbar_->addSeparator();
      continue;
    }
    QAction* a = toolbar_->addAction(kapp::named_icon(b.icon), QString::fromLatin1(b.prefix) + step_text(b.key));
    // The action carries its command id, because UpdateToolbar later finds the buttons by this
    // number and not by position or text.
    a->setData(static_cast<uint>(b.id));
    a->setToolTip(a->text());
    connect(a, &QAction::triggered, this, [this, id = b.id] { RunCommand(id); });
  }
  // As the layout's menu bar the toolbar stays above the dialog's contents and takes its height
  // from them, without being a control of the template.
  if (layout()) layout()->setMenuBar(toolbar_);
}

// Defined here and not in the header because destroying line_ needs the complete CLiveProfileLine,
// which the header only declares.
CProfileDlg::~CProfileDlg() = default;

// live_ is a plain pointer that may outlive its view. live_alive_ is cleared when the view is
// destroyed, so other code must ask here instead of reading live_.
kviews::CLiveView* CProfileDlg::bound_live() const { return live_alive_ ? live_ : nullptr; }

void CProfileDlg::Bind(kviews::CVantorView* v) {
  bound_ = v;
  // The line stays on its live view; it drives the profile again when that view is followed.
  live_ = nullptr;
  live_alive_.clear();
}

void CProfileDlg::BindLive(kviews::CLiveView* v) {
  if (!v) return;
  bound_ = nullptr;
  live_ = v;
  // The followed view is set before the line is attached, so a change reported during Attach
  // already finds its host equal to bound_live().
  live_alive_ = v;
  if (!line_)
    line_ = std::make_unique<CLiveProfileLine>(
        [this] {
          // The line keeps painting on its video while another view is followed: no refresh then.
          if (line_ && line_->host() && line_->host() == bound_live()) QueueRefresh();
        },
        [this] { OnLiveLineClosed(); });
  line_->Attach(v);
}

void CProfileDlg::OnLiveLineClosed() {
  // The live view closed its tool windows or went: the window keeps the last profile it showed.
  live_ = nullptr;
  live_alive_.clear();
}

void CProfileDlg::QueueRefresh() {
  if (refresh_queued_) return;
  // The flag merges requests: five changes before the event loop runs again cause one Refresh.
  // Since the call is bound to this window, Qt drops it if the window is destroyed first.
  refresh_queued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the refresh and also when the window is hidden. Left set, it would block
        // every later request; cleared first, a change made during Refresh can queue the next one.
        refresh_queued_ = false;
        if (isVisible()) Refresh();
      },
      Qt::QueuedConnection);
}

bool CProfileDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  Refresh();
  UpdateToolbar();
  return true;
}

void CProfileDlg::OnCancel() {
  // The base class is not called: the window is only hidden, keeps its graph and zoom, and is
  // shown again by the next Profile command.
  hide();
  // The line leaves the video with the window; the next Profile command puts it back.
  if (line_) line_->Detach();
}

void CProfileDlg::Refresh() {
  kviews::CLiveView* live = bound_live();
  // With nothing followed the graph is left alone. This is how the last profile stays in view
  // after a live view has closed.
  if (!bound_ && !live) return;
  std::vector<COLORREF16> samples;
  std::uint16_t maximum = 0;
  if (bound_) maximum = SampleProfile(bound_, samples);
  else if (line_ && line_->host() == live) maximum = line_->Sample(samples);
  // Two cases end here differently: no samples clears the graph and updates the buttons, while a
  // line longer than the graph's limit changes nothing.
  if (maximum == 0 || samples.size() > static_cast<std::size_t>(CGraphImpl::kMaxSamples)) {
    if (maximum == 0) {
      graph_->SetData(nullptr, nullptr, nullptr, nullptr, 0, 0);
      graph_->Invalidate();
      UpdateToolbar();
    }
    return;  // too many samples: the graph keeps what it showed
  }
  const std::size_t n = samples.size();
  red_.resize(n);
  green_.resize(n);
  blue_.resize(n);
  light_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    red_[i] = samples[i].r;
    green_[i] = samples[i].g;
    blue_[i] = samples[i].b;
    // The brightness is capped at 65535 and not at the image's maximum, which is enough for the
    // cast to 16 bits to lose nothing.
    light_[i] = static_cast<std::uint16_t>(ProfileBrightness(samples[i], 65535));
  }
  if (graph_->SetData(red_.data(), green_.data(), blue_.data(), light_.data(), static_cast<int>(n), maximum))
    UpdateToolbar();
}

void CProfileDlg::UpdateToolbar() {
  for (QAction* a : toolbar_->actions()) {
    const std::uint32_t id = a->data().toUInt();
    switch (id) {
      case pc::kZoomInX: a->setEnabled(graph_->CanZoomIn(kAxisHorizontal)); break;
      case pc::kZoomOutX: a->setEnabled(graph_->CanZoomOut(kAxisHorizontal)); break;
      case pc::kZoomInY: a->setEnabled(graph_->CanZoomIn(kAxisVertical)); break;
      case pc::kZoomOutY: a->setEnabled(graph_->CanZoomOut(kAxisVertical)); break;
      case pc::kBestFit:
      case pc::kExportText:
      // These need samples. The buttons without a case here, such as copy, save and background,
      // keep their state, since an empty graph can still be drawn.
      case pc::kExportExcel: a->setEnabled(graph_->HasData()); break;
      default: break;
    }
  }
}

void CProfileDlg::RunCommand(std::uint32_t id) {
  switch (id) {
    case pc::kZoomInX: graph_->ZoomIn(kAxisHorizontal); break;
    case pc::kZoomOutX: graph_->ZoomOut(kAxisHorizontal); break;
    case pc::kZoomInY: graph_->ZoomIn(kAxisVertical); break;
    case pc::kZoomOutY: graph_->ZoomOut(kAxisVertical); break;
    case pc::kBestFit: graph_->ResetZoom(); break;
    case pc::kBackground:
      // No value means the colour dialog was cancelled, and the old colour stays.
      if (const auto c = ui::ChooseColour(this, graph_->GetBackColor())) {
        graph_->SetBackColor(*c);
        graph_->Invalidate();
      }
      return;
    case pc::kCopy:
      if (kimage::Dib d = kimage::window_to_dib(graph_); !d.empty())
        QGuiApplication::clipboard()->setImage(graph_->grab().toImage());
      return;
    case pc::kCapture:
      // Capture needs the hook that opens an image window; while none is set the command does
      // nothing.
      if (auto& open = kapp::image_window_hooks().open_dib; open)
        if (kimage::Dib d = kimage::window_to_dib(graph_); !d.empty()) open(std::move(d));
      return;
    case pc::kSaveAs: return SavePicture();
    case pc::kExportText: return ExportText();
    case pc::kExportExcel: return ExportExcel();
    default: return;
  }
  // After a zoom the buttons follow the new view.
  QMetaObject::invokeMethod(
      this, [this] { UpdateToolbar(); }, Qt::QueuedConnection);
}

void CProfileDlg::SavePicture() {
  const SaveChoice chosen = save_path(this, pc::kSaveAs, kPictureFilter, kPictureTypes[0]);
  if (chosen.path.isEmpty()) return;
  const QString path = picture_path(chosen);
  kimage::Dib d = graph_->RenderToDib();
  // The string is held in a local because the save call gets a bare pointer into it.
  const std::u16string p = path.toStdU16String();
  if (d.empty() || !Fennick_Save(p.c_str(), d.data(), nullptr)) report_write_failure(this, path);
}

void CProfileDlg::ExportText() {
  std::vector<COLORREF16> samples;
  int maximum = 0;
  // The samples come from the graph, so the file matches what is shown even if the image has
  // changed. They are copied before the dialogs open, because those run the event loop and live
  // video may refresh the graph meanwhile.
  graph_->GetSamples(samples, &maximum);
  if (samples.empty()) return;
  CChannelDlg channels(this);
  if (channels.DoModal() != static_cast<int>(ui::IDOK)) return;
  const QString path = save_path(this, pc::kExportText, kTextFilter, "txt").path;
  if (path.isEmpty()) return;
  const ProfileColumns c{channels.red, channels.green, channels.blue, channels.brightness};
  if (!WriteProfileText(path, samples, maximum, c)) report_write_failure(this, path);
}

void CProfileDlg::ExportExcel() {
  std::vector<COLORREF16> samples;
  int maximum = 0;
  graph_->GetSamples(samples, &maximum);
  if (samples.empty()) return;
  const QString path = save_path(this, pc::kExportExcel, kWorkbookFilter, "xlsx").path;
  if (path.isEmpty()) return;
  bool written = false;
  {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    written = WriteProfileWorkbook(path, samples, maximum);
    QGuiApplication::restoreOverrideCursor();
  }
  if (!written) return report_write_failure(this, path);
  // The sheet opens in the program the desktop has for workbooks.
  QPointer<CProfileDlg> self(this);
  ui::OpenWithDesktop(path, [self, path] {
    ui::MessageBox(step_text(u"ids_profilenoviewer").arg(path), ui::MB_OK | ui::MB_ICONINFORMATION, self.data());
  });
}

// ---- the one window and its command --------------------------------------------------------------

CProfileDlg* ProfileWindow() { return window_slot().data(); }

namespace {
// The window, made on the first Profile command and owned by the main frame (not by the image or
// video window that asked first, which may close long before); a visible one follows the live
// window when that is activated.
CProfileDlg* profile_window(bool* created = nullptr) {
  auto& w = window_slot();
  // Must be read before the window is made below, as w is a reference to the shared slot and would
  // no longer be null.
  if (created) *created = !w;
  if (w) return w;
  kapp::FrameServices* mf = kapp::frame();
  w = new CProfileDlg(kapp::frame_widget());
  // Closing must not destroy the window, because its graph, its line and its connection are reused
  // by the next command.
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  w->Create();
  if (mf)
    QObject::connect(mf->window()->mdi_groups(), &ui::MdiGroups::child_activated, w, [](QMdiSubWindow* sub) {
      // The connection is made once, together with the window, and ends with it. Activating
      // anything but a video frame that has a view and a connection changes nothing, so the
      // profile stays on what it followed.
      CProfileDlg* p = ProfileWindow();
      auto* frame = sub ? dynamic_cast<kviews::CVideoFrame*>(sub->widget()) : nullptr;
      if (!p || !p->isVisible() || !frame || !frame->view() || !frame->connection()) return;
      p->BindLive(frame->view());
      p->Refresh();
    });
  return w;
}
}  // namespace

void ShowProfile(kviews::CVantorView* view) {
  CProfileDlg* w = profile_window();
  w->show();
  w->raise();
  if (w->isVisible()) {
    w->Bind(view);
    w->Refresh();
    // Called on its own because Refresh leaves the buttons untouched when there are too many
    // samples.
    w->UpdateToolbar();
  }
}

namespace {
// In the bottom right corner of the video, clear of the line the command draws across its middle.
void place_below_middle(QWidget* tool, const QWidget* viewport) {
  // Settles the window's size first, as the position below is worked out from its width and
  // height.
  tool->adjustSize();
  const QRect area(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
  const int margin = ui::scale96(8, viewport);
  QPoint at(area.right() - tool->width() - margin, area.bottom() - tool->height() - margin);
  // For a viewport 600 high at y 100 the bottom is 699 and the centre 399. With a margin of 8 a
  // tool 200 high goes to 699 - 200 - 8 = 491. One 320 high would start at 371, across the line,
  // so it moves down to 407 and may reach past the video.
  at.setY(std::max(at.y(), area.center().y() + margin));
  if (const QScreen* s = viewport->screen()) {
    const QRect screen = s->availableGeometry();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. A tool wider than the screen then sits at its left edge.
    at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() - tool->width())));
    at.setY(std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() - tool->height())));
  }
  tool->move(at);
}
}  // namespace

void ShowLiveProfile(kviews::CLiveView* view) {
  bool created = false;
  CProfileDlg* w = profile_window(&created);
  // Placed only when new, so a window the user has moved stays where it was put.
  if (created) place_below_middle(w, view->viewport());
  w->show();
  w->raise();
  if (w->isVisible()) {
    w->BindLive(view);
    w->Refresh();
    w->UpdateToolbar();
  }
}

CLiveProfileLine* LiveProfileLineOf(const kviews::CLiveView* view) {
  CProfileDlg* w = ProfileWindow();
  CLiveProfileLine* l = w ? w->live_line() : nullptr;
  // The line outlives its time on a view: it may be detached or sit on another live view, and both
  // give null here.
  return l && view && l->attached() && l->host() == view ? l : nullptr;
}

void RefreshProfileIfShown(kviews::CVantorView* view) {
  CProfileDlg* w = ProfileWindow();
  if (w && w->isVisible() && w->bound() == view) w->Refresh();
}

void install_profile() {
  static bool done = false;
  // A second call would add the command entries to the view's table again.
  if (done) return;
  done = true;
  install_live_profile();
  // Activation, every edit of the image and every selection change of a view: a visible profile
  // follows that view.
  kviews::CVantorView::profile_hook = [](kviews::CVantorView* v) {
    CProfileDlg* w = ProfileWindow();
    if (!w || !w->isVisible()) return;
    // Bind drops a followed live view, so activating a still image takes the profile over from a
    // video.
    w->Bind(v);
    w->Refresh();
  };
  // Objects added, edited, removed or selected in the bound view.
  kmeasure::Hub().observer = [](int, kmeasure::ViewWindow window, const kmeasure::HubData&) {
    CProfileDlg* w = ProfileWindow();
    // While a live view is followed bound() is null, and the extra test keeps a null window from
    // counting as a match.
    if (w && w->isVisible() && w->bound() && static_cast<const void*>(w->bound()) == window) w->Refresh();
  };
  std::vector<ui::CommandTable::Entry> e;
  e.push_back({cmd::kProfile,
               cmd::kProfile,
               0,
               [](ui::CommandTarget* t, std::uint32_t) {
                 // The cast is valid because the entries are added to CVantorView's own command
                 // table, so the target is such a view.
                 auto* v = static_cast<kviews::CVantorView*>(t);
                 if (v->HasImage()) ShowProfile(v);
               },
               {}});
  // The second entry has no handler and supplies just the item's state. The check mark tells
  // whether the window is visible, whichever view it follows.
  e.push_back({cmd::kProfile, cmd::kProfile, 0, {}, [](ui::CommandTarget* t, ui::CommandState& s) {
                 s.Enable(static_cast<kviews::CVantorView*>(t)->HasImage());
                 CProfileDlg* w = ProfileWindow();
                 s.SetCheck(w && w->isVisible());
               }});
  kviews::CVantorView::AddCommands(std::move(e));
}

}  // namespace kproc
