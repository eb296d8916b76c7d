#pragma once

#include <QtGlobal>

namespace quindrel {

// Undoes the system's marking of received bytes (termios PARMRK): "\377\377"
// is a received "\377", and "\377\0" before a byte marks a byte received
// with a parity or framing error, which becomes "?". A mark cut off by the
// end of one read is finished by the next.
class ParityMarks {
public:
    // Decodes `size` bytes in place; the number of bytes left.
    qint64 decode(char* data, qint64 size);

private:
    int m_seen = 0;  // bytes of a mark seen so far: none, "\377", "\377\0"
};

}  // namespace quindrel
