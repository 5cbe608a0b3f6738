// The administrative operations on each backend, through FileAdmin: a load
// and its dumps in every order, what a load refuses and how it names the
// record, create and remove, the check of a sound file, and a deletion that
// leaves no key finding the record.
#include "platform/files/file_admin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/files/engine_backends.h"

namespace vrx {
namespace {

using testing::Backend;
using testing::describe;
using testing::make_record;
using testing::small_file;
using testing::small_records;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Whether `message` names that record ("record 3", not "record 30").
bool names_record(const std::string& message, const std::string& record) {
  const std::size_t at = message.find(record);
  return at != std::string::npos &&
         (at + record.size() == message.size() || !std::isdigit(message[at + record.size()]));
}

class AdminOperations : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    VRX_REQUIRE_BACKEND(GetParam());
    files_ = std::make_unique<testing::TestStore>(GetParam());
  }
  FileAdmin& admin() { return files_->admin(); }
  std::string dump(const FileDescription& d, DumpOrder order) {
    std::ostringstream out;
    Status dumped = admin().dump(d, order, out);
    return dumped.ok() ? out.str() : "dump failed: " + dumped.message();
  }
  bool exists(const FileDescription& d) {
    Result<bool> there = admin().exists(d);
    EXPECT_TRUE(there.ok()) << there.status().message();
    return there.ok() && *there;
  }

  std::unique_ptr<testing::TestStore> files_;
};

TEST_P(AdminOperations, LoadThenDumpGivesTheRecordsBackInKeyOrWriteOrder) {
  const FileDescription d = small_file();
  std::vector<std::string> records = small_records(200);
  // Bytes of every kind in the keys: 0x00, 0x80, 0xFF, Windows-1252 letters.
  records.push_back(make_record(40, {{0, std::string("\xFF\x00\x80\x01", 4)},
                                     {4, std::string("\x00\x00\x00\x00\x00\x00", 6)},
                                     {10, "\xE7\xE3o  "}}));
  std::istringstream in(testing::concatenate(records));
  Result<std::size_t> loaded = admin().load(d, in);
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  EXPECT_EQ(*loaded, records.size());

  // Key 0 gives the records in byte order of the primary key.
  std::vector<std::string> by_primary = records;
  std::sort(by_primary.begin(), by_primary.end(), [](const std::string& a, const std::string& b) {
    return a.compare(0, 4, b, 0, 4) < 0;
  });
  const std::string dumped = dump(d, DumpOrder::by_key(0));
  EXPECT_EQ(dumped, testing::concatenate(by_primary));
  // Key 1 has duplicates: equal keys in write (load) order.
  std::vector<std::string> by_group = records;
  std::stable_sort(
      by_group.begin(), by_group.end(),
      [](const std::string& a, const std::string& b) { return a.compare(4, 6, b, 4, 6) < 0; });
  EXPECT_EQ(dump(d, DumpOrder::by_key(1)), testing::concatenate(by_group));
  EXPECT_EQ(dump(d, DumpOrder::as_written()), testing::concatenate(records));
  EXPECT_THAT(dump(d, DumpOrder::by_key(3)), HasSubstr("no key 3"));

  // dump | load | dump is the identity, and a dump in write order keeps the
  // order of equal alternate keys through a load.
  const FileDescription second = small_file("\\Outros\\SEGUNDO.VRX");
  std::istringstream again(dump(d, DumpOrder::as_written()));
  ASSERT_TRUE(admin().load(second, again).ok());
  EXPECT_EQ(dump(second, DumpOrder::by_key(0)), dumped);
  EXPECT_EQ(dump(second, DumpOrder::by_key(1)), testing::concatenate(by_group));
  EXPECT_EQ(dump(second, DumpOrder::by_key(2)), dump(d, DumpOrder::by_key(2)));
  EXPECT_THAT(testing::check_problems(admin(), second), IsEmpty());
}

