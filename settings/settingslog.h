#pragma once

#include "zrlogger.h"

// The store's one logger, shared by the files that make up `Settings`.
const ZRLogger& settings_log();
