/*
 * Strips marks with a state machine that lives on between calls, so one object must see one
 * stream's reads in order.
 */
#include "serial/paritymarks.h"

namespace quindrel {

// Each byte read writes at most one, so out never passes in and no unread byte is overwritten.
qint64 ParityMarks::decode(char* data, qint64 size) {
    qint64 out = 0;
    for (qint64 in = 0; in < size; ++in) {
        const char c = data[in];
        switch (m_seen) {
            case 0:
                if (c == '\377')
                    m_seen = 1;
                else
                    data[out++] = c;
                break;
            case 1:
                if (c == '\0') {
                    m_seen = 2;
                } else {
                    // "\377\377" is the byte itself; a lone "\377" (which the
                    // system does not send) is dropped.
                    data[out++] = c;
                    m_seen = 0;
                }
                break;
            default:
                // Whatever c holds is discarded: "a\377\0x" becomes "a?", returning 2.
                data[out++] = '?';
                m_seen = 0;
                break;
        }
    }
    return out;
}

}  // namespace quindrel
