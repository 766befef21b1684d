// The interactive counts: the colours that count as objects are chosen on the image's RGB or HSV
// histograms (a range per channel) or by clicking colours into a colour cube, with a preview
// painted into the view's image. Both are modeless; their closing hands the choice to the view.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "analysis/count/count_table.h"
#include "kit/histogram_graph.h"
#include "platform/ui/dialog.h"

namespace kapp {
class CColorButton;
}

namespace kanalysis {

inline constexpr std::uint32_t kAutomaticGreen = 0x00FF00;
inline constexpr std::uint32_t kNoPickedColor = 0xFF000000;
// Operations of a colour-cube command.
enum CubeOperation : int {
  kCubeEndPreview = 0,
  kCubeAddColors = 1,
  kCubeRemoveColors = -1,
  kCubeDisplayColor = 2,
  kCubeReopen = 3,   // a result view is counted again: keep the selection
  kCubeRestore = 4,  // that count was cancelled: the kept selection back
};
inline constexpr char16_t kCountHistogramSection[] = u"CountHistogramDlg";
inline constexpr char16_t kCountColorCubeSection[] = u"CountColorCubeDlg";

// What a count dialog needs of the view it previews on.
struct CountDialogHost {
  kimage::Dib* image = nullptr;           // the view's image: the previews are painted into it
  double resolution = 0;                  // pixels per metre, 0 uncalibrated
  std::function<void()> repaint;          // the image changed
  std::function<void(bool ok)> finished;  // the window went, after OK or not
};

// The values of a result view being counted again.
struct CountGiven {
  TrevoSegm* ctx = nullptr;  // the result view's context, not the dialog's
  CountOptions options;
  std::uint32_t display_color = kAutomaticGreen;
};

// Display colour, count options and the closing both dialogs share.
class CCountDialogBase : public ui::Dialog {
 public:
  ~CCountDialogBase() override;
  TrevoSegm* context() const { return ctx_; }
  bool owns_context() const { return own_; }
  // The context goes with the caller (a colour-cube count's new result view).
  TrevoSegm* TakeContext();
  const CountOptions& options() const { return options_; }
  std::uint32_t display_color() const;
  bool options_open() const { return options_open_; }
  bool ok() const { return ok_; }
  // Closes as Cancel does (the view closes its tool windows, or goes).
  void Cancel() { Close(false); }
  // The view is going: no more previews or calls back.
  void Forget();
  void set_finished(std::function<void(bool ok)> f) { host_.finished = std::move(f); }
  void RunOptions();

 protected:
  CCountDialogBase(const ui::DialogTemplate& t, const CountDialogHost& host, const CountGiven* given,
                   const char16_t* section, int color_id, int row, int column, QWidget* parent);
  void Close(bool ok);
  virtual void TakeBackPreview() = 0;
  virtual void OnColour() = 0;
  void OnOK() override;
  void OnCancel() override { Close(false); }
  void Repaint();

  CountDialogHost host_;
  TrevoSegm* ctx_ = nullptr;
  bool own_ = true;
  CountOptions options_;
  kapp::CColorButton* color_ = nullptr;
  const char16_t* section_;
  bool options_open_ = false, ok_ = false, closing_ = false;
};

class CCountHistogramDlg final : public CCountDialogBase, public kapp::IHistogramGraph {
 public:
  // A new count on the view's image (own context, options from "CountOptions").
  CCountHistogramDlg(const CountDialogHost& host, bool rgb, QWidget* parent = nullptr);
  // A result view counted again, with its levels (channels 0..3).
  CCountHistogramDlg(const CountDialogHost& host, bool rgb, const CountGiven& given, const std::uint16_t low[4],
                     const std::uint16_t high[4], QWidget* parent = nullptr);
  int GetLevels(std::uint16_t low[4], std::uint16_t high[4]) override;
  int SetLevels(const std::uint16_t low[4], const std::uint16_t high[4]) override;
  // A packed triple (first component in the low byte), or kNoPickedColor.
  void ShowPickedColor(std::uint32_t packed);
  bool rgb() const { return rgb_; }
  kapp::CHistogramGraph* graph() const { return graph_; }
  // The block of a finished count: the levels (ordered) of channels 2, 1, 0 and the options.
  CountParams FinalParams() const;
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;
  void TakeBackPreview() override;
  void OnColour() override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Init();
  void Preview();
  void OnLevel(std::uint32_t id);
  void OnChannel();
  void OnShowAll();
  const char16_t* ChannelKey() const;

  bool rgb_;
  std::uint16_t low_[4] = {0, 0, 0, 0}, high_[4] = {255, 255, 255, 255};
  kapp::CHistogramGraph* graph_ = nullptr;
  bool ready_ = false;
};

class CCountColorCubeDlg final : public CCountDialogBase {
 public:
  enum Pick : int { kPickAdd = kCubeAddColors, kPickRemove = kCubeRemoveColors };
  CCountColorCubeDlg(const CountDialogHost& host, QWidget* parent = nullptr);
  CCountColorCubeDlg(const CountDialogHost& host, const CountGiven& given, QWidget* parent = nullptr);
  // 0 = 1×1, 1 = 3×3, 2 = 5×5.
  int averaging() const { return averaging_; }
  int pick_operation() const { return pick_; }
  const int* tolerances() const { return tolerance_; }
  // A colour clicked on the image (first, second, third component): added or removed.
  void ApplyPick(int first, int second, int third);
  // "RGB: r, g, b" of a packed triple, "RGB: " for kNoPickedColor.
  void SetRgbCaption(std::uint32_t packed);
  // The block of a finished count: no levels, the options and the display colour.
  CountParams FinalParams() const;
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;
  void TakeBackPreview() override;
  void OnColour() override;

 private:
  void Init();
  void OnPickButton(std::uint32_t id);
  void OnAveraging();
  void OnTolerance(std::uint32_t id);

  int tolerance_[3] = {10, 10, 10};
  int averaging_ = 1;
  int pick_ = kPickAdd;
  bool ready_ = false;
};

// "RGB: r, g, b" or "HSV: h, s, v" of a packed triple (HSV lists Plexara's components backwards).
QString PickedColorText(std::uint32_t packed, bool rgb);

}  // namespace kanalysis
