// The audio filter every ffmpeg run over a user's media starts with.
#pragma once

#include <string_view>

namespace vexorant::media {

// The audio put on the media's timeline before anything else: a track that starts after
// the video (a common MP4 layout) is led in with silence, since an MP3 or M4A file keeps no
// start time and every word would otherwise come that much early.
inline constexpr std::string_view media_timeline_filter = "aresample=async=1:first_pts=0";

}  // namespace vexorant::media
