// Workbook templates: text placeholders in the cells of the active sheet, measurement rows at
// whole-cell placeholders of the first sheet (rows inserted below keep the placeholder row's
// formats), pictures in place of titled placeholder pictures.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <vector>

#include "platform/office/report.h"
#include "platform/office/xml_parts.h"

namespace koffice {
namespace {

// Where the row placeholders are looked for: the first 128 rows, columns A to Z.
constexpr int kScanRows = 128;
constexpr int kScanColumns = 26;

struct CellRef {
  int col = -1;  // 0-based
  int row = 0;   // 1-based
};

// "AB12" gives column 1 * 26 + 2 - 1 = 27 and row 12. Lower-case letters, "$" and anything after
// the digits are refused, and so is row 0.
bool ParseRef(const std::string& s, CellRef& out) {
  std::size_t i = 0;
  int col = 0;
  while (i < s.size() && std::isupper(static_cast<unsigned char>(s[i]))) col = col * 26 + (s[i++] - 'A' + 1);
  if (col == 0 || i == s.size()) return false;
  int row = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    row = row * 10 + (s[i] - '0');
  }
  out = {col - 1, row};
  return row > 0;
}

std::string Ref(int col, int row) { return ColumnName(col) + std::to_string(row); }

// An existing attribute is overwritten, because append_attribute would add a second one of the
// same name.
void SetAttr(pugi::xml_node n, const char* name, const std::string& v) {
  if (auto a = n.attribute(name)) a.set_value(v.c_str());
  else n.append_attribute(name) = v.c_str();
}

// Moves references at or below row `from` down by d rows: "B7", "$B$7", "A1:C9", lists "A1 B2:C3".
std::string ShiftRefs(const std::string& text, int from, int d, bool formula) {
  std::string out;
  std::size_t i = 0;
  bool inString = false;
  while (i < text.size()) {
    const char ch = text[i];
    // Quoted text in a formula is copied unchanged. A doubled quote inside it flips the flag
    // twice, so the scan is still inside the string afterwards.
    if (formula && ch == '"') {
      inString = !inString;
      out += ch;
      ++i;
      continue;
    }
    // A reference cannot start in the middle of a longer name: the B2 of "TAB_B2" follows an
    // underscore and stays as it is.
    const bool boundary = i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_' ||
                                      text[i - 1] == '!' || text[i - 1] == '.' || text[i - 1] == '\'');
    if (!inString && boundary && (ch == '$' || std::isupper(static_cast<unsigned char>(ch)))) {
      std::size_t j = i;
      if (text[j] == '$') ++j;
      std::size_t letters = j;
      while (j < text.size() && std::isupper(static_cast<unsigned char>(text[j]))) ++j;
      const std::size_t nLetters = j - letters;
      std::size_t dollar = j;
      if (j < text.size() && text[j] == '$') ++j;
      std::size_t digits = j;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      // What follows the digits decides too: in "LOG10(" the bracket shows that LOG10 is a
      // function and not a cell.
      const bool after = j < text.size() &&
                         (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '(' || text[j] == '_');
      if (nLetters >= 1 && nLetters <= 3 && j > digits && !after) {
        int row = std::atoi(text.substr(digits, j - digits).c_str());
        // Each corner of a range is moved by itself, so a range across the inserted rows grows:
        // with from = 5 and d = 2, "A1:C9" becomes "A1:C11". The dollar signs are kept by copying
        // everything before the digits.
        if (row >= from) row += d;
        out += text.substr(i, digits - i) + std::to_string(row);
        (void)dollar;
        i = j;
        continue;
      }
      out.append(text, i, std::max<std::size_t>(1, j - i));
      i += std::max<std::size_t>(1, j - i);
      continue;
    }
    out += ch;
    ++i;
  }
  return out;
}

