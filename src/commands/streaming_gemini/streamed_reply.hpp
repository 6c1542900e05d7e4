// An HTTP reply whose body is still arriving. The transfer runs on a thread that this
// object owns, so that the sender can look at the head first and the reader can then
// take the body one piece at a time, as the server sends it. Pieces wait in a short
// queue; when it is full the transfer waits for the reader.
//
// Destroying the reply ends the transfer and joins its thread; a stop request given to
// any of the waits does the same and makes the wait report a cancellation. The stop token
// given to `open` watches the whole reply: once requested, the transfer ends and every
// later read reports the cancellation, whatever token that read is given.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "http/client.hpp"
#include "http/error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "runtime/linked_stop.hpp"

namespace vexorant::commands::streaming_gemini {

class StreamedReply {
 public:
  // Sends the request and returns once the reply head has arrived, or with the failure
  // that came before it.
  static std::expected<StreamedReply, http::Error> open(const http::Client& client, http::Request request,
                                                        std::stop_token stop = {});

  StreamedReply(StreamedReply&&) noexcept = default;
  StreamedReply& operator=(StreamedReply&&) noexcept = default;
  ~StreamedReply() = default;

  const http::ResponseHead& head() const { return head_; }

  // The next piece of the body; none once the body has ended. After a failure the queued
  // pieces come first, then the failure.
  std::expected<std::optional<std::string>, http::Error> next_piece(std::stop_token stop = {});

  // The rest of the body, decoded by the charset its Content-Type names. It may hold as
  // much as a Gemini answer for a 2xx reply and as much as an error body otherwise; a
  // longer one ends the transfer and the read with ErrorKind::BodyTooLarge.
  std::expected<std::string, http::Error> read_text(std::stop_token stop = {});

 private:
  struct Channel {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<http::ResponseHead> head;
    std::deque<std::string> pieces;
    bool finished = false;
    std::optional<http::Error> failure;
  };

  // Ends the transfer when the token given to `open` is requested. It holds a copy of
  // the transfer's own stop source, so that the link stays valid however the reply is
  // moved; the transfer then ends with a cancellation that every read reports.
  struct StopLink {
    StopLink(std::stop_token from, std::stop_source transfer)
        : transfer(std::move(transfer)), forward(std::move(from), this->transfer) {}
    std::stop_source transfer;
    runtime::StopForward forward;  // after the source it requests
  };

  StreamedReply(std::shared_ptr<Channel> channel, std::jthread transfer, http::ResponseHead head,
                std::unique_ptr<StopLink> link)
      : channel_(std::move(channel)), head_(std::move(head)), transfer_(std::move(transfer)), link_(std::move(link)) {}

  static void run(std::stop_token stop, const http::Client& client, const http::Request& request, Channel& channel);
  // Ends the transfer after the caller's stop request.
  void cancel();

  std::shared_ptr<Channel> channel_;
  http::ResponseHead head_;
  std::jthread transfer_;           // stopped and joined before the channel goes
  std::unique_ptr<StopLink> link_;  // declared last: unlinked before the transfer is joined
};

}  // namespace vexorant::commands::streaming_gemini
