# The watch session's JSON reading (Qt Core only, so the trees without the
# desktop program build it too).
find_package(Qt6 QUIET COMPONENTS Core)
if(Qt6Core_FOUND)
  tavrin_add_fuzzer(NAME session SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_session.cpp
    ${PROJECT_SOURCE_DIR}/gui/watch/watch_session.cpp LIBS Qt6::Core)
  foreach(target fuzz_session replay_session)
    if(TARGET ${target})
      target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/gui)
    endif()
  endforeach()
endif()
