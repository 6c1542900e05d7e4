// The two default records of burn-in, and the codecs of its records compiled once.
#include "model/burn_in_options.hpp"

namespace vexorant::model {

BurnInStyle default_burn_in_style() { return BurnInStyle{}; }

BurnInOptions default_burn_in_options() { return BurnInOptions{}; }

}  // namespace vexorant::model

namespace vexorant::json {

template struct RecordCodec<model::BurnInStyle>;
template struct RecordCodec<model::BurnInOptions>;

}  // namespace vexorant::json
