#!/usr/bin/env python3
"""Reads minidumps with LLDB, the outside judge of the crash capture.

    PYTHONPATH=/usr/lib/llvm-14/lib/python3.11/dist-packages ZR_DUMPS="DUMP..." \
        lldb-14 --batch -o "command script import read_minidump.py"

Runs inside LLDB's own Python (Debian's python3-lldb-14 cannot be imported from a
plain python3: its link to the library is broken). Prints one JSON object per dump and
line: whether LLDB loaded it, the stop reason of the selected thread, its signal, its
thread id, the function names of its frames, the number of modules, and every thread
of the process with the function names of its frames (per thread the innermost 64 and,
of a deeper stack, the outermost 16: a stack that overflowed holds thousands, and a
program killed inside nested event handling holds more than 64 above main)."""
import json
import os

import lldb

INNER_FRAMES = 64
OUTER_FRAMES = 16


def functions(thread):
    count = thread.GetNumFrames()
    if count <= INNER_FRAMES + OUTER_FRAMES:
        wanted = range(count)
    else:
        wanted = list(range(INNER_FRAMES)) + list(range(count - OUTER_FRAMES, count))
    return [thread.GetFrameAtIndex(i).GetFunctionName() or "" for i in wanted]


debugger = lldb.SBDebugger.Create()
debugger.SetAsync(False)
for dump in os.environ.get("ZR_DUMPS", "").split():
    result = {"dump": dump, "loaded": False}
    target = debugger.CreateTarget("")
    error = lldb.SBError()
    process = target.LoadCore(dump, error) if target else None
    if process and process.IsValid():
        thread = process.GetSelectedThread()
        result.update(
            loaded=True,
            threads=process.GetNumThreads(),
            thread_id=thread.GetThreadID(),
            stop_reason=thread.GetStopReason(),
            signal=thread.GetStopReasonDataAtIndex(0) if thread.GetStopReason() == lldb.eStopReasonSignal else 0,
            description=thread.GetStopDescription(256),
            functions=functions(thread),
            modules=target.GetNumModules(),
            all_threads={str(t.GetThreadID()): functions(t) for t in process},
        )
    else:
        result["error"] = error.GetCString()
    print("ZRDUMP " + json.dumps(result), flush=True)
    debugger.DeleteTarget(target)
