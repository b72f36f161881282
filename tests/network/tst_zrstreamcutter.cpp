// The multipart cutter on small hand-made streams: the same parts whichever way the
// bytes are chunked, the header rules, and the bounds on what a peer can make it hold.

#include "zrstreamcutter.h"

#include <QTest>

namespace {

struct Part
{
    QByteArray bytes;
    QString type, stamp, tag, key, fps;
};

// Records every part with the header values it was cut with.
struct Recorder : ZRStreamCutter::Listener
{
    explicit Recorder(ZRStreamCutter& c) : cutter(c) {}
    bool part(const uint8_t* data, int size) override
    {
        parts.append({QByteArray(reinterpret_cast<const char*>(data), size),
                      cutter.slot(ZRStreamCutter::ContentType), cutter.slot(ZRStreamCutter::Timestamp),
                      cutter.slot(ZRStreamCutter::Frametag), cutter.slot(ZRStreamCutter::Keyframe),
                      cutter.slot(ZRStreamCutter::Fps)});
        // The parser clears the tag once a part is handled.
        cutter.clear_slot(ZRStreamCutter::Frametag);
        return true;
    }
    ZRStreamCutter& cutter;
    QList<Part> parts;
};

// Feeds the stream in pieces of the given sizes, cycling.
QList<Part> cut(const QByteArray& stream, const QList<int>& pieces, ZRStreamCutter::Result* last = nullptr)
{
    ZRStreamCutter cutter;
    Recorder recorder(cutter);
    int at = 0;
    int i = 0;
    ZRStreamCutter::Result result = ZRStreamCutter::Result::Ok;
    while (at < stream.size() && result == ZRStreamCutter::Result::Ok) {
        const int n =
            std::min<int>(pieces.isEmpty() ? stream.size() : pieces[i++ % pieces.size()], stream.size() - at);
        result = cutter.feed(stream.constData() + at, size_t(n), recorder);
        at += n;
    }
    if (last)
        *last = result;
    return recorder.parts;
}

// A stream of three parts in the recorder's form with what a peer may vary.
QByteArray sample_stream()
{
    return QByteArray(
        "--myboundary\r\nContent-Type: frame/h264\r\nContent-Length: 5\r\nTimestamp: 20240315090000000\r\n"
        "Keyframe: 1\r\nFrametag: noobjects\r\nFps: 25\r\n\r\nAAAAA\r\n"
        // mid-line boundary, bare line feeds, no type: the type carries over
        "junk--myboundary\nContent-Length:3\nTimestamp: 20240315090000040\n\nB\nB\n"
        // boundary after an extra dash; blanks kept but the first
        "---myboundary\r\nContent-Length:  4\r\nFps:  0.00\r\nUnknown: x\r\nno colon\r\n\r\nCCCC\r\n");
}

} // namespace

