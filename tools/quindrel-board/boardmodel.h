#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>

namespace quindrel::board {

// What the simulated board makes of the bytes it receives.
//
// A load frame is "T" and four upper-case hexadecimal digits: port byte B,
// then port byte D. Frames may stand back to back. A "T" starts a frame only
// where no text is pending: at the start, after a frame, or after the line
// was quiet. Everything else is text; text is answered, once the line has
// gone quiet, by sending it back followed by CR LF. Text that starts with
// "T" but is no frame (cut short, lower-case digits, a stray "T") is also
// reported as a malformed frame.
class BoardModel {
public:
    struct Event {
        enum Kind { Frame, Malformed, Text } kind;
        QByteArray bytes;  // the frame, the malformed frame or the text
    };

    // Takes received bytes; returns what they completed.
    QList<Event> receive(QByteArrayView bytes);
    // The line has been quiet: pending text is complete.
    QList<Event> quiet();

    // Outputs B0..B7 then D0..D7, true for on.
    [[nodiscard]] const std::array<bool, 16>& outputs() const { return m_outputs; }
    [[nodiscard]] int frameCount() const { return m_frames; }
    // "B0..B7 00000100  D0..D7 00000000", B0 first.
    [[nodiscard]] QString row() const;
    // What the board sends back for a text.
    [[nodiscard]] static QByteArray answerTo(const QByteArray& text) { return text + "\r\n"; }

private:
    QList<Event> scan(bool lineQuiet);

    QByteArray m_buffer;
    QByteArray m_text;
    std::array<bool, 16> m_outputs{};
    int m_frames = 0;
};

}  // namespace quindrel::board
