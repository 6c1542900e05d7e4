// Begin, commit and the rollback of a transaction given up unfinished.
#include "database/transaction.hpp"

#include <utility>

namespace vexorant::database {

std::expected<Transaction, std::string> Transaction::begin(Connection& connection, TransactionMode mode) {
  auto begun = connection.execute(mode == TransactionMode::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!begun) {
    return std::unexpected(std::move(begun.error()));
  }
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), finished_(std::exchange(other.finished_, true)) {}

Transaction::~Transaction() { (void)rollback(); }

std::expected<void, std::string> Transaction::commit() {
  if (finished_) {
    return std::unexpected(std::string("the transaction has already ended"));
  }
  auto committed = connection_->execute("COMMIT");
  if (!committed) {
    return std::unexpected(std::move(committed.error()));
  }
  finished_ = true;
  return {};
}

std::expected<void, std::string> Transaction::rollback() {
  if (finished_) {
    return {};
  }
  finished_ = true;
  // SQLite may already have rolled back on its own (after some I/O or full-disk errors).
  if (!connection_->in_transaction()) {
    return {};
  }
  auto rolled_back = connection_->execute("ROLLBACK");
  if (!rolled_back) {
    return std::unexpected(std::move(rolled_back.error()));
  }
  return {};
}

}  // namespace vexorant::database
