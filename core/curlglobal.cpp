/*
 * Runs libcurl's global initialisation exactly once, however many threads call at once.
 */
#include "curlglobal.h"

#include <curl/curl.h>

#include <mutex>

void curl_global_init_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
