#include "bench/isam_reference.h"

#include <db.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/cascade_support.h"
#include "data/catalogue.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using dravel::FileId;

constexpr std::uint32_t kPageSize = 4096;
// Pages are written in key order at conversion: a cache of a few dozen
// pages would do; this one keeps the upper levels of every tree.
constexpr std::uint32_t kConversionCacheBytes = 64u << 20;

// The logged reference: its log buffer, the log written since the last
// checkpoint that makes the next one (as our engine's checkpoints begin once
// its log holds 16 MB), and its commit groups (as our engine's).
constexpr std::uint32_t kLogBufferBytes = 4u << 20;
constexpr std::uint32_t kCheckpointKilobytes = 16u << 10;
constexpr std::size_t kGroupRecords = 256;
constexpr auto kGroupDelay = std::chrono::milliseconds(20);

constexpr std::array<FileId, 4> kFiles = {FileId::tabemar, FileId::produto, FileId::histval,
                                          FileId::histmov};

// What the run and the check need to find in the files.
constexpr std::size_t kProductCodeLength = 6;
constexpr std::size_t kBrandLength = 3;
constexpr std::size_t kBrandKey = 4;

[[noreturn]] void fail(const std::string& what, int rc) {
  throw std::runtime_error(what + ": " + db_strerror(rc));
}

void check(int rc, const std::string& what) {
  if (rc != 0) fail(what, rc);
}

DBT bytes_of(const void* data, std::size_t size) {
  DBT d{};
  d.data = const_cast<void*>(data);
  d.size = static_cast<std::uint32_t>(size);
  return d;
}

std::string_view view_of(const DBT& d) {
  return {static_cast<const char*>(d.data), static_cast<std::size_t>(d.size)};
}

std::string database_file(FileId file) { return dravel::describe(file).name + ".db"; }

std::string key_name(std::size_t key) { return "key" + std::to_string(key); }

struct EnvironmentCloser {
  void operator()(DB_ENV* env) const { env->close(env, 0); }
};
using Environment = std::unique_ptr<DB_ENV, EnvironmentCloser>;

// Closing a handle never writes its dirty pages itself (and so never syncs
// the file): they are written back to the files by the caller beforehand.
struct DatabaseCloser {
  void operator()(DB* db) const { db->close(db, DB_NOSYNC); }
};
using Database = std::unique_ptr<DB, DatabaseCloser>;

// A transaction not committed is aborted.
struct TransactionAborter {
  void operator()(DB_TXN* txn) const { txn->abort(txn); }
};
using Transaction = std::unique_ptr<DB_TXN, TransactionAborter>;

struct CursorCloser {
  void operator()(DBC* cursor) const { cursor->close(cursor); }
};
using Cursor = std::unique_ptr<DBC, CursorCloser>;

Environment open_environment(const fs::path& folder, std::uint32_t cache_bytes,
                             std::uint32_t flags) {
  DB_ENV* raw = nullptr;
  check(db_env_create(&raw, 0), "db_env_create");
  // An environment that fails to open must still be closed.
  Environment env(raw);
  // Joining an environment (no DB_CREATE) takes its cache as it is.
  if (cache_bytes != 0) check(env->set_cachesize(raw, 0, cache_bytes, 1), "set_cachesize");
  if ((flags & DB_INIT_LOCK) != 0) {
    // Each cursor is a locker of its own: a conflict between two of them
    // ends in an error, not a wait that never ends.
    check(env->set_lk_detect(raw, DB_LOCK_DEFAULT), "set_lk_detect");
  }
  if ((flags & DB_INIT_TXN) != 0) {
    // A commit writes the log to the system without waiting for the disk;
    // the checkpoints sync it. Old log files go once a checkpoint no longer
    // needs them.
    check(env->set_flags(raw, DB_TXN_WRITE_NOSYNC, 1), "set_flags");
    check(env->set_lg_bsize(raw, kLogBufferBytes), "set_lg_bsize");
    check(env->log_set_config(raw, DB_LOG_AUTO_REMOVE, 1), "log_set_config");
  }
  check(env->open(raw, folder.c_str(), flags, 0644), "open the environment at " + folder.string());
  return env;
}

