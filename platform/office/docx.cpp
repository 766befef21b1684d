// Word templates: text placeholders in every paragraph (also when the word processor split them over
// several runs), measurement rows in tables, pictures in place of titled placeholder pictures.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/office/report.h"
#include "platform/office/xml_parts.h"

namespace koffice {
namespace {

bool Is(pugi::xml_node n, const char* name) { return n.type() == pugi::node_element && std::string(n.name()) == name; }

// The w:t nodes of a paragraph in order, leaving out those of paragraphs nested in it (text boxes).
void CollectTexts(pugi::xml_node n, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    // ReplaceInPart finds nested paragraphs on its own through //w:p; going into them here would
    // treat their text twice and join it to the outer text.
    if (Is(c, "w:p")) continue;
    if (Is(c, "w:t")) out.push_back(c);
    else CollectTexts(c, out);
  }
}

void SetText(pugi::xml_node t, const std::string& text) {
  while (t.first_child()) t.remove_child(t.first_child());
  t.append_child(pugi::node_pcdata).set_value(text.c_str());
  // Without this attribute a reader may trim spaces at the ends of the text, and the piece left in
  // front of a cut placeholder can well end in one.
  if (!t.attribute("xml:space")) t.append_attribute("xml:space") = "preserve";
}

// Replaces the text placeholders of one paragraph; a placeholder split over runs takes the first
// run's formatting and the rest of it is cut from the later runs.
int ReplaceInParagraph(pugi::xml_node p, const ReportContent& content) {
  std::vector<pugi::xml_node> nodes;
  CollectTexts(p, nodes);
  if (nodes.empty()) return 0;
  std::vector<std::string> texts;
  std::vector<std::size_t> starts;
  std::string all;
  for (auto n : nodes) {
    // starts[k] is where the text of node k begins in the joined string, so an offset in all can
    // be traced back to its node.
    starts.push_back(all.size());
    texts.emplace_back(n.text().get());
    all += texts.back();
  }
  if (all.find("{{") == std::string::npos) return 0;
  const auto spans = FindTextPlaceholders(all, content);
  // Going from the last span to the first keeps the earlier offsets valid, as a replacement only
  // changes text behind them. This relies on the spans coming in ascending order without overlap.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    std::size_t first = 0, last = 0;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      // A begin on a border belongs to the node that starts there, an end to the node that stops
      // there. With the texts "Dear {{Na" and "me}}!" the starts are 0 and 9; a span from 5 to 13
      // gives first 0, last 1, a 5 and b 4, which leaves "Dear " plus the value in one node and
      // "!" in the other.
      if (starts[k] <= it->begin && it->begin < starts[k] + texts[k].size()) first = k;
      if (starts[k] < it->end && it->end <= starts[k] + texts[k].size()) last = k;
    }
    const std::size_t a = it->begin - starts[first];
    const std::size_t b = it->end - starts[last];
    if (first == last) {
      texts[first] = texts[first].substr(0, a) + it->value + texts[first].substr(b);
    } else {
      texts[first] = texts[first].substr(0, a) + it->value;
      for (std::size_t k = first + 1; k < last; ++k) texts[k].clear();
      texts[last] = texts[last].substr(b);
    }
  }
  for (std::size_t k = 0; k < nodes.size(); ++k)
    if (texts[k] != nodes[k].text().get()) SetText(nodes[k], texts[k]);
  return int(spans.size());
}

int ReplaceInPart(pugi::xml_node root, const ReportContent& content) {
  int count = 0;
  // Replacing text changes just w:t nodes and their children, so the paragraphs gathered by the
  // query stay valid through the loop.
  for (auto x : root.select_nodes("//w:p")) count += ReplaceInParagraph(x.node(), content);
  return count;
}

// --- tables ---

std::vector<pugi::xml_node> Children(pugi::xml_node n, const char* name) {
  std::vector<pugi::xml_node> v;
  for (auto c : n.children(name)) v.push_back(c);
  return v;
}

