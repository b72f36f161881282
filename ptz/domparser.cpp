/*
 * Reads ONVIF SOAP replies with libxml2 and turns them into service address maps, a formatted UTC
 * time, fault text, single element values and the Onvif_ptz model that the parser owns. Each
 * reader parses the reply into a document freed on return, then queries it with XPath local-name()
 * tests, so element prefixes in the reply do not matter. getProfiles deletes ptzModel and starts a
 * fresh one filled with profile and node tokens. getNodes, getPresets and getStatus update
 * whichever model is current. Every Onvif_ptz pointer handed out belongs to the parser and is
 * deleted by the next getProfiles call or by the destructor.
 */
#include "domparser.h"

#include "onvifsoap.h"
#include "zrlogger.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <memory>
#include <mutex>

namespace {

// These deleters let unique_ptr free libxml documents, XPath contexts and results on every return
// path.
struct DocFree
{
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ContextFree
{
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct ObjectFree
{
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Entities are never substituted and no DTD is loaded (no XML_PARSE_NOENT, no
// XML_PARSE_DTDLOAD); nothing is fetched from the network.
constexpr int kParseOptions =
    XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS | XML_PARSE_NONET;

Doc parse(const QString& reply)
{
    // call_once runs libxml's global initialisation exactly once, even when the first parses
    // happen on several threads.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    // A reply that is too large or declares a document type is not read at all.
    if (!onvif::replyRefusal(reply).isEmpty())
        return nullptr;
    const QByteArray bytes = reply.toUtf8();
    // RECOVER lets libxml build a tree from malformed input where it can, and NOERROR/NOWARNING
    // keep its messages quiet. The result is null when no document is produced.
    return Doc(xmlReadMemory(bytes.constData(), int(bytes.size()), "onvif.xml", nullptr, kParseOptions));
}

QString nodeText(xmlNode* node)
{
    if (!node)
        return QString();
    // For an element, this is the trimmed text of the node and all its descendants joined
    // together. A null node gives an empty string.
    xmlChar* content = xmlNodeGetContent(node);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(content)).trimmed();
    xmlFree(content);
    return text;
}

QString attribute(xmlNode* node, const char* name)
{
    if (!node)
        return QString();
    // An absent attribute or a null node gives an empty string.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(value)).trimmed();
    xmlFree(value);
    return text;
}

// Every node that the expression selects, evaluated from context (the document when null).
QList<xmlNode*> select(xmlDoc* doc, const QString& expression, xmlNode* context = nullptr)
{
    // Nodes are collected in document order. An expression that fails, or that yields a non-node
    // value such as a count, gives an empty list. The pointers live only as long as doc.
    QList<xmlNode*> nodes;
    std::unique_ptr<xmlXPathContext, ContextFree> ctx(xmlXPathNewContext(doc));
    if (!ctx)
        return nodes;
    // Setting the context node makes relative paths such as "descendant::" start there. Paths
    // beginning with "//" still search the whole document.
    if (context)
        ctx->node = context;
    const QByteArray expr = expression.toUtf8();
    std::unique_ptr<xmlXPathObject, ObjectFree> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.constData()), ctx.get()));
    if (!result || result->type != XPATH_NODESET || !result->nodesetval)
        return nodes;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i)
        nodes.append(result->nodesetval->nodeTab[i]);
    return nodes;
}

xmlNode* first(xmlDoc* doc, const QString& expression, xmlNode* context = nullptr)
{
    const QList<xmlNode*> nodes = select(doc, expression, context);
    return nodes.isEmpty() ? nullptr : nodes.first();
}

QString firstText(xmlDoc* doc, const QString& expression, xmlNode* context = nullptr)
{
    return nodeText(first(doc, expression, context));
}

QString local(const char* name)
{
    // For example, local("XAddr") gives *[local-name()='XAddr'], which matches XAddr under any
    // prefix.
    return QStringLiteral("*[local-name()='%1']").arg(QLatin1String(name));
}

QString rangeText(xmlDoc* doc, xmlNode* space, const char* range)
{
    // The first Min and Max under the named range are read from the space node downward.
    const QString base = QStringLiteral("descendant::") + local(range) + QLatin1Char('/');
    const QString min = firstText(doc, base + local("Min"), space);
    const QString max = firstText(doc, base + local("Max"), space);
    // Both values are joined as "min;max", so -1 and 1 give "-1;1". A single missing side leaves
    // that side empty, as in ";1", and only when both are missing is the result empty.
    if (min.isEmpty() && max.isEmpty())
        return QString();
    return min + QLatin1Char(';') + max;
}

} // namespace

