// The database layer against real servers: PostgreSQL and MariaDB started by run_with_servers.sh.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "database/db.h"
#include "database/db_browser.h"
#include "database/db_password.h"
#include "database/db_settings.h"
#include "database/db_ui.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "tests/database/servers/server_fixture.h"

using namespace kdb;
using kbase::u16;
namespace fs = std::filesystem;
using namespace kdb_test;

// Exercises the database layer on live PostgreSQL and MariaDB: schema, stored files, quoting,
// transactions, logins, size limits and the connection commands. The DbServerTest cases run once
// per server, and those that concern one server skip the other by its kind. They mostly take a
// database from fresh_db(), act on it through CDb, and judge the outcome by queries, exceptions
// and the warnings kept in ui_, which is why warnings are cleared before a step that should cause
// its own. The last two tests stand outside the fixture, so they check for the servers themselves,
// and the command test also installs and removes its own recorder.
TEST_P(DbServerTest, ColumnModelOfANewDatabase) {
  auto cols = user_columns();
  auto db = fresh_db(cols);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->schemaVersion, -1);
  ASSERT_EQ(db->columns.size(), cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    const DbColumn& c = db->columns[i];
    SCOPED_TRACE(kbase::u16_to_utf8(cols[i].fieldName));
    // The built-in columns, 0 to 2, are left out; a user column's name may come back in another
    // spelling, since PostgreSQL folds it to lower case.
    if (i >= 3) {
      EXPECT_EQ(c.fieldName, DbNewColumnName(cols[i].fieldName, srv_.kind));
    }
    EXPECT_EQ(c.type, cols[i].type);
    EXPECT_EQ(c.caption, cols[i].caption);
    // The columns share 1000000 equally in whole numbers: ten columns get 100000 each.
    EXPECT_EQ(c.width, 1000000 / static_cast<int>(cols.size()));
    EXPECT_EQ(c.order, static_cast<int>(i));
    EXPECT_TRUE(c.visible);
  }
  EXPECT_EQ(db->columns[5].scale, 4);
  EXPECT_TRUE(db->columns[3].indexed);   // Weight
  EXPECT_FALSE(db->columns[4].indexed);  // Note
  EXPECT_FALSE(db->columns[6].indexed);  // a file column never is
  EXPECT_TRUE(db->columns[9].indexed);   // Pieces
  EXPECT_TRUE(ui_.warnings.empty()) << ui_.all();
}

TEST_P(DbServerTest, SchemaVersionRow) {
  auto db = fresh_db(user_columns());
  ASSERT_TRUE(db);
  std::u16string sig = DbSchemaSignature;
  // A row passes with a negative CORD and the exact signature: -7 is as good as -1, while 0, 1, an
  // upper-case signature and one cut to 37 characters fail. The upper-case case would slip through
  // a comparison that ignores case.
  const struct {
    long long cord;
    std::u16string text;
    bool accepted;
  } cases[] = {{0, sig, false},
               {1, sig, false},
               {-1, sig, true},
               {-7, sig, true},
               {-1, kbase::u16_to_upper(sig), false},
               {-1, sig.substr(0, 37), false}};
  for (const auto& c : cases) {
    db->ExecuteSQL({u"UPDATE TBCFGPZ SET CORD = ?, CVLIST = ? WHERE CID = '@VER'", {c.cord, c.text}});
    // Wipes the version read before, so that each case starts from the same state.
    db->schemaVersion = 0;
    ui_.warnings.clear();
    EXPECT_EQ(db->CheckSchemaVersion(), c.accepted) << c.cord << " " << kbase::u16_to_utf8(c.text);
    EXPECT_EQ(ui_.warnings.size(), c.accepted ? 0u : 1u);
  }
  db->ExecuteSQL(u"DELETE FROM TBCFGPZ WHERE CID = '@VER'");
  db->schemaVersion = 0;
  ui_.warnings.clear();
  EXPECT_FALSE(db->PrepareSession());
  EXPECT_EQ(ui_.warnings.size(), 1u);
  // No table at all: the statement's error, then the version message.
  db->ExecuteSQL(u"DROP TABLE TBCFGPZ");
  ui_.warnings.clear();
  EXPECT_FALSE(db->CheckSchemaVersion());
  EXPECT_EQ(ui_.warnings.size(), 2u) << ui_.all();
}

