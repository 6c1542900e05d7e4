# Ships the system's ffmpeg and ffprobe as the program's sidecars: links named
# "<tool>-<target>" in a "binaries" folder beside the executable, and beside it the
# checksum manifest of both, signed with this build folder's key. With POST_BUILD they are
# placed as a step of building the target itself, so that building that one target alone
# leaves a runnable program (the benchmarks are built one by one).
function(vexorant_place_sidecars target)
  cmake_parse_arguments(ARG "POST_BUILD" "" "" ${ARGN})
  find_program(VEXORANT_SYSTEM_FFMPEG ffmpeg)
  find_program(VEXORANT_SYSTEM_FFPROBE ffprobe)
  if(NOT VEXORANT_SYSTEM_FFMPEG OR NOT VEXORANT_SYSTEM_FFPROBE)
    message(WARNING "ffmpeg or ffprobe not found: the program will report its media tools as missing")
  endif()
  set(command ${CMAKE_COMMAND}
    -DOUT_DIR=$<TARGET_FILE_DIR:${target}>
    -DSIDECAR_TARGET=${VEXORANT_SIDECAR_TARGET}
    -DFFMPEG=${VEXORANT_SYSTEM_FFMPEG}
    -DFFPROBE=${VEXORANT_SYSTEM_FFPROBE}
    -DOPENSSL=${VEXORANT_OPENSSL_PROGRAM}
    -DPRIVATE_KEY=${VEXORANT_SIDECAR_KEY_DIR}/private.pem
    -P ${PROJECT_SOURCE_DIR}/cmake/PlaceSidecars.cmake)
  if(ARG_POST_BUILD)
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${command}
      COMMENT "Placing and signing the media sidecars" VERBATIM)
    return()
  endif()
  add_custom_target(${target}_place_sidecars ALL
    COMMAND ${command}
    COMMENT "Placing and signing the media sidecars"
    VERBATIM)
  add_dependencies(${target}_place_sidecars ${target})
endfunction()
