// Connection settings of the image database (settings section "Db"), the connection string per
// server kind, and the connect, disconnect, automatic-connect and reconnect commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/db.h"

namespace kdb {

inline constexpr char16_t kDbSection[] = u"Db";
inline constexpr char16_t kDbDefaultName[] = u"VELDANA";
// Long enough for a slow server, short enough that a dead one never holds the program for long;
// the start-up connection waits less.
inline constexpr unsigned kDbLoginTimeout = 15;
inline constexpr unsigned kDbAutoConnectTimeout = 5;

// The server name used when "Host" is not set.
std::u16string DefaultDbHost();

// Whether a driver description is offered (a known server family, not the plain "SQL Server"
// driver, no " ANSI" variant).
bool IsListedOdbcDriver(std::u16string_view description);
// Appends the offered drivers; a failed enumeration is reported with ShowOdbcDiagnostics.
void ListOdbcDrivers(std::vector<std::u16string>& list);
// Reports a failed driver-manager call on the environment handle, one warning per record.
void ShowOdbcDiagnostics(void* environment, short result);

// The connection settings as the connection dialog and the first wizard page edit them.
class COdbcSourceImpl {
 public:
  std::vector<std::u16string> drivers;
  int selected = -1;
  std::u16string host, user, password, database;
  bool autoConnect = false;

  // Driver list and stored values (host and database with their dialog defaults).
  void Load();
  // A driver chosen, a server named and the database name an identifier.
  bool Validate() const;
  // Takes the entered values (trimmed) and stores "AutoConnect" at once; false without a driver.
  bool ReadControls(int selection, std::u16string_view host, std::u16string_view user, std::u16string_view password,
                    std::u16string_view database, bool autoConnect);
  // Writes Source, Host, User, Password (protected) and Db; false (with a warning) when a write failed.
  bool Save() const;
  std::u16string driver() const;
};

// A value of a connection string: as it is, or in braces ("}" doubled) when it holds ; { } or
// blanks at its ends.
std::u16string EscapeOdbcValue(std::u16string_view value);
// The connection string of a server kind.
std::u16string MakeDbConnectString(DbServerKind kind, std::u16string_view driver, std::u16string_view host,
                                   std::u16string_view user, std::u16string_view password, std::u16string_view database,
                                   bool selectDatabase);

// Records kind and database name in the connection and opens it; a failure is shown and leaves the
// connection closed.
void BuildDbConnectString(CDb& db, std::u16string_view driver, std::u16string_view host, std::u16string_view user,
                          std::u16string_view password, std::u16string_view database, bool selectDatabase,
                          unsigned loginTimeout = kDbLoginTimeout);
// From a settings object, or from the settings section when null; no attempt when driver, host or
// database is empty.
void DbConnectFromSettings(CDb& db, const COdbcSourceImpl* settings, bool selectDatabase,
                           unsigned loginTimeout = kDbLoginTimeout);
// A new connection opened with the database selected and prepared, or null.
std::unique_ptr<CDb> DbOpenPrepared(const COdbcSourceImpl* settings, unsigned loginTimeout = kDbLoginTimeout);

// The commands.
void DbConnectCommand();
void DbDisconnectCommand();
bool DbDisconnectEnabled();
// The start-up connection (message 1170); opens no window. Answers 0.
long DbAutoConnect();
void ReconnectDatabase();

}  // namespace kdb
