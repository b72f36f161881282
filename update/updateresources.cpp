#include "updateresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void register_update_resources()
{
    Q_INIT_RESOURCE(update);
}

void init_update_resources()
{
    static const bool registered = (register_update_resources(), true);
    Q_UNUSED(registered);
}
