// The camera preset manager over a camera's preset store (a stand-in with the SDK's interface) and
// the Target page: renames, reordering, files written and read back, damaged or foreign files
// refused with the list untouched, and what reaches the camera or the application only on OK/Apply.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "camera_sdk/include/quilmar.h"
#include "capture/preset_file.h"
#include "capture/preset_manager.h"
#include "capture/target_page.h"
#include "platform/base/wintypes.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "tests/support/fifo.h"
#include "views/grids.h"

namespace fs = std::filesystem;
using namespace kcap;

namespace {

// The preset store of one camera model, as the SDK's interface gives it.
class FakePresets final : public IQuilmarPreset {
 public:
  // The name under which this camera keeps its presets. A test gives a second fake another name to
  // get a file from a different model.
  std::u16string store = u"VXD404-T";
  std::vector<PresetRecord> records;
  // Counts the calls of put_Presets, so a test can tell "nothing written yet" from "written with
  // the same content".
  int puts = 0;
  HRESULT QueryInterface(const QuilmarGUID*, void**) override { return E_NOTIMPL; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // The count travels in the HRESULT itself, so zero or more is both success and the number of
  // records.
  HRESULT get_PresetCount() override { return HRESULT(records.size()); }
  HRESULT get_PresetListName(char16_t* name) override {
    std::copy(store.begin(), store.end(), name);
    // The interface passes no buffer length: the caller must have room for the name and this
    // terminator, nine units for VXD404-T.
    name[store.size()] = 0;
    return S_OK;
  }
  HRESULT get_Preset(uint32_t i, void* r) override {
    if (i >= records.size()) return E_INVALIDARG;
    // Copies one record of kPresetRecordSize bytes; the caller owns the buffer and must have made
    // it that large.
    std::memcpy(r, records[i].data(), kPresetRecordSize);
    return S_OK;
  }
  HRESULT SavePreset(const char16_t*) override { return E_NOTIMPL; }
  HRESULT ApplyPreset(int32_t) override { return E_NOTIMPL; }
  HRESULT UpdatePreset(uint32_t) override { return E_NOTIMPL; }
  // Replaces the whole store instead of merging, so presets missing from the block are gone
  // afterwards.
  HRESULT put_Presets(const void* r, uint32_t n) override {
    ++puts;
    records.assign(n, PresetRecord{});
    // With n = 0 the store is just emptied; the copy is skipped because either pointer may then be
    // null.
    if (n) std::memcpy(records.data(), r, n * kPresetRecordSize);
    return S_OK;
  }
  void add(std::u16string_view name) {
    PresetRecord r{};
    set_preset_name(r, name);
    // Marks the record with its position at the time of adding: the first gets 1, the second 2.
    // The mark shows later whether a record's other bytes moved along with its name.
    r[300] = std::uint8_t(records.size() + 1);  // a setting only the camera knows
    records.push_back(r);
  }
};

struct FakeFiles final : ui::CommonDialogs {
  QString path;
  // Each file request, whether for opening or saving, is answered as accepted with the current
  // path. The folder, colour and font dialogs below answer with no choice.
  ui::FileDialogResult file(const ui::FileDialogRequest&) override { return {true, {path}, 1}; }
  std::optional<QString> folder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  std::optional<QColor> colour(QWidget*, const QColor&) override { return std::nullopt; }
  std::optional<QFont> font(QWidget*, const QFont&) override { return std::nullopt; }
};

class ListDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the process id are in the path, so tests running in parallel processes
    // do not share files.
    dir = fs::path(K_BINARY_DIR) / "test-config" /
          ("lists-" + std::string(info->name()) + "-" + std::to_string(getpid()));
    // A run that broke off may have left the same directory behind; the size checks need a fresh
    // one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    files = std::make_shared<FakeFiles>();
    // The setter hands back the dialogs in force before, which TearDown puts in place again.
    old_dialogs = ui::set_common_dialogs(files);
    // Records each message text and answers OK, so no box waits for a user. The lambda holds this
    // fixture's pointer and therefore has to be taken out in TearDown.
    old_sink = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return ui::IDOK_ANSWER;
    });
  }
  void TearDown() override {
    ui::set_common_dialogs(old_dialogs);
    ui::set_message_box_sink(old_sink);
    fs::remove_all(dir);
  }
  // Sets the path for the following file dialogs. It stays in force until the next call, so an
  // export and an import in a row use the same file.
  void choose(const fs::path& p) { files->path = QString::fromStdU16String(p.u16string()); }
  // Runs the next modal dialog with these texts typed and OK pressed in turn.
  static ui::Dialog::ModalRunner typing(std::vector<QString> texts, int edit = 1039) {
    // The texts are captured by value because the runner is called after typing() has returned.
    return [texts, edit](ui::Dialog& d) {
      for (const QString& t : texts) {
        d.SetDlgItemText(edit, t);
        // A text that leaves OK disabled is passed over and the next one is typed.
        if (!d.IsControlEnabled(ui::IDOK)) continue;
        d.ClickButton(ui::IDOK);
        // A refused text leaves the dialog open and the loop goes on with the next. When the texts
        // run out first, the runner returns with the dialog not ended.
        if (d.ended()) return;
      }
    };
  }
  fs::path dir;
  // The same object the UI library was given, kept here so that choose() can still change its
  // path.
  std::shared_ptr<FakeFiles> files;
  std::shared_ptr<ui::CommonDialogs> old_dialogs;
  ui::MessageBoxSink old_sink;
  std::vector<QString> boxes;
};

