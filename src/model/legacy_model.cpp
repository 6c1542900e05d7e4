// The migration of the retired Gemini model id. Kept apart from the other defaults: it is
// the one piece of this module that logs.
#include "logger/log.hpp"
#include "model/log_target.hpp"
#include "model/option_defaults.hpp"

namespace vexorant::model {
namespace {

constexpr std::string_view kRetiredModel = "gemini-3.1-flash-lite-preview";
constexpr std::string_view kReplacementModel = "gemini-2.5-flash-lite";

}  // namespace

void migrate_legacy_model(std::string& model, std::string_view context) {
  if (model != kRetiredModel) {
    return;
  }
  logger::info(log_target, "[Sub:Model] migrated_legacy_model context={} model={} target={}", context, kRetiredModel,
               kReplacementModel);
  model = kReplacementModel;
}

}  // namespace vexorant::model
