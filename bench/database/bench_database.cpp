// The database window's queries on a large database (PostgreSQL, records with thumbnails): the
// first page, a page deep in the list, a text search and a date range, each against the same
// statements through psql in the same run (the server's and psql's own time, from \timing); and
// the memory while paging through the whole list.
//   KDB_TIME_LIMIT=0 bash tests/database/servers/run_with_servers.sh build/bin/bench_database
// (the servers' script ends its program after KDB_TIME_LIMIT seconds, 240 unless set, as a hung
// test must end; a whole run takes longer).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "database/db_browser.h"
#include "database/db_ui.h"
#include "platform/base/text.h"

using namespace kdb;

namespace {

constexpr int kRowsPerPage = 40;

const char* env(const char* n) {
  const char* v = std::getenv(n);
  return v && *v ? v : nullptr;
}

int record_count() {
  const char* v = env("KDB_BENCH_RECORDS");
  return v ? std::max(1, std::atoi(v)) : 100000;
}

struct Fixture {
  std::unique_ptr<CDb> db;
  std::string name;
  bool ok = false;
};

COdbcSourceImpl settings(const std::string& name) {
  COdbcSourceImpl s;
  s.drivers = {u"PostgreSQL Unicode"};
  s.selected = 0;
  s.host = u"127.0.0.1:" + kbase::u16(env("KDB_PG_PORT"));
  s.user = u"postgres";
  s.password = kbase::utf8_to_u16(env("KDB_PG_PASSWORD"));
  s.database = kbase::u16(name);
  return s;
}

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    if (!env("KDB_PG_PORT")) return x;
    DbUi ui;
    ui.warning = [](std::u16string_view t) { std::fprintf(stderr, "%s\n", kbase::u16_to_utf8(t).c_str()); };
    SetDbUi(std::move(ui));
    x.name = "kbench" + std::to_string(::getpid());
    std::vector<DbColumn> cols;
    AddBuiltInDbColumns(cols);
    DbColumn note;
    note.type = kDbTypeText, note.fieldName = u"note", note.caption = u"Note", note.visible = true, note.indexed = true;
    DbColumn taken;
    taken.type = kDbTypeTimestamp, taken.fieldName = u"taken", taken.caption = u"Taken", taken.visible = true;
    cols.push_back(note);
    cols.push_back(taken);
    x.db = CreateDbFromWizard(settings(x.name), cols);
    if (!x.db) return x;
    const std::string n = std::to_string(record_count());
    // Made on the server: a thumbnail of 1 KiB per record, insertion times spread over a year.
    x.db->ExecuteSQL(
        kbase::u16("INSERT INTO TBIMGTX SELECT md5(i::text)::uuid::text, 'thumb' || i || '.png', "
                   "decode(repeat(md5(i::text), 64), 'hex') FROM generate_series(1, " +
                   n + ") i"));
    x.db->ExecuteSQL(kbase::u16(
        "INSERT INTO TBMAINZY SELECT NEXTVAL('SMAINXL'), TIMESTAMP '2024-01-01' + ((i * 5) % 525600) * INTERVAL '1 minute', md5(i::text)::uuid::text, 'note ' || i, TIMESTAMP '2024-01-01' + i * INTERVAL '1 "
        "minute' FROM generate_series(1, " +
        n + ") i"));
    x.db->ExecuteSQL(u"ANALYZE");
    x.ok = true;
    return x;
  }();
  return f;
}

DbSearchState state(const char16_t* from, const char16_t* to, const char16_t* field = u"", const char16_t* text = u"") {
  DbSearchState s;
  s.rangeFrom = from;
  s.rangeTo = to;
  s.searchField = field;
  bool escape = false;
  s.searchText = PrepareFindText(text, kDbSearchNormal, escape);
  s.likeEscape = escape;
  return s;
}

void run_page(benchmark::State& st, const DbSearchState& s, int page) {
  Fixture& f = fixture();
  if (!f.ok) return st.SkipWithError("run through run_with_servers.sh");
  auto where = BuildWhereClause(s, f.db->columns, f.db->serverKind, 0);
  for (auto _ : st) {
    DbPageResult r = QueryDbPage(*f.db, *where, {}, page, kRowsPerPage);
    benchmark::DoNotOptimize(r.rows.data());
    st.counters["matching"] = r.matchingCount;
  }
}

