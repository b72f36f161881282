#pragma once

#include "zrlogger.h"

// The store's one logger, shared by the files that make up `Settings`.
const ZRLogger& settings_log();
// The same component for the few lines written without a blank after "::".
const ZRLogger& settings_log_tight();
