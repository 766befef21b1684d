// The schema and the SQL text of every server kind, including those that cannot run here.
#include <gtest/gtest.h>

#include "database/db_browser.h"
#include "database/db_schema.h"
#include "database/db_ui.h"
#include "platform/base/text.h"

using namespace kdb;

namespace {

// Compares the generated schema and SQL text with exact expected strings, server kind by server
// kind, without opening a connection. The kind is a plain number from 0 to 5 that picks type
// names, quoting, case folding and date functions, so a change to one builder can show up in
// several tests. The definition tests start from sample_columns(), which puts four user columns
// made by col() after the built-in ones, and they read statements and parameters by position, so
// the order of both matters. Tests that expect warnings, or that need a known translator, hold a
// UiRecorder for their whole scope, because it installs handlers through SetDbUi and clears them
// when it goes.
struct UiRecorder {
  std::vector<std::u16string> warnings;
  UiRecorder() {
    DbUi ui;
    // The handler captures this, so the recorder must stay where it was built for as long as the
    // handler is installed.
    ui.warning = [this](std::u16string_view t) { warnings.emplace_back(t); };
    // Translation yields an empty string here, so a text that still comes out filled did not
    // depend on a translation being found.
    ui.translate = [](std::u16string_view) { return std::u16string(); };
    SetDbUi(std::move(ui));
  }
  // The destructor body runs before the members are destroyed, so the handler is gone before the
  // vector it writes to.
  ~UiRecorder() { SetDbUi({}); }
};

// Caption, value list and order keep their defaults; a test that needs them sets them afterwards.
// The scale matters for decimals: 4 becomes DECIMAL(38, 4) in the table definition.
DbColumn col(std::int16_t type, const char16_t* name, bool indexed = false, int scale = 0) {
  DbColumn c;
  c.type = type;
  c.fieldName = name;
  c.indexed = indexed;
  c.scale = scale;
  c.visible = true;
  return c;
}

// The positions are relied on elsewhere: the three built-in columns take 0 to 2, then Weight is 3,
// Amount 4, Attach 5 and Checked 6. Attach is flagged as indexed on purpose, to show that a file
// column gets no index. Adding or moving a column shifts the statement numbers that
// DatabaseDefinitionStatements uses.
std::vector<DbColumn> sample_columns() {
  std::vector<DbColumn> cols;
  AddBuiltInDbColumns(cols);
  cols.push_back(col(kDbTypeFloat, u"Weight", true));
  cols.push_back(col(kDbTypeDecimal, u"Amount", false, 4));
  cols.push_back(col(kDbTypeFile, u"Attach", true));
  cols.push_back(col(kDbTypeBool, u"Checked"));
  return cols;
}

}  // namespace

