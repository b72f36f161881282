// The row base that every line of the transfer window shares: its form, its state
// flags, its buttons and its information line.

#include "presentation_interface.h"
#include "recordingdesktop.h"
#include "squeezelabel.h"
#include "transferinfo.h"

#include <QPushButton>
#include <QTest>

namespace {

// Only the base is under test: the job operations record that they were reached.
class PlainRow : public Presentation_Interface
{
public:
    // The row builds its form on construction, so the object name and buttons the tests inspect
    // are in place before any check runs.
    PlainRow() { setup_form(); }
    void init() override {}
    QString fileName() const override { return QStringLiteral("/exports/a.mp4"); }
    void updateInfoLabel() override {}
    QString sizeText(qint64 bytes) const override { return QString::number(bytes); }
    void finished() override {}
    void start_downloading_item() override {}
    void downloadReadyRead() override {}
    void error(QNetworkReply::NetworkError) override {}
    void downloadProgress(qint64, qint64) override {}
    void metaDataChanged() override {}
    void stop() override {}
    // Only these three overrides record anything, and in call order, so the list shows which slot
    // each button press reached.
    void tryAgain() override { reached << QStringLiteral("tryAgain"); }
    void open() override { reached << QStringLiteral("open"); }
    void openRep() override { reached << QStringLiteral("openRep"); }

    using Presentation_Interface::open_on_desktop;
    QStringList reached;
};

// Sizes printed as plain numbers with an " o" suffix, so expected lines can be written literally:
// 1000 gives "1000 o".
QString words_size(qint64 bytes)
{
    return QString::number(bytes) + QStringLiteral(" o");
}

} // namespace

class TestPresentationInterface : public QObject
{
    Q_OBJECT

private slots:
    void form_buttons_reach_the_row()
    {
        PlainRow row;
        QCOMPARE(row.objectName(), QStringLiteral("DownloadItem_Presentation"));
        // A new row starts with retry and pause disabled. Retry is enabled before its click, since
        // clicking a disabled button emits nothing and the slot would not be reached.
        QVERIFY(!row.tryAgainButton->isEnabled());
        QVERIFY(!row.pauseButton->isEnabled());
        row.tryAgainButton->setEnabled(true);
        row.tryAgainButton->click();
        row.openButton->click();
        row.openRepButton->click();
        QCOMPARE(row.reached, (QStringList{"tryAgain", "open", "openRep"}));
        // The base row reports an empty type.
        QCOMPARE(row.type(), QString());
    }

    void started_and_finished_exclude_each_other()
    {
        PlainRow row;
        // All three state flags start clear, and setting started or finished clears the other,
        // whichever order they come in.
        QVERIFY(!row.isStarted() && !row.isFinished() && !row.isError());
        row.setStarted();
        row.setFinished();
        QVERIFY(row.isFinished() && !row.isStarted());
        row.setStarted();
        QVERIFY(row.isStarted() && !row.isFinished());
    }

    void success_needs_the_retry_button_hidden()
    {
        PlainRow row;
        // Success needs both the finished flag and a hidden retry button; showing the button again
        // turns the same row into a failure.
        row.setFinished();
        row.tryAgainButton->hide();
        QVERIFY(row.downloadedSuccessfully());
        row.tryAgainButton->show();
        QVERIFY(!row.downloadedSuccessfully());
    }

    void desktop_gets_the_local_file()
    {
        RecordingDesktop desktop;
        // A path with a space must reach the desktop as one local-file URL, unchanged.
        PlainRow::open_on_desktop(QStringLiteral("/exports/dir with space/a.mp4"));
        QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile("/exports/dir with space/a.mp4")}));
    }

    void squeezed_path_keeps_its_text()
    {
        SqueezeLabel label;
        // Sixty extra characters keep the path far wider than the 200 pixels given below, so it
        // must be elided.
        const QString path = QStringLiteral("/media/usb/Exports/") + QString(60, QLatin1Char('x')) +
                             QStringLiteral("/CAMERA1_2024-05-17_101500_H264.mp4");
        label.setText(path);
        label.resize(200, 20);
        // The painted text ends in an ellipsis after a leading part of the path, while text()
        // still returns the whole path.
        const QString painted = label.painted_text();
        QVERIFY(painted.endsWith(QChar(0x2026)));
        QVERIFY(path.startsWith(painted.chopped(1)));
        QCOMPARE(label.text(), path);
        // Ten pixels beyond the text's own width leave room for all of it, so nothing is elided.
        label.resize(label.fontMetrics().horizontalAdvance(path) + 10, 20);
        QCOMPARE(label.painted_text(), path);
    }

    void info_line_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("text");
        QTest::newRow("just started")
            << qint64(1000) << qint64(0) << qint64(0) << false << "0 o / 1000 o (0 o/s) ";
        QTest::newRow("no time yet, data in")
            << qint64(1000) << qint64(500) << qint64(0) << false << "500 o / 1000 o (0 o/s) ";
        QTest::newRow("total unknown")
            << qint64(0) << qint64(500) << qint64(1000) << false << "500 o / ? (500 o/s) ";
        // Elapsed is in milliseconds: 1000 o in 1000 ms is 1000 o/s, and the remaining 2000 o take
        // 2 s.
        QTest::newRow("seconds left") << qint64(3000) << qint64(1000) << qint64(1000) << false
                                      << "1000 o / 3000 o (1000 o/s) - 2 s left";
        // 500 o at 1000 o/s is half a second, shown as 1 s.
        QTest::newRow("under a second left shows 1") << qint64(1500) << qint64(1000) << qint64(1000) << false
                                                     << "1000 o / 1500 o (1000 o/s) - 1 s left";
        // 999000 o at 1000 o/s is 999 s, which shows as 16 min.
        QTest::newRow("minutes left") << qint64(1000000) << qint64(1000) << qint64(1000) << false
                                      << "1000 o / 1000000 o (1000 o/s) - 16 min left";
        QTest::newRow("more than the total") << qint64(1000) << qint64(2000) << qint64(1000) << false
                                             << "2000 o / 1000 o (2000 o/s) - 1 s left";
        // A finished transfer that got everything shows only the final size passed in (4096), not
        // the received count.
        QTest::newRow("done whole") << qint64(2000) << qint64(2000) << qint64(10) << true << "4096 o";
        QTest::newRow("done short") << qint64(2000) << qint64(10) << qint64(10) << true
                                    << "10 o / 2000 o stopped";
    }

    void info_line()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, received);
        QFETCH(qint64, elapsed);
        QFETCH(bool, done);
        // The middle templates share %4, which takes the remaining-time part, or nothing when no
        // time can be given.
        TransferInfoWords words{QStringLiteral("%1 / %2 stopped"),
                                QStringLiteral("%1 / %2 (%3/s) %4"),
                                QStringLiteral("- %4 %5 left"),
                                QStringLiteral("?"),
                                QStringLiteral("s"),
                                QStringLiteral("min"),
                                words_size};
        const QString text = transfer_info_text({total, received, elapsed, done, 4096}, words);
        // Zero elapsed time or a zero total must not leak an infinite or undefined number into the
        // line.
        QVERIFY(!text.contains(QLatin1String("inf")) && !text.contains(QLatin1String("nan")));
        QTEST(text, "text");
    }
};

// QTEST_MAIN provides the application object that the widgets built by these tests need.
QTEST_MAIN(TestPresentationInterface)
#include "tst_presentation_interface.moc"
