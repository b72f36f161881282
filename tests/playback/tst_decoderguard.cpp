#include "decoderguard.h"
#include "videodecoder.h"

#include "ffmpegptr.h"

#include <QTest>

#include <cstring>

namespace {

ff::FramePtr small_picture()
{
    ff::FramePtr f = ff::make_frame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 16;
    f->height = 16;
    if (av_frame_get_buffer(f.get(), 32) < 0)
        qFatal("no picture buffer");
    for (int plane = 0; plane < 3; ++plane)
        std::memset(f->data[plane], 128, size_t(f->linesize[plane]) * (plane ? 8 : 16));
    return f;
}

} // namespace

// The guard hands the decoder and the converter to the engine's thread only after the
// job that borrowed them was settled, and settles nothing it has not lent.
class TestDecoderGuard : public QObject
{
    Q_OBJECT

    enum Access
    {
        Decoder,
        Replace,
        Converter,
        Convert,
        Lend,
    };

private slots:
    void settlesWhatIsLent_data()
    {
        QTest::addColumn<int>("lent"); // 0: nothing, 1: a decoding job, 2: a converting job
        QTest::addColumn<int>("access");
        QTest::addColumn<bool>("settles");
        QTest::addColumn<bool>("lent_after"); // a job still holds the decoder
        const char* names[] = {"decoder", "replace", "converter", "convert", "lend"};
        for (int access = Decoder; access <= Lend; ++access) {
            const bool converter_only = access == Converter || access == Convert;
            const bool lends = access == Lend;
            QTest::addRow("nothing lent, %s", names[access]) << 0 << access << false << lends;
            QTest::addRow("decoding job, %s", names[access])
                << 1 << access << !converter_only << (converter_only || lends);
            QTest::addRow("converting job, %s", names[access]) << 2 << access << true << lends;
        }
    }
    void settlesWhatIsLent()
    {
        QFETCH(int, lent);
        QFETCH(int, access);
        QFETCH(bool, settles);
        QFETCH(bool, lent_after);
        int settled = 0;
        DecoderGuard* self = nullptr;
        DecoderGuard guard([&] {
            ++settled;
            self->returned();
        });
        self = &guard;
        guard.replace_decoder();
        if (lent > 0)
            guard.lend(lent == 2);
        switch (access) {
        case Decoder:
            QVERIFY(guard.decoder());
            break;
        case Replace:
            QVERIFY(guard.replace_decoder());
            break;
        case Converter:
            guard.converter().set_flags(4);
            break;
        case Convert:
            QVERIFY(guard.convert(small_picture().get()));
            break;
        case Lend:
            QVERIFY(guard.lend(false).decoder);
            break;
        }
        QCOMPARE(settled, settles ? 1 : 0);
        // What is still lent is taken back at the next use of the decoder, and only then.
        guard.decoder();
        guard.decoder();
        QCOMPARE(settled, int(settles) + int(lent_after));
    }

    // The first picture after a new decoder sets the converter's scaler up again,
    // whichever side converts it; only once.
    void newDecoderSetsTheScalerUpOnce()
    {
        DecoderGuard guard([] {});
        guard.replace_decoder();
        QVERIFY(!guard.lend(false).setup_first); // a decoding job converts nothing
        guard.returned();
        QVERIFY(guard.lend(true).setup_first);
        guard.returned();
        QVERIFY(!guard.lend(true).setup_first);
        guard.returned();
        guard.replace_decoder();
        QVERIFY(guard.convert(small_picture().get()));
        const DecoderGuard::Loan loan = guard.lend(true);
        QVERIFY(!loan.setup_first);
        QVERIFY(loan.converter);
        guard.returned();
        QVERIFY(!guard.lend(false).converter);
    }
};

QTEST_MAIN(TestDecoderGuard)
#include "tst_decoderguard.moc"
