// The frame of an image window: an MDI child that holds the view, the two rulers and, for playback
// and SER windows, the position slider (playback adds its toolbar and position text). Frame and
// view are made together and go together: the view is a child widget the frame owns.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "image/dib.h"
#include "platform/ui/frame.h"
#include "views/rulers.h"
#include "views/vantor_view.h"

class QLabel;
class QSlider;
class QToolBar;

namespace kviews {

class CVantorFrame : public ui::ChildFrame {
 public:
  CVantorFrame(int kind, QWidget* parent = nullptr);
  ~CVantorFrame() override;

  int kind() const { return kind_; }
  CVantorView* view() const { return view_; }
  ui::CommandTarget* active_view() override { return view_; }
  CVantorRuler* horizontal_ruler() const { return hruler_; }
  CVantorRuler* vertical_ruler() const { return vruler_; }
  QSlider* position_slider() const { return slider_; }
  QLabel* position_text() const { return position_text_; }
  QToolBar* playback_toolbar() const { return toolbar_; }
  bool shown() const { return shown_; }
  bool layout_ready() const { return layout_ready_; }

  void RecalcLayout();
  // SER windows: the slider runs over the frames 1 .. count and is shown.
  void ShowSlider(std::uint32_t count);
  void SetRulerScale(double scale);
  // Refreshes the tab's and the window's caption from the view.
  void UpdateTitle();
  // The main frame tells the frame it became (or stopped being) the active MDI child.
  void OnMDIActivate(bool active);
  // The close query: false keeps the window open.
  bool OnCloseQuery();

  static const ui::CommandTable kCommands;
  static const ui::MessageTable kMessages;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  const ui::MessageTable& messages() const override { return kMessages; }
  ui::LRESULT default_proc(ui::Message& m) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void OnFileClose();
  void OnUpdateUnitPane(ui::CommandState& s);
  ui::LRESULT OnShown(ui::Message& m);
  ui::LRESULT OnRepaintAll(ui::Message& m);
  ui::LRESULT OnCloseNow(ui::Message& m);
  ui::LRESULT OnRulerOffset(ui::Message& m);
  ui::LRESULT OnRulerMarker(ui::Message& m);
  ui::LRESULT OnZoomChanged(ui::Message& m);

  int kind_;
  bool shown_ = false;
  bool layout_ready_ = false;
  bool closing_now_ = false;
  bool active_ = false;
  friend CVantorFrame* CreateImageWindow(int kind);
  CVantorRuler* hruler_ = nullptr;
  CVantorRuler* vruler_ = nullptr;
  CVantorView* view_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* position_text_ = nullptr;
  QToolBar* toolbar_ = nullptr;
};

// Makes an image window of `kind` in the main frame's MDI area and shows it (message 1124 follows).
// Null when there is no main frame.
CVantorFrame* CreateImageWindow(int kind);
// Opens a file in a new image window (an already open file is activated); false when it could not
// be opened (the reason was shown).
bool OpenImageWindow(const std::u16string& path);
// Puts an image into a new untitled image window.
CVantorView* OpenImageInNewWindow(kimage::Dib dib, const ImageSaveInfo* info = nullptr);
// Wires the image windows into the shell: the open requests of the main frame, drops of bitmaps.
void install_image_windows();

}  // namespace kviews