// The kind is found from a name contained in the driver text, whatever its case: "mariadb unicode"
// and "MYSQL ODBC 8.0 Unicode Driver" both give 2. A text with no known name, and an empty one,
// give the generic kind 0.
TEST(DbSchema, ServerKindFromDriverName) {
  const struct {
    const char16_t* driver;
    DbServerKind kind;
  } cases[] = {
      {u"ODBC Driver 18 for SQL Server", 1},
      {u"Azure Cosmos DB", 1},
      {u"MYSQL ODBC 8.0 Unicode Driver", 2},
      {u"mariadb unicode", 2},
      {u"Aurora MySQL", 2},
      {u"PolarDB", 2},
      {u"PostgreSQL Unicode", 3},
      {u"Oracle in XE", 4},
      {u"IBM DB2 ODBC DRIVER", 5},
      {u"SQLite3", 0},
      {u"", 0},
      // Both names in one: the earlier table entry wins.
      {u"Oracle MySql bridge", 2},
      {u"DB2 over Postgres", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDatabaseServerKind(c.driver), c.kind) << kbase::u16_to_utf8(c.driver);
}

TEST(DbSchema, SqlTypeNamesPerKind) {
  // Rows: type code; columns: kinds 0..5.
  const struct {
    int type;
    // The position in the array is the server kind, so a new kind needs a new entry in each row
    // and a higher loop limit below.
    const char16_t* names[6];
  } table[] = {
      {-8,
       {u"NVARCHAR(4000)", u"NVARCHAR(4000)", u"TEXT CHARACTER SET utf8mb4", u"VARCHAR(8000)", u"NVARCHAR2(2000)",
        u"NVARCHAR(4000)"}},
      {5, {u"SMALLINT", u"SMALLINT", u"SMALLINT", u"SMALLINT", u"SMALLINT", u"SMALLINT"}},
      {-16, {u"INT", u"INT", u"INT", u"INTEGER", u"INT", u"INT"}},
      {-25, {u"BIGINT", u"BIGINT", u"BIGINT", u"BIGINT", u"NUMBER(19,0)", u"BIGINT"}},
      {8,
       {u"DOUBLE PRECISION", u"DOUBLE PRECISION", u"DOUBLE PRECISION", u"DOUBLE PRECISION", u"BINARY_DOUBLE",
        u"DOUBLE PRECISION"}},
      {3, {u"DECIMAL", u"DECIMAL", u"DECIMAL", u"DECIMAL", u"DECIMAL", u"DECIMAL"}},
      {-1000,
       {u"NVARCHAR(256)", u"NVARCHAR(256)", u"VARCHAR(256) CHARACTER SET utf8mb4", u"VARCHAR(256)", u"NVARCHAR2(256)",
        u"NVARCHAR(256)"}},
      {11, {u"DATETIME", u"DATETIME", u"DATETIME", u"TIMESTAMP", u"TIMESTAMP", u"TIMESTAMP"}},
      {91, {u"DATE", u"DATE", u"DATE", u"DATE", u"DATE", u"DATE"}},
      {-7, {u"BOOLEAN", u"BIT", u"BOOLEAN", u"BOOLEAN", u"NUMBER(1,0)", u"BOOLEAN"}},
      {-2, {u"BLOB", u"VARBINARY(MAX)", u"LONGBLOB", u"BYTEA", u"BLOB", u"BLOB"}},
      {42, {u"", u"", u"", u"", u"", u""}},
  };
  // Twelve rows by six kinds make 72 comparisons; the message names the pair that failed. The last
  // row holds an unknown type code, which must give an empty name on each kind.
  for (const auto& row : table)
    for (int k = 0; k <= 5; ++k)
      EXPECT_EQ(DbSqlTypeName(row.type, k), row.names[k]) << "type " << row.type << " kind " << k;
}

// Quoting wraps the name in the dialect's own characters and doubles a closing character found
// inside: a]b becomes [a]]b]. Kinds 4 and 0 leave the name bare, and an empty name stays empty
// instead of becoming an empty pair of brackets.
TEST(DbSchema, IdentifiersIndexesAndConfigIds) {
  EXPECT_EQ(QuoteDbIdentifier(u"Weight", 1), u"[Weight]");
  EXPECT_EQ(QuoteDbIdentifier(u"Weight", 2), u"`Weight`");
  EXPECT_EQ(QuoteDbIdentifier(u"Weight", 3), u"\"Weight\"");
  EXPECT_EQ(QuoteDbIdentifier(u"Weight", 4), u"Weight");
  EXPECT_EQ(QuoteDbIdentifier(u"Weight", 0), u"Weight");
  EXPECT_EQ(QuoteDbIdentifier(u"", 1), u"");
  // A quote character inside cannot end the quoted name.
  EXPECT_EQ(QuoteDbIdentifier(u"a]b", 1), u"[a]]b]");
  EXPECT_EQ(QuoteDbIdentifier(u"a`b", 2), u"`a``b`");

  // The stored id follows the case the server keeps: lower on kind 3, upper on kind 4, unchanged
  // on kind 1. The index name is INDEX plus that id, and on kind 3 the prefix is lowered too, so a
  // catalog lookup by exact text can match.
  EXPECT_EQ(DbConfigId(u"Weight", 3), u"weight");
  EXPECT_EQ(DbIndexName(u"Weight", 3), u"indexweight");
  EXPECT_EQ(DbConfigId(u"Weight", 4), u"WEIGHT");
  EXPECT_EQ(DbIndexName(u"Weight", 4), u"INDEXWEIGHT");
  EXPECT_EQ(DbConfigId(u"Weight", 1), u"Weight");
  EXPECT_EQ(DbIndexName(u"Weight", 1), u"INDEXWeight");

  // The accepted names are ASCII letters and digits beginning with a letter. Underscore, hyphen,
  // space and accented letters are refused, although some servers would take them.
  const struct {
    const char16_t* text;
    bool ok;
  } ids[] = {{u"VELDANA", true}, {u"a1", true},   {u"Z", true},    {u"", false},          {u"1abc", false},
             {u"my db", false},  {u"a_b", false}, {u"a-b", false}, {u"caf\u00e9", false}, {u"x;DROP", false}};
  for (const auto& c : ids) EXPECT_EQ(IsDbIdentifier(c.text), c.ok);
}

// The separator is a semicolon, and a semicolon inside a value is written as $$, so {a;b, c} is
// stored as a$$b;c and splits back into two values. An empty text means no values, while an empty
// piece between two separators is kept as a value.
TEST(DbSchema, ValueLists) {
  EXPECT_EQ(JoinValueList({u"a;b", u"c"}), u"a$$b;c");
  EXPECT_EQ(SplitValueList(u"a$$b;c"), (std::vector<std::u16string>{u"a;b", u"c"}));
  EXPECT_EQ(JoinValueList({}), u"");
  EXPECT_TRUE(SplitValueList(u"").empty());
  EXPECT_EQ(SplitValueList(u"x;;y"), (std::vector<std::u16string>{u"x", u"", u"y"}));
  // A lone $ must not be taken for half of an escape, and two semicolons in a row must both come
  // back.
  std::vector<std::u16string> odd{u"$", u";;", u"50%"};
  EXPECT_EQ(SplitValueList(JoinValueList(odd)), odd);
}

TEST(DbSchema, IntegerRangesWarnOutside) {
  UiRecorder ui;
  // Both ends of the range belong to it. Type 5 is 16 bits wide and type -16 is 32 bits, as their
  // SQL names SMALLINT and INT say.
  EXPECT_TRUE(CheckDbIntegerRange(5, -32768));
  EXPECT_TRUE(CheckDbIntegerRange(5, 32767));
  EXPECT_TRUE(CheckDbIntegerRange(-16, -2147483648LL));
  // 2 to the power 40 is far beyond 32 bits, so this passes only if type -25 is checked as a
  // 64-bit number.
  EXPECT_TRUE(CheckDbIntegerRange(-25, 1LL << 40));
  EXPECT_TRUE(ui.warnings.empty());
  EXPECT_FALSE(CheckDbIntegerRange(5, 32768));
  ASSERT_EQ(ui.warnings.size(), 1u);
  // The warning has to name both limits, so the user can see what would be accepted.
  EXPECT_NE(ui.warnings[0].find(u"-32768"), std::u16string::npos);
  EXPECT_NE(ui.warnings[0].find(u"32767"), std::u16string::npos);
  EXPECT_FALSE(CheckDbIntegerRange(-16, 2147483648LL));
  EXPECT_NE(ui.warnings.back().find(u"2147483647"), std::u16string::npos);
}

TEST(DbSchema, BuiltInColumns) {
  UiRecorder ui;
  std::vector<DbColumn> cols;
  AddBuiltInDbColumns(cols);
  // An assertion that ends the test, since the lines below index the vector.
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].fieldName, u"CID");
  EXPECT_EQ(cols[0].type, -16);
  EXPECT_TRUE(cols[0].indexed);
  EXPECT_EQ(cols[1].fieldName, u"CTIME");
  EXPECT_EQ(cols[1].type, 11);
  EXPECT_TRUE(cols[1].indexed);
  EXPECT_EQ(cols[2].fieldName, u"CIMAGE");
  EXPECT_EQ(cols[2].type, -8);
  EXPECT_FALSE(cols[2].indexed);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cols[i].order, i);
    EXPECT_EQ(cols[i].defaultText, u"~");
    EXPECT_TRUE(cols[i].visible);
    EXPECT_FALSE(cols[i].caption.empty());
  }
}

