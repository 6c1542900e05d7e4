// The codecs of the API-key reply records, instantiated once for the whole program.
#include "model/api_key_records.hpp"

namespace vexorant::json {

template struct RecordCodec<model::ApiKeyTestResult>;
template struct RecordCodec<model::ApiKeyStatus>;

}  // namespace vexorant::json
