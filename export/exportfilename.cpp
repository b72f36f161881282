/*
 * Builds export file names from the camera label, date, begin time, tag and stream, passing each
 * outside part through export_safe_name_part so none can add a folder.
 */
#include "exportfilename.h"

#include <QTime>

QString export_safe_name_part(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'/' || c == u'\\' || c == u':')
            out += u'-';
        else if (c.category() != QChar::Other_Control)
            out += c;
    }
    // A single replace pass can leave dots behind ("...." becomes ".."), so it repeats until only
    // single dots remain.
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("."));
    return out;
}

QString export_default_base_name(const QString& camera_label, const QString& date, const QString& begin,
                                 const QString& tag, const QString& stream)
{
    // An unreadable begin time leaves its part empty, so the name holds two underscores in a row.
    const QTime time = QTime::fromString(begin, QStringLiteral("HH:mm:ss"));
    QString name =
        QStringLiteral("%1_%2_%3_%4")
            .arg(export_safe_name_part(QString(camera_label).remove(u' ')), export_safe_name_part(date),
                 time.isValid() ? time.toString(QStringLiteral("HHmmss")) : QString(), tag);
    if (!stream.isEmpty())
        name += QStringLiteral("_S") + export_safe_name_part(stream);
    return name;
}
