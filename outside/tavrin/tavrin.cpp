/*
 * Loads a folder of language files into a State, publishes it through one atomic pointer and
 * answers lookups from it. load reads the files, picks the current language and builds the records
 * that tavrin_list returns; tavrin_init publishes the result. A published State is not changed
 * again, so lookups read it without a lock, even while another tavrin_init runs. Strings fall back
 * from the current language to English and then to the built-in texts, while dialog and menu texts
 * come from the current language alone. The calls that change widgets run a copy of the installed
 * applier.
 */
#include "outside/tavrin/tavrin.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "outside/tavrin/language_file.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

// The English language file as the build found it (builtin_english.cpp).
extern const char kTavrinBuiltinEnglish[];
extern const std::size_t kTavrinBuiltinEnglishSize;

namespace {

namespace fs = std::filesystem;
using ktavrin::LanguageFile;

struct Language {
  std::u16string name;
  LanguageFile file;
  bool builtin = false;  // the library's own English, not a file of the folder
};

// One loaded folder with its choice. Never destroyed once published, so that every pointer handed
// out stays valid even when tavrin_init runs again.
struct State {
  // Held by pointer because short strings live inside their object: sorting or growing the vector
  // moves only the pointers, so the c_str() values in records stay valid.
  std::vector<std::unique_ptr<Language>> languages;  // sorted by name
  std::vector<TavrinLanguage> records;               // + terminator
  const Language* current = nullptr;                 // null: no file for the choice
  const Language* english = nullptr;
  TavrinLanguage current_record{1, nullptr, nullptr, nullptr};
};

const char16_t kEmpty[] = u"";
const TavrinLanguage kListEnd{0, nullptr, nullptr, nullptr};
const TavrinLanguage kDefaultRecord{1, u"en", u"English", u"English"};

// The release store in tavrin_init pairs with the acquire loads of the lookups, so a reader that
// sees the pointer also sees the finished State.
std::atomic<const State*> g_state{nullptr};
std::mutex g_init_mutex;
std::vector<std::unique_ptr<State>> g_all_states;  // keeps every published state alive

std::mutex g_appliers_mutex;
TavrinAppliers g_appliers;

std::optional<std::string> read_file(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  // An oversized file is passed over whole, before memory is taken for it.
  if (ec || size > ktavrin::kMaxFileBytes) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A read that broke off early keeps only the bytes that arrived.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// English as built into the library: the last word of every lookup, and the English language
// itself when the folder has no file for it.
const Language& builtin_english() {
  // Parsed once, on first use; threads that arrive together wait for that one initialisation.
  static const Language l = [] {
    Language e;
    e.name = u"en";
    e.builtin = true;
    e.file = ktavrin::parse_language_file(std::string_view(kTavrinBuiltinEnglish, kTavrinBuiltinEnglishSize));
    if (e.file.display_name.empty()) e.file.display_name = u"English";
    if (e.file.native_name.empty()) e.file.native_name = e.file.display_name;
    return e;
  }();
  return l;
}

bool has_lng_extension(const fs::path& p) { return kbase::u16_iequals(kbase::path_to_u16(p.extension()), u".lng"); }

const Language* find_language(const State& s, std::u16string_view name) {
  for (const auto& l : s.languages)
    if (kbase::u16_iequals(l->name, name)) return l.get();
  return nullptr;
}

// The language the environment asks for, as gettext reads it: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG decides; "ll_CC.codeset@modifier" tries "ll_CC", then "ll".
const Language* choose_from_environment(const State& s) {
  const char* value = nullptr;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (!value) return nullptr;
  std::string locale(value);
  locale = locale.substr(0, locale.find_first_of(".@"));
  // "C.UTF-8" has been cut to "C" by now. It ends the choice without a look at the later
  // variables, and load then takes English.
  if (locale.empty() || locale == "C" || locale == "POSIX") return nullptr;
  if (const Language* l = find_language(s, kbase::utf8_to_u16(locale))) return l;
  // Cuts at the first separator, so "de_DE" leaves "de" and "sr_Latn_RS" leaves "sr". The test sep
  // > 0 keeps a leading separator from giving an empty name.
  std::size_t sep = locale.find_first_of("_-");
  if (sep != std::string::npos && sep > 0)
    if (const Language* l = find_language(s, kbase::utf8_to_u16(locale.substr(0, sep)))) return l;
  return nullptr;
}

// Builds a complete State that no other thread can see yet, so it needs no lock. A missing folder
// is no error: the list then holds the built-in English alone.
std::unique_ptr<State> load(const char16_t* folder, const char16_t* language_name) {
  auto s = std::make_unique<State>();
  fs::path dir = kbase::resolve_program_relative(folder && *folder ? std::u16string_view(folder) : u"..\\tavrin");

  std::error_code ec;
  std::vector<fs::path> files;
  if (!dir.empty()) {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // A separate error code, because the loop stops on ec and one unreadable entry must not end
      // the scan.
      std::error_code fec;
      if (it->is_regular_file(fec) && has_lng_extension(it->path())) files.push_back(it->path());
    }
  }
  for (const auto& p : files) {
    auto bytes = read_file(p);
    if (!bytes) continue;
    auto lang = std::make_unique<Language>();
    lang->name = kbase::path_to_u16(p.stem());
    // Names compare without case, so of "de.lng" and "DE.lng" the one the folder lists first is
    // kept.
    if (lang->name.empty() || find_language(*s, lang->name)) continue;
    lang->file = ktavrin::parse_language_file(*bytes);
    if (lang->file.display_name.empty()) lang->file.display_name = lang->name;
    if (lang->file.native_name.empty()) lang->file.native_name = lang->file.display_name;
    s->languages.push_back(std::move(lang));
  }
  // Without a file of its own English is still there, from the library.
  if (!find_language(*s, u"en")) s->languages.push_back(std::make_unique<Language>(builtin_english()));
  std::sort(s->languages.begin(), s->languages.end(),
            [](const auto& a, const auto& b) { return kbase::u16_icompare(a->name, b->name) < 0; });
  // The records borrow pointers from the languages, so this comes after the sort and after the
  // empty names are filled in.
  for (const auto& l : s->languages)
    s->records.push_back(
        {l->file.available, l->name.c_str(), l->file.display_name.c_str(), l->file.native_name.c_str()});
  s->records.push_back(kListEnd);

  s->english = find_language(*s, u"en");
  std::u16string_view wanted = language_name ? std::u16string_view(language_name) : std::u16string_view();
  const Language* chosen = nullptr;
  if (wanted.empty() || kbase::u16_iequals(wanted, u"auto")) chosen = choose_from_environment(*s);
  else chosen = find_language(*s, wanted);
  if (!chosen) chosen = s->english;
  s->current = chosen;
  if (chosen) {
    s->current_record = {chosen->file.available, chosen->name.c_str(), chosen->file.display_name.c_str(),
                         chosen->file.native_name.c_str()};
  } else {
    s->current_record = kDefaultRecord;
  }
  return s;
}

// The key must already be in lower case. Null means the key is absent; a key with an empty value
// is a hit and stops the fallback in tavrin_string.
const std::u16string* lookup(const Language* l, const std::u16string& lower_key) {
  if (!l) return nullptr;
  auto it = l->file.strings.find(lower_key);
  return it == l->file.strings.end() ? nullptr : &it->second;
}

// Hands out a copy so that the callback runs without the mutex. An applier may then call
// tavrin_set_appliers without a deadlock, and a replaced function lives until its running call
// ends.
TavrinAppliers appliers() {
  std::lock_guard lock(g_appliers_mutex);
  return g_appliers;
}

}  // namespace

