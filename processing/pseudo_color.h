// Pseudo colour of grey indexed images: the gradient bar between two colours, the colour table it
// builds, and the dialog that previews the table on the view's image.
#pragma once

#include <QColor>
#include <QWidget>
#include <array>

#include "image/dib.h"
#include "platform/ui/dialog.h"
#include "processing/preview.h"

namespace kviews {
class CVantorView;
}

namespace kproc {

// A horizontal bar that walks from its left to its right colour in hue, saturation and lightness.
class CFotrexGradient : public QWidget {
 public:
  explicit CFotrexGradient(QWidget* parent = nullptr);
  void SetColors(QColor left, QColor right);
  QColor left() const { return left_; }
  QColor right() const { return right_; }
  // The first n entries (0 meaning 256, at most 256) of a 256-entry table; a negative n fills none.
  std::array<RGBQUAD, 256> BuildColorTable(int n) const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor left_, right_;
};

// The bar's table without a widget (the preview's worker builds it).
std::array<RGBQUAD, 256> GradientTable(const QColor& left, const QColor& right, int n);

// Replaces the first entries of a grey colour table by the gradient; false (image untouched) for
// images without a table and for a table that is not grey.
bool ApplyPseudoColor(kimage::Dib* image, const QColor& left, const QColor& right);

class CPseudoColorDlg : public ui::Dialog {
 public:
  explicit CPseudoColorDlg(kviews::CVantorView* view);
  CFotrexGradient* bar() const { return bar_; }
  LivePreview& preview() { return preview_; }
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnColorButton(std::uint32_t id);

 private:
  void Apply();
  void PaintButtons();
  CFotrexGradient* bar_ = nullptr;
  QColor first_, second_;
  LivePreview preview_;
  bool closing_ = false;
};

// Sets the pseudo-colour hook (start-up, once).
void install_pseudo_color();

}  // namespace kproc
