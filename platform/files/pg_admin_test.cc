// The administrative operations on a PostgreSQL database: what a load
// refuses and how it names the record, dumps in each order, what a check
// finds, the figures, and the rebuild with what it keeps and refuses.
#include "platform/files/pg_admin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "platform/files/engine_backends.h"

namespace vrx {
namespace {

using testing::make_record;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// key 0: bytes 0-1; key 1: bytes 2-3, duplicates; key 2: bytes 4-5, unique.
const FileDescription kFile =
    testing::describe("\\D\\ITENS.VRX", 8, {{0, 2, false}, {2, 2, true}, {4, 2, false}});

std::string record(const char* primary, const char* group, const char* unique) {
  return make_record(8, {{0, primary}, {2, group}, {4, unique}}, '.');
}

class PostgresAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    VRX_REQUIRE_POSTGRES();
    db_ = std::make_unique<testing::TestDatabase>();
    admin_ = db_->admin();
  }
  Result<std::size_t> load(const std::vector<std::string>& records) {
    std::istringstream in(testing::concatenate(records));
    return admin_->load(kFile, in);
  }
  std::string dump(DumpOrder order) {
    std::ostringstream out;
    Status dumped = admin_->dump(kFile, order, out);
    return dumped.ok() ? out.str() : "dump failed: " + dumped.message();
  }
  bool table_exists() { return db_->value("SELECT to_regclass('itens') IS NOT NULL") == "t"; }

  std::unique_ptr<testing::TestDatabase> db_;
  std::unique_ptr<PgFileAdmin> admin_;
};

TEST_F(PostgresAdmin, LoadedRecordsDumpInKeyOrWriteOrder) {
  const std::vector<std::string> records = {record("B1", "G2", "u1"), record("A1", "G1", "u2"),
                                            record("C1", "G1", "u3"), record("A2", "G2", "u0")};
  Result<std::size_t> loaded = load(records);
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  EXPECT_EQ(*loaded, 4u);
  EXPECT_EQ(dump(DumpOrder::by_key(0)),
            testing::concatenate({records[1], records[3], records[0], records[2]}));
  // Equal alternate keys in write order.
  EXPECT_EQ(dump(DumpOrder::by_key(1)),
            testing::concatenate({records[1], records[2], records[0], records[3]}));
  EXPECT_EQ(dump(DumpOrder::as_written()), testing::concatenate(records));

  // A dump in write order, loaded into a new table, dumps the same: the
  // order of equal alternate keys comes through.
  db_->execute("DROP TABLE itens");
  ASSERT_TRUE(load(records).ok());
  EXPECT_EQ(dump(DumpOrder::by_key(1)),
            testing::concatenate({records[1], records[2], records[0], records[3]}));
  EXPECT_THAT(dump(DumpOrder::by_key(3)), HasSubstr("no key 3"));
}

// A load is all or nothing, and a refusal names the record as a load
// checking each record in turn would have met it.
TEST_F(PostgresAdmin, ALoadIsRefusedWholeNamingTheRecord) {
  const std::string a = record("A1", "G1", "u1"), b = record("B1", "G1", "u2");
  struct Case {
    const char* what;
    std::vector<std::string> first;  // loaded before, when not empty
    std::string bytes;
    Status::Code code;
    const char* message;
  };
  const Case cases[] = {
      {"a short final record", {}, a + b + "C1G", Status::Code::invalid_argument,
       "record 3 is short: 3 bytes of 8"},
      {"a repeated key before a short final record", {}, a + b + a + "C1G",
       Status::Code::duplicate_key, "record 3: a record with the same key exists already"},
      {"a repeated primary key", {}, a + b + record("A1", "G9", "u9"),
       Status::Code::duplicate_key, "record 3: a record with the same key exists already"},
      {"a repeated unique alternate key before a repeated primary key", {},
       a + b + record("C1", "G1", "u1") + record("A1", "G9", "u9"), Status::Code::duplicate_key,
       "record 3:"},
      {"a key the table has", {a}, b + record("A1", "G2", "u7"), Status::Code::duplicate_key,
       "record 2: a record with the same key exists already"},
      {"a short record into the table", {a}, b + "xx", Status::Code::invalid_argument,
       "record 2 is short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_->execute("DROP TABLE IF EXISTS itens");
    if (!c.first.empty()) {
      ASSERT_TRUE(load(c.first).ok());
    }
    std::istringstream in(c.bytes);
    Result<std::size_t> loaded = admin_->load(kFile, in);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.status().code(), c.code);
    EXPECT_THAT(loaded.status().message(), HasSubstr(c.message));
    if (c.first.empty()) {
      EXPECT_FALSE(table_exists());  // not even the table
    } else {
      EXPECT_EQ(dump(DumpOrder::as_written()), testing::concatenate(c.first));
    }
  }
}

