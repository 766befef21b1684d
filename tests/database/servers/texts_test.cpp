// Texts outside the Basic Multilingual Plane, a lost connection under a count, and column names the
// server would refuse in its own words: against real PostgreSQL and MariaDB.
#include <gtest/gtest.h>

#include "database/db.h"
#include "database/db_browser.h"
#include "database/db_schema.h"
#include "platform/base/text.h"
#include "tests/database/servers/server_fixture.h"

using namespace kdb;
using namespace kdb_test;
using kbase::u16;

namespace {

class DbTextTest : public DbServerTest {};

// The columns of user_columns() after CTIME, with the note's value bound.
DbSql insert_note(DbServerKind kind, const std::u16string& note) {
  return DbSql(DbInsertHead(kind) + u", '', NULL, ?, NULL, NULL, NULL, NULL, NULL)", {note});
}

}  // namespace

TEST_P(DbTextTest, ANoteOutsideTheBasicPlaneIsStoredAndFound) {
  auto db = fresh_db(user_columns());
  ASSERT_TRUE(db);
  const std::u16string note = u"Spore \U0001F52C under \U0001D538-light";
  const std::u16string quoted = QuoteDbIdentifier(DbNewColumnName(u"Note", srv_.kind), srv_.kind);
  ASSERT_NO_THROW(db->ExecuteSQL(insert_note(srv_.kind, note))) << ui_.all();
  {
    DbStatement st(*db);
    st.Execute(u"SELECT " + quoted + u" FROM TBMAINZY");
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(st.GetText(1).value_or(u""), note);
  }
  // A search with the character: no mix of character sets between the column and the text.
  EXPECT_EQ(db->QueryInt(DbSql(u"SELECT COUNT(*) FROM TBMAINZY WHERE " + quoted + u" LIKE ?",
                               {std::u16string(u"%\U0001F52C%")})),
            1);
  // File names are short texts: the same holds for them.
  unsigned char byte = 1;
  DbImageFile f{&byte, 1, {}, u"\U0001F52C.png"};
  ASSERT_NO_THROW(db->InsertImageBlob(f));
  EXPECT_EQ(db->QueryInt(DbSql(u"SELECT COUNT(*) FROM TBIMGTX WHERE CFNAME = ?", {f.fileName})), 1);
}

// A NUL and a surrogate without its partner are refused whole, in a value and in a search, before
// the server could cut at them, drop them or merge them with a neighbour; the pair beside them is kept.
TEST_P(DbTextTest, ANulOrALoneSurrogateIsRefusedNeverCutOrMerged) {
  auto db = fresh_db(user_columns());
  ASSERT_TRUE(db);
  const std::u16string quoted = QuoteDbIdentifier(DbNewColumnName(u"Note", srv_.kind), srv_.kind);
  const std::u16string nul = std::u16string(u"before") + u'\0' + u"after";
  const std::u16string high = std::u16string(u"x") + char16_t(0xD83D) + u"y";  // a high half alone
  const std::u16string low = std::u16string(u"x") + char16_t(0xDD2C);           // a low half at the end
  const std::u16string swapped = std::u16string(u"\U0001F52C") + char16_t(0xDD2C) + char16_t(0xD83D);
  for (const std::u16string& bad : {nul, high, low, swapped}) {
    SCOPED_TRACE(bad.size());
    for (const DbSql& sql : {insert_note(srv_.kind, bad),
                             DbSql(u"SELECT COUNT(*) FROM TBMAINZY WHERE " + quoted + u" LIKE ?", {bad})}) {
      try {
        db->ExecuteSQL(sql);
        ADD_FAILURE() << "accepted";
      } catch (const DbException& e) {
        EXPECT_EQ(e.sqlstate, kDbStateUnstorableText) << kbase::u16_to_utf8(DbExceptionText(e));
      }
    }
  }
  EXPECT_EQ(db->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY"), 0);
  const std::u16string kept = u"pair \U0001F52C kept";
  ASSERT_NO_THROW(db->ExecuteSQL(insert_note(srv_.kind, kept)));
  DbStatement st(*db);
  st.Execute(u"SELECT " + quoted + u" FROM TBMAINZY");
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.GetText(1).value_or(u""), kept);
}