// One worksheet, parsed. The data node is a handle into doc and lives no longer than it; edits
// reach the package only when the document is saved. Row and Cell expect rows and cells in
// ascending order, each with its "r" attribute, which Load fills in where it is missing.
class Sheet {
 public:
  std::string part;
  pugi::xml_document doc;
  pugi::xml_node data;

  bool Load(const Package& pkg, const std::string& name, std::string& error) {
    part = name;
    if (!LoadXmlPart(pkg, name, doc, error)) return false;
    data = doc.child("worksheet").child("sheetData");
    if (!data) {
      error = "the worksheet " + name + " has no cells";
      return false;
    }
    // Rows and cells without a reference take the next position.
    int r = 0;
    for (auto row : data.children("row")) {
      if (row.attribute("r")) r = std::atoi(row.attribute("r").value());
      else SetAttr(row, "r", std::to_string(++r));
      // Starting at -1 makes the first cell without a reference column A; after a cell in column C
      // the next one becomes D.
      int c = -1;
      for (auto cell : row.children("c")) {
        CellRef ref;
        if (ParseRef(cell.attribute("r").value(), ref)) c = ref.col;
        else SetAttr(cell, "r", Ref(++c, r));
      }
    }
    return true;
  }

  // The search ends at the first higher row number, and a new row goes in before that row, which
  // keeps the ascending order. Without create, a missing row gives a null node.
  pugi::xml_node Row(int r, bool create) {
    pugi::xml_node before;
    for (auto row : data.children("row")) {
      const int rr = std::atoi(row.attribute("r").value());
      if (rr == r) return row;
      if (rr > r) {
        before = row;
        break;
      }
    }
    if (!create) return {};
    pugi::xml_node row = before ? data.insert_child_before("row", before) : data.append_child("row");
    row.append_attribute("r") = std::to_string(r).c_str();
    return row;
  }

  // Works as Row does, one level down; with create, the row is made as well when it is missing.
  pugi::xml_node Cell(int col, int r, bool create) {
    pugi::xml_node row = Row(r, create);
    if (!row) return {};
    pugi::xml_node before;
    for (auto c : row.children("c")) {
      CellRef ref;
      ParseRef(c.attribute("r").value(), ref);
      if (ref.col == col) return c;
      if (ref.col > col) {
        before = c;
        break;
      }
    }
    if (!create) return {};
    pugi::xml_node c = before ? row.insert_child_before("c", before) : row.append_child("c");
    c.append_attribute("r") = Ref(col, r).c_str();
    // A new cell in a formatted row takes the row's format.
    if (row.attribute("s") && std::string(row.attribute("customFormat").value()) == "1")
      c.append_attribute("s") = row.attribute("s").value();
    return c;
  }
};

// Formula results of type "str" are not counted, so a formula that yields a placeholder is left
// alone.
bool IsStringCell(pugi::xml_node c) {
  const std::string t = c.attribute("t").value();
  return t == "s" || t == "inlineStr";
}

// Takes a shared string item as well as an inline one, since both hold either a plain text or
// rich-text runs. The runs are joined and their formatting is dropped.
std::string InlineText(pugi::xml_node is) {
  std::string s;
  if (auto t = is.child("t")) s += t.text().get();
  for (auto r : is.children("r")) s += r.child("t").text().get();
  return s;
}

// A shared string cell holds a 0-based index into sst; an index outside the list reads as an empty
// text.
std::string CellString(pugi::xml_node c, const std::vector<std::string>& sst) {
  const std::string t = c.attribute("t").value();
  if (t == "s") {
    const long i = std::atol(c.child("v").text().get());
    return i >= 0 && std::size_t(i) < sst.size() ? sst[std::size_t(i)] : std::string();
  }
  if (t == "inlineStr") return InlineText(c.child("is"));
  return {};
}

