/*
 * Runs the updater against a local https server and checks what it downloads, records, offers and
 * hands over. A test writes a description and an installer into the server's folder, signs the
 * description, and calls start(), which initialises the updater, begins the update and waits for
 * it to end. It then looks at the log numbers, the download folder, the registry record and the
 * pending update. The server belongs to the suite, while folder, registry and clock belong to the
 * single test. The last test checks the version, digest and file name helpers without a server.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/updater.h"
#include "platform/base/md5.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

// The versions in the tests are chosen around this one: 9.1 is newer, 4.9.1 is older, and the
// pattern 4.10.* matches it.
constexpr char kRunning[] = "4.10.17524.20200729";
constexpr char16_t kRecordKey[] = u"Software\\Varnolt\\Brenwick\\Kestrane";

// Looks for the tag at the start of a line only, so "(324):" further inside a message does not
// count.
bool has_log(int number) {
  const std::string tag = "(" + std::to_string(number) + "):";
  for (const std::string& l : kapp::brenwick_log_lines())
    if (l.rfind(tag, 0) == 0) return true;
  return false;
}

void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the content is written out
  // before the signing script or the server opens the file.
  std::ofstream(p, std::ios::binary) << s;
}

// One https server with its own certificate for the whole suite.
class UpdaterTest : public ::testing::Test {
 protected:
  static inline ktest::TempDir* suite_dir = nullptr;
  static inline pid_t server = -1;
  static inline int port = 0;
  static inline int server_out = -1;

  static fs::path www() { return suite_dir->path() / "www"; }

  // gtest calls this for UpdaterTest and again for UpdaterCases, which inherits it, so each of
  // them gets a fresh folder, certificate and server.
  static void SetUpTestSuite() {
    suite_dir = new ktest::TempDir("updater_test");
    const fs::path d = suite_dir->path();
    fs::create_directories(www());
    const std::string openssl =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        (d / "key.pem").string() + " -out " + (d / "cert.pem").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(openssl.c_str()), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    server = fork();
    if (server == 0) {
      // The server's standard output becomes the pipe, through which it reports its port.
      dup2(out[1], 1);
      close(out[0]);
      const std::string script = std::string(K_SOURCE_DIR) + "/tests/app/update_server.py";
      execl(K_PYTHON, K_PYTHON, script.c_str(), www().c_str(), (d / "cert.pem").c_str(), (d / "key.pem").c_str(),
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the child at once, without the exit handlers it
      // copied from the test program.
      _exit(127);
    }
    // The parent must drop its own write end, or the read below would wait for ever when the
    // server dies before printing a port.
    close(out[1]);
    // The port, on a line of its own; the pipe stays open until the server ends.
    server_out = out[0];
    std::string line;
    char c = 0;
    while (read(server_out, &c, 1) == 1 && c != '\n') line += c;
    // If the server never started, the line is empty and atoi gives 0, which the next check
    // refuses.
    port = std::atoi(line.c_str());
    ASSERT_GT(port, 0) << line;
    // Never a proxy for the local server.
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
  }

  static void TearDownTestSuite() {
    // The check matters: server is -1 until a fork has succeeded, and kill with -1 signals every
    // process the user may signal.
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    if (server_out >= 0) close(server_out);
    delete suite_dir;
    suite_dir = nullptr;
  }

  void SetUp() override {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "_" + t->name();
    // Names of parameterised tests contain slashes, which would turn one folder into nested ones.
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = suite_dir->path() / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("KESTRANE_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    // Has to follow the setenv, so that the registry is set up anew with this test's folder.
    kbase::Registry::reset_instance();
  }

  // The options given to the updater hold lambdas that capture this fixture, so it is freed before
  // the fixture goes.
  void TearDown() override { kapp::brenwick_free(); }

  // Short time limits let the stalled download fail within seconds. The clock and the opening of
  // the installer are replaced, so a test can move time forward and nothing is really installed.
  kapp::UpdaterOptions options() {
    kapp::UpdaterOptions o;
    o.download_root = dir_ / "downloads";
    o.ca_file = (suite_dir->path() / "cert.pem").string();
    o.stall_seconds = 2;
    o.connect_seconds = 5;
    // Zero leaves the limit the program brings itself.
    if (cap_ > 0) o.installer_max_bytes = cap_;
    o.now = [this] { return now_; };
    o.open_installer = [this](const fs::path& p) {
      opened_ = p;
      return true;
    };
    return o;
  }

  // A start of the program against the description at `url`.
  void start(const std::string& url) {
    kapp::brenwick_init(u"Kestrane", kRunning, options());
    const std::u16string u = kbase::utf8_to_u16(url);
    kapp::brenwick_update(&u);
    // Waits for the update to finish; the tests look at files and the log right after this.
    kapp::brenwick_wait();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + "/" + path; }

  // Signs the document as it is on disk, so it must be written before and not changed after.
  static void sign(const fs::path& doc, const fs::path& sig) {
    const std::string cmd = std::string(K_PYTHON) + " " + K_SOURCE_DIR + "/scripts/sign-branding --key " +
                            K_BRANDING_KEY + " --update-signature " + doc.string() + " " + sig.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  fs::path installed(const std::string& setup) const { return dir_ / "downloads" / "Kestrane" / setup; }

  fs::path dir_;
  std::int64_t cap_ = 0;
  // A fixed start, so the age of a download depends only on what a test adds.
  std::int64_t now_ = 1'800'000'000;
  fs::path opened_;
};

// Yields the same 100000 bytes on each call, so digest and served file agree; the size lies well
// above the limit of 50000 in the over_cap cases.
std::string installer_bytes() {
  std::string b;
  for (int i = 0; i < 100000; ++i) b += static_cast<char>((i * 131) & 0xFF);  // several read blocks
  return b;
}

std::string md5_of(const std::string& s) { return kbase::md5_hex(kbase::md5(s.data(), s.size())); }

// other_document gives a properly made signature that belongs to different content.
enum class Sig { good, other_document, none };

struct Case {
  const char* name;
  // Goes in front of the folder in the address and selects how the server answers; "chunked/" is
  // used as well, for an answer without a length.
  const char* route;  // "", "truncated/", "stall/"
  const char* ver;
  Sig sig;
  bool wrong_md5;
  const char* setup;
  bool downloaded;
  int log;                     // the line that tells why
  std::int64_t installer_cap;  // 0: the program's own
};

class UpdaterCases : public UpdaterTest, public ::testing::WithParamInterface<Case> {};

TEST_P(UpdaterCases, DescriptionAndDownload) {
  const Case& c = GetParam();
  const std::string folder = std::string("case_") + c.name;
  const std::string installer = installer_bytes();
  // The wrong digest is well formed and is signed with the description, so only the check of the
  // downloaded installer can find the mismatch.
  const std::string md5 = c.wrong_md5 ? md5_of("something else") : md5_of(installer);
  const std::string doc = "<version ver=\"" + std::string(c.ver) + "\" md5=\"" + md5 + "\" setup=\"" + c.setup + "\"/>";
  const fs::path d = www() / folder;
  write_text(d / "version.xml", doc);
  write_text(d / "kestrane-9.1.deb", installer);
  // With Sig::none neither branch runs and there is no signature file to fetch.
  if (c.sig == Sig::good) sign(d / "version.xml", d / "version.xml.sig");
  if (c.sig == Sig::other_document) {
    write_text(dir_ / "other.xml", "<version ver=\"9.1\" md5=\"" + md5 + "\" setup=\"x.deb\"/>");
    sign(dir_ / "other.xml", d / "version.xml.sig");
  }

  // Must come before start(), which reads it through options().
  cap_ = c.installer_cap;
  start(url(c.route + folder + "/version.xml"));

  EXPECT_TRUE(has_log(c.log)) << c.name;
  EXPECT_EQ(fs::exists(installed("kestrane-9.1.deb")), c.downloaded) << c.name;
  EXPECT_EQ(kbase::Registry::instance().key_exists(kbase::Hive::CurrentUser, kRecordKey), c.downloaded) << c.name;
  // Nothing unchecked stays behind, and nothing lands outside the updater's folder.
  EXPECT_FALSE(fs::exists(installed("kestrane-9.1.deb.part"))) << c.name;
  // This is where "../kestrane-9.1.deb" would end up if it were joined to the updater's folder.
  EXPECT_FALSE(fs::exists(dir_ / "downloads" / "kestrane-9.1.deb")) << c.name;
  // Holds for a good download too, because an installer is offered only at a later start.
  EXPECT_TRUE(kapp::brenwick_pending().version.empty()) << c.name;
}

// The number after the expected outcome is the log line that must appear, so a case cannot pass by
// failing for another reason with a different number. "older" relies on comparing parts as
// numbers: 9 is less than 10, so 4.9.1 is older than the running 4.10 version, though as text it
// would sort behind it.
INSTANTIATE_TEST_SUITE_P(
    Updater, UpdaterCases,
    ::testing::Values(Case{"good", "", "9.1", Sig::good, false, "kestrane-9.1.deb", true, 324, 0},
                      Case{"bad_signature", "", "9.1", Sig::other_document, false, "kestrane-9.1.deb", false, 410, 0},
                      Case{"unsigned", "", "9.1", Sig::none, false, "kestrane-9.1.deb", false, 405, 0},
                      Case{"truncated", "truncated/", "9.1", Sig::good, false, "kestrane-9.1.deb", false, 405, 0},
                      Case{"older", "", "4.9.1", Sig::good, false, "kestrane-9.1.deb", false, 474, 0},
                      Case{"stall", "stall/", "9.1", Sig::good, false, "kestrane-9.1.deb", false, 405, 0},
                      Case{"wrong_md5", "", "9.1", Sig::good, true, "kestrane-9.1.deb", false, 307, 0},
                      Case{"setup_outside", "", "9.1", Sig::good, false, "../kestrane-9.1.deb", false, 560, 0},
                      // Without a length: taken within the same limits.
                      Case{"chunked", "chunked/", "9.1", Sig::good, false, "kestrane-9.1.deb", true, 324, 0},
                      // An installer over the limit stops at once, with or without its length.
                      Case{"over_cap", "", "9.1", Sig::good, false, "kestrane-9.1.deb", false, 155, 50000},
                      Case{"over_cap_chunked", "chunked/", "9.1", Sig::good, false, "kestrane-9.1.deb", false, 155,
                           50000}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Downloaded at one start; offered at the next once the server has nothing newer; handed over
// only after the file checks again; forgotten when it expired or was altered.
TEST_F(UpdaterTest, DownloadedInstallerIsOfferedCheckedAndForgotten) {
  const std::string installer = installer_bytes();
  const fs::path d = www() / "offer";
  // The setup named at the top is not put on the server here. Only the child whose pattern 4.10.*
  // fits the running version leads to a file, so the download succeeds only if that child is
  // chosen over both the top entry and 4.9.*.
  write_text(d / "version.xml", "<version ver=\"9.1\" md5=\"" + md5_of(installer) +
                                    "\" setup=\"kestrane-9.1.deb\">"
                                    "<update ver=\"4.9.*\" md5=\"" +
                                    md5_of("x") +
                                    "\" setup=\"old.deb\"/>"
                                    "<update ver=\"4.10.*\" md5=\"" +
                                    md5_of(installer) + "\" setup=\"kestrane-update.deb\"/></version>");
  write_text(d / "kestrane-update.deb", installer);
  sign(d / "version.xml", d / "version.xml.sig");

  start(url("offer/version.xml"));
  ASSERT_TRUE(fs::exists(installed("kestrane-update.deb")));  // the child that matches the running version
  EXPECT_TRUE(kapp::brenwick_pending().version.empty());      // not offered at the start that downloaded it

  // One hour is well within the 57 hours a download is kept.
  now_ += 3600;
  start(url("offer/version.xml"));
  const kapp::PendingUpdate p = kapp::brenwick_pending();
  EXPECT_EQ(p.version, u"9.1");
  EXPECT_EQ(p.installer, installed("kestrane-update.deb"));

  // Altered after the check: not handed over, and deleted.
  write_text(installed("kestrane-update.deb"), "tampered");
  // Checks the file again right before handing it over. On a mismatch it returns false, opens
  // nothing and removes both file and record, so the next start can download afresh.
  EXPECT_FALSE(kapp::brenwick_check());
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(fs::exists(installed("kestrane-update.deb")));
  EXPECT_FALSE(kbase::Registry::instance().key_exists(kbase::Hive::CurrentUser, kRecordKey));

  // Downloaded again, then handed over: the record goes so it is not offered twice.
  start(url("offer/version.xml"));
  ASSERT_TRUE(fs::exists(installed("kestrane-update.deb")));
  EXPECT_TRUE(kapp::brenwick_check());
  EXPECT_EQ(opened_, installed("kestrane-update.deb"));
  EXPECT_FALSE(kbase::Registry::instance().key_exists(kbase::Hive::CurrentUser, kRecordKey));

  // 57 hours after a download the record is forgotten at the next start.
  start(url("offer/version.xml"));
  now_ += 57 * 3600;
  kapp::brenwick_init(u"Kestrane", kRunning, options());
  const std::u16string empty;
  kapp::brenwick_update(&empty);  // only checks what is there
  kapp::brenwick_wait();
  EXPECT_TRUE(has_log(607));
  EXPECT_FALSE(kbase::Registry::instance().key_exists(kbase::Hive::CurrentUser, kRecordKey));
}

// Differs from the empty address above, which still looks at an earlier download.
TEST_F(UpdaterTest, AddressBeginningWithZeroTurnsTheUpdaterOff) {
  kapp::brenwick_init(u"Kestrane", kRunning, options());
  const std::u16string off = u"0";
  kapp::brenwick_update(&off);
  kapp::brenwick_wait();
  EXPECT_FALSE(has_log(391));
  EXPECT_FALSE(has_log(607));
}

TEST(UpdaterVersions, ComparesAndMatches) {
  struct Less {
    const char16_t *a, *b;
    bool less;
  };
  // Parts compare as numbers, so 4.9 is less than 4.10. If one version begins with the whole
  // other, the shorter is less, even when the extra part is 0. A part that is no number, like x,
  // comes before 1.
  for (const Less& c : {Less{u"4.9", u"4.10", true}, Less{u"4.10", u"4.10.0", true}, Less{u"4.10.0", u"4.10", false},
                        Less{u"1.2", u"1.2.1", true}, Less{u"4.10", u"4.10", false}, Less{u"4.10.x", u"4.10.1", true},
                        Less{u"5", u"4.99", false}})
    EXPECT_EQ(kapp::version_less(c.a, c.b), c.less) << kbase::u16_to_utf8(c.a) << " < " << kbase::u16_to_utf8(c.b);
  struct Match {
    const char16_t *pattern, *text;
    bool match;
  };
  // A * matches any run of characters, also an empty one, and ? exactly one, so 4.1?.1 does not
  // match 4.1.1. Letter case counts.
  for (const Match& c : {Match{u"4.10.*", u"4.10.17524.20200729", true}, Match{u"4.9.*", u"4.10.17524", false},
                         Match{u"4.1?.1", u"4.10.1", true}, Match{u"4.1?.1", u"4.1.1", false}, Match{u"*", u"", true},
                         Match{u"a*b*c", u"axxbyyc", true}, Match{u"A.*", u"a.1", false}})
    EXPECT_EQ(kapp::version_pattern_match(c.pattern, c.text), c.match) << kbase::u16_to_utf8(c.pattern);
  // A digest needs exactly 32 hex digits, in upper or lower case.
  EXPECT_FALSE(kapp::parse_md5_hex(u"0123456789abcdef0123456789abcde"));  // 31 digits
  EXPECT_TRUE(kapp::parse_md5_hex(u"0123456789ABCDEF0123456789abcdef"));
  // A setup name becomes part of a path, so separators of either kind, a leading dot and an empty
  // name are refused.
  for (const char16_t* bad : {u"../x.deb", u"a/b.deb", u"a\\b.deb", u"..", u".hidden", u""})
    EXPECT_FALSE(kapp::plain_setup_name(bad)) << kbase::u16_to_utf8(bad);
}

}  // namespace
