/*
 * Runs the vrx command end to end and checks exit codes, standard output and error text byte for
 * byte. It covers load and dump in every key order, rejected loads, command-line mistakes, help
 * and version, create, check on damaged files, rebuild and info. The produto, tabemar and histmov
 * builders make fixed-length records with chosen keys over filler bytes. in_key_order computes the
 * order a key's dump should give, so expected output can be compared directly. Suites derived from
 * VrxOn run on both backends; the others use TempDrive, whose files the tests also read, cut and
 * overwrite directly.
 */
#include "tools/vrx/vrx.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "platform/files/engine_test_support.h"
#include "tools/vrx/vrx_testing.h"

namespace vrx::tool {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TempDrive;
using testing::TestPlace;
using testing::VrxRun;
using vrx::testing::Backend;

// Overwrites bytes of `record` from `offset`, keeping its length.
void put(std::string& record, std::size_t offset, std::string_view bytes) {
  // std::copy never grows the string, so offset plus bytes.size() must stay within the record. For
  // example, put(r, 88, a 9-byte brand key) overwrites r[88] to r[96].
  std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A PRODUTO record whose bytes run through all 256 values, with its primary
// key and brand key (alternate key 4) set.

std::string produto(std::string_view primary, std::string_view brand_key, int seed) {
  // The filler byte is (i * 7 + seed * 13) mod 256; with seed 1, byte 0 is 13 and byte 1 is 20.
  // Because 7 is odd, any 256 consecutive bytes take every value from 0x00 to 0xFF, so load and
  // dump must carry all of them through unchanged.
  std::string r(dravel::find_file("PRODUTO")->record_length, '\0');
  for (std::size_t i = 0; i < r.size(); ++i) {
    r[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 13) & 0xFF);
  }
  // The tests pass 6-byte primary keys and 9-byte brand keys. The brand key at 88 is what dump
  // --key 4 sorts by, as the check in the first test shows.
  put(r, 0, primary);
  put(r, 42, "L\xE2mpada S\xE3o Jo\xE3o");
  put(r, 88, brand_key);
  return r;
}

// The record is 31 bytes: a 3-byte code at 0 and the description from 3, padded with spaces. A
// description longer than 28 bytes would run past the end.
std::string tabemar(std::string_view code, std::string_view description) {
  std::string r(31, ' ');
  put(r, 0, code);
  put(r, 3, description);
  return r;
}

std::string concat(const std::vector<std::string>& records) {
  std::string all;
  for (const std::string& r : records) all += r;
  return all;
}

// Records in the order of the key at [offset, offset + length); equal keys
// keep their order (write order).
std::string in_key_order(std::vector<std::string> records, std::size_t offset, std::size_t length) {
  // string_view comparison goes through char_traits<char>, which compares bytes as unsigned char.
  // So a key starting 0x80 sorts after one starting '0', matching the order the dump test expects.
  std::stable_sort(records.begin(), records.end(), [&](const std::string& a, const std::string& b) {
    return std::string_view(a).substr(offset, length) < std::string_view(b).substr(offset, length);
  });
  return concat(records);
}

// The commands that work alike on both backends.
class VrxOn : public ::testing::TestWithParam<Backend> {
 protected:
  // Every test of these suites first requires the backend it was instantiated for.
  void SetUp() override { VRX_REQUIRE_BACKEND(GetParam()); }
};
// Empty subclasses give each group its own suite name while sharing the backend parameter and its
// SetUp.
class VrxLoadDump : public VrxOn {};
class VrxCreate : public VrxOn {};
VRX_INSTANTIATE_FOR_BOTH_BACKENDS(VrxLoadDump);
VRX_INSTANTIATE_FOR_BOTH_BACKENDS(VrxCreate);

TEST_P(VrxLoadDump, DumpLoadDumpIsTheIdentityInEveryKeyOrder) {
  // The primary keys sit at both ends of the byte range and in between. The first and third
  // records share a brand key, so the key-4 dump must keep them in write order.
  const std::vector<std::string> records = {
      produto("000200", "B01000001", 1),
      produto(std::string("\0\0\0\0\0\x01", 6), "A01000000", 2),
      produto("\xFF\xFF\xFF\xFF\xFF\xFF", "B01000001", 3),  // same brand key as the first
      produto("000100", std::string(9, '\0'), 4),
      produto("\x80"
              "00000",
              "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 5),
  };
  TestPlace drive(GetParam());
  // The second argument is standard input: the records go in as one concatenated stream with no
  // separators.
  const VrxRun load = drive.vrx({"load", "PRODUTO"}, concat(records));
  ASSERT_EQ(load.exit_code, 0) << load.err;
  EXPECT_EQ(load.err, "");

  const VrxRun dump = drive.vrx({"dump", "PRODUTO"});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  EXPECT_EQ(dump.out, in_key_order(records, 0, 6));  // unsigned byte order: 0x00 < '0' < 0x80
  const VrxRun by_brand = drive.vrx({"dump", "PRODUTO", "--key", "4"});
  ASSERT_EQ(by_brand.exit_code, 0) << by_brand.err;
  EXPECT_EQ(by_brand.out, in_key_order(records, 88, 9));
  // --write-order returns the records exactly as they were loaded, whatever their keys.
  EXPECT_EQ(drive.vrx({"dump", "PRODUTO", "--write-order"}).out, concat(records));

  // Into an empty file, this time from a FILE argument.
  TestPlace second(GetParam());
  // The dump is written to a file and loaded into a fresh place. This checks that a FILE argument
  // works like standard input, and that dump output is itself valid load input.
  TempDrive folder;
  const std::filesystem::path unload = folder.path() / "produto.unl";
  std::ofstream(unload, std::ios::binary) << dump.out;
  ASSERT_EQ(second.vrx({"load", "PRODUTO", unload.string()}).exit_code, 0);
  EXPECT_EQ(second.vrx({"dump", "PRODUTO"}).out, dump.out);
}

// in_file is loaded first, and input is the load that must fail. record_number is the 1-based
// input record the error must name: in the first case the third record is cut to 10 bytes, so "3".
struct RejectedLoad {
  const char* what;
  std::vector<std::string> in_file;
  std::string input;
  const char* record_number;
};

TEST_P(VrxLoadDump, RejectedLoadNamesTheRecordAndChangesNothing) {
  // The duplicates are caught both against records already in the file and within the same input.
  // For example, "Beta" twice as a description must fail on record 2, because the description is a
  // unique alternate key here.
  const std::vector<RejectedLoad> cases = {
      {"short final record",
       {tabemar("A01", "Alfa")},
       tabemar("B01", "Beta") + tabemar("C01", "Gama") + tabemar("D01", "Del").substr(0, 10),
       "3"},
      {"primary key twice in the input",
       {tabemar("A01", "Alfa")},
       tabemar("B01", "Beta") + tabemar("C01", "Gama") + tabemar("B01", "Delta"),
       "3"},
      {"primary key already in the file",
       {tabemar("A01", "Alfa")},
       tabemar("B01", "Beta") + tabemar("A01", "Outra"),
       "2"},
      {"unique alternate key already in the file",
       {tabemar("A01", "El\xE9trica Paran\xE1")},
       tabemar("B01", "Beta") + tabemar("C01", "El\xE9trica Paran\xE1"),
       "2"},
      {"unique alternate key twice in the input",
       {tabemar("A01", "Alfa")},
       tabemar("B01", "Beta") + tabemar("C01", "Beta"),
       "2"},
  };
  for (const RejectedLoad& c : cases) {
    SCOPED_TRACE(c.what);
    TestPlace drive(GetParam());
    // Each case gets its own place, so a load that wrongly succeeded in one case cannot change the
    // starting file of the next.
    ASSERT_EQ(drive.vrx({"load", "TABEMAR"}, concat(c.in_file)).exit_code, 0);
    const std::string before = drive.vrx({"dump", "TABEMAR"}).out;

    const VrxRun load = drive.vrx({"load", "TABEMAR"}, c.input);
    EXPECT_EQ(load.exit_code, 1);
    EXPECT_THAT(load.err, StartsWith("vrx: TABEMAR: "));
    // The word boundaries keep "2" from matching inside another number, such as 12 or 23,
    // somewhere in the message.
    EXPECT_TRUE(
        std::regex_search(load.err, std::regex(std::string("\\b") + c.record_number + "\\b")))
        << load.err;
    // The file must equal the earlier dump even though the input's first records were valid. So a
    // rejected load writes none of its records, and the file still checks as sound.
    EXPECT_EQ(drive.vrx({"dump", "TABEMAR"}).out, before);
    EXPECT_EQ(drive.vrx({"check", "TABEMAR"}).exit_code, 0);
  }
}

// Every mistake exits 2, writes nothing to standard output and leaves the drive empty.
TEST(VrxUsage, MistakesOnTheCommandLineExitTwoWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Most cases fix only the message's start. The 20-digit key is too large for any 64-bit integer,
  // yet it must still be reported as "no key" rather than fail some other way.
  const std::vector<Case> cases = {
      {{}, "vrx: "},
      {{"frobnicate"}, "vrx: "},
      {{"dump", "NOPE"},
       "vrx: NOPE: unknown file name; valid names: PARAMET, USUARIO, TABEMAR, PRODUTO, HISTMOV, "
       "HISTVAL\n"},
      {{"dump", "produto"}, "vrx: produto: unknown file name"},
      {{"dump", "PRODUTO", "--key", "5"}, "vrx: PRODUTO: no key 5; the keys are 0 to 4\n"},
      {{"dump", "TABEMAR", "--key", "x"}, "vrx: TABEMAR: no key x; the keys are 0 to 1\n"},
      {{"dump", "TABEMAR", "--key", "-1"}, "vrx: TABEMAR: no key -1; the keys are 0 to 1\n"},
      {{"dump", "TABEMAR", "--key", "18446744073709551616"}, "vrx: TABEMAR: no key 1844"},
      {{"dump"}, "vrx: "},
      {{"load"}, "vrx: "},
      {{"check"}, "vrx: "},
      {{"create"}, "vrx: create: give either a file NAME or --all\n"},
      {{"create", "PRODUTO", "--all"}, "vrx: create: give either a file NAME or --all\n"},
      {{"lock", "PRODUTO"}, "vrx: "},
      {{"lock", "PRODUTO", "1234567"}, "vrx: PRODUTO: key \"1234567\" is longer than"},
      {{"lock", "TABEMAR", "\xE4\xB8\xAD"}, "vrx: TABEMAR: key"},
      {{"lock", "HISTXXX", "1"}, "vrx: HISTXXX: unknown file name"},
      {{"rebuild"}, "vrx: "},
      {{"info"}, "vrx: "},
      {{"info", "HISTXXX"}, "vrx: HISTXXX: unknown file name"},
      {{"rebuild", "HISTXXX"}, "vrx: HISTXXX: unknown file name"},
      {{"rebuild", "HISTMOV", "--page-size", "1000"},
       "vrx: HISTMOV: page size 1000 is not a power of two from 512 to 65536\n"},
      {{"rebuild", "HISTMOV", "--page-size", "256"}, "vrx: HISTMOV: page size 256 is not"},
      {{"rebuild", "HISTMOV", "--page-size", "131072"}, "vrx: HISTMOV: page size 131072 is not"},
      {{"rebuild", "HISTMOV", "--page-size", "0"}, "vrx: HISTMOV: page size 0 is not"},
      {{"rebuild", "HISTMOV", "--page-size", "-1024"}, "vrx: "},
      {{"rebuild", "HISTMOV", "--page-size", "4k"}, "vrx: HISTMOV: page size 4k is not"},
      {{"--database", "host=127.0.0.1 port=1 dbname=x", "create", "--all"},
       "vrx: --drive excludes --database"},
  };
  // One drive serves all cases, so the is_empty check at the end proves that no mistaken command
  // created a file or folder.
  TempDrive drive;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const VrxRun r = drive.vrx(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, StartsWith(c.message));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(drive.path()));
}

TEST(VrxUsage, HelpOnEveryLevel) {
  // The lock case uses the short -h form, so both spellings of the help flag are covered.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"vrx", "--help"},
                                               {"vrx", "load", "--help"},
                                               {"vrx", "dump", "--help"},
                                               {"vrx", "lock", "-h"},
                                               {"vrx", "rebuild", "--help"},
                                               {"vrx", "demo", "--help"}}) {
    const VrxRun r = TempDrive::run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, HasSubstr("Usage"));
    EXPECT_EQ(r.err, "");
  }
  EXPECT_THAT(TempDrive::run({"vrx", "dump", "--help"}).out, HasSubstr("--key"));
  EXPECT_THAT(TempDrive::run({"vrx", "--help"}).out, HasSubstr("--database"));
}

