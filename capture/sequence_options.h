// Where the frames of a triggered sequence go (the video window, a new window each, or files with
// folder, sub-folder, name format, prefix and file type), and its two hosts: the first page of the
// camera's IO sheet and the stand-alone dialog of cameras without the sheet.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"

namespace kcap {

// Save modes of triggered frames (Auto \ seqmode).
enum SequenceSaveMode : std::uint8_t { kSeqShowInVideo = 0, kSeqShowInNewWindow = 1, kSeqSaveToDisk = 2 };

// Controls of both hosts.
inline constexpr int kIdSeqInVideo = 1638, kIdSeqNewWindow = 1492, kIdSeqToDisk = 1495, kIdSeqFolder = 1039,
                     kIdSeqBrowse = 1040, kIdSeqSub = 1501, kIdSeqNameFormat = 1143, kIdSeqPrefix = 1012,
                     kIdSeqFileType = 1015, kIdSeqBegins = 1059, kIdSeqFirst = 1041, kIdSeqSample = 1068;

class CSequenceOptions {
 public:
  // mode: the capture format (1 RAW saves to disk only); host: the page or dialog.
  CSequenceOptions(int mode, ui::Dialog* host);

  void InitControls();
  void UpdateEnableState();
  void UpdateSampleName();
  void OnNameFormatChanged();
  std::int32_t GetFileFormat() const;
  // Stores the options; false (after a message) for an empty or unusable folder or a bad prefix.
  bool Apply();
  // The radio buttons (nothing in RAW mode).
  void OnSaveMode(SequenceSaveMode m);

  int mode() const { return mode_; }
  std::uint8_t save_mode() const { return save_mode_; }
  std::int32_t file_format = 0;
  std::u16string qualified_folder;

 private:
  int mode_;
  std::uint8_t save_mode_;
  ui::Dialog* host_;
  int subfolder_ = 0, name_format_ = 0;
  std::vector<std::u16string> file_types_;
  std::u16string prefix_, file_type_, folder_;
  bool initialised_ = false;
};

// A host of the options (Base: ui::PropertyPage or ui::Dialog): its controls' notifications go to
// the options, and a change is told to changed().
template <class Base>
class SequenceOptionsHost : public Base {
 public:
  template <class... BaseArgs>
  explicit SequenceOptionsHost(int mode, BaseArgs&&... base_args)
      : Base(std::forward<BaseArgs>(base_args)...), options_(mode, this) {}
  CSequenceOptions& options() { return options_; }
  static const ui::CommandTable kCommands;
  void OnFileType();
  void OnNameFormat();
  void OnSample();
  void OnToDisk();
  void OnNewWindow();
  void OnInVideo();
  void OnBrowse();

 protected:
  bool OnInitDialog() override;
  const ui::CommandTable& commands() const override { return kCommands; }
  virtual void changed() {}
  CSequenceOptions options_;
};
extern template class SequenceOptionsHost<ui::PropertyPage>;
extern template class SequenceOptionsHost<ui::Dialog>;

// The first page of the camera's IO sheet.
class CSequenceOptionsPage : public SequenceOptionsHost<ui::PropertyPage> {
 public:
  explicit CSequenceOptionsPage(int mode);
  bool OnApply() override;

 protected:
  void changed() override { SetModified(true); }
};

// The stand-alone dialog of cameras without the sheet.
class CSequenceOptionsDlg : public SequenceOptionsHost<ui::Dialog> {
 public:
  explicit CSequenceOptionsDlg(int mode, QWidget* parent = nullptr);

 protected:
  void OnOK() override;
};

// The capture format the options are made for: the trigger group's.
int CurrentSequenceMode();

}  // namespace kcap
