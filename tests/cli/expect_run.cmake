# expect_run(NAME STATUS STDOUT_REGEX STDERR_REGEX ARGS...): runs ${PROGRAM} with ARGS (at most
# ${RUN_TIMEOUT} seconds, 30 when unset) and fails the test unless the exit status and both
# outputs are as expected.
function(expect_run name expected_status out_regex err_regex)
  if(NOT RUN_TIMEOUT)
    set(RUN_TIMEOUT 30)
  endif()
  execute_process(COMMAND "${PROGRAM}" ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT ${RUN_TIMEOUT})
  if(NOT status STREQUAL "${expected_status}")
    message(FATAL_ERROR "${name}: status ${status}, expected ${expected_status}\nstdout: ${out}\nstderr: ${err}")
  endif()
  if(NOT out MATCHES "${out_regex}")
    message(FATAL_ERROR "${name}: stdout does not match '${out_regex}':\n${out}")
  endif()
  if(NOT err MATCHES "${err_regex}")
    message(FATAL_ERROR "${name}: stderr does not match '${err_regex}':\n${err}")
  endif()
endfunction()
