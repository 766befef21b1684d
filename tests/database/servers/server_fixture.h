// The server fixture shared by the database tests that run under run_with_servers.sh.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "database/db.h"
#include "database/db_settings.h"
#include "database/db_ui.h"
#include "platform/base/text.h"

namespace kdb_test {

using namespace kdb;
using kbase::u16;

// Prepares what tests need to run once against PostgreSQL and once against MariaDB. server() turns
// the test parameter into connection data from the environment, settings_for() turns that into a
// connection source, and fresh_db() connects with it twice: first without a database, to create
// one, then to that database, to build the schema. SetUp() has to come before fresh_db(), since it
// fills srv_ and installs ui_, whose recorded warnings explain a failed connection.
struct Server {
  const char* name;
  DbServerKind kind;
  std::u16string driver, host, user, password;
};

// An empty variable counts as unset, so callers have one null test to make.
inline const char* env(const char* n) {
  const char* v = std::getenv(n);
  return v && *v ? v : nullptr;
}

inline bool have_servers() { return env("KDB_PG_PORT") && env("KDB_MY_PORT"); }

// 0 is PostgreSQL and other values are MariaDB. Call it after have_servers(), as the ports are
// used here unchecked.
inline Server server(int which) {
  if (which == 0)
    return {"PostgreSQL",          kDbPostgres,
            u"PostgreSQL Unicode", u"127.0.0.1:" + u16(env("KDB_PG_PORT")),
            u"postgres",           kbase::utf8_to_u16(env("KDB_PG_PASSWORD"))};
  return {"MariaDB",
          kDbMySql,
          u"MariaDB Unicode",
          u"127.0.0.1:" + u16(env("KDB_MY_PORT")),
          kbase::utf8_to_u16(env("KDB_MY_USER")),
          kbase::utf8_to_u16(env("KDB_MY_PASSWORD"))};
}

inline COdbcSourceImpl settings_for(const Server& s, std::u16string_view database) {
  COdbcSourceImpl o;
  o.drivers = {s.driver};
  o.selected = 0;
  o.host = s.host;
  o.user = s.user;
  o.password = s.password;
  o.database = database;
  return o;
}

// The process id keeps two runs on the same servers apart, the counter two databases of one run:
// process 4711 gets kt4711n1, then kt4711n2. NewRefusesTheServersOwnDatabases relies on the kt
// prefix.
inline std::u16string new_db_name() {
  static std::atomic<int> n{0};
  return u"kt" + u16(std::to_string(::getpid())) + u"n" + u16(std::to_string(++n));
}

inline DbColumn col(std::int16_t type, const char16_t* name, const char16_t* caption, bool indexed = false,
                    int scale = 0) {
  DbColumn c;
  c.type = type;
  c.fieldName = name;
  c.caption = caption;
  c.indexed = indexed;
  c.scale = scale;
  c.visible = true;
  return c;
}

// Tests address these by position: the built-in columns are 0 to 2, Weight is 3, Note 4, Amount 5,
// Attach 6 and Pieces 9. A new column belongs at the end.
inline std::vector<DbColumn> user_columns() {
  std::vector<DbColumn> cols;
  AddBuiltInDbColumns(cols);
  cols.push_back(col(kDbTypeFloat, u"Weight", u"Weight (g)", true));
  cols.push_back(col(kDbTypeText, u"Note", u"Note"));
  cols.push_back(col(kDbTypeDecimal, u"Amount", u"Amount", false, 4));
  // Asks for an index that ColumnModelOfANewDatabase expects not to be made.
  cols.push_back(col(kDbTypeFile, u"Attach", u"Attachment", true));
  cols.push_back(col(kDbTypeBool, u"Checked", u"Checked"));
  cols.push_back(col(kDbTypeDate, u"Taken", u"Taken"));
  cols.push_back(col(kDbTypeInt, u"Pieces", u"Pieces", true));
  return cols;
}

// The installed functions hold a pointer to this object, so SetDbUi({}) has to run before it is
// destroyed.
class UiRecorder {
 public:
  std::vector<std::u16string> warnings;
  int opened = 0, closed = 0, activated = 0, dialogs = 0;
  bool frame = false;
  // Left empty, it answers like a cancelled dialog, but the call is still counted.
  std::function<bool(COdbcSourceImpl&)> dialog;

