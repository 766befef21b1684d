// The segmentation count on an image view: Watershed, Otsu Dark and Otsu Bright open a result window
// with the labelled image; that window keeps the segmentation until it closes, so the same command
// re-runs it with new options, Count Result shows its table and Split cuts objects apart along lines
// drawn with the mouse (each cut an undo step that the segmentation replays).
#include "analysis/count_commands.h"

#include <QPointer>
#include <span>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include "analysis/count/count_dialogs.h"
#include "analysis/count/count_ids.h"
#include "image/qt/text_stamp.h"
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

// Split mode: a press on the result view starts a cut line, drawn into the image as the mouse
// moves; the release cuts the objects along it. It stays over the view while split mode is on.
class CutOverlay final : public kviews::ViewOverlay {
 public:
  CutOverlay(CVantorView* v, CountState* s) : v_(v), s_(s) {}
  void Paint(QPainter&) override {}
  bool MouseDown(QPoint client) override {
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

std::vector<SegmObjectRecord> records_of(TrevoSegm* ctx) {
  SegmObjectRecord* recs = nullptr;
  const int n = trevo_segm_result(ctx, &recs);
  std::vector<SegmObjectRecord> out;
  if (n > 0 && recs) out.assign(recs, recs + n);
  std::free(recs);
  return out;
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
    s.result->UpdateResults(v->image(), records_of(s.ctx), s.options.approximation);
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
      return view->RestoreUndoEntry(e.image.empty() ? nullptr : &e.image, e.kind, POINT{e.offset_x, e.offset_y}) ? 1 : 0;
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

// Area and perimeter labels are in the current unit: a new unit draws them again.
void unit_changed(CVantorView* v) {
  CountState* s = state_of(v);
  if (!s || s->options.filter.label_method == kLabelNone) return;
  kimage::Dib labels = trevo_segm_param(s->ctx, &s->params);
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
  if (s->result) s->result->UpdateResults(v->image(), records_of(s->ctx), s->options.approximation);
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
  s.options = dlg.options();
  s.params = params_for(s.options);
  kimage::Dib labels = trevo_segm_param(s.ctx, &s.params);
  if (labels.empty()) return;
  install_result(v, s, std::move(labels));
  // The table follows the new objects (its picture would otherwise be the old image).
  if (s.result) s.result->UpdateResults(v->image(), records_of(s.ctx), s.options.approximation);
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
  TrevoSegm* ctx = trevo_segm_init(v->image(), method);
  if (!ctx) return;
  kimage::Dib labels = trevo_segm_param(ctx, &p);
  if (labels.empty()) {
    trevo_segm_fini(ctx);
    return;
  }
  open_result_view(v, ctx, method, o, p, std::move(labels));
}

void toggle_result(CVantorView* v) {
  CountState* s = state_of(v);
  if (!s || !v->image()) return;
  if (s->result) {
    s->result->close();
    s->result->deleteLater();
    s->result = nullptr;
    return;
  }
  CCountResultDlg::Hooks hooks;
  hooks.restore_labels = [v](const std::vector<int>* ids) { restore_labels(v, ids); };
  hooks.closed = [v] {
    if (CountState* st = state_of(v)) st->result = nullptr;
  };
  auto* dlg = new CCountResultDlg(s->options.approximation, v->save_info().resolution, v->image(), records_of(s->ctx),
                                  std::move(hooks), v->window());
  s->result = dlg;
  dlg->Create();
  dlg->adjustSize();
  dlg->move(v->window()->geometry().center() - QPoint(dlg->width() / 2, dlg->height() / 2));
  dlg->show();
  restore_labels(v, nullptr);
}

ui::CommandTable::Entry count_entry(std::uint32_t id, int method) {
  return {id, id, 0, [method](ui::CommandTarget* t, std::uint32_t) { run_count(view_of(t), method); },
          [method](ui::CommandTarget* t, ui::CommandState& st) {
            const CVantorView* v = view_of(t);
            const CountState* s = state_of(v);
            st.Enable(s ? s->method == method : counts_24bit(v));
          }};
}

}  // namespace

bool is_count_result(const CVantorView* v) { return state_of(v) != nullptr; }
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