// The parser starts with an empty model, so the node, preset and status readers always have one to
// fill.
DomParser::DomParser() : ptzModel(new Onvif_ptz()) {}

DomParser::~DomParser()
{
    delete ptzModel;
}

QHash<QString, QString> DomParser::getServices(const QString& reply)
{
    // The map is cleared first, so an unreadable reply returns an empty map. A repeated namespace
    // keeps the last address found.
    serviceAddresses.clear();
    Doc doc = parse(reply);
    if (!doc)
        return serviceAddresses;
    for (xmlNode* service : select(doc.get(), QStringLiteral("//") + local("Service"))) {
        const QString ns = firstText(doc.get(), QStringLiteral("descendant::") + local("Namespace"), service);
        const QString address =
            firstText(doc.get(), QStringLiteral("descendant::") + local("XAddr"), service);
        if (!ns.isEmpty() && !address.isEmpty())
            serviceAddresses.insert(ns, address);
    }
    return serviceAddresses;
}

QHash<QString, QString> DomParser::getCapabilities(const QString& reply)
{
    serviceAddresses.clear();
    Doc doc = parse(reply);
    if (!doc)
        return serviceAddresses;
    // Each capability category maps to one or more namespace keys. The Imaging address is stored
    // under both imaging namespaces.
    const struct
    {
        const char* category;
        QStringList keys;
    } rows[] = {
        {"Device", {onvif::kDeviceNs}},     {"Media", {onvif::kMedia1Ns}},
        {"Media2", {onvif::kMedia2Ns}},     {"PTZ", {onvif::kPtzNs}},
        {"Events", {onvif::kEventsNs}},     {"Imaging", {onvif::kImagingNs, onvif::kImaging10Ns}},
        {"DeviceIO", {onvif::kDeviceIoNs}},
    };
    for (const auto& row : rows) {
        // The first XAddr anywhere under the category inside Capabilities is used. Categories
        // without one are skipped.
        const QString address =
            firstText(doc.get(), QStringLiteral("//") + local("Capabilities") + QStringLiteral("//") +
                                     local(row.category) + QStringLiteral("//") + local("XAddr"));
        if (address.isEmpty())
            continue;
        for (const QString& key : row.keys)
            serviceAddresses.insert(key, address);
    }
    return serviceAddresses;
}

QString DomParser::getSystemDateAndTime(const QString& reply)
{
    Doc doc = parse(reply);
    if (!doc)
        return QString();
    auto part = [&doc](const char* group, const char* name) {
        return firstText(doc.get(), QStringLiteral("//") + local("UTCDateTime") + QStringLiteral("//") +
                                        local(group) + QStringLiteral("//") + local(name));
    };
    const QString year = part("Date", "Year"), month = part("Date", "Month"), day = part("Date", "Day");
    const QString hour = part("Time", "Hour"), minute = part("Time", "Minute"),
                  second = part("Time", "Second");
    // If any of the six parts is missing, the result is empty rather than a partial time.
    if (year.isEmpty() || month.isEmpty() || day.isEmpty() || hour.isEmpty() || minute.isEmpty() ||
        second.isEmpty())
        return QString();
    // Parts shorter than two characters are zero-padded, so 7 becomes 07. The year is used as it
    // stands.
    auto two = [](const QString& s) { return s.rightJustified(2, QLatin1Char('0')); };
    return year + QLatin1Char('-') + two(month) + QLatin1Char('-') + two(day) + QLatin1Char('T') + two(hour) +
           QLatin1Char(':') + two(minute) + QLatin1Char(':') + two(second) + QLatin1Char('Z');
}

