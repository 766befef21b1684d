// Puts the image database into the program: the window-layer hooks of the core, the View > Database
// commands, Insert into Database of the image windows, and the start-up connection.
#pragma once

#include <vector>

#include "database/db.h"
#include "platform/ui/command.h"

namespace kviews {
class CVantorView;
}

namespace kdb {

// Called once at start-up, after the main frame exists.
void install_database_window();

// Opens the database window (or brings it forward) and closes it.
void OpenDbFrame();
void CloseDbFrame();
// After the table changed: the window closes, the connection and its column model are made anew
// from the stored settings (off the user-interface thread) and a new window opens.
void ReopenDatabase();

// The view's image as a file of the database: written to a temporary file in the form of its own
// file's extension (PNG for an image without one a reader can open), read back whole and the file
// removed. False when the view holds no image or the file could not be written or read.
bool SaveToTempForDatabase(kviews::CVantorView* view, DbImageFile& file);
// Insert into Database of an image view, and of several as one record (the thumbnail strip's
// selection): nothing is stored when any of them cannot be written; the stored views take their
// image's key.
bool InsertViewIntoDatabase(kviews::CVantorView* view);
bool InsertViewsIntoDatabase(const std::vector<kviews::CVantorView*>& views);

// The application's database commands, on the command route after the main frame.
class DbCommands : public ui::CommandTarget {
 public:
  void OnConnect();
  void OnDisconnect();
  void OnNew();
  void OnDrop();
  void OnOptions();
  void OnInsertImage();
  void OnUpdateConnected(ui::CommandState& s);
  void OnUpdateInsertImage(ui::CommandState& s);
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
};

}  // namespace kdb
