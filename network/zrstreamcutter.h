#pragma once

// Cuts the body of a recorder stream reply into parts: a boundary, header lines, an
// empty line, then exactly Content-Length body bytes. Bytes arrive in chunks cut
// anywhere; the state carries over between chunks. Header values persist from part
// to part until sent again. Pure byte work, no threads: one owner feeds it.

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <string>

class ZRStreamCutter
{
public:
    enum Slot
    {
        ContentLength,
        ContentType,
        ZrTextoverlay,
        ZrDrawoverlay,
        Timestamp,
        Frametag,
        Framesize,
        Fps,
        Keyframe,
        Objdetected,
        Datetime,
        SlotCount
    };

    // Bounds on what a recorder, or anything answering in its place, can make us
    // hold: a part larger than kMaxPartBytes ends the stream as an error (a 4K key
    // frame is a few megabytes); a header line is kept up to kMaxHeaderLine
    // characters and ignored beyond (the body of a part without Content-Length is
    // read as header text, so long binary lines are normal there).
    static constexpr long long kMaxPartBytes = 64LL * 1024 * 1024;
    static constexpr int kMaxHeaderLine = 16 * 1024;

    enum class Result
    {
        Ok,
        Stopped,
        PartTooLarge
    };

    // Told about the parts as they are cut.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // A complete part: its bytes begin with the line feed that ended the header
        // section, followed by the Content-Length body bytes. Returns false to stop
        // cutting (the rest of the chunk is dropped).
        virtual bool part(const uint8_t* data, int size) = 0;
        // The header section ended and size bytes (line feed included) follow.
        virtual void body_starts(int size) { Q_UNUSED(size) }
        // The buffer for a part of size bytes could not be had: the part is skipped.
        virtual void part_dropped(int size) { Q_UNUSED(size) }
    };

    ZRStreamCutter();
    ~ZRStreamCutter();
    ZRStreamCutter(const ZRStreamCutter&) = delete;
    ZRStreamCutter& operator=(const ZRStreamCutter&) = delete;

    Result feed(const char* data, size_t size, Listener& listener);

    // Start of a request: everything but the Content-Type, which carries over to
    // the first part of the new reply. With keep_content_type false (a pause
    // reset) the Content-Type goes too.
    void reset(bool keep_content_type = true);
    // Frees the part buffer; the next part allocates it again.
    void release_buffer();

    const QString& slot(Slot s) const { return m_slots[s]; }
    void set_slot(Slot s, const QString& value) { m_slots[s] = value; }
    void clear_slot(Slot s) { m_slots[s].clear(); }
    // Content-Length + 1 (the line feed kept before the body), 0 while none is known.
    int part_size() const { return m_part_size; }
    size_t buffer_capacity() const { return m_capacity; }
    // The Content-Length that ended the stream with PartTooLarge.
    long long refused_length() const { return m_refused_length; }

    // Header name to slot, exact case; -1 for any other name.
    static int slot_of(const QString& name);

private:
    enum State
    {
        Boundary,
        Headers,
        Body
    };

    bool parse_header_line();
    bool begin_body();

    State m_state = Boundary;
    int m_match = 0;
    std::string m_line;
    bool m_line_overflow = false;
    QString m_slots[SlotCount];
    int m_part_size = 0;
    uint8_t* m_buffer = nullptr;
    size_t m_capacity = 0;
    int m_fill = 0;
    long long m_refused_length = 0;
};