Onvif_ptz* DomParser::getProfiles(const QString& reply)
{
    // Every earlier profile result is discarded here, and any Onvif_ptz pointer returned before
    // becomes invalid.
    profileEncoderTokens.clear();
    profileSourceTokens.clear();
    currentProfileToken.clear();
    delete ptzModel;
    ptzModel = new Onvif_ptz();
    Doc doc = parse(reply);
    if (!doc)
        return ptzModel;
    const QList<xmlNode*> profiles =
        select(doc.get(), QStringLiteral("//*[local-name()='Profiles' or local-name()='Profile']"));
    QStringList seenProfiles, seenNodes;
    const QString d = QStringLiteral("descendant::");
    for (xmlNode* profile : profiles) {
        QString token = attribute(profile, "token");
        // A profile without a token attribute falls back to a Token or ProfileToken child. With
        // neither, the profile is skipped.
        if (token.isEmpty())
            token = firstText(doc.get(),
                              d + QStringLiteral("*[local-name()='Token' or local-name()='ProfileToken']"),
                              profile);
        if (token.isEmpty())
            continue;
        // After the loop this holds the token of the last profile read.
        currentProfileToken = token;
        if (!seenProfiles.contains(token)) {
            seenProfiles << token;
            ptzModel->addProfileToken(token);
        }
        const QString encoder =
            attribute(first(doc.get(), d + local("VideoEncoderConfiguration"), profile), "token");
        if (!encoder.isEmpty())
            profileEncoderTokens.insert(token, encoder);
        // The source token is tried in order: the source configuration's SourceToken, a
        // VideoSourceToken element, an InputToken, and finally a VideoSource token attribute.
        QString source = firstText(
            doc.get(), d + local("VideoSourceConfiguration") + QStringLiteral("//") + local("SourceToken"),
            profile);
        if (source.isEmpty())
            source = firstText(doc.get(), d + local("VideoSourceToken"), profile);
        if (source.isEmpty())
            source = firstText(
                doc.get(), d + local("VideoSourceConfiguration") + QStringLiteral("//") + local("InputToken"),
                profile);
        if (source.isEmpty())
            source = attribute(first(doc.get(), d + local("VideoSource"), profile), "token");
        if (!source.isEmpty())
            profileSourceTokens.insert(token, source);
        // The PTZ node comes from NodeToken, or failing that from the PTZConfiguration token
        // attribute. Duplicate nodes and profiles are added to the model once.
        QString node = firstText(
            doc.get(), d + local("PTZConfiguration") + QStringLiteral("//") + local("NodeToken"), profile);
        if (node.isEmpty())
            node = attribute(first(doc.get(), d + local("PTZConfiguration"), profile), "token");
        if (!node.isEmpty() && !seenNodes.contains(node)) {
            seenNodes << node;
            ptzModel->addNodeToken(node);
        }
    }
    // Counts are logged only when at least one profile element was found.
    if (!profiles.isEmpty()) {
        static const ZRLogger log(QStringLiteral("DomParser::getProfiles"));
        log.debug(QStringLiteral("profiles count = %1").arg(ptzModel->getProfileTokens().size()));
        log.debug(QStringLiteral("node count = %1").arg(ptzModel->getNodeTokens().size()));
        log.debug(QStringLiteral("source-token map count = %1").arg(profileSourceTokens.size()));
    }
    return ptzModel;
}

Onvif_ptz* DomParser::getNodes(const QString& reply)
{
    Doc doc = parse(reply);
    if (!doc)
        return ptzModel;
    // Only the first SupportedPTZSpaces block in the reply is read. Without one, the model is
    // returned unchanged.
    xmlNode* spaces = first(doc.get(), QStringLiteral("//") + local("SupportedPTZSpaces"));
    if (!spaces)
        return ptzModel;
    Onvif_ptz* m = ptzModel;
    const struct
    {
        const char* space;
        // Each row names a space, the model setter that marks its kind supported, and the range
        // setters. Zoom spaces have no Y range.
        void (Onvif_ptz::*flag)(bool);
        void (Onvif_ptz::*x)(const QString&);
        void (Onvif_ptz::*y)(const QString&);
    } rows[] = {
        {"ContinuousPanTiltVelocitySpace", &Onvif_ptz::setContinuousSupported,
         &Onvif_ptz::setContinuousXRange, &Onvif_ptz::setContinuousYRange},
        {"ContinuousZoomVelocitySpace", &Onvif_ptz::setContinuousSupported, &Onvif_ptz::setContinuousZRange,
         nullptr},
        {"RelativePanTiltTranslationSpace", &Onvif_ptz::setRelativeSupported, &Onvif_ptz::setRelativeXRange,
         &Onvif_ptz::setRelativeYRange},
        {"RelativeZoomTranslationSpace", &Onvif_ptz::setRelativeSupported, &Onvif_ptz::setRelativeZRange,
         nullptr},
        {"AbsolutePanTiltPositionSpace", &Onvif_ptz::setAbsoluteSupported, &Onvif_ptz::setAbsoluteXRange,
         &Onvif_ptz::setAbsoluteYRange},
        {"AbsoluteZoomPositionSpace", &Onvif_ptz::setAbsoluteSupported, &Onvif_ptz::setAbsoluteZRange,
         nullptr},
    };
    for (const auto& row : rows) {
        xmlNode* space = first(doc.get(), QStringLiteral("descendant::") + local(row.space), spaces);
        if (!space)
            continue;
        xmlNode* uri = first(doc.get(), QStringLiteral("descendant::") + local("URI"), space);
        // A space with a URI is kept only when the URI names a generic space. A space without a
        // URI is accepted as is.
        if (uri) {
            const QString text = nodeText(uri);
            if (!text.contains(QLatin1String("VelocityGenericSpace"), Qt::CaseInsensitive) &&
                !text.contains(QLatin1String("TranslationGenericSpace"), Qt::CaseInsensitive) &&
                !text.contains(QLatin1String("PositionGenericSpace"), Qt::CaseInsensitive))
                continue;
        }
        (m->*row.flag)(true);
        const QString xr = rangeText(doc.get(), space, "XRange");
        if (!xr.isEmpty())
            (m->*row.x)(xr);
        if (row.y) {
            const QString yr = rangeText(doc.get(), space, "YRange");
            if (!yr.isEmpty())
                (m->*row.y)(yr);
        }
    }
    return ptzModel;
}

