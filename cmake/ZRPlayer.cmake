# Build helpers shared by every subsystem, test folder and benchmark.

# Extra compile options for test code and Qt's generated moc units: the sanitizer tree
# builds them at -O0 and the ordinary tree with less debug information, since their build
# time outweighs what they give when the suite runs once, while the libraries under test
# keep their optimisation and debug information.
set(ZR_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options added for tests and moc units")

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
  if(ZR_TEST_COMPILE_OPTIONS)
    set_source_files_properties(
      "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp"
      TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${ZR_TEST_COMPILE_OPTIONS}")
  endif()
endfunction()

# Seconds a test may run before CTest ends it: a hang detector, far above what the
# longest suite takes under the sanitizers on a loaded two-core machine.
set(ZR_TEST_TIMEOUT 1200)
math(EXPR zr_watchdog_ms "(${ZR_TEST_TIMEOUT} - 30) * 1000")

# Environment every test runs in: headless, software Qt Quick, a pinned zone
# with summer time, and the tools folder for the sample generator. Qt Test's own
# watchdog (5 minutes by default) misses the short gaps between test functions and so
# bounds a suite's whole run rather than one function: it fires just before CTest's
# time-out, so that a hang still leaves its stacks.
set(ZR_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "QT_QUICK_BACKEND=software"
  "TZ=Europe/Paris"
  "LC_ALL=C.UTF-8"
  "QTEST_FUNCTION_TIMEOUT=${zr_watchdog_ms}"
  "ZR_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "ZR_BINARY_DIR=${CMAKE_BINARY_DIR}")

# zr_whole_stacks(<tests>...): under the sanitizers these tests record the whole stack of
# each allocation. Qt is built without frame pointers, so the fast unwinder stops at its
# first frame, and the suppressions of Qt Quick's own leaks (scripts/sanitizers/lsan.supp)
# need Qt's entry points (OpenSSL's likewise). It makes allocation-heavy suites about
# twice as slow, hence only for suites that show Qt Quick images or end TLS threads late. They draw with Qt Quick's software renderer:
# the program under Xvfb, drawing through Mesa, stalled for minutes with whole stacks.
function(zr_whole_stacks)
  if(ZR_SANITIZE)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0" "QT_QUICK_BACKEND=set:software")
  endif()
endfunction()

# Programs of a single source take their moc output by hand instead of from AUTOMOC: its
# per-target step (a CMake process that scans the target and checks its dependencies)
# costs about a second of processor time where moc itself takes a twentieth, and over a
# hundred test programs are built in each of two trees.
#
# zr_moc_inline(<target> <source>): moc's output for the classes declared in <source>,
# which includes it at its end as "<name>.moc".
function(zr_moc_inline target src)
  get_filename_component(name "${src}" NAME_WE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_moc")
  zr_moc_command(${target} "${src}" "${dir}/${name}.moc")
  set_source_files_properties("${dir}/${name}.moc" PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE "${dir}/${name}.moc")
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()

# zr_moc_header(<target> <header>): moc's output for a header's classes, compiled into
# <target>.
function(zr_moc_header target header)
  get_filename_component(name "${header}" NAME_WE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_moc/moc_${name}.cpp")
  zr_moc_command(${target} "${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${out}")
  target_sources(${target} PRIVATE "${out}")
endfunction()

# moc sees the target's definitions and include folders, as AUTOMOC would give it.
function(zr_moc_command target input output)
  set(defs "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  set(incs "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  add_custom_command(OUTPUT "${output}"
    COMMAND Qt6::moc "$<$<BOOL:${defs}>:-D$<JOIN:${defs},;-D>>"
      "$<$<BOOL:${incs}>:-I$<JOIN:${incs},;-I>>" "${input}" -o "${output}"
    DEPENDS "${input}" Qt6::moc
    COMMAND_EXPAND_LISTS VERBATIM)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

# zr_tests(LIBS <libs>... [UTC_TOO <test names>...] [LABELS <labels>...] [SERIAL ...]
#          [QUICK ...])
# Makes one Qt Test executable per tst_*.cpp in the calling folder and registers
# it with CTest. Tests listed in UTC_TOO run a second time in UTC, so that
# time-sensitive code is checked both with and without summer time. Tests listed in
# QUICK show Qt Quick images (see zr_whole_stacks).
function(zr_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;UTC_TOO;LABELS;SERIAL;QUICK" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  foreach(src ${tests})
    get_filename_component(name "${src}" NAME_WE)
    set(target "${folder}_${name}")
    add_executable(${target} "${src}")
    zr_moc_inline(${target} "${src}")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} zrtestsupport Qt6::Test)
    target_compile_options(${target} PRIVATE ${ZR_TEST_COMPILE_OPTIONS})
    set(labels ${folder} ${ARG_LABELS})
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES
      ENVIRONMENT "${ZR_TEST_ENV}" LABELS "${labels}" TIMEOUT ${ZR_TEST_TIMEOUT})
    if(name IN_LIST ARG_SERIAL)
      set_tests_properties(${target} PROPERTIES RUN_SERIAL TRUE)
    endif()
    if(name IN_LIST ARG_QUICK)
      zr_whole_stacks(${target})
    endif()
    if(name IN_LIST ARG_UTC_TOO)
      set(env_utc ${ZR_TEST_ENV})
      list(TRANSFORM env_utc REPLACE "^TZ=.*" "TZ=UTC")
      add_test(NAME ${target}_utc COMMAND ${target})
      set_tests_properties(${target}_utc PROPERTIES
        ENVIRONMENT "${env_utc}" LABELS "${labels}" TIMEOUT ${ZR_TEST_TIMEOUT})
    endif()
  endforeach()
endfunction()

# zr_benchmark(<name> LIBS <libs>...): one benchmark executable from <name>.cpp. With
# the tests, CTest also checks that it answers --help with its usage at once
# (cmake/BenchHelp.cmake).
function(zr_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(src "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
  add_executable(${name} "${src}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zrtestsupport)
  if(ZR_BUILD_TESTS)
    add_test(NAME bench_help_${name}
      COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${name}>"
        "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name}-help" -P "${PROJECT_SOURCE_DIR}/cmake/BenchHelp.cmake")
    set_tests_properties(bench_help_${name} PROPERTIES LABELS bench TIMEOUT 60)
  endif()
  # Read at configure time, so an edit of the source configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${src}")
  file(STRINGS "${src}" declares REGEX "Q_OBJECT")
  if(declares)
    zr_moc_inline(${name} "${src}")
  else()
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
endfunction()
