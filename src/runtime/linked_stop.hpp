// Stop requests carried from one token to a stop source: a piece of work that may be
// stopped for a reason of its own (a failed sibling, an ended child) as well as by its
// caller holds a source of its own and links the caller's token to it, instead of writing
// a forwarding callback each time.
#pragma once

#include <forward_list>
#include <initializer_list>
#include <stop_token>

namespace vexorant::runtime {

// While it lives, a stop request of `from` is a stop request of `to` (at once when `from`
// was stopped already).
class StopForward {
 public:
  StopForward(std::stop_token from, std::stop_source& to) : callback_(std::move(from), Request{&to}) {}
  StopForward(const StopForward&) = delete;
  StopForward& operator=(const StopForward&) = delete;

 private:
  struct Request {
    std::stop_source* to;
    void operator()() const noexcept { to->request_stop(); }
  };
  std::stop_callback<Request> callback_;
};

// A stop source that is also stopped by every token linked to it, for as long as it lives.
class LinkedStop {
 public:
  explicit LinkedStop(std::initializer_list<std::stop_token> from = {}) {
    for (const std::stop_token& token : from) link(token);
  }
  LinkedStop(const LinkedStop&) = delete;
  LinkedStop& operator=(const LinkedStop&) = delete;

  void link(std::stop_token from) { links_.emplace_front(std::move(from), source_); }

  std::stop_token get_token() const noexcept { return source_.get_token(); }
  bool stop_requested() const noexcept { return source_.stop_requested(); }
  bool request_stop() noexcept { return source_.request_stop(); }
  // For a link of shorter life (`StopForward`) into this source.
  std::stop_source& source() noexcept { return source_; }

 private:
  std::stop_source source_;
  std::forward_list<StopForward> links_;  // declared after the source: they go first
};

}  // namespace vexorant::runtime
