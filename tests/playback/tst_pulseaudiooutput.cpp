// The sound output's bookkeeping of its connections, against a stand-in server that
// accepts the connection and never answers: the main loop posts its news about a
// connection to the output's own thread, where it may arrive after that connection was
// closed.

#include "pulseaudiooutput.h"

#include <QBuffer>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A stand-in server that takes the connection and never answers; PULSE_SERVER points at it.
struct SilentServer
{
    QTemporaryDir dir;
    QLocalServer server;

    bool listen()
    {
        const QString socket = dir.filePath(QStringLiteral("native"));
        if (!dir.isValid() || !server.listen(socket))
            return false;
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
        return true;
    }
};

QAudioFormat stereo_format()
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

} // namespace

class TestPulseAudioOutput : public QObject
{
    Q_OBJECT

private slots:
    // A stream that broke right after it started posts "broken", then the description of
    // where it played: the output stays broken and tries again, and only a stream of the
    // connection made since is taken as playing.
    void newsOfAClosedConnectionIsIgnored()
    {
        SilentServer silent;
        QVERIFY(silent.listen());
        QBuffer source;
        source.open(QIODevice::ReadOnly);
        PulseAudioOutput output(&source, stereo_format(), 60);
        QSignalSpy started(&output, &PulseAudioOutput::started);
        QSignalSpy failed(&output, &PulseAudioOutput::failed);
        output.start();
        // Connected, waiting for a server that does not answer.
        QVERIFY(output.m_loop);
        const int first = output.m_connection;

        output.on_broken(first, QStringLiteral("Connection terminated"), false);
        output.on_playing(first, QStringLiteral("Null Output"));
        QCOMPARE(started.size(), 0);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!output.m_loop);

        // The next attempt, a second later, is a new connection whose stream plays.
        QTRY_VERIFY(output.m_loop);
        QVERIFY(output.m_connection != first);
        output.on_playing(output.m_connection, QStringLiteral("Null Output"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.at(0).at(0).toString(), QStringLiteral("Null Output"));
    }

    // What the stream holds may be asked to go in any state of the output: before it
    // starts, held, while it connects to a server that does not answer (no stream yet)
    // and between two attempts (no connection). Each returns at once and leaves the
    // output as it was.
    void droppingWithoutAStreamLeavesTheOutputAsItWas()
    {
        SilentServer silent;
        QVERIFY(silent.listen());
        QBuffer source;
        source.open(QIODevice::ReadOnly);
        PulseAudioOutput output(&source, stereo_format(), 60);
        QSignalSpy started(&output, &PulseAudioOutput::started);
        QSignalSpy failed(&output, &PulseAudioOutput::failed);
        output.drop_buffered();
        output.suspend();
        output.drop_buffered();
        QVERIFY(!output.m_loop);

        output.start();
        QVERIFY(output.m_loop);
        QVERIFY(!output.m_stream);
        const int connection = output.m_connection;
        output.drop_buffered();
        QCOMPARE(output.m_connection, connection);
        QVERIFY(output.m_corked);

        output.on_broken(connection, QStringLiteral("Connection terminated"), false);
        QVERIFY(!output.m_loop);
        output.drop_buffered();
        QCOMPARE(failed.size(), 1);
        QCOMPARE(started.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPulseAudioOutput)
#include "tst_pulseaudiooutput.moc"
