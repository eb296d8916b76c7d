/*
 * Gives screen readers an accessible interface for three custom widgets: an on/off indicator, the
 * receive log and the editable line field. Qt asks the factory with a class name and an object; a
 * match gets a new adapter around that widget. The adapters keep no state of their own: answers
 * are read from the widget at the time of the call, and a caret or selection change goes straight
 * back to it. The log's boundary queries meet in one helper that turns Qt's boundary kinds into
 * offset ranges, and only the range asked for is decoded.
 */
#include "window/accessibility.h"

#include "core/codepage.h"
#include "window/indicator.h"
#include "window/linefield.h"
#include "window/receivelog.h"

#include <QAccessibleWidget>

#include <algorithm>
#include <utility>

namespace quindrel {

namespace {

class IndicatorAccessible final : public QAccessibleWidget {
public:
    explicit IndicatorAccessible(Indicator* indicator)
        : QAccessibleWidget(indicator, QAccessible::Indicator) {}

    QString text(QAccessible::Text t) const override {
        const QString state = indicator()->isOn() ? QStringLiteral("on") : QStringLiteral("off");
        if (t == QAccessible::Value) return state;
        // The load's name, when it has one, before its state: "Lamp, on".
        if (t == QAccessible::Description) {
            const QString name = indicator()->accessibleDescription();
            return name.isEmpty() ? state : name + QStringLiteral(", ") + state;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Both flags are needed: without checkable, an indicator that is off would look like a
        // widget that has no on and off at all.
        s.checkable = true;
        s.checked = indicator()->isOn();
        return s;
    }

private:
    // The cast holds because the factory builds this adapter only for an object whose class name
    // has matched.
    Indicator* indicator() const { return static_cast<Indicator*>(widget()); }
};

class ReceiveLogAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReceiveLogAccessible(ReceiveLog* log)
        : QAccessibleWidget(log, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The text interface is the second base, so its address differs from that of the whole
        // object. The cast moves the pointer before it becomes a void*, from which Qt casts it
        // back.
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        s.editable = false;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        // The content is read through the text interface, a piece at a time.
        if (t == QAccessible::Value) return {};
        return QAccessibleWidget::text(t);
    }

    // Selections: the log has at most one.
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // Anchor and caret may stand in either order, while Qt wants the lower offset first:
        // anchor 9 with caret 4 gives 4 to 9. When they are equal nothing is selected and both
        // ends stay 0.
        if (index != 0 || log()->anchor() == log()->caret()) return;
        *start = int(std::min(log()->anchor(), log()->caret()));
        *end = int(std::max(log()->anchor(), log()->caret()));
    }
    int selectionCount() const override { return log()->anchor() == log()->caret() ? 0 : 1; }
    void addSelection(int start, int end) override { log()->select(start, end); }
    // Collapses the selection onto the caret, which selectionCount() then reports as none.
    void removeSelection(int) override { log()->select(log()->caret(), log()->caret()); }
    void setSelection(int, int start, int end) override { log()->select(start, end); }

    int cursorPosition() const override { return int(log()->caret()); }
    void setCursorPosition(int position) override { log()->select(position, position); }

    QString text(int start, int end) const override {
        const ReceiveLogModel& model = log()->model();
        // The end is clamped against the clamped start, so the length is never negative. With 100
        // characters, 90 to 250 becomes 90 to 100, and 50 to 20 becomes an empty piece at 50.
        start = std::clamp<int>(start, 0, int(model.size()));
        end = std::clamp<int>(end, start, int(model.size()));
        return fromCodePage(model.mid(start, end - start));
    }
    int characterCount() const override { return int(log()->size()); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                         int* end) const override {
        const auto [from, to] = boundaryAround(offset, boundary);
        *start = from;
        *end = to;
        return text(from, to);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                             int* end) const override {
        const auto [from, to] = boundaryAround(offset, boundary);
        // The previous piece ends where this one starts, so any offset inside it will do: for a
        // line from 10 to 20, the query is repeated at 9. A piece starting at 0 has nothing before
        // it.
        if (from <= 0) {
            *start = *end = 0;
            return {};
        }
        return textAtOffset(from - 1, boundary, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        const auto [from, to] = boundaryAround(offset, boundary);
        // Ends are exclusive, so the end of this piece is the first offset of the next. An empty
        // piece has to stop here, since asking again at its end would not move forward.
        if (to >= characterCount() || to == from) {
            *start = *end = characterCount();
            return {};
        }
        return textAtOffset(to, boundary, start, end);
    }

    QRect characterRect(int offset) const override {
        const QRect r = log()->characterRect(offset);
        // Tested before the mapping, which would otherwise give an empty rectangle a position on
        // the screen.
        if (r.isEmpty()) return {};
        return QRect(log()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return int(log()->offsetAtPoint(log()->viewport()->mapFromGlobal(point)));
    }
    // Only the start is brought into view; the end is ignored.
    void scrollToSubstring(int startIndex, int) override { log()->scrollToOffset(startIndex); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    ReceiveLog* log() const { return static_cast<ReceiveLog*>(widget()); }

    // The piece of text a boundary gives around an offset.
    std::pair<int, int> boundaryAround(int offset, QAccessible::TextBoundaryType boundary) const {
        using Boundary = ReceiveLogCaret::Boundary;
        Boundary piece = Boundary::All;
        switch (boundary) {
            case QAccessible::CharBoundary: piece = Boundary::Character; break;
            case QAccessible::WordBoundary: piece = Boundary::Word; break;
            case QAccessible::LineBoundary: piece = Boundary::Line; break;
            // A sentence is read as its paragraph.
            case QAccessible::SentenceBoundary:
            case QAccessible::ParagraphBoundary: piece = Boundary::Paragraph; break;
            case QAccessible::NoBoundary: piece = Boundary::All; break;
            // Any other boundary kind gives an empty range at the nearest valid offset: with 100
            // characters, offset 250 gives 100 to 100.
            default: {
                const int at = std::clamp(offset, 0, characterCount());
                return {at, at};
            }
        }
        const auto [from, to] = log()->caretAndSelection().around(offset, piece);
        return {int(from), int(to)};
    }
};

// A line field: Qt on Linux names an editable combo box after its text and
// leaves the label to a relation; the field is named by its label here, and
// its text is its value.
class FieldAccessible final : public QAccessibleWidget {
public:
    explicit FieldAccessible(LineField* field) : QAccessibleWidget(field, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return field()->currentText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        return s;
    }

private:
    LineField* field() const { return static_cast<LineField*>(widget()); }
};

// Asked for each class of an object from the most derived up; every class
// but these is Qt's to describe.
QAccessibleInterface* accessibleFor(const QString& className, QObject* object) {
    // Compared with the name Qt's meta-object reports, namespace included. Renaming the class or
    // moving it to another namespace must change this string too, or the widget silently falls
    // back to Qt's own description.
    if (className == QLatin1String("quindrel::LineField"))
        return new FieldAccessible(static_cast<LineField*>(object));
    if (className == QLatin1String("quindrel::Indicator"))
        return new IndicatorAccessible(static_cast<Indicator*>(object));
    if (className == QLatin1String("quindrel::ReceiveLog"))
        return new ReceiveLogAccessible(static_cast<ReceiveLog*>(object));
    return nullptr;
}

}  // namespace

// Qt ignores a factory function it already holds, which is why repeated calls have no effect.
void installAccessibility() { QAccessible::installFactory(accessibleFor); }

}  // namespace quindrel
