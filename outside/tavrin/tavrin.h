// Tavrin, the translation library: every user-visible text of the program by key, from the language
// files of one folder (see docs/translation.md for the file format).
//
// The program calls seven functions: tavrin_init once at start-up, then tavrin_string, tavrin_dialog,
// tavrin_menu, tavrin_dlgtext, tavrin_current and tavrin_list. Windows and menus belong to the window
// layer, which is not linked here: it installs appliers (tavrin_set_appliers) that put the texts into
// its widgets, and reads what to put there through the Qt-free lookups below.
//
// All texts and records handed out stay valid for the life of the process, also across a second
// tavrin_init. Lookups may run on any thread once tavrin_init has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

// Opaque handles of the window layer's dialogs and menus (it maps them to its own objects).
enum class TavrinWindow : std::uint64_t {};
enum class TavrinMenu : std::uint64_t {};

// One language of the folder. The list ends with a record whose name is null; a record whose
// availability word is 0 is listed but not offered.
struct TavrinLanguage {
  std::uint32_t available;
  const char16_t* name;          // "en", "de", ... (the file name without ".lng")
  const char16_t* display_name;  // the language's name in English
  const char16_t* native_name;   // the language's name in itself
};

// What a dialog section of a language file says about one dialog resource. An empty caption or an
// absent control keeps the template's own text.
struct TavrinDialogTexts {
  std::u16string caption;
  std::map<int, std::u16string> controls;  // control id -> text
};

// Loads the language files of folder and selects language_name. A relative folder (such as
// "..\\tavrin", backslashes allowed) is taken relative to the program's folder. A null, empty or
// "auto" name chooses from the environment (LC_ALL, LC_MESSAGES, LANG: "de_DE.UTF-8" selects "de_DE"
// or else "de" when such a file exists); a name without a file, and "auto" without a match, select
// "en". Returns 1 when the selected language has a file, 0 otherwise (the texts are then empty).
int tavrin_init(const char16_t* folder, const char16_t* language_name);

// The text of key in the current language, else in English, else an empty text; never null. A null
// key gives the empty text.
const char16_t* tavrin_string(const char16_t* key);
const char16_t* tavrin_string(std::u16string_view key);

// Translates a dialog's caption and controls in place through the installed dialog applier, by its
// resource name ("IDD_PROGRESS"). Returns 1 when the applier ran.
int tavrin_dialog(TavrinWindow dialog, const char16_t* dialog_name);
// Translates a menu's items in place through the installed menu applier. Returns 1 when it ran.
int tavrin_menu(TavrinMenu menu);
// Replaces the control text `text` of a dialog by the translation of key (kept when that is empty).
// Returns 1 when the applier ran.
int tavrin_dlgtext(TavrinWindow dialog, const char16_t* text, const char16_t* key);

// The current language's record (before tavrin_init: English); never null.
const TavrinLanguage* tavrin_current();
// The languages of the folder, sorted by name, ended by a record with a null name.
const TavrinLanguage* tavrin_list();

// ---- for the window layer ----------------------------------------------------------------------

// The texts of a dialog resource (name compared without case), or null when the current language
// has no section for it.
const TavrinDialogTexts* tavrin_dialog_texts(std::u16string_view dialog_name);
// The text of a menu item: by its command id, else (pop-up items have none) by its English text;
// empty when the language has neither. Never null.
const char16_t* tavrin_menu_text(std::uint32_t command_id, std::u16string_view english_text);

struct TavrinAppliers {
  std::function<void(TavrinWindow, std::u16string_view dialog_name, const TavrinDialogTexts&)> dialog;
  std::function<void(TavrinMenu)> menu;
  std::function<void(TavrinWindow, std::u16string_view text, std::u16string_view translation)> dlgtext;
};
// Installs (or, with empty functions, removes) the appliers; without them the three calls do nothing.
void tavrin_set_appliers(TavrinAppliers appliers);