// The message and the driver's state go on separate lines. A full stop is added only where the
// message has no ending of its own: "table missing" gets one, "ends." and a text ending in a line
// break do not. With no message the state stands alone, and with neither, the return code is shown
// as "ODBC: -2".
TEST(DbSchema, ExceptionText) {
  EXPECT_EQ(DbExceptionText(DbException(u"table missing", u"State:42P01,Native:1,Origin:[x]", -1)),
            u"table missing.\r\nState:42P01,Native:1,Origin:[x]");
  EXPECT_EQ(DbExceptionText(DbException(u"ends.", u"S", -1)), u"ends.\r\nS");
  EXPECT_EQ(DbExceptionText(DbException(u"line\n", u"S", -1)), u"line\n\r\nS");
  EXPECT_EQ(DbExceptionText(DbException(u"", u"State:08001", -1)), u"State:08001");
  EXPECT_EQ(DbExceptionText(DbException(u"", u"", -2)), u"ODBC: -2");
}

TEST(DbSchema, DateLiteralsPerKind) {
  const char16_t* ts = u"2024-03-05 07:08:09";
  EXPECT_EQ(DbDateTimeLiteral(ts, 1), u"CONVERT(DATETIME, '2024-03-05 07:08:09', 20)");
  EXPECT_EQ(DbDateLiteral(u"2024-03-05", 1), u"CONVERT(DATE, '2024-03-05', 20)");
  EXPECT_EQ(DbDateTimeLiteral(ts, 2), u"STR_TO_DATE('2024-03-05 07:08:09', '%Y-%m-%d %H:%i:%s')");
  EXPECT_EQ(DbDateLiteral(u"2024-03-05", 2), u"STR_TO_DATE('2024-03-05', '%Y-%m-%d')");
  EXPECT_EQ(DbDateTimeLiteral(ts, 3), u"TO_TIMESTAMP('2024-03-05 07:08:09', 'YYYY-MM-DD HH24:MI:SS')");
  EXPECT_EQ(DbDateLiteral(u"2024-03-05", 3), u"TO_DATE('2024-03-05', 'YYYY-MM-DD')");
  // Kind 4 uses TO_DATE even with a time, because Oracle's DATE type carries the time of day; kind
  // 3 needs TO_TIMESTAMP to keep it.
  EXPECT_EQ(DbDateTimeLiteral(ts, 4), u"TO_DATE('2024-03-05 07:08:09', 'YYYY-MM-DD HH24:MI:SS')");
  EXPECT_EQ(DbDateLiteral(u"2024-03-05", 4), u"TO_DATE('2024-03-05', 'YYYY-MM-DD')");
  // Kinds 0 and 5 have no conversion function here: the text comes back as given, and the bound
  // form is a bare question mark.
  EXPECT_EQ(DbDateTimeLiteral(ts, 0), ts);
  EXPECT_EQ(DbDateLiteral(u"2024-03-05", 5), u"2024-03-05");
  // Bound forms.
  EXPECT_EQ(DbDateTimeParam(2), u"STR_TO_DATE(?, '%Y-%m-%d %H:%i:%s')");
  EXPECT_EQ(DbDateParam(1), u"CONVERT(DATE, ?, 20)");
  EXPECT_EQ(DbDateTimeParam(5), u"?");
  // A quote or backslash in the text stays inside the literal.
  EXPECT_EQ(DbDateLiteral(u"x'y", 3), u"TO_DATE('x''y', 'YYYY-MM-DD')");
  // The C++ text is x\'y. On kind 2 the backslash is doubled as well as the quote, because MySQL
  // reads a backslash as an escape by default; on kind 3 only the quote is doubled.
  EXPECT_EQ(DbDateLiteral(u"x\\'y", 2), u"STR_TO_DATE('x\\\\''y', '%Y-%m-%d')");
  EXPECT_EQ(DbQuoteLiteral(u"a\\b'c", 3), u"'a\\b''c'");
}

