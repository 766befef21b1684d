// Connection strings, the driver filter, the stored password and the settings section.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "database/db_password.h"
#include "database/db_settings.h"
#include "database/db_ui.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"

using namespace kdb;
namespace fs = std::filesystem;

// Each row pins the whole string, so attribute order counts too. An empty user becomes the kind's
// own default (postgres, sa, root, db2admin, system), except for kind 0, which gets no UID at all;
// an empty password drops PWD. With select false the database name is left out, but kind 3 still
// names one: postgres.
TEST(DbConnectString, PerKind) {
  const struct {
    DbServerKind kind;
    const char16_t *driver, *host, *user, *password, *db;
    bool select;
    const char16_t* expected;
  } cases[] = {
      {3, u"PostgreSQL Unicode", u"dbhost:5433", u"", u"pw", u"VELDANA", true,
       u"DRIVER={PostgreSQL Unicode};SERVER=dbhost;PORT=5433;UID=postgres;PWD=pw;BoolsAsChar=0;ByteaAsLongVarBinary=1;"
       u"DATABASE=VELDANA"},
      // Without the user's database: the maintenance database, not one named after the user.
      {3, u"PostgreSQL Unicode", u"dbhost", u"me", u"", u"VELDANA", false,
       u"DRIVER={PostgreSQL Unicode};SERVER=dbhost;UID=me;BoolsAsChar=0;ByteaAsLongVarBinary=1;DATABASE=postgres"},
      // A trailing colon or two colons: the whole text is the server.
      {1, u"ODBC Driver 18 for SQL Server", u"dbhost:", u"", u"", u"D", true,
       u"DRIVER={ODBC Driver 18 for SQL Server};SERVER=dbhost:;UID=sa;DATABASE=D"},
      {1, u"ODBC Driver 18 for SQL Server", u"a:1:2", u"u", u"", u"D", true,
       u"DRIVER={ODBC Driver 18 for SQL Server};SERVER=a:1:2;UID=u;DATABASE=D"},
      {2, u"MariaDB Unicode", u"127.0.0.1:3307", u"", u"p", u"D", true,
       u"DRIVER={MariaDB Unicode};SERVER=127.0.0.1;PORT=3307;UID=root;PWD=p;DYNAMIC_CURSOR=1;DATABASE=D"},
      {0, u"SQLite3", u"host", u"", u"", u"D", true, u"DRIVER={SQLite3};SERVER=host;DATABASE=D"},
      {5, u"IBM DB2", u"h", u"", u"", u"D", true, u"DRIVER={IBM DB2};SERVER=h;UID=db2admin;DATABASE=D"},
      {4, u"Oracle in XE", u"orahost:1521", u"", u"pw", u"XEPDB1", true,
       u"DRIVER={Oracle in XE};Dbq=orahost:1521/XEPDB1;UID=system;PWD=pw;FWC=T"},
      {4, u"Oracle in XE", u"orahost", u"scott", u"", u"XE", true,
       u"DRIVER={Oracle in XE};Dbq=orahost/XE;UID=scott;FWC=T"},
      // Values that would end or open an attribute are braced, "}" doubled.
      {3, u"PostgreSQL Unicode", u"h", u"u", u"a;b}c{d", u"D", true,
       u"DRIVER={PostgreSQL Unicode};SERVER=h;UID=u;PWD={a;b}}c{d};BoolsAsChar=0;ByteaAsLongVarBinary=1;DATABASE=D"},
      {2, u"MariaDB Unicode", u"h", u"x;UID=root", u" pw ", u"D", false,
       u"DRIVER={MariaDB Unicode};SERVER=h;UID={x;UID=root};PWD={ pw };DYNAMIC_CURSOR=1"},
      {3, u"Odd}Driver", u"h", u"u", u"", u"D", false,
       u"DRIVER={Odd}}Driver};SERVER=h;UID=u;BoolsAsChar=0;ByteaAsLongVarBinary=1;DATABASE=postgres"},
  };
  // The rows have no names, so the expected string is printed to show which one failed.
  for (const auto& c : cases)
    EXPECT_EQ(MakeDbConnectString(c.kind, c.driver, c.host, c.user, c.password, c.db, c.select), c.expected)
        << kbase::u16_to_utf8(c.expected);
}

