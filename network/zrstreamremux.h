#pragma once

// Copies the streams of one media input (a file of raw stream data, or anything
// FFmpeg can probe) into a new container without re-encoding, with evenly spaced
// time stamps from a frame rate. The output is written to a temporary file that is
// renamed to the final name only on success. Runs on the caller's thread; no state
// between calls.

#include <QObject>
#include <QString>

class ZRStreamRemux : public QObject
{
public:
    ZRStreamRemux();
    ~ZRStreamRemux() override;

    // 0 on success: the output is at the final name (blanks replaced by "_"; the
    // name really written is given in written_path) and the input file is gone.
    // -15 .. -21: the error-table codes of the step that failed; 1: any other
    // failure, with the input kept.
    int remux(const QString& input, const QString& temporary_output, const QString& final_output, double fps,
              QString* written_path = nullptr);
};
