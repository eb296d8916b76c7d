#pragma once

#include <QString>

namespace quindrel {

// Where the console's message boxes go: the screen, or a test's record.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // A modal box with the information icon and one OK button.
    virtual void information(const QString& title, const QString& text) = 0;
};

}  // namespace quindrel