Database open_database(DB_ENV* env, FileId file, std::size_t key, std::uint32_t flags) {
  DB* raw = nullptr;
  check(db_create(&raw, env, 0), "db_create");
  Database db(raw);
  const vrx::KeyDescription& description = dravel::describe(file).keys[key];
  if ((flags & DB_CREATE) != 0) {
    check(db->set_pagesize(raw, kPageSize), "set_pagesize");
    if (description.duplicates) check(db->set_flags(raw, DB_DUP), "set_flags");
  }
  // For the alternate keys' extractor.
  db->app_private = const_cast<vrx::KeyDescription*>(&description);
  const std::string name = database_file(file);
  check(db->open(raw, nullptr, name.c_str(), key_name(key).c_str(), DB_BTREE, flags, 0644),
        "open " + name + " " + key_name(key));
  return db;
}

// The alternate key's bytes in a record, for DB->associate.
int alternate_key(DB* secondary, const DBT*, const DBT* record, DBT* result) {
  const auto* key = static_cast<const vrx::KeyDescription*>(secondary->app_private);
  if (record->size < key->offset + key->length) return EINVAL;
  std::memset(result, 0, sizeof *result);
  result->data = static_cast<char*>(record->data) + key->offset;
  result->size = static_cast<std::uint32_t>(key->length);
  return 0;
}

// Our engine's file, read-only, through SQLite directly.
class SourceFile {
 public:
  explicit SourceFile(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path.string() + ": " + sqlite3_errmsg(db_));
    }
    // Alternate-key order reads the records out of place: keep many pages.
    sqlite3_exec(db_, "PRAGMA cache_size = -262144", nullptr, nullptr, nullptr);
  }
  ~SourceFile() { sqlite3_close(db_); }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Every record, in the order `sql` selects them (one column, the record).
  template <typename Each>
  void each_record(const std::string& sql, Each&& each) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      each(std::string_view(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                            static_cast<std::size_t>(sqlite3_column_bytes(s, 0))));
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

void convert_file(DB_ENV* env, const fs::path& drive, FileId file) {
  const vrx::FileDescription& description = dravel::describe(file);
  SourceFile source(file_path(drive, file));
  const vrx::KeyDescription& primary = description.keys[0];
  for (std::size_t key = 0; key < description.keys.size(); ++key) {
    Database db = open_database(env, file, key, DB_CREATE | DB_EXCL);
    const vrx::KeyDescription& k = description.keys[key];
    // Equal alternate keys in the order the records were written, as our
    // engine delivers them.
    const std::string order = "k" + std::to_string(key) + (k.duplicates ? ", seq" : "");
    source.each_record("SELECT data FROM records ORDER BY " + order, [&](std::string_view record) {
      if (record.size() != description.record_length) {
        throw std::runtime_error(description.name + ": a record of " +
                                 std::to_string(record.size()) + " bytes");
      }
      DBT key_bytes = bytes_of(record.data() + k.offset, k.length);
      DBT value = key == 0 ? bytes_of(record.data(), record.size())
                           : bytes_of(record.data() + primary.offset, primary.length);
      check(db->put(db.get(), nullptr, &key_bytes, &value, 0), description.name + " put");
    });
    // Written and synced once, here.
    DB* raw = db.release();
    check(raw->close(raw, 0), "close " + description.name);
  }
}

// One data file open for the deletion: its trees and its record locks.
class IsamFile {
 public:
  IsamFile(DB_ENV* env, FileId file, std::uint32_t open_flags)
      : env_(env), name_(dravel::describe(file).name) {
    const std::size_t keys = dravel::describe(file).keys.size();
    primary_ = open_database(env, file, 0, open_flags);
    for (std::size_t key = 1; key < keys; ++key) {
      Database secondary = open_database(env, file, key, open_flags);
      check(primary_->associate(primary_.get(), nullptr, secondary.get(), alternate_key, 0),
            "associate " + name_ + " " + key_name(key));
      secondaries_.push_back(std::move(secondary));
    }
    check(env->lock_id(env, &locker_), "lock_id");
  }
  ~IsamFile() {
    secondaries_.clear();  // before their primary
    primary_.reset();
    env_->lock_id_free(env_, locker_);
  }
  IsamFile(const IsamFile&) = delete;
  IsamFile& operator=(const IsamFile&) = delete;

  DB* primary() const { return primary_.get(); }
  DB* alternate(std::size_t key) const { return secondaries_.at(key - 1).get(); }

  Cursor cursor(DB* db, DB_TXN* txn) const {
    DBC* raw = nullptr;
    check(db->cursor(db, txn, &raw, 0), "cursor on " + name_);
    return Cursor(raw);
  }