// A cell's new value as the spreadsheet takes a typed-in text: a plain number becomes a number,
// anything else a text (never a formula); an empty text empties the cell, its format stays.
void SetCellValue(pugi::xml_node c, const std::string& text) {
  // All earlier content has to go, the type included: with t="s" left behind, a new value 12 would
  // be read as shared string number 12.
  c.remove_child("v");
  c.remove_child("is");
  c.remove_child("f");
  c.remove_attribute("t");
  if (text.empty()) return;
  if (IsPlainNumber(text)) {
    c.append_child("v").append_child(pugi::node_pcdata).set_value(text.c_str());
    return;
  }
  c.append_attribute("t") = "inlineStr";
  pugi::xml_node t = c.append_child("is").append_child("t");
  // Without this attribute, leading and trailing spaces of the text could be lost on reading.
  t.append_attribute("xml:space") = "preserve";
  t.append_child(pugi::node_pcdata).set_value(text.c_str());
}

// The first text replaces the placeholder's own cell and the others go to its right. An empty text
// clears its cell, while cells beyond the last text are not touched.
void WriteCells(Sheet& sheet, int col, int row, const std::vector<std::string>& cells) {
  for (std::size_t k = 0; k < cells.size(); ++k) SetCellValue(sheet.Cell(col + int(k), row, true), cells[k]);
}

// What LoadWorkbook reads once for the whole run. The shared strings are only read: changed cells
// get inline texts, so other cells that use the same string keep it.
struct Workbook {
  std::string part;
  std::vector<std::string> sheets;  // parts in the workbook's order
  int active = 0;
  std::vector<std::string> sst;
};

// The anchors of the pictures on a sheet's drawing whose title (else description) is a picture
// placeholder.
struct PictureSlot {
  // A handle into the drawing's document, so a slot is usable only while that document is loaded.
  // Number 0 stands for a placeholder without a number; cx and cy are the size of the box to fill.
  pugi::xml_node anchor;
  int number = 0;
  long long cx = 0, cy = 0;
};

bool PictureNumber(const std::string& title, int& number) {
  if (title == "{{IP}}") return number = 0, true;
  unsigned n = 0;
  char tail = 0;
  // The result 1 alone does not prove the closing braces, since "{{IP3" gives it too, so they are
  // compared separately. With a character after them, as in "{{IP3}}x", the result is 2.
  if (std::sscanf(title.c_str(), "{{IP%u}}%c", &n, &tail) == 1 && title.size() > 6 &&
      title.compare(title.size() - 2, 2, "}}") == 0)
    return number = int(n), true;
  return false;
}

void SetExt(pugi::xml_node n, long long cx, long long cy) {
  SetAttr(n, "cx", std::to_string(cx));
  SetAttr(n, "cy", std::to_string(cy));
}

// Fills one workbook. Parts are written into the package as the steps go, and undoing them is left
// to FillExcelReport. Run serves for one call per object, because LoadWorkbook appends to wb_
// without clearing it.
class Filler {
 public:
  Filler(Package& pkg, const ReportContent& content) : pkg_(pkg), content_(content) {}

  FillResult Run() {
    FillResult res;
    if (!LoadWorkbook(res.error)) return res;
    Sheet active, first;
    if (!active.Load(pkg_, wb_.sheets[std::size_t(wb_.active)], res.error)) return res;
    // When the active sheet is also the first, both steps must share one document: of two separate
    // copies, the one saved last would wipe out the other's changes.
    const bool same = wb_.active == 0;
    if (!same && !first.Load(pkg_, wb_.sheets[0], res.error)) return res;
    Sheet& one = same ? active : first;

    // Texts are replaced before the measurement rows go in, so braces inside a measured value are
    // not taken for a text placeholder.
    for (auto row : active.data.children("row"))
      for (auto c : row.children("c")) {
        if (!IsStringCell(c)) continue;
        const std::string text = CellString(c, wb_.sst);
        if (text.find("{{") == std::string::npos) continue;
        int n = 0;
        const std::string out = ReplaceTextPlaceholders(text, content_, &n);
        // Only cells with a replacement are rewritten; the others keep their shared string and its
        // rich text. A cell whose whole text becomes "12.5" turns into a number.
        if (n) SetCellValue(c, out), res.placeholders += n;
      }
    // InsertPictures saves the drawing before FillRows loads it again to move the anchors, so the
    // new pictures move along with the rows.
    res.placeholders += InsertPictures(one);
    std::size_t total = 0;
    for (const auto& t : content_.tables) total += t.rows.size();
    // Without a single measurement row this pass is skipped as a whole, headings included.
    if (total) res.placeholders += FillRows(one);
    // With one shared sheet, first was not loaded and must not be saved.
    if (!same) SaveXmlPart(pkg_, first.part, first.doc);
    SaveXmlPart(pkg_, active.part, active.doc);
    res.ok = true;
    return res;
  }

