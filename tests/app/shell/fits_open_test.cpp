// Opening FITS files that the reader refuses, through the image window's open road: the message says
// why (the reader's reason, not the image library's "unknown format"). The files come from astropy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "kit/identity.h"
#include "platform/ui/message_box.h"
#include "tests/support/test_files.h"
#include "views/text.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace {

// Runs the same interpreter that later runs the script. The exit status is 0 only if both modules
// can be imported, so a machine without them skips the test and does not fail it.
bool have_astropy() { return std::system("/usr/bin/python3 -c 'import astropy, numpy' 2>/dev/null") == 0; }

// Collects the text of each message box while files are opened through a real image window. The
// edition flag is a global that the test switches, so TearDown sets it back to the microscope
// edition.
class FitsOpen : public ::testing::Test {
 protected:
  ktest::TempDir dir{"fits_open"};
  std::vector<QString> boxes;
  ui::MessageBoxSink old;

  void SetUp() override {
    ktest::fresh_shell();
    old = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return ui::IDOK_ANSWER;
    });
  }
  void TearDown() override {
    ui::set_message_box_sink(std::move(old));
    kapp::IsAstronomyEdition = false;
  }
  // The one message of a failed open, or empty when the file opened.
  QString open(const std::filesystem::path& p) {
    // Emptied on each call, so the count below belongs to this file alone.
    boxes.clear();
    kviews::CVantorFrame frame(kviews::kKindStill);
    // An empty result stands for success, which is why a failure must never come back as an empty
    // text.
    if (frame.view()->OpenFile(p.u16string())) return {};
    // None or several messages turn into a text such as "(2 messages)". It matches none of the
    // expected reasons, so the check fails and its output shows what happened.
    return boxes.size() == 1 ? boxes[0] : QStringLiteral("(%1 messages)").arg(boxes.size());
  }
};

TEST_F(FitsOpen, RefusalsNameTheirReason) {
  if (!have_astropy()) GTEST_SKIP() << "astropy missing";
  // Writes one readable image, 48 wide and 40 high, and one file per reason for refusal. The
  // values are taken modulo 251, so they fit into a byte. cut.fits starts out equal to good.fits
  // and is shortened afterwards.
  const std::string make = R"PY(
import sys, numpy as np
from astropy.io import fits
d = sys.argv[1]
img = (np.arange(48 * 40) % 251).astype(np.uint8).reshape(40, 48)
fits.PrimaryHDU(img).writeto(d + '/good.fits')
fits.PrimaryHDU(img).writeto(d + '/cut.fits')
fits.PrimaryHDU(img.astype(np.float32)).writeto(d + '/float.fits')
fits.PrimaryHDU(img.astype(np.int32)).writeto(d + '/int32.fits')
fits.PrimaryHDU(np.zeros((5, 40, 48), dtype=np.uint8)).writeto(d + '/cube.fits')
table = fits.BinTableHDU.from_columns([fits.Column(name='flux', format='E', array=np.arange(10.0))])
fits.HDUList([fits.PrimaryHDU(), table]).writeto(d + '/table.fits')
fits.PrimaryHDU(img).writeto(d + '/packed.fits.gz')
)PY";
  // The stream is a temporary that closes at the end of the statement, so the script is complete
  // on disk before Python reads it.
  std::ofstream(dir.path() / "make.py") << make;
  // An ASSERT, because without the files each case below would fail for a reason that has nothing
  // to do with the reader. The quotes keep folder names with blanks in one piece.
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (dir.path() / "make.py").string() + "' '" + dir.path().string() + "'")
                            .c_str()),
            0);
  // FITS headers fill blocks of 2880 bytes, and this one takes a single block. The image needs 48
  // * 40 = 1920 bytes of data, of which 1000 are kept, so the header is intact but promises more
  // than there is.
  std::filesystem::resize_file(dir.path() / "cut.fits", 2880 + 1000);  // the header and part of the data

  kapp::IsAstronomyEdition = true;
  // The counter-check: a sound 8-bit image opens in this edition, so the refusals below come from
  // the files themselves.
  EXPECT_TRUE(open(dir.path() / "good.fits").isEmpty());
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"cut.fits", "The file is shorter than its header says"},
      {"float.fits", "32-bit floating point (BITPIX -32); only 8- and 16-bit integer samples are read"},
      {"int32.fits", "32-bit integers (BITPIX 32)"},
      {"cube.fits", "The image is a cube of 5 planes"},
      {"table.fits", "The file holds only tables, no image"},
      {"packed.fits.gz", "unpack the file (gunzip) and open the .fits file"},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / c.file;
    const QString text = open(path);
    // The message has a fixed layout: the general sentence and a line break, then the reason, and
    // the full path at the very end. The three checks cover these parts separately, so a failure
    // shows which one is wrong.
    EXPECT_TRUE(text.startsWith(kviews::tr_key(u"ids_erropenfile") + QStringLiteral("\n"))) << c.file << ": " << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLatin1(c.reason))) << c.file << ": " << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Unknown file format"))) << c.file;
    EXPECT_TRUE(text.endsWith(QString::fromStdString(path.string()))) << c.file << ": " << text.toStdString();
  }

  // The microscope edition reads no FITS and says which edition does.
  kapp::IsAstronomyEdition = false;
  // The same file that opened without a message above; only the edition has changed, so the
  // refusal cannot come from its contents.
  const QString text = open(dir.path() / "good.fits");
  EXPECT_TRUE(text.contains(QStringLiteral("astronomy edition"))) << text.toStdString();
}

}  // namespace
