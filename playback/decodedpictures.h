#pragma once

// Decoded pictures of the file being played, kept by entry index so that a step back or
// backward play shows a picture without decoding its group again from the key frame.
// Each holds a reference to the decoder's own picture (before conversion to BGRA), so
// the decoder may go on meanwhile. Bounded in bytes. The engine's worker keeps pictures
// while the engine's thread shows others, so every call holds the object's lock.

#include "ffmpegptr.h"

#include <QMutex>

#include <map>

class DecodedPictures
{
public:
    // 1080p in YUV 4:2:0 takes 3.1 MB a picture: two groups of 50 fit.
    static constexpr qint64 kDefaultBudget = qint64(320) << 20;

    explicit DecodedPictures(qint64 budget_bytes = kDefaultBudget) : m_budget(budget_bytes) {}

    // Keeps a new reference to the picture (replacing one kept for the entry). Over the
    // budget, the pictures farthest from it go first, never the one just kept.
    void keep(int index, const AVFrame* picture, bool keyframe);
    // A new reference to the kept picture of an entry, or null: the caller's own, so
    // that the picture outlives its removal here.
    ff::FramePtr find(int index, bool* keyframe = nullptr) const;
    bool contains(int index) const;
    // Forgets every picture outside [first, last].
    void keep_only(int first, int last);
    void clear();

    int count() const;
    qint64 bytes() const;

private:
    struct Kept
    {
        ff::FramePtr picture;
        bool keyframe = false;
        qint64 bytes = 0;
    };
    static qint64 size_of(const AVFrame* picture);
    std::map<int, Kept>::iterator erase(std::map<int, Kept>::iterator it);

    mutable QMutex m_mutex; // guards every field below
    std::map<int, Kept> m_pictures;
    qint64 m_budget;
    qint64 m_bytes = 0;
};
