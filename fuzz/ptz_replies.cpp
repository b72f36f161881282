// A camera's reply to a PTZ request, whatever the camera sent: every reader of the ONVIF
// driver (the libxml2 queries of its replies, the SOAP fault reader) and the text and
// JSON readers of the other drivers see the same bytes.

#include "axisptz.h"
#include "domparser.h"
#include "fuzzquiet.h"
#include "hanwhaptz.h"
#include "onvifsoap.h"

#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// What the model holds must be readable whatever the reply said.
void read_model(const Onvif_ptz* model)
{
    volatile float sum = model->getContinuousXMin() + model->getContinuousXMax() + model->getRelativeZMax() +
                         model->getAbsoluteYMin() + model->getPositionX() + model->getPositionZ();
    (void)sum;
    for (const Onvif_preset_token* preset : model->getPresets())
        if (preset->getToken().isEmpty())
            std::abort(); // presets without a token are skipped by the reader
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return fuzzquiet::quiet();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));

    DomParser parser;
    parser.getServices(reply);
    parser.getCapabilities(reply);
    parser.getSystemDateAndTime(reply);
    read_model(parser.getProfiles(reply));
    read_model(parser.getNodes(reply));
    read_model(parser.getPresets(reply));
    read_model(parser.getStatus(reply));
    parser.getFaultText(reply);
    parser.getValue(reply, QStringLiteral("tt:Token"));

    onvif::replyRefusal(reply);
    if (onvif::looksLikeSoapFault(reply)) {
        const onvif::SoapFault fault = onvif::parseSoapFault(reply);
        onvif::faultMessage(fault);
        onvif::isAuthFault(fault);
        onvif::isTolerableFault(fault);
    }

    AxisPtz::isHtmlResponse(reply);
    AxisPtz::isUnauthorizedHtml(reply);
    QString error;
    AxisPtz::findTextError(reply, &error);
    QJsonObject optics;
    AxisPtz::parseOpticsReply(reply, &optics, &error);
    AxisPtz::parsePresetList(reply);
    Hanwhaptz::parsePresetList(reply, -1);
    Hanwhaptz::parsePresetList(reply, 1);
    return 0;
}
