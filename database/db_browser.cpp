/*
 * Builds and runs the SQL behind the record list: search conditions and paged queries, texts for
 * cells, and changes to cells, records, columns and whole databases. A typed search passes through
 * PrepareFindText, whose escape flag must match likeEscape, then BuildWhereClause, then
 * QueryDbPage. The CDb passed in supplies the server kind, which picks the dialect, and the column
 * model, whose positions match the values of a loaded row: 0 to 2 are the program's own columns,
 * user columns start at 3. Values travel mainly as parameters; column names are checked and quoted
 * before they enter SQL text. Changes that need several statements run in a DbTransactionScope and
 * roll back when an exception leaves it.
 */
#include "database/db_browser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <set>

#include "database/db_ui.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"

namespace kdb {

namespace {

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

void warn_input() { DbWarning(DbText(u"ids_inputv", u"The value entered is not valid.")); }
void warn_integer() { DbWarning(DbText(u"ids_integerinvalid", u"Please enter an integer.")); }

bool contains_any(std::u16string_view s, std::u16string_view chars) {
  return s.find_first_of(chars) != std::u16string_view::npos;
}

// The position moves past the inserted text, so a replacement that contains the searched text,
// such as "/" by "//", ends after one pass. The searched text must not be empty.
std::u16string replace_all(std::u16string s, std::u16string_view from, std::u16string_view to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::u16string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

// Splits at any of the separators; empty fields kept, trailing empty ones dropped.
std::vector<std::u16string> split_any(std::u16string_view s, std::u16string_view seps) {
  std::vector<std::u16string> out;
  size_t start = 0;
  // The loop runs one step past the last character so that the final field is stored too; the size
  // test comes first and keeps s[i] from being read there. "a;;b;" gives "a", "" and "b".
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || seps.find(s[i]) != std::u16string_view::npos) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The whole text as a decimal integer (leading blanks and a sign allowed).
std::optional<long long> whole_int(std::u16string_view s) {
  std::u16string t = kbase::u16_trim_left(s);
  if (t.empty()) return std::nullopt;
  std::string a = kbase::u16_to_utf8(t);
  // strtoll reports overflow only through errno and leaves it alone on success, so an old ERANGE
  // would otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(a.c_str(), &end, 10);
  if (end == a.c_str() || *end || errno == ERANGE) return std::nullopt;
  return v;
}

// The whole text as a floating-point number with "." as the decimal point.
std::optional<double> whole_double(std::u16string_view s) {
  std::string a = kbase::u16_to_utf8(s);
  if (a.empty()) return std::nullopt;
  for (char c : a)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E' ||
          std::isspace(static_cast<unsigned char>(c))))
      return std::nullopt;  // strtod would also take hexadecimal, inf and nan
  char* end = nullptr;
  double v = std::strtod(a.c_str(), &end);
  // Three refusals: nothing was converted, text is left over after the number, or the number is
  // too large for a double (1e999 becomes infinite).
  if (end == a.c_str() || *end || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool is_int_type(int t) { return t == kDbTypeSmallInt || t == kDbTypeInt || t == kDbTypeBigInt; }
bool is_real_type(int t) { return t == kDbTypeFloat || t == kDbTypeDecimal; }
bool is_date_type(int t) { return t == kDbTypeDate || t == kDbTypeTimestamp; }

int month_length(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 must not reach the table below; DateSearchValues can pass such a
  // month, since it does not check the typed one.
  if (month < 1 || month > 12) return 31;
  if (month == 2 && ((year % 400 == 0) || (year % 4 == 0 && year % 100 != 0))) return 29;
  return kDays[month - 1];
}

std::u16string day_text(int y, int m, int d) { return kbase::format(u"%04d-%02d-%02d", y, m, d); }

// A number parameter of a column type, from a text that passed its check.
DbParam number_param(int type, std::u16string_view text) {
  // The optional is dereferenced without a test, so the text must have passed whole_int or
  // whole_double first; number_value, search_condition and check_number see to that.
  if (is_int_type(type)) return *whole_int(text);
  if (type == kDbTypeFloat) return *whole_double(text);
  // Decimal values keep their digits: bound as text and converted by the server.
  return std::u16string(kbase::u16_trim(text));
}

std::u16string number_expr(int type, DbServerKind kind) {
  if (type != kDbTypeDecimal) return u"?";
  // A text parameter compared with a DECIMAL column needs an explicit type on some servers.
  (void)kind;
  // Of the 38 digits 20 stand after the point, which leaves 18 before it.
  return u"CAST(? AS DECIMAL(38, 20))";
}

// Single value, comparison, or refusal (the user has been told) of a number column.
struct Condition {
  // Holds one "?" for each entry of params, in the same order. Clauses are joined by appending
  // text and parameters together, so both must always grow in step.
  std::u16string text;
  std::vector<DbParam> params;
};

std::optional<Condition> number_value(int type, std::u16string_view text, DbServerKind kind,
                                      std::u16string_view op = u"=") {
  if (is_int_type(type)) {
    auto v = whole_int(text);
    // The comma expression shows the warning first and then yields the empty result; the same form
    // is used for the refusals below.
    if (!v) return warn_input(), std::nullopt;
    if (!CheckDbIntegerRange(type, *v)) return std::nullopt;
  } else if (!whole_double(text)) {
    return warn_input(), std::nullopt;
  }
  // The column name is still missing here: "5" gives "= ?" and the caller puts the quoted column
  // in front. This lets comparison and the single value share the code.
  return Condition{std::u16string(op) + u" " + number_expr(type, kind), {number_param(type, text)}};
}

std::optional<Condition> comparison(int type, std::u16string_view text, DbServerKind kind) {
  // The two-character operators come first, otherwise "<=5" would match "<" and leave "=5", which
  // is not a number.
  static const char16_t* const kOps[] = {u"<=", u">=", u"<>", u"<", u">"};
  std::u16string t = kbase::u16_trim_left(text);
  for (const char16_t* op : kOps) {
    std::u16string_view o(op);
    if (t.compare(0, o.size(), o) == 0) return number_value(type, std::u16string_view(t).substr(o.size()), kind, o);
  }
  warn_input();
  return std::nullopt;
}

std::u16string date_param(int type, DbServerKind kind) {
  return type == kDbTypeDate ? DbDateParam(kind) : DbDateTimeParam(kind);
}

// Turns the typed text into a condition on one column, by the column type and by the characters
// found in the text: ";" or "," makes a pair, "<" or ">" a comparison, and anything else a single
// value. An empty result means the input was refused and the user has been told, so no query
// should follow.
std::optional<Condition> search_condition(const DbColumn& c, std::u16string_view text, DbServerKind kind,
                                          int dateFormat) {
  const std::u16string col = QuoteDbIdentifier(c.fieldName, kind);
  const int type = c.type;
  // Text columns leave before the separators are looked at, so ";", ",", "<" and ">" are ordinary
  // characters in a text search. The wildcards were already prepared by PrepareFindText.
  if (type == kDbTypeText) return Condition{col + u" LIKE ?", {std::u16string(text)}};

  // The comma separates two values and is not a decimal comma: "1,5" on a number column means from
  // 1 to 5.
  const bool pair = contains_any(text, u";,");
  const bool cmp = contains_any(text, u"<>");
  if (pair) {
    auto parts = split_any(text, u";,");
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) return warn_input(), std::nullopt;
    // Each half brings its own operator: ">5;<=10" becomes col > ? AND col <= ? with the
    // parameters 5 and 10.
    if (cmp) {
      if (is_date_type(type)) return warn_input(), std::nullopt;
      auto a = comparison(type, parts[0], kind);
      if (!a) return std::nullopt;
      auto b = comparison(type, parts[1], kind);
      if (!b) return std::nullopt;
      Condition r{col + u" " + a->text + u" AND " + col + u" " + b->text, a->params};
      r.params.insert(r.params.end(), b->params.begin(), b->params.end());
      return r;
    }
    if (is_date_type(type)) {
      auto a = DateSearchTexts(parts[0], type, dateFormat);
      auto b = DateSearchTexts(parts[1], type, dateFormat);
      if (a.empty() || b.empty()) return warn_input(), std::nullopt;
      std::u16string p = date_param(type, kind);
      // Each part may itself stand for a period, so the start of the first and the end of the
      // second are taken: on a date column "2024-01;2024-03" searches from 2024-01-01 to
      // 2024-03-31.
      return Condition{col + u" BETWEEN " + p + u" AND " + p, {a.front(), b.back()}};
    }
    if (is_int_type(type)) {
      auto a = whole_int(parts[0]), b = whole_int(parts[1]);
      if (!a || !b) return warn_integer(), std::nullopt;
      if (!CheckDbIntegerRange(type, *a) || !CheckDbIntegerRange(type, *b)) return std::nullopt;
      if (*a == *b) return Condition{col + u" = ?", {*a}};
      // The bounds may be typed in either order; "10;5" searches from 5 to 10.
      return Condition{col + u" >= ? AND " + col + u" <= ?", {std::min(*a, *b), std::max(*a, *b)}};
    }
    auto a = whole_double(parts[0]), b = whole_double(parts[1]);
    if (!a || !b) return warn_input(), std::nullopt;
    // The doubles serve only to order the two bounds. The parameters are made from the typed
    // texts, so a decimal value keeps digits that a double would lose.
    DbParam lo = number_param(type, *a <= *b ? parts[0] : parts[1]);
    DbParam hi = number_param(type, *a <= *b ? parts[1] : parts[0]);
    std::u16string e = number_expr(type, kind);
    return Condition{col + u" >= " + e + u" AND " + col + u" <= " + e, {lo, hi}};
  }
  if (cmp) {
    if (is_date_type(type)) return warn_input(), std::nullopt;
    auto r = comparison(type, text, kind);
    if (!r) return std::nullopt;
    r->text = col + u" " + r->text;
    return r;
  }
  if (is_date_type(type)) {
    auto d = DateSearchTexts(text, type, dateFormat);
    if (d.empty()) return warn_input(), std::nullopt;
    std::u16string p = date_param(type, kind);
    if (d.size() == 1) return Condition{col + u" = " + p, {d[0]}};
    // Two texts mean that an incomplete date was typed: "2024" on a date column covers 2024-01-01
    // to 2024-12-31.
    return Condition{col + u" BETWEEN " + p + u" AND " + p, {d[0], d[1]}};
  }
  if (is_int_type(type) || is_real_type(type)) {
    auto r = number_value(type, text, kind);
    if (!r) return std::nullopt;
    r->text = col + u" " + r->text;
    return r;
  }
  // Reached by the types with no search of their own here, such as yes/no and file columns.
  warn_input();
  return std::nullopt;
}

}  // namespace

DbDisplayOptions LoadDbDisplayOptions() {
  DbDisplayOptions o;
  // The stored number ends up as an index into kDateFormats, so a value outside the range is
  // pulled back to the nearest end.
  o.dateFormat = std::clamp(store().GetProfileInt(u"Db", u"DateFormat", 0), 0, kDbMaxDateFormat);
  o.decimals = std::clamp(store().GetProfileInt(u"Db", u"Decimal", 2), 0, kDbMaxDecimals);
  return o;
}

// ---- search -------------------------------------------------------------------------------------

std::u16string PrepareFindText(std::u16string_view typed, int searchMode, bool& escape) {
  std::u16string t(typed);
  escape = false;
  if (searchMode != kDbSearchNormal) return t;
  // A backslash is the default LIKE escape on PostgreSQL and MySQL, so it is made literal too.
  if (contains_any(t, u"%_[\\")) {
    // The escape character itself is doubled first; done later, it would also double the slashes
    // put in by the next three lines. "50%/a" becomes "50/%//a". The flag must reach
    // BuildWhereClause, because the slashes mean nothing without ESCAPE '/'.
    t = replace_all(t, u"/", u"//");
    t = replace_all(t, u"%", u"/%");
    t = replace_all(t, u"_", u"/_");
    t = replace_all(t, u"[", u"/[");
    escape = true;
  }
  // The user's "*" becomes the LIKE wildcard only after typed "%" signs have been escaped, so the
  // two stay distinct: "a%*" ends as "a/%%".
  return replace_all(t, u"*", u"%");
}

std::u16string DbTimestampText(const SYSTEMTIME& t) {
  return kbase::format(u"%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

// An end of 23:59:59 is moved to midnight of the next day, so that stored times with fractions
// within the last second still fall into the range. 2024-12-31 23:59:59 becomes 2025-01-01
// 00:00:00; other times are kept as they are.
std::u16string DbRangeEnd(const SYSTEMTIME& t) {
  if (t.wHour != 23 || t.wMinute != 59 || t.wSecond != 59) return DbTimestampText(t);
  SYSTEMTIME n = t;
  n.wHour = n.wMinute = n.wSecond = 0;
  if (++n.wDay > month_length(n.wYear, n.wMonth)) {
    n.wDay = 1;
    if (++n.wMonth > 12) n.wMonth = 1, ++n.wYear;
  }
  return DbTimestampText(n);
}

// Gives one day for a full date, the first and last day for a year with a month or a year alone,
// and nothing for text that is no date. Callers take front() and back() as the two ends, which are
// the same entry for a single day.
std::vector<std::u16string> DateSearchValues(std::u16string_view text, int dateFormat) {
  auto f = split_any(text, u"-/.");
  if (f.empty() || f.size() > 3) return {};
  std::vector<int> v;
  for (auto& s : f) {
    // An empty field counts as 0, and year 0 becomes 2000 below.
    if (s.empty()) {
      v.push_back(0);
      continue;
    }
    for (char16_t c : s)
      if (c < u'0' || c > u'9') return {};
    // The cap keeps a long run of digits within int; the value is then far outside any date.
    v.push_back(static_cast<int>(std::min<long long>(kbase::u16_to_int(s), 99999)));
  }
  // Two-digit years belong to this century: 24 means 2024 and 99 means 2099.
  auto year = [](int y) { return y < 100 ? y + 2000 : y; };
  if (v.size() == 3) {
    // These numbers are the month-first rows of kDateFormats and must change together with that
    // table. With format 4, "5/1/2024" is the first of May. Shorter dates are read with the year
    // first in every format.
    const bool month_first = dateFormat == 4 || dateFormat == 5;
    int y = year(month_first ? v[2] : v[0]), m = month_first ? v[0] : v[1], d = month_first ? v[1] : v[2];
    return {day_text(y, m, d)};
  }
  if (v.size() == 2) {
    int y = year(v[0]);
    // "24-2" gives 2024-02-01 and 2024-02-29.
    return {day_text(y, v[1], 1), day_text(y, v[1], month_length(y, v[1]))};
  }
  int y = year(v[0]);
  return {day_text(y, 1, 1), day_text(y, 12, 31)};
}

// Extends the day search to columns with a time. The typed text is a date, optionally followed by
// a blank and a time; what is missing from the time widens the result to a span, and an empty
// result means invalid input.
std::vector<std::u16string> DateSearchTexts(std::u16string_view text, int type, int dateFormat) {
  if (type == kDbTypeDate) return DateSearchValues(text, dateFormat);
  auto parts = split_any(text, u" ");
  if (parts.empty()) return {};
  auto days = DateSearchValues(parts[0], dateFormat);
  if (days.empty()) return {};
  std::vector<std::u16string> time;
  if (parts.size() > 1) time = split_any(parts[1], u":");
  // Without a time the span runs from the first second of the first day to the last second of the
  // last day.
  if (time.empty()) return {days.front() + u" 00:00:00", days.back() + u" 23:59:59"};
  // A time needs a full date: "2024-05 10:00" is refused, because it names no single day.
  if (days.size() != 1) return {};
  if (time.size() > 3) return {days[0]};
  std::vector<int> t;
  for (auto& s : time) {
    auto v = whole_int(s);
    if (!v || *v < 0 || *v > 99) return {};
    t.push_back(static_cast<int>(*v));
  }
  const std::u16string& d = days[0];
  if (t.size() == 3) return {d + kbase::format(u" %02d:%02d:%02d", t[0], t[1], t[2])};
  // Minutes without seconds cover the whole minute: "10:20" gives 10:20:00 to 10:20:59.
  if (t.size() == 2)
    return {d + kbase::format(u" %02d:%02d:00", t[0], t[1]), d + kbase::format(u" %02d:%02d:59", t[0], t[1])};
  return {d + kbase::format(u" %02d:00:00", t[0]), d + kbase::format(u" %02d:59:59", t[0])};
}

// Combines the time range, which is always present, with the condition on the searched column. An
// empty optional means the input was refused and is different from a clause without a column
// condition, which comes back when no field or text is set or the field is not in the model.
std::optional<DbSql> BuildWhereClause(const DbSearchState& s, const std::vector<DbColumn>& columns, DbServerKind kind,
                                      int dateFormat) {
  const std::u16string p = DbDateTimeParam(kind);
  DbSql w(u"WHERE CTIME BETWEEN " + p + u" AND " + p, {s.rangeFrom, s.rangeTo});
  const DbColumn* c = nullptr;
  for (const DbColumn& col : columns)
    if (col.fieldName == s.searchField) {
      c = &col;
      break;
    }
  if (s.searchField.empty() || s.searchText.empty() || !c) return w;
  if (!IsDbIdentifier(c->fieldName)) return w;
  auto cond = search_condition(*c, s.searchText, kind, dateFormat);
  // Falling back to the time range here would list records the user did not ask for.
  if (!cond) return std::nullopt;
  w.text += u" AND " + cond->text;
  // ESCAPE belongs to the LIKE that search_condition has just put at the end of the text, so
  // nothing may be added between them.
  if (c->type == kDbTypeText && s.likeEscape) w.text += u" ESCAPE '/'";
  w.params.insert(w.params.end(), cond->params.begin(), cond->params.end());
  return w;
}

// Only a name found in the column model and accepted as an identifier gets into the text; any
// other sort field falls back to CID. CID follows a user column as the tie-breaker: without it,
// rows with equal values could change places between two page queries and appear twice or not at
// all.
std::u16string BuildOrderClause(const DbSort& sort, const std::vector<DbColumn>& columns, DbServerKind kind) {
  for (const DbColumn& c : columns)
    if (!sort.field.empty() && c.fieldName == sort.field && IsDbIdentifier(c.fieldName) && c.fieldName != u"CID")
      return u" ORDER BY " + QuoteDbIdentifier(c.fieldName, kind) + (sort.descending ? u" DESC" : u" ASC") + u", CID";
  if (sort.field == u"CID") return sort.descending ? u" ORDER BY CID DESC" : u" ORDER BY CID";
  return u" ORDER BY CID";
}

// The parameters of the WHERE clause are the only ones, since the order text has no marks. Row 100
// with 50 rows gives LIMIT 50 OFFSET 100, or OFFSET 100 ROWS FETCH NEXT 50 ROWS ONLY for the other
// servers; that second form relies on the ORDER BY being there.
DbSql BuildPageQuery(const DbSql& where, const std::u16string& order, DbServerKind kind, long long first_row,
                     int rows) {
  DbSql q(u"SELECT * FROM TBMAINZY " + where.text + order, where.params);
  // Program-made numbers: safe as text, and every driver takes them there.
  if (kind == kDbPostgres || kind == kDbMySql) q.text += kbase::format(u" LIMIT %d OFFSET %lld", rows, first_row);
  else q.text += kbase::format(u" OFFSET %lld ROWS FETCH NEXT %d ROWS ONLY", first_row, rows);
  return q;
}

// Runs up to three queries: all records, matching records, and the rows of one page. The counts
// come first because the page index is corrected by them; the caller must take the page from the
// result, not from its own request.
DbPageResult QueryDbPage(CDb& db, const DbSql& where, const DbSort& sort, int pageIndex, int rowsPerPage) {
  DbPageResult r;
  r.totalCount = db.QueryInt(u"SELECT COUNT(CID) FROM TBMAINZY");
  {
    // The block ends this statement's life before the page statement is opened on the same
    // connection.
    DbStatement st(db);
    st.Execute(DbSql(u"SELECT COUNT(CID) FROM TBMAINZY " + where.text, where.params));
    r.matchingCount = st.Fetch() ? static_cast<int>(st.GetInt(1)) : 0;
  }
  // Without room for a row only the counts are wanted; this also keeps a zero from reaching the
  // page calculation.
  if (rowsPerPage <= 0) return r;
  int pages = DbPageCount(r.matchingCount, rowsPerPage);
  // The list may have shrunk since the page was chosen: with 3 pages left, a request for index 5
  // shows index 2. The inner max keeps the upper bound at 0 when there are no pages.
  r.pageIndex = std::clamp(pageIndex, 0, std::max(0, pages - 1));
  if (r.matchingCount == 0) return r;
  DbStatement st(db);
  st.Execute(BuildPageQuery(where, BuildOrderClause(sort, db.columns, db.serverKind), db.serverKind,
                            static_cast<long long>(r.pageIndex) * rowsPerPage, rowsPerPage));
  const int n = st.ColumnCount();
  while (st.Fetch()) {
    DbRecordRow row;
    row.values.reserve(n);
    for (int i = 1; i <= n; ++i) row.values.push_back(st.GetText(i));
    // SELECT * delivers CID first. Later code, such as DeleteDbRecords, also relies on the values
    // standing in the order of db.columns.
    row.cid = row.values.empty() || !row.values[0] ? 0 : kbase::u16_to_int(*row.values[0]);
    r.rows.push_back(std::move(row));
  }
  return r;
}

bool IsDbConnectionLost(const DbException& e) {
  // 08xxx: connection exceptions; 57P01-57P03: PostgreSQL ended the session (shut down, crashed,
  // not yet back); the MySQL family's codes come with the general state HY000.
  if (e.sqlstate.rfind(u"08", 0) == 0 || e.sqlstate.rfind(u"57P0", 0) == 0) return true;
  return std::find(std::begin(kDbMySqlConnectionLost), std::end(kDbMySqlConnectionLost), e.nativeError) !=
         std::end(kDbMySqlConnectionLost);
}

// Runs the page query and, after a lost connection, reopens and tries exactly once more; an error
// of the second try goes to the caller. Other errors, a missing reopen function and a failed
// reopen pass on the first exception.
DbPageResult QueryDbPageRecovering(CDb& db, const DbReopen& reopen, const DbSql& where, const DbSort& sort,
                                   int pageIndex, int rowsPerPage) {
  try {
    return QueryDbPage(db, where, sort, pageIndex, rowsPerPage);
  } catch (const DbException& e) {
    if (!IsDbConnectionLost(e) || !reopen) throw;
    std::unique_ptr<CDb> fresh = reopen();
    if (!fresh || !fresh->IsOpen()) throw;
    // Only the connection handle moves over. The CDb object stays the same one, so its column
    // model and references to it held elsewhere remain usable.
    db.TakeHandleFrom(*fresh);
  }
  return QueryDbPage(db, where, sort, pageIndex, rowsPerPage);
}

// ---- cell texts ---------------------------------------------------------------------------------

namespace {

// The date formats: year/month/day order, the separator and whether the year has four digits.
struct DateFormatRow {
  char16_t sep;
  bool fourDigitYear;
  bool monthFirst;
};
// The index is the stored DateFormat setting, so rows must keep their places: 0 shows 2024-05-01,
// 3 shows 24/05/01 and 4 shows 05/01/2024. kDbMaxDateFormat must not pass the last row, because
// date_part limits its index with it.
constexpr DateFormatRow kDateFormats[] = {
    {u'-', true, false}, {u'/', true, false}, {u'-', false, false}, {u'/', false, false}, {u'/', true, true},
    {u'/', false, true}, {u'.', true, false}, {u'.', false, false}, {u'.', false, false},
};

std::u16string date_part(const SYSTEMTIME& t, int dateFormat) {
  const DateFormatRow& f = kDateFormats[std::clamp(dateFormat, 0, kDbMaxDateFormat)];
  const int y = f.fourDigitYear ? t.wYear : t.wYear % 100;
  const std::u16string ys = kbase::format(f.fourDigitYear ? u"%04d" : u"%02d", y);
  const std::u16string m = kbase::format(u"%02d", t.wMonth), d = kbase::format(u"%02d", t.wDay);
  const std::u16string s(1, f.sep);
  return f.monthFirst ? m + s + d + s + ys : ys + s + m + s + d;
}

// A check of ranges, not of the calendar: day 31 passes in any month. Seconds go up to 61 to admit
// leap seconds, and an all-zero time fails on its month.
bool valid_time(const SYSTEMTIME& t) {
  return t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31 && t.wHour < 24 && t.wMinute < 60 &&
         t.wSecond < 62;
}

}  // namespace

std::u16string FormatDateTimeText(const SYSTEMTIME& t, int dateFormat) {
  if (!valid_time(t)) return {};
  return date_part(t, dateFormat) + kbase::format(u" %02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
}

std::u16string FormatDateText(const SYSTEMTIME& t, int dateFormat) {
  if (!valid_time(t)) return {};
  return date_part(t, dateFormat);
}

// Reads up to six numbers from the server's text, moving to the next field at a separator that
// follows a digit. "2024-05-01 10:20:30.123" stops at the point; a date alone leaves the time at
// zero. When false is returned, t may hold refused values and must not be used.
bool ParseDbTimestamp(std::u16string_view text, SYSTEMTIME& t) {
  t = {};
  int v[6] = {0, 0, 0, 0, 0, 0};
  int field = 0;
  bool digit = false;
  for (char16_t c : text) {
    if (c >= u'0' && c <= u'9') {
      v[field] = v[field] * 10 + (c - u'0');
      // Tested after each digit, so the value cannot grow beyond what an int holds.
      if (v[field] > 99999) return false;
      digit = true;
    } else if (digit && field < 5 && (c == u'-' || c == u' ' || c == u':' || c == u'T')) {
      ++field;
      digit = false;
    } else {
      break;  // fractions of a second and zones are not shown
    }
  }
  // At least year, month and day are needed, and the text must not break off right after a
  // separator.
  if (field < 2 || !digit) return false;
  t.wYear = static_cast<WORD>(v[0]);
  t.wMonth = static_cast<WORD>(v[1]);
  t.wDay = static_cast<WORD>(v[2]);
  t.wHour = static_cast<WORD>(v[3]);
  t.wMinute = static_cast<WORD>(v[4]);
  t.wSecond = static_cast<WORD>(v[5]);
  return valid_time(t);
}

std::u16string DbCellText(const std::optional<std::u16string>& value, int type, const DbDisplayOptions& o) {
  if (!value) return {};
  const std::u16string& v = *value;
  switch (type) {
    case kDbTypeText:
    case kDbTypeFile:
    case kDbTypeBigInt:
    case kDbTypeInt:
    case kDbTypeSmallInt:
    case kDbTypeDecimal: return v;
    case kDbTypeFloat: {
      auto d = whole_double(v);
      if (!d) return v;
      // The inner call builds the format for the outer one: two decimals give "%.2f".
      return kbase::format(kbase::format(u"%%.%df", o.decimals), *d);
    }
    case kDbTypeTimestamp:
    case kDbTypeDate: {
      SYSTEMTIME t;
      if (!ParseDbTimestamp(v, t)) return {};
      return type == kDbTypeDate ? FormatDateText(t, o.dateFormat) : FormatDateTimeText(t, o.dateFormat);
    }
    case kDbTypeBool: {
      // Servers deliver a yes/no value as a number or as a letter, so both "1" and "t" count as
      // yes; an empty text counts as no.
      bool yes = !v.empty() && (v[0] == u'1' || v[0] == u't' || v[0] == u'T');
      return yes ? DbText(u"ids_true", u"Yes") : DbText(u"ids_false", u"No");
    }
    default: return {};
  }
}

std::vector<std::u16string> DbImageKeys(std::u16string_view cimage) {
  std::vector<std::u16string> keys;
  for (auto& k : kbase::u16_split(cimage, u';'))
    if (!k.empty()) keys.push_back(k);
  return keys;
}

// A cell that does not consist of exactly two parts is not taken for a stored file, so "key*a*b"
// gives nothing.
std::optional<std::pair<std::u16string, std::u16string>> SplitFileCell(std::u16string_view text) {
  auto parts = kbase::u16_split(text, u'*');
  if (parts.size() != 2) return std::nullopt;
  return std::make_pair(parts[0], parts[1]);
}

// Maps a position in the list to an index in db.columns. Hidden columns are passed over even if
// their order has the same number; -1 means no such column.
int ListColumnToModelIndex(const std::vector<DbColumn>& columns, int listColumn) {
  if (listColumn < 0) return -1;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].visible && columns[i].order == listColumn) return static_cast<int>(i);
  return -1;
}

// ---- cell values --------------------------------------------------------------------------------

void ShowDbEntryError(DbEntryError e, int type) {
  // The entry itself is not known here, so a value just outside the type is used to make the range
  // check speak: 40000 is above 32767 and 3000000000 above 2147483647.
  if (e == DbEntryError::outOfRange) {
    // The range check words the message with the bounds of the type.
    CheckDbIntegerRange(type, type == kDbTypeSmallInt ? 40000LL : 3000000000LL);
  } else if (e == DbEntryError::notNumber) {
    if (is_int_type(type)) warn_integer();
    else warn_input();
  }
}

namespace {

std::u16string bool_sql(bool v, DbServerKind kind) {
  // PostgreSQL's BOOLEAN takes no integers.
  if (kind == kDbPostgres) return v ? u"TRUE" : u"FALSE";
  return v ? u"1" : u"0";
}

// Checks a number entry; the value text to store ("0" for an empty entry).
DbEntryError check_number(int type, std::u16string_view entered, std::u16string& out) {
  std::u16string t = kbase::u16_trim(entered);
  if (t.empty()) {
    out = u"0";
    return DbEntryError::none;
  }
  if (is_real_type(type)) {
    if (!whole_double(t)) return DbEntryError::notNumber;
  } else {
    auto v = whole_int(t);
    // A number too large even for 64 bits fails in whole_int already, so it is reported as no
    // number and BIGINT needs no range test of its own.
    if (!v) return DbEntryError::notNumber;
    if (type == kDbTypeSmallInt && (*v < -32768 || *v > 32767)) return DbEntryError::outOfRange;
    if (type == kDbTypeInt && (*v < -2147483648LL || *v > 2147483647LL)) return DbEntryError::outOfRange;
  }
  out = t;
  return DbEntryError::none;
}

// The value expression and its parameter for one column value.
void value_sql(const DbColumn& c, const DbCellEntry& e, DbServerKind kind, std::u16string& expr,
               std::vector<DbParam>& params) {
  // The number of marks in expr must equal the number of parameters added. A yes/no value is
  // written as a literal and adds none; a number must have passed check_number, because
  // number_param does not test it again.
  if (is_int_type(c.type) || is_real_type(c.type)) {
    expr = number_expr(c.type, kind);
    params.push_back(number_param(c.type, e.text));
  } else if (c.type == kDbTypeBool) {
    expr = bool_sql(e.flag, kind);
  } else if (c.type == kDbTypeTimestamp || c.type == kDbTypeDate) {
    SYSTEMTIME t = e.time.value_or(SYSTEMTIME{});
    expr = date_param(c.type, kind);
    params.push_back(c.type == kDbTypeDate ? day_text(t.wYear, t.wMonth, t.wDay) : DbTimestampText(t));
  } else {
    expr = u"?";
    params.push_back(e.text);
  }
}

DbException record_gone() {
  return DbException(DbText(u"ids_dbrecordgone",
                            u"The record is no longer in the database: another program has deleted it. Nothing was "
                            u"saved."),
                     {}, -1, kDbStateRecordGone);
}

bool record_exists(CDb& db, long long cid) {
  return db.QueryInt(DbSql(u"SELECT COUNT(*) FROM TBMAINZY WHERE CID = ?", {cid})) > 0;
}

// Characters, not UTF-16 units: a pair is one character to the servers.
std::size_t char_count(std::u16string_view text) {
  // A lead unit followed by its trail unit is skipped as one: "a" and one emoji are three units
  // but two characters. A half without its partner counts as one character.
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++n)
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      ++i;
  return n;
}

}  // namespace

// The column's own length counts only when it is set and shorter than the general limit; a length
// of 0 means the general limit.
int DbTextLimit(const DbColumn& c) { return c.length > 0 && c.length < kDbTextLength ? c.length : kDbTextLength; }

bool DbTextFits(const DbColumn& c, std::u16string_view text) {
  return char_count(text) <= static_cast<std::size_t>(DbTextLimit(c));
}

std::u16string DbTextTooLongText(const DbColumn& c) {
  return kbase::format(DbText(u"ids_dbtextlong", u"The text of \"%s\" is too long: it may have at most %d characters."),
                       c.caption.empty() ? c.fieldName : c.caption, DbTextLimit(c));
}

void RequireDbTextFits(const DbColumn& c, std::u16string_view text) {
  if (!DbTextFits(c, text)) throw DbException(DbTextTooLongText(c), {}, -1, kDbStateTextTooLong);
}

DbEntryError CheckDbNumberEntry(int type, std::u16string_view entered, std::u16string& out) {
  return check_number(type, entered, out);
}

// Writes one cell and gives back the text the list should show. Bad input comes back as a
// DbEntryError before anything is sent, while server errors, too long texts and a vanished record
// are thrown; shown is set only after the update succeeded.
DbEntryError WriteCellValue(CDb& db, int modelIndex, long long cid, const DbCellEntry& entry, const DbDisplayOptions& o,
                            std::u16string& shown) {
  // The first three columns are the program's own and cannot be edited. File columns are refused
  // further down, since they change through ReplaceDbFileCell and DeleteDbFileCell.
  if (modelIndex <= 2 || modelIndex >= static_cast<int>(db.columns.size())) return DbEntryError::notWritable;
  const DbColumn& c = db.columns[modelIndex];
  if (!IsDbIdentifier(c.fieldName)) return DbEntryError::notWritable;
  DbCellEntry e = entry;
  if (is_int_type(c.type) || is_real_type(c.type)) {
    DbEntryError err = check_number(c.type, entry.text, e.text);
    if (err != DbEntryError::none) return err;
  } else if (c.type != kDbTypeText && c.type != kDbTypeBool && !is_date_type(c.type)) {
    return DbEntryError::notWritable;
  }
  std::u16string expr;
  std::vector<DbParam> params;
  value_sql(c, e, db.serverKind, expr, params);
  // CID belongs to the last mark of the statement, so it is added after the value's parameter; for
  // a yes/no column it is the only one.
  params.push_back(cid);
  if (c.type == kDbTypeText) RequireDbTextFits(c, e.text);
  const std::u16string col = QuoteDbIdentifier(c.fieldName, db.serverKind);
  {
    DbWaitCursor wait;
    const long long n =
        db.ExecuteSQL(DbSql(u"UPDATE TBMAINZY SET " + col + u" = " + expr + u" WHERE CID = ?", std::move(params)));
    // The MySQL family counts changed rows: the same value again changes none.
    if (n == 0 && !record_exists(db, cid)) throw record_gone();
  }
  if (c.type == kDbTypeBool) {
    shown = DbCellText(std::u16string(e.flag ? u"1" : u"0"), c.type, o);
  } else if (is_date_type(c.type)) {
    SYSTEMTIME t = e.time.value_or(SYSTEMTIME{});
    shown = c.type == kDbTypeDate ? FormatDateText(t, o.dateFormat) : FormatDateTimeText(t, o.dateFormat);
  } else if (c.type == kDbTypeDecimal) {
    // The server fits the value to the column's scale, so 1.239 may be stored with two decimals.
    // The cell is read back to show what is really there; the update has succeeded by then, so a
    // failed read must not look like a failed write.
    shown = e.text;
    try {
      DbStatement st(db);
      st.Execute(DbSql(u"SELECT " + col + u" FROM TBMAINZY WHERE CID = ?", {cid}));
      if (st.Fetch())
        if (auto v = st.GetText(1)) shown = *v;
    } catch (const DbException&) {
      // the entered text stands in for the stored one
    }
  } else {
    shown = e.text;
  }
  return DbEntryError::none;
}

// ---- records ------------------------------------------------------------------------------------

void InsertDbRecord(CDb& db, std::vector<DbImageFile>& images, std::vector<DbFieldValue>& values) {
  // The record, its images and the files of its columns are stored in one transaction, so an
  // exception at any step leaves none of them. values[i] belongs to db.columns[i + 3], and one
  // value is needed for each user column.
  DbWaitCursor wait;
  DbTransactionScope t(db);
  const size_t users = db.columns.size() > 3 ? db.columns.size() - 3 : 0;
  if (values.size() != users) throw DbException(u"The record does not match the columns.", u"", -1);
  // Text lengths are checked before the first file is sent, so that a long upload is not made in
  // vain.
  for (size_t i = 0; i < users; ++i)
    if (auto s = std::get_if<std::u16string>(&values[i].value); s && db.columns[i + 3].type == kDbTypeText)
      RequireDbTextFits(db.columns[i + 3], *s);
  // Must come before the values are read below: storing a file turns its value into the "key*name"
  // text that goes into the record.
  for (size_t i = 0; i < users; ++i)
    if (db.columns[i + 3].type == kDbTypeFile) db.StoreFieldFile(values[i]);
  std::u16string keys;
  for (DbImageFile& f : images) {
    db.InsertImageBlob(f);
    if (!keys.empty()) keys += u';';
    keys += f.key;
  }
  // The image keys are the first value after the head, joined by ";" as DbImageKeys expects them.
  // The loop appends one expression with its parameters for each user column, and the closing
  // parenthesis follows at the end.
  DbSql sql(DbInsertHead(db.serverKind) + u", ?", {keys});
  for (size_t i = 0; i < users; ++i) {
    const DbColumn& c = db.columns[i + 3];
    const DbVariant& v = values[i].value;
    DbCellEntry e;
    if (auto s = std::get_if<std::u16string>(&v)) e.text = *s;
    if (auto b = std::get_if<bool>(&v)) e.flag = *b;
    if (auto n = std::get_if<long long>(&v)) e.text = kbase::u16(std::to_string(*n)), e.flag = *n != 0;
    // Seventeen significant digits are enough to get the same double back from the text.
    if (auto d = std::get_if<double>(&v)) e.text = kbase::format(u"%.17g", *d);
    if (auto tm = std::get_if<SYSTEMTIME>(&v)) e.time = *tm;
    if ((is_int_type(c.type) || is_real_type(c.type))) {
      std::u16string checked;
      if (check_number(c.type, e.text, checked) != DbEntryError::none)
        throw DbException(u"A number column holds a value that is not a number.", u"", -1);
      e.text = checked;
    }
    // A date may also arrive as text; it must then be readable by ParseDbTimestamp, or the whole
    // record is refused.
    if (is_date_type(c.type) && !e.time) {
      SYSTEMTIME now{};
      if (!ParseDbTimestamp(e.text, now))
        throw DbException(u"A date column holds a value that is not a date.", u"", -1);
      e.time = now;
    }
    std::u16string expr;
    std::vector<DbParam> params;
    value_sql(c, e, db.serverKind, expr, params);
    sql.text += u", " + expr;
    sql.params.insert(sql.params.end(), params.begin(), params.end());
  }
  sql.text += u")";
  db.ExecuteSQL(sql);
  t.Commit();
}

namespace {

// "?, ?, ..." for n parameters.
std::u16string marks(size_t n) {
  // Three parameters give "?, ?, ?". Zero gives an empty text, and IN () is not valid SQL, so
  // callers must test for an empty list first.
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += i ? u", ?" : u"?";
  return s;
}

}  // namespace

// The keys of the stored files are taken from the loaded rows, not read again from the server, so
// each row must carry its values in the order of db.columns.
void DeleteDbRecords(CDb& db, const std::vector<DbRecordRow>& records) {
  if (records.empty()) return;
  std::vector<DbParam> ids;
  std::vector<DbParam> keys;
  for (const DbRecordRow& r : records) {
    ids.push_back(r.cid);
    for (size_t i = 0; i < r.values.size() && i < db.columns.size(); ++i) {
      if (!r.values[i]) continue;
      // Column 2 holds the image keys separated by ";", whereas a file column holds a single
      // "key*name".
      if (i == 2)
        for (auto& k : DbImageKeys(*r.values[i])) keys.push_back(k);
      else if (i > 2 && db.columns[i].type == kDbTypeFile)
        if (auto f = SplitFileCell(*r.values[i]); f && !f->first.empty()) keys.push_back(f->first);
    }
  }
  DbWaitCursor wait;
  // Records and their files go together: a failure leaves both.
  DbTransactionScope t(db);
  db.ExecuteSQL(DbSql(u"DELETE FROM TBMAINZY WHERE CID IN (" + marks(ids.size()) + u")", ids));
  if (!keys.empty()) db.ExecuteSQL(DbSql(u"DELETE FROM TBIMGTX WHERE CID IN (" + marks(keys.size()) + u")", keys));
  t.Commit();
}

namespace {

// Sets a file cell that still holds what the list showed (old, empty for an empty cell): of two
// programs changing one cell, the second finds it changed and stores nothing (its transaction takes
// its stored file back). Throws DbException when the record is gone or the cell has changed.
void set_file_cell(CDb& db, const DbColumn& c, long long cid, std::u16string_view old, const std::u16string& cell) {
  const std::u16string col = QuoteDbIdentifier(c.fieldName, db.serverKind);
  DbSql sql(u"UPDATE TBMAINZY SET " + col + u" = ? WHERE CID = ? AND ", {cell, cid});
  // An empty cell may be stored as NULL or as an empty text, and a comparison with NULL is never
  // true, so both forms are tested.
  if (old.empty()) {
    sql.text += u"(" + col + u" IS NULL OR " + col + u" = '')";
  } else {
    sql.text += col + u" = ?";
    sql.params.emplace_back(std::u16string(old));
  }
  // The old content is part of the WHERE clause, so testing and writing happen in one statement
  // and no other program can get in between. The query below only finds out which message fits.
  if (db.ExecuteSQL(sql) > 0) return;
  if (!record_exists(db, cid)) throw record_gone();
  throw DbException(DbText(u"ids_dbcellchanged",
                           u"Another program has changed this file meanwhile; nothing was stored. The list now shows "
                           u"the cell as it is."),
                    {}, -1, kDbStateRecordGone);
}

std::u16string key_of(std::u16string_view cell) {
  auto f = SplitFileCell(cell);
  return f ? f->first : std::u16string();
}

}  // namespace

void DeleteDbFileCell(CDb& db, int modelIndex, long long cid, std::u16string_view cell) {
  const DbColumn& c = db.columns.at(modelIndex);
  RequireDbIdentifier(c.fieldName);
  DbWaitCursor wait;
  DbTransactionScope t(db);
  // This comes first because it throws when the cell has changed; the stored file is deleted only
  // once the cell no longer refers to it. An empty new text clears the cell.
  set_file_cell(db, c, cid, cell, {});
  if (const std::u16string key = key_of(cell); !key.empty())
    db.ExecuteSQL(DbSql(u"DELETE FROM TBIMGTX WHERE CID = ?", {key}));
  t.Commit();
}

std::u16string ReplaceDbFileCell(CDb& db, int modelIndex, long long cid, std::u16string_view oldCell,
                                 DbFieldValue& file) {
  const DbColumn& c = db.columns.at(modelIndex);
  RequireDbIdentifier(c.fieldName);
  DbWaitCursor wait;
  DbTransactionScope t(db);
  // The new file is stored first, because the cell needs its new key. If the cell turns out to be
  // changed, the exception rolls this insert back together with the rest.
  db.StoreFieldFile(file);
  std::u16string cell;
  if (auto s = std::get_if<std::u16string>(&file.value)) cell = *s;
  set_file_cell(db, c, cid, oldCell, cell);
  // The old file goes last, after the cell has stopped pointing to it; an empty old cell has no
  // key and nothing to delete.
  if (const std::u16string key = key_of(oldCell); !key.empty())
    db.ExecuteSQL(DbSql(u"DELETE FROM TBIMGTX WHERE CID = ?", {key}));
  t.Commit();
  return cell;
}

// ---- columns ------------------------------------------------------------------------------------

namespace {

// One TBCFGPZ update; a row that is not there is an error, not a silent no-op.
void update_config(CDb& db, const std::u16string& set, std::vector<DbParam> params, const DbColumn& c) {
  // The row's id fills the mark of the WHERE clause and must stay behind the parameters of the SET
  // list.
  params.emplace_back(std::in_place_type<std::u16string>, DbConfigId(c.fieldName, db.serverKind));
  long long n = db.ExecuteSQL(DbSql(u"UPDATE TBCFGPZ SET " + set + u" WHERE CID = ?", params));
  if (n == 0) throw DbException(kbase::format(u"The column %s has no configuration row.", c.fieldName), u"", -1);
}

// PostgreSQL and Oracle find an index by its name alone; the other dialects want the table named
// as well.
std::u16string drop_index(const DbColumn& c, DbServerKind kind) {
  std::u16string name = DbIndexName(c.fieldName, kind);
  if (kind == kDbPostgres || kind == kDbOracle) return u"DROP INDEX " + name;
  return u"DROP INDEX " + name + u" ON TBMAINZY";
}

}  // namespace

void SaveDbColumnWidth(CDb& db, const DbColumn& c, int ratio) {
  DbWaitCursor wait;
  update_config(db, u"CWIDTH = ?", {static_cast<long long>(ratio)}, c);
}

// The new state is read from c, so the caller changes the column before calling.
void SaveDbColumnVisible(CDb& db, const DbColumn& c) {
  DbWaitCursor wait;
  update_config(db, u"CVISIBLE = ?", {static_cast<long long>(c.visible ? 1 : 0)}, c);
}

void SaveDbColumnOrder(CDb& db) {
  DbWaitCursor wait;
  // The positions only make sense as a set; a failure halfway brings back the old order for all
  // columns.
  DbTransactionScope t(db);
  for (const DbColumn& c : db.columns) update_config(db, u"CORD = ?", {static_cast<long long>(c.order)}, c);
  t.Commit();
}

void SaveDbColumnTexts(CDb& db, const DbColumn& c, bool captionOnly) {
  DbWaitCursor wait;
  if (captionOnly) return update_config(db, u"CNAME = ?", {c.caption}, c);
  // The parameters follow the order of the SET list exactly. With captionOnly the value list, the
  // choice setting and the default in the database stay untouched.
  update_config(db, u"CVLIST = ?, CBENUM = ?, CNAME = ?, CDEF = ?",
                {c.valueList, static_cast<long long>(c.choiceOnly ? 1 : 0), c.caption, c.defaultText}, c);
}

void SetDbColumnIndexed(CDb& db, const DbColumn& c, bool indexed) {
  RequireDbIdentifier(c.fieldName);
  DbWaitCursor wait;
  db.ExecuteSQL(indexed ? BuildCreateIndex(c.fieldName, c.type, db.serverKind) : drop_index(c, db.serverKind));
}

// The new type is built from c itself, so c must already hold the new scale when this is called.
// The name is checked because it becomes part of the statement text.
std::u16string BuildAlterDecimalScale(const DbColumn& c, DbServerKind kind) {
  RequireDbIdentifier(c.fieldName);
  const std::u16string column = QuoteDbIdentifier(c.fieldName, kind);
  const std::u16string type = DbColumnTypeSql(c, kind);
  // Each dialect has its own way to give a column a new type.
  switch (kind) {
    case kDbPostgres: return u"ALTER TABLE TBMAINZY ALTER COLUMN " + column + u" TYPE " + type;
    case kDbMySql: return u"ALTER TABLE TBMAINZY MODIFY " + column + u" " + type;
    case kDbOracle: return u"ALTER TABLE TBMAINZY MODIFY (" + column + u" " + type + u")";
    default: return u"ALTER TABLE TBMAINZY ALTER COLUMN " + column + u" " + type;
  }
}

void SetDbDecimalScale(CDb& db, const DbColumn& c) {
  DbWaitCursor wait;
  db.ExecuteSQL(BuildAlterDecimalScale(c, db.serverKind));
}

void AddDbColumn(CDb& db, const DbColumn& c) {
  RequireDbIdentifier(c.fieldName);
  DbWaitCursor wait;
  DbTransactionScope t(db);
  // The current number of columns serves as the new column's position, which puts it at the end.
  // db.columns is not changed here, so the caller has to bring the model up to date.
  db.ExecuteSQL(BuildColumnConfigInsert(c, static_cast<int>(db.columns.size()), db.serverKind));
  db.ExecuteSQL(u"ALTER TABLE TBMAINZY ADD " +
                QuoteDbIdentifier(DbNewColumnName(c.fieldName, db.serverKind), db.serverKind) + u" " +
                DbColumnTypeSql(c, db.serverKind));
  t.Commit();
}

void DeleteDbColumn(CDb& db, int modelIndex) {
  if (modelIndex <= 2 || modelIndex >= static_cast<int>(db.columns.size())) return;
  // A copy, so the statements below do not depend on the entry staying in the model. The model
  // itself is left as it is; updating it is up to the caller.
  const DbColumn c = db.columns[modelIndex];
  RequireDbIdentifier(c.fieldName);
  DbWaitCursor wait;
  DbTransactionScope t(db);
  // The index goes before its column, since SQL Server refuses to drop a column that an index
  // still uses.
  if (c.indexed && c.type != kDbTypeFile) db.ExecuteSQL(drop_index(c, db.serverKind));
  db.ExecuteSQL(DbSql(u"DELETE FROM TBCFGPZ WHERE CID = ?", {DbConfigId(c.fieldName, db.serverKind)}));
  db.ExecuteSQL(u"ALTER TABLE TBMAINZY DROP COLUMN " + QuoteDbIdentifier(c.fieldName, db.serverKind));
  t.Commit();
}

// ---- new and drop -------------------------------------------------------------------------------

bool CreateDatabaseOnServer(const COdbcSourceImpl& settings) {
  const DbServerKind kind = GetDatabaseServerKind(settings.driver());
  if (kind == kDbOracle) return true;  // the service is the database
  try {
    RequireDbUserDatabase(settings.database, kind);
  } catch (const DbException& e) {
    ShowDbException(e);
    return false;
  }
  CDb admin;
  // The database may not exist yet, so the last argument is false here; CreateDbFromWizard passes
  // true for its own connection once this step is done.
  DbConnectFromSettings(admin, &settings, false);
  if (!admin.IsOpen()) return false;
  try {
    DbWaitCursor wait;
    // Runs without a transaction scope: PostgreSQL does not accept CREATE DATABASE inside a
    // transaction.
    admin.ExecuteSQL(BuildCreateDatabase(settings.database, admin.serverKind));
  } catch (const DbException& e) {
    // A database that already exists is as good as a new one here, so the tables can be created in
    // it afterwards.
    if (!DbAlreadyExists(e, admin.serverKind)) {
      ShowDbException(e);
      return false;
    }
  }
  return true;
}

// Creates the database, connects to it, creates the tables and loads the session data, in that
// order. Any failure returns null and closes the new connection with its object; the current
// connection of the program is not touched.
std::unique_ptr<CDb> CreateDbFromWizard(const COdbcSourceImpl& settings, const std::vector<DbColumn>& columns) {
  if (!CreateDatabaseOnServer(settings)) return nullptr;
  auto db = std::make_unique<CDb>();
  DbConnectFromSettings(*db, &settings, true);
  if (!db->IsOpen()) return nullptr;
  try {
    DbWaitCursor wait;
    DbTransactionScope t(*db);
    // When a statement throws, the scope and the wait cursor end before the handler runs, so the
    // message appears after the rollback.
    for (const DbSql& sql : BuildDatabaseDefinition(db->serverKind, columns)) db->ExecuteSQL(sql);
    t.Commit();
  } catch (const DbException& e) {
    ShowDbException(e);
    return nullptr;
  }
  // Reads the column model back from the tables, so it has to wait until they are committed.
  if (!db->PrepareSession()) return nullptr;
  return db;
}

void DropDbTables(CDb& db) {
  DbWaitCursor wait;
  for (const char16_t* table : {u"TBIMGTX", u"TBMAINZY", u"TBCFGPZ"}) {
    // Each table has its own try, so one that is missing or locked is reported and the others are
    // still dropped. There is no common transaction, because on PostgreSQL one failed statement
    // would make the following ones fail too.
    try {
      db.ExecuteSQL(std::u16string(u"DROP TABLE ") + table);
    } catch (const DbException& e) {
      ShowDbException(e);
    }
  }
  // Only these two kinds use a separate sequence; it is dropped after the tables.
  if (db.serverKind == kDbPostgres || db.serverKind == kDbOracle) {
    try {
      db.ExecuteSQL(u"DROP SEQUENCE SMAINXL");
    } catch (const DbException& e) {
      ShowDbException(e);
    }
  }
}

}  // namespace kdb
