// The timeline view's arithmetic and its requests to the controller: ruler steps and
// labels, zoom, fitting to the previews, which time a click reads, drags, tag places,
// the shared view clock and the seek buttons. A recording stand-in takes the place of
// the controller, so that each request the view sends can be counted.

#include "testsupport.h"

#include <QFontMetricsF>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

// Offers the invokable names and signals that TimelineView.qml uses. Getters return whatever lists
// the tests have set. Each request is appended to reads or rates. Tests emit the signals by hand
// to drive the view.
class RecordingController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool frameShown MEMBER frame_shown NOTIFY frameShownChanged)

public:
    // The property is read through MEMBER, so a direct write to this field notifies nothing. Tests
    // emit frameShownChanged themselves after changing it.
    bool frame_shown = false;
    QStringList streams;
    // Returned unchanged by the day_* getters. The tests emit dataChanged after changing them.
    QVariantList timestamps, alarms, tags, previews;
    // Each read request is stored as text. A seek back is stored with the prefix "back ", so tests
    // can tell the two kinds apart.
    QStringList reads;
    QList<int> rates;
    // Returned as the current read time. Tests set it before emitting timeChanged or before
    // calling seekBy.
    int read_time_ms = 0;
    bool nothing_to_play = false; // every request then ends in playEnded, during the call

    Q_INVOKABLE QVariantList day_timestamp_list() const { return timestamps; }
    Q_INVOKABLE QVariantList day_alarm_list_string() const { return alarms; }
    Q_INVOKABLE QVariantList day_tags_list_string() const { return tags; }
    Q_INVOKABLE QVariantList day_preview_list_string() const { return previews; }
    Q_INVOKABLE int get_current_read_time_is_ms() const { return read_time_ms; }
    Q_INVOKABLE QString get_alarm_thumbnail_path(const QString&) const { return {}; }
    Q_INVOKABLE QStringList get_videostreams_list() const { return streams; }
    Q_INVOKABLE void set_zrstream_reader_read_timestamp(const QVariant& t)
    {
        reads << t.toString();
        end_if_nothing();
    }
    Q_INVOKABLE void seek_back_to(const QVariant& t)
    {
        reads << QStringLiteral("back ") + t.toString();
        end_if_nothing();
    }
    Q_INVOKABLE void set_playback_rate(int rate)
    {
        rates << rate;
        end_if_nothing();
    }
    Q_INVOKABLE void start_button() { end_if_nothing(); }
    // Never emits playEnded, even when nothing_to_play is set.
    Q_INVOKABLE void pause_button() {}

private:
    // The signal is emitted synchronously, so QML handlers see playEnded before the invoking call
    // returns.
    void end_if_nothing()
    {
        if (nothing_to_play)
            emit playEnded();
    }

signals:
    void frameShownChanged();
    void dataChanged();
    void timeChanged();
    void startRead();
    void playEnded();
    void updateStreams();
    void openExportRequested();
};

class TstTimelineView : public QObject
{
    Q_OBJECT

private:
    // Declared before view, so the controller is still alive when cleanupTestCase deletes the view
    // that refers to it.
    RecordingController controller;
    QQuickView* view = nullptr;
    QQuickItem* timeline = nullptr;
    QQuickItem* controls = nullptr;
    // The AppState singleton, reached through the property s of app_state_holder. The holder is
    // owned here and deleted in cleanupTestCase.
    QObject* app_state = nullptr;
    QObject* app_state_holder = nullptr;

    // A missing property gives an invalid QVariant, which reads as 0.
    static qreal num(QObject* o, const char* name) { return o->property(name).toReal(); }

    // The number of valid arguments picks the QML function signature that is invoked. For example,
    // togglePlay with an invalid QVariant is called with no argument at all. If the invocation
    // fails, result stays invalid.
    QVariant call(QObject* target, const char* method, const QVariant& a = {}, const QVariant& b = {})
    {
        QVariant result;
        if (!b.isValid() && !a.isValid())
            QMetaObject::invokeMethod(target, method, Q_RETURN_ARG(QVariant, result));
        else if (!b.isValid())
            QMetaObject::invokeMethod(target, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
        else
            QMetaObject::invokeMethod(target, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a),
                                      Q_ARG(QVariant, b));
        return result;
    }

