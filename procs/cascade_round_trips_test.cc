// The deletion of a brand on a PostgreSQL server, counted by the engine:
// every round trip is a wait for the network, so a brand's deletion may
// cost at most 2.2 of them per record deleted (a read, a delete, and a
// share of the starts and of the reads that end a pass). Commits come on
// top, one round trip each: the program commits every 20 ms, so how many
// there are depends on the machine's speed (at a brand of the benchmark's,
// some 0.01 a record; on a loaded test machine, several times that).
// pg_store_test.cc holds each operation to its own round trips.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "app/program.h"
#include "common/form_ids.h"
#include "form/form_description.h"
#include "platform/files/pg_statistics.h"
#include "platform/files/pg_test_support.h"
#include "platform/shared_areas.h"
#include "procs/test_files.h"
#include "testing/recording_form.h"

namespace dravel::testing {
namespace {

// A brand of three products with 10 value and 30 movement records each, as
// the shops' products have, between two other brands.
struct Brand {
  std::vector<std::string> products, values, movements;
};

Brand brand(std::string_view code, int first_product, int products) {
  Brand b;
  for (int p = first_product; p < first_product + products; ++p) {
    char product[16];
    std::snprintf(product, sizeof product, "%06d", p);
    b.products.push_back(produto_record(product, code, "PRODUTO " + std::string(product)));
    for (int h = 1; h <= 30; ++h) {
      char sequence[32];
      std::snprintf(sequence, sizeof sequence, "2024%011d", h);
      if (h <= 10) b.values.push_back(histval_record(product, sequence));
      b.movements.push_back(histmov_record(product, sequence));
    }
  }
  return b;
}

TEST(PostgresCascade, DeletingABrandCostsAtMostTwoPointTwoRoundTripsARecord) {
  VRX_REQUIRE_POSTGRES();
  vrx::testing::TestDatabase db;
  std::unique_ptr<vrx::PgFileAdmin> admin = db.admin();
  const Brand before = brand("ABB", 100, 2), deleted = brand("ABC", 200, 3),
              after = brand("ABD", 300, 2);
  auto load = [&](FileId file, std::vector<std::string> records) {
    std::string all;
    for (const std::string& r : records) all += r;
    std::istringstream in(all);
    vrx::Result<std::size_t> loaded = admin->load(describe(file), in);
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  };
  auto all_of = [&](auto member) {
    std::vector<std::string> records;
    for (const Brand* b : {&before, &deleted, &after}) {
      records.insert(records.end(), (b->*member).begin(), (b->*member).end());
    }
    return records;
  };
  load(FileId::paramet, {paramet_record("1")});
  load(FileId::usuario, {usuario_record("OPERADOR")});
  load(FileId::tabemar, {tabemar_record("ABB", "MARCA B"), tabemar_record("ABC", "MARCA C"),
                         tabemar_record("ABD", "MARCA D")});
  load(FileId::produto, all_of(&Brand::products));
  load(FileId::histval, all_of(&Brand::values));
  load(FileId::histmov, all_of(&Brand::movements));
  const std::size_t records_deleted =
      deleted.products.size() + deleted.values.size() + deleted.movements.size();

  std::unique_ptr<vrx::PgFileStore> store = db.store();
  RecordingForm form{dravel_marks_description()};
  vantrexo::SharedAreaRegistry registry;
  std::span<char> link = registry.attach("L-LINK", 332);
  std::fill(link.end() - 20, link.end(), ' ');
  const vantrexo::ObjectTable objects = test_objects();
  {
    Program program(form, *store, registry);
    program.route(objects, ids::form, vantrexo::event_id::form_opened, nullptr, nullptr, nullptr);
    form.type_into(ids::ed_codimar, "ABC");
    program.route(objects, ids::ed_codimar, vantrexo::event_id::lost_focus, nullptr, nullptr,
                  nullptr);
    const vrx::PgEngineStatistics started = vrx::pg_engine_statistics();
    program.route(objects, ids::bt_exc, vantrexo::event_id::click, nullptr, nullptr, nullptr);
    const vrx::PgEngineStatistics ended = vrx::pg_engine_statistics();
    program.route(objects, ids::form, vantrexo::event_id::form_closed, nullptr, nullptr, nullptr);

    const std::uint64_t commits = ended.commits - started.commits;
    const std::uint64_t round_trips = ended.round_trips - started.round_trips;
    const double per_record =
        static_cast<double>(round_trips - commits) / static_cast<double>(records_deleted);
    RecordProperty("round_trips_per_deleted_record", std::to_string(per_record));
    std::printf("%zu records deleted in %llu round trips, %llu of them commits: %.3f a record "
                "without the commits\n",
                records_deleted, static_cast<unsigned long long>(round_trips),
                static_cast<unsigned long long>(commits), per_record);
    EXPECT_LE(per_record, 2.2);
    EXPECT_GE(commits, 3u);  // at least each file's at the end of the run
  }
  EXPECT_THAT(form.transcript(), ::testing::Contains(::testing::HasSubstr("Fim da Elimina")));

  // What was there, but the brand.
  auto dumped = [&](FileId file) {
    std::ostringstream out;
    EXPECT_TRUE(admin->dump(describe(file), vrx::DumpOrder::as_written(), out).ok());
    return out.str();
  };
  auto concatenated = [&](auto member) {
    std::string all;
    for (const Brand* b : {&before, &after}) {
      for (const std::string& r : b->*member) all += r;
    }
    return all;
  };
  EXPECT_EQ(dumped(FileId::produto), concatenated(&Brand::products));
  EXPECT_EQ(dumped(FileId::histval), concatenated(&Brand::values));
  EXPECT_EQ(dumped(FileId::histmov), concatenated(&Brand::movements));
}

}  // namespace
}  // namespace dravel::testing
