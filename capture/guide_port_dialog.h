// The guide-port test of a live view: a modeless dialog that sends guide pulses in four
// directions, and a stop, of a chosen length through the camera's own guide port.
#pragma once

#include <QPointer>

#include "platform/ui/dialog.h"
#include "views/overlay_host.h"

class QTimer;
struct IQuilmar;
struct IQuilmarST4;

namespace kviews {
class CLiveView;
}

namespace kcap {

class CSt4Dlg final : public ui::Dialog, public kviews::ViewOverlay {
 public:
  // port: the camera's guide-port interface (held, released when the dialog goes).
  CSt4Dlg(kviews::CLiveView* view, IQuilmarST4* port, int duration_ms);
  ~CSt4Dlg() override;

  // The view's command: opens the dialog, or closes the open one unless it shows a message.
  static void Toggle(kviews::CLiveView* view);
  static CSt4Dlg* Of(const kviews::CLiveView* view);
  // A live camera window of a native camera whose model has a guide port.
  static bool Available(const kviews::CLiveView* view);
  // The stored pulse length, clamped.
  static int StoredDuration();

  // A pulse in a direction (kDirUp..kDirLeft) of the typed length; nothing while one runs.
  void Pulse(std::uint32_t direction);
  void OnStop();
  // While a pulse runs the direction buttons are off; an idle port turns them on again.
  void OnPoll();
  bool busy() const { return busy_; }
  int duration() const { return duration_; }

  // ViewOverlay: nothing drawn; the view's tool windows close it unless it shows a message.
  void Paint(QPainter&) override {}
  bool Close() override;

  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override { Close(); }

 private:
  // What closing does, also when the dialog goes with its window.
  void Finish();
  bool camera_here() const;
  bool pulse_running() const;
  void EnableDirections(bool on);
  void OnUp();
  void OnDown();
  void OnRight();
  void OnLeft();

  kviews::CLiveView* view_;
  QPointer<QWidget> alive_;
  IQuilmar* camera_;  // whose port it is
  IQuilmarST4* port_;
  int duration_;
  bool busy_ = false;  // a message box of the dialog is open
  bool closed_ = false;
  QTimer* poll_ = nullptr;
};

// Adds the view's command (with its enable rule).
void install_guide_port_test();

}  // namespace kcap
