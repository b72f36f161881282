/*
 * Feeds the audio output in pull mode: each read goes straight to the player's pull,
 * bytesAvailable reports no limit so the output never waits for data, and writes are refused with
 * -1.
 */
#include "audiopulldevice.h"

#include "zraudiofileplayer.h"

#include <limits>

AudioPullDevice::AudioPullDevice(ZRAudioFilePlayer* player, QObject* parent)
    : QIODevice(parent), m_player(player)
{
}

AudioPullDevice::~AudioPullDevice() = default;

qint64 AudioPullDevice::bytesAvailable() const
{
    return std::numeric_limits<qint64>::max();
}

qint64 AudioPullDevice::readData(char* data, qint64 maxSize)
{
    if (!m_player || !data || maxSize <= 0)
        return 0;
    return m_player->pull(data, maxSize);
}

qint64 AudioPullDevice::writeData(const char*, qint64)
{
    return -1;
}