// The same three statements (two counts, one page) through one psql session, repeated; the mean
// time psql reports per round, the first (cold) round left out.
void run_psql(benchmark::State& st, const std::string& where, int page) {
  constexpr int kRounds = 21;
  Fixture& f = fixture();
  if (!f.ok) return st.SkipWithError("run through run_with_servers.sh");
  const std::string file = "/tmp/kbench_" + std::to_string(::getpid()) + ".sql";
  {
    std::ofstream o(file);
    o << "\\timing on\n";
    for (int r = 0; r < kRounds; ++r)
      o << "SELECT COUNT(CID) FROM TBMAINZY;\n"
        << "SELECT COUNT(CID) FROM TBMAINZY " << where << ";\n"
        << "SELECT * FROM TBMAINZY " << where << " ORDER BY CID LIMIT " << kRowsPerPage << " OFFSET "
        << page * kRowsPerPage << ";\n";
  }
  const std::string psql = std::string(env("KDB_PSQL") ? env("KDB_PSQL") : "psql");
  const std::string cmd = "PGPASSWORD='" + std::string(env("KDB_PG_PASSWORD")) + "' " + psql +
                          " -X -q -h 127.0.0.1 -p " + env("KDB_PG_PORT") + " -U postgres -d " + f.name + " -f " + file +
                          " 2>&1";
  const std::regex timing("Time: ([0-9.]+) ms");
  for (auto _ : st) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return st.SkipWithError("psql cannot be started");
    std::vector<double> times;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
      std::cmatch m;
      if (std::regex_search(line, m, timing)) times.push_back(std::stod(m[1].str()));
    }
    pclose(p);
    if (times.size() != 3u * kRounds) return st.SkipWithError("psql did not run every statement");
    double ms = 0;
    for (size_t i = 3; i < times.size(); ++i) ms += times[i];
    st.SetIterationTime(ms / (kRounds - 1) / 1000.0);
  }
  std::remove(file.c_str());
}

const char16_t* kAllFrom = u"2000-01-01 00:00:00";
const char16_t* kAllTo = u"2100-01-01 00:00:00";
const char* kAllWhere =
    "WHERE CTIME BETWEEN TO_TIMESTAMP('2000-01-01 00:00:00', 'YYYY-MM-DD HH24:MI:SS') AND "
    "TO_TIMESTAMP('2100-01-01 00:00:00', 'YYYY-MM-DD HH24:MI:SS')";

void BM_FirstPage(benchmark::State& st) { run_page(st, state(kAllFrom, kAllTo), 0); }
void BM_FirstPagePsql(benchmark::State& st) { run_psql(st, kAllWhere, 0); }
void BM_DeepPage(benchmark::State& st) { run_page(st, state(kAllFrom, kAllTo), record_count() / kRowsPerPage / 2); }
void BM_DeepPagePsql(benchmark::State& st) { run_psql(st, kAllWhere, record_count() / kRowsPerPage / 2); }
void BM_TextSearch(benchmark::State& st) { run_page(st, state(kAllFrom, kAllTo, u"note", u"note 4242*"), 0); }
void BM_TextSearchPsql(benchmark::State& st) {
  run_psql(st, std::string(kAllWhere) + " AND \"note\" LIKE 'note 4242%'", 0);
}
void BM_DateRange(benchmark::State& st) { run_page(st, state(u"2024-01-10 00:00:00", u"2024-01-20 00:00:00"), 0); }
void BM_DateRangePsql(benchmark::State& st) {
  run_psql(st,
           "WHERE CTIME BETWEEN TO_TIMESTAMP('2024-01-10 00:00:00', 'YYYY-MM-DD HH24:MI:SS') AND "
           "TO_TIMESTAMP('2024-01-20 00:00:00', 'YYYY-MM-DD HH24:MI:SS')",
           0);
}

long rss_kb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Two hundred pages spread over the whole list: the memory after the first tenth and at the end.
void BM_PageThroughAll(benchmark::State& st) {
  Fixture& f = fixture();
  if (!f.ok) return st.SkipWithError("run through run_with_servers.sh");
  auto where = BuildWhereClause(state(kAllFrom, kAllTo), f.db->columns, f.db->serverKind, 0);
  const int pages = DbPageCount(record_count(), kRowsPerPage);
  for (auto _ : st) {
    long early = 0;
    for (int p = 0; p < pages; p += std::max(1, pages / 200)) {
      DbPageResult r = QueryDbPage(*f.db, *where, {}, p, kRowsPerPage);
      benchmark::DoNotOptimize(r.rows.data());
      if (p >= pages / 10 && !early) early = rss_kb();
    }
    st.counters["rss_growth_kb"] = static_cast<double>(rss_kb() - early);
  }
}

}  // namespace

BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPagePsql)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_DeepPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepPagePsql)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_TextSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextSearchPsql)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_DateRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateRangePsql)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PageThroughAll)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  // Cut short by the servers' script, a run shows only the cases that finished: with random
  // interleaving a case is printed after its last repetition, so most of them are missing.
  const char* limit = env("KDB_TIME_LIMIT");
  if (env("KDB_PG_PORT") && !(limit && std::string(limit) == "0"))
    std::fprintf(stderr,
                 "bench_database: the servers' script ends this run after %s s, before every case is printed; "
                 "run it with KDB_TIME_LIMIT=0\n",
                 limit ? limit : "240");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
