// Generated data sets of the six files, for the demo and for benchmarks.
//
// A data set has `brands` brands, each with `products_per_brand` products,
// and each product (except every n-th, when asked) has its value-history and
// movement-history records. Everything is derived from the plan and its
// seed: the same plan gives the same bytes. Records are streamed into the
// store's load (FileAdmin, either backend) in chunks, one transaction per
// file, so memory stays small whatever the size of the set.
//
// Codes, so that callers can find what was generated:
// - brand b (from 0) has the code brand_code(b): a letter and two digits,
//   ascending with b ("A01", "A02", ..., "A99", "B00", ...);
// - product j (from 0) of brand b has the code product_code(b, j, plan), six
//   digits, unique, and ascending with j within a brand. By default a brand's
//   products have one run of codes, brand after brand; with
//   `brands_interleaved` the codes go round the brands (brand 0's first
//   product, brand 1's first, ..., brand 0's second, ...), so that one
//   brand's products and their histories lie scattered over the primary keys;
// - the PRO-COMPL-MARCA of that product is brand_complement(b, j, plan): j + 1,
//   except that the very first product of the set (brand 0, product 0) has
//   "000000" and, with `brand_key_repeat_every` n, product j with j + 1 a
//   multiple of n repeats the complement of product j - 1 (two products with
//   the same brand key);
// - the history keys of a product are its code followed by fifteen digits,
//   unique and ascending in generation order.
//
// Not thread-safe for one store; distinct stores may be generated at once.
#ifndef TOOLS_VRX_DATA_GENERATOR_H_
#define TOOLS_VRX_DATA_GENERATOR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files/file_admin.h"
#include "platform/files/result.h"

namespace vrx::tool {

// Changes whenever the same plan would give other bytes, so that caches of
// generated data sets can tell a stale set from a current one.
inline constexpr int kGeneratorVersion = 4;

struct DataSetPlan {
  std::size_t brands = 12;
  std::size_t products_per_brand = 8;
  std::size_t value_history_per_product = 4;     // HISTVAL records
  std::size_t movement_history_per_product = 6;  // HISTMOV records
  // Product p (counted from 1 over the whole set, in code order) has no
  // history records when p is a multiple of this; 0: every product has them.
  std::size_t products_without_history_every = 0;
  // The layout of the files. All off, the favourable one: a product's
  // movements together in HISTMOV's key 1 (product, date, kind, document),
  // a brand's products in one run of codes, no repeated brand key. A shop's
  // files after years of use look more like all three on:
  // - HISTMOV's key 1 is (date, kind, document, product), as kept for period
  //   reports: a product's movements are scattered over that whole index;
  bool movements_by_date = false;
  // - the product codes go round the brands (see product_code);
  bool brands_interleaved = false;
  // - every n-th product of a brand has the brand key (PRO-CODIMAR +
  //   PRO-COMPL-MARCA) of the one before it; 0: no two products share one.
  std::size_t brand_key_repeat_every = 0;
  // - the history records were written day by day, as the shop's other
  //   programs add them: the same records, but in the files' write order
  //   (which the records' places in the file follow) a product's history
  //   records lie far apart, among every other product's of the same days.
  bool histories_day_by_day = false;
  std::uint64_t seed = 1;
  // The USUARIO record's user name (Windows-1252); empty: the operator's.
  std::string user_name;
  // Replace files that exist already (all six are removed before anything is
  // written); otherwise an existing file is a failure and nothing is written.
  bool replace_existing = false;
  // Called now and then with the file being loaded and its records so far.
  std::function<void(std::string_view name, std::size_t records)> progress;
};

struct DataSetCounts {
  std::size_t brands = 0;
  std::size_t products = 0;
  std::size_t products_without_history = 0;
  std::size_t value_history = 0;
  std::size_t movement_history = 0;
  std::string user_name;  // as stored, Windows-1252, without the filling spaces
};

// The largest set the codes can express.
inline constexpr std::size_t kMaxBrands = 2599;
inline constexpr std::size_t kMaxProducts = 999999;

std::string brand_code(std::size_t brand);
std::string product_code(std::size_t brand, std::size_t product, const DataSetPlan& plan);
// PRO-COMPL-MARCA of product j of brand b, as a number (see above).
std::size_t brand_complement(std::size_t brand, std::size_t product, const DataSetPlan& plan);
// The brand description (Windows-1252, at most 25 characters), unique per brand.
std::string brand_description(std::size_t brand);

// The demo set: a dozen brands of eight products, every fifth product
// without histories.
DataSetPlan demo_plan();

// Why the codes cannot express the plan (invalid_argument); ok when they can.
Status plan_problem(const DataSetPlan& plan);

// Writes PARAMET, USUARIO, TABEMAR, PRODUTO, HISTVAL and HISTMOV through
// `admin`. A failure's message begins with the logical name of the file it
// concerns ("PRODUTO: ..."), but for the plan's own problems.
Result<DataSetCounts> generate_data_set(FileAdmin& admin, const DataSetPlan& plan);

}  // namespace vrx::tool

#endif  // TOOLS_VRX_DATA_GENERATOR_H_
