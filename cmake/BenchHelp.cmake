# Run by CTest: a benchmark asked for --help prints its usage and ends at once with
# status 0. It runs in an empty folder of its own (home, temporary files and build
# folder) with the sample generator out of its reach, so that a benchmark that started
# its run instead would fail to make its samples, or run past the time-out; anything it
# leaves in the folder fails the test too.
#
#   cmake -DPROGRAM=<benchmark> -DWORK=<folder> -P BenchHelp.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home" "${WORK}/tmp")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
    "HOME=${WORK}/home" "TMPDIR=${WORK}/tmp" "ZR_BINARY_DIR=${WORK}"
    "ZR_SOURCE_DIR=${WORK}/no-sources" "QT_QPA_PLATFORM=offscreen"
    "${PROGRAM}" --help
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 30)
get_filename_component(name "${PROGRAM}" NAME)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${name} --help ended with ${status}\n${out}${err}")
endif()
if(NOT out MATCHES "^usage: ${name}")
  message(FATAL_ERROR "${name} --help printed no usage:\n${out}${err}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES false "${WORK}/*")
if(left)
  message(FATAL_ERROR "${name} --help left files behind: ${left}")
endif()
file(REMOVE_RECURSE "${WORK}")
