// The views' shared buttons and the side panel's alarm and marker pages, each alone in
// a window on the panel's dark background: hover and press colours as they are painted,
// pages that say when they have nothing to list, and recorder texts shown as written.

#include "testsupport.h"

#include <QFontMetricsF>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Stands in for the player controller behind the pages.
class PagesController : public QObject
{
    Q_OBJECT

public:
    QVariantList alarms, tags;
    Q_INVOKABLE QVariantList day_alarm_list_string() const { return alarms; }
    Q_INVOKABLE QVariantList day_tags_list_string() const { return tags; }
    Q_INVOKABLE void set_zrstream_reader_read_timestamp(const QVariant&) {}
    Q_INVOKABLE void open_alarm_popup(const QString&) {}

signals:
    void dataChanged();
};

class TstComponents : public QObject
{
    Q_OBJECT

private:
    QQmlEngine* engine = nullptr;
    PagesController controller;
    QTemporaryDir tmp;
    static constexpr int kBackground = 0x1E; // the panels' "#1E1E1E"

    // One window holding `body` at (20, 20) on the panels' background.
    std::unique_ptr<QQuickWindow> show(const QByteArray& body, QQuickItem** item)
    {
        QQmlComponent component(engine);
        // Placed in the module's folder, so that its relative imports resolve as the views' do.
        component.setData("import QtQuick\nimport PlayerZrCore 1.0\nimport \"components\"\n"
                          "Rectangle { width: 400; height: 600; color: \"#1E1E1E\"\n" +
                              body + "\n}",
                          QUrl(QStringLiteral("qrc:/qml/Zrplayer/PlayerZrCore/probe.qml")));
        auto* root = qobject_cast<QQuickItem*>(component.create(engine->rootContext()));
        if (!root) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        auto window = std::make_unique<QQuickWindow>();
        window->resize(400, 600);
        root->setParentItem(window->contentItem());
        root->setParent(window.get());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        *item = root->childItems().value(0);
        return window;
    }

    // The first item under `root` in the visual tree with that object name: a list's
    // rows are not its QObject children.
    static QQuickItem* item_named(QQuickItem* root, const QString& name)
    {
        for (QQuickItem* child : root->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem* found = item_named(child, name))
                return found;
        }
        return nullptr;
    }

    static int grey_at(QQuickWindow* window, const QPoint& p)
    {
        const QImage image = window->grabWindow();
        return qGray(image.pixel(p));
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        Q_INIT_RESOURCE(frontend);
        QVERIFY(tmp.isValid());
        engine = new QQmlEngine(this);
        engine->addImportPath(QStringLiteral("qrc:/qml/Zrplayer/"));
    }

    // The translucent grey of a hovered or pressed button lets the background through;
    // a colour the engine cannot read paints it opaque black instead.
    void hover_and_press_colours_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<double>("hovered"); // opacity of the grey over the background
        QTest::addColumn<double>("pressed");
        QTest::newRow("wide button") << QByteArray("ButtonZrCore { x: 20; y: 20; text: \"\" }") << 0.15
                                     << 0.25;
        QTest::newRow("control button")
            << QByteArray("ButtonControl { x: 20; y: 20; width: 40; height: 40 }") << 0.15 << 0.15 * 0.7;
        QTest::newRow("camera selector") << QByteArray("ButtonCamera { x: 20; y: 20 }") << 0.15 << 0.25;
    }

    void hover_and_press_colours()
    {
        QFETCH(QByteArray, body);
        QFETCH(double, hovered);
        QFETCH(double, pressed);
        QQuickItem* button = nullptr;
        const auto window = show(body, &button);
        QVERIFY(window && button);
        // Inside the border, above the content, which is centred vertically.
        const QPoint probe = button->mapToScene(QPointF(button->width() / 2, 4)).toPoint();
        const auto expected = [](double alpha) { return int(alpha * 128 + (1 - alpha) * kBackground); };

        QTest::mouseMove(window.get(), QPoint(300, 500));
        QTest::mouseMove(window.get(), probe);
        QTRY_VERIFY2(qAbs(grey_at(window.get(), probe) - expected(hovered)) <= 4,
                     qPrintable(QString::number(grey_at(window.get(), probe))));
        QTest::mousePress(window.get(), Qt::LeftButton, {}, probe);
        QTRY_VERIFY2(qAbs(grey_at(window.get(), probe) - expected(pressed)) <= 4,
                     qPrintable(QString::number(grey_at(window.get(), probe))));
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, probe);
        QTRY_VERIFY(qAbs(grey_at(window.get(), probe) - expected(hovered)) <= 4);
    }

    // An empty page says there is nothing rather than staying blank; a listed row
    // replaces the notice.
    void pages_say_when_they_are_empty_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("notice");
        QTest::newRow("alarms") << QByteArray("AlarmsPanel") << "Aucune alarme à afficher";
        QTest::newRow("markers") << QByteArray("MarkersPanel") << "Aucun marqueur à afficher";
    }

    void pages_say_when_they_are_empty()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, notice);
        const QString thumbnail = tmp.path() + "/1_3_20240315_100012-thumb.jpg";
        QImage picture(32, 18, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(thumbnail));
        controller.alarms.clear();
        controller.tags.clear();

        QQuickItem* panel = nullptr;
        const auto window = show(page + " { width: 300; height: 500 }", &panel);
        QVERIFY(window && panel);
        panel->setProperty("videoWidget", QVariant::fromValue<QObject*>(&controller));
        emit controller.dataChanged();
        QQuickItem* text = item_named(panel, QStringLiteral("emptyNotice"));
        QVERIFY(text);
        QCOMPARE(panel->property("count").toInt(), 0);
        QVERIFY(text->isVisible());
        QCOMPARE(text->property("text").toString(), notice);

        controller.alarms = {QVariantMap{{"datetime", "20240315100012"}, {"thumbnail", thumbnail}}};
        controller.tags = {QVariantMap{{"tag_datetime", "20240315100012"}}};
        emit controller.dataChanged();
        QCOMPARE(panel->property("count").toInt(), 1);
        QTRY_VERIFY(!text->isVisible());
    }

    // A tag file's time is the recorder's text: markup in it is shown, not obeyed.
    void marker_date_shown_as_written()
    {
        QQuickItem* panel = nullptr;
        const auto window = show("MarkersPanel { width: 300; height: 500 }", &panel);
        QVERIFY(window && panel);
        controller.tags = {QVariantMap{{"tag_datetime", "<b>4</b>031510"}}};
        panel->setProperty("videoWidget", QVariant::fromValue<QObject*>(&controller));
        emit controller.dataChanged();
        QTRY_VERIFY(item_named(panel, QStringLiteral("markerDate")));
        QQuickItem* date = item_named(panel, QStringLiteral("markerDate"));
        const QString shown = date->property("text").toString();
        QCOMPARE(shown, QStringLiteral("<b>4-</-b>"));
        const QFontMetricsF metrics(date->property("font").value<QFont>());
        QVERIFY2(qAbs(date->property("contentWidth").toReal() - metrics.horizontalAdvance(shown)) < 2,
                 qPrintable(QString::number(date->property("contentWidth").toReal())));
    }
};

QTEST_MAIN(TstComponents)
#include "tst_components.moc"
