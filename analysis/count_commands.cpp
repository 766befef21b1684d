// The segmentation count on an image view: Watershed, Otsu Dark and Otsu Bright open a result window
// with the labelled image; that window keeps the segmentation until it closes, so the same command
// re-runs it with new options, Count Result shows its table and Split cuts objects apart along lines
// drawn with the mouse (each cut an undo step that the segmentation replays).
#include "analysis/count_commands.h"

#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <span>

#include "analysis/count/count_dialogs.h"
#include "analysis/count/count_ids.h"
#include "analysis/count/count_level_dialogs.h"
#include "image/qt/text_stamp.h"
#include "kit/shell_dialogs.h"
#include "measure/settings/units.h"
#include "platform/ui/translation.h"
#include "views/undo/undo_history.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kanalysis {

namespace {

using namespace count_ids;
using kviews::CVantorView;

struct CountState;
void finish_cut(CVantorView* v, CountState& s, const std::vector<POINT>& points);
bool has_level_dialog(const CVantorView* v);

// Split mode: a press on the result view starts a cut line, drawn into the image as the mouse
// moves; the release cuts the objects along it. It stays over the view while split mode is on.
class CutOverlay final : public kviews::ViewOverlay {
 public:
  CutOverlay(CVantorView* v, CountState* s) : v_(v), s_(s) {}
  void Paint(QPainter&) override {}
  bool MouseDown(QPoint client) override {
    if (has_level_dialog(v_)) return false;  // the histogram or colour-cube count has the clicks
    points_.clear();
    drawing_ = true;
    if (QPoint p = client; v_->ClientToImagePoint(p)) points_.push_back(to_stored(p));
    return true;
  }
  bool MouseMove(QPoint client) override {
    kimage::Dib* image = v_->mutable_image();
    if (!drawing_ || !image) return true;
    points_.push_back(to_stored(image_point(client)));
    if (points_.size() >= 2) {
      trevo_line(image, points_[points_.size() - 2], points_.back(), 0);
      v_->DropScaledCache();
      v_->viewport()->update();
    }
    return true;
  }
  bool MouseUp(QPoint) override {
    if (!drawing_) return true;
    drawing_ = false;
    const std::vector<POINT> points = std::move(points_);
    points_.clear();
    finish_cut(v_, *s_, points);
    return true;
  }
  bool Close() override { return false; }  // a mode of the window, not a tool window

