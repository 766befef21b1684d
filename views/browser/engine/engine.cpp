#include "views/browser/engine/engine.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "outside/fennick/fennick.h"

namespace kbrowse {
namespace fs = std::filesystem;
namespace {

// The check of every file takes long in a big folder; then the scan for new ones waits a round.
constexpr auto kScanBudget = std::chrono::milliseconds(2000);

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

std::u16string folded(std::u16string s) {
  for (auto& c : s) c = fold(c);
  return s;
}

std::u16string extension_of(const fs::path& p) {
  const std::u16string name = path_key(p.filename());
  const auto dot = name.rfind(u'.');
  if (dot == std::u16string::npos) return {};
  return name.substr(dot + 1);
}

bool ends_with_dot(const fs::path& p) {
  const fs::path name = p.filename();  // a temporary: held here, not by reference
  return name.native().find('.') != std::string::npos;
}

// Index of the extension in the image-file library's table; -1 when unknown.
int format_index(const fs::path& p) {
  if (!ends_with_dot(p)) return -1;
  const std::u16string ext = folded(extension_of(p));
  if (ext.empty()) return -1;
  const FennickExtEntry* table = Fennick_ExtFmt();
  for (int i = 0; table && table[i].ext; ++i) {
    std::u16string e = table[i].ext;
    if (!e.empty() && e[0] == u'.') e.erase(0, 1);
    if (folded(e) == ext) return i;
  }
  return -1;
}

// What an item is ordered by, worked out once per sort: the key's two numbers, then the name.
struct SortKeyOf {
  std::int64_t first = 0, second = 0;
  std::u16string name;  // ordinal on UTF-16 units: "B.jpg" before "a.jpg"
};

SortKeyOf sort_key_of(const BrowseItem& it, SortKey key) {
  SortKeyOf k;
  const Thumbnails& t = it.thumbs;
  switch (key) {
    case SortKey::Name: break;
    case SortKey::Type: k.first = format_index(it.image_path()); break;
    case SortKey::Size:
      k.first = std::int64_t{t.source_width} * t.source_height;
      k.second = t.source_width;
      break;
    case SortKey::Width:
      k.first = t.source_width;
      k.second = t.source_height;
      break;
    case SortKey::Height:
      k.first = t.source_height;
      k.second = t.source_width;
      break;
  }
  k.name = path_key(it.path);
  return k;
}

// -1, 0 or 1 for the ascending order.
int compare_keys(const SortKeyOf& a, const SortKeyOf& b) {
  if (a.first != b.first) return a.first < b.first ? -1 : 1;
  if (a.second != b.second) return a.second < b.second ? -1 : 1;
  return a.name < b.name ? -1 : (a.name > b.name ? 1 : 0);
}

}  // namespace

BrowseEngine::BrowseEngine(BrowseOptions options)
    : options_(std::move(options)), sort_key_(options_.sort_key), sort_direction_(options_.sort_direction) {
  cache_.folder = options_.cache_folder;
  cache_.cacheable = options_.cacheable;
}

BrowseEngine::~BrowseEngine() { shutdown(); }

bool BrowseEngine::start() {
  if (running_) return true;
  if (!options_.cache_folder.empty()) {
    std::error_code ec;
    fs::create_directories(options_.cache_folder, ec);
    if (ec || !fs::is_directory(options_.cache_folder, ec)) return false;
  }
  running_ = true;
  try {
    worker_ = std::thread([this] { worker_main(); });
  } catch (const std::system_error&) {
    running_ = false;
    return false;
  }
  return true;
}

void BrowseEngine::shutdown() {
  if (!worker_.joinable()) return;
  command_ = kWorkerStop;
  running_ = false;
  if (ui_hold_.owns_lock()) ui_hold_.unlock();
  {
    std::lock_guard g(wake_mutex_);
    wake_signalled_ = true;
  }
  wake_.notify_one();
  worker_.join();
  clear_items();
}

void BrowseEngine::stop_worker() {
  command_ = kWorkerStop;
  if (!ui_hold_.owns_lock()) ui_hold_.lock();
}

void BrowseEngine::resume_worker(int first_visible) {
  all_loaded_ = 0;
  first_visible_ = std::max(0, first_visible);
  if (ui_hold_.owns_lock()) ui_hold_.unlock();
  command_ = kWorkerRun;
  {
    std::lock_guard g(wake_mutex_);
    wake_signalled_ = true;
  }
  wake_.notify_one();
}

void BrowseEngine::restart_at(int first_visible) {
  if (all_loaded()) return;
  first_visible_ = std::max(0, first_visible);
  command_ = kWorkerRestart;
  std::lock_guard g(wake_mutex_);
  wake_signalled_ = true;
  wake_.notify_one();
}

namespace {

// Idle priority: decoding never competes with the user.
void at_idle_priority() {
  sched_param sp{};
  sched_setscheduler(0, SCHED_IDLE, &sp);
}

}  // namespace

void BrowseEngine::worker_main() {
  at_idle_priority();
  const unsigned threads = std::max(1u, std::min(options_.threads, std::thread::hardware_concurrency()));
  while (running_) {
    {
      std::unique_lock w(wake_mutex_);
      wake_.wait(w, [this] { return wake_signalled_; });
      wake_signalled_ = false;
    }
    if (!running_) break;
    int n = 0;
    {
      std::lock_guard hold(lock_);
      n = static_cast<int>(items_.size());
    }
    // One pass: from the first visible item to the end, then from the top; each thread takes the
    // next place of it. A restart begins the pass again at the new first visible item (an item
    // another thread is still on is only loaded once: the later one finds it loaded).
    std::atomic<bool> stopped{false};
    std::atomic<int> from{std::min(first_visible_.load(), n)}, next{0};
    const auto take = [&] {
      while (!stopped) {
        const int place = next.fetch_add(1), first = from.load(), rest = n - first;
        if (place >= rest + n) return;
        if (!load_item(place < rest ? first + place : place - rest)) stopped = true;
        int expected = kWorkerRestart;
        if (command_ == kWorkerStop) {
          stopped = true;
        } else if (command_.compare_exchange_strong(expected, kWorkerRun)) {
          from = std::min(first_visible_.load(), n);
          next = 0;
        }
      }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && n > 1; ++t) {
      try {
        helpers.emplace_back([&take] {
          at_idle_priority();
          take();
        });
      } catch (const std::system_error&) {
        break;  // fewer helpers
      }
    }
    take();
    for (std::thread& h : helpers) h.join();
    if (stopped) continue;
    {
      // Items added meanwhile come with a wake of their own: the flag waits for them.
      std::lock_guard hold(lock_);
      if (command_ == kWorkerStop || !running_) continue;
      if (!std::all_of(items_.begin(), items_.end(), [](const auto& p) { return p->loaded(); })) continue;
      all_loaded_.store(1, std::memory_order_release);
    }
    if (options_.hooks.all_loaded) options_.hooks.all_loaded();
  }
}

bool BrowseEngine::load_item(int index) {
  BrowseItem* item = nullptr;
  fs::path path, image;
  bool shortcut = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard hold(lock_);
    if (command_ == kWorkerStop || !running_) return false;
    if (index >= static_cast<int>(items_.size())) return true;
    item = items_[static_cast<std::size_t>(index)].get();
    if (item->loaded()) return true;
    path = item->path;
    image = item->image_path();
    shortcut = !item->link_target.empty();
    generation = generation_;
  }
  // Reading, decoding and the disk cache run without the lock, so the user interface never waits
  // for a decode; the results are dropped when the list changed meanwhile.
  Thumbnails t;
  std::error_code ec;
  fs::file_time_type time{};
  bool has_time = false, cached = false;
  if (!shortcut || fs::is_symlink(fs::symlink_status(path, ec))) {
    time = fs::last_write_time(image, ec);
    if (!ec) {
      has_time = true;
      cached = cache_.load(image, time, &t);
    }
  }
  if (!cached) {
    MakeThumbnails(image, options_.thumbnails, &t);
    if (!t.large.empty() || !t.small.empty()) cache_.write(image, t);
  }
  const bool shown = cached || !t.large.empty() || !t.small.empty();
  {
    std::lock_guard hold(lock_);
    if (generation != generation_ || !running_) return false;
    // Still the same file: a changed link target is loaded again by its own pass.
    if (item->loaded() || item->image_path() != image) return true;
    item->thumbs = std::move(t);
    item->image_time = time;
    item->has_time = has_time;
    // Loaded even without thumbnails, so a failing file is tried once per listing.
    item->state.fetch_or(kItemLoaded, std::memory_order_release);
  }
  if (shown && options_.hooks.item_loaded) options_.hooks.item_loaded(item);
  return true;
}