TEST_P(DbServerTest, BlobRoundTrips) {
  auto db = fresh_db(user_columns());
  ASSERT_TRUE(db);
  SetCurrentDb(std::move(db));
  unsigned seed = 1;
  // Covers an empty file, a single byte, 1 MiB and 64 MiB. Each size has its own seed, so the
  // contents differ too.
  for (size_t size : {size_t(0), size_t(1), size_t(1) << 20, size_t(64) << 20}) {
    SCOPED_TRACE(size);
    auto bytes = pattern(size, seed++);
    DbImageFile in;
    // data() of an empty vector need not be null, so null is passed explicitly.
    in.data = bytes.empty() ? nullptr : bytes.data();
    in.size = size;
    in.fileName = u"image.tif";
    ASSERT_NO_THROW(CurrentDb()->InsertImageBlob(in));
    // The record went in without a key; the insert writes the new one back into it, and the fetch
    // below depends on that.
    EXPECT_EQ(in.key.size(), 36u);

    DbImageFile out;
    out.key = in.key;
    FetchImageBlob(out);
    EXPECT_EQ(out.fileName, u"image.tif");
    ASSERT_EQ(out.size, size);
    if (size == 0) {
      EXPECT_EQ(out.data, nullptr);
    } else {
      ASSERT_NE(out.data, nullptr);
      EXPECT_EQ(std::memcmp(out.data, bytes.data(), size), 0);
    }
    // The fetched buffer belongs to the caller and is released with free, which accepts the null
    // of the empty file.
    std::free(out.data);
  }
  EXPECT_TRUE(ui_.warnings.empty()) << ui_.all();

  // Replacing a stored file, and one that is gone.
  auto bytes = pattern(1000, 99);
  DbImageFile f;
  f.data = bytes.data();
  // Stores just the first 10 of the 1000 bytes, so the update has to change the length as well as
  // the content.
  f.size = 10;
  CurrentDb()->InsertImageBlob(f);
  f.size = bytes.size();
  EXPECT_TRUE(UpdateImageBlob(f));
  DbImageFile back;
  back.key = f.key;
  FetchImageBlob(back);
  ASSERT_EQ(back.size, bytes.size());
  EXPECT_EQ(std::memcmp(back.data, bytes.data(), bytes.size()), 0);
  std::free(back.data);
  // With the row gone the update has nothing to change: it reports that by false and one warning,
  // not by an exception.
  CurrentDb()->ExecuteSQL({u"DELETE FROM TBIMGTX WHERE CID = ?", {f.key}});
  EXPECT_FALSE(UpdateImageBlob(f));
  EXPECT_EQ(ui_.warnings.size(), 1u);

  // A key that is not stored leaves the record as it was.
  DbImageFile missing;
  missing.key = NewDbKey();
  missing.fileName = u"keep";
  FetchImageBlob(missing);
  EXPECT_EQ(missing.fileName, u"keep");
  EXPECT_EQ(missing.data, nullptr);
}

TEST_P(DbServerTest, StoreFieldFileMakesKeyAndName) {
  auto db = fresh_db(user_columns());
  ASSERT_TRUE(db);
  DbFieldValue v;
  v.value = std::u16string(u"/home/u/docs/report.pdf");
  v.file.data = std::malloc(3);
  std::memcpy(v.file.data, "abc", 3);
  v.file.size = 3;
  v.file.fileName = u"report.pdf";
  db->StoreFieldFile(v);
  // The path gives way to the key, an asterisk and the bare file name, so the cell itself leads to
  // the row in TBIMGTX.
  EXPECT_EQ(std::get<std::u16string>(v.value), v.file.key + u"*report.pdf");
  EXPECT_EQ(db->QueryInt({u"SELECT COUNT(*) FROM TBIMGTX WHERE CID = ?", {v.file.key}}), 1);

  // Without file data the value is left alone, path included.
  DbFieldValue empty;
  empty.value = std::u16string(u"/x/y");
  db->StoreFieldFile(empty);
  EXPECT_EQ(std::get<std::u16string>(empty.value), u"/x/y");
}