 private:
  // Image pixels of a client point, also beyond the image (the line is clipped there).
  QPoint image_point(QPoint client) const {
    const RECT r = v_->GetImageRect();
    const QPoint d = client + v_->scroll_position() - QPoint(r.left, r.top);
    const auto z = v_->zoom();
    return QPoint(static_cast<int>(static_cast<long long>(d.x()) * z.den / z.num),
                  static_cast<int>(static_cast<long long>(d.y()) * z.den / z.num));
  }
  // Rows counted from the bottom, as the segmentation keeps them.
  POINT to_stored(QPoint p) const {
    const int h = v_->image() ? std::abs(v_->image()->height()) : 0;
    return POINT{p.x(), h - 1 - p.y()};
  }
  CVantorView* v_;
  CountState* s_;
  std::vector<POINT> points_;
  bool drawing_ = false;
};

// What a result window keeps of its count.
struct CountState {
  TrevoSegm* ctx = nullptr;
  int method = 0;
  CountOptions options;
  CountParams params{};
  kimage::Dib unlabelled;  // the label image before the texts went in
  QPointer<CCountResultDlg> result;
  bool split = false;
  std::unique_ptr<CutOverlay> cut;
  ~CountState() {
    if (result) result->deleteLater();
    trevo_segm_fini(ctx);
  }
};

std::map<const CVantorView*, std::unique_ptr<CountState>>& states() {
  static std::map<const CVantorView*, std::unique_ptr<CountState>> m;
  return m;
}

CountState* state_of(const CVantorView* v) {
  auto it = states().find(v);
  return it == states().end() ? nullptr : it->second.get();
}

CVantorView* view_of(ui::CommandTarget* t) { return static_cast<CVantorView*>(t); }

bool counts_24bit(const CVantorView* v) {
  return v->kind() == kviews::kKindStill && v->CanStartSegmentation() && v->CanEdit() && v->image() &&
         v->image()->bit_count() == 24;
}

// Counting is defined on 24-bit colour pixels only: a still image of another depth gets the reason
// on its disabled count commands.
void tip_not_24bit(const CVantorView* v, ui::CommandState& st) {
  if (st.enabled || !v->image() || v->image()->bit_count() == 24 || v->kind() != kviews::kKindStill) return;
  st.SetTip(QStringLiteral("Counting works on 24-bit colour images; this image has %1 bits per pixel. "
                           "Convert it to 24-bit colour to count it.")
                .arg(v->image()->bit_count()));
}

// Moves a window, frame and all, inside the screen's work area (its top-left corner first when it
// is larger).
void keep_in_work_area(QWidget* w, const QScreen* s) {
  if (!s) return;
  const QRect work = s->availableGeometry(), f = w->frameGeometry();
  const QPoint at(std::clamp(f.x(), work.left(), std::max(work.left(), work.right() + 1 - f.width())),
                  std::clamp(f.y(), work.top(), std::max(work.top(), work.bottom() + 1 - f.height())));
  if (at != f.topLeft()) w->move(at);
}

// Shows a count's tool window over the middle of the view's picture, inside the screen's work area
// however the main window lies (partly off the screen, larger than it). The frame is known once the
// window is shown, so the window is kept inside before and again after.
void show_over_view(QWidget* w, const CVantorView* v) {
  w->adjustSize();
  const QWidget* area = v->viewport();
  w->move(area->mapToGlobal(area->rect().center()) - QPoint(w->width() / 2, w->height() / 2));
  keep_in_work_area(w, area->screen());
  w->show();
  keep_in_work_area(w, area->screen());
}

std::vector<SegmObjectRecord> records_of(TrevoSegm* ctx) {
  SegmObjectRecord* recs = nullptr;
  const int n = trevo_segm_result(ctx, &recs);
  std::vector<SegmObjectRecord> out;
  if (n > 0 && recs) out.assign(recs, recs + n);
  std::free(recs);
  return out;
}

// What the result table lists: y from the top row of the view's image.
std::vector<SegmObjectRecord> table_records_of(const CVantorView* v, TrevoSegm* ctx) {
  return CountRecordsFromTop(records_of(ctx), v->image() ? v->image()->height() : 0);
}

// Burns the labels into `image`: every object, or only those of `ids`; with "no label" only ids get
// their index number.
void draw_labels(CVantorView* v, CountState& s, kimage::Dib& image, bool save, const std::vector<int>* ids) {
  if (const kimage::Dib* cur = v->image(); cur && cur != &image) {
    image.header()->biXPelsPerMeter = cur->header()->biXPelsPerMeter;
    image.header()->biYPelsPerMeter = cur->header()->biYPelsPerMeter;
  }
  const CountFilter& f = s.options.filter;
  if (f.label_method == kLabelNone && !ids) return;
  const std::vector<SegmObjectRecord> recs = records_of(s.ctx);
  if (recs.empty()) return;
  if (save) s.unlabelled = image.clone();
  const double factor = kmeasure::Units().lengthUnit != 0 ? CountUnitFactor(v->save_info().resolution) : 1.0;
  const int d = std::clamp(kmeasure::Units().decimals, 0, 6);
  kimage::TextStamp stamp = kimage::text_stamp_init(&image);
  for (const SegmObjectRecord& r : recs) {
    if (r.label == 0) continue;
    if (ids && std::find(ids->begin(), ids->end(), r.label) == ids->end()) continue;
    QString text;
    if (f.label_method == kLabelNone || f.label_type == kLabelIndex) text = QString::number(r.label);
    else if (f.label_type == kLabelArea) text = QString::number(r.area * factor * factor, 'f', d);
    else text = QString::number(r.perimeter * factor, 'f', d);
    kimage::text_stamp_draw(stamp, text.toStdU16String(), static_cast<int>(std::lround(r.center_x)),
                            static_cast<int>(std::lround(r.center_y)), f.label_color, f.label_method != kLabelColoured);
  }
}

void install_result(CVantorView* v, CountState& s, kimage::Dib labels) {
  draw_labels(v, s, labels, true, nullptr);
  v->ReplaceImage(std::move(labels));
}

void restore_labels(CVantorView* v, const std::vector<int>* ids) {
  CountState* s = state_of(v);
  if (!s || s->unlabelled.empty()) return;
  kimage::Dib copy = s->unlabelled.clone();
  draw_labels(v, *s, copy, false, ids);
  v->ReplaceImage(std::move(copy));
}

// A new label image after a cut, an undo or a removal of cuts; an open table follows it.
void after_cut(CVantorView* v, CountState& s, kimage::Dib labels) {
  if (labels.empty()) return;
  install_result(v, s, std::move(labels));
  if (s.result) {
    s.result->UpdateResults(v->image(), table_records_of(v, s.ctx), s.options.approximation);
    restore_labels(v, nullptr);
  }
}

void finish_cut(CVantorView* v, CountState& s, const std::vector<POINT>& points) {
  if (points.size() < 2) return;  // a click alone cuts nothing
  kimage::Dib labels = trevo_segm_split(s.ctx, points.data(), static_cast<int>(points.size()));
  if (labels.empty()) {
    restore_labels(v, nullptr);  // the drawn line goes again
    return;
  }
  after_cut(v, s, std::move(labels));
  kviews::UndoHistoryPush(v, ui::translated_text(u"ids_objsplit").toStdU16String(), nullptr,
                          kviews::kUndoSegmentationStep);
}

// The result window's history: one step for the count, one per cut; the segmentation replays them.
kviews::UndoCallbacks split_history(CVantorView* view) {
  kviews::UndoCallbacks cb;
  cb.restore_step = [view](void*, const kviews::UndoEntry& e, int index) {
    if (e.kind != kviews::kUndoSegmentationStep)
      return view->RestoreUndoEntry(e.image.empty() ? nullptr : &e.image, e.kind, POINT{e.offset_x, e.offset_y}) ? 1
                                                                                                                 : 0;
    CountState* s = state_of(view);
    if (!s) return 0;
    kimage::Dib labels = trevo_segm_splitn(s->ctx, index);
    if (labels.empty()) return 0;
    after_cut(view, *s, std::move(labels));
    return 1;
  };
  cb.restore_image = [view](void*, const kimage::Dib& image) { return view->UndoRestoreImage(&image) ? 1 : 0; };
  cb.open_copy = [](const kimage::Dib& image) {
    if (kviews::view_services().open_copy && !image.empty()) kviews::view_services().open_copy(image.clone(), nullptr);
  };
  cb.snapshot = [view](void*) { return view->UndoSnapshot(); };
  cb.remove_split_steps = [view](void*, int, std::span<const int> cuts) {
    CountState* s = state_of(view);
    if (!s || cuts.empty()) return;
    const std::vector<std::int32_t> numbers(cuts.begin(), cuts.end());
    after_cut(view, *s, trevo_segm_splitdel(s->ctx, numbers.data(), static_cast<int>(numbers.size())));
  };
  return cb;
}

// Pictures above this many pixels are counted on a worker under the progress dialog, so the
// windows go on painting; smaller ones take no time worth showing.
constexpr std::int64_t kCountOnWorkerPixels = std::int64_t{4} << 20;

// The count tells no progress: its bar shows that it is busy.
class CCountProgressDlg : public kapp::CProgressDlg {
 public:
  using kapp::CProgressDlg::CProgressDlg;

