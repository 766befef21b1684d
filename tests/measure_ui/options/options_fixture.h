// A private data folder and registry for the option tests, message boxes recorded by their text,
// and modal dialogs answered by type.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "kit/translation.h"
#include "measure/layers/hub.h"
#include "measure/settings/drawing_settings.h"
#include "measure/settings/units.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"

namespace ktest {

class OptionsTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("k_options_" + std::to_string(::getpid()));
  std::vector<QString> boxes;  // texts of the message boxes shown
  std::vector<std::uint32_t> boxFlags;
  int boxAnswer = ui::IDYES;
  std::vector<int> events;  // host callback codes

  void SetUp() override {
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "config");
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("KESTRANE_CONFIG_DIR", (dir / "config").c_str(), 1);
    kbase::Registry::reset_instance();
    kbase::SettingsStore::instance().set_root(u"TestCo\\TestApp", u"TestApp");
    static const bool texts = [] {
      const std::u16string folder = kbase::utf8_to_u16(K_SOURCE_DIR "/resources/tavrin");
      const bool ok = tavrin_init(folder.c_str(), u"en") >= 0;
      kapp::install_translation();  // the window layer's texts by key
      return ok;
    }();
    (void)texts;
    kmeasure::Units() = kmeasure::DefaultUnitTable();
    kmeasure::NameBuiltinUnits(kmeasure::Units());
    kmeasure::Drawing() = kmeasure::DefaultDrawingSettings(kmeasure::Metrics());
    kmeasure::RefreshLiveMeasureSettings();
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      boxFlags.push_back(r.flags);
      return r.buttons() == ui::MB_OK ? ui::IDOK_ANSWER : boxAnswer;
    });
    kmeasure::Hub().host = [this](int code, kmeasure::ViewWindow, const kmeasure::HubData&) { events.push_back(code); };
  }
  void TearDown() override {
    ui::Dialog::set_modal_runner({});
    ui::set_message_box_sink({});
    kmeasure::Hub().host = {};
    kmeasure::Defs() = kmeasure::Definitions{};
    kmeasure::Units() = kmeasure::DefaultUnitTable();
    kmeasure::Drawing() = kmeasure::DefaultDrawingSettings(kmeasure::Metrics());
    kmeasure::Layout() = kmeasure::ColumnLayout{};
    kbase::Registry::reset_instance();
    std::filesystem::remove_all(dir);
  }
  // Every DoModal of a dialog of type D runs f on it; other dialogs go on to the runner before.
  template <class D>
  void Answer(std::function<void(D&)> f) {
    auto previous = ui::Dialog::set_modal_runner({});
    ui::Dialog::set_modal_runner([f, previous](ui::Dialog& d) {
      if (auto* x = dynamic_cast<D*>(&d)) return f(*x);
      if (previous) previous(d);
    });
  }
};

}  // namespace ktest
