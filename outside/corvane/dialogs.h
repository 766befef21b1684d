// The engine's own dialogs: a device's properties, moving and rotating the watermark, and the
// diagnosis of a connection. Each runs modally on the user-interface thread.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "outside/corvane/engine.h"

class QWidget;

namespace corvane {

// Every change is applied at once so the picture shows it; Cancel puts the values read at opening
// back, Defaults the device's own defaults. set: result code of setting (id, value).
using SetControl = std::function<int(std::uint32_t id, int value)>;
// IDOK or IDCANCEL.
int run_property_dialog(const QString& title, std::vector<DeviceControl> controls, const SetControl& set,
                        QWidget* owner);

// The watermark's offset in frame pixels, and its angle in thousandths of a degree: the dialog is
// given the current value and answers the new one; false when cancelled.
bool run_watermark_move_dialog(int& x, int& y, QWidget* owner);
bool run_watermark_rotate_dialog(int& thousandths, QWidget* owner);

// The engine's own naming of recordings (the microscope edition): a prefix before the time stamp
// and the file type, one of record_types().
struct RecordFileOptions {
  QString prefix;
  int type = 0;
};
struct RecordType {
  const char16_t* extension;  // without the dot
  const char16_t* text;       // as the file-type list shows it
};
std::span<const RecordType> record_types();
// "File Name Options": false when cancelled. The prefix may not hold a character a file name cannot.
bool run_record_file_dialog(RecordFileOptions& options, QWidget* owner);
// "Recording Name": the file name of a recording (without its extension), given the proposed one;
// false when cancelled. ask_again turns false when "Do not ask again" was ticked.
bool run_record_name_dialog(QString& name, bool& ask_again, QWidget* owner);
// "Directory Options": the folder of recordings; false when cancelled or left empty.
bool run_record_dir_dialog(QString& folder, QWidget* owner);

// The codec dialog of the H.264 recordings (MP4, MKV, MOV): the encoder's speed, constant quality or
// an average bit rate, and the key-frame interval. False when cancelled.
bool run_record_codec_dialog(H264Options& options, QWidget* owner);
// "Open Broadcast": the address of a broadcast or stream to show (udp, rtp, rtsp, http, https,
// rtmp), given the last one; nothing when cancelled.
std::optional<std::u16string> run_broadcast_source_dialog(const std::u16string& last, QWidget* owner);

// The engine's state as lines of text, shown in the diagnosis window.
// With can_rename the dialog offers to rename the camera: true when the user chose it.
bool run_diagnosis_dialog(const QStringList& lines, bool can_rename, QWidget* owner);

}  // namespace corvane