// The bare name "SQL Server" is refused only in that exact spelling, since the lower-case form is
// listed. ANSI drivers are refused in either case. SQLite3 is not listed although
// MakeDbConnectString accepts it.
TEST(DbDrivers, Filter) {
  const struct {
    const char16_t* name;
    bool listed;
  } cases[] = {
      {u"SQL Server", false},      {u"sql server", true},         {u"ODBC Driver 17 for SQL Server", true},
      {u"PostgreSQL ANSI", false}, {u"PostgreSQL Unicode", true}, {u"MySQL ODBC 8.0 ansi Driver", false},
      {u"MariaDB Unicode", true},  {u"Oracle in XE", true},       {u"IBM DB2 ODBC DRIVER", true},
      {u"SQLite3", false},         {u"Azure Cosmos DB", true},    {u"FreeTDS", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsListedOdbcDriver(c.name), c.listed) << kbase::u16_to_utf8(c.name);
}

TEST(DbPassword, LegacyScrambleReadsBack) {
  unsigned char bytes[128];
  // The cast wraps at 256, so i = 37 gives 259 - 256 = 3. As 7 is odd, the 128 values are all
  // different.
  for (int i = 0; i < 128; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  unsigned char copy[128];
  std::memcpy(copy, bytes, sizeof bytes);
  ScrambleBytes(copy, sizeof copy);
  // Without this check a ScrambleBytes that did nothing would also pass the read-back below, where
  // a second call must undo the first.
  EXPECT_NE(std::memcmp(copy, bytes, sizeof bytes), 0);
  ScrambleBytes(copy, sizeof copy);
  EXPECT_EQ(std::memcmp(copy, bytes, sizeof bytes), 0);

  // The legacy form: scrambled UTF-16 bytes with the terminator, as lower-case hex.
  std::u16string pw = u"S\u00e9same;1";
  std::vector<unsigned char> raw;
  // Low byte first: U+00E9 becomes e9 00. The 8 characters give 16 bytes, and the terminator makes
  // 18.
  for (char16_t c : pw) {
    raw.push_back(static_cast<unsigned char>(c & 0xff));
    raw.push_back(static_cast<unsigned char>(c >> 8));
  }
  raw.push_back(0);
  raw.push_back(0);
  // The terminator is scrambled with the text, so it has to be appended before this call.
  ScrambleBytes(raw.data(), raw.size());
  std::u16string hex;
  for (unsigned char b : raw) {
    // High half first, so a byte 0xe9 is written as "e9"; 18 bytes give 36 digits.
    hex += u"0123456789abcdef"[b >> 4];
    hex += u"0123456789abcdef"[b & 15];
  }
  EXPECT_EQ(UnscramblePassword(hex), pw);
  // The newer reader takes the legacy form as well, told apart by the missing "kp1:" prefix. The
  // fallback "?" differs from pw, so a refusal fails the test.
  EXPECT_EQ(UnprotectDbPassword(hex).value_or(u"?"), pw);
  EXPECT_EQ(UnscramblePassword(hex + u"7"), pw);  // an odd trailing character is ignored
}

// Gives each test its own settings directory and collects the warnings, so no test reads the
// user's settings or those of another test.
class DbSettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart.
    dir_ = fs::temp_directory_path() / ("kdb-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by a run that ended early would otherwise supply old values or an old key.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("KESTRANE_CONFIG_DIR", dir_.c_str(), 1);
    // Dropped after the variable is set, so that the next instance starts with the new directory.
    kbase::Registry::reset_instance();
    kbase::SettingsStore::instance().set_root(u"Vantor\\Kestrane", u"Kestrane");
    DbUi ui;
    ui.warning = [this](std::u16string_view t) { warnings.emplace_back(t); };
    SetDbUi(std::move(ui));
  }
  void TearDown() override {
    // The warning callback holds this fixture's address, so it must go before the fixture does.
    SetDbUi({});
    ::unsetenv("KESTRANE_CONFIG_DIR");
    kbase::Registry::reset_instance();
    fs::remove_all(dir_);
  }
  // The hive file and its journal: what a write leaves on the disk.
  std::string hive_text() {
    std::string text;
    for (const char* name : {"user.json", "user.json.journal"}) {
      std::ifstream f(dir_ / name);
      // A file that does not exist adds nothing, so the journal may be absent.
      text.append(std::istreambuf_iterator<char>(f), {});
    }
    return text;
  }
  fs::path dir_;
  std::vector<std::u16string> warnings;
};

TEST_F(DbSettingsFixture, PasswordProtectedWithPrivateKey) {
  const std::u16string pw = u"pa;ss}w{ord";
  auto stored = ProtectDbPassword(pw);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find(pw), std::u16string::npos);
  EXPECT_EQ(stored->substr(0, 4), u"kp1:");
  EXPECT_NE(*ProtectDbPassword(pw), *stored);  // a fresh nonce each time
  EXPECT_EQ(UnprotectDbPassword(*stored).value_or(u""), pw);
  // An empty password stays empty and gets no "kp1:" form.
  EXPECT_EQ(ProtectDbPassword(u"").value_or(u"x"), u"");

  struct stat st {};
  ASSERT_EQ(::stat(DbPasswordKeyPath().c_str(), &st), 0);
  // The mask removes the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A changed value or another key does not open.
  std::u16string bad = *stored;
  // Index 6 is the third character after the four of "kp1:". Choosing between A and B makes sure
  // that it really changes.
  bad[6] = bad[6] == u'A' ? u'B' : u'A';
  EXPECT_FALSE(UnprotectDbPassword(bad));
  // The stored value is useless without its key file: losing the file means the password must be
  // typed again.
  fs::remove(DbPasswordKeyPath());
  EXPECT_FALSE(UnprotectDbPassword(*stored));
}