Onvif_ptz* DomParser::getPresets(const QString& reply)
{
    Doc doc = parse(reply);
    if (!doc)
        return ptzModel;
    // The reply is the camera's whole list: stored and removed presets show at once,
    // and a renamed one carries its new name.
    ptzModel->clearPresets();
    QStringList tokens;
    for (xmlNode* preset : select(doc.get(), QStringLiteral("//") + local("Preset"))) {
        const QString token = attribute(preset, "token");
        // Presets without a token, or repeating an earlier token, are skipped.
        if (token.isEmpty() || tokens.contains(token))
            continue;
        const QString name = firstText(doc.get(), QStringLiteral("descendant::") + local("Name"), preset);
        // Any preset whose name contains "Preset" in any case is left out, for example "Preset 1".
        if (name.contains(QLatin1String("Preset"), Qt::CaseInsensitive))
            continue;
        ptzModel->addPreset(new Onvif_preset_token(token, name));
        tokens << token;
    }
    return ptzModel;
}

Onvif_ptz* DomParser::getStatus(const QString& reply)
{
    Doc doc = parse(reply);
    if (!doc)
        return ptzModel;
    const QString position = QStringLiteral("//") + local("PTZStatus") + QStringLiteral("//") +
                             local("Position") + QStringLiteral("//");
    xmlNode* panTilt = first(doc.get(), position + local("PanTilt"));
    const QString x = attribute(panTilt, "x"), y = attribute(panTilt, "y");
    // Only values that are present are written, so a missing coordinate keeps the model's earlier
    // value.
    if (!x.isEmpty())
        ptzModel->setPositionX(x);
    if (!y.isEmpty())
        ptzModel->setPositionY(y);
    const QString z = attribute(first(doc.get(), position + local("Zoom")), "x");
    if (!z.isEmpty())
        ptzModel->setPositionZ(z);
    return ptzModel;
}

QString DomParser::getFaultText(const QString& reply)
{
    Doc doc = parse(reply);
    if (!doc)
        return QString();
    const QString fault = QStringLiteral("//") + local("Fault") + QStringLiteral("//");
    // The fault reason text is preferred. Otherwise any Text element under the Fault is used.
    QString text = firstText(doc.get(), fault + local("Reason") + QStringLiteral("//") + local("Text"));
    if (text.isEmpty())
        text = firstText(doc.get(), fault + local("Text"));
    return text;
}

QString DomParser::getValue(const QString& reply, QString tag)
{
    const int colon = tag.indexOf(QLatin1Char(':'));
    // A namespace prefix is dropped, so "tt:Name" is looked up as Name. The first matching
    // element's text is returned.
    if (colon >= 0)
        tag = tag.mid(colon + 1);
    Doc doc = parse(reply);
    if (!doc)
        return QString();
    // The tag names an element: a quote in it would end the XPath literal.
    if (tag.contains(QLatin1Char('\'')))
        return QString();
    return firstText(doc.get(), QStringLiteral("//*[local-name()='%1']").arg(tag));
}