  // The record's lock, taken at once or not at all. Another program's lock
  // is a failure here: nothing else holds a record in the benchmark.
  DB_LOCK lock(std::string_view primary_key) {
    object_.assign(name_);
    object_.push_back(':');
    object_.append(primary_key);
    DBT object = bytes_of(object_.data(), object_.size());
    DB_LOCK taken{};
    const int rc = env_->lock_get(env_, locker_, DB_LOCK_NOWAIT, &object, DB_LOCK_WRITE, &taken);
    if (rc == DB_LOCK_NOTGRANTED) {
      throw std::runtime_error(name_ + ": a record held by another program");
    }
    check(rc, "lock_get on " + name_);
    return taken;
  }
  void unlock(DB_LOCK& taken) { check(env_->lock_put(env_, &taken), "lock_put on " + name_); }

 private:
  DB_ENV* env_;
  std::string name_;
  Database primary_;
  std::vector<Database> secondaries_;  // alternate key N at N - 1
  std::uint32_t locker_ = 0;
  std::string object_;
};

// The histories of one product: Start on key 0 at the code followed by
// zeros, then Read next while the record is the product's, each record read
// with its lock, unlocked, and deleted.
std::size_t delete_histories(IsamFile& file, std::string_view code, DB_TXN* txn) {
  std::string start(code);
  start.append(15, '0');
  Cursor cursor = file.cursor(file.primary(), txn);
  DBT key = bytes_of(start.data(), start.size());
  DBT record{};
  std::size_t deleted = 0;
  int rc = cursor->get(cursor.get(), &key, &record, DB_SET_RANGE);
  for (; rc == 0; rc = cursor->get(cursor.get(), &key, &record, DB_NEXT)) {
    DB_LOCK read = file.lock(view_of(key));
    file.unlock(read);
    if (view_of(key).substr(0, kProductCodeLength) != code) return deleted;
    DB_LOCK held = file.lock(view_of(key));
    check(cursor->del(cursor.get(), 0), "delete");
    file.unlock(held);
    ++deleted;
  }
  if (rc != DB_NOTFOUND) fail("read next", rc);
  return deleted;
}

// The logged reference's checkpoints, on a thread of their own as our
// engine's are: after every kCheckpointKilobytes of log, each writes the
// dirty pages back and syncs the files and the log. The thread joins the
// environment with a handle of its own (one shared by threads would need
// every record read into memory Berkeley DB allocates).
class CheckpointThread {
 public:
  CheckpointThread(fs::path folder, std::uint32_t flags)
      : thread_([this, folder = std::move(folder), flags] { run(folder, flags); }) {}
  ~CheckpointThread() { stop(); }
  CheckpointThread(const CheckpointThread&) = delete;
  CheckpointThread& operator=(const CheckpointThread&) = delete;

  // Ends the thread; returns the error of its last failed checkpoint, or 0.
  int stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void run(const fs::path& folder, std::uint32_t flags) {
    try {
      Environment own = open_environment(folder, 0, flags);
      while (!stopping_.load()) {
        std::this_thread::sleep_for(kGroupDelay);
        if (int rc = own->txn_checkpoint(own.get(), kCheckpointKilobytes, 0, 0); rc != 0) {
          error_ = rc;
        }
      }
    } catch (const std::exception&) {
      error_ = EINVAL;  // the environment could not be joined
    }
  }

