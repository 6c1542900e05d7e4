// JSON form of the page's log record.
#include "logger/ui_log_record.hpp"

namespace vexorant::logger {

nlohmann::ordered_json to_json(const UiLogRecord& record) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["timestamp"] = record.timestamp;
  json["level"] = record.level;
  json["target"] = record.target;
  json["message"] = record.message;
  return json;
}

}  // namespace vexorant::logger
