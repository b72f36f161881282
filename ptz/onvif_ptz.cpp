/*
 * Parses device text into Onvif_ptz's floats and deletes the presets the object owns.
 */
#include "onvif_ptz.h"

Onvif_ptz::~Onvif_ptz()
{
    clearPresets();
}

void Onvif_ptz::clearPresets()
{
    qDeleteAll(presets);
    presets.clear();
}

float Onvif_ptz::toFloat(const QString& text)
{
    bool ok = false;
    const float v = text.trimmed().toFloat(&ok); // QString::toFloat ignores the locale
    return ok ? v : 0.0f;
}

void Onvif_ptz::setRange(const QString& range, float& min, float& max)
{
    const QStringList parts = range.split(QLatin1Char(';'));
    if (parts.size() < 2)
        return;
    // For "-0.5;1;2", min is -0.5 and max is 1; parts after the second are ignored.
    min = toFloat(parts[0]);
    max = toFloat(parts[1]);
}