 protected:
  bool OnInitDialog() override {
    const bool shown = kapp::CProgressDlg::OnInitDialog();
    if (auto* bar = findChild<QProgressBar*>()) bar->setRange(0, 0);
    return shown;
  }
};

// Runs `work` (given the cancel flag to watch, null when nothing can cancel) on a worker behind the
// busy dialog when `picture` is large, at once otherwise.
void run_counting(const kimage::Dib* picture, QWidget* parent,
                  const std::function<void(const std::atomic<int>*)>& work) {
  if (!picture || std::int64_t{picture->width()} * picture->height() <= kCountOnWorkerPixels) return work(nullptr);
  kapp::ProgressJob* job = kapp::ProgressJob::Create([&work](kapp::ProgressJob& j) {
    work(j.cancel_address());
    j.post_progress(kapp::kJobFinished);
  });
  {
    CCountProgressDlg dlg(job, nullptr, parent);
    dlg.DoModal();
  }
  job->Join();
  job->Release();
}

// The labelled image of a count of `picture` with `p`; empty when it failed or was cancelled, the
// context then as it was.
kimage::Dib count_labels(TrevoSegm* ctx, const CountParams& p, const kimage::Dib* picture, QWidget* parent) {
  kimage::Dib labels;
  run_counting(picture, parent, [&](const std::atomic<int>* cancel) {
    trevo_segm_watch(ctx, cancel);
    labels = trevo_segm_param(ctx, &p);
    trevo_segm_watch(ctx, nullptr);
  });
  return labels;
}

// A new context on `picture` with its first count in `labels`; null when either failed or the count
// was cancelled.
TrevoSegm* first_count(const kimage::Dib* picture, int method, const CountParams& p, QWidget* parent,
                       kimage::Dib& labels) {
  TrevoSegm* ctx = nullptr;
  run_counting(picture, parent, [&](const std::atomic<int>* cancel) {
    ctx = trevo_segm_init(picture, method);  // a copy of the picture: the first count's largest part
    if (!ctx) return;
    trevo_segm_watch(ctx, cancel);
    labels = trevo_segm_param(ctx, &p);
    trevo_segm_watch(ctx, nullptr);
    if (labels.empty()) {
      trevo_segm_fini(ctx);
      ctx = nullptr;
    }
  });
  return ctx;
}

// Area and perimeter labels are in the current unit: a new unit draws them again.
void unit_changed(CVantorView* v) {
  CountState* s = state_of(v);
  if (!s || s->options.filter.label_method == kLabelNone) return;
  kimage::Dib labels = count_labels(s->ctx, s->params, v->image(), v->window());
  if (labels.empty()) return;
  install_result(v, *s, std::move(labels));
  if (s->result) s->result->Refill(v->image());
}

void toggle_split(CVantorView* v) {
  CountState* s = state_of(v);
  if (!s || !v->image()) return;
  const bool previous = s->split;
  s->split = !previous;
  if (!s->cut) s->cut = std::make_unique<CutOverlay>(v, s);
  if (s->split) v->AddOverlay(s->cut.get());
  else v->RemoveOverlay(s->cut.get());
  kimage::Dib labels = trevo_segm_splitstate(s->ctx, s->split ? 1 : 0, previous ? 1 : 0);
  if (labels.empty()) return;
  install_result(v, *s, std::move(labels));
  if (s->result) s->result->UpdateResults(v->image(), table_records_of(v, s->ctx), s->options.approximation);
}

void open_result_view(CVantorView* source, TrevoSegm* ctx, int method, const CountOptions& o, const CountParams& p,
                      kimage::Dib labels) {
  const double resolution = source->save_info().resolution;
  labels.header()->biXPelsPerMeter = source->image()->header()->biXPelsPerMeter;
  labels.header()->biYPelsPerMeter = source->image()->header()->biYPelsPerMeter;
  auto s = std::make_unique<CountState>();
  s->ctx = ctx;
  s->method = method;
  s->options = o;
  s->params = p;
  kimage::Dib shown = labels.clone();
  CVantorView* v = kviews::OpenImageInNewWindow(std::move(labels));
  if (!v) return;  // the state's end finishes the context
  v->SetResolution(resolution);
  // The result lies over its source at the same size, object for object.
  const kviews::Ratio zoom = source->zoom();
  v->SetZoom(zoom.num, zoom.den);
  CountState& st = *s;
  states()[v] = std::move(s);
  QObject::connect(v, &QObject::destroyed, [v] { states().erase(v); });
  kviews::UndoHistoryDestroy(v);
  kviews::UndoHistoryRegister(v->TitleText().toStdU16String(), v, split_history(v));
  kviews::UndoHistoryShow(v);
  kviews::UndoHistoryPush(v, ui::translated_text(u"ids_objcount").toStdU16String(), nullptr,
                          kviews::kUndoSegmentationStep);
  install_result(v, st, std::move(shown));
}

CountParams params_for(const CountOptions& o) { return MakeCountParams(o); }

void rerun(CVantorView* v, CountState& s) {
  v->DropScaledCache();
  CCountOptionsDlg dlg(v->save_info().resolution, s.options, v->window());
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) {
    v->viewport()->update();
    return;
  }
  // A cancelled count leaves the window and its options as they were.
  const CountOptions options = dlg.options();
  const CountParams params = params_for(options);
  kimage::Dib labels = count_labels(s.ctx, params, v->image(), v->window());
  if (labels.empty()) return;
  s.options = options;
  s.params = params;
  install_result(v, s, std::move(labels));
  // The table follows the new objects (its picture would otherwise be the old image).
  if (s.result) s.result->UpdateResults(v->image(), table_records_of(v, s.ctx), s.options.approximation);
}

