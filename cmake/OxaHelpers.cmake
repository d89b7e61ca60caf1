# Shared CMake helpers.

# Adds every sub-folder of the current source folder that has a CMakeLists.txt,
# except those named after EXCLUDE.
function(oxa_add_subfolders)
  cmake_parse_arguments(A "" "" "EXCLUDE" ${ARGN})
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(child ${_children})
    get_filename_component(_leaf ${child} NAME)
    if(_leaf IN_LIST A_EXCLUDE)
      continue()
    endif()
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# oxa_add_gtest(NAME SOURCES ... [LIBS ...] [TIMEOUT s] [PROCESSORS n] [LABELS ...] [PREFIX p])
# A GoogleTest program; every test case runs in its own process (a plug-in's
# one device object lives once per process) with a CTest time-out. Programs
# labelled "threaded" also run in the ThreadSanitizer build (target
# oxa_threaded_tests). PROCESSORS: the processors each test case keeps busy
# (one that runs host programs beside its own simulated instruments), so that
# CTest starts fewer of them at a time. PREFIX goes before each test name (one
# test source built into several programs).
function(oxa_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT;PROCESSORS;PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 30)
  endif()
  if(NOT A_PROCESSORS)
    set(A_PROCESSORS 1)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${A_LIBS})
  gtest_discover_tests(${name}
    TEST_PREFIX "${A_PREFIX}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${A_TIMEOUT} PROCESSORS ${A_PROCESSORS} LABELS "${A_LABELS}"
    DISCOVERY_TIMEOUT 60)
  # The discovery script passes each property value as one word: a second
  # label would become a property name. Several labels are set on the
  # discovered tests (${name}_TESTS) by a script read after discovery's.
  list(LENGTH A_LABELS _label_count)
  if(_label_count GREATER 1)
    set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${_labels_file}
      "foreach(_test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${_test}\" PROPERTIES LABELS \"${A_LABELS}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
  endif()
  if("threaded" IN_LIST A_LABELS)
    if(NOT TARGET oxa_threaded_tests)
      add_custom_target(oxa_threaded_tests)
    endif()
    add_dependencies(oxa_threaded_tests ${name})
  endif()
endfunction()