TEST_P(DbServerTest, HostileTextsStayLiteral) {
  auto db = fresh_db(user_columns());
  ASSERT_TRUE(db);
  const std::u16string texts[] = {u"O'Neil",      u"x\\'; DROP TABLE TBMAINZY; --", u"50%", u"500",
                                  u"back\\slash", u"quote\"s `and` [brackets]"};
  unsigned char byte = 7;
  for (const auto& t : texts) {
    DbImageFile f;
    f.data = &byte;
    f.size = 1;
    f.fileName = t;
    db->InsertImageBlob(f);
  }
  for (const auto& t : texts) {
    SCOPED_TRACE(kbase::u16_to_utf8(t));
    EXPECT_EQ(db->QueryInt({u"SELECT COUNT(*) FROM TBIMGTX WHERE CFNAME = ?", {t}}), 1);
    // A program-made literal reads back as the same text.
    DbStatement st(*db);
    // The literal depends on the server kind: MariaDB by default reads a backslash in a string as
    // an escape, PostgreSQL with its standard strings does not.
    st.Execute(u"SELECT " + DbQuoteLiteral(t, srv_.kind) + u" AS v");
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(st.GetText(1).value_or(u""), t);
  }
  // "50%" searched literally: the escaped percent matches itself only, not "500".
  EXPECT_EQ(db->QueryInt({u"SELECT COUNT(*) FROM TBIMGTX WHERE CFNAME LIKE ? ESCAPE '/'", {std::u16string(u"50/%")}}),
            1);
  // Here the percent signs are wildcards, and the apostrophe needs no doubling because the pattern
  // is bound.
  EXPECT_EQ(
      db->QueryInt({u"SELECT COUNT(*) FROM TBIMGTX WHERE CFNAME LIKE ? ESCAPE '/'", {std::u16string(u"%O'Neil%")}}), 1);
  // Would throw if the DROP TABLE inside one of the names had been run.
  EXPECT_EQ(db->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY"), 0);
  EXPECT_EQ(db->QueryInt(u"SELECT COUNT(*) FROM TBIMGTX"), static_cast<int>(std::size(texts)));

  // A caption, default and value list with the same texts in a configuration row.
  DbColumn c = col(kDbTypeText, u"Extra", u"x\\'; DROP TABLE TBCFGPZ; --");
  c.defaultText = u"O'Neil";
  // The second item holds a semicolon and must come back as one item, not two.
  c.valueList = JoinValueList({u"50%", u"a;b"});
  // Adds the configuration row alone, with no matching column in TBMAINZY; 10 follows the existing
  // orders 0 to 9.
  db->ExecuteSQL(BuildColumnConfigInsert(c, 10, srv_.kind));
  DbStatement st(*db);
  // The row is found under DbConfigId's spelling, which can differ from Extra in case.
  st.Execute({u"SELECT CNAME, CDEF, CVLIST FROM TBCFGPZ WHERE CID = ?", {DbConfigId(u"Extra", srv_.kind)}});
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.GetText(1).value_or(u""), c.caption);
  EXPECT_EQ(st.GetText(2).value_or(u""), u"O'Neil");
  EXPECT_EQ(SplitValueList(st.GetText(3).value_or(u"")), (std::vector<std::u16string>{u"50%", u"a;b"}));
  EXPECT_TRUE(ui_.warnings.empty()) << ui_.all();
}

TEST_P(DbServerTest, RecordWithLongImageList) {
  auto cols = user_columns();
  auto db = fresh_db(cols);
  ASSERT_TRUE(db);
  // Fifty keys: longer than one read buffer and than MySQL's NVARCHAR(768).
  std::u16string keys;
  // 50 keys of 36 characters and 49 semicolons make 1849 characters.
  for (int i = 0; i < 50; ++i) keys += (i ? u";" : u"") + NewDbKey();
  // The head leaves the value list open after the first two columns. The bound text goes to
  // CIMAGE, the seven user columns get NULL, and the bracket is closed last.
  std::u16string sql = DbInsertHead(srv_.kind) + u", ?";
  for (size_t i = 3; i < cols.size(); ++i) sql += u", NULL";
  sql += u")";
  EXPECT_EQ(db->ExecuteSQL({sql, {keys}}), 1);
  DbStatement st(*db);
  st.Execute(u"SELECT CID, CIMAGE FROM TBMAINZY");
  ASSERT_TRUE(st.Fetch());
  // The first record of a new table is numbered 1.
  EXPECT_EQ(st.GetInt(1), 1);
  EXPECT_EQ(st.GetText(2).value_or(u""), keys);
}