// A load is all or nothing, and a refusal names the record as a load
// checking each record in turn would have met it.
TEST_P(AdminOperations, ALoadIsRefusedWholeNamingTheRecord) {
  const FileDescription d = small_file();
  const std::vector<std::string> base = small_records(5);
  const std::string fresh_a = make_record(40, {{0, "9001"}, {4, "G00000"}, {10, "Z0001"}});
  const std::string fresh_b = make_record(40, {{0, "9002"}, {4, "G00000"}, {10, "Z0002"}});
  // Repeats fresh_a's unique alternate key.
  const std::string same_alt = make_record(40, {{0, "9003"}, {4, "G00000"}, {10, "Z0001"}});
  struct Case {
    const char* what;
    std::string input;
    Status::Code code;
    const char* record_named;
    bool refused_on_its_own;  // even into no file
  };
  const Case cases[] = {
      {"short final record", fresh_a + fresh_b + std::string(39, 'x'),
       Status::Code::invalid_argument, "record 3", true},
      {"primary key present", fresh_a + base[2], Status::Code::duplicate_key, "record 2", false},
      {"primary key twice in the input", fresh_a + fresh_b + fresh_a, Status::Code::duplicate_key,
       "record 3", true},
      {"unique alternate key present",
       fresh_a + make_record(40, {{0, "9003"}, {4, "G00000"}, {10, base[1].substr(10, 5)}}),
       Status::Code::duplicate_key, "record 2", false},
      // A new file's alternate keys are indexed after its records: the
      // earliest fault is still the one named.
      {"unique alternate key twice in the input", fresh_a + fresh_b + same_alt,
       Status::Code::duplicate_key, "record 3", true},
      {"unique alternate key twice, then a primary key twice",
       fresh_a + same_alt + fresh_b + fresh_a, Status::Code::duplicate_key, "record 2", true},
      {"primary key twice, then a unique alternate key twice",
       fresh_a + fresh_b + fresh_b + same_alt, Status::Code::duplicate_key, "record 3", true},
      {"unique alternate key twice, then a short record",
       fresh_a + same_alt + std::string(39, 'x'), Status::Code::duplicate_key, "record 2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Into a file with records: they stay exactly as they were.
    if (exists(d)) {
      ASSERT_TRUE(admin().remove(d).ok());
    }
    ASSERT_TRUE(testing::load(admin(), d, base).ok());
    const std::string before = dump(d, DumpOrder::as_written());
    std::istringstream in(c.input);
    Result<std::size_t> loaded = admin().load(d, in);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.status().code(), c.code) << loaded.status().message();
    EXPECT_TRUE(names_record(loaded.status().message(), c.record_named))
        << loaded.status().message();
    EXPECT_EQ(dump(d, DumpOrder::as_written()), before);

    // Into no file: none is left behind.
    if (!c.refused_on_its_own) continue;
    const FileDescription absent = small_file("\\Novo\\AUSENTE.VRX");
    std::istringstream again(c.input);
    loaded = admin().load(absent, again);
    ASSERT_FALSE(loaded.ok());
    EXPECT_TRUE(names_record(loaded.status().message(), c.record_named))
        << loaded.status().message();
    EXPECT_FALSE(exists(absent));
    if (GetParam() == Backend::sqlite) {
      EXPECT_EQ(testing::names_in(files_->drive() / "Novo"), std::set<std::string>{});
    }
  }
}

TEST_P(AdminOperations, CreateMakesAnEmptyFileOnceAndRemoveTakesItAway) {
  const FileDescription d = small_file();
  EXPECT_FALSE(exists(d));
  ASSERT_TRUE(admin().create(d).ok());
  EXPECT_TRUE(exists(d));
  EXPECT_EQ(admin().create(d).code(), Status::Code::already_exists);
  EXPECT_EQ(dump(d, DumpOrder::by_key(0)), "");
  EXPECT_TRUE(files_->store().open(d, OpenMode::input_output).status.ok());
  FileDescription bad = small_file("\\Dados\\RUIM.VRX");
  bad.keys[0].duplicates = true;
  EXPECT_EQ(admin().create(bad).code(), Status::Code::invalid_argument);

  ASSERT_TRUE(testing::load(admin(), d, small_records(3)).ok());
  ASSERT_TRUE(admin().remove(d).ok());
  EXPECT_FALSE(exists(d));
  EXPECT_EQ(files_->store().open(d, OpenMode::input).status.code(), "35");
  EXPECT_EQ(admin().remove(d).code(), Status::Code::not_found);
  // Made again, it holds only what is loaded now.
  const std::vector<std::string> now = {small_records(4).back()};
  ASSERT_TRUE(testing::load(admin(), d, now).ok());
  EXPECT_EQ(dump(d, DumpOrder::as_written()), testing::concatenate(now));
}

