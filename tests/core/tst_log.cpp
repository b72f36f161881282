/*
 * Tests the log facility: the line format of write_log() and Qt messages, masking of secrets, the
 * level gate, emptying at the size limit, writing at process exit, and concurrent writers.
 * initTestCase plants a log just under the limit and installs the message handler once, so the
 * tests share one file in order, and the first test depends on that planted size. Each row appends
 * a marker with its data tag, so its line can be told apart from earlier ones. StderrCapture sends
 * standard error to a temporary file, so echoed lines can be checked or kept out of the test
 * output.
 */
#include "http_singleton.h"
#include "testsupport.h"
#include "zrlog.h"
#include "zrlogger.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Captures what the process writes to standard error while it lives.
class StderrCapture
{
public:
    // Redirects descriptor 2 for the object's lifetime; the previous descriptor is kept in m_saved
    // so it can be put back.
    StderrCapture()
    {
        m_file.open();
        // Flushed first so text already buffered for the terminal is not written into the capture.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Restores first, so everything written while capturing is in the file and later output goes
    // back to the real stream; then it reads from the start.
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        // m_saved is -1 once restored, so the destructor does nothing after text().
        if (m_saved < 0)
            return;
        // Flushed again so buffered captured text reaches the file before the descriptor is
        // swapped back.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    // -1 means nothing is being captured.
    int m_saved = -1;
};

QString read_log()
{
    QFile file(log_file_path());
    // A missing log reads as empty text.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Matches the stamp at the start of each line: two digits, slash, two digits, slash, four digits,
// then the time with milliseconds and a trailing space.
const QString kStamp = QStringLiteral("\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] ");

} // namespace

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        // The log folder must exist before the file is planted in it.
        QDir(QDir::homePath()).mkpath(QStringLiteral(".ZRPlayer"));
        // Just short of the limit before the first message: the facility must append to
        // it, and the first line that crosses the limit must empty it.
        QFile file(log_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 14999990 bytes are written in one go, so the file is already large when the handler
        // starts.
        QVERIFY(file.write(QByteArray(14999990, 'x')) == 14999990);
        file.close();
        // Level 1 lets program messages through; levelGate shows that level 0 blocks them.
        set_log_level(log_level(), 1);
        // Installed after the file is planted, so the facility starts from the existing size.
        install_message_handler();
    }