TEST_P(DbServerTest, CreateDatabaseThatExists) {
  std::u16string name;
  auto db = fresh_db(user_columns(), &name);
  ASSERT_TRUE(db);
  COdbcSourceImpl s = settings_for(srv_, name);
  CDb admin;
  DbConnectFromSettings(admin, &s, false);
  ASSERT_TRUE(admin.IsOpen());
  // Caught by hand instead of with EXPECT_THROW, because the exception's content is what is being
  // tested.
  try {
    admin.ExecuteSQL(BuildCreateDatabase(name, srv_.kind));
    ADD_FAILURE() << "second CREATE DATABASE succeeded";
  } catch (const DbException& e) {
    EXPECT_TRUE(DbAlreadyExists(e, srv_.kind)) << kbase::u16_to_utf8(DbExceptionText(e));
    EXPECT_NE(e.state.find(u"State:"), std::u16string::npos);
  }
  try {
    // A syntax error must not pass for an existing database, or a caller would take a failed
    // creation for a harmless one.
    admin.ExecuteSQL(u"CREATE DATABASE");
    ADD_FAILURE() << "a broken statement succeeded";
  } catch (const DbException& e) {
    EXPECT_FALSE(DbAlreadyExists(e, srv_.kind)) << kbase::u16_to_utf8(DbExceptionText(e));
  }
}

TEST_P(DbServerTest, NewDatabaseAsAUserWithoutADatabaseOfItsOwn) {
  if (srv_.kind != kDbPostgres) GTEST_SKIP() << "MariaDB connects without a database";
  // A fresh server has no database named after a new user; New must not ask for one.
  const std::u16string role = u"ku" + u16(std::to_string(::getpid()));
  {
    // The name is a filler: this connection is made without a database.
    COdbcSourceImpl s = settings_for(srv_, u"unused");
    CDb admin;
    DbConnectFromSettings(admin, &s, false);
    ASSERT_TRUE(admin.IsOpen()) << ui_.all();
    admin.ExecuteSQL(u"CREATE ROLE " + role + u" LOGIN CREATEDB PASSWORD 'kpw1'");
    // PostgreSQL's client falls back to a database named after the user when none is given. The
    // test proves something only if that database is absent, so this is checked first.
    EXPECT_EQ(admin.QueryInt(DbSql(u"SELECT COUNT(*) FROM pg_database WHERE datname = ?", {role})), 0);
  }
  COdbcSourceImpl mine = settings_for(srv_, new_db_name());
  mine.user = role;
  mine.password = u"kpw1";
  ui_.warnings.clear();
  std::unique_ptr<CDb> db = CreateDbFromWizard(mine, user_columns());
  ASSERT_TRUE(db) << ui_.all();
  EXPECT_TRUE(ui_.warnings.empty()) << ui_.all();
  EXPECT_EQ(db->columns.size(), user_columns().size());
}

// New refuses the servers' own databases before it connects: tables made in template1 would be in
// every database made after it, and in postgres or mysql among the server's own.
TEST_P(DbServerTest, NewRefusesTheServersOwnDatabases) {
  // The last name in each list is in mixed case, so the refusal must not depend on case.
  const std::vector<std::u16string> own = srv_.kind == kDbPostgres
                                              ? std::vector<std::u16string>{u"template1", u"postgres", u"Template0"}
                                              : std::vector<std::u16string>{u"mysql", u"sys", u"MySQL"};
  for (const std::u16string& name : own) {
    SCOPED_TRACE(kbase::u16_to_utf8(name));
    ui_.warnings.clear();
    EXPECT_FALSE(CreateDbFromWizard(settings_for(srv_, name), user_columns()));
    ASSERT_EQ(ui_.warnings.size(), 1u) << ui_.all();
    EXPECT_NE(ui_.warnings[0].find(u"of the server itself"), std::u16string::npos) << ui_.all();
  }
  // Nothing was made there.
  CDb admin;
  COdbcSourceImpl s = settings_for(srv_, srv_.kind == kDbPostgres ? u"template1" : u"mysql");
  DbConnectFromSettings(admin, &s, true);
  ASSERT_TRUE(admin.IsOpen()) << ui_.all();
  // MariaDB lists the tables of all its databases here, so those made by other tests are left out
  // by their kt prefix. PostgreSQL lists only the connected database. LOWER finds the table in
  // either spelling.
  EXPECT_EQ(admin.QueryInt(u"SELECT COUNT(*) FROM information_schema.tables WHERE LOWER(table_name) = 'tbmainzy' AND "
                           u"table_schema NOT LIKE 'kt%'"),
            0);
}

