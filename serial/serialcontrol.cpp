/*
 * Opens a numbered port, passes text and bytes through it, and closes it in timed steps that let
 * what is on its way, and a last word, leave the line. Both ways of opening end in openDevice,
 * which turns the device's outcome into an error code and a cause. A close lives in one Closing
 * record: beginClose makes it, carryClose moves it from step to step, and endClose takes it away
 * and closes the device. Between looks a timer carries the close on; finishClose instead blocks
 * until it is over, and runs before any new opening or close.
 */
#include "serial/serialcontrol.h"

#include "core/codepage.h"
#include "serial/portpath.h"
#include "serial/sendloadframe.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <limits>
#include <utility>

namespace quindrel {

// An empty resolver means portDevicePath.
SerialControl::SerialControl(std::unique_ptr<SerialDevice> device, PathResolver resolver)
    : m_device(std::move(device)),
      m_resolve(resolver ? std::move(resolver) : PathResolver(&portDevicePath)) {
    // Single shot, because carryClose starts it again after each look that leaves the close
    // unfinished.
    m_closeStep.setSingleShot(true);
    QObject::connect(&m_closeStep, &QTimer::timeout, &m_closeStep, [this] { carryClose(false); });
}

namespace {

// Start, data, parity and stop bits of a character, in half bits (one and a
// half stop bits are three).
qint64 halfBits(const LineConfig& line) {
    const int stop = line.stopBits == StopBits::One          ? 2
                     : line.stopBits == StopBits::OneAndHalf ? 3
                                                             : 4;
    // Half bits keep the sum whole with one and a half stop bits. Eight data bits, no parity and
    // one stop bit give 2 * 9 + 2 = 20; five data bits with one and a half stop bits give 2 * 6 +
    // 3 = 15.
    return 2 * (1 + line.dataBits + (line.parity == Parity::None ? 0 : 1)) + stop;
}

// A half bit lasts 500 / baud ms, so 20 half bits at 9600 baud take about 1.04 ms, or 960
// characters a second. A rate of zero or less counts as 1 to keep the division valid.
double characterMs(const LineConfig& line) {
    return double(halfBits(line)) * 500.0 / std::max<qint32>(1, line.baudRate);
}

}  // namespace

double charactersPerSecond(const LineConfig& line) { return 1000.0 / characterMs(line); }

// The base bound plus the time the last word needs on the line, rounded up: 5 bytes at 9600 baud
// and 20 half bits take 5.2 ms and add 6. The addition is capped at CloseBoundMs, so the whole is
// at most twice that, however slow the line.
int closeBoundMs(const LineConfig& line, qint64 lastWordBytes) {
    const double ms = characterMs(line) * double(std::max<qint64>(0, lastWordBytes));
    return CloseBoundMs + int(std::min(ms, double(CloseBoundMs)) + 0.999);
}

// Tested in the order things go wrong, so that the first cause is told and not what followed from
// it. Empty when nothing failed.
QString CloseOutcome::why() const {
    if (gone) return QStringLiteral("the device went away");
    const QString seconds = QString::number(CloseBoundMs / 1000);
    if (!whole) return QStringLiteral("the line did not take it within %1 s").arg(seconds);
    if (!drained) return QStringLiteral("it did not leave the line within %1 s").arg(seconds);
    return {};
}

// The state of one close. It exists from beginClose until endClose moves it out, so a set
// m_closing means that a close is under way.
struct SerialControl::Closing {
    // Quiet comes only after a write was cut midway and leads to Writing; Writing leads to
    // Draining. A close without a last word goes straight to Draining.
    enum class Step { Quiet, Writing, Draining };
    // Kept for the whole close, since a cut during Writing means writing it a second time.
    QByteArray lastWord;
    std::function<void(const CloseOutcome&)> done;
    std::function<void()> afterWord;
    QDeadlineTimer deadline;
    // Until then what is on its way may still go out whole.
    QDeadlineTimer keep;
    // Started again for as long as bytes are still going out.
    QDeadlineTimer quiet;
    Step step = Step::Draining;
    // Limits a close to one cut; without it the Writing step would cut again at every look after
    // the keep.
    bool didCut = false;
    // The last word is in the device, not discarded since.
    bool wordWritten = false;
    CloseOutcome outcome;
};

// The bytes the line carries in WaitBoundSeconds; the 2 turns bits into half bits, so 9600 baud
// with 20 half bits a character gives 960 for each second. At least one load frame is allowed, so
// that on a very slow line a frame still fits an empty queue.
qint64 waitBoundBytes(const LineConfig& line) {
    const qint64 bytes =
        WaitBoundSeconds * 2 * qint64(std::max<qint32>(1, line.baudRate)) / halfBits(line);
    return std::max<qint64>(LoadFrameBytes, bytes);
}

SerialControl::~SerialControl() {
    // A close under way ends first, so its callbacks run while the members they may use still
    // exist.
    finishClose();
    (void)setPortOpen(false);
}

// Only the number is stored; the device it names is looked up at the next opening.
CommError SerialControl::setCommPort(int port) {
    if (lineOpen()) return CommError::AlreadyOpen;
    if (port < 1 || port > MaxPort) return CommError::InvalidValue;
    m_commPort = port;
    return CommError::None;
}

// Stored unparsed, so a bad text is refused by setPortOpen and not here. An open line keeps the
// settings it was opened with.
CommError SerialControl::setSettings(const QString& text) {
    m_settings = text;
    return CommError::None;
}

bool SerialControl::PortOpen() const { return lineOpen(); }

CommError SerialControl::setPortOpen(bool open) {
    if (!open) {
        if (!lineOpen()) return CommError::NotOpen;
        // Blocks until the output has left the line or the keep is over, as there is no last word
        // to wait for.
        beginClose({});
        finishClose();
        return CommError::None;
    }
    // A close under way still has the device open, and the test below would then answer
    // AlreadyOpen.
    finishClose();
    if (m_device->isOpen()) return CommError::AlreadyOpen;
    const auto line = parseSettingsText(m_settings);
    if (!line) {
        m_openFailure = QStringLiteral("the line settings are refused: \"%1\"").arg(m_settings);
        return CommError::SettingsRefused;
    }
    return openDevice(m_resolve(m_commPort), *line);
}

CommError SerialControl::reopen(const DeviceIdentity& device, const LineConfig& line) {
    finishClose();
    if (m_device->isOpen()) return CommError::AlreadyOpen;
    const DeviceWhereabouts where = m_device->whereIs(device);
    if (where.kind != DeviceWhereabouts::Kind::Here) {
        m_openFailure = where.why;
        return CommError::NoDevice;
    }
    if (const CommError e = openDevice(where.path, line); e != CommError::None) return e;
    // Another device may have taken the path between the look and the open.
    const DeviceIdentity opened = m_device->identity();
    if (!opened.isSameAs(device) || !(opened.node == where.node)) {
        // Closed directly, without the steps of beginClose, as nothing has been written to it. The
        // cause is set afterwards because the successful open cleared it.
        m_device->close();
        m_openFailure = QStringLiteral("another device is at %1 now").arg(where.path);
        return CommError::NoDevice;
    }
    return CommError::None;
}

// Starts a close and takes the first look at once. The close can already be over, and done called,
// before this returns; otherwise the timer carries it on.
void SerialControl::beginClose(const QByteArray& lastWord,
                               std::function<void(const CloseOutcome&)> done,
                               std::function<void()> afterWord) {
    // One close at a time: an earlier one is run to its end, callbacks included, before its record
    // is replaced.
    finishClose();
    auto closing = std::make_unique<Closing>();
    closing->lastWord = lastWord;
    closing->done = std::move(done);
    closing->afterWord = std::move(afterWord);
    closing->outcome.lastWord = !lastWord.isEmpty();
    // Without a last word there is nothing to wait for past the keep.
    closing->deadline = QDeadlineTimer(
        lastWord.isEmpty() ? CloseKeepMs : closeBoundMs(m_openLine, lastWord.size()));
    closing->keep = QDeadlineTimer(CloseKeepMs);
    m_closing = std::move(closing);
    // Even with the device gone the close goes through endClose, so both callbacks are still
    // called.
    if (!m_device->isOpen()) {
        m_closing->outcome.gone = true;
        return endClose();
    }
    // Anything waiting here means the system took no more: the line is
    // behind. So is a system that holds more than goes out by the keep.
    const qint64 waiting = m_device->unhandedBytes();
    const qint64 held = m_device->bytesToWrite() - waiting;
    // What the line can send within the keep: at 960 characters a second, 960 bytes for each
    // second of it.
    const auto keepBytes = qint64(charactersPerSecond(m_openLine) * CloseKeepMs / 1000);
    // Both counts are taken before this drop, so they tell how far behind the line was when the
    // close was asked for.
    m_closing->outcome.unsent.dropped = m_device->dropUnsent();
    if (waiting > 0 || held > keepBytes)
        cutOutput();
    else if (!lastWord.isEmpty())
        writeLastWord();
    else
        m_device->startDrain();
    carryClose(false);
}

// Discards what the device still has and picks the next step. After a write broken off midway the
// line is left quiet for a while, so that the last word does not run straight on from half a
// message; if none was broken off, the word goes out at once.
void SerialControl::cutOutput() {
    Closing& c = *m_closing;
    c.didCut = true;
    discardOutput(c);
    if (c.lastWord.isEmpty()) {
        c.step = Closing::Step::Draining;
        m_device->startDrain();
    } else if (c.outcome.cut) {
        c.step = Closing::Step::Quiet;
        c.quiet = QDeadlineTimer(platform::CutQuietMs);
    } else {
        writeLastWord();
    }
}

void SerialControl::writeLastWord() {
    Closing& c = *m_closing;
    c.step = Closing::Step::Writing;
    // Tells a later discard that the newest write is the close's own.
    c.wordWritten = true;
    // A device that refuses it has gone; the next step sees that.
    ignoreFailure(m_device->write(c.lastWord));
}

// Adds what the device threw away to the outcome's account, leaving out the close's own last word,
// which the caller did not write through the port.
void SerialControl::discardOutput(Closing& c) {
    SerialDevice::Discarded discarded = m_device->discardOutput();
    if (discarded.started) c.outcome.cut = true;
    Unsent& now = discarded.unsent;
    // The close's own word is none of what the port had taken. Written
    // last, it had not started, or was cut on its way, or had all gone to
    // the system, which held it last.
    if (std::exchange(c.wordWritten, false)) {
        // Writes are dropped from the queue in order, so the word, written last, is the last
        // entry.
        if (!now.dropped.isEmpty()) {
            now.dropped.removeLast();
        } else {
            // How much of the word the system had. With a word of 5 bytes, 2 of them cut off and
            // 10 held, 3 were handed over and 7 held bytes belong to earlier writes. The count
            // stops at zero because part of the word may already have left the line.
            qint64 handed = c.lastWord.size();
            if (!now.cut.isEmpty()) handed -= std::exchange(now.cutBytes, 0);
            now.cut.clear();
            now.heldBytes = std::max<qint64>(0, now.heldBytes - handed);
        }
    }
    // A close can discard twice, in cutOutput and again in endClose, so the amounts add up, and an
    // earlier cut stays unless a new one takes its place.
    Unsent& kept = c.outcome.unsent;
    kept.heldBytes += now.heldBytes;
    if (!now.cut.isEmpty()) {
        kept.cut = now.cut;
        kept.cutBytes = now.cutBytes;
    }
    kept.dropped += now.dropped;
}

void SerialControl::wordDone() {
    // Emptied before the call, so the callback runs once although both the Writing step and
    // endClose come here.
    if (const auto afterWord = std::exchange(m_closing->afterWord, {})) afterWord();
}

// Moves the close on as far as it will go. When a step has to wait, the timer is started and the
// call returns; with toTheEnd it sleeps here and looks again until the close is over. A continue
// means the step has changed or the waiting is already done, so the next look follows at once.
void SerialControl::carryClose(bool toTheEnd) {
    using Step = Closing::Step;
    while (m_closing) {
        Closing& c = *m_closing;
        if (!m_device->isOpen()) {
            c.outcome.gone = true;
            return endClose();
        }
        int next = 2;  // ms until the next look
        switch (c.step) {
            case Step::Quiet:
                // Quiet from when nothing goes out any more.
                if (m_device->bytesToWrite() > 0) c.quiet = QDeadlineTimer(platform::CutQuietMs);
                // The deadline ends the close even if the last word was not written yet.
                if (c.deadline.hasExpired()) return endClose();
                if (c.quiet.hasExpired()) {
                    writeLastWord();
                    continue;
                }
                next = int(c.quiet.remainingTime());
                break;
            case Step::Writing:
                // Nothing left unhanded means the system has the whole word, though it may not
                // have left the line.
                if (m_device->unhandedBytes() == 0) {
                    c.outcome.whole = true;
                    c.step = Step::Draining;
                    // The step is set before the call and c is not used after it, so the callback
                    // finds the close already draining and may even end it.
                    wordDone();
                    m_device->startDrain();
                    continue;
                }
                if (!c.didCut && c.keep.hasExpired()) {
                    // The line took what was on its way, but not the word.
                    cutOutput();
                    continue;
                }
                if (c.deadline.hasExpired()) return endClose();
                if (toTheEnd) {
                    // A blocking close does not return to the event loop, so the device is told to
                    // write on here, for at most 10 ms at a time and not past the deadline.
                    m_device->writeOn(int(std::min<qint64>(next * 5, c.deadline.remainingTime())));
                    continue;
                }
                break;
            case Step::Draining:
                switch (m_device->drainState()) {
                    case SerialDevice::Drain::Done: c.outcome.drained = true; return endClose();
                    // drained stays unset, so endClose discards what is left.
                    case SerialDevice::Drain::Failed: return endClose();
                    case SerialDevice::Drain::Going: break;
                }
                if (c.deadline.hasExpired()) return endClose();
                next = 1;
                break;
        }
        if (!toTheEnd) {
            m_closeStep.start(std::max(1, next));
            return;
        }
        QThread::msleep(ulong(std::max(1, next)));
    }
}

void SerialControl::endClose() {
    m_closeStep.stop();
    // Called here too, so a caller waiting for the word to be dealt with hears of it even when it
    // was not written.
    wordDone();
    // Moved out before done is called, so that done may open the port or begin another close.
    const std::unique_ptr<Closing> c = std::move(m_closing);
    if (m_device->isOpen()) {
        // What did not leave would hold the system's close for its own,
        // longer, wait.
        if (!c->outcome.drained) discardOutput(*c);
        m_device->close();
    }
    // Comes last, when the device is already closed and the outcome includes the final discard.
    if (c->done) c->done(c->outcome);
}

// Returns at once when no close is under way; otherwise it blocks this thread, with the close's
// deadline as its bound.
void SerialControl::finishClose() { carryClose(true); }

CommError SerialControl::openDevice(const QString& path, const LineConfig& line) {
    const OpenOutcome outcome = m_device->open(path, line);
    m_openFailure = outcome == OpenOutcome::Opened ? QString() : m_device->openFailureCause();
    // A device that says no more than its outcome.
    const auto cause = [this](const char* words) {
        // The device's own cause, when it gives one, is kept over these general words.
        if (m_openFailure.isEmpty()) m_openFailure = QString::fromLatin1(words);
    };
    switch (outcome) {
        case OpenOutcome::Opened:
            m_lastPath = m_device->identity().isValid() ? m_device->identity().path : path;
            // The settings actually in use; the close's times and the wait bound are worked out
            // from them, not from m_settings.
            m_openLine = line;
            return CommError::None;
        case OpenOutcome::NoDevice: cause("missing"); return CommError::NoDevice;
        case OpenOutcome::Busy:
            cause("in use by another program");
            return CommError::DeviceUnavailable;
        case OpenOutcome::SettingsRefused:
            cause("the line settings are refused");
            return CommError::SettingsRefused;
        case OpenOutcome::Failed: break;
    }
    cause("the device failed");
    return CommError::DeviceError;
}

CommError SerialControl::Output(const QString& text) {
    if (!lineOpen()) return CommError::PortClosed;
    return m_device->write(toCodePage(text));
}

qint64 SerialControl::waitBound() const { return lineOpen() ? waitBoundBytes(m_openLine) : 0; }

bool SerialControl::fits(qint64 bytes) const {
    // A closed port counts as having room, and Output then answers PortClosed.
    if (!lineOpen()) return true;
    return m_device->bytesToWrite() + bytes <= waitBound();
}

QList<QByteArray> SerialControl::dropUnsent() {
    return lineOpen() ? m_device->dropUnsent() : QList<QByteArray>();
}

// Takes one byte a call and gives it as text, or an empty string when there is none. The system is
// asked for more only once the device's own buffer is empty.
QString SerialControl::Input() {
    if (!lineOpen()) return {};
    if (m_device->bytesAvailable() == 0) m_device->pull();
    char byte = 0;
    if (m_device->read(&byte, 1) != 1) return {};
    return fromCodePage(QByteArrayView(&byte, 1));
}

qint64 SerialControl::takeWaiting(QByteArray& into, qint64 maxBytes) {
    if (!lineOpen()) return 0;
    m_device->pullAtPoll();
    const qint64 waiting = std::min(maxBytes, m_device->bytesAvailable());
    if (waiting <= 0) return 0;
    const qsizetype at = into.size();
    // Grown first so the device reads straight into place behind what is there, then cut back to
    // what came: 10 bytes with 6 waiting and 4 read end as 14. A failed read counts as none.
    into.resize(at + waiting);
    const qint64 got = m_device->read(into.data() + at, waiting);
    into.resize(at + std::max<qint64>(0, got));
    return std::max<qint64>(0, got);
}

int SerialControl::InBufferCount() {
    if (!lineOpen()) return 0;
    qint64 waiting = m_device->bytesAvailable();
    if (waiting == 0) {
        // What the system has received waits too.
        m_device->pull();
        // The pull can find the device gone and close it.
        if (!m_device->isOpen()) return 0;
        waiting = m_device->bytesAvailable();
    }
    // Capped, so a count too large for an int does not turn negative.
    return static_cast<int>(std::min<qint64>(waiting, std::numeric_limits<int>::max()));
}

}  // namespace quindrel
