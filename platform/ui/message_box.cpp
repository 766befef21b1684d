/*
 * Asks the user a question or shows a notice and returns the answer as a number. MessageBox packs
 * its arguments into one request and hands it to the installed sink, or to a modal Qt box when
 * there is none; the beep is routed the same way. ReportWriteFailure goes through MessageBox, so a
 * sink receives it too. The two sinks and the default caption are process-wide and have no lock,
 * so they belong to one thread.
 */
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/base/format.h"
#include "platform/ui/translation.h"

namespace ui {

namespace {

// Built on first use, so a static initialiser in another source file can already install a sink.
MessageBoxSink& sink() {
  static MessageBoxSink s;
  return s;
}
QString& default_caption() {
  static QString c;
  return c;
}
std::function<void()>& beep() {
  static std::function<void()> b;
  return b;
}

int qt_message_box(const MessageBoxRequest& r) {
  QMessageBox box(r.owner);
  box.setWindowTitle(r.caption);
  box.setText(r.text);
  switch (r.icon()) {
    case Icon::error: box.setIcon(QMessageBox::Critical); break;
    case Icon::question: box.setIcon(QMessageBox::Question); break;
    case Icon::warning: box.setIcon(QMessageBox::Warning); break;
    case Icon::information: box.setIcon(QMessageBox::Information); break;
    case Icon::none: break;
  }
  switch (r.buttons()) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MB_RETRYCANCEL: box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  if (r.second_is_default()) {
    if (r.buttons() == MB_YESNO || r.buttons() == MB_YESNOCANCEL) box.setDefaultButton(QMessageBox::No);
    else if (r.buttons() == MB_OKCANCEL || r.buttons() == MB_RETRYCANCEL) box.setDefaultButton(QMessageBox::Cancel);
  }
  switch (box.exec()) {
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Cancel: return IDCANCEL_ANSWER;
    default: return r.buttons() == MB_OK ? IDOK_ANSWER : IDCANCEL_ANSWER;
  }
}

}  // namespace

// The whole nibble is compared because the icon values are not separate bits: warning (0x30) is
// error and question combined. Flags of 0x134 leave 0x30 here, a warning; their low nibble 4 asks
// Yes or No, and 0x100 makes No the default.
Icon MessageBoxRequest::icon() const {
  switch (flags & 0xF0) {
    case MB_ICONERROR: return Icon::error;
    case MB_ICONQUESTION: return Icon::question;
    case MB_ICONWARNING: return Icon::warning;
    case MB_ICONINFORMATION: return Icon::information;
    default: return Icon::none;
  }
}

MessageBoxSink set_message_box_sink(MessageBoxSink s) {
  MessageBoxSink old = std::move(sink());
  sink() = std::move(s);
  return old;
}

void set_message_box_caption(const QString& caption) { default_caption() = caption; }

int MessageBox(const QString& text, std::uint32_t flags, QWidget* owner, const QString& caption) {
  // The default caption is filled in before the sink is chosen, so a sink sees the same caption as
  // the Qt box.
  MessageBoxRequest r{owner, text, caption.isEmpty() ? default_caption() : caption, flags};
  if (sink()) return sink()(r);
  return qt_message_box(r);
}

void set_beep_sink(std::function<void()> s) { beep() = std::move(s); }

void MessageBeep() {
  if (beep()) beep()();
  else QApplication::beep();
}

void ReportWriteFailure(const std::string& why, QWidget* owner) {
  MessageBox(QString::fromStdU16String(kbase::format(translated_text(u"ids_filewritefail").toStdU16String(), why)),
             MB_OK | MB_ICONWARNING, owner);
}

}  // namespace ui
