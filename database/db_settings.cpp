/*
 * Keeps the database connection settings, turns them into an ODBC connection string and opens,
 * replaces or drops the program's current connection. COdbcSourceImpl is filled from the settings
 * store or the dialog; DbOpenPrepared takes it, or the stored values when given null, through
 * DbConnectFromSettings and BuildDbConnectString to an open CDb. The commands at the end pass that
 * object to SetCurrentDb and drive the database window through the db_ui() hooks. A window must be
 * closed before its connection is replaced or released.
 */
#include "database/db_settings.h"

#include "database/db_password.h"
#include "database/db_ui.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"

namespace kdb {

namespace {

// ODBC numbers, kept here so this file needs no ODBC header beside the Windows types.
constexpr short kHandleEnv = 1;
constexpr short kInvalidHandle = -2;

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

bool icontains(std::u16string_view text, std::u16string_view part) {
  return kbase::u16_to_lower(text).find(kbase::u16_to_lower(part)) != std::u16string::npos;
}

// A stored value that cannot be unprotected reads as an empty password, the same as when none was
// stored; no error is shown here.
std::u16string stored_password() {
  std::u16string v = store().GetProfileString(kDbSection, u"Password", u"");
  return UnprotectDbPassword(v).value_or(u"");
}

}  // namespace

std::u16string DefaultDbHost() { return u"localhost"; }

// The exact name "SQL Server" is refused first, since the case-insensitive search below would
// accept it; longer names such as "ODBC Driver 17 for SQL Server" pass. The leading space in "
// ANSI" limits that refusal to names with a separate word, so "PostgreSQL ANSI(x64)" is dropped
// and "PostgreSQL Unicode(x64)" is kept.
bool IsListedOdbcDriver(std::u16string_view d) {
  if (d == u"SQL Server" || icontains(d, u" ANSI")) return false;
  static const char16_t* names[] = {u"Sql Server", u"Azure Cosmos", u"MySql",  u"MariaDB", u"Aurora",
                                    u"PolarDB",    u"Postgre",      u"Oracle", u"DB2"};
  for (const char16_t* n : names)
    if (icontains(d, n)) return true;
  return false;
}

// An invalid handle has no diagnostic records to read, so it gets a fixed message instead of the
// loop.
void ShowOdbcDiagnostics(void* environment, short result) {
  if (result == kInvalidHandle) {
    DbWarning(DbText(u"ids_odbchandle", u"The ODBC driver manager gave an invalid handle."));
    return;
  }
  for (const OdbcDiagnostic& d : ReadOdbcDiagnostics(kHandleEnv, environment)) {
    // State 01004 is ODBC's notice of a truncated string, not a failure, so it raises no warning.
    if (d.state == u"01004") continue;
    DbWarning(kbase::format(u"odbc: [%s] %s (%d)", d.state, d.message, static_cast<int>(d.native)));
  }
}

// Appends to the list without clearing it. Drivers found before an error are kept, and the
// diagnostics come after them.
void ListOdbcDrivers(std::vector<std::u16string>& list) {
  short rc = 0;
  for (auto& d : EnumerateOdbcDrivers(&rc))
    if (IsListedOdbcDriver(d)) list.push_back(std::move(d));
  if (rc) ShowOdbcDiagnostics(OdbcEnvironment(), rc);
}

// ---- settings -----------------------------------------------------------------------------------

void COdbcSourceImpl::Load() {
  drivers.clear();
  ListOdbcDrivers(drivers);
  // The first driver stands in when the stored one is missing or no longer installed; -1 means
  // there is none to choose, and then driver() gives an empty text and Validate() fails.
  selected = drivers.empty() ? -1 : 0;
  std::u16string source = store().GetProfileString(kDbSection, u"Source", u"");
  if (!source.empty())
    for (size_t i = 0; i < drivers.size(); ++i)
      if (kbase::u16_iequals(drivers[i], source)) {
        selected = static_cast<int>(i);
        break;
      }
  host = store().GetProfileString(kDbSection, u"Host", DefaultDbHost());
  user = store().GetProfileString(kDbSection, u"User", u"");
  password = stored_password();
  database = store().GetProfileString(kDbSection, u"Db", kDbDefaultName);
  autoConnect = store().GetProfileInt(kDbSection, u"AutoConnect", 0) != 0;
}

// User and password may be empty: MakeDbConnectString puts in the server kind's default user and
// leaves out an empty password. The database must be an identifier, so "photos1" passes and
// "my-photos" does not.
bool COdbcSourceImpl::Validate() const {
  if (selected < 0 || selected >= static_cast<int>(drivers.size())) return false;
  std::u16string d = kbase::u16_trim(database);
  return !kbase::u16_trim(host).empty() && IsDbIdentifier(d);
}

bool COdbcSourceImpl::ReadControls(int selection, std::u16string_view h, std::u16string_view u, std::u16string_view p,
                                   std::u16string_view d, bool autoC) {
  // Checked before any assignment, so a refused selection leaves the earlier settings whole.
  if (selection < 0 || selection >= static_cast<int>(drivers.size())) return false;
  selected = selection;
  host = kbase::u16_trim(h);
  user = kbase::u16_trim(u);
  password = kbase::u16_trim(p);
  database = kbase::u16_trim(d);
  autoConnect = autoC;
  // This is the one setting stored at once; Save() does not write it, and the other fields stay in
  // memory until Save() is called.
  store().WriteProfileInt(kDbSection, u"AutoConnect", autoC ? 1 : 0);
  return true;
}

std::u16string COdbcSourceImpl::driver() const {
  if (selected < 0 || selected >= static_cast<int>(drivers.size())) return {};
  return drivers[static_cast<size_t>(selected)];
}

// Returns true only if every checked write succeeded and the password could be protected. One
// failed write does not stop the later ones, because each runs before its result is folded into
// good.
bool COdbcSourceImpl::Save() const {
  bool good = true;
  auto check = [&](const kbase::StoreResult& r) { good = good && r.ok; };
  check(store().WriteProfileString(kDbSection, u"Source", driver()));
  check(store().WriteProfileString(kDbSection, u"Host", host));
  check(store().WriteProfileString(kDbSection, u"User", user));
  auto protectedPassword = ProtectDbPassword(password);
  if (protectedPassword) {
    check(store().WriteProfileString(kDbSection, u"Password", *protectedPassword));
  } else {
    // Never in the clear: without a key the password is not kept at all.
    store().WriteProfileString(kDbSection, u"Password", u"");
    DbWarning(DbText(u"ids_dbpwnokey", u"The password could not be stored protected, so it was not stored."));
  }
  check(store().WriteProfileString(kDbSection, u"Db", database));
  if (!good) DbWarning(DbText(u"ids_dbsavefail", u"The database settings could not be saved."));
  return good && protectedPassword.has_value();
}

// ---- connection strings -------------------------------------------------------------------------

std::u16string EscapeOdbcValue(std::u16string_view v) {
  bool brace = v.find_first_of(u";{}") != std::u16string_view::npos ||
               (!v.empty() && (v.front() == u' ' || v.back() == u' '));
  if (!brace) return std::u16string(v);
  std::u16string out = u"{";
  for (char16_t c : v) {
    out += c;
    if (c == u'}') out += c;
  }
  out += u'}';
  return out;
}

namespace {

std::u16string driver_part(std::u16string_view driver) {
  std::u16string out = u"DRIVER={";
  for (char16_t c : driver) {
    out += c;
    if (c == u'}') out += c;
  }
  return out + u"}";
}

constexpr char16_t kPostgresMaintenanceDb[] = u"postgres";

}  // namespace

// Builds the text only and opens nothing; BuildDbConnectString adds the login time-out option for
// the MySQL kind.
std::u16string MakeDbConnectString(DbServerKind kind, std::u16string_view driver, std::u16string_view host,
                                   std::u16string_view user, std::u16string_view password, std::u16string_view database,
                                   bool selectDatabase) {
  std::u16string u(user.empty() ? DbDefaultUser(kind) : std::u16string(user));
  std::u16string s = driver_part(driver);
  // Here host and database form one Dbq value, escaped as a whole, so a port stays inside the host
  // part: db1:1521/orcl. The database is included whatever selectDatabase says.
  if (kind == kDbOracle) {
    s += u";Dbq=" + EscapeOdbcValue(std::u16string(host) + u"/" + std::u16string(database));
    s += u";UID=" + EscapeOdbcValue(u);
    if (!password.empty()) s += u";PWD=" + EscapeOdbcValue(password);
    return s + u";FWC=T";
  }
  std::u16string server(host), port;
  auto parts = kbase::u16_split(host, u':');
  // Only two non-empty parts count as host and port: "db1:3307" gives SERVER=db1;PORT=3307, while
  // "db1:" or a text with more colons is passed whole as the server.
  if (parts.size() == 2 && !parts[0].empty() && !parts[1].empty()) {
    server = parts[0];
    port = parts[1];
  }
  s += u";SERVER=" + EscapeOdbcValue(server);
  if (!port.empty()) s += u";PORT=" + EscapeOdbcValue(port);
  if (!u.empty()) s += u";UID=" + EscapeOdbcValue(u);
  if (!password.empty()) s += u";PWD=" + EscapeOdbcValue(password);
  if (kind == kDbMySql) s += u";DYNAMIC_CURSOR=1";
  // psqlODBC: yes/no columns as BIT (not as text) and bytea as the binary parameter type.
  if (kind == kDbPostgres) s += u";BoolsAsChar=0;ByteaAsLongVarBinary=1";
  if (selectDatabase) s += u";DATABASE=" + EscapeOdbcValue(database);
  // Without a database psqlODBC asks for one named after the user, which a fresh server does not
  // have: the server's own maintenance database is always there.
  else if (kind == kDbPostgres) s += std::u16string(u";DATABASE=") + kPostgresMaintenanceDb;
  return s;
}

// A DbException from opening is shown and not passed on, so callers learn the outcome from
// db.IsOpen(). The server kind and database name are set on the object even if opening fails or no
// database is selected.
void BuildDbConnectString(CDb& db, std::u16string_view driver, std::u16string_view host, std::u16string_view user,
                          std::u16string_view password, std::u16string_view database, bool selectDatabase,
                          unsigned loginTimeout) {
  db.serverKind = GetDatabaseServerKind(driver);
  db.databaseName = database;
  db.SetLoginTimeout(loginTimeout);
  std::u16string cs = MakeDbConnectString(db.serverKind, driver, host, user, password, database, selectDatabase);
  // MariaDB's driver leaves the login time-out to the TCP connect; its own option also covers the
  // server's greeting, which a hung server never sends.
  if (db.serverKind == kDbMySql && loginTimeout) cs += u";CONN_TIMEOUT=" + kbase::u16(std::to_string(loginTimeout));
  try {
    DbWaitCursor wait;
    db.OpenEx(cs);
  } catch (const DbException& e) {
    ShowDbException(e);
  }
  std::fill(cs.begin(), cs.end(), u'\0');
}

void DbConnectFromSettings(CDb& db, const COdbcSourceImpl* settings, bool selectDatabase, unsigned loginTimeout) {
  std::u16string driver, host, user, password, database;
  if (settings) {
    driver = settings->driver();
    host = settings->host;
    user = settings->user;
    password = settings->password;
    database = settings->database;
  } else {
    driver = store().GetProfileString(kDbSection, u"Source", u"");
    host = store().GetProfileString(kDbSection, u"Host", DefaultDbHost());
    user = store().GetProfileString(kDbSection, u"User", u"");
    password = stored_password();
    // The fallback is empty here, unlike in Load(), so without a stored database name the check
    // below returns before any attempt to connect.
    database = store().GetProfileString(kDbSection, u"Db", u"");
  }
  // Returns without a message and leaves db unopened, which DbOpenPrepared reports as null.
  if (driver.empty() || host.empty() || database.empty()) return;
  BuildDbConnectString(db, driver, host, user, password, database, selectDatabase, loginTimeout);
  std::fill(password.begin(), password.end(), u'\0');
}

// The caller owns the result. Null covers incomplete settings, a failed login and a failed
// PrepareSession(); in each case the new object is destroyed and the current connection is
// untouched.
std::unique_ptr<CDb> DbOpenPrepared(const COdbcSourceImpl* settings, unsigned loginTimeout) {
  auto db = std::make_unique<CDb>();
  DbConnectFromSettings(*db, settings, true, loginTimeout);
  if (!db->IsOpen()) return nullptr;
  {
    DbWaitCursor wait;
    if (!db->PrepareSession()) return nullptr;
  }
  return db;
}

// ---- commands -----------------------------------------------------------------------------------

namespace {

// Hooks may be unset; without hasDbFrame the window counts as absent, so close_frame() does
// nothing.
bool has_frame() { return db_ui().hasDbFrame && db_ui().hasDbFrame(); }
void close_frame() {
  if (has_frame() && db_ui().closeDbFrame) db_ui().closeDbFrame();
}
void open_frame() {
  if (db_ui().openDbFrame) db_ui().openDbFrame();
}

}  // namespace

// With a connection already open this only brings up its window. Otherwise the new connection is
// made before the old window and object are given up, so a cancelled dialog or a failed login
// changes neither.
void DbConnectCommand() {
  if (IsCurrentDbOpen()) {
    if (has_frame()) {
      if (db_ui().activateDbFrame) db_ui().activateDbFrame();
    } else {
      open_frame();
    }
    return;
  }
  COdbcSourceImpl settings;
  if (!db_ui().runConnectDialog || !db_ui().runConnectDialog(settings)) return;
  auto db = DbOpenPrepared(&settings);
  if (!db) return;
  close_frame();  // a window never outlives the connection it shows
  SetCurrentDb(std::move(db));
  open_frame();
}

// The window goes first, while the connection it shows still exists; then ownership is taken back
// and the object destroyed.
void DbDisconnectCommand() {
  close_frame();
  TakeCurrentDb().reset();
}

// Tests for a connection object, not for an open one, so one that is no longer open can still be
// released.
bool DbDisconnectEnabled() { return CurrentDb() != nullptr; }

// Uses the stored settings with its own time-out and opens no window. It does not read the
// AutoConnect setting itself, and it returns 0 whether or not the connection succeeded.
long DbAutoConnect() {
  auto db = DbOpenPrepared(nullptr, kDbAutoConnectTimeout);
  if (db) {
    close_frame();
    SetCurrentDb(std::move(db));
  }
  return 0;
}

// Unlike DbConnectCommand, this drops the old connection before trying the new one, so a failure
// leaves no current connection and no window.
void ReconnectDatabase() {
  close_frame();
  TakeCurrentDb().reset();
  auto db = DbOpenPrepared(nullptr);
  if (!db) return;
  SetCurrentDb(std::move(db));
  open_frame();
}

}  // namespace kdb