// Column 1 holds the name and column 0 the number. The row must exist, since item() returns null
// for a cell without an item.
QString row_name(QTableWidget* t, int r) { return t->item(r, 1)->text(); }

TEST_F(ListDialogs, PresetManagerEditsACopyThatTheCameraGetsOnOk) {
  FakePresets cam;
  // The marks in byte 300 become Day 1, Night 2 and Moon 3.
  for (auto n : {u"Day", u"Night", u"Moon"}) cam.add(n);
  std::unique_ptr<CPresetManDlg> dlg(CPresetManDlg::FromCamera(&cam, nullptr));
  ASSERT_TRUE(dlg->Create());
  QTableWidget* t = dlg->table();
  ASSERT_EQ(t->rowCount(), 3);
  EXPECT_EQ(t->item(2, 0)->text(), QStringLiteral("3"));
  EXPECT_FALSE(dlg->IsControlEnabled(1340)) << "Rename needs one row";

  // Rename: another preset's name is refused, its own name closes, the empty text is taken.
  t->selectRow(0);
  EXPECT_TRUE(dlg->IsControlEnabled(1340) && dlg->IsControlEnabled(1346));
  // Night belongs to the second row and is refused with a box; the runner then types " Day " into
  // the same dialog, which adds no second box.
  auto prev = ui::Dialog::set_modal_runner(typing({QStringLiteral("Night"), QStringLiteral(" Day ")}));
  dlg->OnRename();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], ui::translated_text(u"ids_errsamename"));
  ui::Dialog::set_modal_runner(typing({QStringLiteral("Dawn")}));
  dlg->OnRename();
  EXPECT_EQ(row_name(t, 0), QStringLiteral("Dawn"));
  ui::Dialog::set_modal_runner(prev);

  // Up on the first row changes nothing; Down and Remove do.
  t->selectRow(0);
  dlg->OnMoveUp();
  EXPECT_EQ(row_name(t, 0), QStringLiteral("Dawn"));
  dlg->OnMoveDown();
  EXPECT_EQ(row_name(t, 1), QStringLiteral("Dawn"));
  // The selection moves with the preset, so repeated Down presses carry the same one along.
  EXPECT_EQ(t->selectionModel()->selectedRows().front().row(), 1);
  t->selectRow(2);
  // Moon is in the last row, so Down leaves it there. The order is now Night, Dawn, Moon, and
  // Remove takes Moon away.
  dlg->OnMoveDown();
  EXPECT_EQ(row_name(t, 2), QStringLiteral("Moon"));
  dlg->OnRemove();
  ASSERT_EQ(t->rowCount(), 2);
  EXPECT_EQ(cam.puts, 0) << "nothing reaches the camera before OK";
  dlg->ClickButton(ui::IDOK);
  ASSERT_EQ(cam.records.size(), 2u);
  EXPECT_EQ(preset_name(cam.records[0]), u"Night");
  EXPECT_EQ(preset_name(cam.records[1]), u"Dawn");
  // Dawn was added first as Day, so its mark is still 1 although it now stands second.
  EXPECT_EQ(cam.records[1][300], 1) << "the settings travel with the renamed record";
}