void run_count(CVantorView* v, int method) {
  if (CountState* s = state_of(v)) {
    if (s->method == method) rerun(v, *s);
    return;
  }
  if (!counts_24bit(v)) return;
  CCountOptionsDlg dlg(v->save_info().resolution, v->window());
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  const CountOptions o = dlg.options();
  const CountParams p = params_for(o);
  kimage::Dib labels;
  TrevoSegm* ctx = first_count(v->image(), method, p, v->window(), labels);
  if (!ctx) return;
  open_result_view(v, ctx, method, o, p, std::move(labels));
}

void toggle_result(CVantorView* v) {
  CountState* s = state_of(v);
  if (!s || !v->image()) return;
  if (s->result) {
    // close() runs the hook that forgets the window: keep the pointer to delete it.
    CCountResultDlg* dlg = s->result;
    s->result = nullptr;
    dlg->close();
    dlg->deleteLater();
    return;
  }
  CCountResultDlg::Hooks hooks;
  hooks.restore_labels = [v](const std::vector<int>* ids) { restore_labels(v, ids); };
  hooks.closed = [v] {
    if (CountState* st = state_of(v)) st->result = nullptr;
  };
  auto* dlg = new CCountResultDlg(s->options.approximation, v->save_info().resolution, v->image(),
                                  table_records_of(v, s->ctx), std::move(hooks), v->window());
  s->result = dlg;
  dlg->Create();
  show_over_view(dlg, v);
  restore_labels(v, nullptr);
}

