/*
 * Keeps the rendering hint as UTF-8 text in "render_backend.conf" under the hidden per-user
 * directory named after the application.
 */
#include "renderhint.h"

#include "http_singleton.h"
#include "settingslog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString render_backend_conf_path()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->app_name() +
           QStringLiteral("/render_backend.conf");
}

QString get_render_hint()
{
    QFile file(render_backend_conf_path());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

void set_render_hint(const QString& hint)
{
    const QString path = render_backend_conf_path();
    // Opening a file for writing does not create missing directories, so the path is made first; a
    // failed open is only logged.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        settings_log().warn(QStringLiteral("render hint :: ECHEC ecriture : ") + path);
        return;
    }
    file.write(hint.toUtf8());
}
