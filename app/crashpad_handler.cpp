// The crash handler process that the program starts beside itself (see crashhandler.h):
//   crashpad_handler DATABASE PID [KEY=VALUE...]
// with its end of the program's socket as descriptor 3. Each KEY=VALUE becomes a line of
// every report's ".meta".

#include "crashhandler.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATABASE PID [KEY=VALUE...]\n", argv[0]);
        return 2;
    }
    // Descriptors the program left open are not ours to hold: a pipe kept open here
    // would keep its reader waiting after the program ended.
    ::close_range(CrashHandler::kSocketFd + 1, ~0U, 0);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::pair<std::string, std::string>> annotations;
    for (int i = 3; i < argc; ++i) {
        const std::string pair = argv[i];
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && eq > 0)
            annotations.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    CrashHandler handler(pid_t(std::atol(argv[2])), argv[1], annotations);
    if (!handler.prepare())
        return 1;
    handler.serve(CrashHandler::kSocketFd);
    return 0;
}
