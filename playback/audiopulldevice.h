#pragma once

// The device the audio output reads in pull mode: every read asks the player for the
// PCM due now, so the output always gets the full amount (silence where nothing is due).

#include <QIODevice>

class ZRAudioFilePlayer;

class AudioPullDevice : public QIODevice
{
    Q_OBJECT

public:
    explicit AudioPullDevice(ZRAudioFilePlayer* player, QObject* parent = nullptr);
    ~AudioPullDevice() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    ZRAudioFilePlayer* m_player;
};
