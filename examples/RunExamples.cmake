# Records a log with the example recorder, analyses it with the example
# analysis and checks the table against what the recorder simulates: 20
# commands per device; the valve (1), pump (2) and heater (3) answer after
# 2, 5 and 12 ms plus less than 1 ms; the heater's last command goes
# unanswered (no answer, no status: 3 x 20 x 3 - 2 = 178 events), and the
# status signal 50 ms after each command is never taken as an answer.
#   cmake -DQV_RECORDER=... -DQV_ANALYSIS=... -DQV_WORK_DIR=... [-DQV_EMULATOR=...] -P RunExamples.cmake
foreach(var QV_RECORDER QV_ANALYSIS QV_WORK_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(qv_run what)
  # A relative log path, so that a program run by an emulator finds it too.
  execute_process(COMMAND ${QV_EMULATOR} ${ARGN} WORKING_DIRECTORY ${QV_WORK_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(qv_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE ${QV_WORK_DIR}/example.djnl)
qv_run("the recorder" ${QV_RECORDER} example.djnl)
message("${qv_output}")
qv_run("the analysis" ${QV_ANALYSIS} example.djnl)
message("${qv_output}")

# device, commands, answered, then min, mean and max in ms: all within the
# device's latency and the 1 ms of jitter.
set(expected
  "\n *1 +20 +20 +2\\.[0-9]+ +2\\.[0-9]+ +2\\.[0-9]+\n"
  "\n *2 +20 +20 +5\\.[0-9]+ +5\\.[0-9]+ +5\\.[0-9]+\n"
  "\n *3 +20 +19 +12\\.[0-9]+ +12\\.[0-9]+ +12\\.[0-9]+\n")
string(REPLACE "\r" "" qv_output "${qv_output}")
if(NOT qv_output MATCHES "^178 events, 3 devices\n")
  message(FATAL_ERROR "the analysis does not count 178 events of 3 devices")
endif()
foreach(line IN LISTS expected)
  if(NOT qv_output MATCHES "${line}")
    message(FATAL_ERROR "the analysis lacks a line matching '${line}'")
  endif()
endforeach()
