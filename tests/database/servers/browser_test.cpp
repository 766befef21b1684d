// What the database window does, against the real servers: a database made from the wizard's
// settings, records inserted with images and files, cells edited, searches (hostile texts as a
// table), pages, deletes, a lost connection (ended by the server, and a server that dies under it)
// and the database removed again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "database/db_browser.h"
#include "platform/base/format.h"
#include "tests/database/servers/server_fixture.h"

using namespace kdb;
using namespace kdb_test;

namespace {

constexpr int kNote = 4, kAmount = 5, kChecked = 7, kTaken = 8, kPieces = 9;  // model indexes (6: the attachment)

SYSTEMTIME day(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y), t.wMonth = static_cast<WORD>(m), t.wDay = static_cast<WORD>(d);
  t.wHour = static_cast<WORD>(h), t.wMinute = static_cast<WORD>(mi), t.wSecond = static_cast<WORD>(s);
  return t;
}

DbCellEntry text(std::u16string t, bool flag = false) {
  DbCellEntry e;
  e.text = std::move(t);
  e.flag = flag;
  return e;
}

// A relay on 127.0.0.1 in front of a server. crash() resets every connection it carries at once, as
// the host of a server that died does; connections made afterwards reach the server again.
class CrashingRelay {
 public:
  explicit CrashingRelay(int target_port) : target_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~CrashingRelay() {
    quit_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : pumps_) t.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  void crash() {
    ++generation_;
    // Every pump of the generation before has reset its pair once this is back to zero.
    for (int i = 0; i < 1000 && old_pumps_.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  void accept_loop() {
    while (!quit_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(target_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
  }
  void pump(int client, int server) {
    const int born = generation_;
    ++old_pumps_;
    char buf[65536];
    bool open = true;
    while (open && !quit_ && generation_ == born) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      for (int k = 0; k < 2 && open; ++k) {
        if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(p[k].fd, buf, sizeof buf, 0);
        open = n > 0 && ::send(p[1 - k].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
      }
    }
    // A reset, not an orderly close: linger 0.
    const linger hard{1, 0};
    for (int fd : {client, server}) {
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(fd);
    }
    --old_pumps_;
  }

  const int target_;
  int listener_ = -1, port_ = 0;
  std::atomic<bool> quit_{false};
  std::atomic<int> generation_{0}, old_pumps_{0};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;  // the acceptor's alone until it has ended
};

class DbBrowserTest : public DbServerTest {
 protected:
  void SetUp() override {
    DbServerTest::SetUp();
    if (IsSkipped()) return;
    name_ = new_db_name();
    settings_ = settings_for(srv_, name_);
    db_ = CreateDbFromWizard(settings_, user_columns());
    ASSERT_TRUE(db_) << ui_.all();
    state_.rangeFrom = u"2000-01-01 00:00:00";
    state_.rangeTo = u"2100-01-01 00:00:00";
  }

  // One record: the user columns' values in model order (Weight, Note, Amount, Attach, Checked,
  // Taken, Pieces), and images of one byte each.
  void insert(std::u16string note, int pieces = 1, int images = 1, std::u16string amount = u"1.5") {
    std::vector<DbFieldValue> v(7);
    v[0].value = 2.5;
    v[1].value = std::move(note);
    v[2].value = std::move(amount);
    v[3].value = std::u16string();
    v[4].value = true;
    v[5].value = day(2024, 3, 5);
    v[6].value = std::u16string(kbase::u16(std::to_string(pieces)));
    std::vector<DbImageFile> files(images);
    for (auto& f : files) f = DbImageFile{&byte_, 1, {}, u"img.png"};
    InsertDbRecord(*db_, files, v);
  }

  DbPageResult page(int index = 0, int rows = 20) {
    auto where = BuildWhereClause(state_, db_->columns, db_->serverKind, 0);
    EXPECT_TRUE(where) << ui_.all();
    return QueryDbPage(*db_, *where, state_.sort, index, rows);
  }

  // Notes of the records a typed search finds.
  std::set<std::u16string> find(std::u16string typed, int field = kNote, int mode = kDbSearchNormal) {
    state_.searchField = db_->columns[field].fieldName;
    state_.searchText = db_->columns[field].type == kDbTypeText ? PrepareFindText(typed, mode, state_.likeEscape)
                                                                : typed;
    std::set<std::u16string> notes;
    for (auto& r : page(0, 1000).rows) notes.insert(r.values[kNote].value_or(u"<null>"));
    state_.searchText.clear();
    return notes;
  }

  int count(const char16_t* table) { return db_->QueryInt(std::u16string(u"SELECT COUNT(*) FROM ") + table); }

  unsigned char byte_ = 7;
  std::u16string name_;
  COdbcSourceImpl settings_;
  std::unique_ptr<CDb> db_;
  DbSearchState state_;
};

}  // namespace

TEST_P(DbBrowserTest, InsertEditSearchPageDeleteDrop) {
  // Two images in one record: two keys in CIMAGE, two stored files.
  insert(u"O'Neil", 5, 2);
  auto p = page();
  ASSERT_EQ(p.rows.size(), 1u);
  auto keys = DbImageKeys(p.rows[0].values[2].value_or(u""));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(count(u"TBIMGTX"), 2);
  EXPECT_EQ(p.rows[0].values[kNote], u"O'Neil");
  EXPECT_EQ(DbCellText(p.rows[0].values[kChecked], kDbTypeBool, {}), u"Yes");
  EXPECT_EQ(DbCellText(p.rows[0].values[kTaken], kDbTypeDate, {}), u"2024-03-05");
  EXPECT_EQ(DbCellText(p.rows[0].values[3], kDbTypeFloat, {0, 2}), u"2.50");

  // Cells: each type is checked, written and shown as stored.
  const long long cid = p.rows[0].cid;
  std::u16string shown;
  EXPECT_EQ(WriteCellValue(*db_, kPieces, cid, text(u"12abc"), {}, shown), DbEntryError::notNumber);
  EXPECT_EQ(WriteCellValue(*db_, kPieces, cid, text(u"3000000000"), {}, shown), DbEntryError::outOfRange);
  EXPECT_EQ(WriteCellValue(*db_, kPieces, cid, text(u""), {}, shown), DbEntryError::none);
  EXPECT_EQ(shown, u"0");
  EXPECT_EQ(WriteCellValue(*db_, kNote, cid, text(u"it's x\\' OR 1=1 -- "), {}, shown), DbEntryError::none);
  EXPECT_EQ(WriteCellValue(*db_, kAmount, cid, text(u"2.5"), {}, shown), DbEntryError::none);
  EXPECT_EQ(shown, u"2.5000");  // read back as the server keeps it (scale 4)
  EXPECT_EQ(WriteCellValue(*db_, kAmount, cid, text(u"1,5"), {}, shown), DbEntryError::notNumber);
  EXPECT_EQ(WriteCellValue(*db_, kChecked, cid, text(u"", false), {}, shown), DbEntryError::none);
  DbCellEntry when;
  when.time = day(2023, 12, 31);
  EXPECT_EQ(WriteCellValue(*db_, kTaken, cid, when, {4, 2}, shown), DbEntryError::none);
  EXPECT_EQ(shown, u"12/31/2023");
  EXPECT_EQ(WriteCellValue(*db_, 1, cid, text(u"x"), {}, shown), DbEntryError::notWritable);
  p = page();
  EXPECT_EQ(p.rows[0].values[kNote], u"it's x\\' OR 1=1 -- ");
  EXPECT_EQ(p.rows[0].values[kPieces], u"0");
  EXPECT_EQ(DbCellText(p.rows[0].values[kChecked], kDbTypeBool, {}), u"No");
  EXPECT_EQ(DbCellText(p.rows[0].values[kTaken], kDbTypeDate, {}), u"2023-12-31");

  // 45 records, 20 a page: 3 pages, the last with 5; pages never overlap.
  for (int i = 1; i < 45; ++i) insert(u"n" + kbase::u16(std::to_string(i)), i);
  std::set<long long> seen;
  for (int i = 0; i < 3; ++i) {
    auto r = page(i);
    EXPECT_EQ(r.matchingCount, 45);
    EXPECT_EQ(r.rows.size(), i == 2 ? 5u : 20u);
    for (auto& row : r.rows) EXPECT_TRUE(seen.insert(row.cid).second);
  }
  EXPECT_EQ(page(7).pageIndex, 2);  // beyond the end: the last page
  EXPECT_EQ(DbPageCount(45, 20), 3);

  // Number searches: single, pair in either order, comparisons.
  EXPECT_EQ(find(u"5", kPieces), (std::set<std::u16string>{u"n5"}));
  EXPECT_EQ(find(u"9,7", kPieces).size(), 3u);
  EXPECT_EQ(find(u">40;<43", kPieces), (std::set<std::u16string>{u"n41", u"n42"}));
  EXPECT_EQ(find(u"n4*"), (std::set<std::u16string>{u"n4", u"n40", u"n41", u"n42", u"n43", u"n44"}));

  // The date range limits CTIME: a range in the past finds nothing.
  state_.rangeTo = u"2001-01-01 00:00:00";
  EXPECT_EQ(page().matchingCount, 0);
  EXPECT_EQ(page().totalCount, 45);
  state_.rangeTo = u"2100-01-01 00:00:00";

  // Sorted by a column, descending.
  state_.sort = {db_->columns[kPieces].fieldName, true};
  EXPECT_EQ(page().rows[0].values[kNote], u"n44");
  state_.sort = {};

  // Deleting records takes their stored images with them, in one go.
  auto first = page(0, 3).rows;
  const int files_before = count(u"TBIMGTX");
  DeleteDbRecords(*db_, first);
  EXPECT_EQ(page().matchingCount, 42);
  EXPECT_EQ(count(u"TBIMGTX"), files_before - 4);  // the first record had two images

  // Removing the database: the tables and the sequence go.
  DropDbTables(*db_);
  EXPECT_TRUE(ui_.warnings.empty()) << ui_.all();
  try {
    db_->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY");
    DbStatement st(*db_);
    st.Execute(DbSql(u"SELECT COUNT(*) FROM TBCFGPZ"));
    ADD_FAILURE() << "TBCFGPZ still there";
  } catch (const DbException&) {
  }
}

// New decimal places of an existing decimal column alter the column; its values stay.
TEST_P(DbBrowserTest, DecimalPlacesOfAColumnChange) {
  insert(u"a", 1, 1, u"1.25");
  DbColumn c = db_->columns[kAmount];
  ASSERT_EQ(c.type, kDbTypeDecimal);
  const int before = c.scale;
  c.scale = before + 2;
  SetDbDecimalScale(*db_, c);
  ASSERT_TRUE(db_->LoadColumnModel()) << ui_.all();
  EXPECT_EQ(db_->columns[kAmount].scale, before + 2);
  const auto rows = page().rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].values[kAmount].value_or(u"").substr(0, 4), u"1.25");
}

TEST_P(DbBrowserTest, SearchTextsFindWhatTheySay) {
  // Each text is stored once; a search for it (with "*" as the only wildcard) finds that record
  // and no other, and no text changes the statement.
  const std::vector<std::u16string> texts = {
      u"O'Neil",
      u"x\\' OR 1=1 -- ",
      u"'; DROP TABLE TBMAINZY; --",
      u"50%",
      u"a_b",
      u"[ab]",
      u"back\\slash",
      u"slash/ed",
      u"\" OR \"\"=\"",
      u"%",
      u"_",
      u"?",
      u"line\nbreak",
      u"tab\tbed",
      u"ünïcødé ✓",
      u"axb",
      u"50x",
      u"a\\_b",
  };
  for (auto& t : texts) insert(t);
  for (auto& t : texts) EXPECT_EQ(find(t), (std::set<std::u16string>{t})) << kbase::u16_to_utf8(t);
  // The wildcard: "50*" finds both records beginning with 50, "*" all of them.
  EXPECT_EQ(find(u"50*"), (std::set<std::u16string>{u"50%", u"50x"}));
  EXPECT_EQ(find(u"*").size(), texts.size());
  // LIKE as typed: "_" is one character, so a_b also finds axb; "%" everything.
  EXPECT_EQ(find(u"a_b", kNote, kDbSearchSqlLike), (std::set<std::u16string>{u"a_b", u"axb"}));
  EXPECT_EQ(find(u"%", kNote, kDbSearchSqlLike).size(), texts.size());
  EXPECT_EQ(count(u"TBMAINZY"), static_cast<int>(texts.size()));
  EXPECT_TRUE(ui_.warnings.empty()) << ui_.all();

  // Texts that do not fit a number or date column are refused with a message, before any query.
  for (const char16_t* bad : {u"1; DROP TABLE TBMAINZY", u"1 OR 1=1", u"5'", u"1;2;3", u">x"}) {
    ui_.warnings.clear();
    state_.searchField = db_->columns[kPieces].fieldName;
    state_.searchText = bad;
    EXPECT_FALSE(BuildWhereClause(state_, db_->columns, db_->serverKind, 0)) << kbase::u16_to_utf8(bad);
    EXPECT_EQ(ui_.warnings.size(), 1u);
  }
  EXPECT_EQ(count(u"TBMAINZY"), static_cast<int>(texts.size()));
}

TEST_P(DbBrowserTest, RefusedInsertLeavesNothing) {
  insert(u"kept");
  const int files = count(u"TBIMGTX");
  // The note is longer than its column: the server refuses the record after its images went in.
  EXPECT_THROW(insert(std::u16string(9000, u'x'), 1, 3), DbException);
  EXPECT_EQ(count(u"TBMAINZY"), 1);
  EXPECT_EQ(count(u"TBIMGTX"), files);
}

TEST_P(DbBrowserTest, LostConnectionIsReportedAndRecovered) {
  insert(u"one");
  // Another session ends ours, as a server restart would.
  CDb admin;
  DbConnectFromSettings(admin, &settings_, true);
  ASSERT_TRUE(admin.IsOpen());
  auto kill_ours = [&] {
    long long id = 0;
    {
      DbStatement st(*db_);
      st.Execute(DbSql(srv_.kind == kDbPostgres ? u"SELECT pg_backend_pid()" : u"SELECT CONNECTION_ID()"));
      ASSERT_TRUE(st.Fetch());
      id = st.GetInt(1);
    }
    end_session(admin, srv_.kind, id);
  };
  auto where = BuildWhereClause(state_, db_->columns, db_->serverKind, 0);
  ASSERT_TRUE(where);

  // While the server stays away the query fails with a connection error.
  kill_ours();
  bool away = true;
  DbReopen reopen = [&]() -> std::unique_ptr<CDb> {
    if (away) return nullptr;
    auto fresh = std::make_unique<CDb>();
    DbConnectFromSettings(*fresh, &settings_, true);
    return fresh;
  };
  try {
    QueryDbPageRecovering(*db_, reopen, *where, {}, 0, 20);
    ADD_FAILURE() << "a dead connection answered";
  } catch (const DbException& e) {
    EXPECT_TRUE(IsDbConnectionLost(e)) << kbase::u16_to_utf8(DbExceptionText(e));
  }
  // Once it is back the same connection object works again.
  away = false;
  auto r = QueryDbPageRecovering(*db_, reopen, *where, {}, 0, 20);
  EXPECT_EQ(r.matchingCount, 1);
  EXPECT_EQ(r.rows.size(), 1u);
}

// The server dies under an open connection (its host resets the connection): the first error the
// driver gives (MariaDB: HY000, 5014, the write failed) is a lost connection, so the page query
// takes the reconnect road and answers from the server that is back.
TEST_P(DbBrowserTest, AServerThatDiedIsALostConnectionAndRecovered) {
  insert(u"one");
  CrashingRelay relay(std::stoi(kbase::u16_to_utf8(srv_.host.substr(srv_.host.rfind(u':') + 1))));
  ASSERT_GT(relay.port(), 0);
  COdbcSourceImpl through = settings_;
  through.host = u"127.0.0.1:" + kbase::u16(std::to_string(relay.port()));
  std::unique_ptr<CDb> db = DbOpenPrepared(&through);
  ASSERT_TRUE(db && db->IsOpen()) << ui_.all();
  auto where = BuildWhereClause(state_, db->columns, db->serverKind, 0);
  ASSERT_TRUE(where);
  ASSERT_EQ(QueryDbPage(*db, *where, {}, 0, 20).matchingCount, 1);
  relay.crash();
  try {
    QueryDbPage(*db, *where, {}, 0, 20);
    ADD_FAILURE() << "a dead server answered";
  } catch (const DbException& e) {
    EXPECT_TRUE(IsDbConnectionLost(e)) << kbase::u16_to_utf8(DbExceptionText(e));
  }
  int reopened = 0;
  DbReopen reopen = [&]() -> std::unique_ptr<CDb> {
    ++reopened;
    return DbOpenPrepared(&through);
  };
  const DbPageResult r = QueryDbPageRecovering(*db, reopen, *where, {}, 0, 20);
  EXPECT_EQ(reopened, 1);
  EXPECT_EQ(r.matchingCount, 1);
  EXPECT_EQ(r.rows.size(), 1u);
}

// Another program's session on the same database, with its own column model.
std::unique_ptr<CDb> second_program(const COdbcSourceImpl& settings) {
  std::unique_ptr<CDb> db = DbOpenPrepared(&settings);
  EXPECT_TRUE(db && db->IsOpen());
  return db;
}

// A cell edit of a record another program has deleted says so and is no success; the same value
// written again on a record that is there is one (the MySQL family counts changed rows only).
TEST_P(DbBrowserTest, AnEditOfARecordAnotherProgramDeletedIsNotSaved) {
  insert(u"kept");
  insert(u"going");
  const DbPageResult r = page();
  ASSERT_EQ(r.rows.size(), 2u);
  const long long kept = r.rows[0].cid, going = r.rows[1].cid;
  std::unique_ptr<CDb> other = second_program(settings_);
  ASSERT_TRUE(other) << ui_.all();
  DeleteDbRecords(*other, {r.rows[1]});
  std::u16string shown;
  try {
    WriteCellValue(*db_, kNote, going, text(u"edited"), {}, shown);
    ADD_FAILURE() << "reported as saved";
  } catch (const DbException& e) {
    EXPECT_EQ(e.sqlstate, kDbStateRecordGone);
    EXPECT_NE(e.message.find(u"deleted"), std::u16string::npos) << kbase::u16_to_utf8(e.message);
  }
  for (int twice = 0; twice < 2; ++twice)
    EXPECT_EQ(WriteCellValue(*db_, kNote, kept, text(u"same"), {}, shown), DbEntryError::none);
  EXPECT_EQ(count(u"TBMAINZY"), 1);
}

// Two programs attach a file to the same empty cell, each from the list it read: the second finds
// the cell taken and keeps nothing, so no stored file is left that no cell names. A delete or a
// replace of a file the other program has replaced meanwhile changes nothing either.
TEST_P(DbBrowserTest, TwoProgramsAttachingToOneCellLeaveNoOrphanedFile) {
  constexpr int kAttach = 6;
  insert(u"x");
  const long long cid = page().rows.at(0).cid;
  std::unique_ptr<CDb> other = second_program(settings_);
  ASSERT_TRUE(other) << ui_.all();
  auto file = [](const char16_t* path) {
    DbFieldValue v;
    v.value = std::u16string(path);
    v.file = DbImageFile{std::malloc(1), 1, {}, {}};  // the value owns its block
    static_cast<unsigned char*>(v.file.data)[0] = 5;
    return v;
  };
  DbFieldValue first = file(u"/a/first.txt"), second = file(u"/b/second.txt");
  const std::u16string cell = ReplaceDbFileCell(*db_, kAttach, cid, u"", first);
  try {
    ReplaceDbFileCell(*other, kAttach, cid, u"", second);
    ADD_FAILURE() << "the second file took the cell";
  } catch (const DbException& e) {
    EXPECT_EQ(e.sqlstate, kDbStateRecordGone) << kbase::u16_to_utf8(DbExceptionText(e));
  }
  EXPECT_EQ(count(u"TBIMGTX"), 2);  // the record's image and the first file
  EXPECT_EQ(page().rows.at(0).values[kAttach].value_or(u""), cell);
  // The other program, still showing the cell empty or with an older file, changes nothing.
  EXPECT_THROW(DeleteDbFileCell(*other, kAttach, cid, u"0000*old.txt"), DbException);
  DbFieldValue third = file(u"/c/third.txt");
  EXPECT_THROW(ReplaceDbFileCell(*other, kAttach, cid, u"0000*old.txt", third), DbException);
  EXPECT_EQ(count(u"TBIMGTX"), 2);
  // With the cell as it is, replace and delete go through and take the old file with them.
  DbFieldValue fourth = file(u"/d/fourth.txt");
  const std::u16string replaced = ReplaceDbFileCell(*other, kAttach, cid, cell, fourth);
  EXPECT_EQ(count(u"TBIMGTX"), 2);
  DeleteDbFileCell(*other, kAttach, cid, replaced);
  EXPECT_EQ(count(u"TBIMGTX"), 1);
  EXPECT_EQ(page().rows.at(0).values[kAttach].value_or(u""), u"");
}

INSTANTIATE_TEST_SUITE_P(Servers, DbBrowserTest, ::testing::Values(0, 1), name_of);
