#include "platform/files/pg_store.h"

#include "platform/files/pg_indexed_file.h"

namespace vrx {

Result<std::unique_ptr<PgFileStore>> PgFileStore::create(std::string_view conninfo,
                                                         PgStoreOptions options) {
  Result<pg::ConnectionSettings> parsed = pg::ConnectionSettings::parse(conninfo);
  if (!parsed.ok()) return parsed.status();
  auto settings = std::make_shared<pg::StoreSettings>();
  settings->connection = std::move(parsed).value();
  settings->answer_timeout = options.answer_timeout;
  pg::SessionOptions& session = settings->session;
  session.application_name = options.application_name.empty() ? pg::default_application_name()
                                                              : options.application_name;
  session.pipeline = true;
  session.connect_timeout = options.connect_timeout;
  session.server_settings = {
      // A lock another program keeps (a table a rebuild holds, the
      // file-open lock) gives "99" after 5 s; a statement that runs on
      // gives "30" after 15 s, before the client stops waiting.
      {"lock_timeout", "5s"},
      {"statement_timeout", "15s"},
      {"idle_in_transaction_session_timeout", "60s"},
      // The statements are prepared once and run thousands of times.
      {"plan_cache_mode", "force_generic_plan"},
  };
  return std::unique_ptr<PgFileStore>(new PgFileStore(std::move(settings)));
}

OpenResult PgFileStore::open(const FileDescription& description, OpenMode mode) {
  auto file = std::make_unique<pg::PgIndexedFile>(settings_, description, mode);
  const FileStatus status = file->open();
  if (!status.ok()) return {status, nullptr};
  return {status, std::move(file)};
}

std::string PgFileStore::display_name() const { return settings_->connection.display_name(); }

}  // namespace vrx
