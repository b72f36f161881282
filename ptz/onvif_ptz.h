/*
 * Onvif_ptz is a store that the driver fills from parsed device replies and reads back later. Its
 * setters take the device's text: range strings and positions become floats through setRange and
 * toFloat, while the booleans and token lists are kept exactly as given. Each range starts at -1
 * to 1 and each position at 0 until a reply sets it. Presets are heap Onvif_preset_token objects
 * whose ownership passes to Onvif_ptz on addPreset. clearPresets and the destructor delete them,
 * so pointers copied out of getPresets must not be used after either.
 */
#pragma once

// What the ONVIF driver knows of a camera's PTZ: the speed, translation and position
// ranges of its node, the media profile and node tokens, the presets and the last
// position, and three flags the driver keeps about the move under way.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Holds one preset's token and name, fixed at construction; no member changes them afterwards.
class Onvif_preset_token : public QObject
{
    Q_OBJECT

public:
    // Built with no QObject parent, so its lifetime rests with whoever holds the pointer, which is
    // Onvif_ptz once the pointer goes to addPreset.
    Onvif_preset_token(const QString& token, const QString& name) : token(token), name(name) {}
    QString getToken() const { return token; }
    QString getName() const { return name; }

private:
    QString token;
    QString name;
};

class Onvif_ptz : public QObject
{
    Q_OBJECT

public:
    Onvif_ptz() = default;
    ~Onvif_ptz() override;

    float getContinuousXMin() const { return continuousXMin; }
    float getContinuousXMax() const { return continuousXMax; }
    float getContinuousYMin() const { return continuousYMin; }
    float getContinuousYMax() const { return continuousYMax; }
    float getContinuousZMin() const { return continuousZMin; }
    float getContinuousZMax() const { return continuousZMax; }
    float getRelativeXMin() const { return relativeXMin; }
    float getRelativeXMax() const { return relativeXMax; }
    float getRelativeYMin() const { return relativeYMin; }
    float getRelativeYMax() const { return relativeYMax; }
    float getRelativeZMin() const { return relativeZMin; }
    float getRelativeZMax() const { return relativeZMax; }
    float getAbsoluteXMin() const { return absoluteXMin; }
    float getAbsoluteXMax() const { return absoluteXMax; }
    float getAbsoluteYMin() const { return absoluteYMin; }
    float getAbsoluteYMax() const { return absoluteYMax; }
    float getAbsoluteZMin() const { return absoluteZMin; }
    float getAbsoluteZMax() const { return absoluteZMax; }
    float getPositionX() const { return positionX; }
    float getPositionY() const { return positionY; }
    float getPositionZ() const { return positionZ; }
    bool getStopPending() const { return stopPending; }
    bool getZoomMoving() const { return zoomMoving; }
    bool getZoomToLimit() const { return zoomToLimit; }
    bool getContinuousSupported() const { return continuousSupported; }
    bool getRelativeSupported() const { return relativeSupported; }
    bool getAbsoluteSupported() const { return absoluteSupported; }
    QStringList getProfileTokens() const { return profileTokens; }
    QStringList getNodeTokens() const { return nodeTokens; }
    // Copies the list of pointers, not the objects, which stay owned by this Onvif_ptz.
    QList<Onvif_preset_token*> getPresets() const { return presets; }

    // "min;max"; fewer than two parts change nothing, a part that is no number is 0.
    void setContinuousXRange(const QString& range) { setRange(range, continuousXMin, continuousXMax); }
    void setContinuousYRange(const QString& range) { setRange(range, continuousYMin, continuousYMax); }
    void setContinuousZRange(const QString& range) { setRange(range, continuousZMin, continuousZMax); }
    void setRelativeXRange(const QString& range) { setRange(range, relativeXMin, relativeXMax); }
    void setRelativeYRange(const QString& range) { setRange(range, relativeYMin, relativeYMax); }
    void setRelativeZRange(const QString& range) { setRange(range, relativeZMin, relativeZMax); }
    void setAbsoluteXRange(const QString& range) { setRange(range, absoluteXMin, absoluteXMax); }
    void setAbsoluteYRange(const QString& range) { setRange(range, absoluteYMin, absoluteYMax); }
    void setAbsoluteZRange(const QString& range) { setRange(range, absoluteZMin, absoluteZMax); }
    // Text that is not a number, such as an empty field, sets the position to 0.
    void setPositionX(const QString& v) { positionX = toFloat(v); }
    void setPositionY(const QString& v) { positionY = toFloat(v); }
    void setPositionZ(const QString& v) { positionZ = toFloat(v); }
    // The three move flags are only stored here; nothing in this class reads or clears them.
    void setStopPending(bool v) { stopPending = v; }
    void setZoomMoving(bool v) { zoomMoving = v; }
    void setZoomToLimit(bool v) { zoomToLimit = v; }
    void setContinuousSupported(bool v) { continuousSupported = v; }
    void setRelativeSupported(bool v) { relativeSupported = v; }
    void setAbsoluteSupported(bool v) { absoluteSupported = v; }
    // Tokens are appended in the order given; the class never removes any.
    void addProfileToken(const QString& token) { profileTokens.append(token); }
    void addNodeToken(const QString& token) { nodeTokens.append(token); }
    // Takes ownership: the object is deleted by the next clearPresets or by the destructor.
    void addPreset(Onvif_preset_token* preset) { presets.append(preset); }
    // The camera's list as its last reply gave it, so that stored and removed presets
    // show at once.
    void clearPresets();

private:
    // Trims surrounding blanks first, so " 0.25 " reads as 0.25; anything unparsable becomes 0
    // rather than an error.
    static float toFloat(const QString& text);
    static void setRange(const QString& range, float& min, float& max);

    float continuousXMin = -1, continuousXMax = 1, continuousYMin = -1, continuousYMax = 1;
    float continuousZMin = -1, continuousZMax = 1;
    float relativeXMin = -1, relativeXMax = 1, relativeYMin = -1, relativeYMax = 1;
    float relativeZMin = -1, relativeZMax = 1;
    float absoluteXMin = -1, absoluteXMax = 1, absoluteYMin = -1, absoluteYMax = 1;
    float absoluteZMin = -1, absoluteZMax = 1;
    float positionX = 0, positionY = 0, positionZ = 0;
    bool stopPending = false;
    bool zoomMoving = false;
    bool zoomToLimit = false;
    // All three move modes count as unsupported until the driver sets them.
    bool continuousSupported = false;
    bool relativeSupported = false;
    bool absoluteSupported = false;
    QStringList profileTokens;
    QStringList nodeTokens;
    QList<Onvif_preset_token*> presets;
};
