#include "frame.h"
#include "framequeue.h"

#include <QTest>
#include <QThread>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <memory>

namespace {

std::unique_ptr<Frame> numbered(int number)
{
    auto frame = std::make_unique<Frame>();
    frame->set_frame_number(number);
    return frame;
}

} // namespace

class TestFrameQueue : public QObject
{
    Q_OBJECT

private slots:
    // A producer faster than its consumer never holds more than the bound in the queue;
    // every frame comes out once, in order, and the end comes after the last.
    void boundedInOrderThenEnd()
    {
        constexpr int kFrames = 200;
        FrameQueue queue(3);
        int refused = 0;
        QScopedPointer<QThread> producer(QThread::create([&] {
            for (int i = 0; i < kFrames; ++i)
                refused += !queue.push(numbered(i));
            queue.close();
        }));
        producer->start();
        int largest = 0;
        for (int i = 0; i < kFrames; ++i) {
            largest = qMax(largest, queue.size());
            const std::unique_ptr<Frame> frame = queue.pop();
            QVERIFY(frame);
            QCOMPARE(frame->frame_number(), i);
        }
        QVERIFY(!queue.pop());
        QVERIFY(producer->wait(10000));
        QCOMPARE(refused, 0);
        QVERIFY(largest <= 3);
        QVERIFY(!queue.push(numbered(kFrames))); // closed: taken no more
    }

    // A stop wakes a consumer waiting on an empty queue and a producer waiting on a full
    // one, and frees the pictures still queued.
    void stopWakesBothSidesAndFreesFrames()
    {
        FrameQueue empty(1);
        bool popped = true;
        QScopedPointer<QThread> consumer(QThread::create([&] { popped = bool(empty.pop()); }));
        consumer->start();

        std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture(av_frame_alloc(),
                                                             [](AVFrame* f) { av_frame_free(&f); });
        picture->format = AV_PIX_FMT_GRAY8;
        picture->width = 16;
        picture->height = 16;
        QCOMPARE(av_frame_get_buffer(picture.get(), 0), 0);
        FrameQueue full(1);
        auto held = std::make_unique<Frame>();
        held->set_from_avframe(picture.get());
        QVERIFY(full.push(std::move(held)));
        QCOMPARE(av_buffer_get_ref_count(picture->buf[0]), 2);
        bool pushed = true;
        QScopedPointer<QThread> producer(QThread::create([&] { pushed = full.push(numbered(1)); }));
        producer->start();
        QVERIFY(!producer->wait(100)); // waits for room

        empty.stop();
        full.stop();
        QVERIFY(consumer->wait(10000));
        QVERIFY(producer->wait(10000));
        QVERIFY(!popped);
        QVERIFY(!pushed);
        QCOMPARE(av_buffer_get_ref_count(picture->buf[0]), 1);
        QVERIFY(!full.pop());
        QCOMPARE(full.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFrameQueue)
#include "tst_framequeue.moc"
