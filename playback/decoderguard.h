#pragma once

// The playback engine's decoder, picture converter and group decoder, which a job on
// the engine's decoding thread borrows while it runs: the decoder always, the converter
// when the job converts, the group decoder when it decodes a group with frame threads. The engine's thread
// reaches them only through this guard, which first has the job that holds what is asked for settled (stopped
// at its next picture, waited for, its outcome taken in), so a new use cannot race the worker by forgetting
// to. Used from the engine's thread only; the job sees nothing but its loan.

#include "pictureconverter.h"

#include <functional>
#include <memory>

struct AVFrame;
class GroupDecoder;
class VideoDecoder;

class DecoderGuard
{
public:
    // `settle` ends the running job and calls returned() once it has; the guard calls
    // it only while something is lent.
    explicit DecoderGuard(std::function<void()> settle);
    ~DecoderGuard();
    DecoderGuard(const DecoderGuard&) = delete;
    DecoderGuard& operator=(const DecoderGuard&) = delete;

    // Whether there is a decoder: the engine's own knowledge, asked without waiting
    // for the job that may be using it.
    bool has_decoder() const { return m_decoder != nullptr; }
    // The decoder, once no job holds it; null when there is none.
    VideoDecoder* decoder();
    // A new decoder in place of the current one; its first picture sets the converter's
    // scaler up again.
    VideoDecoder* replace_decoder();
    // The converter, once no job holds it. A job that only decodes goes on meanwhile.
    PictureConverter& converter();
    // A decoded picture in BGRA at the display's size, by the converter once no job
    // holds it; null when it cannot be converted. Valid until the next conversion.
    const AVFrame* convert(const AVFrame* picture);

    // What a job about to start borrows, until returned(): the decoder, the converter
    // (null unless `converts`) with whether it sets its scaler up first, and the group
    // decoder (null unless `threaded`), made at its first loan.
    struct Loan
    {
        VideoDecoder* decoder = nullptr;
        PictureConverter* converter = nullptr;
        GroupDecoder* group = nullptr;
        bool setup_first = false;
    };
    Loan lend(bool converts, bool threaded = false);
    // The settled job has given back what it borrowed.
    void returned();

private:
    // Settles the job when it holds the converter too (or only the decoder is asked).
    void take_back(bool converter_only);

    std::function<void()> m_settle;
    std::unique_ptr<VideoDecoder> m_decoder;
    PictureConverter m_converter;
    std::unique_ptr<GroupDecoder> m_group;
    bool m_converter_fresh = true; // the next conversion sets the scaler up again
    enum class Lent
    {
        Nothing,
        Decoder,
        DecoderAndConverter,
    } m_lent = Lent::Nothing;
};