  void install() {
    DbUi ui;
    ui.warning = [this](std::u16string_view t) { warnings.emplace_back(t); };
    ui.translate = [](std::u16string_view) { return std::u16string(); };
    ui.hasDbFrame = [this] { return frame; };
    ui.openDbFrame = [this] { ++opened, frame = true; };
    ui.closeDbFrame = [this] { ++closed, frame = false; };
    ui.activateDbFrame = [this] { ++activated; };
    ui.runConnectDialog = [this](COdbcSourceImpl& s) { return ++dialogs, dialog && dialog(s); };
    SetDbUi(std::move(ui));
  }
  std::string all() const {
    std::string out;
    for (auto& w : warnings) out += kbase::u16_to_utf8(w) + "\n";
    return out;
  }
};

// The same size and seed give the same bytes, so a failure can be repeated.
inline std::vector<unsigned char> pattern(size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// Ends another session as a server restart would, and waits until the server has let it go:
// both servers only signal the session, so a query sent at once could still be answered.
inline void end_session(CDb& admin, DbServerKind kind, long long id) {
  const bool pg = kind == kDbPostgres;
  if (pg) {
    DbStatement st(admin);
    st.Execute(DbSql(u"SELECT pg_terminate_backend(CAST(? AS INTEGER))", {id}));
  } else {
    admin.ExecuteSQL(DbSql(u"KILL " + u16(std::to_string(id))));
  }
  const DbSql alive(pg ? u"SELECT COUNT(*) FROM pg_stat_activity WHERE pid = CAST(? AS INTEGER)"
                       : u"SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?",
                    {id});
  // Waits at most 200 times 25 ms, about five seconds; the query after the loop also covers an end
  // during the last sleep.
  for (int i = 0; i < 200 && admin.QueryInt(alive) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(admin.QueryInt(alive), 0) << "the session outlived its end";
}

class DbServerTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!have_servers()) GTEST_SKIP() << "run through run_with_servers.sh";
    srv_ = server(GetParam());
    ui_.install();
  }
  void TearDown() override {
    // Tests may hand their database over to the global connection; it must not reach the next
    // test.
    SetCurrentDb(nullptr);
    SetDbUi({});
  }

  // A new database with the schema of New, opened and prepared.
  std::unique_ptr<CDb> fresh_db(const std::vector<DbColumn>& cols, std::u16string* name_out = nullptr) {
    std::u16string name = new_db_name();
    if (name_out) *name_out = name;
    COdbcSourceImpl s = settings_for(srv_, name);
    {
      // Connects without naming a database, because the one in s does not exist yet.
      CDb admin;
      DbConnectFromSettings(admin, &s, false);
      EXPECT_TRUE(admin.IsOpen()) << ui_.all();
      if (!admin.IsOpen()) return nullptr;
      admin.ExecuteSQL(BuildCreateDatabase(name, srv_.kind));
    }
    auto db = std::make_unique<CDb>();
    DbConnectFromSettings(*db, &s, true);
    EXPECT_TRUE(db->IsOpen()) << ui_.all();
    if (!db->IsOpen()) return nullptr;
    {
      DbTransactionScope t(*db);
      for (const DbSql& sql : BuildDatabaseDefinition(srv_.kind, cols)) db->ExecuteSQL(sql);
      t.Commit();
    }
    // A failure here is recorded but the database is still returned; null means that a connection
    // failed.
    EXPECT_TRUE(db->PrepareSession()) << ui_.all();
    return db;
  }

  Server srv_;
  UiRecorder ui_;
};

inline std::string name_of(const ::testing::TestParamInfo<int>& p) { return p.param == 0 ? "PostgreSQL" : "MariaDB"; }

}  // namespace kdb_test