// The cell's text as the word processor gives it: paragraphs joined by CR, without the end marks.
std::string CellText(pugi::xml_node tc) {
  std::string s;
  bool firstPara = true;
  // Only direct paragraphs are walked, so the text of a table nested in the cell does not count.
  for (auto p : tc.children("w:p")) {
    if (!firstPara) s += '\r';
    firstPara = false;
    std::vector<pugi::xml_node> nodes;
    CollectTexts(p, nodes);
    for (auto t : nodes) s += t.text().get();
  }
  while (!s.empty() && (s.back() == '\r' || s.back() == '\a')) s.pop_back();
  return s;
}

// The cell holds one paragraph with one run of the text; the first paragraph's and run's formats stay.
void SetCellText(pugi::xml_node tc, const std::string& text) {
  // A cell must hold at least one paragraph, so one is made if there is none.
  pugi::xml_node p = tc.child("w:p");
  if (!p) p = tc.append_child("w:p");
  pugi::xml_node rPr;
  for (auto r : p.select_nodes(".//w:r"))
    if (auto x = r.node().child("w:rPr")) {
      rPr = x;
      break;
    }
  // The run that owns these properties is removed below, so they are copied into a document of
  // their own first.
  pugi::xml_document keep;
  if (rPr) keep.append_copy(rPr);
  // The next sibling is taken before the removal, as a removed node can no longer lead to it. The
  // cell's properties stay; further paragraphs and nested tables go.
  for (pugi::xml_node c = tc.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    if (c != p && !Is(c, "w:tcPr")) tc.remove_child(c);
    c = next;
  }
  for (pugi::xml_node c = p.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    if (!Is(c, "w:pPr")) p.remove_child(c);
    c = next;
  }
  pugi::xml_node r = p.append_child("w:r");
  // Run properties have to stand before the text in a w:r, so they are appended first.
  if (keep.first_child()) r.append_copy(keep.first_child());
  SetText(r.append_child("w:t"), text);
}

long long Twips(pugi::xml_node n, const char* attr) { return std::atoll(n.attribute(attr).value()); }

void SetTcWidth(pugi::xml_node tc, long long w) {
  pugi::xml_node pr = tc.child("w:tcPr");
  // The format wants w:tcPr as the first child of a cell, hence the prepend.
  if (!pr) pr = tc.prepend_child("w:tcPr");
  pugi::xml_node tcw = pr.child("w:tcW");
  if (!tcw) tcw = pr.prepend_child("w:tcW");
  // Value and type are replaced together: an old type such as a percentage would misread a width
  // given in twips.
  tcw.remove_attribute("w:w");
  tcw.remove_attribute("w:type");
  tcw.append_attribute("w:w") = std::to_string(w).c_str();
  tcw.append_attribute("w:type") = "dxa";
}

// The placeholder column becomes m columns of a share of its width each, added at the right.
void SplitColumn(pugi::xml_node tbl, pugi::xml_node cell, int column, int m) {
  // New columns go at the end of the grid. That puts them next to the placeholder column because
  // FillTables calls this just for the last one.
  pugi::xml_node grid = tbl.child("w:tblGrid");
  auto cols = Children(grid, "w:gridCol");
  long long width = 0;
  // A width in twips on the cell itself comes first; with another type or none, the grid column's
  // width is used.
  if (auto tcw = cell.child("w:tcPr").child("w:tcW"); tcw && std::string(tcw.attribute("w:type").value()) == "dxa")
    width = Twips(tcw, "w:w");
  if (width <= 0 && column - 1 < int(cols.size())) width = Twips(cols[std::size_t(column - 1)], "w:w");
  // Integer division drops the remainder: 9000 over 4 columns gives 2250 each, 1000 over 3 gives
  // 333. The inner max avoids a division by zero, the outer one a zero width.
  const long long w = std::max(1ll, width / std::max(1, m));
  if (column - 1 < int(cols.size())) {
    cols[std::size_t(column - 1)].remove_attribute("w:w");
    cols[std::size_t(column - 1)].append_attribute("w:w") = std::to_string(w).c_str();
  }
  for (int k = 1; k < m; ++k) grid.append_child("w:gridCol").append_attribute("w:w") = std::to_string(w).c_str();
  for (auto tr : Children(tbl, "w:tr")) {
    auto tcs = Children(tr, "w:tc");
    if (tcs.empty()) continue;
    if (column - 1 < int(tcs.size())) SetTcWidth(tcs[std::size_t(column - 1)], w);
    // Copies are made from the row's last cell, whichever column that is, so rows with fewer cells
    // grow by the same number. Each copy is emptied so the source cell's text is not repeated.
    pugi::xml_node last = tcs.back();
    for (int k = 1; k < m; ++k) {
      pugi::xml_node copy = tr.insert_copy_after(last, last);
      SetCellText(copy, "");
      SetTcWidth(copy, w);
      last = copy;
    }
  }
}

