# Runs the demo driver and checks that it ended by itself with 0 and showed
# what the stand-in's aircraft received: the first (slow) elevator step and
# a centring run. Quick steps depend on the machine's pace and are not checked.
execute_process(COMMAND ${PYTHON} ${DEMO} --bin ${BIN} --config ${CONFIG}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 240)
message("${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the demo ended with ${result}")
endif()
foreach(expected
    "Joystick Logitech Extreme 3D detected"
    "[button 3: elevator trim up, slow]           | elevator trim = +0.001000 rad"
    "[button 2: elevator trim down, slow]         | elevator trim = +0.001000 rad"
    "[button 9: centre the elevator trim]         | elevator trim = +0."
    "writes in all)"
    "Controller 1 \"Logitech Extreme 3D\": button 3: elevator trim up"
    "Pitchwork ended with exit code 0, the stand-in with 0.")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the demo did not show: ${expected}")
  endif()
endforeach()
