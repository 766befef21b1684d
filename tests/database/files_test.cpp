// Files read into blobs, temporary paths and keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "database/db.h"
#include "database/db_ui.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "tests/support/fifo.h"

using namespace kdb;
namespace fs = std::filesystem;

class DbFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kdb-files-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    DbUi ui;
    ui.warning = [this](std::u16string_view t) { warnings.emplace_back(t); };
    SetDbUi(std::move(ui));
  }
  void TearDown() override {
    SetDbUi({});
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::vector<std::u16string> warnings;
};

TEST_F(DbFiles, ReadFileToBlob) {
  fs::path p = dir_ / "a.bin";
  { std::ofstream(p, std::ios::binary) << std::string("\0\1\2xyz", 6); }
  DbImageFile f;
  ASSERT_TRUE(ReadFileToBlob(f, p));
  ASSERT_EQ(f.size, 6u);
  EXPECT_EQ(std::memcmp(f.data, "\0\1\2xyz", 6), 0);
  std::free(f.data);

  // An empty file fails without a message and without a block.
  fs::path e = dir_ / "empty.bin";
  { std::ofstream(e, std::ios::binary); }
  DbImageFile g;
  EXPECT_FALSE(ReadFileToBlob(g, e));
  EXPECT_EQ(g.data, nullptr);
  EXPECT_EQ(g.size, 0u);
  EXPECT_TRUE(warnings.empty());

  // A file that cannot be opened is reported.
  DbImageFile h;
  EXPECT_FALSE(ReadFileToBlob(h, dir_ / "missing.bin"));
  EXPECT_EQ(warnings.size(), 1u);
}

// An attachment or image that is a FIFO is refused at once, with the text a file that cannot be
// opened gets, instead of holding the open for ever.
TEST_F(DbFiles, ReadFileToBlobRefusesAFifoAtOnce) {
  const fs::path fifo = dir_ / "picture.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  DbImageFile f;
  bool read = true;
  EXPECT_TRUE(ktest::returned_by_itself(fifo, [&] { read = ReadFileToBlob(f, fifo); }));
  EXPECT_FALSE(read);
  EXPECT_EQ(f.data, nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], u"The file cannot be opened.");
}

TEST_F(DbFiles, KeysAndTemporaryPaths) {
  std::set<std::u16string> keys;
  for (int i = 0; i < 100; ++i) {
    std::u16string k = NewDbKey();
    ASSERT_EQ(k.size(), 36u);
    EXPECT_EQ(k[8], u'-');
    EXPECT_EQ(k[14], u'4');
    for (char16_t c : k) EXPECT_TRUE(c == u'-' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), 100u);

  std::u16string path;
  ASSERT_TRUE(MakeTempFilePath(path));
  EXPECT_LT(path.size(), 260u);
  fs::path p = kbase::path_from_u16(path);
  EXPECT_EQ(p.parent_path().parent_path(), kbase::temp_dir());
  EXPECT_TRUE(fs::is_directory(p.parent_path()));
  EXPECT_EQ(kbase::path_to_u16(p.filename()).size(), 36u);
}

TEST_F(DbFiles, FieldValueOwnsItsFile) {
  DbFieldValue a;
  a.file.data = std::malloc(4);
  a.file.size = 4;
  DbFieldValue b(std::move(a));
  EXPECT_EQ(a.file.data, nullptr);
  EXPECT_NE(b.file.data, nullptr);
  DbFieldValue c;
  c = std::move(b);
  EXPECT_EQ(b.file.data, nullptr);
  EXPECT_EQ(c.file.size, 4u);
}