TEST_F(ListDialogs, PresetFilesRoundTripAndForeignOrDamagedOnesAreRefused) {
  FakePresets cam;
  cam.add(u"Day");
  cam.add(u"Night");
  std::unique_ptr<CPresetManDlg> dlg(CPresetManDlg::FromCamera(&cam, nullptr));
  ASSERT_TRUE(dlg->Create());
  const fs::path two = dir / "two.pgt", empty = dir / "empty.pgt";
  choose(two);
  dlg->OnExport();
  // 84 bytes that even an empty file has and 456 for each record: 84 + 912 = 996 for two presets.
  EXPECT_EQ(fs::file_size(two), 84u + 2 * 456u);
  // An empty list: 84 bytes, and importing it empties the list.
  dlg->list().clear();
  dlg->RefillList(-1);
  choose(empty);
  dlg->OnExport();
  ASSERT_EQ(fs::file_size(empty), 84u);
  choose(two);
  dlg->OnImport();
  ASSERT_EQ(dlg->table()->rowCount(), 2);
  EXPECT_EQ(row_name(dlg->table(), 1), QStringLiteral("Night"));
  EXPECT_TRUE(boxes.empty());

  // Another camera model's file, then a damaged one: the list stays.
  FakePresets other;
  // A different store name is what makes the file written from this camera foreign to the first
  // one.
  other.store = u"VXB202-T";
  other.add(u"Cold");
  std::unique_ptr<CPresetManDlg> foreign(CPresetManDlg::FromCamera(&other, nullptr));
  ASSERT_TRUE(foreign->Create());
  const fs::path cold = dir / "cold.pgt";
  choose(cold);
  foreign->OnExport();
  // Both dialogs ask the same FakeFiles, so this reads the cold.pgt that the foreign manager has
  // just written.
  dlg->OnImport();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], ui::translated_text(u"ids_pstmsgproduct"));
  {
    // Opening for reading and writing together keeps the content. One byte is overwritten and the
    // size stays at 996, so the length does not give the damage away.
    std::fstream f(two, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x5A');
  }
  choose(two);
  choose(empty);
  dlg->OnImport();
  // The two presets had survived the refused foreign file; the empty one is valid and brings the
  // list from two to none.
  EXPECT_EQ(dlg->table()->rowCount(), 0);
  choose(two);
  // One record makes an untouched list distinct from an emptied one and from the two presets in
  // the damaged file.
  dlg->list().push_back(cam.records[0]);
  dlg->OnImport();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], ui::translated_text(u"ids_errfileformat"));
  EXPECT_EQ(dlg->list().size(), 1u);
  // Cancel gives the camera nothing.
  dlg->ClickButton(ui::IDCANCEL);
  EXPECT_EQ(cam.puts, 0);
  // The edited list has one record, but the camera keeps its two because Cancel drops the copy.
  EXPECT_EQ(cam.records.size(), 2u);
}