ui::CommandTable::Entry count_entry(std::uint32_t id, int method) {
  return {id, id, 0, [method](ui::CommandTarget* t, std::uint32_t) { run_count(view_of(t), method); },
          [method](ui::CommandTarget* t, ui::CommandState& st) {
            const CVantorView* v = view_of(t);
            const CountState* s = state_of(v);
            st.Enable(s ? s->method == method : counts_24bit(v));
            if (!s) tip_not_24bit(v, st);
          }};
}

// ---- histogram and colour-cube counts ------------------------------------------------------------

// The open histogram or colour-cube dialog of a view, and the overlay that shows the colour under
// the mouse and takes the colour cube's clicks.
class PickOverlay;
struct LevelDialog {
  QPointer<CCountHistogramDlg> histogram;
  QPointer<CCountColorCubeDlg> cube;
  std::unique_ptr<PickOverlay> overlay;
};

std::map<const CVantorView*, LevelDialog>& level_dialogs() {
  static std::map<const CVantorView*, LevelDialog> m;
  return m;
}

LevelDialog* level_dialog_of(const CVantorView* v) {
  auto it = level_dialogs().find(v);
  return it == level_dialogs().end() || (!it->second.histogram && !it->second.cube) ? nullptr : &it->second;
}

bool has_level_dialog(const CVantorView* v) { return level_dialog_of(v) != nullptr; }

