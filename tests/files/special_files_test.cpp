// Every reader of a user's image file opens regular files only: a FIFO (or a device) under an image's
// name is refused at once, whichever road reaches it, instead of holding the open for ever.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "files/fits.h"
#include "files/kvq.h"
#include "files/ser.h"
#include "outside/fennick/fennick.h"
#include "platform/base/text.h"
#include "tests/support/fifo.h"
#include "tests/support/test_files.h"

using ktest::returned_by_itself;

TEST(SpecialFiles, AFifoUnderAnImageNameIsRefusedByEveryReader) {
  ktest::TempDir dir("special_files");
  struct Case {
    const char* name;
    std::function<bool(const std::filesystem::path&, std::string&)> read;  // true: an image came back
    const char* reason;  // in the text the user sees; empty where the reader gives no text
  } cases[] = {
      {"x.png",
       [](const std::filesystem::path& p, std::string& why) {
         FennickInfo info{};
         const bool got = static_cast<bool>(fennick::open_file(p, &info));
         why = kbase::u16_to_utf8(kbase::u16_from_field(info.error_text, 256));
         return got;
       },
       "Not a regular file"},
      {"x.kvq",
       [](const std::filesystem::path& p, std::string& why) {
         const KvqReadResult r = ReadKvqFile(p, true);
         why = kbase::u16_to_utf8(r.error);
         return r.ok();
       },
       "Not a regular file"},
      {"thumb.kvq", [](const std::filesystem::path& p, std::string&) { return static_cast<bool>(read_dib_file(p)); },
       ""},
      {"x.fits",
       [](const std::filesystem::path& p, std::string& why) { return static_cast<bool>(ReadFitsImage(p, &why)); },
       "not a regular file"},
      {"x.ser",
       [](const std::filesystem::path& p, std::string&) {
         SerFile ser;
         return OpenSerFile(p, &ser) >= 0 || static_cast<bool>(ReadSerFirstFrame(p));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fifo = dir.path() / c.name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    bool got = true;
    std::string why;
    EXPECT_TRUE(returned_by_itself(fifo, [&] { got = c.read(fifo, why); }));
    EXPECT_FALSE(got);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}