// Here column counts from 1. Values past the table's columns or the row's cells are dropped, and
// cells past the last value keep their text.
void WriteRow(pugi::xml_node tr, int column, int columns, const std::vector<std::string>& cells) {
  auto tcs = Children(tr, "w:tc");
  for (const std::string& text : cells) {
    if (column > columns || column > int(tcs.size())) break;
    SetCellText(tcs[std::size_t(column - 1)], text);
    ++column;
  }
}

int FillTables(pugi::xml_node body, const ReportContent& content) {
  // These are pointers into content, which must stay unchanged while the tables are filled.
  std::vector<const std::vector<std::string>*> all;
  for (const auto& t : content.tables)
    for (const auto& r : t.rows) all.push_back(&r);
  // Without data rows no table is touched, not even one with a heading placeholder.
  if (all.empty()) return 0;
  // Values per row, from the heading if there is one and else from the first data row; SplitColumn
  // makes that many columns.
  const int m = content.header.empty() ? (all.empty() ? 0 : int(all.front()->size())) : int(content.header.size());
  int count = 0;
  for (auto x : body.select_nodes(".//w:tbl[not(ancestor::w:tbl)]")) {
    pugi::xml_node tbl = x.node();
    int C = int(Children(tbl.child("w:tblGrid"), "w:gridCol").size());
    auto rows = Children(tbl, "w:tr");
    // The rows were listed before any insertion and copies are not added to the list, so going
    // upwards does not meet a row that was just filled.
    for (int r = int(rows.size()); r >= 1; --r) {
      pugi::xml_node tr = rows[std::size_t(r - 1)];
      for (int c = 1; c <= C; ++c) {
        auto tcs = Children(tr, "w:tc");
        if (c > int(tcs.size())) break;
        pugi::xml_node tc = tcs[std::size_t(c - 1)];
        const std::string text = CellText(tc);
        if (text.empty()) continue;
        const RowPlaceholder ph = ParseRowPlaceholder(text);
        std::vector<const std::vector<std::string>*> place;
        // In this switch, break goes on to fill the chosen rows, while continue leaves the cell as
        // it is and tries the next one in the row.
        switch (ph.kind) {
          case RowPlaceholder::Kind::AllRows: place = all; break;
          case RowPlaceholder::Kind::Table:
            if (ph.table > int(content.tables.size())) continue;
            for (const auto& row : content.tables[std::size_t(ph.table - 1)].rows) place.push_back(&row);
            if (place.empty()) continue;  // an empty table's placeholder stays
            break;
          case RowPlaceholder::Kind::OneRow:
            if (ph.table > int(content.tables.size()) ||
                ph.row > int(content.tables[std::size_t(ph.table - 1)].rows.size()))
              continue;
            place.push_back(&content.tables[std::size_t(ph.table - 1)].rows[std::size_t(ph.row - 1)]);
            break;
          case RowPlaceholder::Kind::Heading: place.push_back(&content.header); break;
          case RowPlaceholder::Kind::None: continue;
        }
        // A placeholder in the last column makes room for its values; one further left writes into
        // the columns already there. With 2 columns, a placeholder in the second and m = 3, the
        // grid grows to 4 and values go to columns 2 to 4. Rows above then see C = 4, so a heading
        // placeholder in column 2 does not split again.
        if (c == C) {
          SplitColumn(tbl, tc, c, m);
          C = int(Children(tbl.child("w:tblGrid"), "w:gridCol").size());
        }
        pugi::xml_node first = tr;
        if (ph.kind == RowPlaceholder::Kind::AllRows || ph.kind == RowPlaceholder::Kind::Table) {
          // New rows go before the placeholder row, formatted like it, so it ends up last.
          for (std::size_t k = 1; k < place.size(); ++k) {
            // Each copy lands directly above tr, so the copies keep their order and the first is
            // the topmost: three data rows give two copies, then tr. Emptying the copies leaves
            // other text of the placeholder row in tr alone.
            pugi::xml_node copy = tbl.insert_copy_before(tr, tr);
            for (auto ctc : Children(copy, "w:tc")) SetCellText(ctc, "");
            if (k == 1) first = copy;
          }
        }
        // Data is written downwards from the topmost copy, one table row for each data row, and
        // ends at tr.
        pugi::xml_node row = first;
        for (const auto* cells : place) {
          WriteRow(row, c, C, *cells);
          row = row.next_sibling("w:tr");
        }
        ++count;
        break;  // the row now holds data; the rows above are next
      }
    }
  }
  return count;
}

