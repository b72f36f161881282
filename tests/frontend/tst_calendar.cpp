// The day calendar: which days it marks from each form of its input, the month grid,
// moving between months with recordings, and taps.

#include "testsupport.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

// One view and one calendar serve every test, so `availableDates` and the month shown carry over
// from test to test; `init` resets only the enabled state and the selection.
class TstCalendar : public QObject
{
    Q_OBJECT

private:
    QQuickView* view = nullptr;
    QQuickItem* calendar = nullptr;

    // Calls a QML function with one QVariant argument, or with none when `a` is invalid, and
    // returns its value; if the call fails, the result stays invalid and reads as false.
    QVariant call(const char* method, const QVariant& a = {})
    {
        QVariant result;
        if (a.isValid())
            QMetaObject::invokeMethod(calendar, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
        else
            QMetaObject::invokeMethod(calendar, method, Q_RETURN_ARG(QVariant, result));
        return result;
    }

    // The month is set through its first day.
    void show_month(int year, int month) { calendar->setProperty("currentMonth", QDate(year, month, 1)); }

    QString month_shown() const
    {
        return calendar->property("currentMonth").toDate().toString(QStringLiteral("yyyy-MM"));
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        // Registers the frontend resources so the qrc: URL of the calendar resolves.
        Q_INIT_RESOURCE(frontend);
        view = new QQuickView;
        view->setSource(QUrl(QStringLiteral("qrc:/qml/Zrplayer/PlayerZrCore/CustomCalendar.qml")));
        QCOMPARE(view->status(), QQuickView::Ready);
        calendar = view->rootObject();
        // The fixed width of 280 sets the cell side checked in `month_grid`: (280 - 16 - 24) / 7 =
        // 34.
        calendar->setWidth(280);
        view->resize(280, int(calendar->implicitHeight()) + 60);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        // Nothing to choose at load: the current month, both arrows off.
        QVERIFY(!calendar->property("canGoPrevious").toBool());
        QVERIFY(!calendar->property("canGoNext").toBool());
    }

    void cleanupTestCase() { delete view; }

    // A previous test may have left the calendar disabled or with a day chosen.
    void init()
    {
        calendar->setEnabled(true);
        calendar->setProperty("selectedDate", QVariant());
    }

    // Each form names days in June 2025 only; the last row passes a list holding a QDateTime
    // rather than text.
    void marked_days_data()
    {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QList<int>>("june2025");
        QTest::newRow("unpadded") << QVariant("2025-6-9") << QList<int>{9};
        QTest::newRow("slashes") << QVariant("2025/06/09") << QList<int>{9};
        QTest::newRow("text with comma") << QVariant("2025-06-09, 2025-06-10") << QList<int>{9, 10};
        QTest::newRow("semicolons and blanks") << QVariant("2025-06-01;  2025-06-30") << QList<int>{1, 30};
        QTest::newRow("JSON list") << QVariant("[\"2025-06-09\",\"2025-06-11\"]") << QList<int>{9, 11};
        QTest::newRow("JSON string") << QVariant("\"2025-06-12\"") << QList<int>{12};
        QTest::newRow("list") << QVariant(QStringList{"2025-06-02", "2025-06-03"}) << QList<int>{2, 3};
        QTest::newRow("date") << QVariant(QVariantList{QDate(2025, 6, 20).startOfDay()}) << QList<int>{20};
    }

    void marked_days()
    {
        QFETCH(QVariant, input);
        QFETCH(QList<int>, june2025);
        // The view starts on another month, so the check below shows that new dates move it to the
        // month that has recordings.
        show_month(2024, 1);
        calendar->setProperty("availableDates", input);
        QCOMPARE(month_shown(), QStringLiteral("2025-06"));
        QList<int> marked;
        // June has 30 days.
        for (int day = 1; day <= 30; ++day) {
            if (call("isAvailable", day).toBool())
                marked << day;
        }
        QCOMPARE(marked, june2025);
        // One month only: grey title, both arrows off.
        QVERIFY(!calendar->property("canGoPrevious").toBool() && !calendar->property("canGoNext").toBool());
    }

    // Blanks count the days from Monday to the first of the month, and rows = ceil((blanks + days)
    // / 7): a Sunday 1 December gives 6 blanks and (6 + 31) / 7 rounded up = 6 rows, while
    // February 2027 starts on a Monday with 28 days and fills exactly 4 rows.
    void month_grid_data()
    {
        QTest::addColumn<QDate>("month");
        QTest::addColumn<int>("blanks");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("title");
        QTest::newRow("starts on a Monday") << QDate(2024, 4, 1) << 0 << 5 << "Avril 2024";
        QTest::newRow("31 days from a Sunday") << QDate(2024, 12, 1) << 6 << 6 << "Décembre 2024";
        QTest::newRow("February in four rows") << QDate(2027, 2, 1) << 0 << 4 << "Février 2027";
        QTest::newRow("March 2024") << QDate(2024, 3, 1) << 4 << 5 << "Mars 2024";
    }

    void month_grid()
    {
        QFETCH(QDate, month);
        QFETCH(int, blanks);
        QFETCH(int, rows);
        QFETCH(QString, title);
        // A single ISO date moves the view to its month and marks only day 1.
        calendar->setProperty("availableDates", month.toString(Qt::ISODate));
        QCOMPARE(calendar->property("_leadBlanks").toInt(), blanks);
        QCOMPARE(calendar->property("_weekRows").toInt(), rows);
        QCOMPARE(calendar->property("titleText").toString(), title);
        const int side = calendar->property("cellSide").toInt();
        QCOMPARE(side, (280 - 16 - 24) / 7);
        // With 5 rows: 16 + 36 + 18 + 12 + 5 * 34 + 4 * 4 = 268.
        QCOMPARE(calendar->implicitHeight(), 2 * 8 + 36 + 18 + 2 * 6 + rows * side + (rows - 1) * 4);
        // The first cell of the month holds day 1, the blanks before it nothing.
        auto* grid = calendar->findChild<QQuickItem*>(QStringLiteral("dayGrid"));
        QVERIFY(grid);
        QList<QQuickItem*> cells;
        for (QQuickItem* child : grid->childItems()) {
            if (child->objectName() == QLatin1String("dayCell"))
                cells << child;
        }
        QCOMPARE(cells.size(), rows * 7);
        QCOMPARE(cells.at(blanks)->property("dayNumber").toInt(), 1);
        QVERIFY(cells.at(blanks)->property("available").toBool());
        if (blanks > 0)
            QVERIFY(!cells.at(blanks - 1)->property("inMonth").toBool());
        // Only day 1 was given, so day 2 must not be marked.
        QVERIFY(!cells.at(blanks + 1)->property("available").toBool());
    }

    // Dates in March and June only: April and May are skipped in both directions.
    void months_without_recordings_are_skipped()
    {
        calendar->setProperty("availableDates", QStringList{"2025-03-04", "2025-06-09"});
        QCOMPARE(month_shown(), QStringLiteral("2025-03"));
        QVERIFY(!calendar->property("canGoPrevious").toBool());
        QVERIFY(calendar->property("canGoNext").toBool());
        call("goNext");
        QCOMPARE(month_shown(), QStringLiteral("2025-06"));
        QVERIFY(!calendar->property("canGoNext").toBool());
        call("goPrevious");
        QCOMPARE(month_shown(), QStringLiteral("2025-03"));
    }

    void taps()
    {
        calendar->setProperty("availableDates", QStringList{"2025-06-09", "2025-06-10"});
        // The signal is declared in QML, so it is spied on through its signature string.
        QSignalSpy chosen(calendar, SIGNAL(dateSelected(QDateTime)));
        // `tapDay` takes a day number in the month shown.
        call("tapDay", 11); // no recording that day
        QCOMPARE(chosen.size(), 0);
        call("tapDay", 10);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(calendar->property("selectedDate").toDateTime().date(), QDate(2025, 6, 10));
        // The chosen day is emitted as the start of that day.
        QCOMPARE(chosen.first().first().toDateTime(), QDate(2025, 6, 10).startOfDay());

        // Disabled: taps and arrows do nothing, the chosen day stays blue.
        calendar->setEnabled(false);
        call("tapDay", 9);
        QCOMPARE(chosen.size(), 1);
        QVERIFY(call("isSelected", 10).toBool());
        // A later month with recordings now exists, yet while the calendar is disabled the next
        // arrow stays off.
        calendar->setProperty("availableDates", QStringList{"2025-06-09", "2025-07-01"});
        QVERIFY(!calendar->property("canGoNext").toBool());
    }
};

QTEST_MAIN(TstCalendar)
#include "tst_calendar.moc"