class PickOverlay final : public kviews::ViewOverlay {
 public:
  explicit PickOverlay(CVantorView* v) : v_(v) {}
  void Paint(QPainter&) override {}
  bool MouseHover(QPoint client) override {
    LevelDialog* d = level_dialog_of(v_);
    if (!d) return false;
    if (!v_->IsInImageRect(client)) {
      if (d->cube) d->cube->SetRgbCaption(kNoPickedColor);
      return false;
    }
    const std::uint32_t packed = Pick(client);
    if (d->cube) d->cube->SetRgbCaption(packed);
    else d->histogram->ShowPickedColor(packed);
    v_->viewport()->setCursor(Qt::CrossCursor);
    return true;
  }
  bool MouseDown(QPoint client) override {
    LevelDialog* d = level_dialog_of(v_);
    if (!d || !d->cube) return false;
    const std::uint32_t packed = v_->IsInImageRect(client) ? Pick(client) : kNoPickedColor;
    if (packed != kNoPickedColor)
      d->cube->ApplyPick(int(packed & 0xFF), int((packed >> 8) & 0xFF), int((packed >> 16) & 0xFF));
    return true;  // while picking, a click is for the colours only
  }
  bool MouseMove(QPoint) override { return true; }
  bool MouseUp(QPoint) override { return true; }
  bool Close() override {
    LevelDialog* d = level_dialog_of(v_);
    if (!d) return true;
    CCountDialogBase* dlg = d->cube ? static_cast<CCountDialogBase*>(d->cube.data()) : d->histogram.data();
    if (dlg->options_open()) return false;
    dlg->Cancel();
    return true;
  }

 private:
  // The packed components under a client point, kNoPickedColor off the picture.
  std::uint32_t Pick(QPoint client) const {
    LevelDialog* d = level_dialog_of(v_);
    if (!d) return kNoPickedColor;
    const RECT r = v_->GetImageRect();
    const QPoint rel = client + v_->scroll_position() - QPoint(r.left, r.top);
    const auto z = v_->zoom();
    if (rel.x() < 0 || rel.y() < 0 || z.num <= 0) return kNoPickedColor;
    const int x = static_cast<int>(static_cast<long long>(rel.x()) * z.den / z.num);
    const int y = static_cast<int>(static_cast<long long>(rel.y()) * z.den / z.num);
    TrevoSegm* ctx = d->cube ? d->cube->context() : d->histogram->context();
    const int averaging = d->cube ? d->cube->averaging() : 0;
    int c[3] = {-1, -1, -1};
    if (!ctx) return kNoPickedColor;
    trevo_segm_pos(ctx, x, y, averaging, &c[0], &c[1], &c[2]);
    if (c[0] < 0 || c[1] < 0 || c[2] < 0) return kNoPickedColor;
    return std::uint32_t(c[0] & 0xFF) | std::uint32_t(c[1] & 0xFF) << 8 | std::uint32_t(c[2] & 0xFF) << 16;
  }
  CVantorView* v_;
};

std::uint32_t colorref_of(const std::int32_t bgr[3]) {
  return std::uint32_t(bgr[2] & 0xFF) | std::uint32_t(bgr[1] & 0xFF) << 8 | std::uint32_t(bgr[0] & 0xFF) << 16;
}

CountDialogHost dialog_host(CVantorView* v) {
  CountDialogHost h;
  h.image = v->mutable_image();
  h.resolution = v->save_info().resolution;
  h.repaint = [v] {
    v->DropScaledCache();
    v->viewport()->update();
  };
  return h;
}

// The dialog's window went: its overlay goes and the view takes edits again.
void end_level_dialog(CVantorView* v) {
  auto it = level_dialogs().find(v);
  if (it == level_dialogs().end()) return;
  if (it->second.overlay) v->RemoveOverlay(it->second.overlay.get());
  it->second.histogram = nullptr;  // the dialog deletes itself later
  it->second.cube = nullptr;
  v->viewport()->unsetCursor();
  v->set_count_preview(false);
  v->DropScaledCache();
  v->viewport()->update();
}

// A labelled image for a result view counted with `p`, its table following. A cancelled count keeps
// the stored options and draws their labels again (a level dialog's preview may lie over them).
void install_recount(CVantorView* v, CountState& s, const CountParams& p, const CountOptions& o) {
  kimage::Dib labels = count_labels(s.ctx, p, v->image(), v->window());
  if (!labels.empty()) {
    s.params = p;
    s.options = o;
  } else {
    labels = trevo_segm_param(s.ctx, &s.params);
    if (labels.empty()) return;
  }
  install_result(v, s, std::move(labels));
  if (s.result) s.result->UpdateResults(v->image(), table_records_of(v, s.ctx), s.options.approximation);
}