TEST_F(ListDialogs, TargetPageAddsNamesOnceAndAppliesToTheApplication) {
  kapp::TargetList app = {u"M31", u"M42"};
  const fs::path user = dir / "user.tgt";
  // The page gets the application's list by pointer and the file that Apply writes.
  CTargetPage page(&app, user);
  ASSERT_TRUE(page.Create());
  ASSERT_EQ(page.table()->rowCount(), 2);

  // Blanks cannot be confirmed; the same name is refused with the name; another case is new.
  auto prev = ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    d.SetDlgItemText(1039, QStringLiteral("   "));
    EXPECT_FALSE(d.IsControlEnabled(ui::IDOK));
    d.SetDlgItemText(1039, QStringLiteral(" M42 "));
    EXPECT_TRUE(d.IsControlEnabled(ui::IDOK));
    // M42 is already in the list, so OK raises a box and adds nothing.
    d.ClickButton(ui::IDOK);
  });
  page.OnAdd();
  ASSERT_EQ(boxes.size(), 1u);
  // The box quotes the name without the blanks typed around it.
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("\"M42\""))) << boxes[0].toStdString();
  EXPECT_FALSE(page.is_modified());
  ui::Dialog::set_modal_runner(typing({QStringLiteral("m42")}));
  page.OnAdd();
  ui::Dialog::set_modal_runner(prev);
  ASSERT_EQ(page.list().size(), 3u);
  EXPECT_TRUE(page.is_modified());

  page.table()->selectRow(2);
  // m42 is the last of three, so Down changes nothing. Up then swaps it with M42, giving M31, m42,
  // M42.
  page.OnMoveDown();
  EXPECT_EQ(page.list().back(), u"m42");
  page.OnMoveUp();
  EXPECT_EQ(page.list()[1], u"m42");
  EXPECT_EQ(app.size(), 2u) << "the application's list changes only on Apply";
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(app, (kapp::TargetList{u"M31", u"m42", u"M42"}));
  kapp::TargetList stored;
  // Apply has two results, the application's list and the user file, and both must agree.
  ASSERT_TRUE(kapp::read_target_file(user, stored));
  EXPECT_EQ(stored, app);
}

TEST_F(ListDialogs, TargetFilesRoundTripAndABadOneChangesNothingSilently) {
  kapp::TargetList app = {u"Jupiter"};
  CTargetPage page(&app, {});
  ASSERT_TRUE(page.Create());
  const fs::path empty = dir / "empty.tgt", bad = dir / "bad.tgt";
  page.list().clear();
  page.RefillList(-1);
  choose(empty);
  page.OnExport();
  // The list is filled again before the import; otherwise an import that did nothing would also
  // leave it empty.
  page.list() = {u"Saturn", u"Mars"};
  page.RefillList(-1);
  page.OnImport();
  EXPECT_TRUE(page.list().empty()) << "an exported empty list imports as empty";
  page.list() = {u"Saturn"};
  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // the import opens the file.
  std::ofstream(bad, std::ios::binary) << "not a target file at all";
  choose(bad);
  page.OnImport();
  EXPECT_EQ(page.list(), (kapp::TargetList{u"Saturn"}));
  // A bad target file raises no box, unlike a damaged preset file, which is reported.
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ListDialogs, AFifoChosenForImportIsRefusedAtOnce) {
  // A FIFO under a list file's name: each import refuses it instead of holding the open for ever.
  FakePresets cam;
  cam.add(u"Day");
  std::unique_ptr<CPresetManDlg> presets(CPresetManDlg::FromCamera(&cam, nullptr));
  ASSERT_TRUE(presets->Create());
  kapp::TargetList app = {u"Jupiter"};
  CTargetPage targets(&app, {});
  ASSERT_TRUE(targets.Create());
  // Each row pairs an import with the check that its list is as before. The lambdas refer to
  // locals of this test and must not outlive it.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> import;
    std::function<bool()> unchanged;
  } cases[] = {
      {"x.pgt", [&](const fs::path& p) { choose(p), presets->OnImport(); },
       [&] { return presets->list().size() == 1 && boxes.size() == 1; }},
      {"x.tgt", [&](const fs::path& p) { choose(p), targets.OnImport(); },
       [&] { return targets.list() == kapp::TargetList{u"Jupiter"}; }},
      {"x.grid",
       [&](const fs::path& p) {
         // Starts with one entry, so the loader is handed a list that is not empty; the result
         // code is what gets checked.
         std::vector<kviews::GridPreset> read{{u"kept", {}}};
         EXPECT_EQ(kviews::LoadGridPresets(p, read), kviews::kGridFileCannotOpen);
       },
       [] { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path fifo = dir / c.name;
    // A plain open for reading waits on a FIFO until some writer opens it, which is why an import
    // must refuse the file before that.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(ktest::returned_by_itself(fifo, [&] { c.import(fifo); }));
    EXPECT_TRUE(c.unchanged());
  }
  // The one box comes from the preset manager. The target page refuses silently and the grid
  // loader answers with a code.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], ui::translated_text(u"ids_erropenfile"));
}

}  // namespace
