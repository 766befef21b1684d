/*
 * Keeps the recent-file list in memory, mirrors it to the settings store and builds its menu.
 * ReadList loads the entries and applies the limit; Add and Remove change the vector first and
 * then write it out. The stored names count from File1, while positions in the code count from 0.
 */
#include "kit/recent_files.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <algorithm>

#include "platform/base/settings_store.h"
#include "platform/ui/resource.h"

namespace kapp {

namespace {
constexpr char16_t kSection[] = u"Recent File List";

std::u16string entry_name(int position) { return (QStringLiteral("File%1").arg(position + 1)).toStdU16String(); }

// Compares the text only; two different spellings of one file, apart from case, count as two
// entries.
bool same_path(const std::u16string& a, const std::u16string& b) {
  return QString::fromStdU16String(a).compare(QString::fromStdU16String(b), Qt::CaseInsensitive) == 0;
}
}  // namespace

CRecentFileListEx& recent_files() {
  static CRecentFileListEx list;
  return list;
}

void CRecentFileListEx::ReadList(int limit) {
  auto& store = kbase::SettingsStore::instance();
  entries_.clear();
  limit_ = kRecentFileCapacity;
  for (int i = 0; i < kRecentFileCapacity; ++i) {
    std::u16string p = store.GetProfileString(kSection, entry_name(i), u"");
    // The first empty entry ends the list, which is why the writers blank the unused tail.
    if (p.empty()) break;
    entries_.push_back(std::move(p));
  }
  SetLimit(limit);
}

void CRecentFileListEx::WriteList() const {
  auto& store = kbase::SettingsStore::instance();
  // Writes all eight slots, blanks included, so an entry that has been dropped does not return at
  // the next read.
  for (int i = 0; i < kRecentFileCapacity; ++i)
    store.WriteProfileString(kSection, entry_name(i),
                             i < static_cast<int>(entries_.size()) ? entries_[std::size_t(i)] : u"");
}

void CRecentFileListEx::Add(const std::u16string& path) {
  // A limit of zero or less turns recording off.
  if (limit_ <= 0 || path.empty()) return;
  entries_.erase(
      std::remove_if(entries_.begin(), entries_.end(), [&](const std::u16string& e) { return same_path(e, path); }),
      entries_.end());
  entries_.insert(entries_.begin(), path);
  if (entries_.size() > static_cast<std::size_t>(kRecentFileCapacity)) entries_.resize(kRecentFileCapacity);
  // With a limit of 3 and three entries, the insert makes four and SetLimit cuts the oldest. At
  // full capacity the resize above has already done the cutting.
  if (limit_ < kRecentFileCapacity) SetLimit(limit_);
  WriteList();
}

void CRecentFileListEx::Remove(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  entries_.erase(entries_.begin() + index);
  WriteList();
}

void CRecentFileListEx::SetLimit(int n) {
  // At or above the capacity nothing needs cutting, so the store is left alone. With n = 3 and
  // five entries, two are dropped, File4 to File8 are written blank and File1 to File3 are
  // rewritten.
  if (n < kRecentFileCapacity) {
    if (static_cast<int>(entries_.size()) > std::max(n, 0)) entries_.resize(static_cast<std::size_t>(std::max(n, 0)));
    auto& store = kbase::SettingsStore::instance();
    store.DeleteProfileSection(kSection);
    for (int i = std::max(n, 0); i < kRecentFileCapacity; ++i) store.WriteProfileString(kSection, entry_name(i), u"");
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i)
      store.WriteProfileString(kSection, entry_name(i), entries_[std::size_t(i)]);
  }
  // Stored as given, even when negative; only the sizes above are clamped to 0.
  limit_ = n;
}

QString CRecentFileListEx::MenuText(int position, const std::u16string& path) {
  // Numbers start again after 16, so position 9 gives 10 with 0 as its access key, and position 16
  // gives 1 again.
  const int number = (position % 16) + 1;
  QString prefix = number <= 9    ? QStringLiteral("&%1 ").arg(number)
                   : number == 10 ? QStringLiteral("1&0 ")
                                  : QStringLiteral("%1 ").arg(number);
  // Shortened against the current folder, then from the left down to the display length.
  QString name = QDir::current().relativeFilePath(QString::fromStdU16String(path));
  // A file outside the current folder is shown by its full path instead of a climbing relative
  // one.
  if (name.startsWith(QLatin1String(".."))) name = QString::fromStdU16String(path);
  if (name.size() > kRecentFileDisplayLength) {
    const QString file = QFileInfo(name).fileName();
    // A file name of 27 or more characters is shown whole, even past 30; otherwise "..." and the
    // last 27 characters make exactly 30.
    name = file.size() >= kRecentFileDisplayLength - 3
               ? file
               : QStringLiteral("...") + name.right(kRecentFileDisplayLength - 3);
  }
  // Doubled only after shortening, so a pair is never cut in half, and before the prefix is added,
  // whose single "&" must stay an access key.
  name.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return prefix + name;
}

void CRecentFileListEx::UpdateMenu(QMenu* popup) const {
  if (!popup) return;
  popup->clear();
  if (entries_.empty()) {
    QAction* a = popup->addAction(QStringLiteral("No Recent Files"));
    a->setEnabled(false);
    return;
  }
  for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
    // The command number less kRecentFileFirstCommand is the entry's index, so the menu must be
    // refilled after the list changes.
    popup->addAction(ui::make_command_action(kRecentFileFirstCommand + static_cast<std::uint32_t>(i),
                                             MenuText(i, entries_[std::size_t(i)]), popup));
  }
}

}  // namespace kapp
