// Work handed to the runtime's pools by a caller that takes its result and is its owner:
// when the owner goes without taking the result (an early return on a failure), it waits
// for the work's end, so that no work outlives what its owner lent it. The result comes
// as a value: the work's own exception, or the pool's refusal to run it (the runtime shut
// down, no thread could be started), is the error text.
//
//   runtime::OwnedWork probe{runtime::spawn_blocking([path] { return probe_video(path); })};
//   ...                           // any return from here on waits for the probe
//   auto metadata = probe.take();  // expected<expected<VideoMetadata, string>, string>
#pragma once

#include <exception>
#include <expected>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

namespace vexorant::runtime {

template <class T>
class OwnedWork {
 public:
  explicit OwnedWork(std::future<T> future) : future_(std::move(future)) {}
  OwnedWork(OwnedWork&&) noexcept = default;
  // An assignment would drop the work held before without waiting for it.
  OwnedWork& operator=(OwnedWork&&) = delete;
  ~OwnedWork() {
    if (future_.valid()) future_.wait();
  }

  // Waits for the work and takes its result, once.
  std::expected<T, std::string> take() {
    try {
      if constexpr (std::is_void_v<T>) {
        future_.get();
        return {};
      } else {
        return future_.get();
      }
    } catch (const std::exception& failure) {
      return std::unexpected(std::string(failure.what()));
    } catch (...) {
      return std::unexpected(std::string("the work ended with an unknown exception"));
    }
  }

 private:
  std::future<T> future_;
};

}  // namespace vexorant::runtime
