// A transaction on one connection that rolls back unless it was committed.
//
// Dropping an uncommitted transaction sends "ROLLBACK", so an early return or a failed
// statement never leaves the write lock held. The pool checks again when a connection
// comes back (see pool.hpp), for transactions opened by hand with "BEGIN".
#pragma once

#include <expected>
#include <string>

#include "database/connection.hpp"

namespace vexorant::database {

enum class TransactionMode {
  // "BEGIN": the write lock is taken by the first write.
  deferred,
  // "BEGIN IMMEDIATE": the write lock is taken at once, before anything is read.
  immediate,
};

class Transaction {
 public:
  // Begins the transaction. When "BEGIN" itself fails nothing is open and nothing is
  // rolled back.
  static std::expected<Transaction, std::string> begin(Connection& connection, TransactionMode mode);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Sends "COMMIT". When it fails the transaction stays open and is rolled back when
  // this object goes away (or by `rollback()`).
  std::expected<void, std::string> commit();
  // Sends "ROLLBACK" if the transaction is still open.
  std::expected<void, std::string> rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;
  bool finished_ = false;
};

}  // namespace vexorant::database