bool BrowseEngine::is_browsable_extension(std::u16string_view ext) const {
  if (options_.hooks.is_browsable) return options_.hooks.is_browsable(ext);
  return Fennick_GetExtFmt(std::u16string(ext).c_str()) >= 0;
}

namespace {

using Browsable = std::function<bool(std::u16string_view)>;

FileClass classify_path(const fs::path& path, fs::path* target, const Browsable& is_browsable_extension) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec) return FileClass::NotListed;
  if (fs::is_symlink(st)) {
    // Shortcuts are symbolic links: listed when they lead to a browsable image file.
    const fs::path resolved = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(resolved, ec) || !ends_with_dot(resolved)) return FileClass::NotListed;
    const std::u16string ext = extension_of(resolved);
    if (ext.empty() || !is_browsable_extension(ext)) return FileClass::NotListed;
    if (target) *target = resolved;
    return FileClass::Shortcut;
  }
  // Only regular files: opening a pipe or a device would hang the worker.
  if (!fs::is_regular_file(st) || !ends_with_dot(path)) return FileClass::NotListed;
  const std::u16string ext = extension_of(path);
  return !ext.empty() && is_browsable_extension(ext) ? FileClass::Image : FileClass::NotListed;
}

FileClass classify_entry(const fs::directory_entry& entry, fs::path* target, const Browsable& is_browsable_extension) {
  // The folder's own record of each file's type spares a stat per file (a folder of 10 000 files
  // is listed on the user-interface thread); links, and files the record says nothing of, go the
  // full way.
  std::error_code ec;
  if (!entry.is_symlink(ec) && !ec) {
    const bool regular = entry.is_regular_file(ec);
    if (ec) return FileClass::NotListed;
    if (!regular || !ends_with_dot(entry.path())) return FileClass::NotListed;
    const std::u16string ext = extension_of(entry.path());
    return !ext.empty() && is_browsable_extension(ext) ? FileClass::Image : FileClass::NotListed;
  }
  return classify_path(entry.path(), target, is_browsable_extension);
}

