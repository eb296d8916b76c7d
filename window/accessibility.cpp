#include "window/accessibility.h"

#include "core/codepage.h"
#include "window/indicator.h"
#include "window/receivelog.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QScrollBar>

#include <algorithm>

namespace quindrel {

namespace {

class IndicatorAccessible final : public QAccessibleWidget {
public:
    explicit IndicatorAccessible(Indicator* indicator)
        : QAccessibleWidget(indicator, QAccessible::Indicator) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description || t == QAccessible::Value)
            return indicator()->isOn() ? QStringLiteral("on") : QStringLiteral("off");
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = indicator()->isOn();
        return s;
    }

private:
    Indicator* indicator() const { return static_cast<Indicator*>(widget()); }
};

class ReceiveLogAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReceiveLogAccessible(ReceiveLog* log)
        : QAccessibleWidget(log, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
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
        if (index != 0 || log()->anchor() == log()->caret()) return;
        *start = int(std::min(log()->anchor(), log()->caret()));
        *end = int(std::max(log()->anchor(), log()->caret()));
    }
    int selectionCount() const override { return log()->anchor() == log()->caret() ? 0 : 1; }
    void addSelection(int start, int end) override { log()->select(start, end); }
    void removeSelection(int) override { log()->select(log()->caret(), log()->caret()); }
    void setSelection(int, int start, int end) override { log()->select(start, end); }

    int cursorPosition() const override { return int(log()->caret()); }
    void setCursorPosition(int position) override { log()->select(position, position); }

    QString text(int start, int end) const override {
        const QByteArray& bytes = log()->model().bytes();
        start = std::clamp<int>(start, 0, int(bytes.size()));
        end = std::clamp<int>(end, start, int(bytes.size()));
        return fromCodePage(QByteArray::fromRawData(bytes.constData() + start, end - start));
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
        if (from <= 0) {
            *start = *end = 0;
            return {};
        }
        return textAtOffset(from - 1, boundary, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        const auto [from, to] = boundaryAround(offset, boundary);
        if (to >= characterCount() || to == from) {
            *start = *end = characterCount();
            return {};
        }
        return textAtOffset(to, boundary, start, end);
    }

    QRect characterRect(int offset) const override {
        const QRect r = log()->characterRect(offset);
        if (r.isEmpty()) return {};
        return QRect(log()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return int(log()->offsetAtPoint(log()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int startIndex, int) override { log()->scrollToOffset(startIndex); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    ReceiveLog* log() const { return static_cast<ReceiveLog*>(widget()); }

    // The piece of text a boundary gives around an offset, found near it:
    // a character, a word, a shown line, a paragraph (between line breaks),
    // or all of it when asked for no boundary.
    std::pair<int, int> boundaryAround(int offset, QAccessible::TextBoundaryType boundary) const {
        const ReceiveLogModel& m = log()->model();
        const QByteArray& bytes = m.bytes();
        const int size = int(bytes.size());
        offset = std::clamp(offset, 0, size);
        auto isBreak = [&](int i) { return bytes.at(i) == '\n' || bytes.at(i) == '\r'; };
        switch (boundary) {
            case QAccessible::CharBoundary: return {offset, std::min(offset + 1, size)};
            case QAccessible::WordBoundary: {
                auto isSpace = [&](int i) { return uchar(bytes.at(i)) <= ' '; };
                int from = offset, to = offset;
                while (from > 0 && !isSpace(from - 1)) --from;
                while (to < size && !isSpace(to)) ++to;
                while (to < size && isSpace(to) && !isBreak(to)) ++to;
                return {from, to};
            }
            case QAccessible::LineBoundary: {
                const qsizetype line = m.lineOf(offset);
                return {int(m.lineStart(line)), int(m.lineStop(line))};
            }
            case QAccessible::SentenceBoundary:
            case QAccessible::ParagraphBoundary: {
                int from = offset, to = offset;
                while (from > 0 && !isBreak(from - 1)) --from;
                while (to < size && !isBreak(to)) ++to;
                while (to < size && isBreak(to)) ++to;
                return {from, to};
            }
            case QAccessible::NoBoundary: return {0, size};
        }
        return {offset, offset};
    }
};

// A line field: Qt on Linux names an editable combo box after its text and
// leaves the label to a relation; the field is named by its label here, and
// its text is its value.
class FieldAccessible final : public QAccessibleWidget {
public:
    explicit FieldAccessible(QComboBox* field) : QAccessibleWidget(field, QAccessible::ComboBox) {}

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
    QComboBox* field() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object) {
    if (className == QLatin1String("QComboBox")) {
        auto* field = static_cast<QComboBox*>(object);
        // Only the fields this program names (before they are made
        // editable); others are Qt's to describe.
        if (!field->accessibleName().isEmpty()) return new FieldAccessible(field);
        return nullptr;
    }
    if (className == QLatin1String("quindrel::Indicator"))
        return new IndicatorAccessible(static_cast<Indicator*>(object));
    if (className == QLatin1String("quindrel::ReceiveLog"))
        return new ReceiveLogAccessible(static_cast<ReceiveLog*>(object));
    return nullptr;
}

}  // namespace

void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace quindrel