TEST(DbSchema, InsertHeadsAndIndexQueries) {
  // The heads stop before the closing bracket, so the caller appends the remaining values. There
  // is no column list, so those must follow the table's column order. Kind 1 leaves out CID
  // because an IDENTITY column fills itself, kind 2 passes NULL for AUTO_INCREMENT, and kinds 3
  // and 4 draw the number from the sequence SMAINXL.
  EXPECT_EQ(DbInsertHead(1), u"INSERT INTO TBMAINZY VALUES (GETDATE()");
  EXPECT_EQ(DbInsertHead(2), u"INSERT INTO TBMAINZY VALUES (NULL, NOW()");
  EXPECT_EQ(DbInsertHead(3), u"INSERT INTO TBMAINZY VALUES (NEXTVAL('SMAINXL'), NOW()");
  EXPECT_EQ(DbInsertHead(4), u"INSERT INTO TBMAINZY VALUES (SMAINXL.NEXTVAL, SYSDATE");
  EXPECT_EQ(DbInsertHead(0), u"INSERT INTO TBMAINZY VALUES (NULL, NOW()");
  EXPECT_EQ(DbInsertHead(5), u"INSERT INTO TBMAINZY VALUES (NULL, NOW()");

  DbSql q1 = DbIndexQuery(u"Weight", 1, u"db");
  EXPECT_EQ(q1.text, u"SELECT COUNT(*) FROM sys.indexes WHERE name = ? AND object_id = OBJECT_ID('TBMAINZY')");
  EXPECT_EQ(std::get<std::u16string>(q1.params.at(0)), u"INDEXWeight");
  // Kind 2 binds the database name first and then the plain column name, not the index name the
  // other kinds look for.
  DbSql q2 = DbIndexQuery(u"Weight", 2, u"VELDANA");
  ASSERT_EQ(q2.params.size(), 2u);
  EXPECT_EQ(std::get<std::u16string>(q2.params[0]), u"VELDANA");
  EXPECT_EQ(std::get<std::u16string>(q2.params[1]), u"Weight");
  DbSql q3 = DbIndexQuery(u"Weight", 3, u"db");
  // The table name is in lower case because PostgreSQL folds the unquoted TBMAINZY of the CREATE
  // statement.
  EXPECT_EQ(q3.text, u"SELECT COUNT(*) FROM pg_indexes WHERE tablename = 'tbmainzy' AND indexname = ?");
  EXPECT_EQ(std::get<std::u16string>(q3.params.at(0)), u"indexweight");
  DbSql q4 = DbIndexQuery(u"Weight", 4, u"db");
  EXPECT_EQ(q4.text, u"SELECT COUNT(*) FROM USER_INDEXES WHERE INDEX_NAME = ?");
  EXPECT_EQ(std::get<std::u16string>(q4.params.at(0)), u"INDEXWEIGHT");
  // An empty text tells the caller that there is no index query for this kind.
  EXPECT_TRUE(DbIndexQuery(u"Weight", 0, u"db").text.empty());
  EXPECT_TRUE(DbIndexQuery(u"Weight", 5, u"db").text.empty());
}

