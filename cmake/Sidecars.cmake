# Ships the system's ffmpeg and ffprobe as the program's sidecars: links named
# "<tool>-<target>" in a "binaries" folder beside the executable, and beside it the
# checksum manifest of both, signed with this build folder's key.
function(vexorant_place_sidecars target)
  find_program(VEXORANT_SYSTEM_FFMPEG ffmpeg)
  find_program(VEXORANT_SYSTEM_FFPROBE ffprobe)
  if(NOT VEXORANT_SYSTEM_FFMPEG OR NOT VEXORANT_SYSTEM_FFPROBE)
    message(WARNING "ffmpeg or ffprobe not found: the program will report its media tools as missing")
  endif()
  add_custom_target(${target}_place_sidecars ALL
    COMMAND ${CMAKE_COMMAND}
      -DOUT_DIR=$<TARGET_FILE_DIR:${target}>
      -DSIDECAR_TARGET=${VEXORANT_SIDECAR_TARGET}
      -DFFMPEG=${VEXORANT_SYSTEM_FFMPEG}
      -DFFPROBE=${VEXORANT_SYSTEM_FFPROBE}
      -DOPENSSL=${VEXORANT_OPENSSL_PROGRAM}
      -DPRIVATE_KEY=${VEXORANT_SIDECAR_KEY_DIR}/private.pem
      -P ${PROJECT_SOURCE_DIR}/cmake/PlaceSidecars.cmake
    COMMENT "Placing and signing the media sidecars"
    VERBATIM)
  add_dependencies(${target}_place_sidecars ${target})
endfunction()
