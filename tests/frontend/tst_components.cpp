// The views' shared buttons and the side panel's alarm and marker pages, each alone in
// a window on the panel's dark background: hover and press colours as they are painted,
// pages that say when they have nothing to list, and recorder texts shown as written.

#include "testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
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

    // The folder button's text takes the room its icon and divider leave: a name that
    // fits there shows whole, a longer one loses its middle and stays inside the button.
    void folder_button_text_uses_its_room()
    {
        QQuickItem* button = nullptr;
        const auto window = show("ButtonZrCore { x: 20; y: 20; width: 300; iconSource: \"folder_white\";"
                                 " text: \"/zrcore_e4cb-c8f1-0a1b-2c3d\" }",
                                 &button);
        QVERIFY(window && button);
        QQuickItem* text = item_named(button, QStringLiteral("buttonText"));
        QVERIFY(text);
        const qreal inner = 15; // the button's own margin on each side
        const auto left = [&] { return text->mapToItem(button, QPointF(0, 0)).x(); };
        // The text reaches the button's margin, whatever lies before it.
        QTRY_VERIFY(left() > inner && qAbs(left() + text->width() - (button->width() - inner)) < 1);
        const qreal natural = text->implicitWidth();
        QVERIFY(natural > 0);
        // As narrow as the whole name allows: its start, its width and the border's margin.
        button->setWidth(std::ceil(left() + natural + inner));
        QTRY_VERIFY2(
            !text->property("truncated").toBool(),
            qPrintable(QString("text %1 wide in a button %2 wide").arg(text->width()).arg(button->width())));

        button->setWidth(button->width() - 60);
        QTRY_VERIFY(text->property("truncated").toBool());
        QCOMPARE(text->property("elide").toInt(), int(Qt::ElideMiddle));
        QVERIFY(left() + text->width() <= button->width() - inner + 0.5);
    }

    // The seek buttons' digits, at the size the controls row draws its icons, are as
    // tall as the text around them (the rate buttons' labels are 11 px).
    void seek_icon_digits_are_legible_data()
    {
        QTest::addColumn<QString>("icon");
        for (const char* name : {"minus-30", "minus-10", "minus-5", "more-5", "more-10", "more-30"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void seek_icon_digits_are_legible()
    {
        QFETCH(QString, icon);
        QQuickItem* button = nullptr;
        const auto window = show("ButtonControl { x: 20; y: 20 }", &button);
        QVERIFY(window && button);
        const int size = qRound(button->property("iconSize").toReal());
        QFile file(":/qml/Zrplayer/resources/icons/" + icon + ".svg");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray svg = file.readAll();
        const auto render = [size](const QByteArray& data) {
            QBuffer buffer;
            buffer.setData(data);
            QImageReader reader(&buffer, "svg");
            reader.setScaledSize(QSize(size, size));
            return reader.read().convertToFormat(QImage::Format_ARGB32);
        };
        const QImage whole = render(svg);
        // The same icon without its digits: what differs is what the digits paint.
        const QImage bare =
            render(QString::fromUtf8(svg).remove(QRegularExpression("<text[^>]*>[^<]*</text>")).toUtf8());
        QVERIFY(!whole.isNull() && whole.size() == bare.size());
        QRect digits;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                if (qAbs(qAlpha(whole.pixel(x, y)) - qAlpha(bare.pixel(x, y))) > 96)
                    digits |= QRect(x, y, 1, 1);
        QVERIFY2(digits.height() >= 8,
                 qPrintable(QString("digits %1 px high at %2 px").arg(digits.height()).arg(size)));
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