TEST_P(AdminOperations, CheckPassesASoundFileAndNotOneOfAnotherDescription) {
  const FileDescription d = small_file();
  ASSERT_TRUE(testing::load(admin(), d, small_records(20)).ok());
  EXPECT_THAT(testing::check_problems(admin(), d), IsEmpty());
  FileDescription other = d;
  other.record_length = 50;
  EXPECT_THAT(testing::check_problems(admin(), other), Not(IsEmpty()));
  EXPECT_EQ(admin().check(small_file("\\Dados\\NENHUM.VRX")).status().code(),
            Status::Code::not_found);
}

// A file shaped like the product file: five keys, four admitting duplicates.
TEST_P(AdminOperations, ADeletionLeavesNoKeyThatFindsTheRecordAndDuplicatesInWriteOrder) {
  const FileDescription d =
      describe("\\Arquivos\\PRODUTO.VRX", 778,
               {{0, 6, false}, {6, 18, true}, {24, 18, true}, {42, 46, true}, {88, 9, true}});
  auto product = [](const char* code, const char* brand, char filler) {
    return make_record(778, {{0, code},
                             {6, std::string(18, filler)},
                             {24, std::string(18, filler)},
                             {42, std::string("DESC ") + code},
                             {88, brand}});
  };
  // Write order differs from primary key order on purpose.
  std::vector<std::string> records = {
      product("000300", "MARCA0001", 'a'), product("000100", "MARCA0001", 'b'),
      product("000200", "MARCA0002", 'a'), product("000050", "MARCA0001", 'c'),
      product("000400", "MARCA0001", 'a')};
  ASSERT_TRUE(testing::load(admin(), d, records).ok());
  OpenResult opened = files_->store().open(d, OpenMode::input_output);
  ASSERT_TRUE(opened.status.ok());
  IndexedFile& file = *opened.file;

  auto read_all_from = [&](std::size_t key, const std::string& from) {
    std::vector<std::string> seen;
    std::string area = from;
    if (!file.start(key, area).ok()) return seen;
    while (file.read_next(area).ok()) seen.push_back(area);
    return seen;
  };
  const std::string lowest(778, '\0');
  EXPECT_EQ(read_all_from(4, product("000000", "MARCA0001", ' ')),
            (std::vector<std::string>{records[0], records[1], records[3], records[4], records[2]}));

  const std::string victim = records[1];
  ASSERT_TRUE(file.remove(victim).ok());
  ASSERT_TRUE(file.commit().ok());
  std::string area = victim;
  EXPECT_EQ(file.read(area).code(), "23");
  for (std::size_t key = 0; key < d.keys.size(); ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    std::vector<std::string> seen = read_all_from(key, lowest);
    EXPECT_EQ(seen.size(), records.size() - 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), victim), 0);
    // Start on exactly the victim's key value finds the next one, not it.
    area = victim;
    if (file.start(key, area).ok()) {
      ASSERT_TRUE(file.read_next(area).ok());
      EXPECT_NE(area, victim);
    }
  }
  EXPECT_EQ(read_all_from(4, product("000000", "MARCA0001", ' ')),
            (std::vector<std::string>{records[0], records[3], records[4], records[2]}));
  EXPECT_TRUE(file.close().ok());
  EXPECT_THAT(testing::check_problems(admin(), d), IsEmpty());
}

VRX_INSTANTIATE_FOR_BOTH_BACKENDS(AdminOperations);

}  // namespace
}  // namespace vrx
