/*
 * A bounded blocking queue between one producer and one consumer, with a mutex and two wait
 * conditions. close lets the consumer drain what is already queued and then receive null; stop
 * discards the queued frames and makes both ends return at once.
 */
#include "framequeue.h"

#include <QMutexLocker>

// A capacity of zero or less becomes 1, so push can always make progress.
FrameQueue::FrameQueue(int capacity) : m_capacity(qMax(1, capacity)) {}

FrameQueue::~FrameQueue() = default;

bool FrameQueue::push(std::unique_ptr<Frame> frame)
{
    QMutexLocker lock(&m_mutex);
    while (!m_stopped && !m_closed && int(m_frames.size()) >= m_capacity)
        m_not_full.wait(&m_mutex);
    if (m_stopped || m_closed)
        return false; // the frame is freed here, outside no one's hands
    m_frames.push_back(std::move(frame));
    m_not_empty.wakeOne();
    return true;
}

std::unique_ptr<Frame> FrameQueue::pop()
{
    QMutexLocker lock(&m_mutex);
    while (!m_stopped && !m_closed && m_frames.empty())
        m_not_empty.wait(&m_mutex);
    // After close, frames still queued are handed out; after stop, none are.
    if (m_stopped || m_frames.empty())
        return nullptr;
    std::unique_ptr<Frame> frame = std::move(m_frames.front());
    m_frames.pop_front();
    m_not_full.wakeOne();
    return frame;
}

void FrameQueue::close()
{
    QMutexLocker lock(&m_mutex);
    m_closed = true;
    m_not_empty.wakeAll();
    m_not_full.wakeAll();
}

void FrameQueue::stop()
{
    std::deque<std::unique_ptr<Frame>> dropped;
    {
        QMutexLocker lock(&m_mutex);
        m_stopped = true;
        // Swapping moves the frames into a local deque, so they are destroyed when it goes out of
        // scope after the block.
        dropped.swap(m_frames);
        m_not_empty.wakeAll();
        m_not_full.wakeAll();
    }
    // Freed outside the lock: a picture's buffers may go back to a decoder's pool.
}

bool FrameQueue::stopped() const
{
    QMutexLocker lock(&m_mutex);
    return m_stopped;
}

int FrameQueue::size() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_frames.size());
}
