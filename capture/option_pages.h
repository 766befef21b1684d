// The capture and recording pages of the preferences (Quick Save, Capture, Record, Quick Record,
// Batch Record). The naming pages share one pattern: a base folder with a
// browse button, a sub-folder, a name format, a prefix, a file type and a sample path rebuilt on
// every change; Apply (or OK) refuses what cannot name a file, with the focus on the offending box.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/auto_options.h"
#include "capture/naming.h"
#include "capture/record_naming.h"
#include "platform/ui/property_sheet.h"

namespace kcap {

// Control ids of the pages and the dialog.
namespace ctl {
inline constexpr int kFolder = 1039;
inline constexpr int kFolderBrowse = 1040;
inline constexpr int kSubfolder = 1501;
inline constexpr int kNameFormat = 1143;
inline constexpr int kPrefix = 1012;
inline constexpr int kFileType = 1015;
inline constexpr int kRename = 1059;
inline constexpr int kSample = 1068;
inline constexpr int kQuickSaveTip = 1104;
inline constexpr int kEveryFrame = 1197;
inline constexpr int kTimeSlot = 1207;
inline constexpr int kInterval = 1027;
inline constexpr int kTotalImages = 1030;
inline constexpr int kImageCount = 1034;
inline constexpr int kRecordOption = 1092;
inline constexpr int kTimeLimit = 1066;
inline constexpr int kTimeLimitValue = 1086;
inline constexpr int kFrameLimit = 1172;
inline constexpr int kFrameLimitValue = 1089;
inline constexpr int kQuickRecordEnable = 1066;
inline constexpr int kFileNameOptions = 1478;
inline constexpr int kDirectoryOptions = 1589;
inline constexpr int kQuickRecordTip = 1141;
inline constexpr int kBatchCount = 1086;
inline constexpr int kBatchInterval = 1089;
inline constexpr int kSequence = 1059;
inline constexpr int kSequenceStart = 1041;
}  // namespace ctl

// Dialog resources of the pages.
inline constexpr int kQuickSavePageId = 1260;
inline constexpr int kAutoastroPageId = 1386;
inline constexpr int kRecordPageId = 1383;
inline constexpr int kQuickRecordPageId = 1482;
inline constexpr int kBatchRecordPageId = 1385;
inline constexpr int kAutoDialogId = 165;

// The texts of the sub-folder combos: three date kinds (microscope), eight target and date kinds.
std::vector<QString> date_subfolder_texts();
std::vector<QString> astro_subfolder_texts();
// The extension of a file-type text ("tif (TIFF)" -> "tif"); empty when the library has no such type.
std::u16string file_type_extension(std::u16string_view type_text);
// The sample stamp of a name format: "0001"-style for the sequence format, else the time now.
std::u16string sample_stamp(int name_format, unsigned number = 1);

// What the naming pages share: the folder box and its browse button, the combos, the prefix and the
// sample. The owner calls these from its own handlers.
class NamingControls {
 public:
  explicit NamingControls(ui::Dialog& d) : d_(d) {}
  void init(const std::u16string& folder, const std::vector<QString>& subfolders, int subfolder, int name_format,
            const std::u16string& prefix);
  void fill_types(const std::vector<std::u16string>& types, const std::u16string& current);
  void browse();
  // The prefix box's text, trimmed; nullopt (with the box focused and "ids_filenr" shown) when it
  // cannot be part of a name.
  std::optional<std::u16string> checked_prefix();
  // The folder box's text, trimmed and fully qualified; nullopt after "ids_emptydir" or
  // "ids_invaliddir".
  std::optional<std::u16string> checked_folder();
  std::u16string folder_text() const;
  int subfolder() const;
  int name_format() const;
  QString type_text() const;
  void show_sample(const std::u16string& path);
  // The numbered names' check box and first number, usable with the numbered name format only.
  void enable_numbering();
  // The number the sample shows: the typed first number when numbering is on, else 1.
  unsigned sample_number() const;

 private:
  ui::Dialog& d_;
};

// A page or dialog with the naming controls (Base: ui::PropertyPage or ui::Dialog). Its table
// answers the naming boxes: the browse button, the file type (whose format id it keeps) and every
// box the sample is made of; a window adds its own entries over it.
template <class Base>
class NamingWindow : public Base {
 public:
  using Base::Base;
  static const ui::CommandTable kNamingTable;

