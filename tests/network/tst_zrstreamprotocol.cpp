// Request building and the meaning of reply and part headers, as tables.

#include "zrcurl.h"
#include "zrstreamparser.h"
#include "zrstreamprotocol.h"

#include <QTest>
#include <QUrlQuery>

// Each slot checks one function of zrstream, zrcurl or ZRStreamParser against fixed inputs. QtTest
// runs every slot ending in _data first, then runs the slot of the same name once per row it
// added.
class TestStreamProtocol : public QObject
{
    Q_OBJECT

private slots:
    // The key holds '&', '=' and a blank. If they were not encoded, the query would gain a second
    // id word and the request would keep a raw blank.
    void playback_request_escapes_values()
    {
        // Values that would add or cut query words if taken as they stand.
        const QString request =
            zrstream::playback_request(QStringLiteral("k&id=9 x"), 3, QStringLiteral("1920x1080"),
                                       QStringLiteral("20240315100000"), QStringLiteral("20240315100100"));
        QVERIFY(request.startsWith(QLatin1String("/cgi-bin/playback?key=")));
        QVERIFY(request.endsWith(QLatin1String("&zrmultipart=1&fps=0&nofpsctrl=1")));
        // Parses only the text after the first '?', so QUrlQuery sees the words as separate items,
        // the way a server would split them.
        const QUrlQuery query(request.mid(request.indexOf(QLatin1Char('?')) + 1));
        // FullyDecoded turns every percent code back into its character, so equality shows the key
        // survives encoding and decoding unchanged.
        QCOMPARE(query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded), QStringLiteral("k&id=9 x"));
        // A single id item with value 3 proves that the '&id=9' inside the key did not become a
        // word of its own.
        QCOMPARE(query.allQueryItemValues(QStringLiteral("id")), QStringList{QStringLiteral("3")});
        QCOMPARE(query.queryItemValue(QStringLiteral("endtime")), QStringLiteral("20240315100100"));
        // A raw blank would end the path in an HTTP request line, so every blank must be encoded.
        QVERIFY(!request.contains(QLatin1Char(' ')));

