#pragma once

// What the export suites share: outside tools' view of a written file (ffprobe, ffmpeg),
// pictures made by hand for the encoder, and a directory on a disk that soon runs full.

#include "../tools/samplecheck.h"
#include "ffmpegptr.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavutil/imgutils.h>
}

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace exportfixtures {

struct VideoProbe
{
    QString codec;
    QString pix_fmt;
    int width = 0;
    int height = 0;
    int frames = -1;
    bool ok = false;
};

// The first video stream as ffprobe sees it, its pictures counted by decoding.
inline VideoProbe probe_video(const QString& path, const QString& format = QString())
{
    QStringList args{"-v", "error"};
    if (!format.isEmpty())
        args << "-f" << format;
    args << "-count_frames"
         << "-select_streams"
         << "v:0"
         << "-show_entries"
         << "stream=codec_name,pix_fmt,width,height,nb_read_frames"
         << "-of"
         << "default=nw=1" << path;
    const auto r = zrtest::run("ffprobe", args);
    VideoProbe p;
    for (const QByteArray& line : r.out.split('\n')) {
        const QString key = QString::fromUtf8(line.left(line.indexOf('=')));
        const QString value = QString::fromUtf8(line.mid(line.indexOf('=') + 1)).trimmed();
        if (key == QLatin1String("codec_name"))
            p.codec = value;
        else if (key == QLatin1String("pix_fmt"))
            p.pix_fmt = value;
        else if (key == QLatin1String("width"))
            p.width = value.toInt();
        else if (key == QLatin1String("height"))
            p.height = value.toInt();
        else if (key == QLatin1String("nb_read_frames"))
            p.frames = value.toInt();
    }
    p.ok = r.exit_code == 0 && !p.codec.isEmpty();
    return p;
}

struct Packet
{
    QString kind; // "video" or "audio"
    double pts = 0;
};

// Every packet of the file in file order, with its stream's kind and its time in seconds.
inline QList<Packet> packets(const QString& path)
{
    const auto streams = zrtest::run(
        "ffprobe", {"-v", "error", "-show_entries", "stream=index,codec_type", "-of", "csv=p=0", path});
    QHash<int, QString> kinds;
    for (const QByteArray& line : streams.out.split('\n'))
        if (line.contains(','))
            kinds.insert(line.split(',').at(0).toInt(), QString::fromUtf8(line.split(',').at(1)).trimmed());
    const auto r = zrtest::run(
        "ffprobe", {"-v", "error", "-show_entries", "packet=stream_index,pts_time", "-of", "csv=p=0", path});
    QList<Packet> out;
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() >= 2)
            out.append({kinds.value(f.at(0).toInt()), f.at(1).toDouble()});
    }
    return out;
}

inline QList<double> times_of(const QList<Packet>& all, const QString& kind)
{
    QList<double> out;
    for (const Packet& p : all)
        if (p.kind == kind)
            out << p.pts;
    return out;
}

// Span of the video pictures' times, first to last, in seconds.
inline double video_span(const QString& path)
{
    QList<double> t = times_of(packets(path), QStringLiteral("video"));
    if (t.isEmpty())
        return -1;
    std::sort(t.begin(), t.end());
    return t.last() - t.first();
}

// What the command-line decoder says about the whole file: empty when it decodes cleanly.
inline QString decode_errors(const QString& path)
{
    const auto r = zrtest::run("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    if (r.exit_code != 0 && r.err.isEmpty())
        return QStringLiteral("exit code %1").arg(r.exit_code);
    return QString::fromUtf8(r.err).trimmed();
}

// Picture number index of the file, decoded by the command-line tool.
inline QImage decoded_picture(const QString& path, int index, int width, int height)
{
    const auto r =
        zrtest::run("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-vf",
                               QStringLiteral("select=eq(n\\,%1)").arg(index), "-fps_mode", "passthrough",
                               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (r.exit_code != 0 || r.out.size() != qsizetype(width) * height * 3)
        return QImage();
    return QImage(reinterpret_cast<const uchar*>(r.out.constData()), width, height, width * 3,
                  QImage::Format_RGB888)
        .copy();
}

inline bool near_colour(QRgb a, QRgb b, int tolerance = 24)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A YUV 4:2:0 picture of one colour (BT.601 limited range values).
inline ff::FramePtr solid_picture(int width, int height, int y, int u, int v)
{
    ff::FramePtr f = ff::make_frame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0)
        return nullptr;
    for (int row = 0; row < height; ++row)
        memset(f->data[0] + row * f->linesize[0], y, size_t(width));
    for (int row = 0; row < (height + 1) / 2; ++row) {
        memset(f->data[1] + row * f->linesize[1], u, size_t((width + 1) / 2));
        memset(f->data[2] + row * f->linesize[2], v, size_t((width + 1) / 2));
    }
    return f;
}

// A picture no encoder can shrink much.
inline ff::FramePtr noise_picture(int width, int height, quint32 seed)
{
    ff::FramePtr f = solid_picture(width, height, 128, 128, 128);
    for (int plane = 0; plane < 3; ++plane) {
        const int h = plane ? (height + 1) / 2 : height;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < f->linesize[plane]; ++x) {
                seed = seed * 1664525u + 1013904223u;
                f->data[plane][row * f->linesize[plane] + x] = uchar(seed >> 24);
            }
    }
    return f;
}

// A directory where writing soon fails for want of space. As root, a small tmpfs mounted
// for the case. Otherwise the case runs again in a child process of this test under a
// limit on the size of any file written (set once the caller has made its inputs), and
// delegated() tells the parent to take the child's verdict.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes)
    {
        if (qEnvironmentVariableIsSet("ZR_SMALL_DISK_CHILD")) {
            rlimit limit{rlim_t(bytes), rlim_t(bytes)};
            std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
            m_ready = setrlimit(RLIMIT_FSIZE, &limit) == 0;
            m_path = m_dir.path();
            return;
        }
        if (geteuid() == 0) {
            m_path = m_dir.filePath(QStringLiteral("small"));
            QDir().mkpath(m_path);
            const auto r = zrtest::run(
                "mount", {"-t", "tmpfs", "-o", QStringLiteral("size=%1").arg(bytes), "tmpfs", m_path});
            m_mounted = r.exit_code == 0;
            m_ready = m_mounted;
            if (m_mounted)
                return;
        }
        QString function = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            function += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZR_SMALL_DISK_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {function});
        m_delegated = child.waitForFinished(10 * 60 * 1000) && child.exitStatus() == QProcess::NormalExit;
        m_child_passed = m_delegated && child.exitCode() == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            zrtest::run("umount", {"-l", m_path});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ready() const { return m_ready; }
    QString path() const { return m_path; }
    bool delegated() const { return m_delegated; }
    bool child_passed() const { return m_child_passed; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_mounted = false;
    bool m_ready = false;
    bool m_delegated = false;
    bool m_child_passed = false;
};

// Files below dir (hidden ones too), relative to it, sorted.
using samplecheck::all_files;

} // namespace exportfixtures

// Runs the rest of a case on a small disk, or takes the verdict of the child that did.
#define ZR_ON_SMALL_DISK(disk, bytes)                                                                        \
    exportfixtures::SmallDisk disk(bytes);                                                                   \
    if (disk.delegated()) {                                                                                  \
        QVERIFY2(disk.child_passed(), "the case failed under a file-size limit");                            \
        return;                                                                                              \
    }                                                                                                        \
    QVERIFY2(disk.ready(), "no small disk")