int tavrin_init(const char16_t* folder, const char16_t* language_name) {
  auto s = load(folder, language_name);
  // Zero only for the built-in English. If "fr" has no file but "en.lng" exists, the fallback to
  // that file still gives 1.
  int found = s->current != nullptr && !s->current->builtin ? 1 : 0;
  std::lock_guard lock(g_init_mutex);
  // The pointer must be stored before the move below empties s.
  g_state.store(s.get(), std::memory_order_release);
  g_all_states.push_back(std::move(s));
  return found;
}

const char16_t* tavrin_string(std::u16string_view key) {
  const State* s = g_state.load(std::memory_order_acquire);
  // Before tavrin_init even the built-in English is not consulted.
  if (!s) return kEmpty;
  std::u16string k = ktavrin::ascii_lower(key);
  const std::u16string* v = lookup(s->current, k);
  if (!v && s->english != s->current) v = lookup(s->english, k);
  // A damaged English file still leaves the built-in texts.
  if (!v) v = lookup(&builtin_english(), k);
  return v ? v->c_str() : kEmpty;
}

const char16_t* tavrin_string(const char16_t* key) { return key ? tavrin_string(std::u16string_view(key)) : kEmpty; }

const TavrinDialogTexts* tavrin_dialog_texts(std::u16string_view dialog_name) {
  const State* s = g_state.load(std::memory_order_acquire);
  if (!s || !s->current) return nullptr;
  auto it = s->current->file.dialogs.find(ktavrin::ascii_lower(dialog_name));
  // There is no fallback to English here; null lets the dialog keep the texts of its template.
  return it == s->current->file.dialogs.end() ? nullptr : &it->second;
}

