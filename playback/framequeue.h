#pragma once

// A bounded queue of decoded pictures between one producing thread and one consuming
// thread. It owns its lock, its wake-ups and the frames it holds: a frame belongs to the
// queue from push() until pop() hands it out, and whatever is still queued goes with
// the queue. The producer ends the stream with close(); stop() ends it for both sides at
// once, dropping what is queued.
//
// Threads: every member may be called from any thread; all state is under m_mutex.

#include "frame.h"

#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <memory>

class FrameQueue
{
public:
    explicit FrameQueue(int capacity);
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Waits while the queue is full. false when the queue was stopped or closed: the frame
    // is then dropped.
    bool push(std::unique_ptr<Frame> frame);
    // The oldest frame, waiting for one; null once the queue is closed and empty, or stopped.
    std::unique_ptr<Frame> pop();
    // No more frames will come: pop() returns what is left, then null.
    void close();
    // Ends the stream for both sides: waiting calls return at once, queued frames are dropped.
    void stop();
    bool stopped() const;
    int size() const;
    int capacity() const { return m_capacity; }

private:
    const int m_capacity;
    mutable QMutex m_mutex;
    QWaitCondition m_not_full;
    QWaitCondition m_not_empty;
    std::deque<std::unique_ptr<Frame>> m_frames;
    bool m_closed = false;
    bool m_stopped = false;
};
