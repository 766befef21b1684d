// The browser's texts without a server: dates typed as searches, find patterns, the WHERE clause of
// every column kind (values bound, never spliced), pages and the shown cell texts.
#include <gtest/gtest.h>

#include "database/db_browser.h"
#include "database/db_ui.h"
#include "platform/base/text.h"

using namespace kdb;

namespace {

// Collects the browser's warnings for as long as the object lives. The installed callback holds
// this object's address, so the destructor replaces the hooks, and the object must stay where it
// was built.
struct Warnings {
  std::vector<std::u16string> texts;
  Warnings() {
    DbUi ui;
    ui.warning = [this](std::u16string_view t) { texts.emplace_back(t); };
    ui.translate = [](std::u16string_view) { return std::u16string(); };
    SetDbUi(std::move(ui));
  }
  ~Warnings() { SetDbUi({}); }
};

// Puts a bar between the texts, so a from and to pair reads as one expected string. An empty list
// gives an empty string, which the date cases use for refused input.
std::string join(const std::vector<std::u16string>& v) {
  std::string s;
  for (auto& t : v) s += (s.empty() ? "" : "|") + kbase::u16_to_utf8(t);
  return s;
}

// The built-in columns come first and the seven test columns follow, one for each searchable type
// under test. Searches and sort orders refer to these columns by fieldName.
std::vector<DbColumn> model() {
  std::vector<DbColumn> c;
  AddBuiltInDbColumns(c);
  auto add = [&](std::int16_t type, const char16_t* name) {
    DbColumn d;
    d.type = type;
    d.fieldName = name;
    d.visible = true;
    c.push_back(d);
  };
  add(kDbTypeText, u"Note");
  add(kDbTypeSmallInt, u"Small");
  add(kDbTypeInt, u"Pieces");
  add(kDbTypeBigInt, u"Big");
  add(kDbTypeFloat, u"Weight");
  add(kDbTypeTimestamp, u"Taken");
  add(kDbTypeDate, u"Day");
  return c;
}

// Strings get quotes and numbers do not, so the expected text also shows which type was bound: '5'
// would be a string, 5 an integer. Doubles print with six decimals, as in 2.500000.
std::string param_text(const DbParam& p) {
  if (auto s = std::get_if<std::u16string>(&p)) return "'" + kbase::u16_to_utf8(*s) + "'";
  if (auto i = std::get_if<long long>(&p)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&p)) return std::to_string(*d);
  return "?";
}

}  // namespace