 private:
  bool LoadWorkbook(std::string& error) {
    wb_.part = RelationshipOfType(pkg_, "", "/officeDocument");
    pugi::xml_document doc;
    if (wb_.part.empty() || !LoadXmlPart(pkg_, wb_.part, doc, error) || !doc.child("workbook")) {
      // A load failure keeps the message it came with; a missing part or another root element gets
      // this general one.
      if (error.empty() || wb_.part.empty()) error = "the file holds no workbook";
      return false;
    }
    for (auto s : doc.child("workbook").child("sheets").children("sheet")) {
      const std::string target = RelationshipTarget(pkg_, wb_.part, s.attribute("r:id").value());
      // Skipping such a sheet would shift the list against activeTab, which counts the sheets in
      // workbook order, so the template is refused.
      if (target.empty() || !pkg_.Has(target)) {
        error = "the workbook names a sheet it does not hold";
        return false;
      }
      wb_.sheets.push_back(target);
    }
    if (wb_.sheets.empty()) {
      error = "the workbook has no sheet";
      return false;
    }
    // A missing activeTab reads as 0, the first sheet, and so does one outside the list.
    wb_.active =
        std::atoi(doc.child("workbook").child("bookViews").child("workbookView").attribute("activeTab").value());
    if (wb_.active < 0 || wb_.active >= int(wb_.sheets.size())) wb_.active = 0;
    const std::string sstPart = RelationshipOfType(pkg_, wb_.part, "/sharedStrings");
    if (!sstPart.empty() && pkg_.Has(sstPart)) {
      pugi::xml_document sst;
      if (!LoadXmlPart(pkg_, sstPart, sst, error)) return false;
      // Every item gets an entry, even an empty one, because cells refer to the strings by
      // position.
      for (auto si : sst.child("sst").children("si")) wb_.sst.push_back(InlineText(si));
    }
    return true;
  }

  std::vector<std::vector<std::string>> AllRows() const {
    std::vector<std::vector<std::string>> all;
    for (const auto& t : content_.tables) all.insert(all.end(), t.rows.begin(), t.rows.end());
    return all;
  }

