// The benchmarks' generated data sets: their plans and layouts, and the cache
// under the build folder where each is made once and copied fresh per run.
#ifndef BENCH_DATA_SETS_H_
#define BENCH_DATA_SETS_H_

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "tools/vrx/data_generator.h"

namespace bench {

// The operator the benchmarks' data sets and runs are made by.
inline constexpr const char* kUser = "BENCH";

// How the records lie in the files: realistic (brands spread over the
// product codes, movements keyed by date first), the same with the histories
// written day by day (and that rebuilt in key order), or favourable (one
// brand's records together, in key order).
enum class Layout { realistic, day_by_day, day_by_day_key_order, favourable };
const char* layout_name(Layout layout);

// `brands` brands of 4,000 products with 10 value and 30 movement histories.
vrx::tool::DataSetPlan bench_data_set(std::size_t brands, Layout layout);
std::size_t records_per_brand(const vrx::tool::DataSetPlan& plan);

// The cache folder under the build folder.
const std::filesystem::path& bench_cache();

// A folder of the cache, filled by `make` (which returns what went wrong, if
// anything) on first use; a half-made one (no "complete" stamp) is made again.
std::filesystem::path made_once(const std::filesystem::path& folder, const char* doing,
                                const std::function<std::string(const std::filesystem::path&)>& make);

// A fresh copy of `from` at `to`, on disk before the clock starts: otherwise
// the deletion's first flush of each file would write out the whole copy.
void copy_fresh(const std::filesystem::path& from, const std::filesystem::path& to);

// The drive of the generated set, made once.
std::filesystem::path pristine_drive(std::size_t brands, Layout layout);
// A fresh copy of its data files on the drive `to`.
void copy_pristine(std::size_t brands, Layout layout, const std::filesystem::path& to);

}  // namespace bench

#endif  // BENCH_DATA_SETS_H_
