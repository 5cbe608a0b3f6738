/*
 * Wraps the six catalogue files in one object that keeps each file's handle, record area and
 * pending-deletion tally, and reports every outcome through the shared two-character status field.
 * Each operation resets that field, checks the handle, calls the file service, then passes the
 * result through report(). Successful deletions are tallied per file until commit(),
 * commit_if_due(), close() or the destructor commits them in kCommitOrder. Hold flags a file so
 * that commits pass over it.
 */
#include "data/data_files.h"

namespace dravel {
namespace {

// Dependents first: a file's deletions may rest on those of the files before
// it (a product's on its histories').
constexpr std::array<FileId, kFileCount> kCommitOrder = {FileId::histval, FileId::histmov,
                                                         FileId::produto, FileId::tabemar,
                                                         FileId::usuario, FileId::paramet};

}  // namespace

// The areas are listed in the catalogue's order, because records_ is indexed by the same cast of
// FileId that describe() uses.
DataFiles::DataFiles(vantrexo::FixedText<2>& status)
    : status_(status), records_{Record(describe(FileId::paramet).record_length),
                                Record(describe(FileId::usuario).record_length),
                                Record(describe(FileId::tabemar).record_length),
                                Record(describe(FileId::produto).record_length),
                                Record(describe(FileId::histmov).record_length),
                                Record(describe(FileId::histval).record_length)} {}

DataFiles::~DataFiles() {
  // Committing first sends all pending deletions through the commit order, rather than file by
  // file as each close would.
  commit();
  for (auto& h : handles_) {
    if (h) h->close();
  }
}

void DataFiles::register_files(vrx::FileStore& store) { store_ = &store; }

// Every public operation returns through here, so the status field always ends up holding the code
// of the returned status.
vrx::FileStatus DataFiles::report(vrx::FileStatus s) {
  status_.assign(s.code());
  return s;
}

vrx::FileStatus DataFiles::open(FileId file) {
  status_.assign("00");
  auto& handle = handles_[index(file)];
  if (handle) return report(vrx::FileStatus::already_open());
  if (store_ == nullptr) return report(vrx::FileStatus::missing_file());
  vrx::OpenResult r = store_->open(describe(file), open_mode(file));
  // A failed open leaves the slot empty, so a later open can try again.
  if (r.status.ok()) handle = std::move(r.file);
  return report(r.status);
}

vrx::FileStatus DataFiles::close(FileId file) {
  status_.assign("00");
  auto& handle = handles_[index(file)];
  if (!handle) return report(vrx::FileStatus::not_open_to_close());
  // A close commits the file's pending deletions: those of the files they
  // rest on go first.
  if (pending_[index(file)].any()) commit();
  vrx::FileStatus s = handle->close();
  handle.reset();
  pending_[index(file)] = {};
  return report(s);
}

vrx::FileStatus DataFiles::read(FileId file) {
  status_.assign("00");
  auto& handle = handles_[index(file)];
  if (!handle) return report(vrx::FileStatus::not_open());
  return report(handle->read(record(file).area()));
}

vrx::FileStatus DataFiles::start(FileId file, std::size_t key) {
  status_.assign("00");
  auto& handle = handles_[index(file)];
  if (!handle) return report(vrx::FileStatus::not_open());
  return report(handle->start(key, record(file).area()));
}

vrx::FileStatus DataFiles::read_next(FileId file) {
  status_.assign("00");
  auto& handle = handles_[index(file)];
  if (!handle) return report(vrx::FileStatus::not_open());
  return report(handle->read_next(record(file).area()));
}

vrx::FileStatus DataFiles::unlock(FileId file) {
  status_.assign("00");
  auto& handle = handles_[index(file)];
  if (!handle) return report(vrx::FileStatus::not_open());
  return report(handle->unlock());
}

vrx::FileStatus DataFiles::remove(FileId file) {
  status_.assign("00");
  auto& handle = handles_[index(file)];
  if (!handle) return report(vrx::FileStatus::not_open_for_update());
  const vrx::FileStatus s = handle->remove(record(file).area());
  if (s.ok()) {
    Pending& pending = pending_[index(file)];
    // Only the first deletion after a commit sets the timestamp, so the age always measures the
    // oldest pending one.
    if (!pending.any()) pending.since = std::chrono::steady_clock::now();
    ++pending.count;
  }
  return report(s);
}

std::optional<DataFiles::CommitFailure> DataFiles::commit() {
  std::optional<CommitFailure> failure;
  for (FileId file : kCommitOrder) {
    const std::size_t i = index(file);
    if (!handles_[i] || !pending_[i].any()) continue;
    // Once a file fails, each later file in the order that has pending deletions is rolled back,
    // held or not; for example, a failed HISTMOV commit rolls back PRODUTO, while HISTVAL stays
    // committed.
    if (failure) {
      rollback(file);
    } else if (!held_[i]) {
      // The tally is cleared before the commit, so a failed commit does not count these deletions
      // again.
      pending_[i] = {};
      if (vrx::FileStatus s = handles_[i]->commit(); !s.ok()) failure = CommitFailure{file, s};
    }
  }
  return failure;
}

std::optional<DataFiles::CommitFailure> DataFiles::commit_if_due() {
  // A held file's deletions wait for the hold, however old they are: were
  // their age counted, every commit point after it would commit the others
  // anew, one deletion at a time, until the hold ends.
  const auto now = std::chrono::steady_clock::now();
  // The first file that is due triggers a full commit(): 256 pending HISTMOV deletions also commit
  // a single pending HISTVAL deletion.
  for (std::size_t i = 0; i < kFileCount; ++i) {
    const Pending& pending = pending_[i];
    if (!held_[i] && pending.any() &&
        (now - pending.since >= kGroupCommitDelay || pending.count >= kGroupCommitRecords)) {
      return commit();
    }
  }
  return std::nullopt;
}

vrx::FileStatus DataFiles::rollback(FileId file) {
  auto& handle = handles_[index(file)];
  if (!handle) return vrx::FileStatus::not_open();
  // Clearing the tally keeps commit() and commit_if_due() from acting on deletions that were
  // undone.
  pending_[index(file)] = {};
  return handle->rollback();
}

bool DataFiles::is_open(FileId file) const { return handles_[index(file)] != nullptr; }

}  // namespace dravel
