/*
 * Signs small XML documents, writes them as branding files and checks what read_branding_file
 * makes of them. The fixture gives each test a fresh folder, and signed_doc carries a document
 * through signing, writing and reading in one step. Other tests alter the signed bytes on file
 * before reading them, to reach the checks that come before the XML is parsed. A result holds
 * either an error message or the values read. The last test needs no fixture and opens the file in
 * the build folder.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "kit/branding.h"

namespace {

using kapp::read_branding_file;

const std::string kMinimal = R"(<?xml version="1.0"?><kestrane version="2"/>)";

class BrandingFile : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so dir has to stay before file.
  std::filesystem::path dir = ktest::fresh_dir("branding");
  std::filesystem::path file = dir / "kestrane.exml";
  // Each call writes to the same path, so a test can go through many documents, each replacing the
  // one before.
  kapp::BrandingResult signed_doc(const std::string& xml, bool seal = true) {
    ktest::sign(dir, xml, file, seal);
    return read_branding_file(file);
  }
};

TEST_F(BrandingFile, EachFailureHasItsOwnMessage) {
  EXPECT_STREQ(read_branding_file(dir / "absent.exml").error, kapp::kBrandingMissing);
  // An empty path has a message of its own, apart from that of a file that is absent.
  EXPECT_STREQ(read_branding_file({}).error, kapp::kBrandingNoProgramPath);
  // An empty file, one that is no whole number of 128-byte blocks, and one a single byte over the
  // limit.
  for (std::size_t size : {std::size_t{0}, std::size_t{200}, kapp::kBrandingMaxBytes + 1}) {
    ktest::write_file(file, std::string(size, 'x'));
    EXPECT_STREQ(read_branding_file(file).error, kapp::kBrandingCorrupted) << size;
  }
  // 128 bytes that no block of the key opens.
  ktest::write_file(file, std::string(128, '\x01'));
  EXPECT_STREQ(read_branding_file(file).error, kapp::kBrandingCorrupted);
  // From here on the signature is good, so these errors come from the XML: an unclosed tag, a
  // wrong root element, a wrong version and no version at all.
  EXPECT_STREQ(signed_doc("<kestrane version=\"2\"").error, kapp::kBrandingParseFailed);
  EXPECT_STREQ(signed_doc("<brand version=\"2\"/>").error, kapp::kBrandingBadSyntax);
  EXPECT_STREQ(signed_doc("<kestrane version=\"3\"/>").error, kapp::kBrandingBadVersion);
  EXPECT_STREQ(signed_doc("<kestrane/>").error, kapp::kBrandingBadVersion);
}

TEST_F(BrandingFile, ADamagedBlockIsCorruption) {
  ktest::sign(dir, kMinimal, file);
  std::string bytes = ktest::read_file(file);
  // Flips one bit in the last block and leaves the file length as it was.
  bytes[bytes.size() - 5] ^= 0x40;
  ktest::write_file(file, bytes);
  EXPECT_STREQ(read_branding_file(file).error, kapp::kBrandingCorrupted);
}

TEST_F(BrandingFile, FlagsAndEditionSwitches) {
  struct Case {
    const char* ascom;
    bool astronomy;
  } cases[] = {{"TRUE", true}, {"1", true}, {"true", true}, {"yes", false}, {"0", false}};
  for (const Case& c : cases) {
    const auto r = signed_doc(std::string("<kestrane version=\"2\" ascom=\"") + c.ascom + "\"/>");
    ASSERT_TRUE(r.ok()) << c.ascom;
    EXPECT_EQ(r.branding.astronomy, c.astronomy) << c.ascom;
  }
}

TEST_F(BrandingFile, ElementsAreReadInDocumentOrder) {
  const auto r = signed_doc(R"(<kestrane version="2" pellind="True" brenwick="http://u">
    <oem app="Scope" url="http://x" uistyle="Silver"/><oem ver="5.2" uistyle="silver"/>
    <camerapane><a e="roi"/><b e="nosuch"/><c/></camerapane><camerapane><a e="roi"/><a e="codec"/></camerapane>
    <uvc><cam pidvid="1234" name="Cam" trigger="True" fbs="true"/><cam name="no id"/></uvc>
  </kestrane>)");
  ASSERT_TRUE(r.ok());
  const kapp::Branding& b = r.branding;
  EXPECT_TRUE(b.network_cameras);
  EXPECT_EQ(b.updater_url, u"http://u");
  EXPECT_EQ(b.identity.app, u"Scope");
  // The second oem element adds to the first: app stays although only the first one names it.
  EXPECT_EQ(b.identity.ver, u"5.2");
  EXPECT_EQ(b.identity.uistyle, u"silver");  // the capitalised word left the default
  // Both panes are joined and a repeated entry is kept: roi gives 11 twice and codec 30. The
  // unknown name and the element without e add nothing, and the element names do not matter.
  EXPECT_EQ(b.camera_pane_order, (std::vector<int>{11, 11, 30}));
  // The camera without a pidvid is left out.
  ASSERT_EQ(b.uvc_cameras.size(), 1u);
  EXPECT_FALSE(b.uvc_cameras[0].trigger);  // exactly "true" only
  EXPECT_TRUE(b.uvc_cameras[0].fbs);
  // The astronomy edition passes the UVC list over.
  const auto a = signed_doc(R"(<kestrane version="2" ascom="1"><uvc><c pidvid="1"/></uvc></kestrane>)");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a.branding.uvc_cameras.empty());
}

TEST_F(BrandingFile, UnsealedFilesStayValid) { EXPECT_TRUE(signed_doc(kMinimal, false).ok()); }

TEST_F(BrandingFile, TheDeclaredEncodingHoldsSealedOrNot) {
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
      "<kestrane version=\"2\"><oem app=\"Caf\xe9\"/></kestrane>";
  // With no encoding declared the text is read as UTF-8, where the accented letter takes two
  // bytes, C3 A9, against the single E9 above.
  const std::string utf8 = "<?xml version=\"1.0\"?><kestrane version=\"2\"><oem app=\"Caf\xc3\xa9\"/></kestrane>";
  for (const std::string* doc : {&latin1, &utf8})
    for (bool seal : {true, false}) {
      const auto r = signed_doc(*doc, seal);
      ASSERT_TRUE(r.ok()) << seal;
      EXPECT_EQ(r.branding.identity.app, u"Caf\u00e9") << (doc == &latin1 ? "latin-1" : "utf-8") << " sealed " << seal;
    }
}

TEST_F(BrandingFile, SplicedBlocksOfTwoSignedFilesAreRefused) {
  // Two sealed documents of equal length: the seal of the first with the body of the second.
  const std::string a = R"(<kestrane version="2"><oem quilmar="quilmar.dll"/></kestrane>)";
  const std::string b = R"(<kestrane version="2"><oem quilmar="evilsdk.dll"/></kestrane>)";
  // With equal lengths, a difference in size cannot be what causes the refusal.
  ASSERT_EQ(a.size(), b.size());
  ktest::sign(dir, a, dir / "a.exml");
  ktest::sign(dir, b, dir / "b.exml");
  const std::string fa = ktest::read_file(dir / "a.exml"), fb = ktest::read_file(dir / "b.exml");
  ASSERT_EQ(fa.size(), fb.size());
  // Every block here is properly signed, so only the seal can tell that they do not belong
  // together.
  ktest::write_file(file, fa.substr(0, 128) + fb.substr(128));
  EXPECT_STREQ(read_branding_file(file).error, kapp::kBrandingCorrupted);
  // Dropping a block breaks the seal too.
  ktest::write_file(file, fa.substr(0, fa.size() - 128));
  EXPECT_FALSE(read_branding_file(file).ok());
  // The untouched first file still opens, which shows that the refusals come from the changes.
  EXPECT_TRUE(read_branding_file(dir / "a.exml").ok());
}

TEST(DefaultBranding, TheBuildsFileOpensAsTheMicroscopeEdition) {
  // The build must have put this file beside the program before the test runs.
  const auto r = read_branding_file(std::filesystem::path(K_BINARY_DIR) / "bin" / "kestrane.exml");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.branding.astronomy);
  EXPECT_FALSE(r.branding.camera_pane_order.empty());
}

}  // namespace
