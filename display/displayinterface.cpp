/*
 * Implements the parameter record's setters that do more than store a value: logging of the source
 * parameters and of a resize request, the font choice, the PTZ factors, plus two static helpers
 * that format a bit rate and turn a snapshot label into a file name. Uploads are forwarded to
 * snapshot_upload.
 */
#include "displayinterface.h"

#include "snapshotupload.h"

#include <QRegularExpression>
#include <QTimer>

ZRLogger DisplayInterface::record_log() const
{
    return ZRLogger(QStringLiteral("Plugin ") + id);
}

void DisplayInterface::set_proxy(const QString& host, const QString& port_text, bool enabled)
{
    proxy_host = host;
    proxy_port = port_text;
    proxy_enabled = enabled;
}

// The timer may not exist, so it is checked before it is stopped; the ending flag then takes the
// given state whether or not a timer ran.
void DisplayInterface::stop_ending_timer(bool ending_state)
{
    if (ending_timer && ending_timer->isActive())
        ending_timer->stop();
    if (ending != ending_state)
        ending = ending_state;
}

// An explicit size always turns the automatic size off.
void DisplayInterface::set_font_size(int v)
{
    font_size = v;
    font_auto = false;
}

void DisplayInterface::set_overlay_font_size(const QString& name)
{
    if (name == QLatin1String("auto")) {
        font_auto = true;
        return;
    }
    // An unknown name still turns the automatic size off but keeps the previous size.
    font_auto = false;
    if (name == QLatin1String("tiny"))
        font_size = 8;
    else if (name == QLatin1String("small"))
        font_size = 12;
    else if (name == QLatin1String("normal"))
        font_size = 16;
    else if (name == QLatin1String("large"))
        font_size = 20;
}

void DisplayInterface::set_ptz_factors(double pan_tilt, double zoom)
{
    ptz_pan_tilt_factor = pan_tilt;
    ptz_zoom_factor = zoom;
}

void DisplayInterface::setup_parameters(const QString& proto_text, const QString& ip_text,
                                        const QString& port_text, const QString& videoport2_text,
                                        const QString& request_text)
{
    proto = proto_text;
    ip = ip_text;
    port = port_text;
    videoport2 = videoport2_text;
    request = request_text;
    // Each line reads its value back through the getter, so the log shows what was stored.
    record_log().info(QStringLiteral("setup parameters :: proto :: ") + get_proto());
    record_log().info(QStringLiteral("setup parameters :: ip :: ") + get_ip());
    record_log().info(QStringLiteral("setup parameters :: port :: ") + get_port());
    record_log().info(QStringLiteral("setup parameters :: videoport2 :: ") + get_videoport2());
    record_log().info(QStringLiteral("setup parameters :: request :: ") + get_request());
}

void DisplayInterface::setup_resize(uint width, uint height)
{
    // These two lines have no blank after their "::".
    const ZRLogger resize_log(QStringLiteral("Plugin ") + id, QStringLiteral(" ::"));
    resize_log.info(QStringLiteral("setup_resize + %1x%2").arg(width).arg(height));
    // The overlay reference takes the codec's size, not the requested one; the requested size is
    // stored only at the end.
    overlay_reference_size = QSize(codec_width, codec_height);
    resize_log.info(
        QStringLiteral("setup_resize done + %1x%2")
            .arg(QString::number(resize_log_width, 'g', 6), QString::number(resize_log_height, 'g', 6)));
    resize_request = QSize(int(width), int(height));
}

QString DisplayInterface::format_bit_rate(double bytes_per_second)
{
    // Bytes become bits before choosing the unit: 1500 bytes per second is 12000 bits, which is
    // 11.72 kb and prints as "11.7 kb".
    double x = bytes_per_second * 8.0;
    QString unit;
    if (x < 1024.0) {
        unit = QStringLiteral("b");
    } else if (x < 1048576.0) {
        unit = QStringLiteral("kb");
        x /= 1024.0;
    } else {
        unit = QStringLiteral("Mb");
        x /= 1048576.0;
    }
    // Three significant digits would print a value between 1000 and 1024, such as 1010, as
    // "1.01e+03"; four keep it as "1010".
    const int digits = (x > 1000.0 && x < 1024.0) ? 4 : 3;
    return QStringLiteral("%1 %2").arg(QString::number(x, 'g', digits), unit);
}

QString DisplayInterface::snapshot_file_name(const QString& label, const QString& extension)
{
    QString name;
    name.reserve(label.size());
    // A label such as "a/b:..c." becomes "a-b-..c." here, then "a-b-.c." after the dots are
    // collapsed, and "a-b-.c.jpg" once the trailing dot is chopped.
    for (const QChar c : label) {
        // Path separators, the drive and stream separator, what Windows refuses in a
        // name, and control characters.
        if (c == u'/' || c == u'\\' || c == u':' || c == u'<' || c == u'>' || c == u'"' || c == u'|' ||
            c == u'?' || c == u'*' || c.category() == QChar::Other_Control)
            name += u'-';
        else
            name += c;
    }
    // No ".." may survive, and no leading dot (hidden file) or trailing dot/space.
    static const QRegularExpression dots(QStringLiteral("\\.{2,}"));
    // Runs of dots are collapsed after the replacement, so dots left next to a replaced character
    // are caught as well.
    name.replace(dots, QStringLiteral("."));
    while (!name.isEmpty() && (name.front() == u'.' || name.front().isSpace()))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == u'.' || name.back().isSpace()))
        name.chop(1);
    // A label made only of dots and spaces ends up empty and takes the fixed name.
    if (name.isEmpty())
        name = QStringLiteral("snapshot");
    // An empty extension gives the name without a trailing dot.
    return extension.isEmpty() ? name : name + u'.' + extension;
}

void DisplayInterface::uploadImage_multipart(const QImage& image, const QHash<QString, QString>& fields,
                                             const QString& upload_url, const QString& session_id)
{
    snapshot_upload::send(image, fields, upload_url, session_id);
}
