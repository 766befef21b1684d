// The browser's engine: the list of the browsed folder's image files, one idle-priority worker
// that gives every item its thumbnails (visible rows first, from the disk cache when it can), the
// periodic check for added, changed and removed files, and the sort orders.
//
// The user-interface thread owns the list: it stops the worker (stop_worker) before any change and
// resumes it after. The worker writes an item's thumbnails and then sets its loaded bit with
// release ordering; readers look at the thumbnails only after seeing that bit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "views/browser/engine/cache.h"
#include "views/browser/engine/thumbnail.h"

namespace kbrowse {

// Item state bits.
inline constexpr std::uint32_t kItemSelected = 0x1;
inline constexpr std::uint32_t kItemLoaded = 0x2;

// Sort keys and directions (the "browse" settings' values).
enum class SortKey : int { Name = 0, Type = 1, Size = 2, Width = 3, Height = 4 };
enum class SortDirection : int { Ascending = 0, Descending = 1 };

// The most threads that decode thumbnails at once by default (the worker and its helpers, all at
// idle priority); never more than the processor's cores.
inline constexpr unsigned kThumbnailThreads = 4;

// Worker commands.
inline constexpr int kWorkerRun = 1;
inline constexpr int kWorkerStop = 2;
inline constexpr int kWorkerRestart = 3;

// What a check of one item found.
enum class ItemCheck : int { Unchanged = 0, Remove = 1, Changed = 2 };

// File classification while listing.
enum class FileClass : int { NotListed = 0, Image = 1, Shortcut = -1 };

struct CellRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct BrowseItem {
  std::filesystem::path path;         // folder + name; for a shortcut, the link itself
  std::filesystem::path link_target;  // empty unless a shortcut to a browsable image
  Thumbnails thumbs;                  // valid once the loaded bit is seen
  CellRect large_cell, small_cell;
  std::atomic<std::uint32_t> state{0};
  std::filesystem::file_time_type image_time{};  // of the image (the target for a shortcut)
  bool has_time = false;
  std::int32_t selection_number = 0;

  const std::filesystem::path& image_path() const { return link_target.empty() ? path : link_target; }
  bool loaded() const { return (state.load(std::memory_order_acquire) & kItemLoaded) != 0; }
};

struct BrowseHooks {
  // Whether an extension (no dot, any case) is browsable; unset: the image-file library's table.
  std::function<bool(std::u16string_view)> is_browsable;
  // Called on the worker's threads (several at once for item_loaded) when an item's thumbnails
  // changed (repaint its cell) and when a pass ended with every item loaded; both must only post to
  // the user-interface thread.
  std::function<void(const BrowseItem*)> item_loaded;
  std::function<void()> all_loaded;
};

struct BrowseOptions {
  ThumbnailOptions thumbnails;
  std::filesystem::path cache_folder;  // empty: no disk cache
  std::function<bool(const std::filesystem::path&)> cacheable = is_fixed_local_path;
  BrowseHooks hooks;
  SortKey sort_key = SortKey::Name;
  SortDirection sort_direction = SortDirection::Ascending;
  unsigned threads = kThumbnailThreads;  // the most that decode at once (1: in the pass's order)
};

// The periodic check's look at the disk, taken apart from the list so that it can run on any
// thread: a folder of 10 000 files takes a stat each. The browsable extensions (the program's
// format table) are asked on the user-interface thread when the look is applied. What the list held when it was taken, then
// what the disk says of each item and which browsable files are new.
struct FolderLook {
  struct Entry {
    const BrowseItem* item = nullptr;
    std::filesystem::path path, link_target;  // as listed
    std::filesystem::file_time_type time{};
    bool has_time = false;  // false: the worker has not reached it, nothing to compare
    ItemCheck check = ItemCheck::Unchanged;
    std::filesystem::path new_target;  // a shortcut that leads elsewhere now
  };
  struct Added {
    std::filesystem::path path, link_target;
  };
  bool taken = false;            // false: the list was still loading, nothing to apply
  std::uint64_t generation = 0;  // of the list it was taken from
  std::filesystem::path folder;
  std::vector<Entry> entries;
  std::vector<Added> added;  // candidates: which extensions are browsable is asked when applied
  // The look itself (any thread): the file system only.
  void run();
};

class BrowseEngine {
 public:
  explicit BrowseEngine(BrowseOptions options);
  ~BrowseEngine();  // stops and joins the worker
  BrowseEngine(const BrowseEngine&) = delete;
  BrowseEngine& operator=(const BrowseEngine&) = delete;

  // False when the cache folder cannot be made or the worker cannot start.
  bool start();
  void shutdown();

  // The folder browsed (empty: none). Reload lists it again.
  void set_folder(const std::filesystem::path& folder) { folder_ = folder; }
  const std::filesystem::path& folder() const { return folder_; }
  void reload();

  // Stop before changing the list; resume with the first visible index of the view.
  void stop_worker();
  void resume_worker(int first_visible = 0);
  // From scrolling while not everything is loaded: restart the pass at that index.
  void restart_at(int first_visible);

  bool all_loaded() const { return all_loaded_.load(std::memory_order_acquire) != 0; }
  // Runs the periodic check; true when items were added or removed (relayout and resort pending);
  // `changed` tells whether thumbnails were dropped.
  bool periodic_check(bool* changed = nullptr);
  // The same in three steps for a worker: the look to take (cheap), FolderLook::run off the
  // user-interface thread, then its findings applied; a look taken before the list changed
  // (reloaded, another folder, items removed) applies nothing and returns false.
  FolderLook begin_look() const;
  bool finish_look(const FolderLook& look, bool* changed = nullptr);
  bool sort_items();
  void set_sort(SortKey key, SortDirection direction) { sort_key_ = key, sort_direction_ = direction; }
  SortKey sort_key() const { return sort_key_; }
  SortDirection sort_direction() const { return sort_direction_; }
  void clear_items();
  // Between stop_worker and resume_worker: drops the items the test names; returns how many went.
  std::size_t erase_items(const std::function<bool(const BrowseItem&)>& gone);
  FileClass classify(const std::filesystem::path& name, std::filesystem::path* target) const;
  FileClass classify(const std::filesystem::directory_entry& entry, std::filesystem::path* target) const;
  bool is_browsable_extension(std::u16string_view ext) const;

  // The list in display order; read on the user-interface thread.
  const std::vector<std::unique_ptr<BrowseItem>>& items() const { return items_; }
  const ThumbnailCache& cache() const { return cache_; }

 private:
  void worker_main();
  // Gives one item its thumbnails; false when the pass must end (stop, exit, list replaced).
  bool load_item(int index);
  void rebuild_list();
  void drop_thumbnails(BrowseItem& item);

  BrowseOptions options_;
  ThumbnailCache cache_;
  std::filesystem::path folder_;
  SortKey sort_key_;
  SortDirection sort_direction_;

  std::vector<std::unique_ptr<BrowseItem>> items_;
  // Guards the list; the worker holds it only to pick an item and to publish its thumbnails, the
  // user-interface thread around list changes.
  std::mutex lock_;
  std::uint64_t generation_ = 0;  // under lock_: counts the changes that free items
  std::unique_lock<std::mutex> ui_hold_{lock_, std::defer_lock};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool wake_signalled_ = false;
  std::atomic<int> command_{kWorkerRun};
  std::atomic<int> first_visible_{0};
  std::atomic<int> all_loaded_{0};
  std::atomic<bool> running_{false};
  std::thread worker_;
};

}  // namespace kbrowse
