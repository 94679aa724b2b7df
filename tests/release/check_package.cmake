# Makes the release package of this build with CPack, unpacks it into a fresh
# folder, checks what it holds, and runs the program and the button finder
# from it (under EMULATOR when given) up to their missing-controller message.
#
# -DCPACK_CONFIG=.../CPackConfig.cmake -DWORK=folder -DPACKAGE=file name -DTOP=top folder
# -DFILES=paths in the package -DCONFIG_FOLDER=folder of Pitchwork.cfg in the package
# -DPROGRAM=path -DFINDER=path -DSETUP=path [-DEMULATOR=program]
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/made ${WORK}/unpacked ${WORK}/no-input)

execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${CPACK_CONFIG} -B ${WORK}/made
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/made/${PACKAGE})
  message(FATAL_ERROR "cpack did not make ${PACKAGE} (${result}):\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/made/${PACKAGE} WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PACKAGE} cannot be unpacked")
endif()

set(top ${WORK}/unpacked/${TOP})
file(GLOB_RECURSE held RELATIVE ${top} ${top}/*)
list(SORT held)
set(wanted ${FILES})
list(SORT wanted)
if(NOT held STREQUAL wanted)
  message(FATAL_ERROR "${PACKAGE} holds\n  ${held}\ninstead of\n  ${wanted}")
endif()
foreach(licence LICENSE LICENSE.txt share/doc/pitchwork/LICENSE)
  if(EXISTS ${top}/${licence})
    file(READ ${top}/${licence} text)
    string(FIND "${text}" "Copyright (c) 2026 The Pitchwork developers" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${licence} lacks its copyright line")
    endif()
  endif()
endforeach()

# A program from the package, in the package's folder, with no controller to find.
function(run_from_package program arguments)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PITCHWORK_INPUT_ROOT=${WORK}/no-input
                          ${EMULATOR} ${top}/${program} ${arguments}
                  WORKING_DIRECTORY ${top} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors
                  TIMEOUT 120)
  string(REPLACE "\r\n" "\n" output "${output}")
  message("${program} ${arguments}: exit code ${result}\n${output}${errors}")
  if(NOT result EQUAL 1)
    message(FATAL_ERROR "${program} ended with ${result}, not 1")
  endif()
  foreach(expected ${ARGN})
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${program} did not print: ${expected}")
    endif()
  endforeach()
endfunction()

run_from_package(${PROGRAM} "${CONFIG_FOLDER}" "\nPitchwork.cfg opened successfully\n\nElevator slow step --> 0.001000\n"
                 "Centering --> true\n\nNo joysticks connected\n")
run_from_package(${FINDER} "" "No joysticks connected\n")

# The setup tool needs nothing beside it either.
execute_process(COMMAND ${EMULATOR} ${top}/${SETUP} --version WORKING_DIRECTORY ${top}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
message("${SETUP} --version: exit code ${result}\n${output}${errors}")
if(NOT result EQUAL 0 OR NOT output MATCHES "^pitchwork-setup ")
  message(FATAL_ERROR "${SETUP} --version ended with ${result}")
endif()