  int FillRows(Sheet& sheet) {
    int count = 0;
    // Going from the bottom up keeps the numbers of the rows still to be visited, since an
    // expansion moves only its own row and those below. It also means that inserted rows are not
    // scanned for placeholders again.
    for (int row = kScanRows; row >= 1; --row) {
      for (int col = 0; col < kScanColumns; ++col) {
        pugi::xml_node c = sheet.Cell(col, row, false);
        if (!c || !IsStringCell(c)) continue;
        const RowPlaceholder ph = ParseRowPlaceholder(CellString(c, wb_.sst));
        const auto tables = content_.tables.size();
        // A heading does not end the scan of its row: the columns to its right are still looked
        // at, now with the header texts in them.
        if (ph.kind == RowPlaceholder::Kind::Heading) {
          WriteCells(sheet, col, row, content_.header);
          ++count;
        } else if (ph.kind == RowPlaceholder::Kind::OneRow) {
          // A table or row that the content lacks leaves its placeholder standing, and the scan
          // goes on to the right.
          if (ph.table > int(tables) || ph.row > int(content_.tables[std::size_t(ph.table - 1)].rows.size())) continue;
          WriteCells(sheet, col, row, content_.tables[std::size_t(ph.table - 1)].rows[std::size_t(ph.row - 1)]);
          ++count;
          // The row now holds measured values, which must not be read as placeholders, so the scan
          // leaves it.
          break;
        } else if (ph.kind == RowPlaceholder::Kind::Table || ph.kind == RowPlaceholder::Kind::AllRows) {
          if (ph.kind == RowPlaceholder::Kind::Table && ph.table > int(tables)) continue;
          const auto rows = ph.kind == RowPlaceholder::Kind::AllRows ? AllRows()
                                                                     : content_.tables[std::size_t(ph.table - 1)].rows;
          // An empty table inserts nothing and leaves its placeholder in the cell.
          if (rows.empty()) continue;
          // The room is made first. For 3 rows at row 10, the template row moves to 12 and empty
          // copies take 10 and 11; the loop then writes 10 to 12, replacing the placeholder in the
          // first column.
          ExpandTemplateRow(sheet, row, int(rows.size()));
          for (std::size_t k = 0; k < rows.size(); ++k) WriteCells(sheet, col, row + int(k), rows[k]);
          ++count;
          break;
        }
      }
    }
    return count;
  }

  // count - 1 rows formatted like the template row go in above it; everything from it down moves.
  void ExpandTemplateRow(Sheet& sheet, int row, int count) {
    // A single row fits into the template row itself, so nothing needs to move.
    if (count <= 1) return;
    const int d = count - 1;
    pugi::xml_node tmpl = sheet.Row(row, true);
    // The old rows are renumbered before the copies go in, which frees the numbers row to row + d
    // - 1 for them.
    for (auto r : sheet.data.children("row")) {
      const int rr = std::atoi(r.attribute("r").value());
      if (rr < row) continue;
      SetAttr(r, "r", std::to_string(rr + d));
      for (auto c : r.children("c")) {
        CellRef ref;
        if (ParseRef(c.attribute("r").value(), ref)) SetAttr(c, "r", Ref(ref.col, ref.row + d));
      }
    }
    // Formulas are adjusted in all rows, because one above the template row may refer to cells
    // below it. The "ref" attribute is the range that a shared or array formula covers.
    for (auto r : sheet.data.children("row"))
      for (auto c : r.children("c"))
        if (auto f = c.child("f")) {
          f.text().set(ShiftRefs(f.text().get(), row, d, true).c_str());
          if (f.attribute("ref")) SetAttr(f, "ref", ShiftRefs(f.attribute("ref").value(), row, d, false));
        }
    for (int k = 0; k < d; ++k) {
      // Each copy goes directly before the template row, so they end up in ascending order. They
      // bring along the row's height and the cells' formats, while SetCellValue with an empty text
      // removes values and formulas.
      pugi::xml_node copy = sheet.data.insert_copy_before(tmpl, tmpl);
      SetAttr(copy, "r", std::to_string(row + k));
      for (auto c : copy.children("c")) {
        CellRef ref;
        ParseRef(c.attribute("r").value(), ref);
        SetAttr(c, "r", Ref(ref.col, row + k));
        SetCellValue(c, "");
      }
    }
    pugi::xml_node ws = sheet.doc.child("worksheet");
    // These elements are optional in a worksheet, so a missing node or attribute is passed over.
    auto shiftAttr = [&](pugi::xml_node n, const char* a) {
      if (n && n.attribute(a)) SetAttr(n, a, ShiftRefs(n.attribute(a).value(), row, d, false));
    };
    shiftAttr(ws.child("dimension"), "ref");
    for (auto m : ws.child("mergeCells").children("mergeCell")) shiftAttr(m, "ref");
    for (auto cf : ws.children("conditionalFormatting")) shiftAttr(cf, "sqref");
    for (auto dv : ws.child("dataValidations").children("dataValidation")) shiftAttr(dv, "sqref");
    for (auto h : ws.child("hyperlinks").children("hyperlink")) shiftAttr(h, "ref");
    if (auto af = ws.child("autoFilter")) shiftAttr(af, "ref");
    // The calculation chain names cells by position; the spreadsheet rebuilds it when it is missing.
    const std::string chain = RelationshipOfType(pkg_, wb_.part, "/calcChain");
    if (!chain.empty() && pkg_.Has(chain)) DropPart(chain);
    // Pictures anchored at or below the row move with it.
    const std::string drawing = DrawingOf(sheet);
    if (drawing.empty()) return;
    pugi::xml_document dd;
    std::string err;
    if (!LoadXmlPart(pkg_, drawing, dd, err)) return;
    for (auto anchor : dd.document_element().children())
      for (const char* end : {"xdr:from", "xdr:to"})
        if (auto r = anchor.child(end).child("xdr:row")) {
          // Drawing anchors count rows from 0: template row 10 is 9 here, and with d = 2 a picture
          // anchored there moves to 11. Both ends are tested separately, so a picture that starts
          // above the row and ends below it is stretched.
          const int zr = std::atoi(r.text().get());
          if (zr >= row - 1) r.text().set(std::to_string(zr + d).c_str());
        }
    SaveXmlPart(pkg_, drawing, dd);
  }

