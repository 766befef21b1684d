// The recent-file list of the File menu: the last opened or saved files, newest first, kept in the
// settings' "Recent File List" section as File1.. entries.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class QMenu;

namespace kapp {

inline constexpr std::uint32_t kRecentFileFirstCommand = 57616;
inline constexpr int kRecentFileCapacity = 8;
inline constexpr int kRecentFileDisplayLength = 30;

class CRecentFileListEx {
 public:
  // Reads the stored list with the full capacity, then cuts it to the limit.
  void ReadList(int limit);
  void WriteList() const;
  // Moves the path to the top (an equal path, ignoring case, moves), the oldest falls off.
  void Add(const std::u16string& path);
  void Remove(int index);
  // Entries from position n on are dropped, and the stored section is rewritten.
  void SetLimit(int n);
  int limit() const { return limit_; }
  const std::vector<std::u16string>& entries() const { return entries_; }
  // "&1 name", "1&0 name", "11 name": the menu text of an entry, shortened to the display length
  // with "&" doubled.
  static QString MenuText(int position, const std::u16string& path);
  // Refills the pop-up from the list (a disabled "No Recent Files" item when empty).
  void UpdateMenu(QMenu* popup) const;

 private:
  std::vector<std::u16string> entries_;
  int limit_ = kRecentFileCapacity;
};

CRecentFileListEx& recent_files();

}  // namespace kapp
