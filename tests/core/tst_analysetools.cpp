/*
 * Tests AnalyseTools' analysis log and its samples: the opening lines, emptying past a size limit,
 * memory and processor lines, and the bandwidth test run against loopback Python servers over HTTP
 * and HTTPS. initTestCase isolates home, starts a plain server, builds the PKI and starts a TLS
 * server with it; these members live for the whole run. The pure helpers cpu_share, parse_meminfo
 * and result_text are checked with table rows. Each log test reads the file back through
 * analysis_lines.
 */
#include "analysetools.h"
#include "http_singleton.h"
#include "loopbackserver.h"
#include "processusage.h"
#include "testbandwidth.h"
#include "testpki.h"
#include "testsupport.h"
#include "zrlog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Reads the whole log at the path the tools report, split into non-empty lines; a file that cannot
// be opened gives an empty list.
QStringList analysis_lines(const AnalyseTools& tools)
{
    QFile f(tools.analysis_log_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The anchored prefix of every log line: a bracketed date and time to milliseconds, then the "{
// analyse }" tag; patterns append the rest.
const QString kStamp = QStringLiteral(R"(^\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3}\] \{ analyse \} )");

} // namespace

class TestAnalyseTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QDir(QDir::homePath()).mkpath(QStringLiteral(".ZRPlayer"));
        QVERIFY(m_server.start(QStringLiteral("speed_server.py"), {}));
        zrtest::make_test_pki(m_pki.path());
        // make_test_pki reports openssl failures without leaving itself, so this check stops
        // before a TLS server starts without its certificate files.
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(m_tls_server.start(QStringLiteral("speed_server.py"),
                                   {QStringLiteral("--cert"), m_pki.filePath(QStringLiteral("server.pem")),
                                    QStringLiteral("--key"), m_pki.filePath(QStringLiteral("server.key"))}));
    }

    void startWritesTheOpeningLines()
    {
        AnalyseTools tools;
        tools.write_analysis(QStringLiteral("before start")); // no path yet: nowhere to go
        // The name's dot is dropped: "app.analyse" becomes appanalyse.log under .ZRPlayer.
        const QString path = tools.start(QStringLiteral("app.analyse"));
        QCOMPARE(path, QDir::homePath() + QStringLiteral("/.ZRPlayer/appanalyse.log"));
        const QStringList lines = analysis_lines(tools);
        // Eight opening lines: START, an INFORMATIONS header, system details with the kernel
        // version at index 5, and INFORMATIONS again at index 7.
        QCOMPARE(lines.size(), 8);
        QVERIFY(QRegularExpression(kStamp + QStringLiteral(R"(\[INFO\] Analyse tools :: START $)"))
                    .match(lines[0])
                    .hasMatch());
        QVERIFY(lines[1].endsWith(QStringLiteral("{ analyse } [INFO] Analyse tools :: INFORMATIONS")));
        QVERIFY(lines[5].contains(QStringLiteral("[INFO] Analyse tools :: kernel version ")));
        QVERIFY(lines[7].endsWith(QStringLiteral("[INFO] Analyse tools :: INFORMATIONS")));
        QFile::remove(path);
    }

    void fileIsEmptiedPastTheLimit()
    {
        AnalyseTools tools;
        const QString path = tools.start(QStringLiteral("limit"));
        QFile f(path);
        // Ten bytes short of kLogFileLimit, any line crosses it. That write empties the file
        // instead of appending, so the next write is line one.
        QVERIFY(f.resize(kLogFileLimit - 10));
        tools.write_analysis(QStringLiteral("crosses the limit"));
        QCOMPARE(QFileInfo(path).size(), 0);
        tools.write_analysis(QStringLiteral("first of the new file"));
        QCOMPARE(analysis_lines(tools).size(), 1);
    }

    void sampleWritesMemoryAndProcessorUse()
    {
        AnalyseTools tools;
        tools.start(QStringLiteral("sample"));
        // Some work for the processor share to see.
        QElapsedTimer busy;
        busy.start();
        // volatile keeps the busy loop from being optimised away, so about 100 ms of processor
        // time is spent and the share is above zero.
        volatile double x = 0;
        while (busy.elapsed() < 100)
            x = x + 1.0;
        // Takes a sample at once instead of waiting for the timer.
        tools.process_timer_finished();
        const QString line = analysis_lines(tools).constLast();
        const QRegularExpression shape(
            kStamp +
            QStringLiteral(
                R"(\[INFO\] Process Usage :: Physical Memory \[ USE (\d+)\.00 / AVAIL (\d+)\.0 / TOT (\d+)\.0 Mb \] --- CPU \[ (\d+\.\d{5}) % \]$)"));
        const auto m = shape.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        QVERIFY(m.captured(1).toLongLong() > 0);
        // Captures: 1 used, 2 available, 3 total, all in megabytes; available never exceeds total.
        QVERIFY(m.captured(2).toLongLong() <= m.captured(3).toLongLong());
        QVERIFY(m.captured(4).toDouble() > 0.0);
    }

    void cpuShare_data()
    {
        QTest::addColumn<qint64>("cpu");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("processors");
        QTest::addColumn<double>("share");
        // Share is cpu over elapsed times processors, in percent: 10000000 / (10000000 × 4) × 100
        // = 25. Zero elapsed gives 0 instead of a division by zero.
        QTest::newRow("one of four processors busy") << qint64(10000000) << qint64(10000000) << 4 << 25.0;
        QTest::newRow("idle") << qint64(0) << qint64(20000000) << 8 << 0.0;
        QTest::newRow("no time passed") << qint64(5000) << qint64(0) << 4 << 0.0;
    }

    void cpuShare()
    {
        QFETCH(qint64, cpu);
        QFETCH(qint64, elapsed);
        QFETCH(int, processors);
        QTEST(ProcessUsage::cpu_share(cpu, elapsed, processors), "share");
    }

    void procTexts_data()
    {
        QTest::addColumn<QByteArray>("meminfo");
        QTest::addColumn<bool>("known");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("available");
        // kB figures become bytes by ×1024, so 16318460 kB is 16710103040 bytes. MemFree is not
        // used, and a text without MemAvailable is reported unknown with zeros.
        QTest::newRow("usual")
            << QByteArray("MemTotal:       16318460 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n")
            << true << quint64(16318460) * 1024 << quint64(8000000) * 1024;
        QTest::newRow("no available figure")
            << QByteArray("MemTotal: 1000 kB\nMemFree: 10 kB\n") << false << quint64(0) << quint64(0);
        QTest::newRow("unreadable") << QByteArray() << false << quint64(0) << quint64(0);
    }

    void procTexts()
    {
        QFETCH(QByteArray, meminfo);
        const ProcessUsage::Memory m = ProcessUsage::parse_meminfo(meminfo);
        QTEST(m.known, "known");
        QTEST(m.total_bytes, "total");
        QTEST(m.available_bytes, "available");
        // Only VmRSS counts: 2048 kB is 2097152 bytes.
        QCOMPARE(ProcessUsage::parse_resident_bytes("Name:\tx\nVmRSS:\t   2048 kB\nVmSwap: 0 kB\n"),
                 quint64(2048 * 1024));
    }

    void bandwidthText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("microseconds");
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<QString>("text");
        // Speed is bytes per second divided by 1024 and truncated: 260840 / 1024 ≈ 254.7 shows as
        // 254, and 1005000 µs as 1.005000 sec. In the last row, 1023 / 1024 shows as 0.
        QTest::newRow("a transfer")
            << qint64(262144) << qint64(1005000) << qint64(260840)
            << "[INFO] Bandwidth Usage [ DATA 262144 bytes / TIME 1.005000 sec / SPEED 254 kbyte/sec. ]";
        // With nothing measured, the fields and the unit are left empty.
        QTest::newRow("nothing measured")
            << qint64(0) << qint64(0) << qint64(-1) << "[INFO] Bandwidth Usage [ DATA  / TIME  / SPEED  ]";
        QTest::newRow("under a second")
            << qint64(1) << qint64(42) << qint64(1023)
            << "[INFO] Bandwidth Usage [ DATA 1 bytes / TIME 0.000042 sec / SPEED 0 kbyte/sec. ]";
    }

    void bandwidthText()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, microseconds);
        QFETCH(qint64, speed);
        TestBandwidth::Result r;
        r.ok = true;
        r.bytes = bytes;
        r.microseconds = microseconds;
        r.bytes_per_second = speed;
        QTEST(TestBandwidth::result_text(r), "text");
    }

    void speedTestRunsOffTheGuiThread_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("measured");
        // The time-out bounds the whole transfer: long beside the slow server's one
        // second, so that a busy machine still measures; short beside the hang's minute.
        QTest::addColumn<int>("timeout_ms");
        QTest::newRow("slow server") << "/slow" << true << 30000;
        QTest::newRow("server that never answers") << "/hang" << false << 1500;
    }

    void speedTestRunsOffTheGuiThread()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, measured);
        QFETCH(int, timeout_ms);
        AnalyseTools tools;
        tools.start(QStringLiteral("bandwidth"));
        tools.bandwidth()->set_timeout(timeout_ms);
        tools.bandwidth_timer_finished(); // no address yet: nothing happens
        QCOMPARE(tools.bandwidth()->is_running(), 0);
        // The plain server's /slow answers after a second, while /hang never answers.
        tools.set_bandwidth_url(QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()) + prefix);

        QSignalSpy done(tools.bandwidth(), &TestBandwidth::finished);
        int ticks = 0;
        // The 50 ms ticker counts event-loop turns while done.wait spins the loop.
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(50);
        QElapsedTimer clock;
        clock.start();
        tools.bandwidth_timer_finished();
        QCOMPARE(tools.bandwidth()->is_running(), 1);
        // A second call while a test runs starts nothing, which is why finished fires exactly once
        // below.
        tools.bandwidth_timer_finished(); // one test at a time
        QVERIFY(done.wait(60000));
        // The event loop went on while the server took its time (a blocked loop would
        // tick once at most).
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
        QCOMPARE(tools.bandwidth()->is_running(), 0);
        QCOMPARE(done.size(), 1);
        const QString last = analysis_lines(tools).constLast();
        // The time measured holds the server's one-second wait.
        const QRegularExpression result(
            QStringLiteral(R"(\[INFO\] Bandwidth Usage \[ DATA 262144 bytes / TIME (\d+\.\d+))"));
        const QRegularExpressionMatch m = result.match(last);
        QCOMPARE(m.hasMatch(), measured);
        if (measured)
            QVERIFY2(m.captured(1).toDouble() >= 1.0, qPrintable(last));
        else // ended by the time-out, long before the server would have answered
            QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    // The server's certificate is checked against what the program trusts, a site's
    // own authority included.
    void httpsSpeedTestChecksTheServer_data()
    {
        QTest::addColumn<bool>("authorityTrusted");
        QTest::newRow("authority in the settings") << true;
        QTest::newRow("unknown authority") << false;
    }

    void httpsSpeedTestChecksTheServer()
    {
        QFETCH(bool, authorityTrusted);
        // The test authority's path is stored under the key Http_singleton names, and sync writes
        // it before the tools make their request.
        QSettings settings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
        if (authorityTrusted)
            settings.setValue(Http_singleton::extra_ca_file_setting_key(),
                              m_pki.filePath(QStringLiteral("ca.pem")));
        else
            settings.remove(Http_singleton::extra_ca_file_setting_key());
        settings.sync();
        AnalyseTools tools;
        tools.start(QStringLiteral("tls"));
        tools.bandwidth()->set_timeout(5000);
        tools.set_bandwidth_url(QStringLiteral("https://127.0.0.1:%1").arg(m_tls_server.port()));
        QSignalSpy done(tools.bandwidth(), &TestBandwidth::finished);
        tools.bandwidth_timer_finished();
        QVERIFY(done.wait(60000));
        // Cleared after the run, so that nothing later trusts the test authority.
        settings.remove(Http_singleton::extra_ca_file_setting_key());
        // With the authority unknown, the handshake fails and the last line is not a measured
        // result.
        QCOMPARE(analysis_lines(tools).constLast().contains(QStringLiteral("[ DATA 262144 bytes / TIME ")),
                 authorityTrusted);
    }

    void destroyingDuringATestIsSafe()
    {
        // Deleted while the /hang request is still in flight. The 300 ms wait lets any late
        // callbacks run, and the log must still end with the stop line.
        auto* tools = new AnalyseTools;
        tools->start(QStringLiteral("destroyed"));
        tools->set_bandwidth_url(QStringLiteral("http://127.0.0.1:%1/hang").arg(m_server.port()));
        tools->bandwidth_timer_finished();
        const QString path = tools->analysis_log_path();
        delete tools;
        QTest::qWait(300);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().trimmed().endsWith("[INFO] Analyse tools :: stop"));
    }

private:
    // The members are destroyed in reverse order, so the TLS server is killed before the PKI
    // directory holding its key is removed.
    zrtest::LoopbackServer m_server;
    QTemporaryDir m_pki;
    zrtest::LoopbackServer m_tls_server;
};

// Runs with a QCoreApplication, whose event loop QSignalSpy::wait, QTest::qWait and the timers
// need.
QTEST_GUILESS_MAIN(TestAnalyseTools)
#include "tst_analysetools.moc"
