// The codecs of the command reply records, instantiated once for the whole program.
#include "model/command_replies.hpp"

namespace vexorant::json {

template struct RecordCodec<model::AppVersionInfo>;
template struct RecordCodec<model::ToolStatus>;
template struct RecordCodec<model::EnvironmentStatus>;
template struct RecordCodec<model::ProbeMediaResponse>;
template struct RecordCodec<model::SubtitleBurnFont>;
template struct RecordCodec<model::SubtitleBurnCue>;
template struct RecordCodec<model::LoadSubtitleBurnCuesResponse>;
template struct RecordCodec<model::UpdaterNetworkConfig>;
template struct RecordCodec<model::UpdaterConnectivityProbe>;
template struct RecordCodec<model::TaskStatusInfo>;

}  // namespace vexorant::json
