/*
 * Hands open requests to QDesktopServices, through an installed replacement when one is set,
 * otherwise a static instance.
 */
#include "zrdesktop.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
ZRDesktop* installed = nullptr;
}

bool ZRDesktop::open_url(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

ZRDesktop* ZRDesktop::instance()
{
    static ZRDesktop desktop;
    return installed ? installed : &desktop;
}

void ZRDesktop::set_instance(ZRDesktop* desktop)
{
    installed = desktop;
}
