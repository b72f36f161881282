#pragma once

// For targets whose readers log: nothing reaches the log or the terminal, so that the
// fuzzer's own output stays readable and its runs fast.

#include "zrlog.h"

#include <QtGlobal>

namespace fuzzquiet {

inline void drop_message(QtMsgType, const QMessageLogContext&, const QString&) {}

// Called from LLVMFuzzerInitialize.
inline int quiet()
{
    reset_log_level(log_level());
    qInstallMessageHandler(drop_message);
    return 0;
}

} // namespace fuzzquiet
