/*
 * Checks `read_brands` against drives built by the test support: the order in which it lists
 * brands, that another program's record lock leaves the list whole, that an empty table gives no
 * message, and the status each kind of broken or missing table reports. Each case builds its own
 * `BrandDrive`, so no table is shared between cases.
 */
#include "modules/quervilos/brand_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "modules/quervilos/test_support.h"

namespace quervilos {
namespace {

using testing::BrandDrive;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::sample_brands;

std::vector<std::string> codes(const BrandList& list) {
  std::vector<std::string> c;
  for (const Brand& b : list.brands) c.push_back(b.code);
  return c;
}

TEST(ReadBrands, EveryBrandInTheOrderOfItsDescriptionsBytes) {
  BrandDrive drive(sample_brands());
  const BrandList list = read_brands(drive.store());
  EXPECT_EQ(list.message, "");
  // The codes come in the byte order of their descriptions, not of the codes, which is what
  // reading along alternate key 1 gives.
  EXPECT_THAT(codes(list), ElementsAre("C07", "X01", "A02", "A01", "Z99", "B10"));
  ASSERT_EQ(list.brands.size(), 6u);
  // The description as the file holds it (Windows-1252), without its spaces.
  EXPECT_EQ(list.brands[2].description, vantrexo::utf8_to_cp1252("AÇOS ÁGUIA").value());
}

TEST(ReadBrands, ABrandAnotherProgramHoldsLockedIsListedAllTheSame) {
  BrandDrive drive(sample_brands());
  // Holding the first, a middle and the last record checks that a lock stops neither the start of
  // the read, nor its course, nor its end.
  for (const char* code : {"C07", "A02", "B10"}) {  // first, middle, last in the list
    testing::LockingProgram other(drive.path(), code);
    ASSERT_TRUE(other.holds_lock()) << code;
    // It really holds it: a read that tests locks is refused.
    vrx::OpenResult probe =
        vrx::SqliteFileStore(drive.path()).open(tabemar_description(), vrx::OpenMode::input);
    ASSERT_TRUE(probe.status.ok());
    std::string record = testing::tabemar_record(code, "");
    // Status 99 from a plain read shows the lock is in force, so the list below passing really
    // reads past it.
    EXPECT_EQ(probe.file->read(record).code(), "99") << code;
    const BrandList list = read_brands(drive.store());
    EXPECT_EQ(list.message, "") << code;
    EXPECT_THAT(codes(list), ElementsAre("C07", "X01", "A02", "A01", "Z99", "B10")) << code;
  }
}

TEST(ReadBrands, AnEmptyTableIsAnEmptyListWithoutAMessage) {
  BrandDrive drive(std::vector<std::pair<std::string, std::string>>{});
  const BrandList list = read_brands(drive.store());
  EXPECT_TRUE(list.brands.empty());
  EXPECT_EQ(list.message, "");
}

TEST(ReadBrands, AMissingOrBadTableGivesItsStatusAndNoBrands) {
  struct Case {
    const char* what;
    std::string bytes;  // written as TABEMAR; none for a missing file
    bool write;
    std::string status;
  };
  // A missing file reports 35; a file of zero length and one of 4096 repeated bytes both report
  // 30.
  const Case cases[] = {
      {"missing", "", false, "status 35"},
      {"zero length", "", true, "status 30"},
      {"random bytes", std::string(4096, '\x5a'), true, "status 30"},
  };
  for (const Case& c : cases) {
    BrandDrive drive;
    if (c.write) {
      std::filesystem::create_directories(drive.tabemar_path().parent_path());
      std::ofstream(drive.tabemar_path(), std::ios::binary) << c.bytes;
    }
    const BrandList list = read_brands(drive.store());
    EXPECT_TRUE(list.brands.empty()) << c.what;
    EXPECT_THAT(list.message, HasSubstr("TABEMAR")) << c.what;
    EXPECT_THAT(list.message, HasSubstr(c.status)) << c.what;
  }
  // A table of another layout (the records of another file).
  BrandDrive other;
  vrx::FileDescription wrong = tabemar_description();
  // Records of 40 bytes against the expected 31 make the table incompatible, which
  // `status_message` words with status 39.
  wrong.record_length = 40;
  vrx::SqliteFileAdmin admin(other.path());
  ASSERT_TRUE(vrx::testing::load(admin, wrong, {std::string(40, 'A')}).ok());
  EXPECT_THAT(read_brands(other.store()).message, HasSubstr("status 39"));
}

}  // namespace
}  // namespace quervilos