TEST_F(PostgresAdmin, CreateMakesAnEmptyTableOnce) {
  ASSERT_TRUE(admin_->create(kFile).ok());
  EXPECT_EQ(admin_->create(kFile).code(), Status::Code::already_exists);
  EXPECT_EQ(dump(DumpOrder::by_key(0)), "");
  OpenResult opened = db_->store()->open(kFile, OpenMode::input_output);
  EXPECT_TRUE(opened.status.ok());
  FileDescription bad = kFile;
  bad.keys[0].duplicates = true;
  EXPECT_EQ(admin_->create(bad).code(), Status::Code::invalid_argument);
}

TEST_F(PostgresAdmin, CheckFindsWhatIsWrongWithATable) {
  ASSERT_TRUE(load({record("A1", "G1", "u1"), record("B1", "G1", "u2")}).ok());
  Result<CheckReport> sound = admin_->check(kFile);
  ASSERT_TRUE(sound.ok()) << sound.status().message();
  EXPECT_THAT(sound->problems, IsEmpty());
  EXPECT_THAT(sound->notes, ElementsAre(HasSubstr("index structure was not checked")));
  db_->execute("CREATE EXTENSION amcheck");
  sound = admin_->check(kFile);
  EXPECT_THAT(sound->problems, IsEmpty());
  EXPECT_THAT(sound->notes, IsEmpty());

  // What only damage, or a hand at the table, can do.
  db_->execute(
      "ALTER TABLE itens DROP CONSTRAINT itens_data_check; DROP INDEX itens_k2; "
      "INSERT INTO itens (seq, data) OVERRIDING SYSTEM VALUE VALUES (7, 'C1G1u2..'), (8, 'D1')");
  Result<CheckReport> damaged = admin_->check(kFile);
  ASSERT_TRUE(damaged.ok());
  EXPECT_THAT(damaged->problems, ElementsAre("record 8: length 2 instead of 8",
                                             "key 2: 1 value(s) held by more than one record",
                                             "key 2 has no valid unique index on (k2)"));
  db_->execute("COMMENT ON TABLE itens IS 'something else'");
  EXPECT_THAT(admin_->check(kFile)->problems,
              ::testing::Contains(HasSubstr("differ from the catalogue (something else)")));
  db_->execute("DROP TABLE itens");
  EXPECT_EQ(admin_->check(kFile).status().code(), Status::Code::not_found);
}

// A dump never writes what is not a sound record.
TEST_F(PostgresAdmin, ADumpRefusesRowsThatAreNotSound) {
  ASSERT_TRUE(load({record("A1", "G1", "u1")}).ok());
  db_->execute("ALTER TABLE itens DROP CONSTRAINT itens_data_check; "
               "INSERT INTO itens (data) VALUES ('B1')");
  EXPECT_THAT(dump(DumpOrder::by_key(0)), HasSubstr("record 2 has 2 bytes instead of 8"));
}

