/*
 * Tests the language files from the parser up to the calls the program makes. The parser tests
 * feed text straight in and look at the resulting maps and the count of skipped lines. The folder
 * tests write small English and German files to a temporary folder, load them and ask for texts,
 * lists, dialogs and menus; a load must come first, since the lookups read what it left behind.
 * The last tests use the shipped English file and search the program's sources for keys it lacks.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "outside/tavrin/language_file.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/text.h"

namespace {

namespace fs = std::filesystem;
using kbase::u16;
using ktavrin::parse_language_file;

// Reads in binary, so line ends and damaged bytes arrive unchanged. A file that can't be opened
// gives an empty string, not an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file. The view carries its length, so zero bytes are written too.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Saves and restores the locale variables the language choice reads.
class LocaleEnv {
 public:
  // Clears the variables after saving them, so a test starts with none set, whatever the machine's
  // locale.
  LocaleEnv() {
    for (const char* v : kVars) {
      const char* x = getenv(v);
      // The value is copied because the pointer from getenv may not survive later changes to the
      // environment. An unset variable is kept apart from an empty one, as the language choice
      // treats them differently.
      saved_.emplace_back(v, x ? std::optional<std::string>(x) : std::nullopt);
      unsetenv(v);
    }
  }
  ~LocaleEnv() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }
  void set(const char* name, const char* value) { setenv(name, value, 1); }

 private:
  // Only these names are restored, so set() should be given no others.
  static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Gives each test a fresh folder with a full English file, a German one with gaps, a language
// marked unavailable and a file that is no language at all.
class TavrinFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder; the
    // removal clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("tavrin_test_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_file(dir_ / "en.lng",
               "[language]\ndisplay = English\nnative = English\n"
               "[strings]\nids_hello = Hello\nids_only_en = English only\nids_fmt = %s\\n%s\n"
               "[dialog IDD_PROGRESS]\ncaption = Progress\n1001 = Cancel\n"
               "[menu]\n57601 = &Open Image...\n&File = &File\n");
    // The gaps matter: ids_only_en is absent while ids_empty is present without text, and the two
    // must behave differently. The dialog's name is in lower case here and in capitals in the
    // English file.
    write_file(dir_ / "de.lng",
               "[language]\ndisplay = German\nnative = Deutsch\n"
               "[strings]\nids_hello = Hallo\nids_empty =\n"
               "[dialog idd_progress]\ncaption = Fortschritt\n1001 = Abbrechen\n1002 =\n"
               "[menu]\n57601 = Bild &öffnen...\n&File = &Datei\n");
    write_file(dir_ / "xx.lng", "[language]\ndisplay = Hidden\navailable = 0\n");
    write_file(dir_ / "notes.txt", "ids_hello = ignored\n");
    folder_ = kbase::utf8_to_u16(dir_.string());
  }
  void TearDown() override {
    // The library keeps the appliers between tests, and those set below refer to a local log that
    // is gone by now.
    tavrin_set_appliers({});
    fs::remove_all(dir_);
  }
  int init(const char16_t* name) { return tavrin_init(folder_.c_str(), name); }

  fs::path dir_;
  std::u16string folder_;
};

TEST(TavrinParser, ReadsSectionsEscapesAndSkipsDamagedLines) {
  auto f = parse_language_file(
      "\xEF\xBB\xBF# comment\r\n"
      "; another comment\n"
      "IDS_Upper = kept key case-insensitively\r\n"
      "ids_esc = a\\nb\\tc\\\\d\\qe\n"
      "ids_blanks =   \\ padded\\   \n"
      "ids_path = ..\\data\\\\tavrin\n"
      "ids_eq = a = b\n"
      "no equals sign\n"
      " = no key\n"
      "ids_bad_utf8 = \xC3\x28x\n"
      "[language]\ndisplay = Deutsch\navailable = 0x10\nbogus = 1\n"
      "[dialog IDD_X]\ncaption = Cap\n0x3E9 = hex\n12 = twelve\nname = skipped\n99999999999 = too big\n"
      "[menu]\n30000 = by id\n&Edit = by text\n"
      "[unknown]\nids_lost = not read\n"
      "[broken\nids_lost2 = not read\n"
      "[strings]\nids_back = read again\n");
  EXPECT_EQ(f.strings.at(u"ids_upper"), u"kept key case-insensitively");
  // Known escapes become a newline, a tab and a single backslash; the unknown \q keeps its
  // backslash.
  EXPECT_EQ(f.strings.at(u"ids_esc"), u"a\nb\tc\\d\\qe");
  // Plain blanks at both ends are trimmed, while a blank after a backslash survives, leaving one
  // on each side.
  EXPECT_EQ(f.strings.at(u"ids_blanks"), u" padded ");
  // The same rules let a path be written loosely: \d is no escape and stays, and the doubled
  // backslash becomes one.
  EXPECT_EQ(f.strings.at(u"ids_path"), u"..\\data\\tavrin");
  // Only the first equals sign divides key from text.
  EXPECT_EQ(f.strings.at(u"ids_eq"), u"a = b");
  // 0xC3 opens a two-byte character, but 0x28 can't continue it. The lone byte becomes the
  // replacement character, and 0x28 is read again as a parenthesis.
  EXPECT_EQ(f.strings.at(u"ids_bad_utf8"), u"\uFFFD(x");
  EXPECT_EQ(f.strings.at(u"ids_back"), u"read again");
  EXPECT_FALSE(f.strings.count(u"ids_lost"));
  // A header without its closing bracket still ends the section before it, so its lines don't slip
  // into [menu]. Reading resumes at the next good header.
  EXPECT_FALSE(f.strings.count(u"ids_lost2"));
  EXPECT_EQ(f.display_name, u"Deutsch");
  EXPECT_EQ(f.available, 0x10u);
  const auto& d = f.dialogs.at(u"idd_x");
  EXPECT_EQ(d.caption, u"Cap");
  // Control numbers may be hexadecimal: 0x3E9 is 1001.
  EXPECT_EQ(d.controls.at(1001), u"hex");
  EXPECT_EQ(d.controls.at(12), u"twelve");
  EXPECT_EQ(d.controls.size(), 2u);
  EXPECT_EQ(f.menu_by_id.at(30000), u"by id");
  // A menu key that is no number is stored by text with its capitals kept, unlike string keys,
  // which are lowered.
  EXPECT_EQ(f.menu_by_text.at(u"&Edit"), u"by text");
  // no '=', no key, bogus, name, too big, [unknown], its line, [broken, its line
  EXPECT_EQ(f.skipped_lines, 9u);
}

TEST(TavrinParser, OverlongLinesAreSkippedNotTruncated) {
  // The key and equals sign add 11 bytes, so the line is 11 over the limit.
  std::string text = "ids_long = " + std::string(ktavrin::kMaxLineBytes, 'x') + "\nids_next = ok\n";
  auto f = parse_language_file(text);
  EXPECT_FALSE(f.strings.count(u"ids_long"));
  EXPECT_EQ(f.strings.at(u"ids_next"), u"ok");
  EXPECT_EQ(f.skipped_lines, 1u);
}

TEST(TavrinParser, DamagedFilesNeverCrash) {
  const std::string base = read_all(fs::path(K_SOURCE_DIR) / "resources/tavrin/en.lng");
  // Guards the loop below as well, where an empty text would mean a remainder by zero.
  ASSERT_FALSE(base.empty());
  // Cutting at every seventh byte ends the text inside keys, escapes and headers. Results are
  // ignored here and below; the test passes if the parser returns.
  for (std::size_t cut = 0; cut <= base.size(); cut += 7) parse_language_file(base.substr(0, cut));
  std::mt19937 rng(1234);
  // The characters that steer the parser, plus a zero byte and bytes that break UTF-8. About half
  // of the damage comes from this list, the rest is random.
  const char specials[] = {'[', ']', '=', '\\', '\n', '\0', '\r', '\xFF', '\xC3', ' '};
  for (int round = 0; round < 500; ++round) {
    std::string s = base;
    for (int k = 0; k < 20; ++k) {
      std::size_t at = rng() % s.size();
      s[at] = (rng() & 1) ? specials[rng() % sizeof(specials)] : static_cast<char>(rng());
    }
    parse_language_file(s);
  }
}

TEST_F(TavrinFolder, ChoosesTheLanguageFromNameOrEnvironment) {
  struct Case {
    const char16_t* name;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char16_t* expected;
  };
  // Locale names count only up to the underscore, so de_AT and de_CH both find de. The first
  // variable that isn't empty decides alone: "C" in LC_ALL gives English although LANG names
  // German.
  const Case cases[] = {
      {u"de", nullptr, nullptr, nullptr, u"de"},
      {u"DE", nullptr, nullptr, nullptr, u"de"},
      {u"fr", "de_DE.UTF-8", nullptr, nullptr, u"en"},  // a named language without a file
      {u"auto", "de_DE.UTF-8", nullptr, nullptr, u"de"},
      {nullptr, nullptr, nullptr, "de_AT.UTF-8@euro", u"de"},
      {u"", nullptr, "de_CH", "en_GB.UTF-8", u"de"},
      {u"auto", "fr_FR.UTF-8", "de_DE", nullptr, u"en"},  // LC_ALL decides even without a file
      {u"auto", "", "de_DE", nullptr, u"de"},             // an empty variable does not
      {u"auto", "C", nullptr, "de_DE", u"en"},
      {u"auto", nullptr, nullptr, nullptr, u"en"},
  };
  for (const auto& c : cases) {
    // Lives for one round, so no case sees the variables of the one before.
    LocaleEnv env;
    if (c.lc_all) env.set("LC_ALL", c.lc_all);
    if (c.lc_messages) env.set("LC_MESSAGES", c.lc_messages);
    if (c.lang) env.set("LANG", c.lang);
    // Falling back to English still counts as success; only the current language's name tells the
    // difference.
    EXPECT_EQ(init(c.name), 1);
    EXPECT_EQ(std::u16string(tavrin_current()->name), c.expected)
        << (c.name ? kbase::u16_to_utf8(c.name) : "null") << " " << (c.lc_all ? c.lc_all : "-");
  }
}

TEST_F(TavrinFolder, StringsFallBackToEnglishAndStayValid) {
  init(u"de");
  EXPECT_EQ(std::u16string(tavrin_string(u"ids_hello")), u"Hallo");
  EXPECT_EQ(std::u16string(tavrin_string(u"IDS_HELLO")), u"Hallo");
  EXPECT_EQ(std::u16string(tavrin_string(u"ids_only_en")), u"English only");
  EXPECT_EQ(std::u16string(tavrin_string(u"ids_fmt")), u"%s\n%s");
  // An empty German text is the translator's choice: it does not fall back.
  EXPECT_EQ(std::u16string(tavrin_string(u"ids_empty")), u"");
  // An unknown key gives an empty text and not null, so callers may read the result without a
  // check.
  ASSERT_NE(tavrin_string(u"ids_missing"), nullptr);
  EXPECT_EQ(*tavrin_string(u"ids_missing"), u'\0');
  EXPECT_EQ(*tavrin_string(static_cast<const char16_t*>(nullptr)), u'\0');

  // Kept as bare pointers, so the checks after the second load read the first load's memory.
  const char16_t* hallo = tavrin_string(u"ids_hello");
  const TavrinLanguage* old_current = tavrin_current();
  init(u"en");
  EXPECT_EQ(std::u16string(tavrin_string(u"ids_hello")), u"Hello");
  EXPECT_EQ(std::u16string(hallo), u"Hallo");  // pointers of the earlier load stay readable
  EXPECT_EQ(std::u16string(old_current->native_name), u"Deutsch");
}

TEST_F(TavrinFolder, ListsEveryLanguageFileSortedAndTerminated) {
  init(u"en");
  std::vector<std::u16string> names;
  const TavrinLanguage* l = tavrin_list();
  // The list has no length; an entry without a name ends it.
  for (; l->name; ++l) names.push_back(l->name);
  // The files were written in the order en, de, xx, so this order comes from sorting. The
  // unavailable language is listed too, and notes.txt is not.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"de", u"en", u"xx"}));
  const TavrinLanguage* list = tavrin_list();
  EXPECT_EQ(std::u16string(list[0].display_name), u"German");
  EXPECT_EQ(std::u16string(list[0].native_name), u"Deutsch");
  // The German file has no such line, so 1 is the default.
  EXPECT_EQ(list[0].available, 1u);
  EXPECT_EQ(list[2].available, 0u);
  EXPECT_EQ(std::u16string(list[2].native_name), u"Hidden");  // native falls back to display
}

// Without the folder, or with a damaged English file, the program still speaks English: the
// library's own texts, never empty message boxes.
TEST_F(TavrinFolder, MissingFolderOrDamagedEnglishGivesTheBuiltInEnglish) {
  // A result of 0 means no language file was loaded, yet every lookup below still has to answer.
  EXPECT_EQ(tavrin_init(u"/nonexistent/tavrin", u"de"), 0);
  EXPECT_EQ(std::u16string(tavrin_current()->name), u"en");
  ASSERT_NE(tavrin_list()->name, nullptr);
  EXPECT_EQ(std::u16string(tavrin_list()[0].name), u"en");
  EXPECT_EQ(tavrin_list()[1].name, nullptr);
  EXPECT_EQ(std::u16string(tavrin_string(u"ids_filenofound")), u"The file cannot be found.");
  EXPECT_EQ(*tavrin_string(u"ids_hello"), u'\0');  // a key that no English knows stays empty
  // The built-in English has strings but no dialog texts, and here the answer is null.
  EXPECT_EQ(tavrin_dialog_texts(u"IDD_PROGRESS"), nullptr);

  static constexpr char kDamaged[] = "\x00\xff\xfe garbage\n[strings\nids_ok\n";
  // The text begins with a zero byte, so its length is passed explicitly, less the literal's own
  // terminator.
  write_file(dir_ / "en.lng", std::string_view(kDamaged, sizeof kDamaged - 1));
  EXPECT_EQ(init(u"de"), 1);
  EXPECT_EQ(std::u16string(tavrin_string(u"ids_hello")), u"Hallo");
  // Neither file supplies this key, since the damaged line has no equals sign, so the text comes
  // from the built-in English.
  EXPECT_EQ(std::u16string(tavrin_string(u"ids_ok")), u"OK");
}

TEST_F(TavrinFolder, DialogsMenusAndControlTextsGoThroughTheAppliers) {
  init(u"de");
  // Without appliers nothing happens, and nothing breaks.
  EXPECT_EQ(tavrin_dialog(TavrinWindow{7}, u"IDD_PROGRESS"), 0);
  EXPECT_EQ(tavrin_menu(TavrinMenu{3}), 0);

  std::vector<std::u16string> log;
  TavrinAppliers a;
  a.dialog = [&](TavrinWindow w, std::u16string_view name, const TavrinDialogTexts& t) {
    // The name arrives as the caller wrote it, in capitals, although the German section is in
    // lower case.
    log.push_back(u"dialog " + kbase::utf8_to_u16(std::to_string(static_cast<std::uint64_t>(w))) + u" " +
                  std::u16string(name) + u" " + t.caption + u" " + t.controls.at(1001));
  };
  a.menu = [&](TavrinMenu m) {
    log.push_back(u"menu " + kbase::utf8_to_u16(std::to_string(static_cast<std::uint64_t>(m))));
  };
  a.dlgtext = [&](TavrinWindow, std::u16string_view text, std::u16string_view tr) {
    log.push_back(u"text " + std::u16string(text) + u"->" + std::u16string(tr));
  };
  tavrin_set_appliers(a);

  EXPECT_EQ(tavrin_dialog(TavrinWindow{7}, u"IDD_PROGRESS"), 1);
  EXPECT_EQ(tavrin_dialog(TavrinWindow{7}, u"IDD_UNKNOWN"), 0);
  EXPECT_EQ(tavrin_menu(TavrinMenu{3}), 1);
  EXPECT_EQ(tavrin_dlgtext(TavrinWindow{7}, u"us", u"ids_hello"), 1);
  EXPECT_EQ(tavrin_dlgtext(TavrinWindow{7}, u"us", u"ids_missing"), 0);  // keeps the control's text
  // Three entries from the five calls above: those that returned 0 never reached an applier.
  EXPECT_EQ(
      log, (std::vector<std::u16string>{u"dialog 7 IDD_PROGRESS Fortschritt Abbrechen", u"menu 3", u"text us->Hallo"}));

  const TavrinDialogTexts* t = tavrin_dialog_texts(u"Idd_Progress");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->controls.at(1002), u"");  // empty: the applier keeps the template's text
  // The number is looked up first; with 0, which no entry has, the English text serves as the key.
  // If neither is known the result is empty, not null.
  EXPECT_EQ(std::u16string(tavrin_menu_text(57601, u"&Open Image...")), u"Bild &öffnen...");
  EXPECT_EQ(std::u16string(tavrin_menu_text(0, u"&File")), u"&Datei");
  EXPECT_EQ(std::u16string(tavrin_menu_text(12345, u"&View")), u"");
}

// The shipped English file, found the way the program finds it: "..\tavrin" beside bin/.
TEST(TavrinShipped, EnglishFileLoadsBesideTheProgramAndIsClean) {
  // With the variables cleared, "auto" has to end at English on any machine.
  LocaleEnv env;
  ASSERT_EQ(tavrin_init(u"..\\tavrin", u"auto"), 1);
  EXPECT_EQ(std::u16string(tavrin_current()->name), u"en");
  for (const char16_t* key : {u"ids_filenofound", u"ids_na", u"ids_resetlayout", u"ids_us"})
    EXPECT_NE(*tavrin_string(key), u'\0') << kbase::u16_to_utf8(key);
  auto f = parse_language_file(read_all(fs::path(K_SOURCE_DIR) / "resources/tavrin/en.lng"));
  // Zero means that the parser understood every line of the shipped file.
  EXPECT_EQ(f.skipped_lines, 0u);
}

// Every key the program's code asks for must be in the English file.
TEST(TavrinShipped, EnglishFileCarriesEveryKeyTheCodeUses) {
  auto f = parse_language_file(read_all(fs::path(K_SOURCE_DIR) / "resources/tavrin/en.lng"));
  // Finds only complete lower-case literals, also behind a u prefix. Keys put together at run time
  // are not seen.
  const std::regex key_re("\"(ids_[a-z0-9_]+)\"");
  std::set<std::string> missing;
  // Every source folder of the program; tests, tools and build trees are not the program.
  const std::set<std::string> skip = {"tests", "fuzz", "bench", "docs", "resources", "scripts", "cmake"};
  for (const auto& top : fs::directory_iterator(K_SOURCE_DIR)) {
    const std::string name = top.path().filename().string();
    // Names are compared at the top level only, so a folder called tests deeper down is still
    // searched. Files lying directly in the root are passed over.
    if (!top.is_directory() || skip.count(name) || name.starts_with(".") || name.starts_with("build")) continue;
    for (const auto& e : fs::recursive_directory_iterator(top.path())) {
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      // Must be a named variable, because the matches below point into it.
      const std::string text = read_all(e.path());
      for (std::sregex_iterator it(text.begin(), text.end(), key_re), end; it != end; ++it)
        if (!f.strings.count(kbase::utf8_to_u16((*it)[1].str()))) missing.insert((*it)[1].str());
    }
  }
  std::string list;
  for (const auto& k : missing) list += k + " ";
  // The message lists each missing key once, in sorted order, so all can be added in one go.
  EXPECT_TRUE(missing.empty()) << list;
}

}  // namespace
