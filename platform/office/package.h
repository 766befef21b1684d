// An Office Open XML package (a zip of XML parts) held in memory: read whole, parts changed or added,
// written back as a new file. A damaged or foreign file is refused with a reason, never half read.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace koffice {

class Package {
 public:
  // Reads every entry; false with a reason (for the user) when the file is not a readable package.
  bool Load(const std::filesystem::path& path, std::string& error);
  bool LoadBytes(const std::string& bytes, std::string& error);

  bool Has(const std::string& name) const { return parts_.count(name) != 0; }
  // Null when the package has no such part.
  std::string* Part(const std::string& name);
  const std::string* Part(const std::string& name) const;
  void Put(const std::string& name, std::string bytes);
  void Remove(const std::string& name);
  const std::vector<std::string>& Names() const { return order_; }

  // The zip bytes, entries in their original order (new ones at the end); false when libzip fails.
  bool Serialize(std::string& out, std::string& error) const;

 private:
  std::map<std::string, std::string> parts_;
  std::vector<std::string> order_;
};

// A part name of a relationship target: "worksheets/sheet1.xml" from "xl/workbook.xml" gives
// "xl/worksheets/sheet1.xml"; an absolute target ("/xl/...") loses its slash.
std::string ResolvePartName(const std::string& source_part, const std::string& target);
// "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
std::string RelsPartName(const std::string& part);

}  // namespace koffice