void finish_histogram(CVantorView* v, CCountHistogramDlg* d, bool ok) {
  end_level_dialog(v);
  CountState* s = state_of(v);
  if (!ok) {
    if (s) install_recount(v, *s, s->params, s->options);  // the preview goes, the labels come back
    return;
  }
  const CountParams p = d->FinalParams();
  if (s) {
    install_recount(v, *s, p, d->options());
    return;
  }
  if (!v->image()) return;
  // A fresh context: the dialog's own painted the preview.
  const int method = d->rgb() ? kSegmRgbHistogram : kSegmHsvHistogram;
  kimage::Dib labels;
  TrevoSegm* ctx = first_count(v->image(), method, p, v->window(), labels);
  if (!ctx) return;
  open_result_view(v, ctx, method, d->options(), p, std::move(labels));
}

void finish_cube(CVantorView* v, CCountColorCubeDlg* d, bool ok) {
  end_level_dialog(v);
  CountState* s = state_of(v);
  if (!ok) {
    if (s) {
      CubeCommand c{};
      c.operation = kCubeRestore;
      trevo_segm_cube(s->ctx, &c, nullptr);
      install_recount(v, *s, s->params, s->options);
    }
    return;
  }
  const CountParams p = d->FinalParams();
  if (s) {
    install_recount(v, *s, p, d->options());
    return;
  }
  TrevoSegm* ctx = d->TakeContext();  // the new result view keeps the colours picked
  if (!ctx || !v->image()) return trevo_segm_fini(ctx);
  kimage::Dib labels = count_labels(ctx, p, v->image(), v->window());
  if (labels.empty()) return trevo_segm_fini(ctx);
  open_result_view(v, ctx, kSegmColorCube, d->options(), p, std::move(labels));
}

void show_level_dialog(CVantorView* v, CCountDialogBase* d) {
  LevelDialog& l = level_dialogs()[v];
  if (!l.overlay) {
    l.overlay = std::make_unique<PickOverlay>(v);
    QObject::connect(v, &QObject::destroyed, [v] {
      LevelDialog& gone = level_dialogs()[v];
      for (CCountDialogBase* dlg :
           {static_cast<CCountDialogBase*>(gone.histogram.data()), static_cast<CCountDialogBase*>(gone.cube.data())})
        if (dlg) dlg->Forget();
      level_dialogs().erase(v);
    });
  }
  v->set_count_preview(true);
  v->AddOverlay(l.overlay.get());
  d->Create();
  show_over_view(d, v);
  v->viewport()->update();
}

bool level_dialog_can_start(const CVantorView* v) {
  return counts_24bit(v) && !has_level_dialog(v) && !is_count_result(v);
}

void open_histogram(CVantorView* v, bool rgb) {
  if (LevelDialog* l = level_dialog_of(v)) {
    if (l->histogram) l->histogram->activateWindow();
    return;
  }
  CountState* s = state_of(v);
  if (s && s->method != kSegmRgbHistogram && s->method != kSegmHsvHistogram) {
    v->DropScaledCache();
    v->viewport()->update();
    return;
  }
  if (!s && !level_dialog_can_start(v)) return;
  v->CloseToolWindows();
  CountDialogHost host = dialog_host(v);
  CCountHistogramDlg* d = nullptr;
  if (s) {
    // The stored method decides, not the command.
    CountGiven g{s->ctx, s->options, colorref_of(s->params.display_color)};
    std::uint16_t lo[4], hi[4];
    for (int j = 0; j < 3; ++j) {
      lo[j] = static_cast<std::uint16_t>(std::clamp(s->params.lower[j], 0, 255));
      hi[j] = static_cast<std::uint16_t>(std::clamp(s->params.lower[j] + s->params.width[j], 0, 255));
    }
    lo[3] = 0;
    hi[3] = 255;
    d = new CCountHistogramDlg(host, s->method == kSegmRgbHistogram, g, lo, hi, v->window());
  } else {
    v->DropScaledCache();
    d = new CCountHistogramDlg(host, rgb, v->window());
  }
  level_dialogs()[v].histogram = d;
  d->set_finished([v, d](bool ok) { finish_histogram(v, d, ok); });
  show_level_dialog(v, d);
}

