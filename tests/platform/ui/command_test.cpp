#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/message_box.h"

namespace {

std::vector<std::string> g_log;

// Four targets of one route, each with its own table.
class View : public ui::CommandTarget {
 public:
  void OnZoom() { g_log.push_back("view.zoom"); }
  void OnUpdateZoom(ui::CommandState& s) { s.SetCheck(true); }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
};
const ui::CommandTable View::kTable(&ui::CommandTarget::kCommands,
                                    {ui::on_command(30980, &View::OnZoom), ui::on_update(30980, &View::OnUpdateZoom)});

class ChildFrame : public ui::CommandTarget {
 public:
  void OnClose() { g_log.push_back("frame.close"); }
  void OnZoom() { g_log.push_back("frame.zoom"); }  // hidden by the view's handler
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
};
const ui::CommandTable ChildFrame::kTable(&ui::CommandTarget::kCommands, {ui::on_command(57602, &ChildFrame::OnClose),
                                                                          ui::on_command(30980, &ChildFrame::OnZoom)});

class MainFrame : public ui::CommandTarget {
 public:
  bool enable_record = false;
  void OnRecord() { g_log.push_back("main.record"); }
  void OnUpdateRecord(ui::CommandState& s) { s.Enable(enable_record); }
  void OnDevice(std::uint32_t id) { g_log.push_back("main.device" + std::to_string(id)); }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
};
const ui::CommandTable MainFrame::kTable(&ui::CommandTarget::kCommands,
                                         {ui::on_command(31452, &MainFrame::OnRecord),
                                          ui::on_update(31452, &MainFrame::OnUpdateRecord),
                                          ui::on_command_range(31201, 31230, &MainFrame::OnDevice)});

class App : public ui::CommandTarget {
 public:
  void OnAbout() { g_log.push_back("app.about"); }
  void OnClose() { g_log.push_back("app.close"); }
  void OnUpdateDevice(ui::CommandState& s) { s.Enable(false); }  // the rule of a command the frame carries
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
};
const ui::CommandTable App::kTable(&ui::CommandTarget::kCommands,
                                   {ui::on_command(57664, &App::OnAbout), ui::on_command(57602, &App::OnClose),
                                    ui::on_update(31205, &App::OnUpdateDevice)});

class Routing : public ::testing::Test {
 protected:
  View view;
  ChildFrame child;
  MainFrame main;
  App app;
  bool with_view = true;
  void SetUp() override {
    g_log.clear();
    auto& r = ui::CommandRouter::instance();
    r.set_route_provider([this] {
      std::vector<ui::CommandTarget*> v;
      if (with_view) {
        v.push_back(&view);
        v.push_back(&child);
      }
      v.push_back(&main);
      return v;
    });
    r.set_application(&app);
  }
  void TearDown() override {
    ui::CommandRouter::instance().set_route_provider({});
    ui::CommandRouter::instance().set_application(nullptr);
  }
};

TEST_F(Routing, FirstTargetOnTheRouteWins) {
  auto& r = ui::CommandRouter::instance();
  EXPECT_TRUE(r.execute(30980));   // view before its frame
  EXPECT_TRUE(r.execute(57602));   // frame before the application
  EXPECT_TRUE(r.execute(31452));   // main frame
  EXPECT_TRUE(r.execute(57664));   // application
  EXPECT_TRUE(r.execute(31215));   // a range handler gets the id
  EXPECT_FALSE(r.execute(40000));  // nobody
  EXPECT_EQ(g_log,
            (std::vector<std::string>{"view.zoom", "frame.close", "main.record", "app.about", "main.device31215"}));
  // Without an active view the application answers the close command.
  g_log.clear();
  with_view = false;
  EXPECT_TRUE(r.execute(57602));
  EXPECT_FALSE(r.execute(30980));
  EXPECT_EQ(g_log, std::vector<std::string>{"app.close"});
}

TEST_F(Routing, UpdateHandlersDecideTheState) {
  auto& r = ui::CommandRouter::instance();
  ui::CommandState zoom = r.query(30980);
  EXPECT_TRUE(zoom.enabled);
  EXPECT_TRUE(zoom.checked);
  EXPECT_FALSE(r.query(31452).enabled);
  main.enable_record = true;
  EXPECT_TRUE(r.query(31452).enabled);
  // A command handler without an update handler counts as enabled; no handler at all disables,
  // except where the caller keeps such items enabled (status-bar panes).
  EXPECT_TRUE(r.query(57664).enabled);
  EXPECT_FALSE(r.query(40000).enabled);
  EXPECT_TRUE(r.query(40000, false).enabled);
  // A target that only carries a command does not hide the rule of one behind it on the route.
  EXPECT_TRUE(r.query(31204).enabled);
  EXPECT_FALSE(r.query(31205).enabled);
  // Notification codes are part of the key: a click handler does not take EN_CHANGE.
  EXPECT_FALSE(r.execute(57664, ui::EN_CHANGE));
}

TEST(MessageBoxSink, TestsReadTextAndIconAndAnswer) {
  std::vector<ui::MessageBoxRequest> asked;
  auto old = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    asked.push_back(r);
    return ui::IDNO;
  });
  ui::set_message_box_caption("Kestrane");
  EXPECT_EQ(ui::MessageBox("Save?", ui::MB_YESNOCANCEL | ui::MB_ICONQUESTION), ui::IDNO);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "Save?");
  EXPECT_EQ(asked[0].caption, "Kestrane");
  EXPECT_EQ(asked[0].icon(), ui::Icon::question);
  EXPECT_EQ(asked[0].buttons(), ui::MB_YESNOCANCEL);
  int beeps = 0;
  ui::set_beep_sink([&] { ++beeps; });
  ui::MessageBeep();
  EXPECT_EQ(beeps, 1);
  ui::set_beep_sink({});
  ui::set_message_box_sink(std::move(old));
}

}  // namespace
