#pragma once

// Makes the crash database under the per-user directory and starts the crash handler
// process found beside the program (see crashcapture.h).
void start_crash_handler();

// Ends the event loop on SIGTERM or SIGINT, so that a service manager or a test can
// ask the program to quit and get the same clean exit as closing the window.
void install_quit_on_signal();
