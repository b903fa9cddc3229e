# Regenerates the sample image and its script's table and fails if a
# committed one differs.
execute_process(COMMAND ${GENERATOR} ${FRESH} ${FRESH_TABLE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make_sample failed")
endif()
foreach(pair "${COMMITTED};${FRESH}" "${COMMITTED_TABLE};${FRESH_TABLE}")
  list(GET pair 0 committed)
  list(GET pair 1 fresh)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${committed} ${fresh}
    RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${committed} is stale: run make sample")
  endif()
endforeach()