bool any_extension(std::u16string_view) { return true; }

// What the disk says of one listed item now (a shortcut's target extension is asked later).
ItemCheck look_at(const FolderLook::Entry& e, fs::path* new_target) {
  const Browsable browsable = any_extension;
  std::error_code ec;
  if (!e.link_target.empty()) {
    (void)fs::symlink_status(e.path, ec);
    if (ec) return ec == std::errc::no_such_file_or_directory ? ItemCheck::Remove : ItemCheck::Unchanged;
    fs::path target;
    if (classify_path(e.path, &target, browsable) != FileClass::Shortcut) return ItemCheck::Remove;
    if (folded(path_key(target)) != folded(path_key(e.link_target))) {
      *new_target = target;
      return ItemCheck::Changed;
    }
  }
  const auto t = fs::last_write_time(e.link_target.empty() ? e.path : e.link_target, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? ItemCheck::Remove : ItemCheck::Unchanged;
  return t != e.time ? ItemCheck::Changed : ItemCheck::Unchanged;
}

}  // namespace

FileClass BrowseEngine::classify(const fs::path& path, fs::path* target) const {
  return classify_path(path, target, [this](std::u16string_view ext) { return is_browsable_extension(ext); });
}

FileClass BrowseEngine::classify(const fs::directory_entry& entry, fs::path* target) const {
  return classify_entry(entry, target, [this](std::u16string_view ext) { return is_browsable_extension(ext); });
}

void BrowseEngine::clear_items() {
  const bool held = ui_hold_.owns_lock();
  if (!held) {
    command_ = kWorkerStop;
    ui_hold_.lock();
  }
  ++generation_;
  items_.clear();
  if (!held) ui_hold_.unlock();
}

std::size_t BrowseEngine::erase_items(const std::function<bool(const BrowseItem&)>& gone) {
  ++generation_;
  return std::erase_if(items_, [&](const std::unique_ptr<BrowseItem>& item) { return gone(*item); });
}

void BrowseEngine::rebuild_list() {
  ++generation_;
  items_.clear();
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path target;
    const FileClass c = classify(*it, &target);
    if (c == FileClass::NotListed) continue;
    auto item = std::make_unique<BrowseItem>();
    item->path = it->path();
    if (c == FileClass::Shortcut) item->link_target = target;
    items_.push_back(std::move(item));
  }
}

void BrowseEngine::reload() {
  if (folder_.empty()) {
    clear_items();
    all_loaded_ = 0;
    return;
  }
  stop_worker();
  rebuild_list();
  // Size orders wait for the end of a pass: the sizes are known only then.
  if (sort_key_ == SortKey::Name || sort_key_ == SortKey::Type) sort_items();
  resume_worker(0);
}

