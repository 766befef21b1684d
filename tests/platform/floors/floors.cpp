/*
 * Walks a source tree and reports each include that climbs to a higher floor, crosses to another
 * entry of the same floor or reaches a file on no floor. check_floors turns the house into a Plan,
 * places each source file and reads it line by line: included_name extracts a name, resolve maps
 * it to a file of the tree, and the Plan places that target for comparison. Paths stay relative to
 * the root, because the Plan looks folders up by their text.
 */
#include "tests/platform/floors/floors.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

namespace kfloors {
namespace {

// Top folders that hold no program code or sit above every floor.
bool skipped_top_folder(const std::string& name) {
  static const std::set<std::string> kNames = {"tests", "bench", "fuzz", "docs", "resources", "scripts", "cmake"};
  return kNames.count(name) != 0 || name.rfind("build", 0) == 0;
}

bool is_source(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".c" || ext == ".cpp";
}

// The name an #include line names, in quotes or angle brackets; empty for any other line. An
// angle include counts as much as a quoted one when it names a file of the tree.
std::string_view included_name(std::string_view line) {
  constexpr auto npos = std::string_view::npos;
  std::size_t i = line.find_first_not_of(" \t");
  if (i == npos || line[i] != '#') return {};
  i = line.find_first_not_of(" \t", i + 1);
  // Blanks may stand before and after the '#'. "#include_next" passes this test but fails the next
  // one, as '_' opens no name.
  if (i == npos || line.compare(i, 7, "include") != 0) return {};
  i = line.find_first_not_of(" \t", i + 7);
  if (i == npos || (line[i] != '"' && line[i] != '<')) return {};
  const std::size_t end = line.find(line[i] == '"' ? '"' : '>', i + 1);
  if (end == npos) return {};
  return line.substr(i + 1, end - i - 1);
}

struct Place {
  int floor = 0;  // 0: on no floor
  std::string entry;
};

class Plan {
 public:
  Plan(const House& house, std::vector<Problem>& problems) {
    for (std::size_t row = 0; row < house.size(); ++row) {
      for (std::string entry : house[row]) {
        while (!entry.empty() && entry.back() == '/') entry.pop_back();
        // Rows count from 1 because floor 0 means no floor. emplace keeps the first listing, so a
        // repeated entry is reported and its later row has no effect.
        if (!floors_.emplace(entry, static_cast<int>(row) + 1).second) {
          problems.push_back({"entry " + entry + " is listed twice", entry, entry});
        }
      }
    }
  }

  // The entry of a file by the longest listed folder that holds it.
  Place place(const fs::path& file) const {
    // Climbing from the file's own folder meets the longest entry first: top/inner/i.h finds
    // "top/inner" before "top". Whole folder names are compared, so midway is not part of mid. The
    // path must be relative, since the parent of "/" is "/" and the loop would not end.
    for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      const auto it = floors_.find(dir.generic_string());
      if (it != floors_.end()) return {it->second, it->first};
    }
    return {};
  }

 private:
  std::map<std::string, int> floors_;
};

std::vector<fs::path> source_files(const fs::path& root) {
  std::vector<fs::path> files;
  auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
  for (; it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory()) {
      // Depth 0 is a direct child of the root, so a folder named tests deeper down is still read,
      // while dot folders are skipped everywhere.
      if (name.front() == '.' || (it.depth() == 0 && skipped_top_folder(name))) {
        it.disable_recursion_pending();
      }
    } else if (it->is_regular_file() && is_source(it->path())) {
      files.push_back(it->path().lexically_relative(root));
    }
  }
  // Directory order is unspecified; sorting keeps the report the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// Resolves an include against the root; empty when it names no file of the tree.
fs::path resolve(const fs::path& root, std::string_view name) {
  // Normalising turns mid/../base/b.h into base/b.h, so a leading ".." can only mean a path that
  // leaves the root. Names are tried against the root alone, not against the folder of the
  // including file.
  const fs::path target = fs::path(name).lexically_normal();
  if (target.empty() || target.is_absolute() || *target.begin() == "..") return {};
  std::error_code ec;
  return fs::is_regular_file(root / target, ec) ? target : fs::path();
}

}  // namespace

Report check_floors(const fs::path& root, const House& house) {
  Report report;
  const Plan plan(house, report.problems);
  for (const fs::path& file : source_files(root)) {
    ++report.files;
    const std::string file_name = file.generic_string();
    const Place from = plan.place(file);
    if (from.floor == 0) {
      const std::string dir = file.parent_path().generic_string();
      report.problems.push_back({file_name + ": folder " + (dir.empty() ? "(root)" : dir) + " is on no floor", "", ""});
      continue;
    }
    std::ifstream in(root / file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::string_view name = included_name(line);
      if (name.empty()) continue;
      const fs::path target = resolve(root, name);
      // Generated includes resolve to nothing here; resources are data, open to every floor.
      if (target.empty() || *target.begin() == "resources") continue;
      ++report.includes;
      const Place to = plan.place(target);
      // Equal floors pass only within one entry: mid may include mid/deep, but not side on the
      // same row.
      if (to.floor != 0 && (to.floor < from.floor || to.entry == from.entry)) continue;
      const std::string where = to.floor == 0 ? "on no floor"
                                              : "floor " + std::to_string(to.floor) + ", entry " + to.entry;
      report.problems.push_back({file_name + ":" + std::to_string(number) + " includes " + std::string(name) + " (" +
                                     where + ") from floor " + std::to_string(from.floor) + ", entry " + from.entry,
                                 from.entry, to.entry});
    }
  }
  return report;
}

std::string summary_by_entry(const std::vector<Problem>& problems) {
  std::map<std::pair<std::string, std::string>, int> counts;
  for (const Problem& p : problems) ++counts[{p.from, p.to}];
  std::vector<std::pair<int, std::pair<std::string, std::string>>> rows;
  for (const auto& [pair, count] : counts) rows.push_back({count, pair});
  // The map yields pairs in alphabetical order, and a stable sort keeps it among equal counts.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::ostringstream out;
  for (const auto& [count, pair] : rows) {
    out << (pair.first.empty() ? "(no floor)" : pair.first) << " -> "
        << (pair.second.empty() ? "(no floor)" : pair.second) << ": " << count << "\n";
  }
  return out.str();
}

}  // namespace kfloors
