# Writes one manual page or completion script: what PROGRAM prints for
# --generate FORMAT, into OUTPUT.
#   cmake -DPROGRAM=... -DFORMAT=man|bash|zsh|fish -DOUTPUT=... -P generate_help.cmake
execute_process(COMMAND ${PROGRAM} --generate ${FORMAT}
  OUTPUT_FILE ${OUTPUT}.new RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.new)
  message(FATAL_ERROR "${PROGRAM} --generate ${FORMAT} failed (${status}): ${errors}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