// --- pictures ---

struct PictureSlot {
  pugi::xml_node container;  // wp:inline or wp:anchor
  int number = 0;
};

// Zero stands for a placeholder without a number; "{{IP3}}" gives 3. Returns false and leaves
// number alone for other titles.
bool PictureNumber(const std::string& title, int& number) {
  if (title == "{{IP}}") return number = 0, true;
  unsigned n = 0;
  char tail = 0;
  // The count is 1 only if nothing follows the match, so "{{IP3}}x" gives 2 and is refused. As
  // "{{IP3" also gives 1, the closing braces are compared separately.
  if (std::sscanf(title.c_str(), "{{IP%u}}%c", &n, &tail) == 1 && title.size() > 6 &&
      title.compare(title.size() - 2, 2, "}}") == 0)
    return number = int(n), true;
  return false;
}

void CollectSlots(pugi::xml_node root, const char* kind, std::vector<PictureSlot>& out) {
  for (auto x : root.select_nodes((std::string("//") + kind).c_str())) {
    pugi::xml_node c = x.node();
    pugi::xml_node pr = c.child("wp:docPr");
    std::string title = pr.attribute("title").value();
    // The placeholder may stand in the description instead, but that is read only when the title
    // is empty.
    if (title.empty()) title = pr.attribute("descr").value();
    int number = 0;
    if (!PictureNumber(title, number)) continue;
    // A shape or chart may carry the same title; without a picture and its a:blip there is nothing
    // to point at a new image.
    if (!c.select_node(".//pic:pic") || !c.select_node(".//a:blip")) continue;
    pugi::xml_node ext = c.child("wp:extent");
    // The extent is the box the new picture is fitted into, so a slot without a positive size is
    // passed over.
    if (std::atoll(ext.attribute("cx").value()) <= 0 || std::atoll(ext.attribute("cy").value()) <= 0) continue;
    out.push_back({c, number});
  }
}

void SetExt(pugi::xml_node n, long long cx, long long cy) {
  n.remove_attribute("cx");
  n.remove_attribute("cy");
  n.append_attribute("cx") = std::to_string(cx).c_str();
  n.append_attribute("cy") = std::to_string(cy).c_str();
}

