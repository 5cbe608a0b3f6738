/*
 * Tests the data-set generator in two ways: through the vrx command line (demo, dump, check) for
 * both storage backends, and by calling generate_data_set directly on a SqliteFileAdmin over a
 * temporary drive. The records helper runs "vrx dump" and cuts its output into fixed-length
 * records. field then slices one field out of each record, so every expectation compares raw
 * Windows-1252 bytes. ScopedUser fixes the operator name that the demo stores in USUARIO, and puts
 * the environment back afterwards.
 */
#include "tools/vrx/data_generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "data/record_layouts.h"
#include "platform/files/sqlite_admin.h"
#include "tools/vrx/vrx_testing.h"

namespace vrx::tool {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDrive;
using testing::TestPlace;
using testing::VrxRun;
using vrx::testing::Backend;
namespace layout = dravel::layout;

// The records of a file in the order of key `key`; in write order for -1.
// `Files`: a TempDrive or a TestPlace.
template <typename Files>
std::vector<std::string> records(const Files& drive, const std::string& name, int key = 0) {
  // A negative key asks dump for the file's physical write order; any other key asks for the
  // records sorted by that index.
  const VrxRun dump =
      drive.vrx(key < 0 ? std::vector<std::string>{"dump", name, "--write-order"}
                        : std::vector<std::string>{"dump", name, "--key", std::to_string(key)});
  EXPECT_EQ(dump.exit_code, 0) << dump.err;
  // The dump is a bare run of records with no separators, so the catalogue's record length alone
  // splits it; a trailing partial record is dropped by the loop bound.
  const std::size_t length = dravel::find_file(name)->record_length;
  EXPECT_EQ(dump.out.size() % length, 0u);
  std::vector<std::string> list;
  for (std::size_t at = 0; at + length <= dump.out.size(); at += length) {
    list.push_back(dump.out.substr(at, length));
  }
  return list;
}

// Plain substring at the layout's offset and length, without any trimming, so padding spaces take
// part in comparisons.
std::string field(const std::string& record, dravel::Field f) {
  return record.substr(f.offset, f.length);
}

// Sets VANTREXO_USUARIO for one scope; the destructor restores an earlier non-empty value or
// unsets the variable.
class ScopedUser {
 public:
  explicit ScopedUser(const char* name) {
    if (const char* old = getenv("VANTREXO_USUARIO")) old_ = old;
    setenv("VANTREXO_USUARIO", name, 1);
  }
  ~ScopedUser() {
    if (old_.empty()) {
      unsetenv("VANTREXO_USUARIO");
    } else {
      setenv("VANTREXO_USUARIO", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

// Each test runs once per backend; SetUp applies VRX_REQUIRE_BACKEND to the backend under test.
class VrxDemo : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { VRX_REQUIRE_BACKEND(GetParam()); }
};
VRX_INSTANTIATE_FOR_BOTH_BACKENDS(VrxDemo);

TEST_P(VrxDemo, MakesSixSoundFilesWithTheExpectedContents) {
  // Given in UTF-8 and expected back below as the four Windows-1252 bytes "Jo\xE3o".
  const ScopedUser user("Jo\xC3\xA3o");  // "João" in UTF-8
  TestPlace drive(GetParam());
  const VrxRun demo = drive.vrx({"demo"});
  ASSERT_EQ(demo.exit_code, 0) << demo.err;
  // run_demo installs a progress callback only when err_is_terminal, so a captured error stream
  // stays empty.
  EXPECT_EQ(demo.err, "");  // no progress when the error stream is no terminal
  // Where the files are: their folder, or the database.
  EXPECT_THAT(demo.out,
              HasSubstr(GetParam() == Backend::sqlite
                            ? map_catalogue_path(dravel::find_file("PRODUTO")->catalogue_path,
                                                 drive.files().drive())
                                  .parent_path()
                                  .string()
                            : "database "));
  EXPECT_THAT(demo.out, HasSubstr("Ferramentas São Jorge"));
  // 12 brands of 8 give 96 products; every fifth without histories gives 96 / 5 = 19, leaving 77
  // with histories.
  EXPECT_THAT(demo.out, HasSubstr("96 products, 19 of them without histories"));

  // Each of the 77 products with histories has 4 HISTVAL and 6 HISTMOV records.
  const std::map<std::string, std::size_t> expected = {{"PARAMET", 1},      {"USUARIO", 1},
                                                       {"TABEMAR", 12},     {"PRODUTO", 96},
                                                       {"HISTVAL", 77 * 4}, {"HISTMOV", 77 * 6}};
  for (const auto& [name, count] : expected) {
    SCOPED_TRACE(name);
    const VrxRun check = drive.vrx({"check", name});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(records(drive, name).size(), count);
  }

  EXPECT_EQ(records(drive, "PARAMET")[0],
            "1" + std::string(layout::paramet::record_length - 1, ' '));
  // "Jo\xE3o" is 4 bytes in Windows-1252, hence the record length minus 4 in padding spaces.
  EXPECT_EQ(records(drive, "USUARIO")[0],
            "Jo\xE3o" + std::string(layout::usuario::record_length - 4, ' '));
  const std::vector<std::string> brands = records(drive, "TABEMAR");
  // Brand code A01, then the description in Windows-1252 padded with spaces.
  EXPECT_EQ(brands[0], "A01Ferramentas S\xE3o Jorge       ");
  EXPECT_EQ(brands[1], "A02El\xE9trica Paran\xE1             ");

  std::size_t zero_complement = 0;
  for (const std::string& p : records(drive, "PRODUTO")) {
    // Nothing but spaces from offset 97 to the end of a product record.
    EXPECT_EQ(p.find_first_not_of(' ', 97), std::string::npos);
    if (field(p, layout::produto::pro_compl_marca) == "000000") ++zero_complement;
  }
  // Only brand 0's product 0 gets "000000"; the demo plan repeats no brand key.
  EXPECT_EQ(zero_complement, 1u);

  // Another run refuses to overwrite; --force replaces with the same data.
  const std::vector<std::string> movements = records(drive, "HISTMOV");
  const VrxRun again = drive.vrx({"demo"});
  EXPECT_EQ(again.exit_code, 1);
  // PARAMET is the first file named in the refusal, and the run fails before anything is replaced.
  EXPECT_THAT(again.err, StartsWith("vrx: PARAMET: exists already"));
  const VrxRun forced = drive.vrx({"demo", "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  // Same plan, same seed: the forced run rewrites identical bytes.
  EXPECT_EQ(records(drive, "HISTMOV"), movements);
  EXPECT_EQ(drive.vrx({"check", "HISTMOV"}).exit_code, 0);
}

TEST(DataGenerator, CodesAndHistoriesFollowThePlanAndTheSeed) {
  DataSetPlan plan;
  plan.brands = 3;
  plan.products_per_brand = 5;
  plan.value_history_per_product = 2;
  plan.movement_history_per_product = 3;
  plan.products_without_history_every = 4;
  plan.seed = 7;
  plan.user_name = "teste";
  TempDrive drive;
  vrx::SqliteFileAdmin admin(drive.path());
  const Result<DataSetCounts> result = generate_data_set(admin, plan);
  ASSERT_TRUE(result.ok()) << result.status().message();
  // 3 brands × 5 products = 15; with every 4th product (1-based) left without history, 12 remain,
  // giving 12 × 2 = 24 value and 12 × 3 = 36 movement records.
  EXPECT_EQ(result->products, 15u);
  EXPECT_EQ(result->products_without_history, 3u);  // the 4th, 8th and 12th
  EXPECT_EQ(result->value_history, 24u);
  EXPECT_EQ(result->movement_history, 36u);

  // Key 4 puts each brand's products together, in code order.
  const std::vector<std::string> by_brand = records(drive, "PRODUTO", 4);
  ASSERT_EQ(by_brand.size(), 15u);
  for (std::size_t p = 0; p < by_brand.size(); ++p) {
    // Index p runs brand-major: p / 5 is the brand, p % 5 the product within it, e.g. p = 7 is
    // brand 1, product 2.
    EXPECT_EQ(field(by_brand[p], layout::produto::pro_codimar), brand_code(p / 5));
    EXPECT_EQ(field(by_brand[p], layout::produto::pro_codipro), product_code(p / 5, p % 5, plan));
  }

  for (const char* name : {"HISTVAL", "HISTMOV"}) {
    SCOPED_TRACE(name);
    std::map<std::string, int> per_product;
    for (const std::string& h : records(drive, name)) {
      // The history key must be digits only: the product code followed by fifteen digits.
      EXPECT_EQ(field(h, layout::history::chave).find_first_not_of("0123456789"),
                std::string::npos);
      ++per_product[field(h, layout::history::codipro)];
    }
    const int expected = std::string(name) == "HISTVAL" ? 2 : 3;
    for (std::size_t p = 0; p < 15; ++p) {
      const std::string code = product_code(p / 5, p % 5, plan);
      // Without interleaving, code order is brand-major, so the zero-based p matches the plan's
      // count p + 1; p = 3, 7, 11 have none.
      EXPECT_EQ(per_product[code], (p + 1) % 4 == 0 ? 0 : expected) << code;
    }
  }

  TempDrive same;
  TempDrive other;
  vrx::SqliteFileAdmin same_admin(same.path());
  ASSERT_TRUE(generate_data_set(same_admin, plan).ok());
  plan.seed = 8;
  vrx::SqliteFileAdmin other_admin(other.path());
  ASSERT_TRUE(generate_data_set(other_admin, plan).ok());
  // Determinism: a second set from the same plan equals the first byte for byte, while seed 8
  // changes the movements.
  EXPECT_EQ(records(same, "HISTMOV"), records(drive, "HISTMOV"));
  EXPECT_NE(records(other, "HISTMOV"), records(drive, "HISTMOV"));
}

// The layout of a shop's files after years of use: one brand scattered over
// the product codes, repeated brand keys, movements indexed by date.
TEST(DataGenerator, RealisticLayoutScattersABrandYetEveryRecordCanBeFound) {
  DataSetPlan plan;
  plan.brands = 4;
  plan.products_per_brand = 7;
  plan.value_history_per_product = 2;
  plan.movement_history_per_product = 5;
  plan.products_without_history_every = 5;
  plan.movements_by_date = true;
  plan.brands_interleaved = true;
  plan.brand_key_repeat_every = 3;
  plan.seed = 11;
  plan.user_name = "teste";
  TempDrive drive;
  vrx::SqliteFileAdmin admin(drive.path());
  const Result<DataSetCounts> result = generate_data_set(admin, plan);
  ASSERT_TRUE(result.ok()) << result.status().message();
  // 4 × 7 = 28 products; every 5th (5, 10, 15, 20, 25) has no history, so 23 have 2 value and 5
  // movement records each.
  EXPECT_EQ(result->products, 28u);
  EXPECT_EQ(result->products_without_history, 5u);
  EXPECT_EQ(result->value_history, 23u * 2);
  EXPECT_EQ(result->movement_history, 23u * 5);
  for (const char* name : {"TABEMAR", "PRODUTO", "HISTVAL", "HISTMOV"}) {
    SCOPED_TRACE(name);
    const VrxRun check = drive.vrx({"check", name});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }

  // In code order the brands take turns: no brand has two codes in a row.
  const std::vector<std::string> by_code = records(drive, "PRODUTO");
  ASSERT_EQ(by_code.size(), 28u);
  // With brands_interleaved the codes go round the four brands, so neighbours in code order never
  // share a brand.
  for (std::size_t p = 1; p < by_code.size(); ++p) {
    EXPECT_NE(field(by_code[p], layout::produto::pro_codimar),
              field(by_code[p - 1], layout::produto::pro_codimar));
  }

  // Key 4 still gives each brand's products together, in the order of j,
  // the helpers' codes and complements; the 3rd and 6th of each brand repeat
  // the key of the one before, and only they.
  const std::vector<std::string> by_brand = records(drive, "PRODUTO", 4);
  ASSERT_EQ(by_brand.size(), 28u);
  std::size_t repeated = 0;
  for (std::size_t p = 0; p < by_brand.size(); ++p) {
    const std::size_t b = p / 7, j = p % 7;
    SCOPED_TRACE(field(by_brand[p], layout::produto::pro_chave_marca));
    EXPECT_EQ(field(by_brand[p], layout::produto::pro_codimar), brand_code(b));
    EXPECT_EQ(field(by_brand[p], layout::produto::pro_codipro), product_code(b, j, plan));
    const std::size_t complement = brand_complement(b, j, plan);
    EXPECT_EQ(std::stoul(field(by_brand[p], layout::produto::pro_compl_marca)), complement);
    const bool repeats = j > 0 && field(by_brand[p], layout::produto::pro_chave_marca) ==
                                      field(by_brand[p - 1], layout::produto::pro_chave_marca);
    // With brand_key_repeat_every 3, j + 1 = 3 or 6 repeats, i.e. j = 2 and j = 5; 4 brands × 2
    // gives the 8 below.
    EXPECT_EQ(repeats, j == 2 || j == 5) << j;
    repeated += repeats;
  }
  EXPECT_EQ(repeated, 8u);
  EXPECT_EQ(brand_complement(0, 0, plan), 0u);
  // Worked case: j = 2, j + 1 = 3 is a multiple of 3, so it takes product 1's complement, 1 + 1 =
  // 2.
  EXPECT_EQ(brand_complement(1, 2, plan), 2u);

  // Every product's histories are under its code, by the helper.
  for (const char* name : {"HISTVAL", "HISTMOV"}) {
    SCOPED_TRACE(name);
    std::map<std::string, int> per_product;
    for (const std::string& h : records(drive, name))
      ++per_product[field(h, layout::history::codipro)];
    const int expected = std::string(name) == "HISTVAL" ? 2 : 5;
    for (std::size_t b = 0; b < 4; ++b) {
      for (std::size_t j = 0; j < 7; ++j) {
        const std::string code = product_code(b, j, plan);
        // The test reads the code's numeric value as the product's 1-based place in code order, so
        // codes that are multiples of 5 have no histories.
        const bool without = std::stoul(code) % 5 == 0;
        EXPECT_EQ(per_product[code], without ? 0 : expected) << code;
      }
    }
  }

  // Movements key 1: date, kind, document, product, agreeing with the
  // primary key; in that order the products interleave.
  const dravel::Field date{21, 8}, kind{29, 1}, product{42, 6}, key_1{21, 55};
  const std::vector<std::string> movements = records(drive, "HISTMOV", 1);
  ASSERT_EQ(movements.size(), 23u * 5);
  std::size_t product_changes = 0;
  for (std::size_t m = 0; m < movements.size(); ++m) {
    const std::string& h = movements[m];
    EXPECT_EQ(field(h, date), field(h, layout::history::compl_1));
    EXPECT_THAT(field(h, kind), ::testing::AnyOf("E", "S"));
    EXPECT_EQ(field(h, product), field(h, layout::history::codipro));
    if (m == 0) continue;
    // Records dumped by key 1 must come out in ascending key-1 bytes.
    EXPECT_LE(field(movements[m - 1], key_1), field(h, key_1));
    // 23 products each grouped together would change product only 22 times in 115 records; more
    // than 57 changes shows the products interleave by date.
    product_changes += field(h, product) != field(movements[m - 1], product);
  }
  // Grouped by product there would be 22 changes.
  EXPECT_GT(product_changes, movements.size() / 2);
}

// Histories written day by day: the same records, in date order as written.
TEST(DataGenerator, HistoriesDayByDayAreTheSameRecordsWrittenInDateOrder) {
  DataSetPlan plan;
  plan.brands = 3;
  plan.products_per_brand = 6;
  plan.value_history_per_product = 3;
  plan.movement_history_per_product = 4;
  plan.products_without_history_every = 4;
  plan.seed = 5;
  plan.user_name = "teste";
  TempDrive by_product;
  vrx::SqliteFileAdmin by_product_admin(by_product.path());
  ASSERT_TRUE(generate_data_set(by_product_admin, plan).ok());
  plan.histories_day_by_day = true;
  TempDrive by_day;
  vrx::SqliteFileAdmin by_day_admin(by_day.path());
  const Result<DataSetCounts> result = generate_data_set(by_day_admin, plan);
  ASSERT_TRUE(result.ok()) << result.status().message();
  // 3 × 6 = 18 products, every 4th (4, 8, 12, 16) without history, leaving 14 × 4 movement
  // records.
  EXPECT_EQ(result->movement_history, 14u * 4);

  for (const char* name : {"HISTVAL", "HISTMOV"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(by_day.vrx({"check", name}).exit_code, 0);
    // By key 0 both sets hold exactly the same records; only their write order differs.
    EXPECT_EQ(records(by_day, name), records(by_product, name));
    // As written: product by product, or date by date across the products.
    const auto dates_in_order = [](const std::vector<std::string>& written) {
      for (std::size_t r = 1; r < written.size(); ++r) {
        if (field(written[r], layout::history::compl_1) <
            field(written[r - 1], layout::history::compl_1)) {
          return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(dates_in_order(records(by_day, name, -1)));
    EXPECT_FALSE(dates_in_order(records(by_product, name, -1)));
    // Generated product by product, the write order is the same as key 0 order.
    EXPECT_EQ(records(by_product, name, -1), records(by_product, name));
  }
}

}  // namespace
}  // namespace vrx::tool
