/*
 * Tracks in m_lent what a running job has borrowed and calls settle before any engine-side access
 * would overlap that loan. The converter's "fresh" flag goes to whichever party converts next, so
 * the scaler is set up exactly once after each decoder replacement.
 */
#include "decoderguard.h"

#include "groupdecoder.h"
#include "videodecoder.h"

DecoderGuard::DecoderGuard(std::function<void()> settle) : m_settle(std::move(settle)) {}

DecoderGuard::~DecoderGuard() = default;

void DecoderGuard::take_back(bool converter_only)
{
    // Converter access only waits for a job that borrowed the converter; a decode-only loan keeps
    // running while the engine converts.
    if (m_lent == Lent::Nothing || (converter_only && m_lent != Lent::DecoderAndConverter))
        return;
    m_settle();
    // A settle that leaves the loan out would hand the job's objects to a second thread.
    Q_ASSERT(m_lent == Lent::Nothing);
}

VideoDecoder* DecoderGuard::decoder()
{
    take_back(false);
    return m_decoder.get();
}

VideoDecoder* DecoderGuard::replace_decoder()
{
    take_back(false);
    m_decoder = std::make_unique<VideoDecoder>();
    // The new decoder may produce a different size or format, so the next conversion, here or in a
    // job, sets the scaler up again.
    m_converter_fresh = true;
    return m_decoder.get();
}

PictureConverter& DecoderGuard::converter()
{
    take_back(true);
    return m_converter;
}

const AVFrame* DecoderGuard::convert(const AVFrame* picture)
{
    take_back(true);
    const AVFrame* converted = m_converter.convert(picture, m_converter_fresh);
    m_converter_fresh = false;
    return converted;
}

DecoderGuard::Loan DecoderGuard::lend(bool converts, bool threaded)
{
    take_back(false);
    Loan loan;
    loan.decoder = m_decoder.get();
    if (threaded) {
        if (!m_group)
            m_group = std::make_unique<GroupDecoder>();
        loan.group = m_group.get();
    }
    if (converts) {
        loan.converter = &m_converter;
        // The job takes over the setup duty, and the flag is cleared so the engine's next own
        // conversion does not repeat it.
        loan.setup_first = m_converter_fresh;
        m_converter_fresh = false;
    }
    m_lent = converts ? Lent::DecoderAndConverter : Lent::Decoder;
    return loan;
}

void DecoderGuard::returned()
{
    m_lent = Lent::Nothing;
}