// The version flag is handled during parse, so it succeeds although require_subcommand(1) would
// otherwise reject a call with no subcommand.
TEST(VrxUsage, VersionWithoutASubcommand) {
  const VrxRun r = TempDrive::run({"vrx", "--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "vrx " VANTREXO_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

TEST_P(VrxCreate, CreatesEmptyFilesAndNeverOverwrites) {
  TestPlace drive(GetParam());
  ASSERT_EQ(drive.vrx({"load", "TABEMAR"}, tabemar("A01", "Alfa")).exit_code, 0);
  const std::string before = drive.vrx({"dump", "TABEMAR", "--write-order"}).out;
  // The SQLite file is not even written to.
  const bool sqlite = GetParam() == Backend::sqlite;
  const std::filesystem::path file =
      sqlite
          ? map_catalogue_path(dravel::find_file("TABEMAR")->catalogue_path, drive.files().drive())
          : std::filesystem::path();
  const std::string bytes = sqlite ? testing::read_bytes(file) : std::string();

  // create --all reports TABEMAR and exits 1 but still creates every other file, as the loop below
  // shows: each one checks as sound and dumps empty.
  const VrxRun all = drive.vrx({"create", "--all"});
  EXPECT_EQ(all.exit_code, 1);  // TABEMAR exists
  EXPECT_THAT(all.err, StartsWith("vrx: TABEMAR: "));
  EXPECT_EQ(drive.vrx({"dump", "TABEMAR", "--write-order"}).out, before);
  if (sqlite) {
    EXPECT_EQ(testing::read_bytes(file), bytes);
  }
  for (const FileDescription& d : dravel::catalogue()) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(drive.vrx({"check", d.name}).exit_code, 0);
    if (d.name != "TABEMAR") {
      EXPECT_EQ(drive.vrx({"dump", d.name}).out, "");
    }
  }
  // A single NAME that exists fails the same way.
  const VrxRun again = drive.vrx({"create", "PRODUTO"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, StartsWith("vrx: PRODUTO: "));
}

TEST(VrxCheck, PassesOnALoadedFileAndReportsDamage) {
  // Each code is 100000 + i, so the 400 primary keys are six digits, unique and already in order.
  std::vector<std::string> records;
  for (int i = 0; i < 400; ++i) {
    std::string code = std::to_string(100000 + i);
    records.push_back(produto(code, "A01" + code, i));
  }
  struct Damage {
    const char* what;
    const char* name;
    void (*apply)(const TempDrive&);
  };
  const std::vector<Damage> damages = {
      {"a page in the middle overwritten", "PRODUTO",
       [](const TempDrive& d) {
         std::string bytes = testing::read_bytes(d.file("PRODUTO"));
         // The file must be larger than four 4096-byte blocks so that the block chosen below is
         // not the first one.
         ASSERT_GT(bytes.size(), 16384u);
         // Rounds half the size down to a 4096 boundary, then overwrites that block with 0xA5. For
         // example, a 40000-byte file gives 20000 / 4096 * 4096 = 16384.
         const std::size_t middle = bytes.size() / 2 / 4096 * 4096;
         std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(middle), 4096, '\xA5');
         std::ofstream(d.file("PRODUTO"), std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"cut to half its length", "PRODUTO",
       [](const TempDrive& d) {
         std::filesystem::resize_file(d.file("PRODUTO"),
                                      std::filesystem::file_size(d.file("PRODUTO")) / 2);
       }},
      {"another file's database in its place", "HISTVAL",
       [](const TempDrive& d) {
         // HISTVAL is never loaded, so its folder may not exist yet. TABEMAR's file copied there
         // is a database of the wrong file.
         std::filesystem::create_directories(d.file("HISTVAL").parent_path());
         std::filesystem::copy_file(d.file("TABEMAR"), d.file("HISTVAL"));
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    TempDrive drive;
    ASSERT_EQ(drive.vrx({"load", "PRODUTO"}, concat(records)).exit_code, 0);
    // TABEMAR is loaded so that the HISTVAL damage has a file to copy.
    ASSERT_EQ(drive.vrx({"load", "TABEMAR"}, tabemar("A01", "Alfa")).exit_code, 0);
    const VrxRun sound = drive.vrx({"check", "PRODUTO"});
    EXPECT_EQ(sound.exit_code, 0) << sound.err;
    EXPECT_EQ(sound.err, "");

    damage.apply(drive);
    const VrxRun damaged = drive.vrx({"check", damage.name});
    EXPECT_EQ(damaged.exit_code, 1);
    // The first line is asserted, and then every line must carry the file's prefix, not only the
    // first.
    ASSERT_THAT(damaged.err, StartsWith(std::string("vrx: ") + damage.name + ": "));
    std::istringstream lines(damaged.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_THAT(line, StartsWith(std::string("vrx: ") + damage.name + ": "));
    }
  }
  TempDrive empty;
  EXPECT_THAT(empty.vrx({"check", "PRODUTO"}).err, StartsWith("vrx: PRODUTO: no file at "));
}

// A movement history record: primary key (0, 21), key 1 (21, 55) with
// duplicates.
std::string histmov(int number, int product) {
  // The filler is (i * 31 + number) mod 256. Since 31 is odd, any 256 consecutive bytes again take
  // every byte value.
  std::string r(dravel::find_file("HISTMOV")->record_length, '\0');
  for (std::size_t i = 0; i < r.size(); ++i) {
    r[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(number)) & 0xFF);
  }
  char key[32];
  // Product 7 and number 42 give "000007000000000000042", 21 characters. The char array converts
  // to a string_view that stops at the terminating zero, so only those 21 bytes are written.
  // Larger values would widen the key.
  std::snprintf(key, sizeof key, "%06d%015d", product, number);
  put(r, 0, key);
  std::snprintf(key, sizeof key, "%06d", product);
  // Key 1 is the 6-digit product followed by 49 spaces, 55 bytes in all. Every movement of one
  // product shares key 1, and they differ only in the primary key.
  put(r, 21, std::string(key) + std::string(49, ' '));
  return r;
}

TEST(VrxRebuild, RepacksAtAnotherPageSizeKeepingEveryRecordInEveryKeyOrder) {
  std::vector<std::string> records;
  // Because 7 and 2000 share no factor, (i * 7) % 2000 takes each number from 0 to 1999 once, so
  // primary keys are unique but written out of order. i % 50 gives 40 movements to each product.
  for (int i = 0; i < 2000; ++i) records.push_back(histmov((i * 7) % 2000, i % 50));
  TempDrive drive;
  ASSERT_EQ(drive.vrx({"load", "HISTMOV"}, concat(records)).exit_code, 0);
  const std::string by_primary = drive.vrx({"dump", "HISTMOV"}).out;
  const std::string by_product = drive.vrx({"dump", "HISTMOV", "--key", "1"}).out;
  // Key 1 has duplicates, and the stable sort keeps them in write order, so the key-1 dump must
  // list each product's movements as they were loaded.
  ASSERT_EQ(by_product, in_key_order(records, 21, 55));

  const VrxRun rebuilt = drive.vrx({"rebuild", "HISTMOV", "--page-size", "1024"});
  EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
  EXPECT_EQ(rebuilt.err, "");
  // A new file has the catalogue's page size.
  const std::string made_with = std::to_string(dravel::find_file("HISTMOV")->page_size);
  EXPECT_TRUE(
      std::regex_match(rebuilt.out, std::regex("HISTMOV: 2000 records; page size " + made_with +
                                               " -> 1024; [0-9]+ -> [0-9]+ bytes\n")))
      << rebuilt.out;
  // The rebuild must reproduce both key orders byte for byte.
  EXPECT_EQ(drive.vrx({"dump", "HISTMOV"}).out, by_primary);
  EXPECT_EQ(drive.vrx({"dump", "HISTMOV", "--key", "1"}).out, by_product);
  const VrxRun check = drive.vrx({"check", "HISTMOV"});
  EXPECT_EQ(check.exit_code, 0) << check.err;

  TempDrive empty;
  // A rebuild with nothing to rebuild fails without creating the file or its folder.
  const VrxRun none = empty.vrx({"rebuild", "HISTMOV"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_THAT(none.err, StartsWith("vrx: HISTMOV: no file at "));
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

TEST(VrxInfo, CountsTheRecordsApartFromTheOneBeforeThemInKeyOrder) {
  // 30 movements of 50 products, written product by product, then day by
  // day (each day's movement of every product).
  std::vector<std::string> by_product, by_day;
  // The primary key is product then number. Written product by product, each record follows its
  // key predecessor in write order; written day by day, the next number of the same product comes
  // 50 records later.
  for (int product = 0; product < 50; ++product) {
    for (int number = 0; number < 30; ++number) by_product.push_back(histmov(number, product));
  }
  for (int number = 0; number < 30; ++number) {
    for (int product = 0; product < 50; ++product) by_day.push_back(histmov(number, product));
  }
  // This is integer division of the page size by the 311-byte record length, as printed in the
  // info line.
  const std::string per_page = std::to_string(dravel::find_file("HISTMOV")->page_size /
                                              dravel::find_file("HISTMOV")->record_length);
  const auto apart_line = [&](const std::string& apart) {
    return std::regex("HISTMOV: in primary-key order, " + apart +
                      " lie apart from the one before them \\(" + per_page +
                      " records a page\\)\n");
  };

  TempDrive together;
  ASSERT_EQ(together.vrx({"load", "HISTMOV"}, concat(by_product)).exit_code, 0);
  const VrxRun info = together.vrx({"info", "HISTMOV"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_EQ(info.err, "");
  std::istringstream lines(info.out);
  std::string line;
  std::getline(lines, line);
  // 50 products × 30 movements = 1500 records.
  EXPECT_EQ(line, "HISTMOV: 1500 records of 311 bytes, 2 key(s)");
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(
      line, std::regex("HISTMOV: [0-9]+ pages of [0-9]+ bytes, 0 free; log [0-9]+ bytes")))
      << line;
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line + "\n", apart_line("0 records \\(0\\.0%\\)"))) << line;
  // A fourth line would be rebuild advice, which is given only when records lie apart.
  EXPECT_FALSE(std::getline(lines, line)) << "no rebuild advised: " << line;

  TempDrive apart;
  ASSERT_EQ(apart.vrx({"load", "HISTMOV"}, concat(by_day)).exit_code, 0);
  const VrxRun scattered = apart.vrx({"info", "HISTMOV"});
  ASSERT_EQ(scattered.exit_code, 0) << scattered.err;
  // All records but the first, which has none before it, are apart: 1499 / 1500 = 99.93%, printed
  // as 99.9%.
  EXPECT_THAT(scattered.out, HasSubstr("in primary-key order, 1499 records (99.9%) lie apart"));
  EXPECT_THAT(scattered.out,
              HasSubstr("HISTMOV: `vrx rebuild HISTMOV --key-order` can put a key's records "
                        "together again\n"));
  // A --key-order rebuild rewrites the records in primary-key order, so none lie apart afterwards.
  ASSERT_EQ(apart.vrx({"rebuild", "HISTMOV", "--key-order"}).exit_code, 0);
  EXPECT_THAT(apart.vrx({"info", "HISTMOV"}).out,
              HasSubstr("in primary-key order, 0 records (0.0%) lie apart"));

  // At a page size other than new files get, the rebuild that restores it
  // is advised.
  ASSERT_EQ(together.vrx({"rebuild", "HISTMOV", "--page-size", "4096"}).exit_code, 0);
  const std::string made_with = std::to_string(dravel::find_file("HISTMOV")->page_size);
  EXPECT_THAT(together.vrx({"info", "HISTMOV"}).out,
              HasSubstr("HISTMOV: new files get " + made_with +
                        "-byte pages; `vrx rebuild HISTMOV` gives this one the same\n"));
  ASSERT_EQ(together.vrx({"rebuild", "HISTMOV"}).exit_code, 0);
  EXPECT_THAT(together.vrx({"info", "HISTMOV"}).out, Not(HasSubstr("new files get")));
  // Where the catalogue names no page size, a rebuild keeps the file's: no
  // advice.
  ASSERT_EQ(together.vrx({"load", "TABEMAR"}, tabemar("A01", "Alfa")).exit_code, 0);
  ASSERT_EQ(together.vrx({"rebuild", "TABEMAR", "--page-size", "1024"}).exit_code, 0);
  EXPECT_THAT(together.vrx({"info", "TABEMAR"}).out, Not(HasSubstr("new files get")));

  // info on a missing file writes nothing to standard output and exits 1.
  TempDrive empty;
  const VrxRun none = empty.vrx({"info", "HISTMOV"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_THAT(none.err, StartsWith("vrx: HISTMOV: no file at "));
  EXPECT_EQ(none.out, "");
}

// Another program's read transaction (the sqlite3 shell, in a process of its
// own) while a program deletes: the log's pages wait to be copied back, and
// vrx info says that a reader holds the log, until the reader ends.
TEST(VrxInfo, SaysWhenAReaderInAnotherProgramHoldsTheLog) {
  std::vector<std::string> records;
  for (int product = 0; product < 20; ++product) records.push_back(histmov(0, product));
  TempDrive drive;
  ASSERT_EQ(drive.vrx({"load", "HISTMOV"}, concat(records)).exit_code, 0);
  vrx::testing::ShellReader reader(drive.file("HISTMOV"));
  // The reader runs in its own sqlite3 process. Without that tool the situation cannot be created,
  // so the test is skipped.
  if (!reader.reading()) GTEST_SKIP() << "no sqlite3 shell (make deps installs it)";
  {
    // The scope closes the file before vrx info runs, so the log state comes from the deletions
    // and the outside reader alone.
    OpenResult deleting =
        SqliteFileStore(drive.path()).open(*dravel::find_file("HISTMOV"), OpenMode::input_output);
    ASSERT_TRUE(deleting.status.ok());
    for (int product = 0; product < 5; ++product) {
      ASSERT_TRUE(deleting.file->remove(records[static_cast<std::size_t>(product)]).ok());
      // Each removal is its own commit. While the reader's transaction is open, the log's pages
      // cannot all be copied back, so both counts in the log line must be nonzero.
      ASSERT_TRUE(deleting.file->commit().ok());
    }
    ASSERT_TRUE(deleting.file->close().ok());
  }
  const std::string held =
      "HISTMOV: another program's read transaction holds the log, which grows until that "
      "reader ends\n";
  const VrxRun beside = drive.vrx({"info", "HISTMOV"});
  ASSERT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_TRUE(std::regex_search(beside.out, std::regex("; log [1-9][0-9]* bytes, [1-9][0-9]* of "
                                                       "its pages not yet copied back\n")))
      << beside.out;
  EXPECT_THAT(beside.out, HasSubstr(held));
  // 20 loaded minus 5 removed leaves 15 records.
  EXPECT_THAT(beside.out, HasSubstr("HISTMOV: 15 records"));

  // Once the reader has ended, the held-log message must no longer appear.
  reader.end();
  EXPECT_THAT(drive.vrx({"info", "HISTMOV"}).out, Not(HasSubstr(held)));
}

}  // namespace
}  // namespace vrx::tool