// A partly typed date widens to the whole span it names: a year, month, day, hour or minute gives
// its first and last second. A text exact to the type's own unit gives a single value, such as a
// full day for a date column. The February cases check leap years: 1900 ends on the 28th, 2000 on
// the 29th.
TEST(DbBrowserText, DateSearchTexts) {
  struct Case {
    const char16_t* text;
    int type, format;
    const char* want;
  } cases[] = {
      {u"2024-3-5", kDbTypeTimestamp, 0, "2024-03-05 00:00:00|2024-03-05 23:59:59"},
      {u"2024-3", kDbTypeTimestamp, 0, "2024-03-01 00:00:00|2024-03-31 23:59:59"},
      {u"2024", kDbTypeTimestamp, 0, "2024-01-01 00:00:00|2024-12-31 23:59:59"},
      {u"24-2", kDbTypeTimestamp, 0, "2024-02-01 00:00:00|2024-02-29 23:59:59"},
      {u"1900-2", kDbTypeDate, 0, "1900-02-01|1900-02-28"},
      {u"2000-2", kDbTypeDate, 0, "2000-02-01|2000-02-29"},
      {u"2024-3-5 10", kDbTypeTimestamp, 0, "2024-03-05 10:00:00|2024-03-05 10:59:59"},
      {u"2024-3-5 10:30", kDbTypeTimestamp, 0, "2024-03-05 10:30:00|2024-03-05 10:30:59"},
      {u"2024-3-5 10:30:15", kDbTypeTimestamp, 0, "2024-03-05 10:30:15"},
      {u"3/5/2024", kDbTypeDate, 4, "2024-03-05"},
      {u"2024/3", kDbTypeDate, 4, "2024-03-01|2024-03-31"},
      {u"2024-03 10:00", kDbTypeTimestamp, 0, ""},  // a month with a time
      {u"2024-3-5 10:xx", kDbTypeTimestamp, 0, ""},
      {u"2024-3-5 10:30", kDbTypeDate, 0, ""},  // dates read no time
      {u"1-2-3-4", kDbTypeDate, 0, ""},
      {u"2024-x", kDbTypeDate, 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(join(DateSearchTexts(c.text, c.type, c.format)), c.want) << kbase::u16_to_utf8(c.text);
}

// In normal mode a star becomes the SQL wildcard %, while typed %, _, [ and the slash itself are
// prefixed with a slash. SQL LIKE mode passes the text through unchanged.
TEST(DbBrowserText, FindPatterns) {
  struct Case {
    const char16_t* typed;
    int mode;
    const char16_t* want;
    bool escape;
  } cases[] = {
      {u"50%", kDbSearchNormal, u"50/%", true},       {u"*abc*", kDbSearchNormal, u"%abc%", false},
      {u"a_b/c", kDbSearchNormal, u"a/_b//c", true},  {u"[x]", kDbSearchNormal, u"/[x]", true},
      {u"x\\'", kDbSearchNormal, u"x\\'", true},  // the backslash goes literal through ESCAPE '/'
      {u"O'Neil", kDbSearchNormal, u"O'Neil", false}, {u"a_b%", kDbSearchSqlLike, u"a_b%", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected flag, so PrepareFindText has to set it in both
    // directions and cannot pass by leaving it alone.
    bool escape = !c.escape;
    EXPECT_EQ(PrepareFindText(c.typed, c.mode, escape), c.want) << kbase::u16_to_utf8(c.typed);
    EXPECT_EQ(escape, c.escape) << kbase::u16_to_utf8(c.typed);
  }
}

// Two values form a range whichever way round they are typed: 9,5 binds 5 and 9, and 7;7 collapses
// to one equality. Refused texts yield no clause at all, so a bad search cannot turn into an
// unfiltered one.
TEST(DbBrowserText, WhereClauses) {
  Warnings w;
  const auto cols = model();
  struct Case {
    const char16_t* field;
    const char16_t* text;
    bool escape;
    const char* want;  // the clause after the date range, with its parameters; empty when refused
  } cases[] = {
      {u"Note", u"O'Neil", false, "\"Note\" LIKE ? ['O'Neil']"},
      {u"Note", u"50/%", true, "\"Note\" LIKE ? ESCAPE '/' ['50/%']"},
      {u"Pieces", u"5", false, "\"Pieces\" = ? [5]"},
      {u"Pieces", u"9,5", false, "\"Pieces\" >= ? AND \"Pieces\" <= ? [5,9]"},
      {u"Pieces", u"7;7", false, "\"Pieces\" = ? [7]"},
      {u"Pieces", u">5", false, "\"Pieces\" > ? [5]"},
      {u"Pieces", u">5;<9", false, "\"Pieces\" > ? AND \"Pieces\" < ? [5,9]"},
      {u"Big", u"70000", false, "\"Big\" = ? [70000]"},
      {u"Weight", u"2.5;1e1", false, "\"Weight\" >= ? AND \"Weight\" <= ? [2.500000,10.000000]"},
      {u"Taken", u"2024-3-5", false,
       "\"Taken\" BETWEEN TO_TIMESTAMP(?, 'YYYY-MM-DD HH24:MI:SS') AND TO_TIMESTAMP(?, 'YYYY-MM-DD HH24:MI:SS') "
       "['2024-03-05 00:00:00','2024-03-05 23:59:59']"},
      {u"Day", u"2024-3-5", false, "\"Day\" = TO_DATE(?, 'YYYY-MM-DD') ['2024-03-05']"},
      {u"Gone", u"5", false, "[]"},  // a column deleted meanwhile: the date range alone
      {u"Small", u"70000", false, ""},
      {u"Pieces", u"2.5", false, ""},
      {u"Weight", u"2.5;x", false, ""},
      {u"Pieces", u"2.5;x", false, ""},
      {u"Pieces", u"1;2;3", false, ""},
      {u"Pieces", u">x", false, ""},
      {u"Pieces", u"1 OR 1=1", false, ""},
      {u"Taken", u">2024", false, ""},
      {u"Day", u"2024-3-5 10:00", false, ""},
  };
  for (const Case& c : cases) {
    DbSearchState s;
    // The date range heads every clause and binds the first two parameters, ahead of those from
    // the search text.
    s.rangeFrom = u"2024-01-01 00:00:00";
    s.rangeTo = u"2025-01-01 00:00:00";
    s.searchField = c.field;
    s.searchText = c.text;
    s.likeEscape = c.escape;
    // Cleared for each case, so the count below belongs to this text alone.
    w.texts.clear();
    auto where = BuildWhereClause(s, cols, kDbPostgres, 0);
    if (!*c.want) {
      EXPECT_FALSE(where) << kbase::u16_to_utf8(c.text);
      // A refusal must warn exactly once.
      EXPECT_EQ(w.texts.size(), 1u) << kbase::u16_to_utf8(c.text);
      continue;
    }
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(where) << kbase::u16_to_utf8(c.text);
    const std::string head =
        "WHERE CTIME BETWEEN TO_TIMESTAMP(?, 'YYYY-MM-DD HH24:MI:SS') AND TO_TIMESTAMP(?, 'YYYY-MM-DD HH24:MI:SS')";
    std::string text = kbase::u16_to_utf8(where->text);
    ASSERT_EQ(text.substr(0, head.size()), head);
    text = text.substr(head.size());
    // Drops the five characters of the joining AND and adds a space before the bracket, giving for
    // example "Pieces" = ? [5]. When only the date range is left, nothing is stripped and the
    // result is [].
    if (text.rfind(" AND ", 0) == 0) text = text.substr(5) + " ";
    std::string params;
    // Skips the two date range parameters, which are the same in every case.
    for (size_t i = 2; i < where->params.size(); ++i) params += (i > 2 ? "," : "") + param_text(where->params[i]);
    EXPECT_EQ(text + "[" + params + "]", c.want) << kbase::u16_to_utf8(c.text);
  }
}

// CID ends every ordering here, either as the second key after the chosen column or alone when
// none is chosen. SQL Server needs some ORDER BY in any case, because its OFFSET and FETCH are
// part of that clause.
TEST(DbBrowserText, PagesAndOrder) {
  const auto cols = model();
  DbSql where(u"WHERE x", {});
  EXPECT_EQ(kbase::u16_to_utf8(
                BuildPageQuery(where, BuildOrderClause({u"Pieces", true}, cols, kDbMySql), kDbMySql, 40, 20).text),
            "SELECT * FROM TBMAINZY WHERE x ORDER BY `Pieces` DESC, CID LIMIT 20 OFFSET 40");
  EXPECT_EQ(
      kbase::u16_to_utf8(BuildPageQuery(where, BuildOrderClause({}, cols, kDbSqlServer), kDbSqlServer, 0, 5).text),
      "SELECT * FROM TBMAINZY WHERE x ORDER BY CID OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY");
  // A sort field that is not a column of the model never reaches the statement.
  EXPECT_EQ(kbase::u16_to_utf8(BuildOrderClause({u"x; DROP TABLE y", false}, cols, kDbPostgres)), " ORDER BY CID");
  // A last page that is only partly filled counts: 45 rows at 20 a page make 3 pages. A page size
  // of zero gives 0 pages instead of a division by zero.
  EXPECT_EQ(DbPageCount(45, 20), 3);
  EXPECT_EQ(DbPageCount(45, 25), 2);
  EXPECT_EQ(DbPageCount(0, 20), 0);
  EXPECT_EQ(DbPageCount(10, 0), 0);
}

TEST(DbBrowserText, CellTextsAndRanges) {
  Warnings w;
  DbDisplayOptions o;
  EXPECT_EQ(DbCellText(u"3.14159", kDbTypeFloat, o), u"3.14");
  // The second option is the number of decimals and the first picks the date layout, as the cases
  // below show with 4, 2 and 6.
  EXPECT_EQ(DbCellText(u"3.14159", kDbTypeFloat, {0, 0}), u"3");
  // The fraction of a second is dropped from the shown text.
  EXPECT_EQ(DbCellText(u"2024-03-05 10:07:09.123", kDbTypeTimestamp, {4, 2}), u"03/05/2024 10:07:09");
  EXPECT_EQ(DbCellText(u"2024-03-05 10:07:09", kDbTypeTimestamp, {2, 2}), u"24-03-05 10:07:09");
  EXPECT_EQ(DbCellText(u"2024-03-05", kDbTypeDate, {6, 2}), u"2024.03.05");
  EXPECT_EQ(DbCellText(u"1", kDbTypeBool, o), u"Yes");
  EXPECT_EQ(DbCellText(u"0", kDbTypeBool, o), u"No");
  EXPECT_EQ(DbCellText(std::nullopt, kDbTypeBool, o), u"");
  // A date that cannot be read shows as an empty cell, just as a missing value does.
  EXPECT_EQ(DbCellText(u"garbage", kDbTypeDate, o), u"");
  EXPECT_EQ(DbImageKeys(u"a;b;c").size(), 3u);
  EXPECT_TRUE(DbImageKeys(u"").empty());
  // The star separates the key from the file name, and the name is the second part.
  EXPECT_EQ(SplitFileCell(u"key*name.png")->second, u"name.png");
  EXPECT_FALSE(SplitFileCell(u"no star"));
  SYSTEMTIME end{};
  end.wYear = 2024, end.wMonth = 12, end.wDay = 31, end.wHour = 23, end.wMinute = 59, end.wSecond = 59;
  // An end in the last second of a day moves to the next midnight, here across the year's end, so
  // fractions within that second stay inside the range. Any other second is kept, as the case with
  // 58 shows.
  EXPECT_EQ(DbRangeEnd(end), u"2025-01-01 00:00:00");
  // 2024 is a leap year, so the day after 29 February is 1 March.
  end.wMonth = 2, end.wDay = 29;
  EXPECT_EQ(DbRangeEnd(end), u"2024-03-01 00:00:00");
  end.wSecond = 58;
  EXPECT_EQ(DbRangeEnd(end), u"2024-02-29 23:59:58");
  std::vector<DbColumn> cols = model();
  cols[4].visible = false;
  // Numbers the visible columns without a gap around the hidden one: indexes 0 to 3 keep their
  // number, and index 5 becomes list column 4.
  for (size_t i = 0; i < cols.size(); ++i) cols[i].order = static_cast<int>(i < 4 ? i : i - 1);
  cols[4].order = 3;  // hidden: its order names nothing
  // Columns 3 and 4 both carry order 3 now, and the lookup must return the visible one. A negative
  // list column gives -1.
  EXPECT_EQ(ListColumnToModelIndex(cols, 3), 3);
  EXPECT_EQ(ListColumnToModelIndex(cols, -1), -1);
}
