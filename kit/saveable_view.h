// What the shell asks of an image view when windows close: its kind, its modified flags and its
// save. The image views implement it; the shell keeps them in the application's list.
#pragma once

#include <cstddef>
#include <string>

namespace kapp {

class SaveableView {
 public:
  virtual ~SaveableView() = default;
  virtual int view_kind() const = 0;  // 0 still, 3 SER, 4 live stitching, 5 live EDF
  virtual bool image_modified() const = 0;
  virtual bool layers_modified() const = 0;
  virtual bool loaded_from_file() const = 0;
  virtual std::size_t layer_count() const = 0;
  // Saves; false when it failed (the failure has been reported) or the user cancelled.
  virtual bool Save() = 0;
  // Brings the view's child frame to the front of the MDI area.
  virtual void activate_frame() {}
  // Batch Save: the image's bits per pixel (0 without an image), whether the view has a file of
  // its own (opened from or saved to one), its title and untitled number, and the save to a path
  // chosen for it (in the format of its extension; false when it failed, reported).
  virtual int bit_count() const { return 0; }
  virtual bool has_own_file() const { return false; }
  virtual std::u16string title() const { return {}; }
  virtual unsigned sequence_number() const { return 0; }
  virtual bool SaveTo(const std::u16string&) { return false; }
  // An open under way (its progress dialog or refusal box runs the message loop): the view must not
  // go until it has returned. The cancel stops its decode and closes the view once the open is over.
  virtual bool opening() const { return false; }
  virtual void CancelOpen() {}
};

// The layers count only in the microscope edition, and not for a file-loaded image with no layer.
inline bool layers_need_saving(const SaveableView& v, bool astronomy) {
  return !astronomy && v.layers_modified() && (!v.loaded_from_file() || v.layer_count() > 0);
}
inline bool NeedsSaving(const SaveableView& v, bool astronomy) {
  return v.image_modified() || layers_need_saving(v, astronomy);
}

}  // namespace kapp
