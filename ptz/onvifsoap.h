#pragma once

// The message layer of the ONVIF driver: SOAP 1.2 envelopes with a WS-Security
// UsernameToken (password digest), service addresses completed from the driver's
// connection strings, and SOAP faults recognised, parsed and classified.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace onvif {

inline const QString kRoot = QStringLiteral("http://www.onvif.org/");
inline const QString kSoapEnvelopeNs = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
inline const QString kWsseNs =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
inline const QString kWsuNs =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");
inline const QString kPasswordDigestType = QStringLiteral(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest");
inline const QString kBase64EncodingType = QStringLiteral(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary");
inline const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
inline const QString kMedia1Ns = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");
inline const QString kMedia2Ns = QStringLiteral("http://www.onvif.org/ver20/media/wsdl");
inline const QString kPtzNs = QStringLiteral("http://www.onvif.org/ver20/ptz/wsdl");
inline const QString kPtz10Ns = QStringLiteral("http://www.onvif.org/ver10/ptz/wsdl");
inline const QString kImagingNs = QStringLiteral("http://www.onvif.org/ver20/imaging/wsdl");
inline const QString kImaging10Ns = QStringLiteral("http://www.onvif.org/ver10/imaging/wsdl");
inline const QString kEventsNs = QStringLiteral("http://www.onvif.org/ver10/events/wsdl");
inline const QString kDeviceIoNs = QStringLiteral("http://www.onvif.org/ver10/deviceIO/wsdl");
inline const QString kSchemaNs = QStringLiteral("http://www.onvif.org/ver10/schema");

inline const QString kUtcFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");

// Replies larger than this are refused before any parsing.
constexpr qsizetype kMaxReplyChars = 2 * 1024 * 1024;

struct SoapFault
{
    bool isFault = false;
    QString code;
    QString reason;
    QString detail;
};

// Text made safe for XML content and attribute values: every value that comes from
// the user, the device or the configuration goes through here before it enters a
// message.
QString xmlEscaped(const QString& text);

// Why a reply must not be parsed (too large, or carrying a document type declaration,
// which SOAP forbids and which is how entity attacks come in); empty when it may.
QString replyRefusal(const QString& body);

// nonce: 16 bytes; a fresh random one when empty (tests give their own).
QByteArray buildSecurityHeader(const QString& user, const QString& password, QString created,
                               QByteArray nonce = QByteArray());
QByteArray buildEnvelope(const QByteArray& header, const QByteArray& body);
// The camera's clock now: its last reading advanced by the local time passed since.
QString cameraCreatedTime(const QString& cameraUtc, const QDateTime& syncLocal);
QString soapContentType(const QString& action);
QString fixServiceUrl(const QString& protocol, const QString& ip, const QString& port,
                      const QString& address);
bool looksLikeSoapFault(const QString& body);
SoapFault parseSoapFault(const QString& body);
QString faultMessage(const SoapFault& fault);
bool isAuthFault(const SoapFault& fault);
bool isTolerableFault(const SoapFault& fault);
bool isGetServices(const QString& action);
// An envelope as it may be logged: the security header, which holds the inputs of
// the password digest, is left out.
QString loggableEnvelope(const QByteArray& envelope);

} // namespace onvif
