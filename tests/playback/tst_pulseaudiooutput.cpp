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

class TestPulseAudioOutput : public QObject
{
    Q_OBJECT

private slots:
    // A stream that broke right after it started posts "broken", then the description of
    // where it played: the output stays broken and tries again, and only a stream of the
    // connection made since is taken as playing.
    void newsOfAClosedConnectionIsIgnored()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QLocalServer silent;
        const QString socket = dir.filePath(QStringLiteral("native"));
        QVERIFY(silent.listen(socket));
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));

        QBuffer source;
        source.open(QIODevice::ReadOnly);
        QAudioFormat format;
        format.setSampleRate(48000);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Int16);
        PulseAudioOutput output(&source, format, 60);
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
};

QTEST_GUILESS_MAIN(TestPulseAudioOutput)
#include "tst_pulseaudiooutput.moc"