    void existingFileNearLimitIsEmptiedByTheCrossingLine()
    {
        write_log(QStringLiteral("[INFO] Test :: crosses the limit"));
        // The crossing line empties the file and is not written itself.
        QCOMPARE(QFileInfo(log_file_path()).size(), 0);
        write_log(QStringLiteral("[INFO] Test :: first of the new file"));
        const QString text = read_log();
        // Anchored at both ends, so the new file must hold this one line and nothing left over.
        QVERIFY(
            QRegularExpression(QStringLiteral("^") + kStamp +
                               QString::fromUtf8(R"(\{Debug\} "\[INFO\] Test :: first of the new file"\n$)"))
                .match(text)
                .hasMatch());
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected"); // regular expression after the date stamp
        QTest::addColumn<bool>("inFile");
        // A type of -1 means write_log; the other rows use the Qt message type. expected is
        // matched right after the stamp.
        QTest::newRow("program message")
            << -1 << QStringLiteral("[INFO] ZRPlayer Interface Controller :: construct")
            << QString::fromUtf8(R"(\{Debug\} "\[INFO\] ZRPlayer Interface Controller :: construct")")
            << true;
        // Program messages are quoted, with inner quotes and backslashes escaped, so a single
        // backslash shows as two; the pattern escapes those again for the regular expression.
        QTest::newRow("inner quotes and backslash")
            << -1 << QString::fromUtf8(R"([WARN] X :: say "hi" \ C:\dir)")
            << QString::fromUtf8(R"(\{Debug\} "\[WARN\] X :: say \\"hi\\" \\\\ C:\\\\dir")") << true;
        // A tab and a newline come out as backslash-t and backslash-n, which keeps the message on
        // one line.
        QTest::newRow("control characters escaped")
            << -1 << QStringLiteral("[INFO] X :: a\tb\nc")
            << QString::fromUtf8(R"(\{Debug\} "\[INFO\] X :: a\\tb\\nc")") << true;
        QTest::newRow("non-ascii printable kept")
            << -1 << QStringLiteral("[INFO] X :: Caméra été")
            << QString::fromUtf8(R"(\{Debug\} "\[INFO\] X :: Caméra été")") << true;
        QTest::newRow("qDebug") << int(QtDebugMsg) << QStringLiteral("plain debug")
                                << QString::fromUtf8(R"(\{Debug\} plain debug)") << true;
        // Info lines carry no type tag, while debug and critical lines carry one in braces.
        QTest::newRow("qInfo has no type")
            << int(QtInfoMsg) << QStringLiteral("plain info") << QString::fromUtf8(R"(plain info)") << true;
        QTest::newRow("qCritical") << int(QtCriticalMsg) << QStringLiteral("plain critical")
                                   << QString::fromUtf8(R"(\{Critical\} plain critical)") << true;
        // Warnings are echoed to standard error but are not written to the file.
        QTest::newRow("warning to stderr only") << int(QtWarningMsg) << QStringLiteral("plain warning")
                                                << QString::fromUtf8(R"(\{Warning\} plain warning)") << false;
    }

    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QFETCH(bool, inFile);
        // The data tag makes each row's line unique in the shared file.
        const QString marker = QStringLiteral(" #%1").arg(QTest::currentDataTag());
        StderrCapture capture;
        switch (type) {
        case -1:
            write_log(message + marker);
            break;
        case QtDebugMsg:
            qDebug().noquote() << message + marker;
            break;
        case QtInfoMsg:
            qInfo().noquote() << message + marker;
            break;
        case QtCriticalMsg:
            qCritical().noquote() << message + marker;
            break;
        case QtWarningMsg:
            qWarning().noquote() << message + marker;
            break;
        }
        QString pattern = expected;
        // The marker sits inside the quotes of a program message.
        const QString escaped_marker = QRegularExpression::escape(marker);
        // A pattern ending in a quote is a program message, so the marker goes before the closing
        // quote; for "program message" it lands just before the final quote of the message.
        if (pattern.endsWith(QLatin1Char('"')))
            pattern.insert(pattern.size() - 1, escaped_marker);
        else
            pattern += escaped_marker;
        // (?m) lets ^ and $ match at each line, since both the capture and the file hold many
        // lines.
        const QRegularExpression line(QStringLiteral("(?m)^") + kStamp + pattern + QStringLiteral("$"));
        const QString err = QString::fromUtf8(capture.text());
        QVERIFY2(line.match(err).hasMatch(), qPrintable(err));
        // inFile decides whether the line must be in the file or must be absent from it.
        QCOMPARE(line.match(read_log()).hasMatch(), inFile);
    }

    void loggerLines_data()
    {
        QTest::addColumn<QString>("separator"); // empty: the usual " :: "
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("expected");
        QTest::newRow("info") << ""
                              << "info"
                              << "[INFO] Comp :: text";
        QTest::newRow("warn") << ""
                              << "warn"
                              << "[WARN] Comp :: text";
        QTest::newRow("error") << ""
                               << "error"
                               << "[ERROR] Comp :: text";
        QTest::newRow("debug") << ""
                               << "debug"
                               << "[DEBUG] Comp :: text";
        QTest::newRow("the longer warning tag") << ""
                                                << "warning"
                                                << "[WARNING] Comp :: text";
        // A component's own separator replaces " :: " between the component and the text.
        QTest::newRow("a component's own separator") << ": "
                                                     << "info"
                                                     << "[INFO] Comp: text";
    }
    void loggerLines()
    {
        QFETCH(QString, separator);
        QFETCH(QString, level);
        QFETCH(QString, expected);
        const ZRLogger logger(QStringLiteral("Comp"),
                              separator.isEmpty() ? QStringLiteral(" :: ") : separator);
        const QString text = QStringLiteral("text #%1").arg(QTest::currentDataTag());
        // Only silences the echo; the check reads the file.
        StderrCapture quiet;
        // Maps each level word to the matching member function, so each row drives one writer.
        const QHash<QString, void (ZRLogger::*)(const QString&) const> writers{
            {"info", &ZRLogger::info},
            {"warn", &ZRLogger::warn},
            {"error", &ZRLogger::error},
            {"debug", &ZRLogger::debug},
            {"warning", &ZRLogger::warning}};
        (logger.*writers.value(level))(text);
        const QString line = expected + QStringLiteral(" #%1").arg(QTest::currentDataTag());
        // The logger's line is written in quotes and ends the line.
        QVERIFY2(read_log().contains(QLatin1Char('"') + line + QStringLiteral("\"\n")), qPrintable(line));
        // line() builds the same text without writing it, from an upper-case tag: "warning" gives
        // "[WARNING] Comp :: text #" plus the tag.
        QCOMPARE(logger.line(level.toUpper().toLatin1().constData(), text), line);
    }

    void masking_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        // Rows show the masking rules: the value after a trigger word becomes ***, while the key
        // and its case stay.
        QTest::newRow("no trigger word") << "GET /index?x=1"
                                         << "GET /index?x=1";
        QTest::newRow("query password keeps key case") << "GET /cgi?Password=abc&x=1"
                                                       << "GET /cgi?Password=***&x=1";
        // Only the value up to the next & is masked.
        QTest::newRow("query phpsessid") << "GET /a?b=1&PHPSESSID=abc123&c=2"
                                         << "GET /a?b=1&PHPSESSID=***&c=2";
        // Escaped pairs as they stand after the debug stream quoted the message.
        QTest::newRow("escaped json pair")
            << "\"{\\\"user_password\\\":\\\"abc\\\",\\\"name\\\":\\\"cam\\\"}\""
            << "\"{\"user_password\":\"***\",\\\"name\\\":\\\"cam\\\"}\"";
        // For escaped JSON, the masked pair loses its backslashes while the rest stays escaped; an
        // empty value is masked as well.
        QTest::newRow("escaped json empty value") << "\"{\\\"user_password\\\":\\\"\\\"}\""
                                                  << "\"{\"user_password\":\"***\"}\"";
        // The spaces around the colon go when the pair is rewritten.
        QTest::newRow("plain json token") << "{\"token\" : \"abc.def\"}"
                                          << "{\"token\":\"***\"}";
        // A 12-character session id is masked, while an 11-character one is left alone.
        QTest::newRow("session id 12 chars") << "sessionid: ABCDEF123456"
                                             << "sessionid: ***";
        QTest::newRow("session id 11 chars") << "sessionid: ABCDEF12345"
                                             << "sessionid: ABCDEF12345";
        QTest::newRow("userkey after blank") << "userkey ABCDEFGHIJKLMNOP"
                                             << "userkey ***";
        // After userkey, an equals sign is dropped together with the value, while a blank is kept.
        QTest::newRow("userkey after equals") << "userkey=ABCDEFGHIJKLMNOP"
                                              << "userkey***";
        QTest::newRow("query auth") << "GET /x?auth=abcdef&y=2"
                                    << "GET /x?auth=***&y=2";
        QTest::newRow("token header") << "Token: 123"
                                      << "Token: ***";
        QTest::newRow("named token") << "X-Auth-Token=ab.cd; next"
                                     << "X-Auth-Token=***; next";
        // "tokens" is not the word token, so nothing is masked.
        QTest::newRow("a word only like token") << "tokens: 5"
                                                << "tokens: 5";
    }

    void masking()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QCOMPARE(redact_log_message(input), output);
    }

    void secretsNeverReachTheFile()
    {
        // Masking is applied on the way into the file, not only by redact_log_message.
        write_log(QString::fromUtf8(
            R"([INFO] Net :: body {"user_password":"hunter2hunter2"} GET /cgi?pwd=s3cr3t)"));
        const QString text = read_log();
        QVERIFY(!text.contains(QStringLiteral("hunter2")));
        QVERIFY(!text.contains(QStringLiteral("s3cr3t")));
        QVERIFY(text.contains(QString::fromUtf8(R"("user_password":"***")")));
    }

    void levelGate()
    {
        // Level 0 blocks write_log and ZRLogger but not Qt's own messages.
        set_log_level(log_level(), 0);
        write_log(QStringLiteral("[INFO] Test :: gated out"));
        ZRLogger(QStringLiteral("Test")).info(QStringLiteral("gated out too"));
        qDebug("qt message passes the gate");
        // Set back before the checks, so a failed check does not leave the gate closed for later
        // tests.
        set_log_level(log_level(), 1);
        const QString text = read_log();
        QVERIFY(!text.contains(QStringLiteral("gated out")));
        QVERIFY(text.contains(QStringLiteral("qt message passes the gate")));
    }

    void truncationPastTheLimit()
    {
        StderrCapture quiet;
        // Twenty lines of a million bytes each bound the loop.
        const QByteArray chunk(1000000, 'y');
        const qint64 before = QFileInfo(log_file_path()).size();
        int lines = 0;
        qint64 expected = before;
        // Each line adds its stamp and quotes; stop on the first one that empties the file.
        for (; lines < 20; ++lines) {
            write_log(QString::fromLatin1(chunk));
            const qint64 size = QFileInfo(log_file_path()).size();
            if (size == 0)
                break;
            // Every line that is kept must grow the file.
            QVERIFY(size > expected);
            expected = size;
        }
        QVERIFY2(lines < 20, "the file was never emptied");
        // The largest size seen never passed the limit.
        QVERIFY(expected <= kLogFileLimit);
        write_log(QStringLiteral("[INFO] Test :: after truncation"));
        // After emptying, writing goes on normally at the end of the file.
        QVERIFY(read_log().endsWith(QStringLiteral("\"[INFO] Test :: after truncation\"\n")));
    }

    // A destructor that logs during the program's exit still gets a dated, masked line.
    void messagesDuringExitAreDatedAndMasked()
    {
        QTemporaryDir home;
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        helper.setProcessEnvironment(env);
        // ZR_LOGEXIT_HELPER names a separate program, run with its own HOME so that its log starts
        // fresh.
        helper.start(QStringLiteral(ZR_LOGEXIT_HELPER), {});
        QVERIFY(helper.waitForFinished(20000));
        QCOMPARE(helper.exitCode(), 0);
        QFile file(home.filePath(QStringLiteral(".ZRPlayer/zrlogfile.log")));
        // The file the facility created is its owner's alone, whatever the umask.
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(file.fileName()).constData(), &st), 0);
        // Only the permission bits are compared; 0600 means read and write for the owner alone.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Exactly two lines: one from main and one written during exit.
        QCOMPARE(lines.size(), 2);
        for (const QString& when : {QStringLiteral("in main"), QStringLiteral("at exit")}) {
            const QRegularExpression line(QStringLiteral("^") + kStamp +
                                          QRegularExpression::escape(QStringLiteral(
                                              "{Debug} \"[INFO] Exit :: GET /cgi?password=*** ")) +
                                          when + QStringLiteral("\"$"));
            // Each line appears once, dated and with its password masked.
            QVERIFY2(lines.filter(line).size() == 1, qPrintable(lines.join(QLatin1Char('\n'))));
        }
    }

    void emptyingThroughTheFacilityStartsTheCountAgain()
    {
        StderrCapture quiet;
        const QString chunk(1000000, QLatin1Char('z'));
        // Close to the limit, then emptied (as an accepted crash report does).
        while (QFileInfo(log_file_path()).size() < kLogFileLimit - 2500000)
            write_log(chunk);
        // The loop above adds one-million-character lines until the file is within 2500000 bytes
        // of the limit.
        clear_log_file();
        QCOMPARE(QFileInfo(log_file_path()).size(), 0);
        // A count left at its old value would empty the file again within these lines.
        for (int i = 0; i < 5; ++i)
            write_log(chunk + QStringLiteral(" %1").arg(i));
        // The five lines add over 5000000 bytes, more than the at most 2500000 left, so a count
        // not reset by clear_log_file would empty the file within them.
        const QString text = read_log();
        QCOMPARE(text.count(QLatin1Char('\n')), 5);
        QVERIFY(text.contains(QStringLiteral(" 0\"\n")));
    }

    void concurrentWritersLoseAndMixNothing()
    {
        // 8 threads of 400 lines each make 3200 distinct lines expected.
        constexpr int kThreads = 8;
        constexpr int kLines = 400;
        StderrCapture quiet; // keeps the test output readable
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    write_log(QStringLiteral("[INFO] Thread :: t%1 line %2 end").arg(t).arg(i));
            });
        for (auto& th : threads)
            th.join();
        const QStringList lines = read_log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QRegularExpression shape(
            QStringLiteral("^") + kStamp +
            QString::fromUtf8(R"(\{Debug\} "\[INFO\] Thread :: t(\d) line (\d+) end"$)"));
        QSet<QString> seen;
        for (const QString& line : lines) {
            // Lines from earlier tests are skipped.
            if (!line.contains(QStringLiteral("Thread ::")))
                continue;
            const auto m = shape.match(line);
            // A line mixed with another thread's text fails the whole-line pattern.
            QVERIFY2(m.hasMatch(), qPrintable(line.left(200)));
            seen.insert(m.captured(1) + QLatin1Char('/') + m.captured(2));
        }
        // Every thread and line pair must be present; a lost line leaves the set short.
        QCOMPARE(seen.size(), kThreads * kLines);
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
