#include "displaypicture.h"
#include "ffmpegptr.h"
#include "zrscaler.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>

namespace {

ff::FramePtr yuv_picture(int width, int height, uint8_t luma)
{
    ff::FramePtr f = ff::make_frame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 32) < 0)
        qFatal("no picture buffer");
    std::memset(f->data[0], luma, size_t(f->linesize[0]) * height);
    std::memset(f->data[1], 128, size_t(f->linesize[1]) * ((height + 1) / 2));
    std::memset(f->data[2], 128, size_t(f->linesize[2]) * ((height + 1) / 2));
    return f;
}

std::atomic<int> g_freed{0};
QThread* g_freed_on = nullptr;

void count_free(void*, uint8_t* data)
{
    ++g_freed;
    g_freed_on = QThread::currentThread();
    av_free(data);
}

// A BGRA buffer whose freeing is counted; the caller holds its one reference.
AVBufferRef* counted_buffer(int size)
{
    auto* data = static_cast<uint8_t*>(av_malloc(size_t(size)));
    std::memset(data, 0x40, size_t(size));
    return av_buffer_create(data, size_t(size), count_free, nullptr, 0);
}

class Receiver : public QObject
{
    Q_OBJECT
public slots:
    void take(DisplayPicture p)
    {
        if (keep)
            kept = p;
        ++taken;
    }

public:
    bool keep = false;
    DisplayPicture kept;
    std::atomic<int> taken{0};
};

class Sender : public QObject
{
    Q_OBJECT
signals:
    void picture(DisplayPicture p);
};

} // namespace

class TestDisplayPicture : public QObject
{
    Q_OBJECT

private slots:
    // A picture shown smaller keeps the decoded picture it came from, for snapshots and
    // zoom at full size, after its converter and the decoder's own frame are gone; one
    // at its own size keeps none.
    void resizedPictureKeepsItsSource()
    {
        auto scaler = std::make_unique<ZRScaler>();
        scaler->setup(64, 48, 32, 32, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        ff::FramePtr decoded = yuv_picture(64, 48, 40);
        const AVFrame* out = scaler->scale(decoded.get());
        QVERIFY(out);
        QCOMPARE(out->width, 32);
        const DisplayPicture picture = DisplayPicture::of_frame(out, decoded.get());
        const uint8_t* luma = decoded->data[0];
        decoded.reset();
        scaler.reset();
        QVERIFY(picture.has_pixels());
        QCOMPARE(QSize(picture.width(), picture.height()), QSize(32, 24));
        const AVFrame* source = picture.source();
        QVERIFY(source);
        QCOMPARE(QSize(source->width, source->height), QSize(64, 48));
        QCOMPARE(source->data[0], luma);
        QCOMPARE(int(source->data[0][64 * 10 + 5]), 40);

        ZRScaler same_size;
        same_size.setup(64, 48, 0, 0, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        ff::FramePtr other = yuv_picture(64, 48, 200);
        out = same_size.scale(other.get());
        QVERIFY(out);
        QVERIFY(!DisplayPicture::of_frame(out, other.get()).source());
        QVERIFY(!DisplayPicture::of_frame(out).source());
        QVERIFY(!DisplayPicture::of_frame(nullptr).has_pixels());
    }

    // The buffer goes once, with the last copy of the picture, on the thread that drops
    // it: with one receiver or two (which, handed a raw pointer to release, freed it
    // twice), kept by the receiver or not.
    void lastCopyFreesOnce_data()
    {
        QTest::addColumn<int>("receivers");
        QTest::addColumn<bool>("keep");
        QTest::newRow("one receiver, dropped") << 1 << false;
        QTest::newRow("one receiver, kept") << 1 << true;
        QTest::newRow("two receivers, kept") << 2 << true;
    }
    void lastCopyFreesOnce()
    {
        QFETCH(int, receivers);
        QFETCH(bool, keep);
        g_freed = 0;
        g_freed_on = nullptr;
        QThread thread;
        thread.start();
        Sender sender;
        std::vector<std::unique_ptr<Receiver>> taking;
        for (int i = 0; i < receivers; ++i) {
            taking.push_back(std::make_unique<Receiver>());
            taking.back()->keep = keep;
            taking.back()->moveToThread(&thread);
            connect(&sender, &Sender::picture, taking.back().get(), &Receiver::take, Qt::QueuedConnection);
        }
        {
            AVBufferRef* buf = counted_buffer(16 * 8 * 4);
            const DisplayPicture picture = DisplayPicture::of_buffer(buf->data, 16 * 4, 16, 8, buf);
            av_buffer_unref(&buf); // the producer's own reference is its business
            QCOMPARE(g_freed.load(), 0);
            emit sender.picture(picture);
        }
        for (auto& r : taking)
            QTRY_COMPARE(r->taken.load(), 1);
        QTRY_COMPARE(g_freed.load(), keep ? 0 : 1);
        for (auto& r : taking)
            QMetaObject::invokeMethod(
                r.get(), [&r] { r->kept = DisplayPicture(); }, Qt::BlockingQueuedConnection);
        QCOMPARE(g_freed.load(), 1);
        if (keep) // else the sender's copy may be the last, when the receiver was quicker
            QCOMPARE(g_freed_on, &thread);
        thread.quit();
        thread.wait();
    }

    // Raw pixels: in a producer's buffer they are referenced where they lie; without a
    // buffer they are copied, row by row without the padding, into the picture's own.
    void rawPixels()
    {
        const int w = 3, h = 2, linesize = w * 4 + 8;
        uint8_t rows[linesize * h];
        for (int i = 0; i < linesize * h; ++i)
            rows[i] = uint8_t(i);
        const DisplayPicture copy = DisplayPicture::copy_of(rows, linesize, w, h);
        std::memset(rows, 0, sizeof rows);
        QVERIFY(copy.has_pixels());
        QCOMPARE(copy.linesize(), w * 4);
        QCOMPARE(int(copy.data()[w * 4]), linesize); // the second row's first byte
        QCOMPARE(int(copy.data()[w * 4 * 2 - 1]), linesize + w * 4 - 1);

        QVERIFY(!DisplayPicture::of_buffer(rows, linesize, w, h, nullptr).has_pixels());
        QVERIFY(!DisplayPicture::copy_of(rows, w * 4 - 1, w, h).has_pixels());
        const DisplayPicture marker = DisplayPicture::of_size(-99, -99);
        QVERIFY(!marker.has_pixels());
        QCOMPARE(marker.width(), -99);

        AVBufferRef* buf = counted_buffer(64);
        const DisplayPicture held = DisplayPicture::of_buffer(buf->data + 4, 16, 2, 2, buf);
        QCOMPARE(held.data(), buf->data + 4);
        QCOMPARE(av_buffer_get_ref_count(buf), 2);
        av_buffer_unref(&buf);
    }
};

QTEST_MAIN(TestDisplayPicture)
#include "tst_displaypicture.moc"
