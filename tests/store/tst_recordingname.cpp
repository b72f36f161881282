/*
 * Checks how RecordingName splits a recording file name into camera, day and time parts and a kind
 * taken from the suffix. It also checks how the names of a recording's companion files are
 * derived, and how preview and alarm picture names are read. Only the file name after the last
 * slash is parsed, so folder names in a path never change the result. Each row gives the expected
 * parts as text, with empty text for an absent part. Validity and the start time follow from these
 * columns rather than being listed per row.
 */
#include "recordingname.h"

#include <QTest>

using Kind = RecordingName::Kind;
// Registering the enum lets it serve as a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(RecordingName::Kind)

class TestRecordingName : public QObject
{
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("time");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("startSecond"); // -1: no valid start

        // 130500 is 13 h 05 min 00 s, so the start is 13·3600 + 5·60 = 47100 seconds after
        // midnight.
        QTest::newRow("recording") << "12_20240331_130500.zrvideo"
                                   << "12"
                                   << "20240331"
                                   << "130500" << Kind::Video << 47100;
        QTest::newRow("path: only the file name counts")
            << "/x/zrcore_0a1b-2c3d-4e5f-6a7b/2024-03-31/130000/3_20240331_130500.zrseek"
            << "3"
            << "20240331"
            << "130500" << Kind::VideoSeek << 47100;
        // The folder a.zrvideo does not decide the kind; only the file's own suffix .zraudioseek
        // does.
        QTest::newRow("folder named like a suffix") << "/x/a.zrvideo/3_20240331_000000.zraudioseek"
                                                    << "3"
                                                    << "20240331"
                                                    << "000000" << Kind::AudioSeek << 0;
        // The camera is kept as text, so 03 stays 03; 235959 gives 23·3600 + 59·60 + 59 = 86399,
        // the last second of the day.
        QTest::newRow("leading zero kept as written") << "03_20240331_235959.zraudio"
                                                      << "03"
                                                      << "20240331"
                                                      << "235959" << Kind::Audio << 86399;
        // The third part stops at the next underscore, so _preview does not join the time; .jpg is
        // no recording suffix, so the kind is None while the parts still read.
        QTest::newRow("preview: third part ends at its _") << "3_20240331_130500_preview.jpg"
                                                           << "3"
                                                           << "20240331"
                                                           << "130500" << Kind::None << 47100;
        // Parts are read as written even when the time cannot exist; only start() turns invalid.
        QTest::newRow("impossible time is read, not valid") << "3_20240331_256000.zrvideo"
                                                            << "3"
                                                            << "20240331"
                                                            << "256000" << Kind::Video << -1;
        // In the default match an upper-case suffix gives no kind, yet the parts and the start
        // still read.
        QTest::newRow("suffix case matters") << "3_20240331_130500.ZRVIDEO"
                                             << "3"
                                             << "20240331"
                                             << "130500" << Kind::None << 47100;
        // With only two parts, day and time stay empty and the name is invalid.
        QTest::newRow("two parts only: the camera alone") << "3_20240331.zrvideo"
                                                          << "3"
                                                          << ""
                                                          << "" << Kind::Video << -1;
        QTest::newRow("no part at all") << "3.zrvideo"
                                        << ""
                                        << ""
                                        << "" << Kind::Video << -1;
        // An empty camera makes the name invalid even though day, time and start read normally.
        QTest::newRow("empty camera") << "_20240331_130500.zrvideo"
                                      << ""
                                      << "20240331"
                                      << "130500" << Kind::Video << 47100;
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(QString, camera);
        QFETCH(QString, day);
        QFETCH(QString, time);
        QFETCH(Kind, kind);
        QFETCH(int, startSecond);
        const RecordingName parsed(name);
        QCOMPARE(parsed.camera(), camera);
        QCOMPARE(parsed.day(), day);
        QCOMPARE(parsed.time(), time);
        QCOMPARE(parsed.kind(), kind);
        // A name is valid exactly when all three parts are non-empty.
        QCOMPARE(parsed.is_valid(), !camera.isEmpty() && !day.isEmpty() && !time.isEmpty());
        // An invalid start maps to -1 so each row can state it in the int column.
        QCOMPARE(parsed.start().isValid() ? parsed.start().msecsSinceStartOfDay() / 1000 : -1, startSecond);
        // For a valid name, with_time must build a name whose time part reads back as the one
        // passed in.
        if (parsed.is_valid())
            QCOMPARE(RecordingName(parsed.with_time(time, Kind::Video)).time(), time);
    }

    void companions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("audio");
        const QString b = QStringLiteral("/d/2024-03-31/130000/3_20240331_130500");
        // A video maps to its .zrseek table and to the .zraudio of the same base name; a table
        // maps back to its data file.
        QTest::newRow("video") << b + ".zrvideo" << b + ".zrseek" << b + ".zrvideo" << b + ".zraudio";
        QTest::newRow("video table") << b + ".zrseek" << b + ".zrseek" << b + ".zrvideo" << b + ".zraudio";
        QTest::newRow("audio") << b + ".zraudio" << b + ".zraudioseek" << b + ".zraudio" << b + ".zraudio";
        QTest::newRow("audio table") << b + ".zraudioseek" << b + ".zraudioseek" << b + ".zraudio"
                                     << b + ".zraudio";
        // Only the file name's suffix is replaced, so the .zrvideo in the folder stays as it is.
        QTest::newRow("type word in a folder only") << "/d/x.zrvideo/3_x.zraudio"
                                                    << "/d/x.zrvideo/3_x.zraudioseek"
                                                    << "/d/x.zrvideo/3_x.zraudio"
                                                    << "/d/x.zrvideo/3_x.zraudio";
        // A name that is no recording gives null strings for all three.
        QTest::newRow("no recording") << b + "_preview.jpg" << QString() << QString() << QString();
    }
    void companions()
    {
        QFETCH(QString, path);
        QFETCH(QString, table);
        QFETCH(QString, data);
        QFETCH(QString, audio);
        QCOMPARE(RecordingName::seek_table_for(path), table);
        QCOMPARE(RecordingName::data_file_for(path), data);
        QCOMPARE(RecordingName::audio_data_for(path), audio);
    }

    // Readers that list a folder compare suffixes without regard to case, and keep the
    // file's own name for the file itself.
    void companionsIgnoringCase()
    {
        const QString upper = QStringLiteral("/d/3_20240331_130500.ZRVIDEO");
        QCOMPARE(RecordingName::kind_of(upper, Qt::CaseInsensitive), Kind::Video);
        // The table name is built with the lower-case suffix, not the case found in the input.
        QCOMPARE(RecordingName::seek_table_for(upper, Qt::CaseInsensitive),
                 QStringLiteral("/d/3_20240331_130500.zrseek"));
        QCOMPARE(RecordingName::data_file_for(upper, Qt::CaseInsensitive), upper);
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("alarmPattern"); // else the preview pattern
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("alarm");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("time");
        QTest::newRow("preview") << "12_20240331_130500_preview.jpg" << false << "12"
                                 << ""
                                 << "20240331"
                                 << "130500";
        QTest::newRow("video preview") << "12_20240331_130500_videopreview.jpg" << false << "12"
                                       << ""
                                       << "20240331"
                                       << "130500";
        // The preview pattern matches only the lower-case suffixes, so this mixed-case name yields
        // no parts.
        QTest::newRow("preview pattern wants the lower-case suffix")
            << "12_20240331_130500_VideoPreview.JPG" << false << ""
            << ""
            << ""
            << "";
        // The alarm pattern reads camera, then alarm number, then day and time, and ignores what
        // follows the time.
        QTest::newRow("alarm vignette") << "3_17_20240331_130512-thumb.jpg" << true << "3"
                                        << "17"
                                        << "20240331"
                                        << "130512";
        // The pattern is found inside the name, so the camera comes out as 03 without the cam
        // before it.
        QTest::newRow("alarm found inside a longer name") << "cam03_17_20240331_130512_x.jpg" << true << "03"
                                                          << "17"
                                                          << "20240331"
                                                          << "130512";
        // A recording name has one part too few for the alarm pattern and reads as invalid.
        QTest::newRow("recording is no alarm") << "3_20240331_130512.zrvideo" << true << ""
                                               << ""
                                               << ""
                                               << "";
    }
    void pictures()
    {
        QFETCH(QString, name);
        QFETCH(bool, alarmPattern);
        QFETCH(QString, camera);
        QFETCH(QString, alarm);
        QFETCH(QString, day);
        QFETCH(QString, time);
        const RecordingName::Picture picture =
            alarmPattern ? RecordingName::alarm(name) : RecordingName::preview(name);
        // A picture counts as valid exactly when a camera was found.
        QCOMPARE(picture.valid, !camera.isEmpty());
        QCOMPARE(picture.camera, camera);
        QCOMPARE(picture.alarm, alarm);
        QCOMPARE(picture.day, day);
        QCOMPARE(picture.time, time);
        // is_preview_name must accept every preview-pattern row, including the mixed-case one that
        // preview() does not parse.
        if (!alarmPattern)
            QCOMPARE(RecordingName::is_preview_name(name), true);
    }
};

QTEST_APPLESS_MAIN(TestRecordingName)
#include "tst_recordingname.moc"
