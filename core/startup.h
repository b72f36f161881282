#pragma once

// Makes the crash database under the per-user directory and starts the crash handler
// process (see crashcapture.h): the one beside the program, else the one at the path it
// was built at, each only when its bytes are those of the handler built with the program,
// and run from the copy that was checked (sealedexecutable.h).
void start_crash_handler();

// Ends the event loop on SIGTERM or SIGINT, so that a service manager or a test can
// ask the program to quit and get the same clean exit as closing the window.
void install_quit_on_signal();