        // Without a key the query begins with "&id="; a negative id is left out.
        QCOMPARE(zrstream::playback_request(QString(), -1, QString(), QString(), QString()),
                 QStringLiteral("/cgi-bin/playback?&zrmultipart=1&fps=0&nofpsctrl=1"));
        // Id 0 is still written, so only negative ids are left out.
        QVERIFY(zrstream::playback_request(QString(), 0, QString(), QString(), QString())
                    .startsWith(QLatin1String("/cgi-bin/playback?&id=0&")));
    }

    // Each row gives a request, the result of with_start_time with 20240315101500, and what
    // access_key finds. Starttime is replaced in playback and playbacksync requests, also as the
    // last word. Words that only end in the name, such as xstarttime, userkey or monkey, match
    // neither function.
    void request_words_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("restarted");
        QTest::addColumn<QString>("key");
        QTest::newRow("playback") << "/cgi-bin/playback?key=abc&id=1&starttime=20240315100000&endtime=2"
                                  << "/cgi-bin/playback?key=abc&id=1&starttime=20240315101500&endtime=2"
                                  << "abc";
        QTest::newRow("playbacksync, last word") << "/playbacksync?id=1&starttime=1"
                                                 << "/playbacksync?id=1&starttime=20240315101500"
                                                 << "";
        QTest::newRow("live is left alone") << "/live?starttime=1&userkey=zz"
                                            << "/live?starttime=1&userkey=zz"
                                            << "";
        QTest::newRow("word inside another") << "/playback?xstarttime=1&monkey=2"
                                             << "/playback?xstarttime=1&monkey=2"
                                             << "";
    }

    void request_words()
    {
        QFETCH(QString, request);
        QFETCH(QString, restarted);
        QFETCH(QString, key);
        QCOMPARE(zrstream::with_start_time(request, QStringLiteral("20240315101500")), restarted);
        QCOMPARE(zrstream::access_key(request), key);
    }

    void stream_url_is_plain_concatenation()
    {
        // Scheme, host, port and path are joined with only "://" and ":" between them; nothing is
        // encoded.
        QCOMPARE(zrstream::stream_url(QStringLiteral("https"), QStringLiteral("rec.local"),
                                      QStringLiteral("8443"), QStringLiteral("/live/1?onlyobjframes=1")),
                 QByteArray("https://rec.local:8443/live/1?onlyobjframes=1"));
        QVERIFY(zrstream::asks_only_object_frames(QStringLiteral("/live/1?onlyobjframes=1")));
        // The trailing "&zrmultipart=1" is cut also from a file path, the form the remux test
        // passes in.
        QCOMPARE(zrstream::without_multipart_word(QStringLiteral("/tmp/a.raw&zrmultipart=1")),
                 QStringLiteral("/tmp/a.raw"));
    }

    // A reply counts as text when its last Content-Type, matched without regard to case and
    // ignoring parameters such as charset, is text/plain or text/html, whatever the status. With
    // no Content-Type it is not text.
    void server_text_reply_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<bool>("text");
        QTest::newRow("capital text/plain with charset, status 200")
            << QByteArray("HTTP/1.0 200 OK\r\ncontent-type: TEXT/PLAIN; charset=UTF-8\r\n\r\n") << true;
        QTest::newRow("html error") << QByteArray("HTTP/1.0 500 Error\r\nContent-Type: text/html\r\n\r\n")
                                    << true;
        QTest::newRow("multipart") << QByteArray(
                                          "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\n")
                                   << false;
        QTest::newRow("last content type decides")
            << QByteArray("Content-Type: text/html\r\nContent-Type: multipart/x-mixed-replace\r\n") << false;
        QTest::newRow("no content type") << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << false;
    }

    void server_text_reply()
    {
        QFETCH(QByteArray, headers);
        QFETCH(bool, text);
        QCOMPARE(zrstream::is_server_text_reply(headers.toStdString()), text);
    }

    // Only ' 0.00' and the empty value mean no rate. '0.00' without the leading blank counts as a
    // rate, so the check goes by the text, not by the number.
    void header_values_data()
    {
        QTest::addColumn<QString>("fps");
        QTest::addColumn<bool>("has_rate");
        // Values as they stand after the one blank after the colon was removed.
        QTest::newRow("25") << "25" << true;
        QTest::newRow("0.00 after two blanks") << " 0.00" << false;
        QTest::newRow("0.00 right after the colon") << "0.00" << true;
        QTest::newRow("empty") << "" << false;
    }

    void header_values()
    {
        QFETCH(QString, fps);
        QFETCH(bool, has_rate);
        QCOMPARE(zrstream::has_frame_rate(fps), has_rate);
    }

    void part_meanings()
    {
        // Codec names lose their dot. Content types keep the part after '/', or the whole text
        // when there is none.
        QCOMPARE(zrstream::codec_name(QStringLiteral("h.264")), QStringLiteral("h264"));
        QCOMPARE(zrstream::codec_name(QStringLiteral("h.265")), QStringLiteral("h265"));
        QCOMPARE(zrstream::codec_from_content_type(QStringLiteral("frame/hevc")), QStringLiteral("hevc"));
        QCOMPARE(zrstream::codec_from_content_type(QStringLiteral("mjpeg")), QStringLiteral("mjpeg"));
        QCOMPARE(zrstream::shown_tag(QStringLiteral("NoObjects")), QStringLiteral("NO ACTIVITY"));
        QCOMPARE(zrstream::shown_tag(QStringLiteral("person")), QStringLiteral("person"));
        // A part is a pause only with 1 as first argument, "null" and an empty tag; a tag or any
        // other first argument makes it a normal part.
        QVERIFY(zrstream::is_pause_part(1, QStringLiteral("null"), QString()));
        QVERIFY(!zrstream::is_pause_part(1, QStringLiteral("null"), QStringLiteral("tag")));
        QVERIFY(!zrstream::is_pause_part(2, QStringLiteral("null"), QString()));
        // Frame numbers count up and wrap from 999999 back to 0.
        QCOMPARE(zrstream::next_frame_number(999999), 0);
        QCOMPARE(zrstream::next_frame_number(0), 1);
    }

    // Timestamps are 17 digits, yyyyMMddhhmmsszzz, read as UTC. All zeros, month 13 or a short
    // string give empty text and ms -1. A datetime is turned into such a stamp: an offset is
    // applied, a missing millisecond part becomes .000, and no offset means local time.
    void frame_times_data()
    {
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<QString>("datetime");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("timestamp is UTC") << "20240315090000040"
                                          << ""
                                          << "2024-03-15 09:00:00.040" << qint64(1710493200040);
        QTest::newRow("zeros mean no time") << "00000000000000000"
                                            << ""
                                            << "" << qint64(-1);
        QTest::newRow("month 13") << "20241315090000040"
                                  << ""
                                  << "" << qint64(-1);
        QTest::newRow("short") << "2024031509"
                               << ""
                               << "" << qint64(-1);
        QTest::newRow("datetime with offset and ms") << "00000000000000000"
                                                     << "2024-03-15T10:00:00.040+01:00"
                                                     << "2024-03-15 09:00:00.040" << qint64(1710493200040);
        QTest::newRow("datetime without ms") << "00000000000000000"
                                             << "2024-03-15T09:00:01Z"
                                             << "2024-03-15 09:00:01.000" << qint64(1710493201000);
        // 10:00 local equals 09:00 UTC only where the zone is one hour ahead on this date, hence
        // the Paris check in frame_times.
        QTest::newRow("datetime without offset is local")
            << "00000000000000000"
            << "2024-03-15T10:00:00.040"
            << "2024-03-15 09:00:00.040" << qint64(1710493200040);
        // "yesterday" converts to an empty string, so the given timestamp is used unchanged.
        QTest::newRow("bad datetime keeps timestamp") << "20240315090000040"
                                                      << "yesterday"
                                                      << "2024-03-15 09:00:00.040" << qint64(1710493200040);
    }

    void frame_times()
    {
        QFETCH(QString, timestamp);
        QFETCH(QString, datetime);
        QFETCH(QString, text);
        QFETCH(qint64, ms);
        // The expected value of the local-time row holds only under the Paris zone, so the row is
        // skipped when TZ names another.
        if (qgetenv("TZ") != "Europe/Paris" &&
            QTest::currentDataTag() == QLatin1String("datetime without offset is local"))
            QSKIP("local time of the Paris zone");
        QString stamp = timestamp;
        if (!datetime.isEmpty()) {
            const QString converted = zrstream::timestamp_from_datetime(datetime);
            // A non-empty conversion replaces the timestamp; an empty one keeps it, which the last
            // row needs.
            if (!converted.isEmpty())
                stamp = converted;
        }
        const zrstream::FrameTime time = zrstream::frame_time(stamp);
        QCOMPARE(time.text, text);
        QCOMPARE(time.ms, ms);
    }

    // Failures wait 0 ms, then 500 ms, doubling up to a 5000 ms cap. A text reply waits 3000 ms
    // and still counts as an attempt, so the failure after it waits 500 ms. A request that lived
    // resets the count, so the next delay is 0 again.
    void restart_backoff_data()
    {
        QTest::addColumn<QString>("requests"); // per request: f failed, t text reply, l lived 5 s with a part
        QTest::addColumn<QList<int>>("delays");
        QTest::newRow("consecutive failures")
            << "ffffffff" << QList<int>{0, 500, 1000, 2000, 4000, 5000, 5000, 5000};
        QTest::newRow("text replies count as attempts") << "tft" << QList<int>{3000, 500, 3000};
        QTest::newRow("a request that lived starts again") << "fffl" << QList<int>{0, 500, 1000, 0};
        QTest::newRow("lived, then failing again") << "ffflf" << QList<int>{0, 500, 1000, 0, 500};
    }

    void restart_backoff()
    {
        QFETCH(QString, requests);
        QFETCH(QList<int>, delays);
        zrstream::RestartBackoff backoff;
        QList<int> got;
        for (const QChar c : requests)
            got << backoff.next_delay_ms(c == QLatin1Char('l'), c == QLatin1Char('l') ? 5000 : 4999,
                                         c == QLatin1Char('t'));
        QCOMPARE(got, delays);
    }

    // Every line must lose all trace of both secrets and show "***" instead. The secrets appear as
    // a query value, as an x-auth-token header in either case, or percent-encoded.
    void secrets_are_masked_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("query key") << "GET /cgi-bin/playback?key=S3cr3tKey&id=1 HTTP/1.0";
        QTest::newRow("token header") << "x-auth-token: T0k3n/+=";
        QTest::newRow("token header in capitals") << "X-Auth-Token: T0k3n/+=";
        QTest::newRow("escaped key") << "GET /cgi-bin/playback?id=1&key=S3cr3tKey HTTP/1.0";
        // %2F%2B%3D is the percent-encoding of "/+=", so the token must also be found in its
        // encoded form.
        QTest::newRow("percent-encoded token") << "GET /x?t=T0k3n%2F%2B%3D HTTP/1.0";
    }

    void secrets_are_masked()
    {
        QFETCH(QString, line);
        const QString masked =
            zrcurl::mask_secrets(line, {QStringLiteral("T0k3n/+="), QStringLiteral("S3cr3tKey")});
        // Checks the leading parts "T0k3n" and "S3cr3t", so a mask that leaves any prefix also
        // fails. qPrintable shows the masked line on failure.
        QVERIFY2(!masked.contains(QLatin1String("T0k3n")) && !masked.contains(QLatin1String("S3cr3t")),
                 qPrintable(masked));
        QVERIFY(masked.contains(QLatin1String("***")));
    }

    void verbose_versions()
    {
        // Version texts with DEV or a patch suffix after the number turn verbose output on; the
        // plain 3.5.0 does not.
        QVERIFY(zrcurl::verbose_for_version(QStringLiteral("3.5.0.DEV")));
        QVERIFY(zrcurl::verbose_for_version(QStringLiteral("3.5.0.patch2")));
        QVERIFY(!zrcurl::verbose_for_version(QStringLiteral("3.5.0")));
    }

    // Bytes become bits (times 8) and are divided by 1024 per unit step. For example, 1000 B gives
    // 8000 b / 1024 = 7.8125, shown as 7.81 kb. 128*1010 B gives 1034240 b / 1024 = 1010, below
    // 1024, so it stays in kb with four digits.
    void bitrate_text_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bits") << 100.0 << "800 b";
        QTest::newRow("kilobits") << 1000.0 << "7.81 kb";
        QTest::newRow("four digits just below the next unit") << 128.0 * 1010 << "1010 kb";
        QTest::newRow("megabits") << 6250000.0 << "47.7 Mb";
        QTest::newRow("gigabits") << 200000000.0 << "1.49 Gb";
    }

    void bitrate_text()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(ZRStreamParser::bitrate_text(bytes), text);
    }
};

// Builds a main around QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestStreamProtocol)
#include "tst_zrstreamprotocol.moc"
