# Run by the build (cmake -P): links the media tools into OUT_DIR/binaries and writes the
# signed checksums.json and checksums.sig beside the executable. Without both tools no
# manifest is left behind, so nothing unchecked can pass.
# The benchmarks share one folder and each places the tools when it is linked, so several
# runs can meet there: one at a time, or one removes what another is signing.
file(LOCK ${OUT_DIR}/.sidecars.lock GUARD PROCESS TIMEOUT 300)
set(manifest ${OUT_DIR}/checksums.json)
set(signature ${OUT_DIR}/checksums.sig)
file(REMOVE ${manifest} ${signature})
if(NOT FFMPEG OR NOT FFPROBE OR FFMPEG MATCHES "NOTFOUND$" OR FFPROBE MATCHES "NOTFOUND$")
  return()
endif()

file(MAKE_DIRECTORY ${OUT_DIR}/binaries)
set(entries "")
foreach(tool ffmpeg ffprobe)
  string(TOUPPER ${tool} variable)
  file(REAL_PATH ${${variable}} real)
  set(link ${OUT_DIR}/binaries/${tool}-${SIDECAR_TARGET})
  file(REMOVE ${link})
  file(CREATE_LINK ${real} ${link} SYMBOLIC)
  file(SHA256 ${real} digest)
  if(entries)
    string(APPEND entries ",")
  endif()
  string(APPEND entries "\"${tool}-${SIDECAR_TARGET}\":\"${digest}\"")
endforeach()
file(WRITE ${manifest} "{${entries}}\n")

set(raw ${OUT_DIR}/checksums.sig.raw)
execute_process(
  COMMAND ${OPENSSL} pkeyutl -sign -rawin -inkey ${PRIVATE_KEY} -in ${manifest} -out ${raw}
  RESULT_VARIABLE sign_result)
if(sign_result EQUAL 0)
  execute_process(COMMAND ${OPENSSL} base64 -A -in ${raw} -out ${signature} RESULT_VARIABLE encode_result)
endif()
file(REMOVE ${raw})
if(NOT sign_result EQUAL 0 OR NOT encode_result EQUAL 0)
  file(REMOVE ${manifest} ${signature})
  message(FATAL_ERROR "could not sign the sidecar checksum manifest")
endif()
