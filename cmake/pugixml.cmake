# pugixml, the XML library of pitchwork-setup: Debian's package natively; for
# Windows compiled from Debian's source package, which
# scripts/fetch-pugixml-source.sh unpacks into build/third_party.
if(CMAKE_CROSSCOMPILING)
  set(PITCHWORK_PUGIXML_SOURCE "${PROJECT_SOURCE_DIR}/build/third_party/pugixml" CACHE PATH
      "Unpacked pugixml source package for the Windows build")
  if(NOT EXISTS "${PITCHWORK_PUGIXML_SOURCE}/src/pugixml.cpp")
    execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/fetch-pugixml-source.sh"
                    RESULT_VARIABLE pw_pugixml_fetch)
    if(NOT EXISTS "${PITCHWORK_PUGIXML_SOURCE}/src/pugixml.cpp")
      message(FATAL_ERROR "pugixml's source is missing: run scripts/fetch-pugixml-source.sh")
    endif()
  endif()
  add_library(pw_pugixml STATIC "${PITCHWORK_PUGIXML_SOURCE}/src/pugixml.cpp")
  target_include_directories(pw_pugixml SYSTEM PUBLIC "${PITCHWORK_PUGIXML_SOURCE}/src")
else()
  # Linked statically where Debian ships the archive, so the Linux tarball's
  # pitchwork-setup runs on machines without the library.
  find_path(PW_PUGIXML_INCLUDE_DIR pugixml.hpp)
  find_library(PW_PUGIXML_LIBRARY NAMES libpugixml.a pugixml)
  if(PW_PUGIXML_INCLUDE_DIR AND PW_PUGIXML_LIBRARY)
    add_library(pw_pugixml INTERFACE)
    target_include_directories(pw_pugixml SYSTEM INTERFACE ${PW_PUGIXML_INCLUDE_DIR})
    target_link_libraries(pw_pugixml INTERFACE ${PW_PUGIXML_LIBRARY})
  else()
    message(WARNING "pugixml not found: pitchwork-setup is not built (install libpugixml-dev)")
  endif()
endif()
