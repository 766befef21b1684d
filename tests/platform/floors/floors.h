// The house of the source tree: each folder sits on a floor and includes only headers of lower
// floors, or of its own entry (a folder with its subfolders).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kfloors {

// One row per floor, lowest first; each entry is a folder relative to the root.
using House = std::vector<std::vector<std::string>>;

struct Problem {
  std::string text;
  std::string from;  // entry of the including file, empty when it is on no floor
  std::string to;    // entry of the included file, empty when it is on no floor
};

struct Report {
  int files = 0;     // source files read
  int includes = 0;  // includes (quoted or angle) that resolved to a file of the tree and were checked
  std::vector<Problem> problems;
};

// Reads every .h/.hpp/.c/.cpp below root, except the folders that are not program code, and
// checks its includes, quoted or in angle brackets, that name a file relative to root against the house.
Report check_floors(const std::filesystem::path& root, const House& house);

// "from -> to: count" lines, most frequent first.
std::string summary_by_entry(const std::vector<Problem>& problems);

}  // namespace kfloors