class TestStreamCutter : public QObject
{
    Q_OBJECT

private slots:
    void same_parts_however_the_bytes_arrive()
    {
        const QByteArray stream = sample_stream();
        const QList<Part> whole = cut(stream, {});
        QCOMPARE(whole.size(), 3);
        QCOMPARE(whole[0].bytes, QByteArray("\nAAAAA"));
        QCOMPARE(whole[0].type, QStringLiteral("frame/h264"));
        QCOMPARE(whole[0].tag, QStringLiteral("noobjects"));
        QCOMPARE(whole[0].key, QStringLiteral("1"));
        QCOMPARE(whole[1].bytes, QByteArray("\nB\nB"));
        QCOMPARE(whole[1].type, QStringLiteral("frame/h264"));
        QCOMPARE(whole[1].stamp, QStringLiteral("20240315090000040"));
        QCOMPARE(whole[1].tag, QString());            // cleared after each part
        QCOMPARE(whole[1].key, QString());            // cleared at each boundary
        QCOMPARE(whole[1].fps, QStringLiteral("25")); // persists until sent again
        QCOMPARE(whole[2].bytes, QByteArray("\nCCCC"));
        QCOMPARE(whole[2].fps, QStringLiteral(" 0.00"));

        // Split in two at every offset, and byte by byte.
        for (int at = 1; at < stream.size(); ++at) {
            const QList<Part> parts = cut(stream, {at, int(stream.size())});
            QCOMPARE(parts.size(), 3);
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(parts[i].bytes, whole[i].bytes);
                QCOMPARE(parts[i].stamp, whole[i].stamp);
            }
        }
        QCOMPARE(cut(stream, {1}).size(), 3);
        QCOMPARE(cut(stream, {1, 2, 3, 5, 7})[2].bytes, QByteArray("\nCCCC"));
    }

    void framing_rules_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArrayList>("bodies");
        QTest::newRow("part without length is lost, the next one is read")
            << QByteArray("--myboundary\r\nContent-Type: frame/h264\r\n\r\nLOST\r\n"
                          "--myboundary\r\nContent-Length: 2\r\n\r\nOK\r\n")
            << QByteArrayList{"\nOK"};
        QTest::newRow("zero length is cut when the next byte comes")
            << QByteArray("--myboundary\nContent-Length: 0\n\n\n--myboundary\nContent-Length: 1\n\nX")
            << QByteArrayList{"\n", "\nX"};
        QTest::newRow("length that is not a number counts as 0")
            << QByteArray("--myboundary\nContent-Length: twelve\n\n--") << QByteArrayList{"\n"};
        QTest::newRow("negative length starts no body")
            << QByteArray("--myboundary\nContent-Length: -5\n\nabc\n--myboundary\nContent-Length: 1\n\nY")
            << QByteArrayList{"\nY"};
        QTest::newRow("boundary inside a body is body")
            << QByteArray("--myboundary\nContent-Length: 14\n\n--myboundary..\n")
            << QByteArrayList{"\n--myboundary.."};
        QTest::newRow("many dashes before a boundary")
            << QByteArray("-------myboundary\nContent-Length: 1\n\nZ") << QByteArrayList{"\nZ"};
        QTest::newRow("names are case-sensitive")
            << QByteArray("--myboundary\ncontent-length: 3\n\nabc--myboundary\nContent-Length: 1\n\nQ")
            << QByteArrayList{"\nQ"};
        QTest::newRow("broken boundary")
            << QByteArray("--mybound--myboundary\nContent-Length: 1\n\nW") << QByteArrayList{"\nW"};
    }

    void framing_rules()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArrayList, bodies);
        for (const QList<int>& pieces : {QList<int>{}, QList<int>{1}, QList<int>{3, 1}}) {
            QByteArrayList got;
            for (const Part& p : cut(stream, pieces))
                got << p.bytes;
            QCOMPARE(got, bodies);
        }
    }

    void bounds_on_what_a_peer_sends()
    {
        // A claimed part beyond the limit ends the stream without allocating it.
        ZRStreamCutter cutter;
        Recorder recorder(cutter);
        const QByteArray huge =
            "--myboundary\r\nContent-Length: " + QByteArray::number(ZRStreamCutter::kMaxPartBytes + 1) +
            "\r\n\r\nxx";
        QCOMPARE(cutter.feed(huge.constData(), size_t(huge.size()), recorder),
                 ZRStreamCutter::Result::PartTooLarge);
        QCOMPARE(cutter.refused_length(), ZRStreamCutter::kMaxPartBytes + 1);
        QCOMPARE(cutter.buffer_capacity(), size_t(0));
        const QByteArray overflow = "--myboundary\r\nContent-Length: 99999999999999999999999\r\n\r\n--";
        ZRStreamCutter other;
        Recorder other_recorder(other);
        QCOMPARE(other.feed(overflow.constData(), size_t(overflow.size()), other_recorder),
                 ZRStreamCutter::Result::Ok);
        QCOMPARE(other.buffer_capacity(), size_t(1)); // not a number: an empty part

        // A header line without end is kept to the line limit and then ignored; the
        // part after it is read.
        QByteArray endless = "--myboundary\r\nZrDrawoverlay: ";
        endless += QByteArray(4 * ZRStreamCutter::kMaxHeaderLine, 'a');
        endless += "\r\nContent-Length: 1\r\n\r\nK";
        const QList<Part> parts = cut(endless, {4096});
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts[0].bytes, QByteArray("\nK"));
        ZRStreamCutter bounded;
        Recorder bounded_recorder(bounded);
        bounded.feed(endless.constData(), size_t(endless.size()), bounded_recorder);
        QVERIFY(bounded.slot(ZRStreamCutter::ZrDrawoverlay).isEmpty());
    }

    void request_reset_keeps_only_the_type()
    {
        ZRStreamCutter cutter;
        Recorder recorder(cutter);
        const QByteArray first =
            "--myboundary\nContent-Type: frame/hevc\nTimestamp: 1\nContent-Length: 10\n\nabc";
        cutter.feed(first.constData(), size_t(first.size()), recorder);
        cutter.reset(true);
        // The half part of the previous reply is gone; the type carries over.
        const QByteArray second = "--myboundary\nContent-Length: 1\n\nZ";
        cutter.feed(second.constData(), size_t(second.size()), recorder);
        QCOMPARE(recorder.parts.size(), 1);
        QCOMPARE(recorder.parts[0].bytes, QByteArray("\nZ"));
        QCOMPARE(recorder.parts[0].type, QStringLiteral("frame/hevc"));
        QCOMPARE(recorder.parts[0].stamp, QString());
        cutter.reset(false);
        QCOMPARE(cutter.slot(ZRStreamCutter::ContentType), QString());
    }
};

QTEST_GUILESS_MAIN(TestStreamCutter)
#include "tst_zrstreamcutter.moc"
