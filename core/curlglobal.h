#pragma once

// libcurl's global state is made once per process and never torn down: its cleanup
// would pull the ground from under every other thread that still uses the library.
void curl_global_init_once();
