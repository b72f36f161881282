# cmake -DHANDLER=<crash handler> -DOUTPUT=<header> -P CrashHandlerDigest.cmake
# Writes the header by which the program knows its crash handler: the path it was built
# at, its size and the SHA-256 of its bytes. The header is rewritten only when that
# changes, so that a relink that gives the same bytes rebuilds nothing else.
file(SHA256 "${HANDLER}" digest)
file(SIZE "${HANDLER}" size)
string(REPLACE "\\" "\\\\" path "${HANDLER}")
string(REPLACE "\"" "\\\"" path "${path}")
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[
#pragma once
// Written by cmake/CrashHandlerDigest.cmake after the crash handler was linked.
#define ZR_BUILT_CRASH_HANDLER "@path@"
#define ZR_BUILT_CRASH_HANDLER_SHA256 "@digest@"
#define ZR_BUILT_CRASH_HANDLER_SIZE @size@
]] @ONLY)
