/*
 * Checks the display parameter record through a bare Canvas that is never shown: its start values,
 * the setters that reject or reshape input, the bit-rate text and the snapshot file names. Each
 * _data table feeds the function of the same name, whose QFETCH and QTEST read its columns by
 * name.
 */
#include "canvas.h"
#include "testsupport.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

// The display parameter record: its defaults, the setters that do more than store,
// the bit-rate text and the file names made from snapshot labels.
class TestDisplayParameters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    void defaults()
    {
        Canvas canvas;
        // Read through the DisplayInterface reference a Canvas converts to, so these are the
        // values the interface gives before any setter has run.
        const DisplayInterface& d = canvas;
        QVERIFY(d.get_fullscreen_on_double_click());
        QVERIFY(d.get_initial_repaint());
        QVERIFY(d.get_ptz_ready());
        QVERIFY(!d.get_keep_aspect_ratio() && !d.get_show_info_band() && !d.get_ending_flag() &&
                !d.is_paused());
        QCOMPARE(d.get_font_size(), 16);
        QCOMPARE(d.get_codec_width(), -1);
        QCOMPARE(d.get_codec_height(), -1);
        QCOMPARE(d.get_max_frame_id(), -1);
        QCOMPARE(d.get_camera_id(), -1);
        QCOMPARE(d.get_scaler_flags(), -1);
        QCOMPARE(d.get_ptz_pan_tilt_factor(), 1.0);
        QCOMPARE(d.get_ptz_zoom_factor(), 0.5);
        QCOMPARE(d.get_network_speed(), QStringLiteral("0"));
    }

    void overlayFontSize_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("automatic");
        // The names are applied in order to one canvas, so each row checks the state the last name
        // leaves. Tiny, small and large set 8, 12 and 20. Auto turns the automatic flag on and
        // keeps the size. A name not matched exactly, even one that differs only in case, keeps
        // the size and turns auto off.
        QTest::newRow("tiny") << QStringList{"tiny"} << 8 << false;
        QTest::newRow("small") << QStringList{"small"} << 12 << false;
        QTest::newRow("large") << QStringList{"large"} << 20 << false;
        QTest::newRow("auto keeps the size") << QStringList{"small", "auto"} << 12 << true;
        QTest::newRow("case differs: size kept, auto off")
            << QStringList{"tiny", "auto", "Large"} << 8 << false;
        QTest::newRow("unknown name") << QStringList{"large", "huge"} << 20 << false;
    }

    void overlayFontSize()
    {
        QFETCH(QStringList, names);
        Canvas canvas;
        for (const QString& name : names)
            canvas.set_overlay_font_size(name);
        QTEST(canvas.get_font_size(), "size");
        QTEST(canvas.get_font_auto(), "automatic");
    }

    void hooksIgnoreBadValues()
    {
        Canvas canvas;
        // A negative scaler value is ignored and leaves -1, while 2 is stored. An empty camera id
        // leaves -1, but a non-numeric one gives 0. The codec name is stored in lower case.
        canvas.set_scaler_flags(-5);
        QCOMPARE(canvas.get_scaler_flags(), -1);
        canvas.set_scaler_flags(2);
        QCOMPARE(canvas.get_scaler_flags(), 2);
        canvas.set_camera_id(QString());
        QCOMPARE(canvas.get_camera_id(), -1);
        canvas.set_camera_id(QStringLiteral("abc"));
        QCOMPARE(canvas.get_camera_id(), 0);
        canvas.set_codec(QStringLiteral("H264"));
        QCOMPARE(canvas.get_codec(), QStringLiteral("h264"));
    }

    void bitRate_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        // Bytes become bits and are scaled by 1024. 126 bytes is 1008 bits, still below 1024, so
        // it is shown in b. 1500 bytes is 12000 bits, and 12000/1024 = 11.72, shown as 11.7 kb.
        // 128500 bytes gives 1003.9 kb, rounded to 1004. 200000 bytes is 1600000/1048576 = 1.526,
        // shown as 1.53 Mb.
        QTest::newRow("zero") << 0.0 << "0 b";
        QTest::newRow("bits") << 100.0 << "800 b";
        QTest::newRow("four digits below 1024") << 126.0 << "1008 b";
        QTest::newRow("kilobits") << 1500.0 << "11.7 kb";
        QTest::newRow("four digits kb") << 128500.0 << "1004 kb";
        QTest::newRow("megabits") << 200000.0 << "1.53 Mb";
    }

    void bitRate()
    {
        QFETCH(double, bytes);
        QTEST(DisplayInterface::format_bit_rate(bytes), "text");
    }

    // A camera title comes from the recording folder's camera lists: it must not be
    // able to move a snapshot file out of the chosen directory.
    void snapshotFileName_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("name");
        // Time colons become dashes and .jpg is appended. Path separators, the drive colon and
        // reserved characters also become dashes, and a run of dots shrinks to one. A label left
        // empty or all dots gives snapshot.jpg.
        QTest::newRow("time stamp") << "2024-05-01 10:00:00.000"
                                    << "2024-05-01 10-00-00.000.jpg";
        QTest::newRow("title and time") << "Cam 1 - 2024-05-01 10:00:00.000"
                                        << "Cam 1 - 2024-05-01 10-00-00.000.jpg";
        QTest::newRow("parent dirs") << "../../etc/passwd"
                                     << "-.-etc-passwd.jpg";
        QTest::newRow("backslashes and drive") << "C:\\Windows\\x"
                                               << "C--Windows-x.jpg";
        QTest::newRow("dot run inside") << "a....b"
                                        << "a.b.jpg";
        QTest::newRow("only dots") << ".."
                                   << "snapshot.jpg";
        QTest::newRow("empty") << ""
                               << "snapshot.jpg";
        QTest::newRow("windows-reserved") << "a<b>c\"d|e?f*g"
                                          << "a-b-c-d-e-f-g.jpg";
    }

    void snapshotFileName()
    {
        QFETCH(QString, label);
        QFETCH(QString, name);
        const QString made = DisplayInterface::snapshot_file_name(label);
        QCOMPARE(made, name);
        // Beyond the exact name, every row must give a name with no separator, colon or double
        // dot, so the file stays inside the chosen directory.
        QVERIFY(!made.contains(u'/') && !made.contains(u'\\') && !made.contains(u':') &&
                !made.contains(QLatin1String("..")));
    }

    // Overlay texts ask for "Arial"; Debian has none, so fontconfig must hand over a
    // metric-compatible face rather than an arbitrary sans font.
    void arialResolvesToMetricCompatibleFont()
    {
        const QFontInfo info(QFont(QStringLiteral("Arial")));
        QCOMPARE(info.family(), QStringLiteral("Liberation Sans"));
    }
};

QTEST_MAIN(TestDisplayParameters)
#include "tst_displayparameters.moc"