  // A part is known in three places: the package, the workbook's relationships and the content
  // type list. All three are cleared, or an entry would name a part that is gone.
  void DropPart(const std::string& part) {
    pkg_.Remove(part);
    pugi::xml_document rels;
    std::string err;
    const std::string relsName = RelsPartName(wb_.part);
    if (LoadXmlPart(pkg_, relsName, rels, err)) {
      for (auto r : rels.child("Relationships").children("Relationship"))
        if (ResolvePartName(wb_.part, r.attribute("Target").value()) == part) {
          // The loop must end here, because its iterator stands on the node just removed.
          rels.child("Relationships").remove_child(r);
          break;
        }
      SaveXmlPart(pkg_, relsName, rels);
    }
    pugi::xml_document ct;
    if (LoadXmlPart(pkg_, "[Content_Types].xml", ct, err)) {
      for (auto o : ct.child("Types").children("Override"))
        if (std::string(o.attribute("PartName").value()) == "/" + part) {
          ct.child("Types").remove_child(o);
          break;
        }
      SaveXmlPart(pkg_, "[Content_Types].xml", ct);
    }
  }

  std::string DrawingOf(Sheet& sheet) {
    pugi::xml_node d = sheet.doc.child("worksheet").child("drawing");
    if (!d) return {};
    const std::string part = RelationshipTarget(pkg_, sheet.part, d.attribute("r:id").value());
    return pkg_.Has(part) ? part : std::string();
  }

