// The transfer thread of a streamed reply and the hand-over of its head and body pieces.
#include "commands/streaming_gemini/streamed_reply.hpp"

#include <exception>
#include <utility>

#include "http/charset.hpp"
#include "http/request_limits.hpp"
#include "runtime/thread_start.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

// Enough for the reader to fall a little behind without holding a whole reply in memory.
constexpr std::size_t kQueuedPieces = 64;

http::Error cancelled_error() {
  return http::Error{http::ErrorKind::Cancelled, std::string(utils::cancelled_error), {}};
}

}  // namespace

// Starts the transfer thread, then waits on the channel until `run` has stored a head or finished
// without one. A failure that comes after the head is not reported here; it stays in the channel
// for `next_piece`.
std::expected<StreamedReply, http::Error> StreamedReply::open(const http::Client& client, http::Request request,
                                                              std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(cancelled_error());
  // Shared by the thread and the reply, so the channel keeps its address when the reply is moved
  // and the references held by `run` stay valid.
  auto channel = std::make_shared<Channel>();
  // The closure owns a copy of the client and the request itself, because the thread goes on after
  // this call has returned.
  auto started = runtime::start_jthread([channel, client, request = std::move(request)](std::stop_token transfer_stop) {
    run(transfer_stop, client, request, *channel);
  });
  if (!started) return std::unexpected(http::Error{http::ErrorKind::Other, std::move(started.error()), {}});
  std::jthread transfer = std::move(*started);

  // Declared after `transfer`, so an early return unlocks before the thread is joined. In the
  // other order the join would wait for a thread that itself waits for this mutex.
  std::unique_lock lock(channel->mutex);
  const bool answered = channel->changed.wait(lock, stop, [&] { return channel->head || channel->finished; });
  if (!answered) return std::unexpected(cancelled_error());  // the transfer is stopped and joined on return
  // The head is looked at before the failure: a reply whose body broke off early still opens, and
  // its reader gets the pieces that did arrive.
  if (!channel->head) {
    if (channel->failure) return std::unexpected(*channel->failure);
    return std::unexpected(http::Error{http::ErrorKind::Other, "the transfer ended without a response", {}});
  }
  http::ResponseHead head = *channel->head;
  lock.unlock();
  // The stop source is taken before the thread is moved into the reply, as a moved-from jthread
  // has no stop state left to share.
  auto link = std::make_unique<StopLink>(std::move(stop), transfer.get_stop_source());
  return StreamedReply(std::move(channel), std::move(transfer), std::move(head), std::move(link));
}

// Runs on the transfer thread. A returned error, a stop and a std::exception all lead to the last
// block, which must set `finished`, or a reader with an empty queue would go on waiting.
void StreamedReply::run(std::stop_token stop, const http::Client& client, const http::Request& request,
                        Channel& channel) {
  std::optional<http::Error> failure;
  try {
    const http::HeadHandler on_head = [&channel](const http::ResponseHead& head) {
      {
        std::lock_guard lock(channel.mutex);
        channel.head = head;
      }
      channel.changed.notify_all();
      return http::Flow::Continue;
    };
    const http::PieceHandler on_piece = [&channel, &stop](std::string_view piece) {
      std::unique_lock lock(channel.mutex);
      // Holds the transfer back: with 63 pieces queued this passes at once, with 64 it waits until
      // `next_piece` takes one. The wait answers with its condition, so false means that a stop
      // came while the queue was full.
      if (!channel.changed.wait(lock, stop, [&] { return channel.pieces.size() < kQueuedPieces; })) {
        return http::Flow::Stop;
      }
      channel.pieces.emplace_back(piece);
      lock.unlock();
      channel.changed.notify_all();
      return http::Flow::Continue;
    };
    auto result = client.stream(request, on_head, on_piece, stop);
    if (!result) {
      failure = std::move(result.error());
    } else if (result->stopped) {
      // `on_head` always continues and `on_piece` stops only after a stop request, so a stopped
      // transfer counts as cancelled.
      failure = cancelled_error();
    }
  } catch (const std::exception& e) {
    failure = http::Error{http::ErrorKind::Other, e.what(), {}};
  }
  {
    // Both fields change under one lock, so a reader that sees `finished` also sees the failure
    // that belongs to it.
    std::lock_guard lock(channel.mutex);
    channel.finished = true;
    channel.failure = std::move(failure);
  }
  channel.changed.notify_all();
}

void StreamedReply::cancel() { transfer_.request_stop(); }

std::expected<std::optional<std::string>, http::Error> StreamedReply::next_piece(std::stop_token stop) {
  // Checked first, so that a reader that was told to stop takes no further piece even
  // while the server keeps sending.
  if (stop.stop_requested()) {
    cancel();
    return std::unexpected(cancelled_error());
  }
  std::unique_lock lock(channel_->mutex);
  const bool ready =
      channel_->changed.wait(lock, stop, [&] { return !channel_->pieces.empty() || channel_->finished; });
  if (!ready) {
    // Unlocked first, because a stop request runs the registered stop callbacks on this very
    // thread.
    lock.unlock();
    cancel();
    return std::unexpected(cancelled_error());
  }
  if (!channel_->pieces.empty()) {
    std::string piece = std::move(channel_->pieces.front());
    channel_->pieces.pop_front();
    lock.unlock();
    // Wakes `on_piece`, which may be waiting for room in the queue.
    channel_->changed.notify_all();
    return piece;
  }
  // Copied, not moved, so that each later read reports the same failure again.
  if (channel_->failure) return std::unexpected(*channel_->failure);
  return std::optional<std::string>{};
}

std::expected<std::string, http::Error> StreamedReply::read_text(std::stop_token stop) {
  const http::RequestLimits limits = http::request_limits();
  const std::uint64_t bound = head_.success() ? limits.gemini_reply_bytes : limits.error_body_bytes;
  std::string body;
  for (;;) {
    auto piece = next_piece(stop);
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (!*piece) break;
    // Tested before appending, so the body never grows past the bound. The bound itself is
    // allowed: with a bound of 10 and 8 bytes held, a piece of 2 is taken and one of 3 ends the
    // read.
    if (body.size() + (*piece)->size() > bound) {
      cancel();
      return std::unexpected(http::body_too_large(bound));
    }
    body += **piece;
  }
  // Decoded only once the body is whole, since a character of several bytes may be split between
  // two pieces.
  return http::decode_text(body, head_.header("Content-Type").value_or(""));
}

}  // namespace vexorant::commands::streaming_gemini
