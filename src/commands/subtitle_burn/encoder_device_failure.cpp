// The device nodes of the hardware encoders, and the texts ffmpeg and its hardware back
// ends print when a driver, runtime library or device is not there.
#include "commands/subtitle_burn/encoder_device_failure.hpp"

#include <array>
#include <string>
#include <system_error>

#include "utils/ascii.hpp"
#include "utils/text_search.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

// Any hardware family: ffmpeg could not create the hardware device.
constexpr std::array kAnyFamily = {
    std::string_view("Device creation failed"),
    std::string_view("Device creation failure"),
};

// NVIDIA: the CUDA driver or the encode library cannot be loaded, no capable GPU, or a
// driver too old for this ffmpeg's encoder interface.
constexpr std::array kNvenc = {
    std::string_view("No NVENC capable devices found"),
    std::string_view("No CUDA capable devices found"),
    std::string_view("No capable devices found"),
    std::string_view("CUDA_ERROR_NO_DEVICE"),
    std::string_view("no CUDA-capable device"),
    std::string_view("The minimum required Nvidia driver for nvenc is"),
    std::string_view("Driver does not support the required nvenc API version"),
    std::string_view("unsupported device"),
};

// Intel: no media session can be opened, or the VAAPI display under it is missing.
constexpr std::array kQsv = {
    std::string_view("Error initializing an internal MFX session"),
    std::string_view("Error initializing an MFX session"),
    std::string_view("Error initializing a child MFX session"),
    std::string_view("Failed to initialise VAAPI connection"),
    std::string_view("No VA display found"),
    std::string_view("Cannot open DRM render node"),
    std::string_view("Cannot open a VA display"),
};

// AMD (compared with ASCII letters lowered): the AMF runtime library cannot be opened or
// the runtime cannot be initialised on a device.
constexpr std::array kAmfLowered = {
    std::string_view("amfrt"),
    std::string_view("failed to initialise"),
    std::string_view("initialisation failed"),
};

// The dynamic loader's "Cannot load libcuda.so.1" (or the encode library); its
// "Cannot load optional ..." is only a warning.
bool nvenc_library_missing(std::string_view line) {
  return utils::contains(line, "Cannot load ") && !utils::contains(line, "Cannot load optional ");
}

// Whether `folder` holds an entry whose name is `prefix` followed by a number ("renderD128",
// "nvidia0").
bool has_numbered_entry(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() && name.starts_with(prefix) &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool has_device_nodes(BurnEncoderFamily family, const std::filesystem::path& dev) {
  std::error_code error;
  switch (family) {
    case BurnEncoderFamily::Nvenc:
      return std::filesystem::exists(dev / "nvidiactl", error) && has_numbered_entry(dev, "nvidia");
    case BurnEncoderFamily::Qsv:
    case BurnEncoderFamily::Amf:
      return has_numbered_entry(dev / "dri", "renderD");
    case BurnEncoderFamily::VideoToolbox:
    case BurnEncoderFamily::Software:
      break;
  }
  return true;
}

bool reports_missing_device(std::string_view line, BurnEncoderFamily family, std::string_view encoder) {
  if (family == BurnEncoderFamily::Software) return false;
  if (utils::contains(line, "Unknown encoder '" + std::string(encoder) + "'")) return true;
  if (utils::contains_any(line, kAnyFamily)) return true;
  switch (family) {
    case BurnEncoderFamily::Nvenc:
      return nvenc_library_missing(line) || utils::contains_any(line, kNvenc);
    case BurnEncoderFamily::Qsv:
      return utils::contains_any(line, kQsv);
    case BurnEncoderFamily::Amf:
      return utils::contains_any(utils::to_ascii_lower(line), kAmfLowered);
    case BurnEncoderFamily::VideoToolbox:
    case BurnEncoderFamily::Software:
      break;
  }
  return false;
}

}  // namespace vexorant::commands::subtitle_burn