    // Bar width and zoom as the user leaves them; offset back to the start of the day.
    void set_view(qreal width, qreal zoom)
    {
        // The window is made 10 px wider than the bar, as in initTestCase, where 1210 gives 1200.
        // QTRY waits until the layout has settled on exactly that bar width.
        view->resize(int(width) + 10, 250);
        QTRY_COMPARE(num(timeline, "barWidth"), width);
        timeline->setProperty("zoomFactor", zoom);
        // Puts 00:00 at the bar's left edge for every test.
        timeline->setProperty("timelineOffsetX", 0.0);
    }

    // Items under `root` in the visual tree (a repeater's items are not its QObject
    // children) whose object name or, with by_type, whose QML type starts with `name`.
    static QList<QQuickItem*> items_under(QQuickItem* root, const QByteArray& name, bool by_type = false)
    {
        // Walks childItems depth first. A QML type's class name carries a generated suffix, so
        // matching by type uses a prefix test, while object names must match exactly.
        QList<QQuickItem*> out;
        for (QQuickItem* child : root->childItems()) {
            const QByteArray key =
                by_type ? QByteArray(child->metaObject()->className()) : child->objectName().toUtf8();
            if (by_type ? key.startsWith(name) : key == name)
                out << child;
            out += items_under(child, name, by_type);
        }
        return out;
    }

    // The square buttons of the controls row, wherever the layouts put them.
    QList<QQuickItem*> control_buttons() const { return items_under(controls, "ButtonControl", true); }