  // Works in two passes, because the way pictures are assigned depends on all slots together. A
  // missing or unreadable drawing counts as no pictures filled and does not fail the report.
  int InsertPictures(Sheet& sheet) {
    const std::string drawing = DrawingOf(sheet);
    if (drawing.empty() || content_.pictures.empty()) return 0;
    pugi::xml_document dd;
    std::string err;
    if (!LoadXmlPart(pkg_, drawing, dd, err)) return 0;
    std::vector<PictureSlot> slots;
    for (auto anchor : dd.document_element().children()) {
      const std::string kind = anchor.name();
      if (kind != "xdr:twoCellAnchor" && kind != "xdr:oneCellAnchor" && kind != "xdr:absoluteAnchor") continue;
      pugi::xml_node pic = anchor.child("xdr:pic");
      if (!pic) continue;
      pugi::xml_node pr = pic.child("xdr:nvPicPr").child("xdr:cNvPr");
      std::string title = pr.attribute("title").value();
      if (title.empty()) title = pr.attribute("descr").value();
      PictureSlot s{anchor};
      // The second pass uses the blip without a check, so a picture without one must not become a
      // slot.
      if (!PictureNumber(title, s.number) || !pic.select_node(".//a:blip")) continue;
      // The picture's own size comes first, then the anchor's. Without a positive size there is no
      // box to fit into, and the slot is dropped.
      pugi::xml_node ext = pic.child("xdr:spPr").child("a:xfrm").child("a:ext");
      if (!ext) ext = anchor.child("xdr:ext");
      s.cx = std::atoll(ext.attribute("cx").value());
      s.cy = std::atoll(ext.attribute("cy").value());
      if (s.cx > 0 && s.cy > 0) slots.push_back(s);
    }
    // Numbers count only if every slot has one from 1 up. "{{IP2}}" and "{{IP1}}" take pictures 2
    // and 1, but "{{IP2}}" and "{{IP}}" take pictures 1 and 2, in drawing order.
    const bool numbered = !slots.empty() &&
                          std::all_of(slots.begin(), slots.end(), [](const PictureSlot& s) { return s.number >= 1; });
    int count = 0;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      const std::size_t index = numbered ? std::size_t(slots[k].number - 1) : k;
      // A slot without a matching picture keeps its placeholder picture and title.
      if (index >= content_.pictures.size()) continue;
      const ReportPicture& p = content_.pictures[index];
      if (p.width <= 0 || p.height <= 0 || p.png.empty()) continue;
      // The picture becomes a new part; the old image is not overwritten, since other pictures may
      // use it too.
      const std::string media = NewMediaName(pkg_, "xl/media", "report");
      pkg_.Put(media, p.png);
      const std::string id =
          AddRelationship(pkg_, drawing, kImageRelType, "../media/" + media.substr(media.rfind('/') + 1));
      long long cx = 0, cy = 0;
      FitInside(slots[k].cx, slots[k].cy, p.width, p.height, cx, cy);
      pugi::xml_node anchor = slots[k].anchor;
      pugi::xml_node pic = anchor.child("xdr:pic");
      pugi::xml_node blip = pic.select_node(".//a:blip").node();
      // A link to an outside image file would compete with the embedded picture set next.
      blip.remove_attribute("r:link");
      SetAttr(blip, "r:embed", id);
      if (auto ext = pic.child("xdr:spPr").child("a:xfrm").child("a:ext")) SetExt(ext, cx, cy);
      // A picture between two cells would stretch with them: it keeps its corner and gets its size.
      if (std::string(anchor.name()) == "xdr:twoCellAnchor") {
        anchor.set_name("xdr:oneCellAnchor");
        anchor.remove_attribute("editAs");
        anchor.remove_child("xdr:to");
        // The format wants the size directly after the "from" corner, hence the insertion at that
        // place.
        SetExt(anchor.insert_child_after("xdr:ext", anchor.child("xdr:from")), cx, cy);
      } else if (auto ext = anchor.child("xdr:ext")) {
        SetExt(ext, cx, cy);
      }
      pugi::xml_node pr = pic.child("xdr:nvPicPr").child("xdr:cNvPr");
      // Title and description held the placeholder; with them gone, the filled picture is no
      // longer taken for a slot.
      pr.remove_attribute("title");
      pr.remove_attribute("descr");
      ++count;
    }
    if (count) {
      EnsurePngContentType(pkg_);
      SaveXmlPart(pkg_, drawing, dd);
    }
    return count;
  }

  Package& pkg_;
  const ReportContent& content_;
  Workbook wb_;
};

}  // namespace

// The run changes the package step by step, so a copy is kept to go back to. It is also restored
// when nothing was filled: the result is then ok with a count of 0, and the parts are not replaced
// by their rewritten XML.
FillResult FillExcelReport(Package& pkg, const ReportContent& content) {
  Package before = pkg;
  FillResult r = Filler(pkg, content).Run();
  if (!r.ok || r.placeholders == 0) pkg = before;
  return r;
}

}  // namespace koffice
