/*
 * Checks how start-up decides what the program is called and how it first looks. make_identity
 * merges optional branding with the defaults of one of two editions, and InitIdentity puts the
 * result into process-wide state: the current identity, the settings root, the translation and the
 * FITS writer name. The store-backed cases follow values such as the saved window layout and the
 * UI style through the settings store. The remaining cases cover defaults taken from an SDK
 * callback, from physical memory and from the screen's dots per inch.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "files/fits.h"
#include "kit/identity.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using kapp::BrandingIdentity;
using kapp::make_identity;

// A settings store in a folder of its own, with the profile root of the default identity.
class IdentityStore : public ktest::ProfileStoreTest {
 protected:
  IdentityStore() : ProfileStoreTest("identity_test") {}
  bool key(std::u16string_view k) { return registry_->key_exists(kbase::Hive::CurrentUser, k); }
};

TEST(Identity, DefaultsOfBothEditions) {
  // The second argument picks the edition, true being the astronomy one; empty branding lets the
  // defaults show through.
  const auto micro = make_identity({}, false);
  EXPECT_EQ(micro.ProductName, u"Kestrane");
  EXPECT_EQ(micro.VersionText, u"4.10.17524.20200729");
  EXPECT_EQ(micro.CompanyWord, u"Wendmor");
  EXPECT_EQ(micro.WebAddress.size(), 23u);
  EXPECT_EQ(micro.WebAddressText, micro.WebAddress);
  EXPECT_EQ(micro.CameraSdkLibraryName, u"quilmar.dll");
  EXPECT_EQ(micro.CameraSdkPrefix, "Quilmar");
  EXPECT_EQ(micro.NetworkCameraLibraryName, u"pellind.dll");
  EXPECT_EQ(micro.ProductDisplayName, u"");
  EXPECT_FALSE(micro.ShowCompanyOnMainWindow);
  EXPECT_EQ(micro.DefaultUiStyle, 0);

  const auto astro = make_identity({}, true);
  EXPECT_FALSE(astro.ProductName.empty());
  EXPECT_NE(astro.ProductName, micro.ProductName);
  EXPECT_EQ(astro.CompanyWord, micro.CompanyWord);
  EXPECT_EQ(astro.DefaultUiStyle, 4);
}

TEST(Identity, BrandingValuesWinWhenGivenAndNotEmpty) {
  BrandingIdentity b;
  b.app = u"Lumen";
  // A branded version replaces only the leading 4.10; the tail 17524.20200729 stays.
  b.ver = u"5.2";
  b.company = u"";  // empty counts as absent
  b.url = u"https://example.org";
  b.prefix = u"Orq";
  b.quilmar = u"orq.dll";
  b.uistyle = u"ObsidianBlack";
  b.showcompanyonmainwindow = true;
  const auto id = make_identity(b, false);
  EXPECT_EQ(id.ProductName, u"Lumen");
  EXPECT_EQ(id.VersionText, u"5.2.17524.20200729");
  EXPECT_EQ(id.CompanyWord, u"Wendmor");
  EXPECT_EQ(id.WebAddress, u"https://example.org");
  EXPECT_EQ(id.WebAddressText, u"https://example.org");  // url without display shows the url
  EXPECT_EQ(id.CameraSdkPrefix, "Orq");
  EXPECT_EQ(id.CameraSdkLibraryName, u"orq.dll");
  EXPECT_EQ(id.DefaultUiStyle, 4);
  EXPECT_TRUE(id.ShowCompanyOnMainWindow);

  BrandingIdentity d;
  // A display text without a url changes only the text, so the address stays the built-in one.
  d.display = u"Our site";
  // An unknown style word is no error: the edition's default, 0 here, stands.
  d.uistyle = u"nonsense";
  const auto id2 = make_identity(d, false);
  EXPECT_EQ(id2.WebAddress, kapp::builtin_web_address());
  EXPECT_EQ(id2.WebAddressText, u"Our site");
  EXPECT_EQ(id2.DefaultUiStyle, 0);

  BrandingIdentity a;
  a.uistyle = u"vs97";
  EXPECT_EQ(make_identity(a, false).DefaultUiStyle, 10);
  EXPECT_EQ(make_identity(a, true).DefaultUiStyle, 4);  // forced in the astronomy edition
}

TEST_F(IdentityStore, InitIdentitySetsTheRootAndStartsTheTranslation) {
  // The language is stored first because InitIdentity starts the translation from it. The path is
  // already the branded root: Software, the registry key Wendmor\Lumen, the profile name Lumen,
  // then the section.
  registry_->set_string(kbase::Hive::CurrentUser, u"Software\\Wendmor\\Lumen\\Lumen\\Settings", u"LanguageName", u"en");
  BrandingIdentity b;
  b.app = u"Lumen";
  // InitIdentity takes no edition argument, so the edition is set through this global beforehand.
  kapp::IsAstronomyEdition = false;
  kapp::InitIdentity(b, store_);
  EXPECT_EQ(kapp::app_identity().ProductName, u"Lumen");
  EXPECT_EQ(store_.registry_key(), u"Wendmor\\Lumen");
  EXPECT_EQ(store_.profile_name(), u"Lumen");
  EXPECT_EQ(std::u16string(tavrin_current()->name), u"en");
  EXPECT_NE(*tavrin_string(u"ids_filenofound"), u'\0');
  EXPECT_EQ(fits_software(), "Lumen V4.10.17524.20200729");  // what FITS files name as their writer
  // The writer name would outlive this test, so it is cleared for whatever runs next in the
  // process.
  set_fits_software({});
}

TEST(Identity, AutoExposureDefaultsFromTheSdk) {
  auto ok = [](std::uint32_t* e, std::uint16_t* g) -> HRESULT {
    *e = 200000;
    *g = 800;
    return S_OK;
  };
  // Fills both outputs before failing, so code that ignored the return value would end with a gain
  // of 1 instead of 500.
  auto fails = [](std::uint32_t* e, std::uint16_t* g) -> HRESULT {
    *e = 1;
    *g = 1;
    return E_FAIL;
  };
  const kapp::AeDefaults none = kapp::query_ae_defaults(nullptr);
  EXPECT_EQ(none.max_exposure_ms, 350u);
  EXPECT_EQ(none.max_gain, 500);
  const kapp::AeDefaults failed = kapp::query_ae_defaults(fails);
  EXPECT_EQ(failed.max_exposure_ms, 350u);
  EXPECT_EQ(failed.max_gain, 500);
  const kapp::AeDefaults got = kapp::query_ae_defaults(ok);
  // The callback's exposure is divided by 1000, 200000 giving 200 ms, while the gain is taken as
  // it is.
  EXPECT_EQ(got.max_exposure_ms, 200u);
  EXPECT_EQ(got.max_gain, 800);
  kapp::InitAeDefaults(ok);
  EXPECT_EQ(kapp::DefaultAeMaxExposure, 200u);
  EXPECT_EQ(kapp::DefaultAeMaxGain, 800);
  // A later call without a callback has to bring the defaults back, not keep 200 and 800.
  kapp::InitAeDefaults(nullptr);
  EXPECT_EQ(kapp::DefaultAeMaxExposure, 350u);
  EXPECT_EQ(kapp::DefaultAeMaxGain, 500);
}

TEST(Identity, DisplayCacheLimitByPhysicalMemory) {
  constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
  // Pairs of physical memory and expected limit. The steps sit exactly on 16 and 8 GiB: one byte
  // less drops the limit from 4 to 2 GiB and from 2 to 1 GiB. Zero memory still gets 512 MiB, and
  // 64 GiB gets no more than 16 GiB does.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {16 * GiB, 4 * GiB}, {64 * GiB, 4 * GiB},    {16 * GiB - 1, 2 * GiB}, {15 * GiB + 900 * MiB, 2 * GiB},
      {8 * GiB, 2 * GiB},  {8 * GiB - 1, 1 * GiB}, {2 * GiB, 1 * GiB},      {1 * GiB, 512 * MiB},
      {0, 512 * MiB},
  };
  for (auto [memory, limit] : cases) EXPECT_EQ(kapp::display_cache_limit_for(memory), limit) << memory;
  EXPECT_GT(kapp::physical_memory_bytes(), 0u);
  kapp::InitDisplayCacheLimit();
  EXPECT_EQ(kapp::DisplayCacheLimit, kapp::display_cache_limit_for(kapp::physical_memory_bytes()));
}

TEST(Identity, LayoutMetricsScaleByDotsPerInch) {
  kapp::LayoutMetrics m;
  EXPECT_EQ(m.BrowseLargeCell, (SIZE{112, 136}));
  EXPECT_EQ(m.BrowseSmallCell, (SIZE{164, 44}));
  // 144 dpi is 1.5 times the base of 96. Scaling runs in two steps, and this one touches the shape
  // handle alone.
  m.scale_shape_handle(144);
  EXPECT_EQ(m.ShapeHandleSize, 5);  // 4.5 rounds up
  EXPECT_EQ(m.RulerMarker, 20);     // the rest waits for its own step
  m.scale_remaining(144);
  EXPECT_EQ(m.RulerMarker, 30);
  EXPECT_EQ(m.RulerTick, 8);
  EXPECT_EQ(m.HitTolerance, 9);
  // The sums are the cell's parts after scaling: 112 by 136 becomes 168 by 204, and the small cell
  // goes from 164 by 44 to 246 by 66.
  EXPECT_EQ(m.BrowseLargeCell, (SIZE{144 + 24, 36 + 24 + 144}));
  EXPECT_EQ(m.BrowseSmallCell, (SIZE{216 + 12 + 18, 48 + 18}));
  EXPECT_EQ(m.ShapeHandleSize, 5);  // scaled once only
}

// A layout is valid when UiVersion is 13, the stored language is missing or equal to the current
// one, and ResetLayout does not hold the request value 0x12345678; another value such as 7 is
// ignored.
TEST_F(IdentityStore, SavedLayoutCheck) {
  struct Case {
    int version;             // -1: missing
    int reset;               // -1: missing
    const char16_t* stored;  // null: missing
    const char16_t* current;
    bool valid;
  };
  const Case cases[] = {
      {13, -1, nullptr, u"en", true},        {13, 0, u"en", u"en", true},
      {13, 0, u"en", u"de", false},  // language changed
      {13, 0, u"EN", u"en", false},  // exact comparison
      {12, 0, u"en", u"en", false},          {-1, -1, nullptr, u"en", false},
      {13, 0x12345678, u"en", u"en", false}, {13, 7, u"en", u"en", true},
  };
  const std::u16string ws = store_.profile_key() + u"\\Workspace";
  for (const auto& c : cases) {
    // Each case needs a clean start: the version 12 case leaves 13 and "en" behind, which would
    // make the following case, with its values missing, look valid.
    store_.DeleteProfileSection(u"Ui");
    registry_->delete_tree(kbase::Hive::CurrentUser, ws);
    if (c.version >= 0) store_.WriteProfileInt(u"Ui", u"UiVersion", c.version);
    if (c.reset >= 0) store_.WriteProfileInt(u"Ui", u"ResetLayout", c.reset);
    if (c.stored) store_.WriteProfileString(u"Ui", u"UiLangName", c.stored);
    for (const char16_t* sub :
         {u"Keyboard-0", u"MFCToolBarParameters", u"MFCToolBar-1", u"CommandManager", u"DockingManager-128"})
      registry_->set_dword(kbase::Hive::CurrentUser, ws + u"\\" + sub, u"x", 1);

    // The check also changes the store. A valid layout keeps its docking state but loses the
    // keyboard, toolbar and command subkeys; an invalid one loses the whole Workspace key and gets
    // the current version and language written.
    const bool valid = kapp::CheckSavedLayout(store_, c.current);
    SCOPED_TRACE(testing::Message() << c.version << " " << c.reset << " " << (c.stored ? "lang" : "none"));
    EXPECT_EQ(valid, c.valid);
    if (c.reset == 0x12345678) {
      // The default of -1 tells a request reset to 0 from one that was merely deleted.
      EXPECT_EQ(store_.GetProfileInt(u"Ui", u"ResetLayout", -1), 0);
    }
    if (valid) {
      EXPECT_TRUE(key(ws + u"\\DockingManager-128"));
      EXPECT_FALSE(key(ws + u"\\Keyboard-0"));
      EXPECT_FALSE(key(ws + u"\\MFCToolBarParameters"));
      EXPECT_FALSE(key(ws + u"\\MFCToolBar-1"));
      EXPECT_FALSE(key(ws + u"\\CommandManager"));
    } else {
      EXPECT_FALSE(key(ws));
      EXPECT_EQ(store_.GetProfileInt(u"Ui", u"UiVersion", 0), 13);
      EXPECT_EQ(store_.GetProfileString(u"Ui", u"UiLangName", u""), c.current);
      // The next start finds the layout it wrote valid.
      EXPECT_TRUE(kapp::IsSavedLayoutValid(store_, c.current));
    }
  }
}

TEST_F(IdentityStore, ResetWindowLayoutTakesEffectAtTheNextStart) {
  // On the empty store this call finds no layout but writes the version and language that the next
  // line relies on.
  kapp::CheckSavedLayout(store_, u"en");
  ASSERT_TRUE(kapp::IsSavedLayoutValid(store_, u"en"));
  ASSERT_TRUE(kapp::RequestLayoutReset(store_));
  // This call uses the request up, so the one after it finds the layout valid again.
  EXPECT_FALSE(kapp::CheckSavedLayout(store_, u"en"));
  EXPECT_TRUE(kapp::CheckSavedLayout(store_, u"en"));
}

TEST_F(IdentityStore, UiStyleIsClampedAndWrittenBack) {
  // Styles run from 0 to 10, and the clamped number, not the given one, is what gets applied and
  // stored.
  const std::pair<int, int> cases[] = {{42, 10}, {-3, 0}, {0, 0}, {10, 10}, {5, 5}};
  for (auto [stored, applied] : cases) {
    EXPECT_EQ(kapp::store_ui_style(stored, store_), applied);
    EXPECT_EQ(kapp::current_ui_style(), applied);
    EXPECT_EQ(store_.GetProfileInt(u"Settings", u"UIStyle", -1), applied);
  }
  EXPECT_EQ(kapp::ui_style_from_word(u"lunablue"), 3);
  EXPECT_EQ(kapp::ui_style_from_word(u"Office2003"), 8);
  // An unknown word yields no value rather than 0, since 0 is itself a style.
  EXPECT_EQ(kapp::ui_style_from_word(u"windows 7"), std::nullopt);
}

}  // namespace
