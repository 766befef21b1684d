// A live window's commands as a person gives them: the Save As dialog answered with a path in the
// file type of its extension, and a command run only when the window offers it.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>

#include "platform/ui/command.h"
#include "views/live/live_window.h"
#include "views/open_save/save_dialog.h"

namespace ktest {

inline void answer_save_as(const std::filesystem::path& p, int* asked) {
  kviews::set_save_dialog_runner([p, asked](kviews::SaveDialogModel& m, QString& path, QWidget*) {
    ++*asked;
    path = QString::fromStdString(p.string());
    const QString ext = QString::fromStdString(p.extension().string()).mid(1).toUpper();
    for (int i = 0; i < int(m.filters().size()); ++i)
      if (m.filters()[std::size_t(i)].patterns.toUpper().split(';').contains("*." + ext)) {
        m.OnTypeChange(i + 1, path);
        break;
      }
    return true;
  });
}

inline bool run_command(kviews::CVideoFrame& f, std::uint32_t id) {
  ui::CommandState s;
  s.id = id;
  f.view()->OnUpdateCmd(s);
  return s.enabled && f.view()->OnCmdMsg(id, 0);
}

}  // namespace ktest