 protected:
  virtual void UpdateSample() = 0;
  // A naming box changed.
  virtual void OnChange() { UpdateSample(); }
  virtual void OnNameFormat() { OnChange(); }
  void OnTypeChange();
  void OnBrowse() { naming_.browse(); }
  // The types in the file-type combo (the one the naming state names chosen) and its format id.
  void offer_types();
  // The format id, name format, type and prefix into the naming state.
  void keep_naming(const std::u16string& prefix);
  NamingControls naming_{*this};
  std::vector<std::u16string> types_;
  std::int32_t format_id_ = 0;
};
extern template class NamingWindow<ui::PropertyPage>;
extern template class NamingWindow<ui::Dialog>;
using NamingPage = NamingWindow<ui::PropertyPage>;

// Quick Save (microscope edition).
class CQuickSavePage : public NamingPage {
 public:
  CQuickSavePage();
  static const ui::CommandTable kTable;
  bool OnApply() override;
  std::int32_t format_id() const { return format_id_; }

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void OnChange() override;
  void OnRename() { SetModified(); }
  void UpdateSample() override;
};

// Capture (astronomy edition): the naming and the timing of auto capture.
class CAutoastroPage : public NamingPage {
 public:
  explicit CAutoastroPage(int capture_format);
  static const ui::CommandTable kTable;
  bool OnApply() override;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void OnTiming();
  void OnEdited() { SetModified(); }
  void UpdateSample() override;
  int capture_format_;
  AutoastroOptions options_;
};

// Record (astronomy edition): folder, names, container and limits of recordings.
class CRecordPage : public NamingPage {
 public:
  CRecordPage();
  static const ui::CommandTable kTable;
  bool OnApply() override;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void OnContainer();
  void OnLimits();
  void OnEdited() { SetModified(); }
  void OnOption();
  void UpdateSample() override;
};

// Quick Record (microscope edition): the engine's quick recording, its rename prompt and its own
// option dialogs.
class CQuickRecordPage : public ui::PropertyPage {
 public:
  CQuickRecordPage();
  static const ui::CommandTable kTable;
  bool OnApply() override;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void OnEnable();
  void OnRename() { SetModified(); }
  void OnFileOptions();
  void OnDirectoryOptions();
};

// Batch Record (astronomy edition): how many recordings a run makes and the wait between them.
class CBatchRecordPage : public ui::PropertyPage {
 public:
  CBatchRecordPage(std::uint32_t count, std::uint32_t interval);
  static const ui::CommandTable kTable;
  bool OnApply() override;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;

 private:
  void OnEdited() { SetModified(); }
  std::uint32_t count_, interval_;
};

// The naming dialogs asked at each start (Time-lapse, Batch Save): the naming controls, and numbered
// names from a first number when the name format is the numbered one. The sample waits for
// finish_init.
class NumberedNamingDlg : public NamingWindow<ui::Dialog> {
 public:
  using NamingWindow<ui::Dialog>::NamingWindow;
  static const ui::CommandTable kNumberedTable;

 protected:
  struct Numbering {
    bool numbered = false;
    int first = 1;
  };
  void OnNameFormat() override;
  // The first number's box and the numbering check box, as stored.
  void init_numbering(int first, bool numbered);
  void finish_init();
  // What OK takes: the qualified folder, the prefix, the sub-folder kind and the numbering (numbered
  // names only with the numbered name format; the first number is 1 or more, since 0 stands for the
  // running counter). nullopt after the message of the first box refused.
  struct Choice {
    std::u16string folder, prefix;
    int subfolder = 0;
    Numbering numbering;
  };
  std::optional<Choice> checked_choice();
  // SeqEnable and SeqStart, kept for the numbered name format only.
  void store_numbering(const Numbering& n);
  // The sample in the folder, with the number the sample shows.
  void show_numbered_sample(const std::u16string& folder_now, const std::u16string& prefix, const std::u16string& ext);
  bool ready_ = false;
};

// Time-lapse (auto capture) of the microscope edition, asked at each start: naming, sub-folder,
// every frame or every n seconds, an optional number of pictures, numbering from a start number.
class CAutoDlg : public NumberedNamingDlg {
 public:
  // raw: the capture format is not RGB24 (the only file type is then DNG).
  CAutoDlg(bool raw, QWidget* parent = nullptr);
  static const ui::CommandTable kTable;
  // The qualified folder after OK.
  std::u16string folder;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnTiming();
  void UpdateSample() override;
};

// Batch Save: where and under which names the images without a file of their own are saved, asked
// once for the whole batch. After OK, batch_save_path() names each image in turn.
class CBatchSaveDlg : public NumberedNamingDlg {
 public:
  explicit CBatchSaveDlg(QWidget* parent = nullptr);
  // After OK: the qualified folder, the numbering (0: the running counter).
  std::u16string folder;
  bool sequence = false;
  unsigned start = 1;

 protected:
  const ui::CommandTable& commands() const override { return kNumberedTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void UpdateSample() override;
};
inline constexpr int kBatchSaveDialogId = 391;
// The path of the index-th image of a batch in the folder, by the naming state (never one that
// exists); with sequence, numbered from start, else by the running counter. A deep-colour image
// takes the naming's format for 48-bit pictures.
std::u16string batch_save_path(const std::u16string& folder, bool sequence, unsigned start, unsigned index,
                               bool deep = false);

// Registers the pages with the preferences sheet, and the Batch Save dialog with the shell.
void register_capture_pages();

}  // namespace kcap
