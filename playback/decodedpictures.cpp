/*
 * Keeps references to decoded pictures in a map ordered by entry index, with a running byte total
 * that keep adds to and every erase subtracts from. After each keep, trimming works from both ends
 * of the map toward the new entry. keep_only narrows the kept range, and find hands out clones
 * that stay valid after their entry is erased.
 */
#include "decodedpictures.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <cstdlib>

qint64 DecodedPictures::size_of(const AVFrame* picture)
{
    qint64 total = 0;
    // Sums the referenced buffers up to the first empty slot. Pool buffers may be larger than the
    // planes, so this is memory held rather than pixel bytes.
    for (int i = 0; i < AV_NUM_DATA_POINTERS && picture->buf[i]; ++i)
        total += qint64(picture->buf[i]->size);
    return total;
}

void DecodedPictures::keep(int index, const AVFrame* picture, bool keyframe)
{
    // A picture without a first buffer cannot be referenced, so nothing is kept for it.
    if (!picture || !picture->buf[0])
        return;
    ff::FramePtr copy(av_frame_alloc());
    if (!copy || av_frame_ref(copy.get(), picture) < 0)
        return;
    // The reference is taken before the lock, so the library call does not hold up readers.
    const QMutexLocker lock(&m_mutex);
    const auto old = m_pictures.find(index);
    if (old != m_pictures.end())
        erase(old);
    Kept kept;
    kept.bytes = size_of(copy.get());
    kept.keyframe = keyframe;
    kept.picture = std::move(copy);
    m_bytes += kept.bytes;
    m_pictures.emplace(index, std::move(kept));
    // Over the budget, the picture farthest from the one just kept goes first: the
    // pictures play has passed, whichever way it runs.
    while (m_bytes > m_budget && m_pictures.size() > 1) {
        const auto lowest = m_pictures.begin();
        const auto highest = std::prev(m_pictures.end());
        // On a tie the lowest index goes. With 10, 12 and 20 kept and 15 just kept, both ends are
        // 5 away, so 10 is dropped. Because the loop stops at one entry and the new entry is at
        // distance 0, it is never the farther end.
        erase(std::abs(lowest->first - index) >= std::abs(highest->first - index) ? lowest : highest);
    }
}

ff::FramePtr DecodedPictures::find(int index, bool* keyframe) const
{
    const QMutexLocker lock(&m_mutex);
    const auto it = m_pictures.find(index);
    if (it == m_pictures.end())
        return nullptr;
    if (keyframe)
        *keyframe = it->second.keyframe;
    // A clone gives the caller its own reference, so erasing the entry later does not free what
    // the caller shows.
    return ff::FramePtr(av_frame_clone(it->second.picture.get()));
}

bool DecodedPictures::contains(int index) const
{
    const QMutexLocker lock(&m_mutex);
    return m_pictures.count(index) != 0;
}

int DecodedPictures::count() const
{
    const QMutexLocker lock(&m_mutex);
    return int(m_pictures.size());
}

qint64 DecodedPictures::bytes() const
{
    const QMutexLocker lock(&m_mutex);
    return m_bytes;
}

void DecodedPictures::keep_only(int first, int last)
{
    const QMutexLocker lock(&m_mutex);
    for (auto it = m_pictures.begin(); it != m_pictures.end();) {
        if (it->first >= first && it->first <= last)
            ++it;
        else
            it = erase(it);
    }
}

// Callers already hold the lock; erasing only through here keeps m_bytes equal to the sum of the
// kept sizes.
std::map<int, DecodedPictures::Kept>::iterator DecodedPictures::erase(std::map<int, Kept>::iterator it)
{
    m_bytes -= it->second.bytes;
    return m_pictures.erase(it);
}

void DecodedPictures::clear()
{
    const QMutexLocker lock(&m_mutex);
    m_pictures.clear();
    m_bytes = 0;
}
