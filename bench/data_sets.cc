/*
 * Builds the benchmark data sets and hands out working copies of them. Each brand count and layout
 * is made once into its own folder of the build-tree cache and stamped complete, then copied fresh
 * onto a working drive per run. pristine_drive chooses how a folder is made: by generation, or,
 * for the key-order layout, by rebuilding a copy of the day-by-day set. made_once guards each
 * folder with its stamp, and copy_fresh and copy_pristine produce copies already flushed to disk.
 */
#include "bench/data_sets.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "data/catalogue.h"
#include "platform/files/sqlite_admin.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using dravel::FileId;

const char* layout_name(Layout layout) {
  switch (layout) {
    case Layout::realistic:
      return "realistic";
    case Layout::day_by_day:
      return "day_by_day";
    case Layout::day_by_day_key_order:
      return "day_by_day_key_order";
    // favourable breaks out of the switch, so it and any value outside the enum both get
    // "favourable".
    case Layout::favourable:
      break;
  }
  return "favourable";
}

vrx::tool::DataSetPlan bench_data_set(std::size_t brands, Layout layout) {
  vrx::tool::DataSetPlan data_set;
  data_set.brands = brands;
  data_set.products_per_brand = 4000;
  data_set.value_history_per_product = 10;
  data_set.movement_history_per_product = 30;
  data_set.products_without_history_every = 0;
  data_set.seed = 20261211;
  data_set.user_name = kUser;
  // Every layout except favourable spreads brands, keys movements by date and repeats brand keys
  // every 10; only the two day-by-day layouts also write histories day by day.
  const bool realistic = layout != Layout::favourable;
  data_set.movements_by_date = realistic;
  data_set.brands_interleaved = realistic;
  data_set.brand_key_repeat_every = realistic ? 10 : 0;
  data_set.histories_day_by_day =
      layout == Layout::day_by_day || layout == Layout::day_by_day_key_order;
  return data_set;
}

std::size_t records_per_brand(const vrx::tool::DataSetPlan& s) {
  // Each product is one record plus its histories: 4000 × (1 + 10 + 30) = 164,000 records per
  // brand.
  return s.products_per_brand * (1 + s.value_history_per_product + s.movement_history_per_product);
}

const fs::path& bench_cache() {
  // Built once on the first call, so the returned reference stays valid for the rest of the
  // program.
  static const fs::path folder = fs::path(VANTREXO_BINARY_DIR) / "bench-cache";
  return folder;
}

namespace {

fs::path pristine_folder(std::size_t brands, Layout layout) {
  // For example, 3 realistic brands give cascade-realistic-3x4000x10x30-v followed by the
  // generator version, so a new generator version makes a new folder rather than reusing an old
  // set.
  return bench_cache() /
         ("cascade-" + std::string(layout_name(layout)) + "-" + std::to_string(brands) +
          "x4000x10x30-v" + std::to_string(vrx::tool::kGeneratorVersion));
}

}  // namespace

// A folder of the cache, filled by `make` (which returns what went wrong, if
// anything) on first use; a half-made one (no "complete" stamp) is made again.
fs::path made_once(const fs::path& folder, const char* doing,
                   const std::function<std::string(const fs::path&)>& make) {
  // The stamp is written only after make succeeds, so an interrupted or failed build is never
  // taken as complete. Whatever is already at the folder is wiped first.
  const fs::path stamp = folder / "complete";
  if (fs::exists(stamp)) return folder;
  fs::remove_all(folder);
  std::cerr << doing << " the data set into " << folder << " (once)..." << std::endl;
  const auto t0 = Clock::now();
  if (const std::string failure = make(folder); !failure.empty()) {
    std::cerr << doing << " failed: " << failure << std::endl;
    // A failed make stops the whole program.
    std::abort();
  }
  std::ofstream(stamp) << "ok\n";
  std::cerr << "done in " << std::chrono::duration<double>(Clock::now() - t0).count() << " s"
            << std::endl;
  return folder;
}

// A fresh copy of `from` at `to`, on disk before the clock starts: otherwise
// the deletion's first flush of each file would write out the whole copy.
void copy_fresh(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive);
  ::sync();
}

namespace {

// The day-by-day set with its histories rebuilt in key order.
fs::path rebuilt_in_key_order(std::size_t brands) {
  return made_once(pristine_folder(brands, Layout::day_by_day_key_order), "rebuilding",
                   [&](const fs::path& folder) {
                     // Calling pristine_drive here first builds the day-by-day set if it is
                     // missing, so one call can fill two cache folders.
                     copy_fresh(pristine_drive(brands, Layout::day_by_day) / "VantrexoSistemica",
                                folder / "VantrexoSistemica");
                     vrx::SqliteFileAdmin admin(folder);
                     for (FileId file : {FileId::histval, FileId::histmov}) {
                       vrx::RebuildRequest request;
                       request.in_key_order = true;
                       const vrx::Result<vrx::RebuildReport> r =
                           admin.rebuild(dravel::describe(file), request);
                       // The first failing rebuild ends the loop, and its message becomes
                       // made_once's failure.
                       if (!r.ok()) return r.status().message();
                     }
                     return std::string();
                   });
}

}  // namespace

fs::path pristine_drive(std::size_t brands, Layout layout) {
  if (layout == Layout::day_by_day_key_order) return rebuilt_in_key_order(brands);
  return made_once(pristine_folder(brands, layout), "generating", [&](const fs::path& folder) {
    vrx::SqliteFileAdmin admin(folder);
    const vrx::Result<vrx::tool::DataSetCounts> r =
        vrx::tool::generate_data_set(admin, bench_data_set(brands, layout));
    return r.ok() ? std::string() : r.status().message();
  });
}

// A fresh copy of the pristine data files at `to`.
void copy_pristine(std::size_t brands, Layout layout, const fs::path& to) {
  // Only the VantrexoSistemica folder is copied, so the cache's complete stamp is left behind.
  copy_fresh(pristine_drive(brands, layout) / "VantrexoSistemica", to / "VantrexoSistemica");
}

}  // namespace bench