int InsertPictures(Package& pkg, const std::string& part, pugi::xml_node root, const ReportContent& content) {
  std::vector<PictureSlot> slots;
  CollectSlots(root, "wp:inline", slots);
  CollectSlots(root, "wp:anchor", slots);
  // Numbers count only if every slot has one: "{{IP2}}" and "{{IP1}}" take the second and first
  // picture. A single "{{IP}}" among them makes all slots go by position, inline ones before
  // anchored ones.
  const bool numbered = !slots.empty() &&
                        std::all_of(slots.begin(), slots.end(), [](const PictureSlot& s) { return s.number >= 1; });
  int count = 0;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const std::size_t index = numbered ? std::size_t(slots[k].number - 1) : k;
    // A slot with no usable picture keeps its placeholder and is not counted.
    if (index >= content.pictures.size()) continue;
    const ReportPicture& pic = content.pictures[index];
    if (pic.width <= 0 || pic.height <= 0 || pic.png.empty()) continue;
    const std::string media = NewMediaName(pkg, "word/media", "report");
    pkg.Put(media, pic.png);
    // Cutting the first folder turns "word/media/x.png" into "media/x.png", as a relationship
    // target is relative to the folder of its part, here one in word/.
    const std::string id = AddRelationship(pkg, part, kImageRelType, media.substr(media.find('/') + 1));
    pugi::xml_node c = slots[k].container;
    pugi::xml_node ext = c.child("wp:extent");
    long long cx = 0, cy = 0;
    FitInside(std::atoll(ext.attribute("cx").value()), std::atoll(ext.attribute("cy").value()), pic.width, pic.height,
              cx, cy);
    // The size is held twice, in the frame and in the picture's own shape, and both have to agree.
    SetExt(ext, cx, cy);
    if (auto x = c.select_node(".//pic:spPr/a:xfrm/a:ext")) SetExt(x.node(), cx, cy);
    pugi::xml_node blip = c.select_node(".//a:blip").node();
    // A leftover link could still lead to the template's picture, so it goes along with the old
    // embedded one.
    blip.remove_attribute("r:link");
    blip.remove_attribute("r:embed");
    blip.append_attribute("r:embed") = id.c_str();
    pugi::xml_node pr = c.child("wp:docPr");
    // Otherwise the placeholder would remain as the picture's alternative text, and filling the
    // result again would take it for a slot.
    pr.remove_attribute("title");
    pr.remove_attribute("descr");
    ++count;
  }
  return count;
}

}  // namespace

// Text in the body, headers and footers is replaced first, then pictures and tables in the main
// part alone. The three steps on the main part edit one parsed document, which is saved once at
// the end.
FillResult FillWordReport(Package& pkg, const ReportContent& content) {
  FillResult res;
  std::string main = RelationshipOfType(pkg, "", "/officeDocument");
  if (main.empty() || !pkg.Has(main)) {
    res.error = "the file holds no Word document";
    return res;
  }
  pugi::xml_document doc;
  if (!LoadXmlPart(pkg, main, doc, res.error)) return res;
  if (!doc.child("w:document").child("w:body")) {
    res.error = "the file holds no Word document";
    return res;
  }
  // Headers and footers are read first, so a damaged one refuses the template before anything changes.
  std::vector<std::pair<std::string, pugi::xml_document>> others;
  {
    pugi::xml_document rels;
    std::string err;
    // A main part without readable relationships just means no headers or footers here, so this
    // error is kept apart from the result.
    if (LoadXmlPart(pkg, RelsPartName(main), rels, err))
      for (auto r : rels.child("Relationships").children("Relationship")) {
        const std::string type = r.attribute("Type").value();
        if (type.size() < 7) continue;
        const bool hf = type.ends_with("/header") || type.ends_with("/footer");
        if (!hf || std::string(r.attribute("TargetMode").value()) == "External") continue;
        const std::string name = ResolvePartName(main, r.attribute("Target").value());
        others.emplace_back(name, pugi::xml_document());
        if (!LoadXmlPart(pkg, name, others.back().second, res.error)) return res;
      }
  }
  Package before = pkg;
  res.placeholders += ReplaceInPart(doc, content);
  for (auto& [name, d] : others) {
    const int n = ReplaceInPart(d, content);
    if (n) SaveXmlPart(pkg, name, d);
    res.placeholders += n;
  }
  res.placeholders += InsertPictures(pkg, main, doc, content);
  // Cells are read after the text pass, so a row placeholder is looked for in text that has
  // already been replaced.
  res.placeholders += FillTables(doc.child("w:document").child("w:body"), content);
  if (res.placeholders) {
    // Added pictures are PNG parts, and a package must declare a content type for its parts.
    EnsurePngContentType(pkg);
    SaveXmlPart(pkg, main, doc);
  } else {
    // With nothing replaced the package goes back to its earlier state, and the result is still ok
    // with a count of zero.
    pkg = before;
  }
  res.ok = true;
  return res;
}

}  // namespace koffice
