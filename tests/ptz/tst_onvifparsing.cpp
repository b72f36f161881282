// The ONVIF message layer and reply parser on their own: fault parsing and
// classification, service addresses, escaping, refusal of oversized or DTD-carrying
// replies, and the parser's rules for profiles, spaces, presets and the clock.

#include "domparser.h"
#include "onvif.h"
#include "onvifsoap.h"

#include <QTest>

using namespace onvif;

namespace {

// Wraps a body in a SOAP 1.2 Envelope and Body that declare the s, tt and tptz prefixes. The
// parser tests can then feed the namespaced shape a device replies with, while the test rows stay
// short.
QString envelope(const QString& body)
{
    return QStringLiteral("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                          "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                          "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\">"
                          "<s:Body>%1</s:Body></s:Envelope>")
        .arg(body);
}

} // namespace

// Most slots call the onvif free functions or a DomParser directly, with no network. Only
// serviceAddresses builds an Onvif driver, and only to call its URL normalizer.
class TestOnvifParsing : public QObject
{
    Q_OBJECT

private slots:
    // Each row is one raw reply plus the expected results. These are whether parseSoapFault flags
    // it, the text faultMessage builds from it, and the answers of isAuthFault and
    // isTolerableFault.
    void faults_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<bool>("tolerable");
        // The bracket shows the innermost subcode, followed by the reason. Detail traces the code
        // chain from Value to Subcode. An ActionNotSupported subcode is the one row judged
        // tolerable.
        QTest::newRow("SOAP 1.2 with subcode")
            << envelope("<s:Fault><s:Code><s:Value>s:Sender</"
                        "s:Value><s:Subcode><s:Value>ter:ActionNotSupported</s:Value>"
                        "</s:Subcode></s:Code><s:Reason><s:Text>nope</s:Text></s:Reason></s:Fault>")
            << true << "[ter:ActionNotSupported] nope (Detail: s:Sender -> ter:ActionNotSupported)" << false
            << true;
        // Unprefixed SOAP 1.1 faultcode and faultstring are read too. With no subcode chain, the
        // message carries no Detail part.
        QTest::newRow("SOAP 1.1")
            << "<Envelope><Body><Fault><faultcode>Client</faultcode><faultstring>bad</faultstring>"
               "</Fault></Body></Envelope>"
            << true << "[Client] bad" << false << false;
        // A non-SOAP page that says Unauthorized still counts as a fault. It gets a fixed
        // NotAuthorized message and is classed as an auth fault.
        QTest::newRow("HTML saying Unauthorized")
            << "<html><body>401 Unauthorized</body></html>" << true
            << "[NotAuthorized] Authentication failed or insufficient permissions" << true << false;
        // Auth classification also looks at the reason text. Here the code is a plain s:Sender,
        // yet the word Security in the reason makes it an auth fault.
        QTest::newRow("Security in the reason is an auth fault")
            << envelope("<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code><s:Reason><s:Text>Security "
                        "token rejected"
                        "</s:Text></s:Reason></s:Fault>")
            << true << "[s:Sender] Security token rejected" << true << false;
        // The word NoSuchService outside any Fault element is not a fault. The message stays
        // empty.
        QTest::newRow("no sniff word") << "<x>NoSuchService</x>" << false << "" << false << false;
        QTest::newRow("plain reply") << envelope("<tptz:StopResponse/>") << false << "" << false << false;
    }
    // All four checks read the same single parseSoapFault result.
    void faults()
    {
        QFETCH(QString, body);
        QFETCH(bool, fault);
        QFETCH(QString, message);
        QFETCH(bool, auth);
        QFETCH(bool, tolerable);
        const SoapFault f = parseSoapFault(body);
        QCOMPARE(f.isFault, fault);
        QCOMPARE(faultMessage(f), message);
        QCOMPARE(isAuthFault(f), auth);
        QCOMPARE(isTolerableFault(f), tolerable);
    }

    // The driver under test is configured for host 10.0.0.5. The rows show that the configured
    // host, scheme and port replace what the device advertises.
    void serviceAddresses_data()
    {
        QTest::addColumn<QString>("proto");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("advertised");
        QTest::addColumn<QString>("url");
        // A relative path is joined to the configured scheme, host and port.
        QTest::newRow("relative with /onvif") << "http"
                                              << "80"
                                              << "/onvif/ptz_service"
                                              << "http://10.0.0.5:80/onvif/ptz_service";
        // A path with no leading slash still gets exactly one slash after the port.
        QTest::newRow("relative bare") << "http"
                                       << "80"
                                       << "onvif/ptz_service"
                                       << "http://10.0.0.5:80/onvif/ptz_service";
        QTest::newRow("internal host rewritten") << "http"
                                                 << "80"
                                                 << "http://192.168.1.20:8080/onvif/media?x=1"
                                                 << "http://10.0.0.5:80/onvif/media?x=1";
        // The advertised URL already matches the https configuration, so it comes back unchanged,
        // without an explicit :443.
        QTest::newRow("same https, default port") << "https"
                                                  << "443"
                                                  << "https://10.0.0.5/onvif/media"
                                                  << "https://10.0.0.5/onvif/media";
        QTest::newRow("https advertised, http configured") << "http"
                                                           << "80"
                                                           << "https://10.0.0.5/onvif/media"
                                                           << "http://10.0.0.5:80/onvif/media";
        // A whitespace-only address gives an empty URL rather than a bare base address.
        QTest::newRow("blank") << "http"
                               << "80"
                               << "   "
                               << "";
    }
    void serviceAddresses()
    {
        QFETCH(QString, proto);
        QFETCH(QString, port);
        QFETCH(QString, advertised);
        QFETCH(QString, url);
        // Nothing listens on this address: the driver's clock request simply fails.
        Onvif drv(proto, QStringLiteral("10.0.0.5"), port, QStringLiteral("u"), QStringLiteral("p"),
                  QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), 0, false);
        QCOMPARE(drv.normalizeServiceUrl(advertised), url);
    }

    void escapingAndRefusals()
    {
        // All five XML specials are escaped. An existing &amp; is escaped again into &amp;amp;, so
        // the escaping is applied to raw text only once.
        QCOMPARE(xmlEscaped(QStringLiteral(R"(a&b<c>"d"'e' &amp;)")),
                 QStringLiteral("a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos; &amp;amp;"));
        // An empty refusal string means the reply is accepted.
        QVERIFY(replyRefusal(envelope("<x/>")).isEmpty());
        // A reply that declares an internal entity in a DOCTYPE is refused before any parsing.
        QVERIFY(!replyRefusal(QStringLiteral("<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>")).isEmpty());
        // One character over kMaxReplyChars is refused, even when every character is a space.
        QVERIFY(!replyRefusal(QString(kMaxReplyChars + 1, QLatin1Char(' '))).isEmpty());
        // The four-argument form takes a caller-given Created time and a 16-byte nonce. This lets
        // the test inspect how the username is escaped inside the header.
        const QByteArray header = buildSecurityHeader(
            QStringLiteral("a<b"), QString(), QStringLiteral("2024-01-01T00:00:00Z"), QByteArray(16, '\0'));
        QVERIFY(header.contains("<wsse:Username>a&lt;b</wsse:Username>"));
        // an empty password still gives a digest (over nonce and Created alone)
        QVERIFY(header.contains("PasswordDigest\">"));
        // The three-argument form is called twice with identical inputs and must yield different
        // headers. Each call therefore supplies its own varying part.
        QVERIFY(buildSecurityHeader(QStringLiteral("u"), QStringLiteral("p"), QString()) !=
                buildSecurityHeader(QStringLiteral("u"), QStringLiteral("p"), QString()));
    }

    // Worked case: the camera reported now−7200 when our clock read now−30. The Created value must
    // then be now−7200+30, that is now−7170, within one second because kUtcFormat keeps whole
    // seconds.
    void cameraClock()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString twoHoursBehind = now.addSecs(-7200).toString(kUtcFormat);
        const QDateTime created = QDateTime::fromString(
            cameraCreatedTime(twoHoursBehind, QDateTime::currentDateTime().addSecs(-30)), kUtcFormat);
        QVERIFY(qAbs(created.secsTo(
                    QDateTime::fromString(now.addSecs(-7200 + 30).toString(kUtcFormat), kUtcFormat))) <= 1);
        // A camera time that cannot be parsed yields an empty string, not a guess.
        QCOMPARE(cameraCreatedTime(QStringLiteral("yesterday"), QDateTime::currentDateTime()), QString());
    }

    void parser()
    {
        DomParser p;
        // Duplicate tokens collapse into one entry. The token can come from either the
        // ProfileToken child or the token attribute. For duplicate P2, the later encoder E2 wins.
        // The source map takes the VideoSource attribute, not its SourceToken child.
        Onvif_ptz* m = p.getProfiles(
            envelope("<Profiles><ProfileToken>P1</ProfileToken><PTZConfiguration token=\"CFG\"/></Profiles>"
                     "<Profiles token=\"P2\"><VideoEncoderConfiguration token=\"E1\"/></Profiles>"
                     "<Profiles token=\"P2\"><VideoEncoderConfiguration token=\"E2\"/><VideoSource "
                     "token=\"VS\"><SourceToken>no</SourceToken>"
                     "</VideoSource></Profiles>"));
        QCOMPARE(m->getProfileTokens(), (QStringList{"P1", "P2"}));
        QCOMPARE(m->getNodeTokens(), QStringList{"CFG"});
        QCOMPARE(p.encoderTokenMap().value("P2"), QStringLiteral("E2"));
        QCOMPARE(p.sourceTokenMap().value("P2"), QStringLiteral("VS"));

        // This spherical degrees space with −180..180 is not adopted, so absolute moves are
        // reported unsupported and XMax stays 1.0. The continuous space is accepted without a URI,
        // and its missing Max reads as 0.
        m = p.getNodes(
            envelope("<SupportedPTZSpaces><AbsolutePanTiltPositionSpace><URI>http://www.onvif.org/ver10/tptz/"
                     "PanTiltSpaces/SphericalPositionSpaceDegrees</URI>"
                     "<XRange><Min>-180</Min><Max>180</Max></XRange></AbsolutePanTiltPositionSpace>"
                     "<ContinuousPanTiltVelocitySpace><XRange><Min>-0.5</Min></XRange></"
                     "ContinuousPanTiltVelocitySpace>"
                     "</SupportedPTZSpaces>"));
        QCOMPARE(m->getAbsoluteXMax(), 1.0f);
        QVERIFY(!m->getAbsoluteSupported());
        QVERIFY(m->getContinuousSupported());
        QCOMPARE(m->getContinuousXMin(), -0.5f);
        QCOMPARE(m->getContinuousXMax(), 0.0f);

        m = p.getPresets(envelope(
            "<Preset token=\"1\"><Name>Preset1</Name></Preset><Preset token=\"2\"><Name>Entrance</Name>"
            "</Preset><Preset token=\"3\"><Name>my preset</Name></Preset>"));
        // Of three presets, only Entrance is kept; Preset1 and "my preset" are dropped.
        QCOMPARE(m->getPresets().size(), 1);
        QCOMPARE(m->getPresets().first()->getName(), QStringLiteral("Entrance"));
        // the camera's list as it stands now: a renamed or removed preset shows so
        m = p.getPresets(envelope("<Preset token=\"2\"><Name>Gate</Name></Preset>"));
        QCOMPARE(m->getPresets().size(), 1);
        QCOMPARE(m->getPresets().first()->getName(), QStringLiteral("Gate"));

        // Second 60 passes through unchanged, while Day 1 is zero-padded to 01.
        QCOMPARE(p.getSystemDateAndTime(envelope(
                     "<UTCDateTime><Time><Hour>23</Hour><Minute>59</Minute><Second>60</Second>"
                     "</Time><Date><Year>2024</Year><Month>12</Month><Day>1</Day></Date></UTCDateTime>")),
                 QStringLiteral("2024-12-01T23:59:60Z"));
        // A single Imaging XAddr is filed under both kImagingNs and kImaging10Ns.
        const auto table = p.getCapabilities(
            envelope("<Capabilities><Imaging><XAddr>http://x/img</XAddr></Imaging></Capabilities>"));
        QCOMPARE(table.value(kImagingNs), QStringLiteral("http://x/img"));
        QCOMPARE(table.value(kImaging10Ns), QStringLiteral("http://x/img"));
        // an entity-carrying reply is not read at all
        QVERIFY(p.getSystemDateAndTime(QStringLiteral("<!DOCTYPE x [<!ENTITY y \"2024\">]>") +
                                       envelope("<UTCDateTime><Date><Year>&y;</Year></Date></UTCDateTime>"))
                    .isEmpty());
    }
};

// Runs the slots without creating a GUI application.
QTEST_GUILESS_MAIN(TestOnvifParsing)
#include "tst_onvifparsing.moc"
