/*
 * Moves XML between a package's parts and pugixml documents, and builds the relationship,
 * content-type and picture helpers on those two steps. Lookups parse the relationships part afresh
 * on each call and answer a missing or damaged one with an empty string. Changes parse a part,
 * edit the tree and store the whole part again, so no parsed state outlives a call.
 */
#include "platform/office/xml_parts.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace koffice {
namespace {
// The declaration is kept as a node because SaveXmlPart adds none of its own; without this flag a
// rewritten part would lose it. Text made only of whitespace is kept too, since pugixml drops it
// by default and a run holding a single space would vanish.
constexpr unsigned kParse = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;
}

bool LoadXmlPart(const Package& pkg, const std::string& name, pugi::xml_document& doc, std::string& error) {
  const std::string* bytes = pkg.Part(name);
  if (!bytes) {
    error = "the part " + name + " is missing";
    return false;
  }
  const auto r = doc.load_buffer(bytes->data(), bytes->size(), kParse, pugi::encoding_utf8);
  if (!r) {
    error = "the part " + name + " is damaged (" + r.description() + ")";
    return false;
  }
  return true;
}

void SaveXmlPart(Package& pkg, const std::string& name, const pugi::xml_document& doc) {
  std::ostringstream out;
  // Raw output adds no indentation, which would otherwise become extra whitespace text on the next
  // load.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  pkg.Put(name, out.str());
}

std::string RelationshipTarget(const Package& pkg, const std::string& source_part, const std::string& id) {
  pugi::xml_document rels;
  std::string err;
  if (!LoadXmlPart(pkg, RelsPartName(source_part), rels, err)) return {};
  for (auto r : rels.child("Relationships").children("Relationship"))
    if (id == r.attribute("Id").value()) {
      // An external target lies outside the package, so there is no part name to give.
      if (std::string(r.attribute("TargetMode").value()) == "External") return {};
      return ResolvePartName(source_part, r.attribute("Target").value());
    }
  return {};
}

std::string RelationshipOfType(const Package& pkg, const std::string& source_part, const std::string& type_suffix) {
  pugi::xml_document rels;
  std::string err;
  const std::string name = source_part.empty() ? "_rels/.rels" : RelsPartName(source_part);
  if (!LoadXmlPart(pkg, name, rels, err)) return {};
  for (auto r : rels.child("Relationships").children("Relationship")) {
    const std::string type = r.attribute("Type").value();
    // Matching the end of the type accepts different namespace prefixes before the same last
    // segment. The size test comes first because the subtraction would wrap around for a shorter
    // type.
    if (type.size() >= type_suffix.size() &&
        type.compare(type.size() - type_suffix.size(), type_suffix.size(), type_suffix) == 0)
      return ResolvePartName(source_part.empty() ? std::string("x") : source_part, r.attribute("Target").value());
  }
  return {};
}

std::string AddRelationship(Package& pkg, const std::string& source_part, const std::string& type,
                            const std::string& target) {
  const std::string name = RelsPartName(source_part);
  pugi::xml_document rels;
  std::string err;
  if (!LoadXmlPart(pkg, name, rels, err)) {
    // A failed parse can leave part of a tree behind, so the new one starts from an empty
    // document.
    rels.reset();
    auto decl = rels.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    rels.append_child("Relationships").append_attribute("xmlns") =
        "http://schemas.openxmlformats.org/package/2006/relationships";
  }
  auto root = rels.child("Relationships");
  std::string id;
  // Takes the lowest free number: with rIdKr1 and rIdKr3 present the new id is rIdKr2.
  for (int n = 1;; ++n) {
    id = "rIdKr" + std::to_string(n);
    bool taken = false;
    for (auto r : root.children("Relationship"))
      if (id == r.attribute("Id").value()) taken = true;
    if (!taken) break;
  }
  auto r = root.append_child("Relationship");
  r.append_attribute("Id") = id.c_str();
  r.append_attribute("Type") = type.c_str();
  r.append_attribute("Target") = target.c_str();
  SaveXmlPart(pkg, name, rels);
  return id;
}

void EnsurePngContentType(Package& pkg) {
  pugi::xml_document ct;
  std::string err;
  if (!LoadXmlPart(pkg, "[Content_Types].xml", ct, err)) return;
  auto types = ct.child("Types");
  // Extensions are compared in lower case, so an existing "PNG" entry counts and no second one is
  // added.
  for (auto d : types.children("Default")) {
    std::string ext = d.attribute("Extension").value();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "png") return;
  }
  auto d = types.prepend_child("Default");
  d.append_attribute("Extension") = "png";
  d.append_attribute("ContentType") = "image/png";
  SaveXmlPart(pkg, "[Content_Types].xml", ct);
}

// The name is only looked up, not reserved: until the caller stores a part under it, the next call
// returns the same one.
std::string NewMediaName(const Package& pkg, const std::string& folder, const std::string& stem) {
  for (int n = 1;; ++n) {
    std::string name = folder + "/" + stem + std::to_string(n) + ".png";
    if (!pkg.Has(name)) return name;
  }
}

void FitInside(long long box_cx, long long box_cy, int width, int height, long long& cx, long long& cy) {
  // The smaller ratio makes both sides fit, enlarging small pictures too: 200 x 50 in a 100 x 100
  // box gives min(0.5, 2) = 0.5, so 100 x 25. Width and height must be positive. The floor of 1
  // below keeps a very thin picture from rounding to nothing.
  const double s = std::min(double(box_cx) / width, double(box_cy) / height);
  cx = std::max(1ll, std::llround(width * s));
  cy = std::max(1ll, std::llround(height * s));
}

}  // namespace koffice