const char16_t* tavrin_menu_text(std::uint32_t command_id, std::u16string_view english_text) {
  const State* s = g_state.load(std::memory_order_acquire);
  if (!s || !s->current) return kEmpty;
  const auto& f = s->current->file;
  if (command_id != 0) {
    auto it = f.menu_by_id.find(command_id);
    // An empty entry under the id counts as missing, so the English text gets its turn.
    if (it != f.menu_by_id.end() && !it->second.empty()) return it->second.c_str();
  }
  if (!english_text.empty()) {
    auto it = f.menu_by_text.find(std::u16string(english_text));
    if (it != f.menu_by_text.end()) return it->second.c_str();
  }
  return kEmpty;
}

int tavrin_dialog(TavrinWindow dialog, const char16_t* dialog_name) {
  if (!dialog_name) return 0;
  const TavrinDialogTexts* texts = tavrin_dialog_texts(dialog_name);
  if (!texts) return 0;
  auto a = appliers();
  if (!a.dialog) return 0;
  a.dialog(dialog, dialog_name, *texts);
  return 1;
}

int tavrin_menu(TavrinMenu menu) {
  auto a = appliers();
  if (!a.menu) return 0;
  a.menu(menu);
  return 1;
}

int tavrin_dlgtext(TavrinWindow dialog, const char16_t* text, const char16_t* key) {
  if (!text || !key) return 0;
  const char16_t* translation = tavrin_string(key);
  // An empty translation leaves the control alone, whether the key is unknown or its value is
  // blank.
  if (!*translation) return 0;
  auto a = appliers();
  if (!a.dlgtext) return 0;
  a.dlgtext(dialog, text, translation);
  return 1;
}

const TavrinLanguage* tavrin_current() {
  const State* s = g_state.load(std::memory_order_acquire);
  return s ? &s->current_record : &kDefaultRecord;
}

const TavrinLanguage* tavrin_list() {
  const State* s = g_state.load(std::memory_order_acquire);
  return s ? s->records.data() : &kListEnd;
}

// Replaces all three functions at once; calls already under way finish with their copy.
void tavrin_set_appliers(TavrinAppliers a) {
  std::lock_guard lock(g_appliers_mutex);
  g_appliers = std::move(a);
}
