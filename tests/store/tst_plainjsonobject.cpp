// The fast reader of chosen members of a JSON object: what it decides must be what
// Qt's full parser gives, and what it cannot decide it must leave to that parser.

#include "plainjsonobject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Each row is read once by PlainJsonObject and, only when the reader reports it decided, compared
// member by member with what QJsonDocument gives.
class TestPlainJsonObject : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithTheFullParser_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("decided");
        QTest::newRow("plain") << QByteArray(R"({"a":"x","b":["1","2"]})") << true;
        QTest::newRow("blanks, other members and nesting")
            << QByteArray(" {\r\n \"c\" : {\"d\":[true,false,null,{}]},\t\"b\":[ ],\"a\" : \"y\" }\n")
            << true;
        QTest::newRow("escapes in a value")
            << QByteArray("{\"a\":\"q\\\"\\\\\\/\\n\\t\\b\\f\\r\",\"b\":[]}") << true;
        // A wanted member of another type must read as empty, matching toString on a non-string
        // value from the full parser.
        QTest::newRow("member of another type reads empty") << QByteArray(R"({"a":["x"],"b":"y"})") << true;
        QTest::newRow("element of another type reads empty")
            << QByteArray(R"({"b":["x",true,null]})") << true;
        QTest::newRow("wanted members missing") << QByteArray(R"({"z":"x"})") << true;
        QTest::newRow("unicode escape left to the parser") << QByteArray(R"({"a":"\u00e9"})") << false;
        QTest::newRow("number left to the parser") << QByteArray(R"({"c":1,"a":"x"})") << false;
        QTest::newRow("non-ASCII left to the parser") << QByteArray("{\"a\":\"caf\xc3\xa9\"}") << false;
        QTest::newRow("escape in a key left to the parser")
            << QByteArray(R"({"\u0061":"x","a":"y"})") << false;
        // A repeated wanted key is left undecided rather than choosing one of the values.
        QTest::newRow("repeated wanted key left to the parser")
            << QByteArray(R"({"a":"x","a":"y"})") << false;
        QTest::newRow("unclosed object") << QByteArray(R"({"a":"x")") << false;
        QTest::newRow("trailing text") << QByteArray(R"({"a":"x"} x)") << false;
        QTest::newRow("control character in a string") << QByteArray("{\"a\":\"x\ny\"}") << false;
        QTest::newRow("top-level array") << QByteArray(R"(["a"])") << false;
        // Seventy nested arrays under an unwanted member: the reader must give up rather than
        // follow that depth.
        QTest::newRow("too deep")
            << QByteArray(70, '[').prepend("{\"c\":").append(QByteArray(70, ']')).append('}') << false;
    }
    void agreesWithTheFullParser()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, decided);
        // Member a is read as one string into text; b, marked true, is read as a list of strings
        // into items.
        PlainJsonObject::Member members[2] = {{QLatin1String("a")}, {QLatin1String("b"), true}};
        QCOMPARE(PlainJsonObject(document, members, 2).read(), decided);
        // An undecided read returns false, and nothing is compared because the members are then
        // left to the full parser.
        if (!decided)
            return;
        const QJsonObject full = QJsonDocument::fromJson(document).object();
        QCOMPARE(members[0].text, full.value(QStringLiteral("a")).toString());
        QStringList items;
        for (const QJsonValue& v : full.value(QStringLiteral("b")).toArray())
            items.append(v.toString());
        // Elements that are not strings become empty strings on both sides, so the lists must
        // match in length too.
        QCOMPARE(members[1].items, items);
    }
};

QTEST_APPLESS_MAIN(TestPlainJsonObject)
#include "tst_plainjsonobject.moc"
