/*
 * Keeps a diagnostic log of timestamped lines, each written both to standard error and appended to
 * a file whose path start() chooses; until start() has set that path, write_analysis drops every
 * line. The object owns a ProcessUsage and a TestBandwidth. start_process_timer and
 * start_bandwidth_timer create timers on first call that call sample() every 2 s and run() every
 * 30 s on them. The destructor tears these down, then logs a final stop line.
 */
#include "analysetools.h"

#include "http_singleton.h"
#include "processusage.h"
#include "testbandwidth.h"
#include "zrlog.h"
#include "zrlogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

namespace {
const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("Analyse tools"));
    return log;
}
} // namespace

AnalyseTools::AnalyseTools() : m_process_usage(new ProcessUsage(this)), m_bandwidth(new TestBandwidth(this))
{
}

// The timers were created without a parent, so they are stopped and released here with
// deleteLater.
AnalyseTools::~AnalyseTools()
{
    delete m_process_usage;
    m_process_usage = nullptr;
    if (m_process_timer) {
        m_process_timer->stop();
        m_process_timer->deleteLater();
    }
    delete m_bandwidth;
    m_bandwidth = nullptr;
    if (m_bandwidth_timer) {
        m_bandwidth_timer->stop();
        m_bandwidth_timer->deleteLater();
    }
    write_analysis(logger().line("INFO", QStringLiteral("stop")));
}

QString AnalyseTools::start(const QString& name)
{
    // Dots are removed from the name before the extension is added, e.g. "app.v2" gives
    // "appv2.log"; in embedded mode with a log directory set, the file goes there, otherwise to a
    // hidden folder named after the application in the home directory.
    QString file_name = name;
    file_name.remove(QLatin1Char('.'));
    file_name += QStringLiteral(".log");
    Http_singleton* config = Http_singleton::instance();
    if (config->embedded_mode() && !config->log_dir().isNull())
        m_path = QDir(config->log_dir()).filePath(file_name);
    else
        m_path = QDir::homePath() + QStringLiteral("/.") + config->app_name() + QLatin1Char('/') + file_name;

    const QStringList opening{
        QStringLiteral("START "),
        QStringLiteral("INFORMATIONS"),
        QStringLiteral("product        ") + QSysInfo::prettyProductName(),
        QStringLiteral("arch           ") + QSysInfo::currentCpuArchitecture(),
        QStringLiteral("kernel         ") + QSysInfo::kernelType(),
        QStringLiteral("kernel version ") + QSysInfo::kernelVersion(),
        QStringLiteral("abi            ") + QSysInfo::buildAbi(),
        QStringLiteral("INFORMATIONS"),
    };
    for (const QString& text : opening)
        write_analysis(logger().line("INFO", text));
    return m_path;
}

void AnalyseTools::write_analysis(const QString& text)
{
    // Nothing is written before start() has set the path.
    if (m_path.isEmpty())
        return;
    const QString line = QStringLiteral("[%1] ").arg(QDateTime::currentDateTime().toString(
                             QStringLiteral("dd/MM/yyyy hh:mm:ss.zzz"))) +
                         QStringLiteral("{ analyse } %1").arg(redact_log_message(text));
    // The line goes to standard error through a plain write call whose result is ignored.
    const QByteArray to_stderr = "Debug: " + line.toUtf8() + '\n';
    [[maybe_unused]] const ssize_t n =
        ::write(STDERR_FILENO, to_stderr.constData(), size_t(to_stderr.size()));

    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        logger().warn(QStringLiteral("failed to create output file :: ") + m_path);
        return;
    }
    QTextStream stream(&file);
    stream << line << '\n';
    stream.flush();
    // Once the file grows past kLogFileLimit it is emptied, the line just written included, and
    // filling starts again.
    if (file.size() > kLogFileLimit)
        file.resize(0);
}

void AnalyseTools::set_bandwidth_url(const QString& url)
{
    if (!m_bandwidth) {
        write_analysis(logger().line("WARN", QStringLiteral("set bandwidth url :: object null")));
        return;
    }
    write_analysis(logger().line("INFO", QStringLiteral("BANDWITH TEST ON URL ") + url));
    m_bandwidth->set_url(url);
}

void AnalyseTools::start_process_timer()
{
    // The timer is made once; a later call only restarts it at the 2 s interval.
    if (!m_process_timer) {
        m_process_timer = new QTimer;
        connect(m_process_timer, &QTimer::timeout, this, &AnalyseTools::process_timer_finished);
    }
    m_process_timer->start(2000);
}

void AnalyseTools::start_bandwidth_timer()
{
    if (!m_bandwidth_timer) {
        m_bandwidth_timer = new QTimer;
        connect(m_bandwidth_timer, &QTimer::timeout, this, &AnalyseTools::bandwidth_timer_finished);
    }
    m_bandwidth_timer->start(30000);
}

void AnalyseTools::process_timer_finished()
{
    if (m_process_usage)
        m_process_usage->sample();
}

void AnalyseTools::bandwidth_timer_finished()
{
    if (m_bandwidth)
        m_bandwidth->run();
}
