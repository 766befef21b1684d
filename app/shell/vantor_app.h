// The application object: start-up (InitInstance) to the main frame, the camera scan, and the
// shut-down (ExitInstance) in their fixed orders.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/branding.h"
#include "kit/frame_services.h"
#include "kit/magnification.h"
#include "kit/target_list.h"
#include "outside/plexara/plexara.h"
#include "platform/base/library.h"
#include "platform/ui/command.h"

class MetadataStore;

namespace ui {
class SingleInstance;
}

namespace kapp {

class CMainFrame;
class MessageFilter;

// What the subsystems bring to start-up at their own steps (kapp::start_program fills them; an
// unset one is skipped). Each runs once, where the start-up order puts it.
struct StartSteps {
  std::function<void()> grid_presets;        // after the metadata store: the user's grid presets
  std::function<void()> display_cursors;     // then the cursors the views and tools share
  std::function<void()> processing_hooks;    // after the measurement module: the image dialogs' hooks
  std::function<void()> reports_and_mosaic;  // microscope, after the naming settings: the mosaic
                                             // composer's pages to the frame, the report templates
};

struct StartOptions {
  std::filesystem::path branding_file;  // empty: beside the program
  std::vector<QString> arguments;       // the command line after the program's name
  bool show_frame = true;
  StartSteps steps;
};

class CVantorApp : public ui::CommandTarget {
 public:
  CVantorApp();
  ~CVantorApp() override;

  // Start-up. False ends the program (exit code 0); a failure's message has been shown.
  bool InitInstance(const StartOptions& options);
  // A start that ended by handing over to the running instance, which is no failure.
  bool handed_over() const { return handed_over_; }
  // Shut-down after the main frame has gone; returns the exit code.
  int ExitInstance();

  // The folder browser's engine, started after the metadata store and stopped after the
  // measurement settings are saved; set by the browser before start-up (unset: no browser).
  static inline auto& browser_start = shell_hooks().browser_start;
  static inline auto& browser_stop = shell_hooks().browser_stop;

  // Offers to save every image view whose image or layers are unsaved; false when the user
  // cancelled or a save failed (closing stops).
  bool SaveAllModified();

  // The camera scan; true when the list changed.
  bool ScanCameras();

  CMainFrame* main_frame() const { return frame_.get(); }
  std::unique_ptr<CMainFrame> take_main_frame();  // tests
  MagnificationTable magnification;
  TargetList targets;
  std::u16string target_name;
  // The image-processing library's frame feeders of the live stitching and live depth-of-field
  // views.
  PlexaraFramePushFn live_stitch_feeder = nullptr;
  PlexaraFramePushFn live_edf_feeder = nullptr;

  // Batch Save over these views; true when none needs saving afterwards.
  bool BatchSave(const std::vector<class SaveableView*>& views);

  static const ui::CommandTable kCommands;
  static const ui::CommandTable kImageCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }

 private:
  void OnResetWindowLayout();
  void OnAppExit();
  void OnPreferences();
  void OnGridSettings();
  void OnCameraPanePreferences();
  void OnMeasureEvent(int code, const void* window);
  void step(const char* name);
  void run_step(const char* name, const std::function<void()>& f);
  // vantor_app_commands.cpp
 public:
  // The enable rules of Stitch, HDR, EDF and Mosaic over the open images and the live windows;
  // also the main frame's, which holds the commands and so answers for them first.
  static void UpdateCompositionCommand(ui::CommandState& s);

 private:
  void OnUpdateComposition(ui::CommandState& s) { UpdateCompositionCommand(s); }
  void OnUpdateBatchSave(ui::CommandState& s);
  void OnBatchSave();
  void ShowSplash(bool shown);
  void EndSplashAfterStart();
  QPointer<QWidget> splash_;
  std::chrono::steady_clock::time_point splash_shown_;

  kbase::LibraryHandle sdk_ = nullptr;
  kbase::LibraryHandle net_ = nullptr;
  std::unique_ptr<ui::SingleInstance> instance_;
  bool handed_over_ = false;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<MessageFilter> filter_;
  bool started_engine_ = false;
  bool edf_started_ = false;
  bool options_started_ = false;
  std::unique_ptr<MetadataStore> metadata_;
};

CVantorApp& the_app();
// The application object while one exists (null in tests that run parts without it).
CVantorApp* the_app_if_any();

}  // namespace kapp
