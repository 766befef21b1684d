// Puts the image database into the program: the window-layer hooks of the core, the View > Database
// commands, Insert into Database of the image windows, and the start-up connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/db.h"
#include "files/save_info.h"
#include "image/dib.h"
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

// The view's image as a file of the database, with its measurement layers: written to a temporary
// file in the form of its own file's extension (a picture from the database keeps its stored form;
// PNG for an image without one, or whose form cannot carry the layers), read back whole and the
// file removed. False when the view holds no image or the file could not be written or read.
bool SaveToTempForDatabase(kviews::CVantorView* view, DbImageFile& file);
// Insert into Database of an image view, and of several as one record (the thumbnail strip's
// selection): nothing is stored when any of them cannot be written; the stored views take their
// image's key.
bool InsertViewIntoDatabase(kviews::CVantorView* view);
bool InsertViewsIntoDatabase(const std::vector<kviews::CVantorView*>& views);
// A stored picture as a new image window: its measurement layers (a layer blob, may be empty), the
// title "*<stored name>" and the stored image's key, so that Save writes it back. Null when no
// window could be made.
kviews::CVantorView* OpenStoredImage(kimage::Dib dib, const ImageSaveInfo& info,
                                     const std::vector<std::uint8_t>& layers, const std::u16string& key,
                                     const std::u16string& name);
// Save of a window with a database key and no file: the picture and its layers replace the stored
// bytes of that key (off the user-interface thread); false with a message when it failed.
bool SaveViewIntoDatabase(kviews::CVantorView* view);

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
