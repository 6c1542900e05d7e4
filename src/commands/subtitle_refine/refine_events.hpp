// Where the stages of a refinement go: the running subtask's "ai-subtask:stream-chunk"
// events. Refinement only sends stages; it holds the subtask's run context through this
// handle, which every chunk task of a run shares. An empty handle sends nothing.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace vexorant::commands::subtitle_refine {

class RefineEvents {
 public:
  using Emit = std::function<void(const std::string& chunk_type, const std::string& content,
                                  const std::optional<nlohmann::json>& metadata)>;

  RefineEvents() = default;
  explicit RefineEvents(Emit emit) : emit_(std::move(emit)) {}

  // The stages of a subtask run context (anything with the run context's
  // `emit_subtask_stream_chunk`); a null context sends nothing.
  template <class Context>
  static RefineEvents of(std::shared_ptr<Context> context) {
    if (!context) return {};
    return RefineEvents([context = std::move(context)](const std::string& chunk_type, const std::string& content,
                                                       const std::optional<nlohmann::json>& metadata) {
      context->emit_subtask_stream_chunk(chunk_type, content, metadata);
    });
  }

  explicit operator bool() const { return static_cast<bool>(emit_); }

  // Sends one stage; metadata null when none is given. Does nothing without a context.
  void emit(const std::string& chunk_type, const std::string& content,
            const std::optional<nlohmann::json>& metadata = std::nullopt) const {
    if (emit_) emit_(chunk_type, content, metadata);
  }

 private:
  Emit emit_;
};

}  // namespace vexorant::commands::subtitle_refine