TEST_F(DbSettingsFixture, SaveAndLoadKeepThePasswordOutOfTheClear) {
  COdbcSourceImpl s;
  s.drivers = {u"PostgreSQL Unicode", u"MariaDB Unicode"};
  // Index 1 picks MariaDB Unicode from the drivers above, and the outer blanks of host, user and
  // database are trimmed.
  ASSERT_TRUE(s.ReadControls(1, u"  dbhost:3307 ", u" me ", u"se;cr}et", u" VELDANA ", true));
  EXPECT_EQ(s.host, u"dbhost:3307");
  EXPECT_EQ(s.database, u"VELDANA");
  // Checked before Save on purpose: ReadControls itself already stores AutoConnect.
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(kDbSection, u"AutoConnect", 0), 1);
  EXPECT_TRUE(s.Save());
  EXPECT_EQ(hive_text().find("se;cr}et"), std::string::npos);
  auto& store = kbase::SettingsStore::instance();
  EXPECT_EQ(store.GetProfileString(kDbSection, u"Source", u""), u"MariaDB Unicode");
  EXPECT_EQ(UnprotectDbPassword(store.GetProfileString(kDbSection, u"Password", u"")).value_or(u""), u"se;cr}et");
  // Index -1 means no driver is chosen, which is refused even with a good host and database.
  EXPECT_FALSE(s.ReadControls(-1, u"h", u"", u"", u"D", false));

  // Load reads the values back; the driver list comes from the driver manager, so only the stored
  // texts are compared here.
  COdbcSourceImpl t;
  // A fresh object, so the values can only come from the store.
  t.Load();
  EXPECT_EQ(t.host, u"dbhost:3307");
  EXPECT_EQ(t.user, u"me");
  EXPECT_EQ(t.password, u"se;cr}et");
  EXPECT_EQ(t.database, u"VELDANA");
  EXPECT_TRUE(t.autoConnect);
}

TEST_F(DbSettingsFixture, LoadDefaultsAndValidation) {
  COdbcSourceImpl s;
  s.Load();
  EXPECT_EQ(s.host, DefaultDbHost());
  EXPECT_EQ(s.database, u"VELDANA");
  EXPECT_EQ(s.password, u"");
  EXPECT_FALSE(s.autoConnect);

  // A valid driver choice is fixed first, so that only host and database decide the cases below.
  s.drivers = {u"PostgreSQL Unicode"};
  s.selected = 0;
  const struct {
    const char16_t *host, *db;
    bool valid;
  } cases[] = {{u"h", u"VELDANA", true}, {u"  ", u"VELDANA", false}, {u"h", u"", false},
               {u"h", u"1db", false},    {u"h", u"my db", false},    {u"h", u" db2 ", true}};
  for (const auto& c : cases) {
    s.host = c.host;
    s.database = c.db;
    EXPECT_EQ(s.Validate(), c.valid) << kbase::u16_to_utf8(c.db);
  }
  // Host and database are valid here, so the missing driver alone must cause the refusal.
  s.selected = -1;
  s.host = u"h";
  s.database = u"D";
  EXPECT_FALSE(s.Validate());
}

TEST_F(DbSettingsFixture, IncompleteSettingsMakeNoAttempt) {
  // No Source stored: nothing is tried and nothing is shown.
  kbase::SettingsStore::instance().WriteProfileString(kDbSection, u"Db", u"VELDANA");
  // The result 0, no current database and no warning together show that the attempt was skipped,
  // not that it failed.
  EXPECT_EQ(DbAutoConnect(), 0);
  EXPECT_EQ(CurrentDb(), nullptr);
  EXPECT_TRUE(warnings.empty());
}