TEST(DbSchema, MainTableDefinitionPerKind) {
  auto cols = sample_columns();
  EXPECT_EQ(BuildCreateMainTable(1, cols),
            u"CREATE TABLE TBMAINZY (CID INT IDENTITY(1, 1) PRIMARY KEY, CTIME DATETIME, CIMAGE NVARCHAR(4000), "
            u"[Weight] DOUBLE PRECISION, [Amount] DECIMAL(38, 4), [Attach] NVARCHAR(256), [Checked] BIT)");
  // CIMAGE becomes MEDIUMTEXT on kind 2, whereas DbSqlTypeName gives plain TEXT for the same type
  // code, so the main table does not take its type from that function unchanged.
  EXPECT_EQ(
      BuildCreateMainTable(2, cols),
      u"CREATE TABLE TBMAINZY (CID INT PRIMARY KEY AUTO_INCREMENT, CTIME DATETIME, CIMAGE MEDIUMTEXT CHARACTER SET "
      u"utf8mb4, `Weight` DOUBLE PRECISION, `Amount` DECIMAL(38, 4), `Attach` VARCHAR(256) CHARACTER SET utf8mb4, "
      u"`Checked` BOOLEAN)");
  EXPECT_EQ(BuildCreateMainTable(3, cols),
            u"CREATE TABLE TBMAINZY (CID INTEGER PRIMARY KEY, CTIME TIMESTAMP, CIMAGE VARCHAR(8000), "
            u"\"weight\" DOUBLE PRECISION, \"amount\" DECIMAL(38, 4), \"attach\" VARCHAR(256), \"checked\" BOOLEAN)");
  EXPECT_EQ(BuildCreateMainTable(4, cols),
            u"CREATE TABLE TBMAINZY (CID INTEGER, CTIME TIMESTAMP, CIMAGE NVARCHAR2(2000), "
            u"WEIGHT BINARY_DOUBLE, AMOUNT DECIMAL(38, 4), ATTACH NVARCHAR2(256), CHECKED NUMBER(1,0))");
  // No head on the generic kind: the server refuses what is left.
  EXPECT_EQ(BuildCreateMainTable(0, cols).substr(0, 9), u", CIMAGE ");

  // From here on the list holds a hostile column name and can no longer build a valid table;
  // checks that need a good list belong above.
  cols.push_back(col(kDbTypeText, u"x) ; DROP TABLE TBCFGPZ; --"));
  EXPECT_THROW(BuildCreateMainTable(3, cols), DbException);
  EXPECT_THROW(BuildCreateDatabase(u"db; DROP", 2), DbException);
  EXPECT_EQ(BuildCreateDatabase(u"VELDANA", 2), u"CREATE DATABASE `VELDANA`");
  // The servers' own databases, in any case; the same name is a user's on another kind.
  for (const auto& [name, kind] : std::vector<std::pair<std::u16string, int>>{
           {u"template1", 3}, {u"Postgres", 3}, {u"template0", 3}, {u"mysql", 2}, {u"SYS", 2}, {u"tempdb", 1}})
    EXPECT_THROW(BuildCreateDatabase(name, kind), DbException) << kbase::u16_to_utf8(name);
  EXPECT_EQ(BuildCreateDatabase(u"mysql", 3), u"CREATE DATABASE \"mysql\"");
  // A text column on the MySQL family is indexed by its beginning (InnoDB's key length).
  EXPECT_EQ(BuildCreateIndex(u"Note", kDbTypeText, 2), u"CREATE INDEX INDEXNote ON TBMAINZY (`Note`(768))");
  EXPECT_EQ(BuildCreateIndex(u"note", kDbTypeText, 3), u"CREATE INDEX indexnote ON TBMAINZY (\"note\")");
}

