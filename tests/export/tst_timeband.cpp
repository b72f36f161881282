// The band burnt into exported pictures holds its whole text, whatever the picture's width.

#include "timeband.h"

#include <QApplication>
#include <QImage>
#include <QTest>

namespace {

const QRgb kGrey = qRgb(126, 126, 126);

// Columns holding a light pixel in the rows of the band.
QPair<int, int> text_columns(const QImage& image, int rows)
{
    int left = image.width();
    int right = -1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 128) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
    return {left, right};
}

} // namespace

class TestTimeBand : public QObject
{
    Q_OBJECT

private slots:
    void text_is_whole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("text");
        const QString parking = QStringLiteral("Parking Nord | 2024-03-15 10:00:00:000");
        QTest::newRow("320x180, normal") << QSize(320, 180) << 16 << parking;
        QTest::newRow("160x90, extra large") << QSize(160, 90) << 26 << parking;
        QTest::newRow("128x72, small") << QSize(128, 72) << 12 << parking;
        QTest::newRow("640x360, long name, large")
            << QSize(640, 360) << 20 << QStringLiteral("Quai de déchargement | 2024-03-15 10:00:00:000");
        QTest::newRow("1280x720, normal") << QSize(1280, 720) << 16 << parking;
    }

    // What the picture shows is the text drawn whole, unclipped, on a picture wide enough
    // for anything: it ends inside the picture. The size gives way only where it must,
    // and then no more than needed.
    void text_is_whole()
    {
        QFETCH(QSize, size);
        QFETCH(int, points);
        QFETCH(QString, text);
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(kGrey);
        TimeBand band(points);
        band.draw(&picture, text);

        const QFont font = TimeBand::fitted_font(band.font(), text, size.width(), &picture);
        QImage unbounded(size.width() + 2000, size.height(), QImage::Format_RGB32);
        unbounded.fill(kGrey);
        TimeBand::paint(&unbounded, font, text);
        const int rows = TimeBand::height_for(font, &picture);
        QVERIFY(rows > 0 && rows < size.height());
        const auto [left, right] = text_columns(unbounded, rows);
        QVERIFY2(right < size.width() - 1, qPrintable(QStringLiteral("text ends at %1").arg(right)));
        QCOMPARE(picture.copy(0, 0, size.width(), size.height()),
                 unbounded.copy(0, 0, size.width(), size.height()));
        QVERIFY(qGray(picture.pixel(size.width() / 2, rows + 1)) == qGray(kGrey));

        QFont chosen;
        chosen.setPointSize(points);
        QImage at_chosen(size.width() + 2000, size.height(), QImage::Format_RGB32);
        at_chosen.fill(kGrey);
        TimeBand::paint(&at_chosen, chosen, text);
        if (text_columns(at_chosen, TimeBand::height_for(chosen, &picture)).second < size.width() - 1) {
            QCOMPARE(font.pointSizeF(), qreal(points));
        } else {
            QVERIFY(font.pointSizeF() < points);
            QVERIFY2(right - left > size.width() * 8 / 10, qPrintable(QString::number(right - left)));
        }
    }
};

// Fonts need a GUI application.
QTEST_MAIN(TestTimeBand)
#include "tst_timeband.moc"
