// Image windows, pictures and a settings profile for the processing tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "image/dib.h"
#include "kit/shell_dialogs.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "tests/support/test_files.h"
#include "views/undo/undo_history.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "tests/support/wait.h"

namespace ktest {

// A 24-bit picture whose pixel (x, y from the top) is (b, g, r) = (x * 40 + y, y * 30 + 7, 200 - x - y).
inline kimage::Dib rgb_fixture(int w, int h) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = v->row(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(x * 40 + y);
      row[3 * x + 1] = static_cast<std::uint8_t>(y * 30 + 7);
      row[3 * x + 2] = static_cast<std::uint8_t>(200 - x - y);
    }
  }
  return d;
}

inline kimage::Dib grey_fixture(int w, int h, std::function<std::uint8_t(int, int)> value) {
  kimage::Dib d = kimage::Dib::create(w, h, 8);
  auto v = kimage::dib_view(&d);
  for (unsigned i = 0; i < 256; ++i) v->table[i] = RGBQUAD{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v->row(h - 1 - y)[x] = value(x, y);
  return d;
}

inline kimage::Dib deep_fixture(int w, int h) {
  kimage::Dib d = kimage::Dib::create(w, h, 48);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y) {
    auto* p = reinterpret_cast<std::uint16_t*>(v->row(y));
    for (int x = 0; x < w; ++x) p[3 * x] = 1000, p[3 * x + 1] = 2000, p[3 * x + 2] = static_cast<std::uint16_t>(x);
  }
  return d;
}

// Pixel (x, y from the top) of a 24-bit or 8-bit picture, as b | g << 8 | r << 16 (8-bit: the index).
inline std::uint32_t pixel(const kimage::Dib& d, int x, int y) {
  auto v = kimage::dib_view(&d);
  const std::uint8_t* row = v->row(v->height - 1 - y);
  if (v->bits == 8) return row[x];
  return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
}

inline bool same_bytes(const kimage::Dib& a, const kimage::Dib& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

using ktest::wait_for;

// One still-image window, a settings profile with the image-processing key, and the message boxes
// recorded (answered with `answer`).
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy or a step of these small pictures is quick, but under load it can outlast the usual
    // moment and put a progress dialog before the dialog a test drives.
    old_quiet_wait_ = kapp::set_progress_quiet_wait(std::chrono::hours(1));
    const std::string lng = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    tavrin_init(std::u16string(lng.begin(), lng.end()).c_str(), u"en");
    registry_ = std::make_unique<kbase::Registry>(tmp_.path());
    kbase::SettingsStore::instance().set_registry(registry_.get());
    kbase::SettingsStore::instance().set_root(u"Wendmor\\Kestrane", u"Kestrane");
    registry_->create_key(kbase::Hive::CurrentUser, kbase::SettingsStore::instance().app_key() + u"\\fotrex");
    old_sink_ = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      messages.push_back(r.text);
      return answer;
    });
    frame = std::make_unique<kviews::CVantorFrame>(kviews::kKindStill);
    view = frame->view();
    frame->resize(400, 300);
    frame->show();
  }
  void TearDown() override {
    ui::Dialog::set_modal_runner({});
    frame.reset();
    ui::set_message_box_sink(std::move(old_sink_));
    kbase::SettingsStore::instance().set_registry(nullptr);
    kapp::set_progress_quiet_wait(old_quiet_wait_);
  }
  void fill(kimage::Dib d) {
    kviews::CVantorView::FillOptions o;
    o.fit = false;
    view->FillWithImage(std::move(d), o);
  }
  void run(std::uint32_t id) { view->OnCmdMsg(id, 0); }
  bool enabled(std::uint32_t id) {
    ui::CommandState s;
    s.id = id;
    view->OnUpdateCmd(s);
    return s.enabled;
  }
  const kviews::UndoHistory& history() { return *kviews::UndoHistoryFind(view); }
  std::size_t steps() { return history().entries.size(); }

  TempDir tmp_{"processing"};
  std::unique_ptr<kbase::Registry> registry_;
  ui::MessageBoxSink old_sink_;
  std::unique_ptr<kviews::CVantorFrame> frame;
  kviews::CVantorView* view = nullptr;
  std::vector<QString> messages;
  int answer = ui::IDOK_ANSWER;
  std::chrono::milliseconds old_quiet_wait_{};
};

}  // namespace ktest
