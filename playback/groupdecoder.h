#pragma once

// Decodes a group of pictures from its key frame with the codec's frame threads, into
// the engine's kept pictures, for a step or backward play that enters a group and for
// the group decoded ahead of them. A decoder of its own, so that the engine's decoder,
// which goes on picture by picture from where it stands, stays where it is. Frame
// threads give pictures back some packets late: each picture goes to the entry whose
// packet carried its time, never to the one sent last. Used from one thread at a time.

#include "ffmpegptr.h"

#include <QByteArray>

class DecodedPictures;

class GroupDecoder
{
public:
    // The frame threads a group is decoded with: the machine's cores, at most 8.
    static int thread_count();

    // Starts a group: opens the codec when it is not the one open, and forgets whatever
    // an earlier group left inside the threads. False when the codec cannot be opened.
    bool begin(const QByteArray& codec_name);
    // Sends the packet of an entry; the pictures that come out meanwhile are kept under
    // their own entries, those outside [first, last] dropped. False when the decoder
    // refused the packet.
    bool send(int index, const QByteArray& bytes, int first, int last, DecodedPictures* kept);
    // The pictures still inside the threads come out and are kept.
    void finish(int first, int last, DecodedPictures* kept);
    int pictures() const { return m_pictures; }

private:
    void receive(int first, int last, DecodedPictures* kept);

    ff::CodecContextPtr m_context;
    ff::FramePtr m_frame;
    QByteArray m_codec_name;
    bool m_drained = false; // the threads were drained: a flush comes before the next packet
    int m_pictures = 0;     // pictures kept since construction
};