    static QRectF scene_rect(QQuickItem* item)
    {
        // Both rectangles are mapped into scene coordinates, so items under different parents can
        // be compared.
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // WCAG contrast ratio of two colours.
    static double contrast(QRgb a, QRgb b)
    {
        auto luminance = [](QRgb c) {
            auto channel = [](int v) {
                const double s = v / 255.0;
                // Converts one sRGB channel to linear light, using a straight line below the
                // 0.03928 threshold and a 2.4 power curve above it.
                return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
        };
        const double la = luminance(a), lb = luminance(b);
        // The ratio runs from 1 to 21. For example, white on black gives (1 + 0.05) / (0 + 0.05) =
        // 21.
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }

    QPoint on_bar(qreal x) const
    {
        // A point 5 px below the bar's top, inside the bar. In a QQuickView, scene coordinates are
        // also window coordinates, so the point can go straight to the mouse functions.
        const QPointF p = timeline->mapToScene(QPointF(x, num(timeline, "barTop") + 5));
        return p.toPoint();
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        Q_INIT_RESOURCE(frontend);
        view = new QQuickView;
        // Lets the probe below import PlayerZrCore from the resources.
        view->engine()->addImportPath(QStringLiteral("qrc:/qml/Zrplayer/"));
        // Both context names resolve to the same recorder, so every request lands in one place.
        view->rootContext()->setContextProperty(QStringLiteral("videoWidget"), &controller);
        view->rootContext()->setContextProperty(QStringLiteral("videoController"), &controller);
        // Resizing the window then resizes the root item, which is what set_view relies on.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(1210, 250);
        view->setSource(QUrl(QStringLiteral("qrc:/qml/Zrplayer/PlayerZrCore/TimelineView.qml")));
        QCOMPARE(view->status(), QQuickView::Ready);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        timeline = view->rootObject()->property("timeline").value<QQuickItem*>();
        controls = view->rootObject()->property("controls").value<QQuickItem*>();
        QVERIFY(timeline && controls);
        QQmlComponent probe(view->engine());
        // C++ reaches AppState only through its QML name, so a small QML object stores the
        // singleton in a property that C++ can read.
        probe.setData("import QtQuick\nimport PlayerZrCore 1.0\nQtObject { property var s: AppState }",
                      QUrl());
        app_state_holder = probe.create(view->rootContext());
        QVERIFY2(app_state_holder, qPrintable(probe.errorString()));
        app_state = app_state_holder->property("s").value<QObject*>();
        QVERIFY(app_state);
    }

    void cleanupTestCase()
    {
        delete app_state_holder;
        delete view;
    }

    // Only reads, rates, previews and dragging are reset. Zoom, alarms, timestamps, hasVideo and
    // isPlaying carry over, so each test sets what it needs.
    void init()
    {
        controller.reads.clear();
        controller.rates.clear();
        timeline->setProperty("previews", QVariantList());
        timeline->setProperty("isDragging", false);
    }

    void ruler_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QString>("lastLabel");
        // At zoom 1 the bar spans the whole day. A 2 h step gives 12 ticks, and the last one is 11
        // × 7,200,000 = 79,200,000 ms, which is 22:00.
        QTest::newRow("1200 px, whole day") << 1200.0 << 1.0 << 7200000 << 12 << "22:00";
        // At zoom 100 the 1200 px bar is 120,000 px wide. A one-minute step gives 1440 ticks, and
        // the last one is at 23:59.
        QTest::newRow("1200 px, zoom 100") << 1200.0 << 100.0 << 60000 << 1440 << "23:59";
        QTest::newRow("1200 px, zoom 10") << 1200.0 << 10.0 << 600000 << 144 << "23:50";
        // On a 300 px bar the step grows to the whole day, leaving one tick at 00:00.
        QTest::newRow("300 px, whole day") << 300.0 << 1.0 << 86400000 << 1 << "00:00";
    }

    void ruler()
    {
        QFETCH(qreal, width);
        QFETCH(qreal, zoom);
        QFETCH(int, step);
        QFETCH(int, ticks);
        QFETCH(QString, lastLabel);
        set_view(width, zoom);
        QCOMPARE(int(num(timeline, "rulerStep")), step);
        QCOMPARE(timeline->property("rulerTickCount").toInt(), ticks);
        // Asks for the label of the last tick, at (ticks − 1) × step ms.
        QCOMPARE(call(timeline, "rulerLabel", double((ticks - 1) * qint64(step))).toString(), lastLabel);
        // stepFor with 0 must give one hour, whatever view was set before.
        QCOMPARE(call(timeline, "stepFor", 0.0).toInt(), 3600000);
    }

    // Every ruler label shown lies wholly within the bar, the day's first and a label at
    // the bar's right end included.
    void ruler_labels_stay_within_the_bar_data()
    {
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<qreal>("tickAt"); // x of the 12:00 tick, by the offset
        QTest::newRow("whole day") << 1.0 << 600.0;
        QTest::newRow("a tick at the right end") << 10.0 << 1198.0;
    }

    void ruler_labels_stay_within_the_bar()
    {
        QFETCH(qreal, zoom);
        QFETCH(qreal, tickAt);
        set_view(1200, zoom);
        // 12:00 sits at half the zoomed width, 1200 × zoom / 2. For example, at zoom 10 that is
        // 6000, so an offset of 1198 − 6000 = −4802 brings the 12:00 tick to x = 1198.
        timeline->setProperty("timelineOffsetX", tickAt - 1200 * zoom / 2);
        int shown = 0;
        for (QQuickItem* label : items_under(timeline, "rulerLabel")) {
            if (!label->isVisible())
                continue;
            ++shown;
            // Mapped into the timeline's own coordinates, where the bar runs from 0 to 1200.
            const QRectF r = label->mapRectToItem(timeline, QRectF(0, 0, label->width(), label->height()));
            QVERIFY2(r.left() >= 0 && r.right() <= 1200,
                     qPrintable(label->property("text").toString() + QString(" at %1").arg(r.left())));
        }
        // At least two labels must be visible, so the check above cannot pass on an empty set.
        QVERIFY(shown >= 2);
    }

    // The time under the pointer shows between the ruler and the controls, over none of
    // the buttons.
    void hover_time_clear_of_the_controls()
    {
        set_view(1200, 1.0);
        QQuickItem* label = timeline->findChild<QQuickItem*>(QStringLiteral("hoverLabel"));
        QVERIFY(label);
        const QList<QQuickItem*> buttons = control_buttons();
        // Makes sure the search found the controls row, so the loop is not vacuous.
        QVERIFY(buttons.size() >= 20);
        for (QQuickItem* button : buttons) {
            // The button's centre, taken as an x relative to the timeline, so the pointer passes
            // over the bar right above that button.
            const qreal x = scene_rect(button).center().x() - timeline->mapToScene(QPointF(0, 0)).x();
            QTest::mouseMove(view, on_bar(x));
            QTRY_VERIFY(label->isVisible());
            QVERIFY2(!scene_rect(label).intersects(scene_rect(button)),
                     qPrintable(button->objectName() + " " + label->property("x").toString()));
        }
        // Moves the pointer off the bar so that no hover state carries into later tests.
        QTest::mouseMove(view, QPoint(5, 5));
    }

    // The chosen rate reads clearly on its pill, with the row enabled or not (no folder
    // open yet).
    void chosen_rate_readable_data()
    {
        QTest::addColumn<bool>("hasVideo");
        QTest::newRow("no folder open") << false;
        QTest::newRow("a recording open") << true;
    }

    void chosen_rate_readable()
    {
        QFETCH(bool, hasVideo);
        controls->setProperty("hasVideo", hasVideo);
        // Index 4 is rate 1, the pill named rate_1. The data-change test expects this same index
        // after the rate is reset to 1.
        controls->setProperty("selectedRateIndex", 4);
        // Moves the pointer away so the pill is not drawn in its hover state.
        QTest::mouseMove(view, QPoint(5, 5));
        QCOMPARE(items_under(controls, "rate_1").size(), 1);
        QQuickItem* pill = items_under(controls, "rate_1").first();
        QTest::qWait(50);
        const QImage image = view->grabWindow();
        const QRect r = scene_rect(pill).toRect();
        // The background is sampled just inside the pill's corner, where no text is drawn.
        const QRgb background = image.pixel(r.left() + 6, r.top() + 3);
        double best = 1;
        // Scans the pill's interior, inset 8 px sideways and 3 px vertically. The best contrast
        // found must reach 3.0. It starts at 1, the lowest possible ratio.
        for (int y = r.top() + 3; y < r.bottom() - 3; ++y)
            for (int x = r.left() + 8; x < r.right() - 8; ++x)
                best = std::max(best, contrast(image.pixel(x, y), background));
        QVERIFY2(best >= 3.0, qPrintable(QString::number(best)));
    }

    // Before the first picture a capture has nothing to show: the button waits for one.
    void capture_waits_for_a_picture()
    {
        QQuickItem* capture = controls->findChild<QQuickItem*>(QStringLiteral("captureButton"));
        QVERIFY(capture);
        controller.frame_shown = false;
        // The field was written directly, so the change has to be announced by hand for the
        // binding to see it.
        emit controller.frameShownChanged();
        emit controller.dataChanged();
        // hasVideo is true at this point, so only frameShown can be keeping the button disabled.
        QVERIFY(controls->property("hasVideo").toBool());
        QVERIFY(!capture->isEnabled());
        controller.frame_shown = true;
        emit controller.frameShownChanged();
        QVERIFY(capture->isEnabled());
    }

    // A stream's name comes from the recording: markup in it is shown, not obeyed.
    void stream_names_shown_as_written()
    {
        controller.streams = {QStringLiteral("<b>2</b>")};
        // Makes the controls fetch the stream list again.
        emit controller.startRead();
        call(controls, "openStreamList");
        QObject* popup = controls->property("streamPopup").value<QObject*>();
        QTRY_VERIFY(popup->property("opened").toBool());
        auto* content = popup->property("contentItem").value<QQuickItem*>();
        QVERIFY(content);
        QTRY_COMPARE(items_under(content, "streamChoice").size(), 1);
        QQuickItem* choice = items_under(content, "streamChoice").first();
        QQuickItem* text = choice->property("contentItem").value<QQuickItem*>();
        QVERIFY(text);
        const QString shown = QStringLiteral("Vidéo <b>2</b>");
        QCOMPARE(text->property("text").toString(), shown);
        const QFontMetricsF metrics(text->property("font").value<QFont>());
        // If the tags were obeyed they would not be drawn, and the text would be narrower than the
        // raw string. Matching the raw string's width within 2 px shows the markup is displayed as
        // written.
        QVERIFY2(qAbs(text->property("contentWidth").toReal() - metrics.horizontalAdvance(shown)) < 2,
                 qPrintable(text->property("contentWidth").toString()));
        // Closes the popup and empties the list so neither affects later tests.
        QMetaObject::invokeMethod(popup, "close");
        controller.streams.clear();
    }

    void wheel_zoom_keeps_the_time_under_the_pointer()
    {
        set_view(1200, 1.0);
        const qreal x = 300;
        const int before = call(timeline, "xToMs", x).toInt();
        call(timeline, "wheelZoom", x, 120);
        // One notch of 120 multiplies the zoom by 1.24. The time under x = 300 moves by at most 1
        // ms, and the offset stays at or below 0.
        QVERIFY(qAbs(num(timeline, "zoomFactor") - 1.24) < 1e-9);
        QVERIFY(qAbs(call(timeline, "xToMs", x).toInt() - before) <= 1);
        QVERIFY(num(timeline, "timelineOffsetX") <= 0);

        set_view(1200, 1.0);
        call(timeline, "wheelZoom", x, -120);
        // Zoom is bounded at 1 at the low end and at 100 at the high end, so a notch past either
        // bound changes nothing.
        QCOMPARE(num(timeline, "zoomFactor"), 1.0);
        set_view(1200, 100.0);
        call(timeline, "wheelZoom", x, 120);
        QCOMPARE(num(timeline, "zoomFactor"), 100.0);
    }

    void offset_stays_within_the_day()
    {
        set_view(1200, 4.0);
        timeline->setProperty("timelineOffsetX", 500.0);
        call(timeline, "clampOffset");
        // A positive offset is clamped to 0, the day's start.
        QCOMPARE(num(timeline, "timelineOffsetX"), 0.0);
        timeline->setProperty("timelineOffsetX", -100000.0);
        call(timeline, "clampOffset");
        // The lowest offset is the bar width minus the zoomed width. At zoom 4 that is 1200 − 4800
        // = −3600, the day's end.
        QCOMPARE(num(timeline, "timelineOffsetX"), 1200 - 1200 * 4.0);
    }

    void fit_to_previews()
    {
        set_view(1200, 1.0);
        call(timeline, "fitToPreviews");
        // With no previews, the zoom is left unchanged.
        QCOMPARE(num(timeline, "zoomFactor"), 1.0);
        timeline->setProperty("previews", QVariantList{QVariantMap{{"ms", 36000000}, {"url", ""}},
                                                       QVariantMap{{"ms", 39600000}, {"url", ""}}});
        call(timeline, "fitToPreviews");
        // A zoom of 21.818 shows 86,400,000 / 21.818 ≈ 3,960,000 ms, or 66 minutes, on the bar.
        // That is the 60-minute span between the two previews plus a margin.
        QVERIFY(qAbs(num(timeline, "zoomFactor") - 21.818) < 0.001);
        // 10:30 in the middle of the bar.
        QVERIFY(qAbs(call(timeline, "msToX", 37800000.0).toReal() - 600) < 0.5);

        // Previews all at one time leave the strip empty and the view alone.
        set_view(1200, 1.0);
        timeline->setProperty("previews", QVariantList{QVariantMap{{"ms", 36000000}, {"url", ""}},
                                                       QVariantMap{{"ms", 36000000}, {"url", ""}}});
        call(timeline, "fitToPreviews");
        // Two previews at the same time give a zero span, so the zoom stays at 1 and no preview
        // slot is shown.
        QCOMPARE(num(timeline, "zoomFactor"), 1.0);
        QCOMPARE(timeline->property("visiblePreviewSlots").toList().size(), 0);
    }

    // A click reads once, 200 ms later, at the time under the pointer; a double click
    // never reads; a drag with one large move is no click.
    void clicks_and_drags()
    {
        set_view(1200, 1.0);
        QTest::mouseClick(view, Qt::LeftButton, {}, on_bar(600));
        // The read is delayed, so nothing has been sent right after the click.
        QCOMPARE(controller.reads.size(), 0);
        QTRY_COMPARE(controller.reads.size(), 1);
        // x = 600 on a 1200 px bar at zoom 1 is half the day: 43,200,000 ms, or 12:00.
        QCOMPARE(controller.reads.first().toLongLong(), 43200000LL);
        QTest::qWait(300);
        // After a further 300 ms there is still one read, so the click did not read a second time.
        QCOMPARE(controller.reads.size(), 1);

        controller.reads.clear();
        QTest::mouseDClick(view, Qt::LeftButton, {}, on_bar(300));
        // The 400 ms wait outlasts the read delay, so any pending read would have been recorded by
        // now.
        QTest::qWait(400);
        QCOMPARE(controller.reads.size(), 0);

        // Zoomed in: one move of 20 px is a drag, and its release reads nothing.
        set_view(1200, 4.0);
        QTest::mousePress(view, Qt::LeftButton, {}, on_bar(600));
        QTest::mouseMove(view, on_bar(620));
        QTest::mouseRelease(view, Qt::LeftButton, {}, on_bar(620));
        QTest::qWait(400);
        QCOMPARE(controller.reads.size(), 0);
        // Dragging right would raise the offset to +20, and clamping holds it at 0.
        QCOMPARE(num(timeline, "timelineOffsetX"), 0.0); // moved right, kept at the day's start

        // A slow drag (3 px steps) still reads.
        timeline->setProperty("timelineOffsetX", -1200.0);
        QTest::mousePress(view, Qt::LeftButton, {}, on_bar(600));
        for (int x = 603; x <= 612; x += 3)
            QTest::mouseMove(view, on_bar(x));
        QTest::mouseRelease(view, Qt::LeftButton, {}, on_bar(612));
        QTRY_COMPARE(controller.reads.size(), 1);
        // The 3 px moves add up to 12 px, so the offset goes from −1200 to −1188. Because no
        // single move was large, the release still counts as a click.
        QCOMPARE(num(timeline, "timelineOffsetX"), -1188.0);
    }

    // The nearest preview within a minute, the earlier in list order on a tie, whatever
    // the order of the list.
    void preview_shown_in_a_slot_data()
    {
        QTest::addColumn<double>("slot");
        QTest::addColumn<QString>("url");
        // The list order is d, c, b, c2. c and c2 share the same time, and c comes first.
        QTest::newRow("exact") << 36000000.0 << "b";
        // 36,040,000 is 20 s from c and 40 s from b, so c wins.
        QTest::newRow("nearer later one") << 36040000.0 << "c";
        // 36,030,000 is 30 s from both b and c. c comes before b in the list, so c wins.
        QTest::newRow("tie goes to list order") << 36030000.0 << "c";
        // Exactly 60 s from b is outside the window, while 59.999 s is inside.
        QTest::newRow("a minute away is too far") << 35940000.0 << "";
        QTest::newRow("just inside the window") << 35940001.0 << "b";
        // 80 s past d, the latest preview, so there is no match.
        QTest::newRow("past the last") << 36200000.0 << "";
    }
    void preview_shown_in_a_slot()
    {
        QFETCH(double, slot);
        QFETCH(QString, url);
        timeline->setProperty("previews", QVariantList{QVariantMap{{"ms", 36120000}, {"url", "d"}},
                                                       QVariantMap{{"ms", 36060000}, {"url", "c"}},
                                                       QVariantMap{{"ms", 36000000}, {"url", "b"}},
                                                       QVariantMap{{"ms", 36060000}, {"url", "c2"}}});
        QCOMPARE(call(timeline, "previewUrlAt", slot).toString(), url);
    }

    // Whatever zooms and drags went before, each slot of the strip has one image at its
    // time showing its preview: images are handed from slot to slot, never made anew.
    void previews_fill_their_slots_data()
    {
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<qreal>("offset");
        QTest::newRow("whole day") << 1.0 << 0.0;
        QTest::newRow("zoomed on the morning") << 30.0 << -12000.0;
        // At zoom 100 the lowest offset is 1200 − 120,000, which puts the day's end at the bar's
        // right edge.
        QTest::newRow("fully zoomed at the day's end") << 100.0 << 1200.0 - 120000.0;
    }
    void previews_fill_their_slots()
    {
        QFETCH(qreal, zoom);
        QFETCH(qreal, offset);
        QTemporaryDir dir;
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVariantList previews;
        // A preview every 7 minutes, 206 in all, from minute 0 to minute 1435.
        for (int minute = 0; minute < 1440; minute += 7) {
            const QString file = dir.filePath(QString("p%1.png").arg(minute));
            QVERIFY(picture.save(file));
            previews << QVariantMap{{"ms", minute * 60000}, {"url", QUrl::fromLocalFile(file).toString()}};
        }
        set_view(1200, 1.0);
        timeline->setProperty("previews", previews);
        // Twelve notches at shifting points and a drag churn the strip first, so images are handed
        // between slots before the row's own view is set.
        for (int step = 0; step < 12; ++step)
            call(timeline, "wheelZoom", 200.0 + 70 * step, 120);
        call(timeline, "dragTo", 900.0);
        set_view(1200, zoom);
        timeline->setProperty("timelineOffsetX", offset);

        auto* strip = timeline->findChild<QQuickItem*>("previewStrip");
        QVERIFY(strip);
        // A QMap keeps its keys sorted, so iteration runs left to right. It is compared in order
        // with visiblePreviewSlots.
        QMap<qreal, QString> shown; // x in the strip -> picture
        for (QQuickItem* image : items_under(strip, "QQuickImage", true)) {
            if (image->isVisible())
                shown.insert(image->mapToItem(strip, QPointF(0, 0)).x(),
                             image->property("source").toUrl().toString());
        }
        const QVariantList slotTimes = timeline->property("visiblePreviewSlots").toList();
        QVERIFY(slotTimes.size() > 10);
        // Equal counts mean no slot is missing its image and no stray image is left visible.
        QCOMPARE(shown.size(), slotTimes.size());
        auto it = shown.cbegin();
        for (const QVariant& slot : slotTimes) {
            QVERIFY2(qAbs(it.key() - call(timeline, "msToX", slot).toReal()) < 0.01,
                     qPrintable(slot.toString()));
            // Each image must show exactly the preview that previewUrlAt picks for its slot.
            QCOMPARE(it.value(), call(timeline, "previewUrlAt", slot).toString());
            ++it;
        }
    }

    // A click on an alarm tick reads at the alarm; a click beside it, at the same
    // height, is a click on the bar.
    void alarm_ticks_take_their_clicks()
    {
        set_view(1200, 1.0);
        controller.alarms = {QVariantMap{{"datetime", "20240315060000"}},
                             QVariantMap{{"datetime", "20240315180000"}}};
        emit controller.dataChanged();
        controller.reads.clear();
        // Tick height, 12 px above the bar. A click at this height away from any tick must still
        // count as a click on the bar.
        const qreal tick_y = num(timeline, "barTop") - 12;
        auto at = [&](qreal x) { return timeline->mapToScene(QPointF(x, tick_y)).toPoint(); };
        QTest::mouseClick(view, Qt::LeftButton, {}, at(302));
        // Clicks within 2 px of a tick read that alarm's stamp at once, with no delay, unlike a
        // click on the bar.
        QCOMPARE(controller.reads, QStringList{"20240315060000"});
        QTest::mouseClick(view, Qt::LeftButton, {}, at(898));
        QCOMPARE(controller.reads.last(), QString("20240315180000"));
        controller.reads.clear();
        QTest::qWait(300);
        QTest::mouseClick(view, Qt::LeftButton, {}, at(600));
        QTRY_COMPARE(controller.reads.size(), 1);
        QCOMPARE(controller.reads.first().toLongLong(), 43200000LL);
        // Removes the alarms from the view again.
        controller.alarms.clear();
        emit controller.dataChanged();
    }

    void tags_and_alarms_sit_at_their_second()
    {
        set_view(1200, 1.0);
        // Only the time of day is kept, to the second, so the date in the stamp plays no part.
        QCOMPARE(call(timeline, "timeOfStamp", QStringLiteral("20240315235959")).toInt(), 86399000);
        QCOMPARE(call(timeline, "timeOfStamp", QStringLiteral("20240315000001")).toInt(), 1000);
        // Milliseconds are dropped rather than rounded, so 86,399,999 still reads as 23:59:59.
        QCOMPARE(call(timeline, "timeText", 86399999.0).toString(), QStringLiteral("23:59:59"));
    }

    void data_change_hides_the_cursor_until_the_next_time()
    {
        set_view(1200, 3.0);
        controller.read_time_ms = 36000000;
        emit controller.timeChanged();
        QVERIFY(timeline->property("cursorShown").toBool());
        // The cursor sits at the x of the controller's read time, 10:00.
        QCOMPARE(num(timeline, "cursorPosition"), call(timeline, "msToX", 36000000.0).toReal());
        controller.timestamps = {36000000LL, 36060000LL};
        // New day data resets the zoom and offset and hides the cursor. The two timestamps become
        // two video segments.
        emit controller.dataChanged();
        QCOMPARE(num(timeline, "zoomFactor"), 1.0);
        QCOMPARE(num(timeline, "timelineOffsetX"), 0.0);
        QVERIFY(!timeline->property("cursorShown").toBool());
        QCOMPARE(timeline->property("videoSegments").toList().size(), 2);
        // The controls row is back at rate 1 with the play icon.
        QCOMPARE(controls->property("selectedRateIndex").toInt(), 4);
        // The reset is sent to the controller as a rate of 1.
        QCOMPARE(controller.rates.value(0), 1);
        QVERIFY(!controls->property("isPlaying").toBool());
        QVERIFY(controls->property("hasVideo").toBool());
        emit controller.timeChanged();
        // The next time update shows the cursor again.
        QVERIFY(timeline->property("cursorShown").toBool());
    }

    void seek_buttons_data()
    {
        QTest::addColumn<int>("now");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("asked"); // a seek back is asked as such
        // 3 s minus 5 s would fall below 0, so the seek is clamped to 0 and sent through
        // seek_back_to.
        QTest::newRow("back 5 s at 00:00:03") << 3000 << -5 << "back 0";
        QTest::newRow("back 30 s") << 36000000 << -30 << "back 35970000";
        // A forward seek is not wrapped: 86,395,000 + 10,000 is sent as 86,405,000.
        QTest::newRow("forward 10 s past midnight") << 86395000 << 10 << "86405000";
    }

    void seek_buttons()
    {
        QFETCH(int, now);
        QFETCH(int, seconds);
        QFETCH(QString, asked);
        controls->setProperty("hasVideo", true);
        controller.read_time_ms = now;
        call(controls, "seekBy", seconds);
        QCOMPARE(controller.reads, QStringList{asked});
        // Every seek leaves the row in its playing state.
        QVERIFY(controls->property("isPlaying").toBool());
    }

    // Play, a seek or a rate with nothing to play: the controller says so during the
    // call, and the row shows paused, not playing nothing.
    void nothing_to_play_shows_paused_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::newRow("play") << "togglePlay" << QVariant();
        QTest::newRow("+30 s") << "seekBy" << QVariant(30);
        QTest::newRow("-30 s") << "seekBy" << QVariant(-30);
        // Index 5 is the rate 2 pill.
        QTest::newRow("rate 2") << "selectRate" << QVariant(5);
    }
    void nothing_to_play_shows_paused()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        controls->setProperty("hasVideo", true);
        // Each method is run twice. When playEnded arrives during the call, the row ends paused;
        // otherwise it ends playing.
        for (const bool nothing : {true, false}) {
            controller.nothing_to_play = nothing;
            controls->setProperty("isPlaying", false);
            call(controls, method.toUtf8().constData(), argument);
            QCOMPARE(controls->property("isPlaying").toBool(), !nothing);
        }
        // Leaves the recorder and the row as later tests expect to find them.
        controller.nothing_to_play = false;
        controls->setProperty("isPlaying", false);
    }

    // The view clock wraps at 86,400,000 ms, and a seek asks the controller once.
    void view_clock_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<int>("position");
        QTest::newRow("last millisecond of the day") << 86399000 << 999 << 86399999;
        // The position is (start + elapsed) modulo 86,400,000. For example, 86,399,000 + 1000
        // gives 0, and + 61,000 gives 60,000.
        QTest::newRow("midnight") << 86399000 << 1000 << 0;
        QTest::newRow("past midnight") << 86399000 << 61000 << 60000;
        QTest::newRow("morning") << 36000000 << 500 << 36000500;
    }

    void view_clock()
    {
        QFETCH(int, start);
        QFETCH(int, elapsed);
        QFETCH(int, position);
        // Taken while stopped, so the position depends only on the two properties set below.
        app_state->setProperty("isPlaying", false);
        app_state->setProperty("videoStartTime", start);
        app_state->setProperty("elapsedTime", elapsed);
        QCOMPARE(app_state->property("calculatedPosition").toInt(), position);
    }

    void seek_sends_one_request()
    {
        for (bool playing : {false, true}) {
            app_state->setProperty("isPlaying", playing);
            controller.reads.clear();
            // A fresh spy for each pass, so each count covers one seek only.
            QSignalSpy seek(app_state, SIGNAL(seekTo(int)));
            call(app_state, "seekToPosition", 45000000);
            // Whether it was playing or not, the seek reaches the controller once, emits seekTo
            // once and leaves AppState playing.
            QCOMPARE(controller.reads, QStringList{QStringLiteral("45000000")});
            QCOMPARE(seek.size(), 1);
            QVERIFY(app_state->property("isPlaying").toBool());
        }
        app_state->setProperty("isPlaying", false);
        controller.reads.clear();
        call(app_state, "startPlaybackAt", -1);
        // Called with −1, startPlaybackAt starts at 28,800,000 ms (08:00) and asks the controller
        // for that time.
        QCOMPARE(app_state->property("videoStartTime").toInt(), 28800000);
        QCOMPARE(controller.reads, QStringList{QStringLiteral("28800000")});
        app_state->setProperty("isPlaying", false);
    }

    void time_code()
    {
        QQuickItem* code = view->rootObject()->property("timeCode").value<QQuickItem*>();
        QVERIFY(code);
        QCOMPARE(call(code, "format", 86399999).toString(), QStringLiteral("23:59:59"));
        // format wraps past a day: 86,400,000 + 3,723,000 shows as 01:02:03.
        QCOMPARE(call(code, "format", 86400000 + 3723000).toString(), QStringLiteral("01:02:03"));
        controller.read_time_ms = 3723000;
        // The time code updates its text from the controller's read time when timeChanged is
        // emitted.
        emit controller.timeChanged();
        QCOMPARE(code->property("text").toString(), QStringLiteral("01:02:03"));
    }
};

// Uses the full application, which the QQuickView window needs.
QTEST_MAIN(TstTimelineView)
#include "tst_timelineview.moc"
