// Message boxes and the warning beep behind an injectable sink: the program asks through MessageBox,
// tests read the text and icon and answer.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace ui {

// Buttons (low nibble) and icons, with the Windows values.
inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_OKCANCEL = 0x1;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr std::uint32_t MB_YESNO = 0x4;
inline constexpr std::uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr std::uint32_t MB_ICONERROR = 0x10;
inline constexpr std::uint32_t MB_ICONQUESTION = 0x20;
inline constexpr std::uint32_t MB_ICONWARNING = 0x30;
inline constexpr std::uint32_t MB_ICONINFORMATION = 0x40;
// The second button (No of Yes/No) answers Enter: for questions whose Yes cannot be undone.
inline constexpr std::uint32_t MB_DEFBUTTON2 = 0x100;

// Answers.
inline constexpr int IDOK_ANSWER = 1;
inline constexpr int IDCANCEL_ANSWER = 2;
inline constexpr int IDRETRY = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

enum class Icon { none, error, question, warning, information };

struct MessageBoxRequest {
  QWidget* owner = nullptr;
  QString text;
  QString caption;
  std::uint32_t flags = 0;
  Icon icon() const;
  std::uint32_t buttons() const { return flags & 0xF; }
  bool second_is_default() const { return (flags & MB_DEFBUTTON2) != 0; }
};

using MessageBoxSink = std::function<int(const MessageBoxRequest&)>;
// Installs the sink (null: the Qt message box). Returns the one it replaces.
MessageBoxSink set_message_box_sink(MessageBoxSink sink);
// The caption used when none is given: the application's title.
void set_message_box_caption(const QString& caption);

int MessageBox(const QString& text, std::uint32_t flags = MB_OK | MB_ICONINFORMATION, QWidget* owner = nullptr,
               const QString& caption = {});

// The warning beep (also behind a sink; tests count it).
// The one message of a file the user asked for that could not be written: why (the writer's
// message, with the file and the system's reason), and that the file there, if any, is unchanged.
void ReportWriteFailure(const std::string& why, QWidget* owner = nullptr);

void set_beep_sink(std::function<void()> sink);
void MessageBeep();

}  // namespace ui
