/*
 * Checks that HashList::parse, the list's quick reader, accepts exactly the texts that
 * parseAsDocument accepts and yields the same entries. Each data row gives a text and the number
 * of entries expected, or -1 when the text must be refused. The test runs both readers on the same
 * text, compares whether each accepted it, then compares the entry count and, entry by entry, the
 * object member and the file, absolute, path and sha fields. One row also checks the field values
 * as literal strings.
 */
#include "hashlist.h"

#include <QTest>

#include <vector>

namespace {

// JSON text written with single quotes, which read better in a C++ string.
QByteArray json(const char* text)
{
    // Every single quote becomes a double quote, those after a backslash included, so "\\'" in the
    // C++ source turns into an escaped quote inside a JSON string: 'a\\'b' reads as "a\"b".
    return QByteArray(text).replace('\'', '"');
}

} // namespace

// The list's reader takes a quick road for the usual shape of the list; whatever it
// accepts and yields must be what a JSON document of the same text gives, and every
// text outside that shape must still be read, or refused, as the document does.
class TestHashList : public QObject
{
    Q_OBJECT

private slots:
    void reads_as_a_json_document_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("count"); // -1: refused
        // Carries all four fields the readers keep, so rows built from it exercise the usual shape
        // of the list.
        const QByteArray entry = json("{'file':'a.zrvideo','absolutepath':'/e/2024-03-01/100000/a.zrvideo',"
                                      "'path':'100000/a.zrvideo','sha256':'0f'}");
        QTest::newRow("plain list") << "[" + entry + "," + entry + "]" << 2;
        QTest::newRow("spaces everywhere") << " \r\n[ \t" + entry + " ,\n" + entry + " ]\n " << 2;
        QTest::newRow("empty array") << QByteArray("[]") << 0;
        QTest::newRow("empty object") << QByteArray("[{}]") << 1;
        QTest::newRow("keys in another order, others ignored")
            << json("[{'sha256':'ab','size':'12','path':'p','absolutepath':'/x','file':'f'}]") << 1;
        QTest::newRow("one-letter escapes")
            << json("[{'file':'a\\'b\\\\c\\/d\\b\\f\\n\\r\\t','absolutepath':'\\/x\\/y'}]") << 1;
        // Here the backslash escapes the closing quote, so the string never ends and the whole
        // text must be refused.
        QTest::newRow("escape at the end") << json("[{'file':'ab\\'}]") << -1;
        // \q is no JSON escape, yet this row expects the text to be accepted with one entry; both
        // readers must agree on that.
        QTest::newRow("unknown escape") << json("[{'file':'a\\qb'}]") << 1;
        // The second value is a surrogate pair, which both readers must join into one character
        // the same way.
        QTest::newRow("unicode escape") << json("[{'file':'caf\\u00e9','path':'\\ud83d\\ude00'}]") << 1;
        // Keys spelled with escapes must be matched to fields, or ignored, the same way by both
        // readers.
        QTest::newRow("escaped key") << json("[{'fi\\u006ce':'x','sha\\/256':'y'}]") << 1;
        QTest::newRow("UTF-8 value") << QByteArray("[{\"file\":\"cam\xc3\xa9ra\"}]") << 1;
        // 0xc3 must be followed by a continuation byte; '(' is not one, so the text is invalid
        // UTF-8 and refused.
        QTest::newRow("bad UTF-8 value") << QByteArray("[{\"file\":\"cam\xc3(ra\"}]") << -1;
        QTest::newRow("control character") << QByteArray("[{\"file\":\"a\tb\"}]") << 1;
        QTest::newRow("delete character") << QByteArray("[{\"file\":\"a\x7f\"}]") << 1;
        // Both readers must keep the same one of the two values.
        QTest::newRow("key given twice") << json("[{'file':'a','file':'b'}]") << 1;
        QTest::newRow("number, null and object values")
            << json("[{'file':1,'absolutepath':null,'path':{'a':'b'},'sha256':['x']}]") << 1;
        // Every element of the array gives an entry, objects or not, so these five elements give
        // five.
        QTest::newRow("elements that are not objects") << json("[1,'a',[],{'file':'f'},null]") << 5;
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[]") << 0;
        // A top-level object is accepted but yields no entries.
        QTest::newRow("object at the top") << json("{'file':'a'}") << 0;
        QTest::newRow("trailing comma in the array") << "[" + entry + ",]" << -1;
        QTest::newRow("trailing comma in an object") << json("[{'file':'a',}]") << -1;
        QTest::newRow("missing colon") << json("[{'file' 'a'}]") << -1;
        QTest::newRow("missing comma") << json("[{'file':'a' 'path':'b'}]") << -1;
        QTest::newRow("text after the array") << "[" + entry + "] x" << -1;
        QTest::newRow("two arrays") << QByteArray("[][]") << -1;
        // left(40) cuts the text inside the first entry's first string.
        QTest::newRow("cut short") << "[" + entry.left(40) << -1;
        QTest::newRow("unterminated array") << "[" + entry << -1;
        // The explicit length 16 keeps the NUL byte and everything after it, where the char
        // pointer constructor would stop at the NUL.
        QTest::newRow("NUL inside") << QByteArray("[{\"file\":\"a\0b\"}]", 16) << 1;
        QTest::newRow("empty text") << QByteArray() << -1;
    }
    void reads_as_a_json_document()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, count);
        HashList read, asDocument;
        const bool accepted = read.parse(text);
        QCOMPARE(asDocument.parseAsDocument(text), accepted);
        QCOMPARE(accepted, count >= 0);
        // A refused text must leave the list empty: std::max maps -1 to 0.
        QCOMPARE(int(read.size()), std::max(count, 0));
        QCOMPARE(read.size(), asDocument.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            QCOMPARE(read[i].object, asDocument[i].object);
            QCOMPARE(read[i].file.toString(), asDocument[i].file.toString());
            QCOMPARE(read[i].absolute.toString(), asDocument[i].absolute.toString());
            QCOMPARE(read[i].path.toString(), asDocument[i].path.toString());
            QCOMPARE(read[i].sha.toString(), asDocument[i].sha.toString());
        }
        // Matching readers could still both lose a field, so one row pins the values themselves,
        // taken from the second entry.
        if (QByteArray(QTest::currentDataTag()) == "plain list") {
            QCOMPARE(read[1].file.toString(), "a.zrvideo");
            QCOMPARE(read[1].absolute.toString(), "/e/2024-03-01/100000/a.zrvideo");
            QCOMPARE(read[1].path.toString(), "100000/a.zrvideo");
            QCOMPARE(read[1].sha.toString(), "0f");
        }
    }
};

QTEST_GUILESS_MAIN(TestHashList)
#include "tst_hashlist.moc"
