# Build helpers shared by every subsystem, test folder and benchmark.

# Adds a subsystem folder when it has a CMakeLists.txt of its own, so that
# folders can come in one issue at a time.
macro(zr_subsystem dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endmacro()

# zr_library(<target> [DEPS <libs>...])
# One static library per subsystem folder, made of every source and header in
# that folder (subfolders included) and its resource files.
function(zr_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
    "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc")
  list(FILTER sources EXCLUDE REGEX "/CMakeFiles/")
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(NOT compiled)
    # A folder whose code has not come yet: callers can already link it.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Environment every test runs in: headless, software Qt Quick, a pinned zone
# with summer time, and the tools folder for the sample generator.
set(ZR_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "QT_QUICK_BACKEND=software"
  "TZ=Europe/Paris"
  "LC_ALL=C.UTF-8"
  "ZR_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "ZR_BINARY_DIR=${CMAKE_BINARY_DIR}")

# zr_tests(LIBS <libs>... [UTC_TOO <test names>...] [LABELS <labels>...])
# Makes one Qt Test executable per tst_*.cpp in the calling folder and registers
# it with CTest. Tests listed in UTC_TOO run a second time in UTC, so that
# time-sensitive code is checked both with and without summer time.
function(zr_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;UTC_TOO;LABELS;SERIAL" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  foreach(src ${tests})
    get_filename_component(name "${src}" NAME_WE)
    set(target "${folder}_${name}")
    add_executable(${target} "${src}")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} zrtestsupport Qt6::Test)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES
      ENVIRONMENT "${ZR_TEST_ENV}" LABELS "${folder};${ARG_LABELS}" TIMEOUT 600)
    if(name IN_LIST ARG_SERIAL)
      set_tests_properties(${target} PROPERTIES RUN_SERIAL TRUE)
    endif()
    if(name IN_LIST ARG_UTC_TOO)
      set(env_utc ${ZR_TEST_ENV})
      list(TRANSFORM env_utc REPLACE "^TZ=.*" "TZ=UTC")
      add_test(NAME ${target}_utc COMMAND ${target})
      set_tests_properties(${target}_utc PROPERTIES
        ENVIRONMENT "${env_utc}" LABELS "${folder};${ARG_LABELS}" TIMEOUT 600)
    endif()
  endforeach()
endfunction()

# zr_benchmark(<name> LIBS <libs>...): one benchmark executable from <name>.cpp.
function(zr_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zrtestsupport)
endfunction()