// Records written out of key order lie apart in the heap; a rebuild in key
// order puts them together, keeping every record with its seq.
TEST_F(PostgresAdmin, FiguresAndTheRebuildInKeyOrder) {
  // The even keys first, then the odd ones: each record's neighbours in
  // key order lie in the other half of the table.
  std::vector<std::string> records;
  for (int i = 0; i < 1000; ++i) {
    const int k = i < 500 ? 2 * i : 2 * (i - 500) + 1;
    char code[16];
    std::snprintf(code, sizeof code, "%03d", k);
    records.push_back(make_record(200, {{0, code}}, '.'));
  }
  const FileDescription wide = testing::describe("\\D\\LARGOS.VRX", 200, {{0, 3, false}});
  std::istringstream in(testing::concatenate(records));
  ASSERT_TRUE(admin_->load(wide, in).ok());
  db_->execute("DELETE FROM largos WHERE seq % 2 = 0");

  Result<FileFigures> before = admin_->statistics(wide);
  ASSERT_TRUE(before.ok()) << before.status().message();
  EXPECT_EQ(before->records, 500u);
  EXPECT_GT(before->apart_in_key_order, 450u);
  EXPECT_THAT(before->advice, ElementsAre(HasSubstr("vrx rebuild TESTE --key-order")));
  EXPECT_EQ(before->storage.size(), 2u);
  const std::string seqs_before = db_->value("SELECT string_agg(seq::text, ',' ORDER BY k0) FROM largos");
  std::ostringstream dumped_before;
  ASSERT_TRUE(admin_->dump(wide, DumpOrder::as_written(), dumped_before).ok());

  RebuildRequest request;
  request.in_key_order = true;
  Result<RebuildReport> rebuilt = admin_->rebuild(wide, request);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.status().message();
  EXPECT_EQ(rebuilt->records, 500u);
  EXPECT_LT(rebuilt->new_bytes, rebuilt->old_bytes);
  Result<FileFigures> after = admin_->statistics(wide);
  EXPECT_EQ(after->apart_in_key_order, 0u);
  EXPECT_THAT(after->advice, IsEmpty());
  EXPECT_EQ(db_->value("SELECT string_agg(seq::text, ',' ORDER BY k0) FROM largos"), seqs_before);
  std::ostringstream dumped_after;
  ASSERT_TRUE(admin_->dump(wide, DumpOrder::as_written(), dumped_after).ok());
  EXPECT_EQ(dumped_after.str(), dumped_before.str());
  EXPECT_TRUE(admin_->rebuild(wide, {}).ok());  // VACUUM FULL
}

TEST_F(PostgresAdmin, ARebuildIsRefusedWhileAnotherProgramUsesTheFile) {
  ASSERT_TRUE(load({record("A1", "G1", "u1")}).ok());
  {
    auto open = db_->store()->open(kFile, OpenMode::input);
    ASSERT_TRUE(open.status.ok());
    Result<RebuildReport> refused = admin_->rebuild(kFile, {});
    EXPECT_EQ(refused.status().code(), Status::Code::in_use);
    EXPECT_THAT(refused.status().message(), HasSubstr("nothing was changed"));
  }
  {
    // A record lock without the file open (a session of its own).
    Result<pg::ConnectionSettings> settings = pg::ConnectionSettings::parse(db_->conninfo());
    pg::Connected other = pg::PgConnection::connect(*settings, {});
    ASSERT_TRUE(other.connection
                    ->execute("SELECT pg_advisory_lock('itens'::regclass::oid::int4, 1)",
                              pg::Deadline::after(std::chrono::seconds(10)))
                    .ok());
    EXPECT_EQ(admin_->rebuild(kFile, {}).status().code(), Status::Code::in_use);
    // Let go at once (a closed connection's locks go when its server
    // process has seen it close).
    ASSERT_TRUE(other.connection
                    ->execute("SELECT pg_advisory_unlock_all()",
                              pg::Deadline::after(std::chrono::seconds(10)))
                    .ok());
  }
  EXPECT_TRUE(admin_->rebuild(kFile, {}).ok());
  RebuildRequest paged;
  paged.page_size = 2048;
  EXPECT_EQ(admin_->rebuild(kFile, paged).status().code(), Status::Code::not_supported);
}

}  // namespace
}  // namespace vrx
