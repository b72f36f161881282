/*
 * Builds outgoing SOAP messages and reads the faults in replies; nothing keeps state between
 * calls. A request is the UsernameToken header from buildSecurityHeader, whose time may come from
 * cameraCreatedTime, wrapped with its body by buildEnvelope, after values have been passed through
 * xmlEscaped. A reply is screened by replyRefusal and tested cheaply by looksLikeSoapFault, then
 * parseSoapFault turns it into a SoapFault. faultMessage turns that into text, and isAuthFault and
 * isTolerableFault sort it by keyword.
 */
#include "onvifsoap.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

namespace onvif {

// Replaces the five characters XML reserves with their predefined entities and copies the rest
// unchanged, so the result fits element text and quoted attributes alike; "a<b & 'c'" becomes
// "a&lt;b &amp; &apos;c&apos;".
QString xmlEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&apos;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString replyRefusal(const QString& body)
{
    if (body.size() > kMaxReplyChars)
        return QStringLiteral("reply too large (%1 characters)").arg(body.size());
    if (body.contains(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive) ||
        body.contains(QLatin1String("<!ENTITY"), Qt::CaseInsensitive))
        return QStringLiteral("reply carries a document type declaration");
    return QString();
}

QByteArray buildSecurityHeader(const QString& user, const QString& password, QString created,
                               QByteArray nonce)
{
    // An empty created falls back to the local UTC clock, which is also what an empty result from
    // cameraCreatedTime leads to.
    if (created.isEmpty())
        created = QDateTime::currentDateTimeUtc().toString(kUtcFormat);
    if (nonce.isEmpty()) {
        nonce.resize(16);
        for (char& b : nonce)
            b = char(QRandomGenerator::system()->generate() >> 24);
    }
    // The digest is Base64(SHA-1(nonce bytes + created + password)). The receiver recomputes it in
    // this order from the nonce and created sent beside it, so created must be written below
    // exactly as hashed; text in kUtcFormat holds no character that xmlEscaped changes.
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(nonce);
    sha1.addData(created.toUtf8());
    sha1.addData(password.toUtf8());
    const QByteArray digest = sha1.result().toBase64();
    QByteArray header = "<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"" + kWsseNs.toUtf8() +
                        "\" xmlns:wsu=\"" + kWsuNs.toUtf8() + "\"><wsse:UsernameToken><wsse:Username>";
    // Only the user name appears in clear; the password enters the message solely through the
    // digest.
    header += xmlEscaped(user).toUtf8();
    header += "</wsse:Username><wsse:Password Type=\"" + kPasswordDigestType.toUtf8() + "\">" + digest +
              "</wsse:Password><wsse:Nonce EncodingType=\"" + kBase64EncodingType.toUtf8() + "\">" +
              nonce.toBase64() + "</wsse:Nonce><wsu:Created>" + xmlEscaped(created).toUtf8() +
              "</wsu:Created></wsse:UsernameToken></wsse:Security>";
    return header;
}

// Header and body are inserted verbatim: they must already be well-formed XML with their values
// escaped.
QByteArray buildEnvelope(const QByteArray& header, const QByteArray& body)
{
    return "<s:Envelope xmlns:s=\"" + kSoapEnvelopeNs.toUtf8() + "\"><s:Header>" + header +
           "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

// Example: a reading of 10:00:00 taken when syncLocal was 90 seconds ago yields 10:01:30.
// Unreadable text yields an empty string.
QString cameraCreatedTime(const QString& cameraUtc, const QDateTime& syncLocal)
{
    QDateTime camera = QDateTime::fromString(cameraUtc, kUtcFormat);
    if (!camera.isValid())
        return QString();
    // fromString gives local time. Marking it UTC keeps addMSecs free of local daylight-saving
    // shifts, and toString prints the same fields back.
    camera.setTimeSpec(Qt::UTC);
    const qint64 passed = syncLocal.isValid() ? syncLocal.msecsTo(QDateTime::currentDateTime()) : 0;
    return camera.addMSecs(passed).toString(kUtcFormat);
}

QString soapContentType(const QString& action)
{
    return QStringLiteral("application/soap+xml; charset=utf-8; action=\"%1\"").arg(action);
}

QString fixServiceUrl(const QString& protocol, const QString& ip, const QString& port, const QString& address)
{
    QString path = address.trimmed();
    if (path.isEmpty())
        return QString();
    if (path.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return path;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.startsWith(QLatin1String("onvif/"), Qt::CaseInsensitive))
        path.remove(0, 6);
    return protocol + QStringLiteral("://") + ip + QLatin1Char(':') + port + QStringLiteral("/onvif/") + path;
}

// A cheap case-insensitive substring test that only decides whether parseSoapFault parses at all;
// a match is not yet a fault.
bool looksLikeSoapFault(const QString& body)
{
    for (const char* word : {"<Fault", ":Fault", "<faultcode", "<faultstring", "NotAuthorized",
                             "Unauthorized", "ActionNotSupported", "InvalidArgVal"}) {
        if (body.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

SoapFault parseSoapFault(const QString& body)
{
    SoapFault f;
    if (!looksLikeSoapFault(body) || !replyRefusal(body).isEmpty())
        return f;
    QXmlStreamReader xml(body);
    // The flags track where the reader stands, for SOAP 1.1 (faultcode, faultstring, detail) and
    // SOAP 1.2 (Code/Value, Reason/Text, Detail). name() drops prefixes and comparisons ignore
    // case, so env:Fault and Fault match alike.
    bool inFault = false, inCode = false, inReason = false, inValue = false, inDetail = false;
    QStringList values;
    auto is = [](QStringView name, const char* what) {
        return name.compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView n = xml.name();
            if (is(n, "Fault")) {
                f.isFault = true;
                inFault = true;
            } else if (inFault && is(n, "faultcode")) {
                inCode = true;
            } else if (inFault && is(n, "faultstring")) {
                inReason = true;
            } else if (inFault && is(n, "Code")) {
                inCode = true;
            } else if (inCode && is(n, "Subcode")) {
            } else if (inCode && is(n, "Value")) {
                // Every Value under Code is collected in document order, including those in a
                // Subcode, because Subcode sets no flag of its own.
                inValue = true;
            } else if (inFault && is(n, "Reason")) {
                inReason = true;
            } else if (inReason && is(n, "Text")) {
            } else if (inFault && is(n, "detail")) {
                inDetail = true;
            }
        } else if (xml.isCharacters()) {
            const QString text = xml.text().toString().trimmed();
            if (text.isEmpty())
                continue;
            if (inValue)
                values << text;
            else if (inCode && f.code.isEmpty())
                f.code = text;
            else if (inReason && f.reason.isEmpty())
                f.reason = text;
            else if (inDetail && f.detail.isEmpty())
                f.detail = text;
        } else if (xml.isEndElement()) {
            const QStringView n = xml.name();
            if (is(n, "Fault"))
                inFault = false;
            else if (is(n, "Value"))
                inValue = false;
            else if (is(n, "Subcode")) {
            } else if (is(n, "Code") || is(n, "faultcode"))
                inCode = false;
            else if (is(n, "Reason") || is(n, "faultstring"))
                inReason = false;
            else if (is(n, "detail"))
                inDetail = false;
        }
    }
    // SOAP 1.2 carries no faultcode text, so the code comes from the collected values: the last
    // one naming a known fault wins, otherwise the first, top-level one. For ["env:Sender",
    // "ter:NotAuthorized"], the code becomes "ter:NotAuthorized". With no detail element, the
    // detail becomes "env:Sender -> ter:NotAuthorized".
    if (f.isFault && !values.isEmpty()) {
        QString chosen = values.first();
        for (int i = values.size() - 1; i >= 0; --i) {
            const QString& v = values[i];
            if (v.contains(QLatin1String("ActionNotSupported"), Qt::CaseInsensitive) ||
                v.contains(QLatin1String("NoSuchService"), Qt::CaseInsensitive) ||
                v.contains(QLatin1String("NotAuthorized"), Qt::CaseInsensitive) ||
                v.contains(QLatin1String("Unauthorized"), Qt::CaseInsensitive)) {
                chosen = v;
                break;
            }
        }
        if (f.code.isEmpty())
            f.code = chosen;
        if (f.detail.isEmpty() && values.size() >= 2)
            f.detail = values.join(QStringLiteral(" -> "));
    }
    // Without a Fault element, bare keywords in the body still count. The rules are tried in order
    // and the first hit sets the code and a fixed reason, so a body holding both Unauthorized and
    // InvalidArgs is reported as NotAuthorized.
    if (!f.isFault) {
        struct Rule
        {
            const char* a;
            const char* b;
            const char* code;
            const char* reason;
        };
        static const Rule rules[] = {
            {"NotAuthorized", "Unauthorized", "NotAuthorized",
             "Authentication failed or insufficient permissions"},
            {"ActionNotSupported", "OperationNotSupported", "ActionNotSupported",
             "Requested operation is not supported by the device"},
            {"InvalidArgVal", "InvalidArgs", "InvalidArgVal", "Invalid argument value"},
            {"NoSuchService", "NoSuchService", "NoSuchService", "Requested service does not exist"},
        };
        for (const Rule& r : rules) {
            if (body.contains(QLatin1String(r.a), Qt::CaseInsensitive) ||
                body.contains(QLatin1String(r.b), Qt::CaseInsensitive)) {
                f.isFault = true;
                f.code = QLatin1String(r.code);
                f.reason = QLatin1String(r.reason);
                break;
            }
        }
    }
    if (f.isFault && f.reason.isEmpty() && !f.code.isEmpty())
        f.reason = QStringLiteral("SOAP Fault: %1").arg(f.code);
    return f;
}

// Example: code "ter:NotAuthorized", reason "Sender not authorized" and detail "x" give
// "[ter:NotAuthorized] Sender not authorized (Detail: x)"; a non-fault gives an empty string.
QString faultMessage(const SoapFault& f)
{
    if (!f.isFault)
        return QString();
    QString text = f.reason;
    if (!f.code.isEmpty())
        text = QStringLiteral("[%1] %2").arg(f.code, f.reason);
    if (!f.detail.isEmpty())
        text += QStringLiteral(" (Detail: %1)").arg(f.detail);
    return text;
}

namespace {

bool anyContains(const SoapFault& f, std::initializer_list<const char*> words)
{
    for (const char* w : words) {
        const QLatin1String word(w);
        if (f.code.contains(word, Qt::CaseInsensitive) || f.reason.contains(word, Qt::CaseInsensitive) ||
            f.detail.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

bool isAuthFault(const SoapFault& f)
{
    // The bare word Security matches any field that mentions security, not only InvalidSecurity.
    return f.isFault && anyContains(f, {"NotAuthorized", "Unauthorized", "InvalidSecurity", "Security",
                                        "Authentication", "PasswordDigest"});
}

bool isTolerableFault(const SoapFault& f)
{
    return f.isFault && anyContains(f, {"ActionNotSupported", "OperationNotSupported", "NoSuchService"});
}

bool isGetServices(const QString& action)
{
    return action == QLatin1String("GetServices");
}

QString loggableEnvelope(const QByteArray& envelope)
{
    // The greedy .* with DotMatchesEverythingOption spans from the first opening tag to the last
    // closing one across line breaks, so the whole header becomes ***.
    static const QRegularExpression security(QStringLiteral("<wsse:Security\\b.*</wsse:Security>"),
                                             QRegularExpression::DotMatchesEverythingOption);
    return QString::fromUtf8(envelope).replace(security,
                                               QStringLiteral("<wsse:Security>***</wsse:Security>"));
}

} // namespace onvif