bool BrowseEngine::sort_items() {
  if (!ui_hold_.owns_lock() && !all_loaded()) return false;
  std::vector<const BrowseItem*> before;
  for (const auto& p : items_) before.push_back(p.get());
  const SortKey key = sort_key_;
  const bool descending = sort_direction_ == SortDirection::Descending;
  // The keys once per item, not once per comparison: a folder of 10 000 files sorts on the
  // user-interface thread.
  std::vector<std::pair<SortKeyOf, std::unique_ptr<BrowseItem>>> keyed;
  keyed.reserve(items_.size());
  for (auto& p : items_) {
    SortKeyOf k = sort_key_of(*p, key);
    keyed.emplace_back(std::move(k), std::move(p));
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    const int r = compare_keys(a.first, b.first);
    return descending ? r > 0 : r < 0;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) items_[i] = std::move(keyed[i].second);
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() != before[i]) return true;
  return false;
}

void BrowseEngine::drop_thumbnails(BrowseItem& item) {
  item.state.fetch_and(~kItemLoaded, std::memory_order_release);
  item.thumbs = {};
}

void FolderLook::run() {
  const auto started = std::chrono::steady_clock::now();
  if (!taken) return;
  for (Entry& e : entries)
    if (e.has_time) e.check = look_at(e, &e.new_target);
  if (folder.empty() || std::chrono::steady_clock::now() - started >= kScanBudget) return;
  std::vector<std::u16string> names;
  names.reserve(entries.size());
  for (const Entry& e : entries) names.push_back(folded(path_key(e.path.filename())));
  std::sort(names.begin(), names.end());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::binary_search(names.begin(), names.end(), folded(path_key(it->path().filename())))) continue;
    fs::path target;
    const FileClass c = classify_entry(*it, &target, any_extension);
    if (c == FileClass::NotListed) continue;
    added.push_back({it->path(), c == FileClass::Shortcut ? target : fs::path()});
  }
}

FolderLook BrowseEngine::begin_look() const {
  FolderLook look;
  // The worker writes the items' times while it loads: they are read once its pass has ended.
  if (!all_loaded()) return look;
  look.taken = true;
  look.generation = generation_;
  look.folder = folder_;
  look.entries.reserve(items_.size());
  for (const auto& p : items_) {
    FolderLook::Entry e;
    e.item = p.get();
    e.path = p->path;
    e.link_target = p->link_target;
    e.time = p->image_time;
    e.has_time = p->has_time;
    look.entries.push_back(std::move(e));
  }
  return look;
}

bool BrowseEngine::finish_look(const FolderLook& look, bool* changed) {
  if (changed) *changed = false;
  if (!look.taken || look.generation != generation_ || look.folder != folder_ || !all_loaded()) return false;
  const auto browsable = [this](const fs::path& p) {
    const std::u16string ext = extension_of(p);
    return !ext.empty() && is_browsable_extension(ext);
  };
  std::unordered_map<const BrowseItem*, const FolderLook::Entry*> found;
  found.reserve(look.entries.size());
  for (const FolderLook::Entry& e : look.entries) found.emplace(e.item, &e);
  stop_worker();
  bool removed = false, any_changed = false;
  ++generation_;
  std::erase_if(items_, [&](const std::unique_ptr<BrowseItem>& item) {
    const auto f = found.find(item.get());
    if (f == found.end() || !item->has_time) return false;
    const FolderLook::Entry& e = *f->second;
    const bool gone = e.check == ItemCheck::Remove ||
                      (!e.link_target.empty() && !browsable(e.new_target.empty() ? e.link_target : e.new_target));
    if (gone) {
      removed = true;
      return true;
    }
    if (e.check == ItemCheck::Changed) {
      if (!e.new_target.empty()) item->link_target = e.new_target;
      else cache_.remove(item->image_path());
      drop_thumbnails(*item);
      any_changed = true;
    }
    return false;
  });
  bool added = false;
  for (const FolderLook::Added& a : look.added) {
    if (!browsable(a.link_target.empty() ? a.path : a.link_target)) continue;
    added = true;
    auto item = std::make_unique<BrowseItem>();
    item->path = a.path;
    item->link_target = a.link_target;
    items_.push_back(std::move(item));
  }
  if (changed) *changed = any_changed;
  resume_worker(first_visible_);
  return added || removed;
}

bool BrowseEngine::periodic_check(bool* changed) {
  if (changed) *changed = false;
  if (!all_loaded()) return false;
  FolderLook look = begin_look();
  look.run();
  return finish_look(look, changed);
}

}  // namespace kbrowse
