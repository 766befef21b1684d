// A private settings folder per test, the English texts, a message-box sink that records and answers,
// and common dialogs that answer as a user would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/identity.h"
#include "kit/prefs_host.h"
#include "kit/startup_settings.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"

namespace ktest {

// An unset optional answers as a cancelled dialog does, a set one as a confirmed choice. Every
// call adds to `calls`, a cancelled one too.
struct AnsweringDialogs : ui::CommonDialogs {
  std::optional<QString> file_path, folder_path;
  std::optional<QColor> colour_choice;
  std::optional<QFont> font_choice;
  ui::FileDialogRequest last_file;
  int calls = 0;
  ui::FileDialogResult file(const ui::FileDialogRequest& r) override {
    ++calls;
    last_file = r;
    ui::FileDialogResult res;
    if (file_path) res = {true, {*file_path}, 1};
    return res;
  }
  std::optional<QString> folder(QWidget*, const QString&, const QString&) override { return ++calls, folder_path; }
  std::optional<QColor> colour(QWidget*, const QColor&) override { return ++calls, colour_choice; }
  std::optional<QFont> font(QWidget*, const QFont&) override { return ++calls, font_choice; }
};

class PrefsTest : public ::testing::Test {
 protected:
  // The two environment variables go first, so that the settings store started after them reads
  // and writes below this test's own folder. The rest puts process-wide state back to known
  // values, since tests in one process share it.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process number keeps test processes running side by side apart. A folder left by an
    // earlier process with the same number is emptied first.
    dir_ = std::filesystem::path(K_BINARY_DIR) / "test-config" / "prefs" /
           (std::string(info->name()) + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("KESTRANE_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);  // the report templates' folder
    kbase::Registry::reset_instance();
    kbase::SettingsStore::instance().set_root(u"Varnolt\\Kestrane", u"Kestrane");
    const std::string d = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    tavrin_init(std::u16string(d.begin(), d.end()).c_str(), u"en");
    kapp::IsAstronomyEdition = false;
    kapp::startup_settings() = {};
    kapp::preferences_host() = {};
    kapp::store_ui_style(0);
    dialogs_ = std::make_shared<AnsweringDialogs>();
    ui::set_common_dialogs(dialogs_);
    // The sink captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes_.push_back(r.text);
      return answer_;
    });
  }
  void TearDown() override {
    ui::set_message_box_sink({});
    ui::set_common_dialogs(nullptr);
    kapp::preferences_host() = {};
  }
  static kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }
  // The default of -99 stands for a value that is not in the store, so a test can tell "never
  // written" from a stored 0 or -1.
  static int setting(const char16_t* section, const char16_t* name, int def = -99) {
    return store().GetProfileInt(section, name, def);
  }
  static QString text(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

  std::filesystem::path dir_;
  std::shared_ptr<AnsweringDialogs> dialogs_;
  std::vector<QString> boxes_;
  // Returned for each message box; tests change it before the call that asks.
  int answer_ = ui::IDOK_ANSWER;
};

}  // namespace ktest