void open_cube(CVantorView* v) {
  if (LevelDialog* l = level_dialog_of(v)) {
    if (l->cube) l->cube->activateWindow();
    return;
  }
  CountState* s = state_of(v);
  if (s && s->method != kSegmColorCube) return;
  if (!s && !level_dialog_can_start(v)) return;
  v->CloseToolWindows();
  CountDialogHost host = dialog_host(v);
  CCountColorCubeDlg* d = nullptr;
  if (s) {
    CubeCommand c{};
    c.operation = kCubeReopen;
    trevo_segm_cube(s->ctx, &c, nullptr);
    d = new CCountColorCubeDlg(host, CountGiven{s->ctx, s->options, colorref_of(s->params.display_color)}, v->window());
  } else {
    d = new CCountColorCubeDlg(host, v->window());
  }
  level_dialogs()[v].cube = d;
  d->set_finished([v, d](bool ok) { finish_cube(v, d, ok); });
  show_level_dialog(v, d);
}

ui::CommandTable::Entry level_entry(std::uint32_t id, std::function<void(CVantorView*)> open,
                                    std::function<bool(int method)> own_method) {
  return {id, id, 0, [open](ui::CommandTarget* t, std::uint32_t) { open(view_of(t)); },
          [own_method](ui::CommandTarget* t, ui::CommandState& st) {
            const CVantorView* v = view_of(t);
            const CountState* s = state_of(v);
            st.Enable(s ? own_method(s->method) && !has_level_dialog(v) : level_dialog_can_start(v));
            if (!s) tip_not_24bit(v, st);
          }};
}

}  // namespace

bool is_count_result(const CVantorView* v) { return state_of(v) != nullptr; }
bool has_count_dialog(const CVantorView* v) { return has_level_dialog(v); }
CCountHistogramDlg* count_histogram_dialog(const CVantorView* v) {
  const LevelDialog* l = level_dialog_of(v);
  return l ? l->histogram.data() : nullptr;
}
CCountColorCubeDlg* count_cube_dialog(const CVantorView* v) {
  const LevelDialog* l = level_dialog_of(v);
  return l ? l->cube.data() : nullptr;
}
CCountResultDlg* count_result_dialog(const CVantorView* v) {
  CountState* s = state_of(v);
  return s ? s->result.data() : nullptr;
}

void install_count_commands() {
  static bool installed = false;  // once per process: the tables keep what was added
  if (installed) return;
  installed = true;
  CVantorView::length_unit_hook = unit_changed;
  CVantorView::AddCommands({
      count_entry(kCountWatershed, kSegmWatershed),
      count_entry(kCountOtsuDark, kSegmOtsuDark),
      count_entry(kCountOtsuBright, kSegmOtsuBright),
      level_entry(
          kCountRgbHistogram, [](CVantorView* v) { open_histogram(v, true); },
          [](int m) { return m == kSegmRgbHistogram; }),
      level_entry(
          kCountHsvHistogram, [](CVantorView* v) { open_histogram(v, false); },
          [](int m) { return m == kSegmHsvHistogram; }),
      level_entry(kCountColorCube, open_cube, [](int m) { return m == kSegmColorCube; }),
      {kCountResult, kCountResult, 0, [](ui::CommandTarget* t, std::uint32_t) { toggle_result(view_of(t)); },
       [](ui::CommandTarget* t, ui::CommandState& st) {
         const CVantorView* v = view_of(t);
         st.Enable(v->image() && state_of(v));
       }},
      {kCountSplit, kCountSplit, 0, [](ui::CommandTarget* t, std::uint32_t) { toggle_split(view_of(t)); },
       [](ui::CommandTarget* t, ui::CommandState& st) {
         const CVantorView* v = view_of(t);
         const CountState* s = state_of(v);
         st.Enable(v->image() && s);
         st.SetCheck(s && s->split);
       }},
  });
}

}  // namespace kanalysis