TEST_P(DbServerTest, TransactionScope) {
  auto db = fresh_db(user_columns());
  ASSERT_TRUE(db);
  unsigned char byte = 1;
  {
    DbTransactionScope t(*db);
    EXPECT_TRUE(t.active());
    // The empty third value is the key, which the insert fills in. The block ends without Commit,
    // so the scope must roll the row back.
    DbImageFile f{&byte, 1, {}, u"left"};
    db->InsertImageBlob(f);
  }
  EXPECT_EQ(db->QueryInt(u"SELECT COUNT(*) FROM TBIMGTX"), 0);
  {
    DbTransactionScope t(*db);
    DbImageFile f{&byte, 1, {}, u"kept"};
    db->InsertImageBlob(f);
    t.Commit();
  }
  EXPECT_EQ(db->QueryInt(u"SELECT COUNT(*) FROM TBIMGTX"), 1);
}

TEST_P(DbServerTest, ConnectionStringsAndLogins) {
  std::u16string name;
  auto db = fresh_db(user_columns(), &name);
  ASSERT_TRUE(db);
  // The servers' passwords hold ";", "{" and "}".
  EXPECT_NE(srv_.password.find(u';'), std::u16string::npos);
  // In an ODBC connection string a semicolon ends a value and braces quote it, so the login in
  // fresh_db() has already shown that such a password is escaped correctly.
  EXPECT_NE(srv_.password.find(u'}'), std::u16string::npos);

  COdbcSourceImpl wrong = settings_for(srv_, name);
  wrong.password = u"not;the}password";
  ui_.warnings.clear();
  CDb bad;
  DbConnectFromSettings(bad, &wrong, true);
  EXPECT_FALSE(bad.IsOpen());
  ASSERT_EQ(ui_.warnings.size(), 1u);
  // The user is told of the failed login, but the password must not appear in the message.
  EXPECT_EQ(ui_.warnings[0].find(u"not;the}password"), std::u16string::npos);

  if (srv_.kind == kDbPostgres) {
    COdbcSourceImpl dflt = settings_for(srv_, name);
    dflt.user.clear();  // connects as postgres
    CDb d;
    DbConnectFromSettings(d, &dflt, true);
    EXPECT_TRUE(d.IsOpen()) << ui_.all();
  }
}

TEST_P(DbServerTest, SilentServerTimesOut) {
  // A listener that never answers: the login gives up after its timeout.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0, so the system picks a free one; getsockname then reads it back for the
  // host text.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes connections up to the backlog without accept(), so the client gets
  // through and then waits for a greeting or reply that never comes.
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  COdbcSourceImpl s = settings_for(srv_, u"nothing");
  s.host = u"127.0.0.1:" + u16(std::to_string(ntohs(a.sin_port)));
  CDb db;
  // A short timeout of its own keeps the test from waiting for the default one.
  DbConnectFromSettings(db, &s, true, 2);
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(ui_.warnings.size(), 1u);
  ::close(fd);
}

TEST_P(DbServerTest, OversizeBlobRefusedOnMariaDb) {
  if (srv_.kind != kDbMySql) GTEST_SKIP() << "packet limit of the MySQL family";
  std::u16string name;
  auto db = fresh_db(user_columns(), &name);
  ASSERT_TRUE(db);
  // A global value applies to sessions opened afterwards, so db keeps its old limit and the next
  // connection gets 16 MiB.
  db->ExecuteSQL(u"SET GLOBAL max_allowed_packet=16777216");
  COdbcSourceImpl s = settings_for(srv_, name);
  // This session starts with 16 MiB; its own PrepareSession raises the limit for later ones.
  auto small = DbOpenPrepared(&s);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->maxBlobBytes, 16777216u);
  // 17 MiB is 17825792 bytes, one MiB above the limit of 16777216.
  auto bytes = pattern(17 << 20, 5);
  DbImageFile f{bytes.data(), bytes.size(), {}, u"big"};
  try {
    small->InsertImageBlob(f);
    ADD_FAILURE() << "oversize file accepted";
  } catch (const DbException& e) {
    // The message has to name the limit, so that the user learns which size would fit.
    EXPECT_NE(e.message.find(u"16777216"), std::u16string::npos) << kbase::u16_to_utf8(e.message);
  }
  EXPECT_EQ(small->QueryInt(u"SELECT COUNT(*) FROM TBIMGTX"), 0);
  auto later = DbOpenPrepared(&s);
  ASSERT_TRUE(later);
  // 1 GiB, the limit raised while small was prepared; the file refused above now goes in.
  EXPECT_EQ(later->maxBlobBytes, 1073741824u);
  EXPECT_NO_THROW(later->InsertImageBlob(f));
}