  std::atomic<bool> stopping_{false};
  std::atomic<int> error_{0};
  std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace

std::string convert_to_isam(const fs::path& drive, const fs::path& folder) {
  try {
    if (!fs::create_directory(folder)) return folder.string() + " exists already";
    {
      Environment env =
          open_environment(folder, kConversionCacheBytes, DB_CREATE | DB_PRIVATE | DB_INIT_MPOOL);
      for (FileId file : kFiles) convert_file(env.get(), drive, file);
    }
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

IsamRun run_isam_cascade(const fs::path& folder, std::string_view brand, IsamLogging logging) {
  IsamRun run;
  const bool logged = logging == IsamLogging::logged;
  try {
    const std::uint32_t log_flags = logged ? DB_INIT_LOG | DB_INIT_TXN : 0;
    Environment env =
        open_environment(folder, static_cast<std::uint32_t>(kIsamCacheBytesPerFile * kFiles.size()),
                         DB_CREATE | DB_INIT_MPOOL | DB_INIT_LOCK | log_flags);
    DB_ENV* const raw_env = env.get();
    std::optional<CheckpointThread> checkpoints;
    if (logged) checkpoints.emplace(folder, DB_INIT_MPOOL | DB_INIT_LOCK | log_flags);

    Clock::time_point t1;
    {
      const std::uint32_t open_flags = logged ? DB_AUTO_COMMIT : 0;
      IsamFile tabemar(raw_env, FileId::tabemar, open_flags);
      IsamFile produto(raw_env, FileId::produto, open_flags);
      IsamFile histval(raw_env, FileId::histval, open_flags);
      IsamFile histmov(raw_env, FileId::histmov, open_flags);

      // The brand must be one that TABEMAR holds.
      DBT code = bytes_of(brand.data(), brand.size());
      DBT brand_record{};
      check(tabemar.primary()->get(tabemar.primary(), nullptr, &code, &brand_record, 0),
            "brand " + std::string(brand));

      const auto t0 = Clock::now();
      std::string start(brand);
      start.append("000000");
      // Logged, the deletions are committed in groups; each group starts
      // again at the first product of the brand left.
      for (bool more = true; more;) {
        more = false;
        Transaction group;
        if (logged) {
          DB_TXN* begun = nullptr;
          check(raw_env->txn_begin(raw_env, nullptr, &begun, 0), "txn_begin");
          group.reset(begun);
        }
        DB_TXN* const txn = group.get();
        const auto began = Clock::now();
        std::size_t in_group = 0;
        {
          Cursor products = produto.cursor(produto.alternate(kBrandKey), txn);
          DBT brand_key = bytes_of(start.data(), start.size());
          DBT primary_key{}, record{};
          int rc = products->pget(products.get(), &brand_key, &primary_key, &record, DB_SET_RANGE);
          for (; rc == 0;
               rc = products->pget(products.get(), &brand_key, &primary_key, &record, DB_NEXT)) {
            DB_LOCK read = produto.lock(view_of(primary_key));
            produto.unlock(read);
            if (view_of(brand_key).substr(0, kBrandLength) != brand) break;
            const std::string product(view_of(primary_key));
            // Through the brand key's cursor: the record and all its keys.
            DB_LOCK held = produto.lock(product);
            check(products->del(products.get(), 0), "delete PRODUTO");
            produto.unlock(held);
            ++run.products;
            const std::size_t deleted = 1 + delete_histories(histval, product, txn) +
                                        delete_histories(histmov, product, txn);
            run.records_deleted += deleted;
            in_group += deleted;
            if (logged && (in_group >= kGroupRecords || Clock::now() - began >= kGroupDelay)) {
              more = true;
              break;
            }
          }
          if (rc != 0 && rc != DB_NOTFOUND) fail("read next PRODUTO", rc);
        }
        if (DB_TXN* committing = group.release()) {
          check(committing->commit(committing, 0), "commit");
        }
      }
      t1 = Clock::now();
      run.cascade_seconds = std::chrono::duration<double>(t1 - t0).count();

      if (logged) {
        // The last checkpoint: every page and the log synced.
        if (const int rc = checkpoints->stop(); rc != 0) fail("checkpoint", rc);
        check(raw_env->txn_checkpoint(raw_env, 0, 0, DB_FORCE), "txn_checkpoint");
      } else {
        // Every dirty page written back to its file, without a sync; the
        // handles then have nothing left to write.
        int written = 0;
        check(raw_env->memp_trickle(raw_env, 100, &written), "memp_trickle");
      }
    }
    env.reset();
    run.close_seconds = std::chrono::duration<double>(Clock::now() - t1).count();
  } catch (const std::exception& e) {
    run.failure = e.what();
  }
  return run;
}

std::optional<std::uint64_t> isam_remaining_keys(const fs::path& folder, std::string& failure) {
  try {
    Environment env = open_environment(folder, 64u << 20, DB_CREATE | DB_PRIVATE | DB_INIT_MPOOL);
    KeyDigest digest;
    for (FileId file : {FileId::produto, FileId::histval, FileId::histmov}) {
      Database db = open_database(env.get(), file, 0, DB_RDONLY);
      DBC* raw = nullptr;
      check(db->cursor(db.get(), nullptr, &raw, 0), "cursor");
      Cursor cursor(raw);
      DBT key{}, record{};
      int rc;
      while ((rc = cursor->get(raw, &key, &record, DB_NEXT)) == 0) {
        digest.add_key({static_cast<const unsigned char*>(key.data), key.size});
      }
      if (rc != DB_NOTFOUND) fail("read next", rc);
      digest.end_file();
    }
    return digest.value();
  } catch (const std::exception& e) {
    failure = e.what();
    return std::nullopt;
  }
}

}  // namespace bench