TEST(DbSchema, DatabaseDefinitionStatements) {
  auto cols = sample_columns();
  cols[3].caption = u"O'Neil";
  cols[3].valueList = JoinValueList({u"a;b", u"c"});
  auto pg = BuildDatabaseDefinition(3, cols);
  std::vector<std::u16string> texts;
  for (auto& s : pg) texts.push_back(s.text);
  // The sum follows the order of creation: sequence, main table, two indexes (CTIME and Weight),
  // two further tables, the @VER row, then one row for each of the seven columns, 14 in all. CID
  // adds no index although it is flagged, since it is the primary key.
  ASSERT_EQ(texts.size(), 1u + 1 + 2 + 2 + 1 + cols.size());
  EXPECT_EQ(texts[0], u"CREATE SEQUENCE SMAINXL INCREMENT BY 1 MINVALUE 1 NO MAXVALUE START WITH 1");
  EXPECT_EQ(texts[2], u"CREATE INDEX indexctime ON TBMAINZY (CTIME)");
  // The file column is never indexed, whatever its flag says.
  EXPECT_EQ(texts[3], u"CREATE INDEX indexweight ON TBMAINZY (\"weight\")");
  EXPECT_EQ(texts[4],
            u"CREATE TABLE TBCFGPZ (CID VARCHAR(256) PRIMARY KEY, CNAME VARCHAR(256) DEFAULT '', CTYPE INTEGER "
            u"DEFAULT 0, CDEF VARCHAR(8000), CORD INTEGER DEFAULT 0, CVISIBLE INTEGER DEFAULT 0, CWIDTH INTEGER "
            u"DEFAULT 0, CVLIST VARCHAR(8000), CBENUM INTEGER DEFAULT 0)");
  EXPECT_EQ(texts[5], u"CREATE TABLE TBIMGTX (CID VARCHAR(256) PRIMARY KEY, CFNAME VARCHAR(256), CVAL BYTEA)");
  EXPECT_EQ(texts[6], u"INSERT INTO TBCFGPZ (CID, CORD, CDEF, CVLIST) VALUES ('@VER', -1, '', ?)");
  EXPECT_EQ(std::get<std::u16string>(pg[6].params.at(0)), DbSchemaSignature);
  // Column rows: every user value bound, the id case-folded.
  const DbSql& w = pg[7 + 3];
  EXPECT_EQ(w.text, u"INSERT INTO TBCFGPZ VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // Nine parameters for the nine columns of TBCFGPZ, in the order of its definition: 0 is CID, 1
  // CNAME, 2 CTYPE, 4 CORD and 7 CVLIST.
  ASSERT_EQ(w.params.size(), 9u);
  EXPECT_EQ(std::get<std::u16string>(w.params[0]), u"weight");
  EXPECT_EQ(std::get<std::u16string>(w.params[1]), u"O'Neil");
  EXPECT_EQ(std::get<long long>(w.params[2]), 8);
  // CORD matches the column's position in the list; col() does not set an order.
  EXPECT_EQ(std::get<long long>(w.params[4]), 3);
  EXPECT_EQ(std::get<std::u16string>(w.params[7]), u"a$$b;c");

  auto ora = BuildDatabaseDefinition(4, cols);
  EXPECT_EQ(ora[0].text, u"CREATE SEQUENCE SMAINXL INCREMENT BY 1 START WITH 1 NOMAXVALUE NOCYCLE");
  EXPECT_EQ(ora[2].text, u"CREATE INDEX INDEXCTIME ON TBMAINZY (CTIME)");
  EXPECT_EQ(std::get<std::u16string>(ora[7 + 3].params[0]), u"WEIGHT");
  auto ms = BuildDatabaseDefinition(1, cols);
  // Kind 1 creates no sequence, as its CID numbers itself, so the main table comes first and the
  // Weight index is statement 2 instead of 3.
  EXPECT_EQ(ms[0].text.substr(0, 12), u"CREATE TABLE");
  EXPECT_EQ(ms[2].text, u"CREATE INDEX INDEXWeight ON TBMAINZY ([Weight])");
  EXPECT_EQ(ms[4].text,
            u"CREATE TABLE TBIMGTX (CID NVARCHAR(256) PRIMARY KEY, CFNAME NVARCHAR(256), CVAL VARBINARY(MAX))");
}

// Which code decides depends on the kind: the SQLSTATE on 3 and 0, the native number on 2 and 1.
// The pairs share the other code on purpose: on kind 3 both errors carry native 7, on kind 1 both
// carry state 42000.
TEST(DbSchema, AlreadyExistsByServerCode) {
  EXPECT_TRUE(DbAlreadyExists(DbException(u"exists", u"State:42P04,Native:7,Origin:", -1, u"42P04", 7), 3));
  EXPECT_FALSE(DbAlreadyExists(DbException(u"denied", u"State:42501,Native:7,Origin:", -1, u"42501", 7), 3));
  EXPECT_TRUE(DbAlreadyExists(DbException(u"exists", u"State:HY000,Native:1007,Origin:", -1, u"HY000", 1007), 2));
  // Access denied arrives with the same general state: not "exists".
  EXPECT_FALSE(DbAlreadyExists(DbException(u"denied", u"State:HY000,Native:1044,Origin:", -1, u"HY000", 1044), 2));
  EXPECT_TRUE(DbAlreadyExists(DbException(u"exists", u"State:42000,Native:1801,Origin:", -1, u"42000", 1801), 1));
  EXPECT_FALSE(DbAlreadyExists(DbException(u"denied", u"State:42000,Native:262,Origin:", -1, u"42000", 262), 1));
  EXPECT_TRUE(DbAlreadyExists(DbException(u"x", u"State:37000,Native:1,Origin:", -1, u"37000", 1), 0));
}

// New decimal places of an existing column: the statement of each dialect.
TEST(DbSchema, DecimalScaleChangePerKind) {
  const DbColumn c = col(kDbTypeDecimal, u"Amount", false, 6);
  // The field name is quoted as it stands, without the folding the CREATE statement applies.
  // PostgreSQL compares quoted names by exact case, so the column passed in must already carry the
  // name as the server stores it.
  EXPECT_EQ(BuildAlterDecimalScale(c, kDbPostgres),
            u"ALTER TABLE TBMAINZY ALTER COLUMN \"Amount\" TYPE DECIMAL(38, 6)");
  EXPECT_EQ(BuildAlterDecimalScale(c, kDbMySql), u"ALTER TABLE TBMAINZY MODIFY `Amount` DECIMAL(38, 6)");
  EXPECT_EQ(BuildAlterDecimalScale(c, kDbSqlServer), u"ALTER TABLE TBMAINZY ALTER COLUMN [Amount] DECIMAL(38, 6)");
  EXPECT_EQ(BuildAlterDecimalScale(c, kDbOracle), u"ALTER TABLE TBMAINZY MODIFY (Amount DECIMAL(38, 6))");
  // The name is checked before it reaches the statement, since quoting is not the only guard.
  EXPECT_THROW(BuildAlterDecimalScale(col(kDbTypeDecimal, u"a; DROP TABLE TBCFGPZ"), kDbMySql), DbException);
}
