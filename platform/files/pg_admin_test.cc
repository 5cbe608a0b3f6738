// What only the administrative operations on a PostgreSQL database do: what
// a check finds in a table changed by hand, a dump of rows that are not
// sound, the figures, the rebuild with what it keeps and refuses, and what a
// removal refuses. (What both backends do alike: file_admin_test.cc.)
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

TEST_F(PostgresAdmin, ARebuildOrARemovalIsRefusedWhileAnotherProgramUsesTheFile) {
  ASSERT_TRUE(load({record("A1", "G1", "u1")}).ok());
  {
    auto open = db_->store()->open(kFile, OpenMode::input);
    ASSERT_TRUE(open.status.ok());
    Result<RebuildReport> refused = admin_->rebuild(kFile, {});
    EXPECT_EQ(refused.status().code(), Status::Code::in_use);
    EXPECT_THAT(refused.status().message(), HasSubstr("nothing was changed"));
    EXPECT_EQ(admin_->remove(kFile).code(), Status::Code::in_use);
    EXPECT_TRUE(table_exists());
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

  // A table that is no indexed file's is never removed.
  db_->execute("CREATE TABLE paramet (x int)");
  EXPECT_EQ(admin_->remove(testing::describe("\\D\\PARAMET.VRX", 1, {{0, 1, false}})).code(),
            Status::Code::mismatch);
  EXPECT_EQ(db_->value("SELECT to_regclass('paramet') IS NOT NULL"), "t");
}

}  // namespace
}  // namespace vrx
