#pragma once

#include "controller/console.h"
#include "serial/qtserialdevice.h"
#include "serial/serialcontrol.h"
#include "settings/settingsfile.h"
#include "support/fakeserialdevice.h"
#include "support/memorystorage.h"
#include "support/ptyboard.h"
#include "support/recordingsink.h"
#include "window/form1.h"
#include "window/indicator.h"
#include "window/loadpanel.h"
#include "window/settingspage.h"

#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <memory>

namespace quindrel::test {

// Shows a window, gives it the focus and waits until it is active.
[[nodiscard]] inline bool showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// The program's parts on a given device, put together as the program does:
// the port, the console (with the settings file when a store is given), the
// main window, started up, and the running poll timer.
struct ConsoleParts {
    ConsoleParts(std::unique_ptr<SerialDevice> device, MessageSink& sink,
                 SettingsStorage* storage = nullptr)
        : port(std::move(device)),
          file(storage ? std::make_unique<SettingsFile>(*storage) : nullptr),
          console(port, sink, file.get()),
          form(std::make_unique<Form1>(console)) {
        form->setWarnings(sink, QStringLiteral("Setting.ini"));
        console.startUp();
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &console, &Console::poll);
        QObject::connect(form.get(), &Form1::closed, &poll, &QTimer::stop);
        poll.start();
    }

    SerialControl port;
    std::unique_ptr<SettingsFile> file;
    Console console;
    QTimer poll;
    std::unique_ptr<Form1> form;
};

// The main window on the fake device, not yet shown; with a settings file in
// memory when one is given.
struct FakeWindowRig {
    explicit FakeWindowRig(std::unique_ptr<MemoryStorage> settings = nullptr)
        : storage(std::move(settings)),
          parts(std::make_unique<FakeSerialDevice>(line), sink, storage.get()),
          form(parts.form) {}

    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    RecordingSink sink;
    std::unique_ptr<MemoryStorage> storage;
    ConsoleParts parts;
    std::unique_ptr<Form1>& form;
};

// A shown, activated main window whose port 1 is a pty held by the test,
// with the given line settings in its fields.
struct WindowRig {
    explicit WindowRig(const QString& settings = QStringLiteral("9600,N,8,1"))
        : parts(std::make_unique<QtSerialDevice>(), sink), form(parts.form) {
        form->settingsPage()->setLineFields(LineFieldTexts{
            QStringLiteral("Comm1"), settings.section(',', 0, 0), settings.section(',', 1, 1),
            settings.section(',', 2, 2), settings.section(',', 3, 3)});
        ok = showActive(*form);
    }
    void trigger(const char* name) { form->action(name)->trigger(); }
    [[nodiscard]] QString status() const { return form->connectionStatus()->text(); }
    [[nodiscard]] QString summary() const { return form->settingsSummary()->text(); }
    [[nodiscard]] LoadPanel& panel() const { return *form->loadPanel(); }
    [[nodiscard]] bool allIndicatorsBlack() const {
        for (int k = 0; k < LoadCount; ++k)
            if (panel().indicator(k)->fillColor() != QColor(0, 0, 0)) return false;
        return true;
    }

    PtyBoard board;
    RecordingSink sink;
    ConsoleParts parts;
    std::unique_ptr<Form1>& form;
    bool ok = false;
};

}  // namespace quindrel::test