// The values are the arguments of server(), and name_of() must name them in the same order.
INSTANTIATE_TEST_SUITE_P(Servers, DbServerTest, ::testing::Values(0, 1), name_of);

TEST(DbServerDrivers, ListedFromTheDriverManager) {
  if (!have_servers()) GTEST_SKIP() << "run through run_with_servers.sh";
  std::vector<std::u16string> list;
  ListOdbcDrivers(list);
  // Compares the whole list in order, so a further driver on the machine fails the test too.
  EXPECT_EQ(list, (std::vector<std::u16string>{u"PostgreSQL Unicode", u"MariaDB Unicode"}));
}

TEST(DbServerCommands, ConnectAutoConnectReconnectDisconnect) {
  if (!have_servers()) GTEST_SKIP() << "run through run_with_servers.sh";
  // A folder of its own per process keeps the test away from the user's settings and from other
  // runs.
  fs::path dir = fs::temp_directory_path() / ("kdb-cmd-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("KESTRANE_CONFIG_DIR", dir.c_str(), 1);
  // The variable is set first, so that the instance made after the reset starts from the new
  // folder.
  kbase::Registry::reset_instance();
  kbase::SettingsStore::instance().set_root(u"Vantor\\Kestrane", u"Kestrane");
  UiRecorder ui;
  ui.install();
  Server srv = server(0);

  // A database to connect to.
  std::u16string name = new_db_name();
  COdbcSourceImpl s = settings_for(srv, name);
  {
    CDb admin;
    DbConnectFromSettings(admin, &s, false);
    ASSERT_TRUE(admin.IsOpen()) << ui.all();
    admin.ExecuteSQL(BuildCreateDatabase(name, srv.kind));
    CDb db;
    DbConnectFromSettings(db, &s, true);
    std::vector<DbColumn> cols = user_columns();
    for (const DbSql& sql : BuildDatabaseDefinition(srv.kind, cols)) db.ExecuteSQL(sql);
  }

  // The connection dialog's OK saves the settings; Connect opens the window.
  ui.dialog = [&](COdbcSourceImpl& d) {
    // Plays the user who fills in the dialog and presses OK; the result of saving decides whether
    // the command goes on to connect.
    d = s;
    return d.Save();
  };
  DbConnectCommand();
  ASSERT_NE(CurrentDb(), nullptr) << ui.all();
  EXPECT_EQ(ui.dialogs, 1);
  EXPECT_EQ(ui.opened, 1);
  // Connected: only the window comes forward.
  DbConnectCommand();
  EXPECT_EQ(ui.dialogs, 1);
  EXPECT_EQ(ui.activated, 1);

  // The stored password is protected and opens again.
  auto& store = kbase::SettingsStore::instance();
  // The settings must not hold the password as plain text; the reconnect that follows shows that
  // it can still be recovered.
  EXPECT_NE(store.GetProfileString(kDbSection, u"Password", u""), srv.password);
  ReconnectDatabase();
  ASSERT_NE(CurrentDb(), nullptr) << ui.all();
  // Reconnecting closes the window and opens it again, hence one close and a second opening.
  EXPECT_EQ(ui.closed, 1);
  EXPECT_EQ(ui.opened, 2);

  EXPECT_TRUE(DbDisconnectEnabled());
  DbDisconnectCommand();
  EXPECT_EQ(CurrentDb(), nullptr);
  EXPECT_FALSE(DbDisconnectEnabled());
  EXPECT_EQ(ui.closed, 2);

  // Start-up connection: from the settings section, no window.
  EXPECT_EQ(DbAutoConnect(), 0);
  EXPECT_NE(CurrentDb(), nullptr) << ui.all();
  // Still 2 from the reconnect: the start-up connection opens no window.
  EXPECT_EQ(ui.opened, 2);
  EXPECT_TRUE(ui.warnings.empty()) << ui.all();

  // A failed reconnect leaves no connection.
  store.WriteProfileString(kDbSection, u"Db", u"nosuchdb");
  ReconnectDatabase();
  EXPECT_EQ(CurrentDb(), nullptr);
  EXPECT_EQ(ui.warnings.size(), 1u);

  // The recorder is a local object, so its functions are taken out before it goes.
  SetDbUi({});
  ::unsetenv("KESTRANE_CONFIG_DIR");
  // Drops the instance tied to the test's folder before the folder is deleted.
  kbase::Registry::reset_instance();
  fs::remove_all(dir);
}
