#pragma once

// Makes the crash database under the per-user directory and starts the crash handler
// process (see crashcapture.h): the one beside the program, else the one built with it,
// each only where no one but this user or root could have put it (trustedexecutable.h).
void start_crash_handler();

// Ends the event loop on SIGTERM or SIGINT, so that a service manager or a test can
// ask the program to quit and get the same clean exit as closing the window.
void install_quit_on_signal();
