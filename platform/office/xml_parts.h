// Shared helpers of the template fillers: XML parts of a package, relationships, content types.
#pragma once

#include <pugixml.hpp>
#include <string>

#include "platform/office/package.h"

namespace koffice {

// Parses a part; false with a reason when it is missing or not well-formed XML.
bool LoadXmlPart(const Package& pkg, const std::string& name, pugi::xml_document& doc, std::string& error);
void SaveXmlPart(Package& pkg, const std::string& name, const pugi::xml_document& doc);

// The part a relationship of source_part points at, by id; empty when there is none.
std::string RelationshipTarget(const Package& pkg, const std::string& source_part, const std::string& id);
// The first target of a relationship type ending in type_suffix ("/officeDocument"); empty when none.
std::string RelationshipOfType(const Package& pkg, const std::string& source_part, const std::string& type_suffix);
// Adds a relationship (made when the rels part is missing) and returns its new id.
std::string AddRelationship(Package& pkg, const std::string& source_part, const std::string& type,
                            const std::string& target);
// Makes sure the content types name png files.
void EnsurePngContentType(Package& pkg);
// A new part name "<folder>/<stem>N.png" that the package does not hold yet.
std::string NewMediaName(const Package& pkg, const std::string& folder, const std::string& stem);

inline constexpr const char* kImageRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// The fitted size of a picture in a placeholder box: the picture's aspect kept, as large as fits.
void FitInside(long long box_cx, long long box_cy, int width, int height, long long& cx, long long& cy);

}  // namespace koffice
