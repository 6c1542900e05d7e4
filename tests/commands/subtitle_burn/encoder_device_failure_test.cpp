// The device nodes each hardware family needs, and the standard-error lines that ffmpeg
// prints when a hardware encoder cannot run here, next to failures that may pass, as the
// render sorts them.
#include "commands/subtitle_burn/encoder_device_failure.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using F = BurnEncoderFamily;

// Checks the two ways a hardware encoder is found to have no device: reports_missing_device judges
// a line of ffmpeg's standard error after an attempt, and has_device_nodes looks into a device
// folder, for which temporary folders are built here. Both answer for one encoder family at a
// time. Texts about a missing driver, library or device count, whereas exhausted memory, bad
// options and file errors do not. The software family is never reported as lacking a device by
// either.
TEST(ReportsMissingDevice, DriverLibraryAndDeviceTextsOfEachFamily) {
  struct Case {
    F family;
    // The name matters for "Unknown encoder" lines, which count only when they name the encoder
    // that was tried: 'h264_qsv' in a run of h264_nvenc gives false.
    const char* encoder;
    // Some lines start with the encoder's own name, others with AVHWDeviceContext or no prefix at
    // all, so a match cannot rely on the prefix.
    const char* line;
    bool missing;
  };
  // Lines that begin alike can have opposite answers, so the failing call's name does not decide.
  // OpenEncodeSessionEx with "unsupported device (2)" means a missing device, but with "out of
  // memory (10)" it does not. In the same way "Cannot load" counts for libcuda.so.1 and not for
  // the optional cuStreamSynchronize.
  const Case cases[] = {
      // NVIDIA
      {F::Nvenc, "h264_nvenc", "[h264_nvenc @ 0x55d0c1a3f2c0] Cannot load libcuda.so.1", true},
      {F::Nvenc, "hevc_nvenc", "[hevc_nvenc @ 0x1f4a2c0] Cannot load nvcuda.dll", true},
      {F::Nvenc, "h264_nvenc", "[h264_nvenc @ 0x55d0c1a3f2c0] Cannot load libnvidia-encode.so.1", true},
      {F::Nvenc, "h264_nvenc", "[h264_nvenc @ 0x55d0c1a3f2c0] No NVENC capable devices found", true},
      {F::Nvenc, "h264_nvenc", "[h264_nvenc @ 0x55d0c1a3f2c0] No CUDA capable devices found", true},
      {F::Nvenc, "h264_nvenc",
       "[h264_nvenc @ 0x55d0c1a3f2c0] dl_fn->cuda_dl->cuInit(0) failed -> CUDA_ERROR_NO_DEVICE: no CUDA-capable device "
       "is detected",
       true},
      {F::Nvenc, "h264_nvenc",
       "[h264_nvenc @ 0x55d0c1a3f2c0] Driver does not support the required nvenc API version. Required: 12.1 Found: "
       "11.0",
       true},
      {F::Nvenc, "h264_nvenc",
       "[h264_nvenc @ 0x55d0c1a3f2c0] The minimum required Nvidia driver for nvenc is 530.41.03 or newer", true},
      {F::Nvenc, "h264_nvenc",
       "[h264_nvenc @ 0x55d0c1a3f2c0] OpenEncodeSessionEx failed: unsupported device (2): (no details)", true},
      {F::Nvenc, "h264_nvenc",
       "[h264_nvenc @ 0x55d0c1a3f2c0] OpenEncodeSessionEx failed: out of memory (10): (no details)", false},
      {F::Nvenc, "h264_nvenc",
       "[h264_nvenc @ 0x55d0c1a3f2c0] InitializeEncoder failed: invalid param (8): Invalid Level.", false},
      {F::Nvenc, "h264_nvenc", "[h264_nvenc @ 0x55d0c1a3f2c0] Cannot load optional cuStreamSynchronize", false},
      // Intel
      {F::Qsv, "h264_qsv", "[h264_qsv @ 0x563c9ac76c80] Error initializing an internal MFX session: unsupported (-3)",
       true},
      {F::Qsv, "hevc_qsv", "[hevc_qsv @ 0x563c9ac76c80] Error initializing an MFX session: -9.", true},
      {F::Qsv, "h264_qsv",
       "[AVHWDeviceContext @ 0x5616c2a8e9c0] Failed to initialise VAAPI connection: -1 (unknown libva error).", true},
      {F::Qsv, "h264_qsv", "[AVHWDeviceContext @ 0x5616c2a8e9c0] No VA display found for device /dev/dri/renderD128.",
       true},
      {F::Qsv, "h264_qsv", "Device creation failed: -1313558101.", true},
      {F::Qsv, "h264_qsv", "[h264_qsv @ 0x563c9ac76c80] Selected ratecontrol mode is unsupported", false},
      {F::Qsv, "h264_qsv", "[h264_qsv @ 0x563c9ac76c80] Error during encoding: device failed (-17)", false},
      // AMD
      {F::Amf, "h264_amf", "[h264_amf @ 0x2a1f3c0] DLL amfrt64.dll failed to open", true},
      {F::Amf, "hevc_amf", "[hevc_amf @ 0x2a1f3c0] DLL libamfrt64.so.1 failed to open", true},
      {F::Amf, "h264_amf", "[h264_amf @ 0x2a1f3c0] AMF failed to initialise on the given D3D11 device: 1.", true},
      {F::Amf, "h264_amf", "[h264_amf @ 0x2a1f3c0] AMF initialisation failed via D3D9: error 1.", true},
      {F::Amf, "h264_amf", "[h264_amf @ 0x2a1f3c0] encoder->Init() failed with error 7", false},
      // This ffmpeg does not know the family's encoder, whatever its listing said.
      {F::Amf, "h264_amf", "Unknown encoder 'h264_amf'", true},
      {F::Qsv, "hevc_qsv", "Unknown encoder 'hevc_qsv'", true},
      {F::Nvenc, "h264_nvenc", "Unknown encoder 'h264_qsv'", false},
      // Input and option errors of any family.
      {F::Nvenc, "h264_nvenc", "file:/media/talk.mp4: No such file or directory", false},
      {F::Qsv, "h264_qsv", "Unrecognized option 'preset'.", false},
      {F::Amf, "h264_amf", "Error opening output file out.mp4.", false},
      // The software encoder never lacks a device.
      {F::Software, "libx264", "Unknown encoder 'libx264'", false},
      {F::Software, "libx264", "Device creation failed: -22.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(reports_missing_device(c.line, c.family, c.encoder), c.missing);
  }
}

// NVENC needs the control node nvidiactl together with a numbered GPU node such as nvidia0; either
// one alone is not enough, and nvidia-uvm is no GPU node. QSV and AMF need a renderD node under
// dri, for which card0 is no substitute.
TEST(HasDeviceNodes, EachFamilyLooksForItsOwnNodes) {
  struct Case {
    const char* why;
    // A folder has to be listed before the files in it, because opening an ofstream creates no
    // folders.
    std::vector<const char*> entries;  // under the device folder; a trailing "/" makes a folder
    bool nvenc;
    // One column serves both families, since they look for the same render nodes.
    bool qsv_and_amf;
  };
  const Case cases[] = {
      {"nothing", {}, false, false},
      {"nvidia driver and gpu", {"nvidiactl", "nvidia0"}, true, false},
      {"nvidia driver without a gpu", {"nvidiactl", "nvidia-uvm"}, false, false},
      {"nvidia gpu node without the control node", {"nvidia1"}, false, false},
      {"render node", {"dri/", "dri/renderD128"}, false, true},
      {"only a display card node", {"dri/", "dri/card0"}, false, false},
      {"render node and nvidia", {"dri/", "dri/renderD129", "nvidiactl", "nvidia3"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new folder for each row keeps the nodes of one row out of the next.
    const test_support::TempDir dev;
    // The copy turns the const char* into a std::string, which provides ends_with and joins onto
    // the path.
    for (const std::string entry : c.entries) {
      if (entry.ends_with('/')) {
        std::filesystem::create_directories(dev.path() / entry);
      } else {
        // An ordinary file is enough for a node here, so has_device_nodes must not insist on a
        // character device. The temporary stream closes the file at the end of the statement,
        // before the folder is examined.
        std::ofstream(dev.path() / entry).put('\n');
      }
    }
    EXPECT_EQ(has_device_nodes(F::Nvenc, dev.path()), c.nvenc);
    EXPECT_EQ(has_device_nodes(F::Qsv, dev.path()), c.qsv_and_amf);
    EXPECT_EQ(has_device_nodes(F::Amf, dev.path()), c.qsv_and_amf);
    // This holds in the row with an empty folder too, as software encoding needs no node.
    EXPECT_TRUE(has_device_nodes(F::Software, dev.path()));
  }
  // A device folder that does not exist means no nodes, and must give false instead of an
  // exception.
  EXPECT_FALSE(has_device_nodes(F::Nvenc, "/nowhere/at/all"));
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