TEST_P(DbTextTest, ACountOnALostConnectionFailsInsteadOfAnsweringZero) {
  std::u16string name;
  auto db = fresh_db(user_columns(), &name);
  ASSERT_TRUE(db);
  db->ExecuteSQL(insert_note(srv_.kind, u"one"));
  ASSERT_EQ(db->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY"), 1);
  long long id = 0;
  {
    DbStatement st(*db);
    st.Execute(DbSql(srv_.kind == kDbPostgres ? u"SELECT pg_backend_pid()" : u"SELECT CONNECTION_ID()"));
    ASSERT_TRUE(st.Fetch());
    id = st.GetInt(1);
  }
  CDb admin;
  COdbcSourceImpl s = settings_for(srv_, name);
  DbConnectFromSettings(admin, &s, true);
  ASSERT_TRUE(admin.IsOpen()) << ui_.all();
  end_session(admin, srv_.kind, id);
  EXPECT_THROW(db->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY"), DbException);
  // Preparing a session on it fails too rather than reading a model of defaults.
  ui_.warnings.clear();
  EXPECT_FALSE(db->PrepareSession());
  EXPECT_FALSE(ui_.warnings.empty());
}

TEST_P(DbTextTest, ColumnNamesAreCheckedBeforeTheServer) {
  auto db = fresh_db(user_columns());
  ASSERT_TRUE(db);
  auto refused = [&](const std::u16string& name, std::u16string_view part) {
    SCOPED_TRACE(kbase::u16_to_utf8(name));
    try {
      AddDbColumn(*db, col(kDbTypeText, name.c_str(), u"x"));
      ADD_FAILURE() << "accepted";
    } catch (const DbException& e) {
      EXPECT_NE(e.message.find(part), std::u16string::npos) << kbase::u16_to_utf8(e.message);
      EXPECT_TRUE(e.sqlstate.empty());  // ours, not the server's
    }
  };
  refused(u"ctime", u"built-in");
  refused(u"CImage", u"built-in");
  refused(u"Cid", u"built-in");
  const std::size_t longest = DbLongestColumnName(srv_.kind);
  refused(std::u16string(longest + 1, u'a'), u"too long");
  // The longest name is taken, with its index.
  const std::u16string at_limit = u"L" + std::u16string(longest - 1, u'x');
  DbColumn c = col(kDbTypeInt, at_limit.c_str(), u"long");
  ASSERT_NO_THROW(AddDbColumn(*db, c));
  ASSERT_TRUE(db->LoadColumnModel()) << ui_.all();  // as the window opens anew after an added column
  EXPECT_NO_THROW(SetDbColumnIndexed(*db, db->columns.back(), true));
  ASSERT_TRUE(db->LoadColumnModel()) << ui_.all();
  ASSERT_EQ(db->columns.back().fieldName.size(), at_limit.size());
  EXPECT_TRUE(db->columns.back().indexed);
}

// A user column is spelt in the table as in its configuration row, as the server folds the name
// unquoted: SQL of the user's own finds it (PostgreSQL folds to lower case).
TEST_P(DbTextTest, AUserColumnIsSpeltAsItsConfigurationRow) {
  auto db = fresh_db(user_columns());
  ASSERT_TRUE(db);
  ASSERT_NO_THROW(db->ExecuteSQL(insert_note(srv_.kind, u"n")));
  DbColumn sample = col(kDbTypeText, u"CSample", u"Sample");
  ASSERT_NO_THROW(AddDbColumn(*db, sample)) << ui_.all();
  ASSERT_TRUE(db->LoadColumnModel()) << ui_.all();  // as the window opens anew after an added column
  ASSERT_NO_THROW(SetDbColumnIndexed(*db, db->columns.back(), true));
  ASSERT_TRUE(db->LoadColumnModel()) << ui_.all();
  for (std::size_t i = 3; i < db->columns.size(); ++i) {
    const DbColumn& c = db->columns[i];
    SCOPED_TRACE(kbase::u16_to_utf8(c.fieldName));
    EXPECT_EQ(c.fieldName, DbConfigId(c.fieldName, srv_.kind));
    EXPECT_EQ(db->QueryInt(DbSql(u"SELECT COUNT(*) FROM TBCFGPZ WHERE CID = ?", {c.fieldName})), 1);
  }
  EXPECT_TRUE(db->columns.back().indexed);
  EXPECT_NO_THROW(db->ExecuteSQL(u"UPDATE TBMAINZY SET CSample = 'typed by hand' WHERE Note = 'n'"));
  EXPECT_EQ(db->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY WHERE CSample = 'typed by hand' AND Weight IS NULL"), 1);
}

// A text column takes kDbTextLength characters on both servers (a pair outside the Basic
// Multilingual Plane is one), indexed or not; one more is refused in our own words, with the limit,
// before the server sees it, in a cell edit and in a new record.
TEST_P(DbTextTest, TextColumnsHoldOneLimitToldToTheUser) {
  std::vector<DbColumn> cols = user_columns();
  constexpr int kNote = 4;
  cols[kNote].indexed = true;
  auto db = fresh_db(cols);
  ASSERT_TRUE(db);
  EXPECT_EQ(DbTextLimit(db->columns[kNote]), kDbTextLength);
  ASSERT_NO_THROW(db->ExecuteSQL(insert_note(srv_.kind, u"")));
  const long long cid = db->QueryInt(u"SELECT MAX(CID) FROM TBMAINZY");
  const std::u16string longest = std::u16string(kDbTextLength - 1, u'a') + u"\U0001F52C";
  std::u16string shown;
  DbCellEntry e;
  e.text = longest;
  ASSERT_NO_THROW(WriteCellValue(*db, kNote, cid, e, {}, shown)) << ui_.all();
  {
    DbStatement st(*db);
    st.Execute(u"SELECT " + QuoteDbIdentifier(db->columns[kNote].fieldName, srv_.kind) + u" FROM TBMAINZY");
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(st.GetText(1).value_or(u""), longest);
  }
  e.text = longest + u"b";
  try {
    WriteCellValue(*db, kNote, cid, e, {}, shown);
    ADD_FAILURE() << "a text past the limit was taken";
  } catch (const DbException& x) {
    EXPECT_EQ(x.sqlstate, kDbStateTextTooLong);
    EXPECT_TRUE(x.state.empty()) << "the server's words";
    EXPECT_NE(x.message.find(u16(std::to_string(kDbTextLength))), std::u16string::npos)
        << kbase::u16_to_utf8(x.message);
  }
  std::vector<DbFieldValue> values(cols.size() - 3);
  for (auto& v : values) v.value = std::u16string();
  values[kNote - 3].value = longest + u"b";
  std::vector<DbImageFile> none;
  EXPECT_THROW(InsertDbRecord(*db, none, values), DbException);
  EXPECT_EQ(db->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY"), 1);

  // A text column of a database made before that holds less tells its own limit.
  const std::u16string older = srv_.kind == kDbMySql ? u"VARCHAR(768) CHARACTER SET utf8mb4" : u"VARCHAR(768)";
  ASSERT_NO_THROW(db->ExecuteSQL(u"ALTER TABLE TBMAINZY ADD older " + older));
  ASSERT_NO_THROW(db->ExecuteSQL(BuildColumnConfigInsert(col(kDbTypeText, u"older", u"Older"), 10, srv_.kind)));
  ASSERT_TRUE(db->LoadColumnModel()) << ui_.all();
  const DbColumn& o = db->columns.back();
  EXPECT_EQ(DbTextLimit(o), 768);
  EXPECT_NO_THROW(SetDbColumnIndexed(*db, o, true));  // its index as before, by the same prefix
  e.text = std::u16string(768, u'o');
  EXPECT_NO_THROW(WriteCellValue(*db, static_cast<int>(db->columns.size()) - 1, cid, e, {}, shown)) << ui_.all();
  e.text += u'o';
  EXPECT_THROW(WriteCellValue(*db, static_cast<int>(db->columns.size()) - 1, cid, e, {}, shown), DbException);
}

INSTANTIATE_TEST_SUITE_P(Servers, DbTextTest, ::testing::Values(0, 1), name_of);
