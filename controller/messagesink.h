#pragma once

#include <QString>

namespace quindrel {

// Where the console's message boxes go: the screen, or a test's record.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // A modal box with the information icon and one OK button.
    virtual void information(const QString& title, const QString& text) = 0;
    // What went wrong that the operator must know (a Connect refused for a
    // cause the listed messages do not cover, the close's failures): a box
    // of the program's own with the warning icon and one OK button, which
    // does not hold up the caller. A sink that shows nothing may leave it.
    virtual void warning(const QString& title, const QString& text) {
        (void)title;
        (void)text;
    }
};

}  // namespace quindrel
