// The real playback engine wired to a real canvas the way the main window wires them
// (queued picture, then queued release), playing a generated recording.

#include "canvas.h"
#include "decodedpicture.h"
#include "samplegenerator.h"
#include "testsupport.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"

#include <QDirIterator>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestEngineCanvas : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;
    QString m_table;
    QList<ZRFrame> m_entries;

    static void wire(ZRStreamReadAndControl& engine, Canvas& canvas)
    {
        connect(&engine, &ZRStreamReadAndControl::set_display_frame, &canvas, &Canvas::displayPicture,
                Qt::QueuedConnection);
    }

    static void prepare(Canvas& canvas, QSize size)
    {
        canvas.setStream_start(false);
        canvas.set_player_mode();
        canvas.set_keep_aspect_ratio(true);
        canvas.resize(size);
        canvas.show();
        canvas.setStream_start(true);
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        const QString folder =
            zrtest::generate_sample(m_out.path(), {"--cameras", "1", "--minutes", "1", "--size", "320x180",
                                                   "--no-audio", "--seed", "17"});
        QVERIFY(!folder.isEmpty());
        QDirIterator it(folder, {QStringLiteral("*.zrseek")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        m_table = it.next();
        ZRStreamReadAndControl engine;
        QString first;
        m_entries = engine.parse_seek_file(QFileInfo(m_table), QStringLiteral("1"), first);
        QCOMPARE(m_entries.size(), 1500);
    }

    void playingPictureReachesCanvas()
    {
        Canvas canvas;
        prepare(canvas, QSize(320, 180));
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        ZRStreamReadAndControl engine;
        wire(engine, canvas);
        QSignalSpy handed(&engine, &ZRStreamReadAndControl::set_display_frame);
        QVERIFY(
            engine.init_displayer_for_stream(QFileInfo(m_table), QStringLiteral("1"), {QFileInfo(m_table)}));
        engine.read_forward();
        QTRY_VERIFY(handed.size() >= 5);
        const QImage early = canvas.front_image().copy();
        QTRY_VERIFY(handed.size() >= 30);
        engine.toggle_pause();
        const int shown = int(handed.size());
        const DisplayPicture last_handed = handed.last().at(0).value<DisplayPicture>();
        QTRY_COMPARE(canvas.get_frame_timestamp(), last_handed.timestamp);

        // The canvas holds the decoded picture of the last entry handed over, pixel for
        // pixel, and it has moved on since the early one. No entry is handed over twice;
        // a late tick passes over the pictures no longer due.
        const int last = last_handed.frame_id;
        QVERIFY2(last >= shown - 1, qPrintable(QString::number(last)));
        const QImage expected = zrtest::decode_up_to(m_entries, (last / 25) * 25, last);
        QCOMPARE(canvas.front_image(), expected);
        QVERIFY(early != expected);
        QCOMPARE(canvas.grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
    }

    // Under a real X server (xvfb-run), ZR_ENGINE_SHOT=<file.png> saves what the screen
    // shows of a canvas while the engine plays the recording.
    void screenshotUnderX()
    {
        const QString shot = qEnvironmentVariable("ZR_ENGINE_SHOT");
        if (shot.isEmpty())
            QSKIP("set ZR_ENGINE_SHOT to save a screenshot");
        Canvas canvas;
        prepare(canvas, QSize(960, 540));
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        canvas.set_show_info_band(true);
        canvas.set_overlay_font_size(QStringLiteral("normal"));
        canvas.set_title(QStringLiteral("CAMERA 1"));
        ZRStreamReadAndControl engine;
        wire(engine, canvas);
        QVERIFY(
            engine.init_displayer_for_stream(QFileInfo(m_table), QStringLiteral("1"), {QFileInfo(m_table)}));
        engine.set_read_timestamp(QStringLiteral("20240315100012"));
        engine.read_forward();
        QTest::qWait(1500);
        QVERIFY(canvas.screen()->grabWindow(canvas.winId()).save(shot));
    }
};

QTEST_MAIN(TestEngineCanvas)
#include "tst_engine_canvas.moc"
