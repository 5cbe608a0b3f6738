/*
 * Sets up and runs the "vrx demo" subcommand. setup_demo binds command-line options straight into
 * the DataSetPlan held in DemoOptions. run_demo copies that plan, adds terminal progress, checks
 * it with plan_problem, and asks the context for a FileAdmin. It then calls generate_data_set and
 * prints where the files went and how many records each got. Output text is converted from the
 * stored Windows-1252 to UTF-8.
 */
#include "tools/vrx/demo_command.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "data/catalogue.h"
#include "platform/files/sqlite_store.h"
#include "platform/text/cp1252.h"

namespace vrx::tool {

CLI::App* setup_demo(CLI::App& app, DemoOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "demo",
      "Create a demo data set: brands, products with value and movement histories, a "
      "parameter record and the operator's user record");
  DataSetPlan& plan = options.plan;
  sub->add_flag("--force", plan.replace_existing, "Replace the six files when they exist");
  // Only the brand count is range-checked at parse time; other limits on the plan are reported by
  // plan_problem in run_demo.
  sub->add_option("--brands", plan.brands, "Number of brands")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{0}, kMaxBrands));
  sub->add_option("--products", plan.products_per_brand, "Products per brand")
      ->capture_default_str();
  sub->add_option("--value-history", plan.value_history_per_product,
                  "Value-history records per product")
      ->capture_default_str();
  sub->add_option("--movement-history", plan.movement_history_per_product,
                  "Movement-history records per product")
      ->capture_default_str();
  sub->add_option("--without-history-every", plan.products_without_history_every,
                  "Every n-th product has no history records (0: none)")
      ->capture_default_str();
  sub->add_option("--seed", plan.seed, "Seed of the generated values")->capture_default_str();
  sub->add_flag("--movements-by-date", plan.movements_by_date,
                "Movement history's key 1 by date, kind, document, then product");
  sub->add_flag("--brands-interleaved", plan.brands_interleaved,
                "Product codes go round the brands instead of one run per brand");
  sub->add_flag("--histories-day-by-day", plan.histories_day_by_day,
                "History records written day by day (write order by date) instead of product by product");
  sub->add_option("--brand-key-repeat-every", plan.brand_key_repeat_every,
                  "Every n-th product of a brand repeats the brand key of the one before (0: none)")
      ->capture_default_str();
  return sub;
}

// Returns kExitOk, or kExitFailure after reporting through the context; the plan is copied so the
// progress callback can be added without touching options.
int run_demo(const DemoOptions& options, const CommandContext& context) {
  DataSetPlan plan = options.plan;
  if (context.err_is_terminal) {
    // The leading carriage return makes each update overwrite the previous one on the same
    // terminal line.
    plan.progress = [&](std::string_view name, std::size_t records) {
      context.err << "\rvrx: " << name << ": " << records << " records" << std::flush;
    };
  }
  // The plan is checked before any FileAdmin is requested, so an inexpressible plan writes
  // nothing.
  if (Status problem = plan_problem(plan); !problem.ok()) {
    return context.report("demo: " + problem.message(), kExitFailure);
  }
  const std::unique_ptr<FileAdmin> admin = context.admin();
  if (!admin) return kExitFailure;
  // Where the six files are: their folder under the drive, or the database.
  const StoreLocation location = context.location();
  // Computed before generating so that an already_exists failure can name the place.
  const std::string where =
      location.is_database()
          ? location.display_name()
          : map_catalogue_path(dravel::describe(dravel::FileId::paramet).catalogue_path,
                               location.drive())
                .parent_path()
                .string();
  const Result<DataSetCounts> generated = generate_data_set(*admin, plan);
  // Carriage return plus the ANSI erase-to-end-of-line sequence clears the last progress line
  // before any further message.
  if (context.err_is_terminal) context.err << "\r\x1b[K" << std::flush;
  if (!generated.ok()) {
    std::string message = generated.status().message();
    // Only the existing-file refusal gets the location and the --force hint; other failures are
    // reported as generated.
    if (generated.status().code() == Status::Code::already_exists) {
      message += " in " + where + " (--force replaces the demo files)";
    }
    return context.report(message, kExitFailure);
  }
  const DataSetCounts& c = *generated;
  std::ostream& out = context.out;
  out << "Demo data in " << where << "\n";
  out << "  TABEMAR  " << c.brands << " brands\n";
  // Up to 20 brands are listed by code and description; larger sets print just the count.
  if (c.brands <= 20) {
    for (std::size_t b = 0; b < c.brands; ++b) {
      out << "             " << brand_code(b) << "  "
          << vantrexo::cp1252_to_utf8(brand_description(b)) << "\n";
    }
  }
  out << "  PRODUTO  " << c.products << " products, " << c.products_without_history
      << " of them without histories\n";
  out << "  HISTVAL  " << c.value_history << " value-history records\n";
  out << "  HISTMOV  " << c.movement_history << " movement-history records\n";
  // Fixed text for PARAMET, matching the single record "1" that the generator writes.
  out << "  PARAMET  record \"1\"\n";
  out << "  USUARIO  user \"" << vantrexo::cp1252_to_utf8(c.user_name) << "\"\n" << std::flush;
  return kExitOk;
}

}  // namespace vrx::tool
