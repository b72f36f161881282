// Versions, documents and rules of the update protocol, as pure functions.

#include "updateprotocol.h"

#include <QFileInfo>
#include <QTest>

namespace {
// JSON written with apostrophes, so that it reads without escapes.
QByteArray json(const char* text)
{
    // Swaps every apostrophe for a double quote, so a value in these tests can never contain a
    // literal apostrophe.
    return QByteArray(text).replace('\'', '"');
}

// QVersionNumber::fromString gives a null version for text it cannot parse; rows compare that
// against QVersionNumber() to mean "no version".
QVersionNumber v(const char* text)
{
    return QVersionNumber::fromString(QLatin1String(text));
}

// Builds an asset for the selection tests. The URL is the fixed host plus the name, so it is
// always valid. The version defaults to 3.6.0, and a negative seconds value means no release
// moment.
UpdateAsset package(const QString& name, const QString& arch, const char* version = "3.6.0",
                    qint64 seconds = -1)
{
    UpdateAsset asset;
    asset.name = name;
    asset.url = QUrl(QStringLiteral("https://updates.example/") + name);
    asset.arch = arch;
    // QFileInfo::suffix takes only what follows the last dot, so "zr-generic.tar.gz" gets "gz".
    // Lower-casing makes "ZIP" and "zip" equal.
    asset.suffix = QFileInfo(name).suffix().toLower();
    asset.version = v(version);
    // With seconds below zero, released_at stays a default-constructed QDateTime, which is how
    // these tests express an unknown moment.
    if (seconds >= 0)
        asset.released_at = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return asset;
}

// Keeps list order, so comparing names also checks the order parse_manifest returns assets in.
QStringList names(const QList<UpdateAsset>& assets)
{
    QStringList list;
    for (const UpdateAsset& asset : assets)
        list << asset.name;
    return list;
}
} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills rows for the slot of the
// same name without the suffix, which reads each column by name and type through QFETCH.
class TestUpdateProtocol : public QObject
{
    Q_OBJECT

private slots:
    // The stamp column holds yyyymmddhhmm as a plain number, with -1 for "no stamp". The version
    // keeps at most three segments, whatever tag follows it.
    void versionAndStamp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVersionNumber>("version");
        QTest::addColumn<qint64>("stamp");
        QTest::newRow("plain") << "3.5.0" << v("3.5.0") << qint64(-1);
        QTest::newRow("two segments") << "3.5" << v("3.5") << qint64(-1);
        QTest::newRow("four segments keep three") << "10.2.3.4" << v("10.2.3") << qint64(-1);
        // A dotted upper-case DEV followed directly by twelve digits yields those digits unchanged
        // as the stamp.
        QTest::newRow("DEV and twelve digits")
            << "3.6.0.DEV202601020304" << v("3.6.0") << qint64(202601020304);
        // A hyphenated tag with a dot and a date only gets 0000 as its time: 20261001 becomes
        // 202610010000.
        QTest::newRow("testing date only") << "3.5.0-testing.20261001" << v("3.5.0") << qint64(202610010000);
        QTest::newRow("Dev in any case, with time")
            << "3.5.0-Dev.20261001.1230" << v("3.5.0") << qint64(202610011230);
        // A trailing ".12" is too short to be read as hhmm, so the time falls back to midnight
        // rather than failing.
        QTest::newRow("proto with a short time")
            << "3.5.0-proto.20261001.12" << v("3.5.0") << qint64(202610010000);
        // In the dotted form, only upper-case DEV counts; the lower-case "dev" here gives the
        // version but no stamp.
        QTest::newRow("lower-case dev needs the hyphen")
            << "3.5.0.dev202601020304" << v("3.5.0") << qint64(-1);
        // The hyphenated tag needs a dot before its date; "dev20261001" gives no stamp.
        QTest::newRow("no dot after dev") << "3.5.0-dev20261001" << v("3.5.0") << qint64(-1);
        QTest::newRow("not a version") << "abc" << QVersionNumber() << qint64(-1);
    }

    // Both parsers read the same text independently, so a row can have a version without a stamp,
    // but never the reverse here.
    void versionAndStamp()
    {
        QFETCH(QString, text);
        QFETCH(QVersionNumber, version);
        QFETCH(qint64, stamp);
        QCOMPARE(version_from_text(text), version);
        QCOMPARE(build_stamp_from_text(text), stamp);
    }

    // VersionKey is built as {moment, version}, with -1 for an unknown moment. The asserts show
    // that the version is compared first.
    void keysOrderVersionsFirst()
    {
        // 3.5 is older than 3.5.0, and only equal versions look at the moment.
        QVERIFY((VersionKey{-1, v("3.5")} < VersionKey{-1, v("3.5.0")}));
        QVERIFY((VersionKey{-1, v("3.5")} != VersionKey{-1, v("3.5.0")}));
        QVERIFY((VersionKey{-1, v("3.5.0")} == VersionKey{-1, v("3.5.0")}));
        // For equal versions, the larger moment is greater: 100 beats 50.
        QVERIFY((VersionKey{100, v("3.5.0")} > VersionKey{50, v("3.5.0")}));
        // A greater version wins even against a far larger moment: 3.6.0 with -1 beats 3.5.0 with
        // 99999.
        QVERIFY((VersionKey{-1, v("3.6.0")} > VersionKey{99999, v("3.5.0")}));
        // A null version sorts below any parsed version.
        QVERIFY((VersionKey{-1, v("3.5.0")} > VersionKey{-1, QVersionNumber()}));
    }

    // build_time() is fixed at 1789114039 seconds. stamp_seconds(base, stamp) returns base's own
    // seconds when given build_time() and the stamp 202601010000, as asserted next.
    void momentsAndStampText()
    {
        QCOMPARE(build_time().toSecsSinceEpoch(), qint64(1789114039));
        QCOMPARE(stamp_seconds(build_time(), 202601010000), qint64(1789114039));
        // With a null base, the stamp is read as a UTC moment: 202609110807 becomes 2026-09-11
        // 08:07 UTC.
        QCOMPARE(stamp_seconds(QDateTime(), 202609110807),
                 QDateTime(QDate(2026, 9, 11), QTime(8, 7), Qt::UTC).toSecsSinceEpoch());
        // No stamp (-1) and an impossible month (13) both give -1 rather than a wrapped date.
        QCOMPARE(stamp_seconds(QDateTime(), -1), qint64(-1));
        QCOMPARE(stamp_seconds(QDateTime(), 202613011200), qint64(-1));
        QCOMPARE(format_build_stamp(202609110807), QStringLiteral("2026-09-11 08:07"));
        // The spring-forward hour of Paris is a valid build moment all the same.
        QCOMPARE(format_build_stamp(202603290230), QStringLiteral("2026-03-29 02:30"));
        // format_build_stamp returns the digits unchanged when they do not form a valid date, and
        // also when there are too few of them, as "123" shows.
        QCOMPARE(format_build_stamp(202613011200), QStringLiteral("202613011200"));
        QCOMPARE(format_build_stamp(123), QStringLiteral("123"));
    }

    // set_asset_version is stricter than version_from_text. It needs three segments and a leading
    // digit, so "3.6" and "v3.6.0" leave the version null, though version_from_text accepts "3.5".
    void assetVersionFromMetadata_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVersionNumber>("version");
        QTest::addColumn<qint64>("stamp");
        QTest::newRow("release") << "3.6.0" << v("3.6.0") << qint64(-1);
        QTest::newRow("testing") << "3.6.0-testing.20261001.1200" << v("3.6.0") << qint64(202610011200);
        QTest::newRow("DEV") << "3.6.0.DEV202601020304" << v("3.6.0") << qint64(202601020304);
        QTest::newRow("two segments") << "3.6" << QVersionNumber() << qint64(-1);
        QTest::newRow("leading letter") << "v3.6.0" << QVersionNumber() << qint64(-1);
    }

    // The asset starts with ubuntu_major 22 to show that setting the version leaves that field
    // alone.
    void assetVersionFromMetadata()
    {
        QFETCH(QString, text);
        QFETCH(QVersionNumber, version);
        QFETCH(qint64, stamp);
        UpdateAsset asset;
        asset.ubuntu_major = 22;
        set_asset_version(asset, text);
        // version_text keeps the input verbatim, even when no version could be parsed from it.
        QCOMPARE(asset.version_text, text);
        QCOMPARE(asset.version, version);
        QCOMPARE(asset.build_stamp, stamp);
        // has_build_stamp follows whether a stamp was found, so it is false exactly when stamp is
        // -1.
        QCOMPARE(asset.has_build_stamp, stamp >= 0);
        QCOMPARE(asset.ubuntu_major, 22);
    }

    // version_from_asset_names reads the name first and falls back to the id. When the name has a
    // version but no stamp, the stamp can still come from the id ("name's version, id's stamp"). A
    // "-22LTS" mark in the name sets ubuntu_major to 22.
    void assetVersionFromNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QVersionNumber>("version");
        QTest::addColumn<qint64>("stamp");
        QTest::addColumn<QString>("versionText");
        QTest::addColumn<int>("ubuntu");
        // version_text keeps the whole version part of the name, DEV stamp included, not just the
        // three segments.
        QTest::newRow("DEV in the name")
            << "App-3.6.0.DEV202601020304.zip"
            << "" << v("3.6.0") << qint64(202601020304) << "3.6.0.DEV202601020304" << -1;
        QTest::newRow("from the id") << "App-setup.exe"
                                     << "app-3.5.2" << v("3.5.2") << qint64(-1) << "3.5.2" << -1;
        QTest::newRow("LTS in the name") << "App-3.5.1-22LTS.deb"
                                         << "" << v("3.5.1") << qint64(-1) << "3.5.1" << 22;
        QTest::newRow("name's version, id's stamp")
            << "App-3.6.0.zip"
            << "id-3.6.0.DEV202601020304" << v("3.6.0") << qint64(202601020304) << "3.6.0" << -1;
        // With neither name nor id carrying a version, every field is cleared, version_text
        // becomes empty and ubuntu_major becomes -1.
        QTest::newRow("none") << "App.zip"
                              << "" << QVersionNumber() << qint64(-1) << "" << -1;
    }

    void assetVersionFromNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QVersionNumber, version);
        QFETCH(qint64, stamp);
        QFETCH(QString, versionText);
        QFETCH(int, ubuntu);
        UpdateAsset asset;
        asset.name = name;
        asset.id = id;
        asset.ubuntu_major = 18; // replaced by what the name says
        version_from_asset_names(asset);
        QCOMPARE(asset.version, version);
        QCOMPARE(asset.build_stamp, stamp);
        QCOMPARE(asset.version_text, versionText);
        // The rows expecting -1 show the preset 18 is overwritten even when the name has no LTS
        // mark.
        QCOMPARE(asset.ubuntu_major, ubuntu);
    }

    // platform_from_slug maps the first word of a slug, in any case, to platform strings with
    // their own casing ("Windows/64", "Macos/64", "linux/64"). An unknown first word gives an
    // empty string. current_platform() is expected to be "linux/64", so this suite assumes it runs
    // on such a build.
    void slugsAndReleases()
    {
        QCOMPARE(platform_from_slug(QStringLiteral("windows-x64")), QStringLiteral("Windows/64"));
        QCOMPARE(platform_from_slug(QStringLiteral("MacOS-universal")), QStringLiteral("Macos/64"));
        QCOMPARE(platform_from_slug(QStringLiteral("Linux-ubuntu22")), QStringLiteral("linux/64"));
        QCOMPARE(platform_from_slug(QStringLiteral("android-arm")), QString());
        // The Ubuntu number is found anywhere in the slug in any case ("Ubuntu24"), with -1 when
        // absent. lts_major_from_text reads the digits before "lts".
        QCOMPARE(ubuntu_major_from_slug(QStringLiteral("linux-Ubuntu24-x64")), 24);
        QCOMPARE(ubuntu_major_from_slug(QStringLiteral("linux-x64")), -1);
        QCOMPARE(lts_major_from_text(QStringLiteral("ZR 22lts")), 22);
        QCOMPARE(current_platform(), QStringLiteral("linux/64"));
    }

    // Only ID=ubuntu, quoted or not and with either quote style, counts. Its VERSION_ID's major
    // becomes the result, so "24.10" gives 24. Other IDs, even with ID_LIKE=ubuntu, a missing
    // VERSION_ID and empty text all give -1.
    void ubuntuFromOsRelease_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("major");
        QTest::newRow("ubuntu 22.04")
            << QByteArray("NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"22.04\"\n") << 22;
        QTest::newRow("quoted id") << QByteArray("ID=\"ubuntu\"\nVERSION_ID='24.10'") << 24;
        QTest::newRow("debian") << QByteArray("ID=debian\nVERSION_ID=\"12\"\n") << -1;
        QTest::newRow("derivative") << QByteArray("ID=linuxmint\nID_LIKE=ubuntu\nVERSION_ID=\"21.3\"\n")
                                    << -1;
        QTest::newRow("no version") << QByteArray("# comment\nID=ubuntu\n") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }

    void ubuntuFromOsRelease()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, major);
        QCOMPARE(ubuntu_major_from_os_release(text), major);
    }

    // Non-object entries are skipped. The type is matched in any case ("Metadata"), and only the
    // first metadata entry is used, so 9.9.9 is ignored. Entries typed package, doc or untyped
    // become assets; the changelog entry and the entries with no URL or an empty URL do not.
    void manifestPackages()
    {
        const QByteArray body = json(
            "["
            "'not an object',"
            "{'type': 'Metadata', 'version': '3.6.0-testing.20261001.1200', 'released_at': "
            "'2026-10-01T12:00:00Z',"
            "'changelog_url': 'https://updates.example/notes.md'},"
            "{'type': 'metadata', 'version': '9.9.9'},"
            "{'type': 'package', 'name': 'ZR.exe', 'url': 'https://updates.example/ZR.exe', 'size': '12345',"
            "'slug': 'windows-x64'},"
            "{'name': 'ZR.zip', 'url': 'https://updates.example/ZR.zip', 'size': 2500000000, 'arch': "
            "'Windows/64',"
            "'id': 'zr-zip', 'sha256': 'AB:CD', 'id_sha256': 'ef'},"
            "{'type': 'doc', 'name': 'CHANGELOG.md', 'url': 'https://updates.example/CHANGELOG.md'},"
            "{'type': 'changelog', 'url': 'https://updates.example/other.md'},"
            "{'type': 'package', 'name': 'no-url.zip'},"
            "{'type': 'package', 'name': 'empty-url.zip', 'url': ''}"
            "]");
        const QList<UpdateAsset> assets = parse_manifest(body);
        // Survivors keep their order in the array.
        QCOMPARE(names(assets), (QStringList{"ZR.exe", "ZR.zip", "CHANGELOG.md"}));
        const UpdateAsset& exe = assets.at(0);
        // Without arch or id, the slug fills both: arch through the same mapping as
        // platform_from_slug, and id as the slug text itself.
        QCOMPARE(exe.arch, QStringLiteral("Windows/64"));
        QCOMPARE(exe.id, QStringLiteral("windows-x64"));
        // Size is accepted as a JSON string ("12345") as well as a number.
        QCOMPARE(exe.size, qint64(12345));
        QCOMPARE(exe.suffix, QStringLiteral("exe"));
        const UpdateAsset& zip = assets.at(1);
        // 2500000000 exceeds a 32-bit int and must survive as qint64.
        QCOMPARE(zip.size, qint64(2500000000));
        QCOMPARE(zip.id, QStringLiteral("zr-zip"));
        // Digests are stored verbatim, colons and case included; comparison happens later in
        // digests_match.
        QCOMPARE(zip.sha256, QStringLiteral("AB:CD"));
        QCOMPARE(zip.id_sha256, QStringLiteral("ef"));
        // The first metadata gives every package the release's version and moment.
        for (const UpdateAsset& asset : assets) {
            QCOMPARE(asset.version, v("3.6.0"));
            QCOMPARE(asset.build_stamp, qint64(202610011200));
            QCOMPARE(asset.released_at, QDateTime(QDate(2026, 10, 1), QTime(12, 0), Qt::UTC));
        }
        // The metadata's changelog_url is chosen over the url of the separate changelog entry
        // (other.md).
        QCOMPARE(changelog_url_from_manifest(body), QUrl(QStringLiteral("https://updates.example/notes.md")));
    }

    // Each body here must yield an empty list rather than an error: an empty body, non-JSON text,
    // an empty array, metadata alone, and packages with no usable URL.
    void manifestWithoutPackages_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty body") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("<html>");
        QTest::newRow("empty array") << QByteArray("[]");
        QTest::newRow("metadata only") << QByteArray("[{\"type\":\"metadata\",\"version\":\"3.6.0\"}]");
        QTest::newRow("no valid url")
            << QByteArray("[{\"name\":\"a.zip\"},{\"name\":\"b.zip\",\"url\":\"\"}]");
    }

    void manifestWithoutPackages()
    {
        QFETCH(QByteArray, body);
        QVERIFY(parse_manifest(body).isEmpty());
    }

    // A top-level object, instead of an array, is taken as one package. Its stamp is kept from the
    // version field, but has_build_stamp stays false. The suffix comes from the URL in lower case,
    // and arch stays empty with no slug or arch field.
    void manifestSingleObjectAndNotes()
    {
        const QList<UpdateAsset> one =
            parse_manifest(json("{'url': 'https://updates.example/App-3.6.0.ZIP', 'version': "
                                "'3.6.0.DEV202601020304', 'sha256': 'ab'}"));
        QCOMPARE(one.size(), 1);
        QCOMPARE(one.first().version, v("3.6.0"));
        QCOMPARE(one.first().build_stamp, qint64(202601020304));
        QVERIFY(!one.first().has_build_stamp);
        QCOMPARE(one.first().suffix, QStringLiteral("zip"));
        QVERIFY(one.first().arch.isEmpty());

        // Without metadata, a package's version comes from its name.
        const QByteArray no_meta = json("[{'name':'App-3.6.0.DEV202601020304.zip','url':'https://u/a.zip'},"
                                        "{'type':'changelog','url':''},"
                                        "{'type':'changelog','url':'https://u/notes.md'}]");
        // With no metadata entry, the stamp comes from the package name instead.
        QCOMPARE(parse_manifest(no_meta).first().build_stamp, qint64(202601020304));
        // A changelog entry with an empty URL is passed over in favour of the next one.
        QCOMPARE(changelog_url_from_manifest(no_meta), QUrl(QStringLiteral("https://u/notes.md")));
        const QByteArray not_array = json("{'changelog_url':'https://u/n.md'}");
        // changelog_url is looked for only inside an array, so a lone object gives an invalid URL.
        QVERIFY(!changelog_url_from_manifest(not_array).isValid());
    }

    // parse_track_listing reads both an HTML index, with href in either quote style, and an XML
    // listing of Key elements. Only two-segment names ending in "/" become tracks. "../", "3.5.1/"
    // and "notes/" are dropped, and repeated names collapse to one.
    void trackListings()
    {
        // nginx's index names a track twice (link and text); an object store once.
        const QByteArray html = "<a href=\"../\">../</a><a href=\"3.9/\">3.9/</a> <a href='3.10/'>3.10/</a>\n"
                                "<a href=\"3.5.1/\">3.5.1/</a><a href=\"notes/\">notes/</a>";
        // sorted_tracks orders numerically: "3.9" comes before "3.10", where plain string order
        // would reverse them.
        QCOMPARE(sorted_tracks(parse_track_listing(html)), (QStringList{"3.9", "3.10"}));
        const QByteArray xml = "<ListBucketResult><Contents><Key>4.0/</Key></Contents>"
                               "<Contents><Key>3.5/</Key></Contents><Contents><key>3.4/</key></Contents>"
                               "<Contents><Key>3.5/STABLE/index.json</Key></Contents></ListBucketResult>";
        // A lower-case <key> element is read too, which is the only source of "3.4" here.
        QCOMPARE(sorted_tracks(parse_track_listing(xml)), (QStringList{"3.4", "3.5", "4.0"}));
        QVERIFY(parse_track_listing("garbage").isEmpty());
    }

    // choose_own_track picks the running track if it is listed, otherwise the highest track below
    // it. If every track is above it, it picks the highest listed track, and with an empty listing
    // it keeps the running track.
    void ownTrack_data()
    {
        QTest::addColumn<QStringList>("tracks");
        QTest::addColumn<QString>("own");
        QTest::newRow("running track listed") << QStringList{"3.4", "3.5", "3.6"} << "3.5";
        QTest::newRow("highest below") << QStringList{"3.4", "3.6"} << "3.4";
        QTest::newRow("all above: highest") << QStringList{"3.6", "4.0"} << "4.0";
        QTest::newRow("empty listing") << QStringList{} << "3.5";
    }

    void ownTrack()
    {
        QFETCH(QStringList, tracks);
        QFETCH(QString, own);
        QCOMPARE(track_of_version(v("3.5.0")), QStringLiteral("3.5"));
        // A version with no minor gets ".0", so "3" maps to track "3.0".
        QCOMPARE(track_of_version(v("3")), QStringLiteral("3.0"));
        QCOMPARE(choose_own_track(tracks, QStringLiteral("3.5")), own);
    }

    // The marker's upgrade_to is trimmed and accepted only as a two-segment name that is listed
    // and strictly above the own track. Anything else, including an array or broken JSON, gives an
    // empty string.
    void upgradeMarker_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("target");
        QTest::newRow("listed higher track") << json("{'upgrade_to': ' 4.0 '}") << "4.0";
        QTest::newRow("not listed") << json("{'upgrade_to': '5.0'}") << "";
        QTest::newRow("own track") << json("{'upgrade_to': '3.5'}") << "";
        QTest::newRow("lower") << json("{'upgrade_to': '3.4'}") << "";
        QTest::newRow("not a track name") << json("{'upgrade_to': '4'}") << "";
        QTest::newRow("three segments") << json("{'upgrade_to': '4.0.1'}") << "";
        QTest::newRow("array") << json("['4.0']") << "";
        QTest::newRow("broken") << json("{'upgrade_to': '4.0'") << "";
    }

    void upgradeMarker()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, target);
        QCOMPARE(parse_upgrade_marker(body, {"3.4", "3.5", "4.0"}, QStringLiteral("3.5")), target);
    }

    void serverAddresses()
    {
        // Five hex digits of the name's MD5, as the server's tree names it.
        QCOMPARE(application_directory(QStringLiteral("ZRPLAYER")), QStringLiteral("87b5a_ZRPLAYER"));
        // url_below appends the relative path as a child even without a trailing slash on the
        // base, where QUrl::resolved would replace "zrapps". The port is kept.
        QCOMPARE(url_below(QUrl(QStringLiteral("https://h:8443/zrapps")), QStringLiteral("x/")),
                 QUrl(QStringLiteral("https://h:8443/zrapps/x/")));
        // A space in the relative path is encoded as %20, and the base's existing %20 is neither
        // decoded nor encoded twice.
        QCOMPARE(url_below(QUrl(QStringLiteral("https://h/my%20apps/")), QStringLiteral("3.5/a b.json"))
                     .toString(QUrl::FullyEncoded),
                 QStringLiteral("https://h/my%20apps/3.5/a%20b.json"));
    }

    // channel_list always starts with STABLE, then adds TESTING and DEV according to its two
    // flags. A stamped running build or a "patch" configuration enables TESTING, and a dev tag in
    // either text, in any case, enables DEV.
    void channels_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QStringList>("channels");
        QTest::newRow("release") << "3.5.0"
                                 << "3.5.0" << QStringList{"STABLE"};
        QTest::newRow("stamped build") << "3.5.0.DEV202601010000"
                                       << "3.5.0" << QStringList{"STABLE", "TESTING"};
        QTest::newRow("dev build") << "3.5.0-dev.20260101"
                                   << "3.5.0" << QStringList{"STABLE", "TESTING", "DEV"};
        QTest::newRow("patch configuration") << "3.5.0"
                                             << "3.5.0.patch1" << QStringList{"STABLE", "TESTING"};
        // "3.5.0-Dev.1" enables DEV but not TESTING, since the running "3.5.0" has no stamp.
        QTest::newRow("dev configuration, any case") << "3.5.0"
                                                     << "3.5.0-Dev.1" << QStringList{"STABLE", "DEV"};
    }

    void channels()
    {
        QFETCH(QString, running);
        QFETCH(QString, config);
        QFETCH(QStringList, channels);
        QCOMPARE(channel_list(testing_allowed(build_stamp_from_text(running), config),
                              dev_allowed(running, config)),
                 channels);
    }

    // AssetMode is {portable, in bin, Ubuntu major}. An installed copy prefers exe (2) over zip
    // (1), and a portable one reverses that. Only a portable copy in bin rates a launcher zip
    // highest (3). "launcher" is matched in any case; .deb and launcher zips otherwise score 0.
    void preferenceScore_data()
    {
        QTest::addColumn<bool>("portable");
        QTest::addColumn<bool>("inBin");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("score");
        QTest::newRow("installed exe") << false << false << "ZR.exe" << 2;
        QTest::newRow("installed zip") << false << false << "ZR.zip" << 1;
        QTest::newRow("installed launcher zip") << false << false << "ZR-Launcher.zip" << 0;
        QTest::newRow("installed other") << false << false << "ZR.deb" << 0;
        QTest::newRow("portable exe") << true << false << "ZR.exe" << 1;
        QTest::newRow("portable zip") << true << false << "ZR.zip" << 2;
        QTest::newRow("portable launcher zip") << true << false << "ZR-launcher.zip" << 0;
        QTest::newRow("in bin launcher zip") << true << true << "ZR-LAUNCHER.zip" << 3;
        QTest::newRow("in bin launcher exe") << true << true << "ZR-launcher.exe" << 1;
    }

    void preferenceScore()
    {
        QFETCH(bool, portable);
        QFETCH(bool, inBin);
        QFETCH(QString, name);
        QFETCH(int, score);
        QCOMPARE(asset_preference_score(AssetMode{portable, inBin, -1}, package(name, "Windows/64")), score);
    }

    // Only assets whose arch matches the platform are candidates, and the highest preference score
    // wins. The empty-pattern expression matches every name, so it leaves all candidates.
    void packageChoice()
    {
        const QString win = QStringLiteral("Windows/64");
        const QList<UpdateAsset> exe_and_zip{package("ZR.exe", win), package("ZR.zip", win),
                                             package("ZR-launcher.zip", win), package("ZR.dmg", "Macos/64")};
        const QRegularExpression none;
        QCOMPARE(best_asset_for_platform(exe_and_zip, none, {false, false, -1}, win).name,
                 QStringLiteral("ZR.exe"));
        QCOMPARE(best_asset_for_platform(exe_and_zip, none, {true, false, -1}, win).name,
                 QStringLiteral("ZR.zip"));
        // Portable in bin: the launcher zip scores 3 and beats the zip's 2.
        QCOMPARE(best_asset_for_platform(exe_and_zip, none, {true, true, -1}, win).name,
                 QStringLiteral("ZR-launcher.zip"));
        // The filter narrows the choice, unless it leaves nothing.
        QCOMPARE(
            best_asset_for_platform(exe_and_zip, QRegularExpression("^ZR\\.zip$"), {false, false, -1}, win)
                .name,
            QStringLiteral("ZR.zip"));
        QCOMPARE(
            best_asset_for_platform(exe_and_zip, QRegularExpression("nothing"), {false, false, -1}, win).name,
            QStringLiteral("ZR.exe"));
        // With no asset for the platform, a default asset with an invalid URL comes back, which
        // callers can test through url.isValid().
        QVERIFY(!best_asset_for_platform(exe_and_zip, none, {false, false, -1}, "linux/64").url.isValid());

        // Equal scores: the greater version, then the later moment, then the first.
        QCOMPARE(best_asset_for_platform({package("a.zip", win, "3.6.0"), package("b.zip", win, "3.6.1")},
                                         none, {false, false, -1}, win)
                     .name,
                 QStringLiteral("b.zip"));
        // Same version; the release moment 200 beats 100.
        QCOMPARE(best_asset_for_platform(
                     {package("a.zip", win, "3.6.0", 100), package("b.zip", win, "3.6.0", 200)}, none,
                     {false, false, -1}, win)
                     .name,
                 QStringLiteral("b.zip"));
        // Fully equal candidates keep the earlier one in the list.
        QCOMPARE(best_asset_for_platform({package("a.zip", win), package("b.zip", win)}, none,
                                         {false, false, -1}, win)
                     .name,
                 QStringLiteral("a.zip"));
    }

    // The .deb and the .tar.gz score the same, so the Ubuntu release decides. A package built for
    // another Ubuntu release loses even to the generic one.
    void ubuntuRelease_data()
    {
        QTest::addColumn<int>("running");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("Ubuntu 22: its own package") << 22 << "zr-ubuntu22.deb";
        QTest::newRow("not Ubuntu: the generic one") << -1 << "zr-generic.tar.gz";
        QTest::newRow("Ubuntu 24: generic over another release") << 24 << "zr-generic.tar.gz";
    }

    void ubuntuRelease()
    {
        QFETCH(int, running);
        QFETCH(QString, chosen);
        UpdateAsset ubuntu = package("zr-ubuntu22.deb", "linux/64");
        ubuntu.ubuntu_major = 22;
        const QList<UpdateAsset> linux{package("zr-generic.tar.gz", "linux/64"), ubuntu};
        // {} is an empty-pattern expression, so no name is filtered out.
        QCOMPARE(best_asset_for_platform(linux, {}, {false, false, running}, "linux/64").name, chosen);
    }

    // release_key returns the greatest key among assets of one platform, matched in any case
    // ("windows/64" finds "Windows/64"). For a platform with no asset, it returns an empty result
    // that tests false.
    void releaseKeyIsTheRunningPlatforms()
    {
        // A macOS-only 3.7.0 must not make the Windows or Linux 3.6.0 look like 3.7.0.
        const QList<UpdateAsset> assets{package("mac.dmg", "Macos/64", "3.7.0"),
                                        package("w.exe", "Windows/64"), package("l.tar.gz", "linux/64")};
        QCOMPARE(release_key(assets, "linux/64")->version, v("3.6.0"));
        QCOMPARE(release_key(assets, "windows/64")->version, v("3.6.0"));
        QCOMPARE(release_key(assets, "Macos/64")->version, v("3.7.0"));
        QVERIFY(!release_key(assets, "Other/64"));
    }

    void newerThanRunning_data()
    {
        // Equals build_time() in seconds, so rows can place a release a second before or after the
        // running build.
        const qint64 built = 1789114039;
        QTest::addColumn<QVersionNumber>("release");
        QTest::addColumn<qint64>("releaseSeconds");
        QTest::addColumn<qint64>("runningStamp");
        QTest::addColumn<bool>("testingListed");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("newer");
        // A STABLE release of the running version with no moment replaces a stamped build when
        // TESTING is listed.
        QTest::newRow("stable replaces a testing build of its version")
            << v("3.5.0") << qint64(-1) << qint64(202601010000) << true << "STABLE" << true;
        // Version comes first: 3.4.9 is not newer even when released 999 seconds after the build.
        QTest::newRow("stable older than the testing build")
            << v("3.4.9") << built + 999 << qint64(202601010000) << true << "STABLE" << false;
        QTest::newRow("testing released later")
            << v("3.5.0") << built + 1 << qint64(202601010000) << true << "TESTING" << true;
        QTest::newRow("testing released earlier")
            << v("3.5.0") << built - 1 << qint64(202601010000) << true << "TESTING" << false;
        QTest::newRow("same version without a moment")
            << v("3.5.0") << qint64(-1) << qint64(-1) << false << "STABLE" << false;
        QTest::newRow("greater version")
            << v("3.6.0") << qint64(-1) << qint64(-1) << false << "STABLE" << true;
        QTest::newRow("two segments are older")
            << v("3.5") << built + 999 << qint64(-1) << false << "STABLE" << false;
    }

    void newerThanRunning()
    {
        QFETCH(QVersionNumber, release);
        QFETCH(qint64, releaseSeconds);
        QFETCH(qint64, runningStamp);
        QFETCH(bool, testingListed);
        QFETCH(QString, channel);
        QFETCH(bool, newer);
        // The running key goes through the same stamp_seconds(build_time(), …) as in
        // momentsAndStampText. For the stamp 202601010000, that gives the moment built.
        const VersionKey running{stamp_seconds(build_time(), runningStamp), v("3.5.0")};
        QCOMPARE(release_is_newer({releaseSeconds, release}, running, runningStamp, testingListed, channel),
                 newer);
    }

    void addressesFollowed_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("followed");
        QTest::newRow("https") << "https://updates.example/a.zip" << true;
        QTest::newRow("HTTP in capitals") << "HTTP://updates.example/a.zip" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("resource") << "qrc:/imgs/update/close.svg" << false;
        QTest::newRow("ftp") << "ftp://updates.example/a.zip" << false;
        QTest::newRow("data") << "data:text/plain,hello" << false;
        QTest::newRow("no host") << "https:///a.zip" << false;
        QTest::newRow("empty") << "" << false;
    }

    void addressesFollowed()
    {
        QFETCH(QString, url);
        QFETCH(bool, followed);
        QCOMPARE(is_followable_url(QUrl(url)), followed);
    }

    void digestsAndTexts()
    {
        const QString digest =
            QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
        // Rebuilds the digest as upper-case pairs joined by colons ("9F:86:…"), so the match below
        // must ignore separators and case.
        QString colons;
        for (int i = 0; i < digest.size(); i += 2)
            colons += (i ? QStringLiteral(":") : QString()) + digest.mid(i, 2).toUpper();
        QVERIFY(digests_match(colons, digest));
        // A space in the middle must be ignored as well.
        QVERIFY(digests_match(digest.left(32) + QStringLiteral(" ") + digest.mid(32), digest));
        // Changing only the last hex digit must make the match fail.
        QVERIFY(!digests_match(digest.left(63) + QStringLiteral("0"), digest));

        // Below 1024, the count is shown in octets. Each step of 1024 moves up a unit from Ko to
        // To with three significant digits: 1536/1024 = 1.5 gives "1.50 Ko", while 50 and 200 give
        // "50.0" and "200".
        QCOMPARE(format_bytes(0), QStringLiteral("0 octets"));
        QCOMPARE(format_bytes(1023), QStringLiteral("1023 octets"));
        QCOMPARE(format_bytes(1536), QStringLiteral("1.50 Ko"));
        QCOMPARE(format_bytes(50LL * 1024 * 1024), QStringLiteral("50.0 Mo"));
        QCOMPARE(format_bytes(1LL << 30), QStringLiteral("1.00 Go"));
        QCOMPARE(format_bytes(200LL << 30), QStringLiteral("200 Go"));
        // To is the last unit, so 2000 To is not carried further.
        QCOMPARE(format_bytes(2000LL << 40), QStringLiteral("2000 To"));
        // Hours appear only when non-zero: 3725 s = 1 h 2 min 5 s gives "1:02:05", and 65 s gives
        // "1:05". Negative durations show as "0:00".
        QCOMPARE(format_duration(3725), QStringLiteral("1:02:05"));
        QCOMPARE(format_duration(65), QStringLiteral("1:05"));
        QCOMPARE(format_duration(5), QStringLiteral("0:05"));
        QCOMPARE(format_duration(-3), QStringLiteral("0:00"));

        // safe_file_name keeps only the last path component: "../../.bashrc" gives ".bashrc",
        // while ".." alone gives an empty string.
        QCOMPARE(safe_file_name(QStringLiteral("ZR-3.5.1.tar.gz")), QStringLiteral("ZR-3.5.1.tar.gz"));
        QCOMPARE(safe_file_name(QStringLiteral("../../.bashrc")), QStringLiteral(".bashrc"));
        QCOMPARE(safe_file_name(QStringLiteral("..")), QString());
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication. The moc include that follows is
// needed because the Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestUpdateProtocol)
#include "tst_updateprotocol.moc"
