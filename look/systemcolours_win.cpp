/*
 * Switches the application to the Fusion style with a dark palette when Windows is set to dark and
 * its default style is in use. followSystemColours() asks for the style first, then the system
 * setting, and builds the palette only when both call for it.
 */
#include "look/systemcolours.h"

#include <QApplication>
#include <QPalette>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

namespace quindrel {

namespace {

// What Settings > Personalisation > Colours sets for programs ("Choose
// your default app mode").
bool systemIsDark() {
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    // A missing value reads as 1, so a system without this setting counts as light.
    return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
}

QPalette darkPalette() {
    const QColor window(45, 45, 45), base(30, 30, 30), button(60, 60, 60), text(255, 255, 255);
    const QColor disabled(128, 128, 128);
    // The constructor derives the roles not set below, such as the bevel shades, from these two
    // colours.
    QPalette p(button, window);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, off ? disabled : text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, off ? disabled : text);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, off ? disabled : text);
        p.setColor(group, QPalette::ToolTipBase, window);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, disabled);
        p.setColor(group, QPalette::BrightText, QColor(255, 80, 80));
        // Windows' own accent blue for what is selected.
        p.setColor(group, QPalette::Highlight, off ? QColor(80, 80, 80) : QColor(0, 120, 215));
        p.setColor(group, QPalette::HighlightedText, text);
        p.setColor(group, QPalette::Link, QColor(100, 170, 255));
    }
    return p;
}

}  // namespace

// The style object passes to the application, which deletes it. The palette is set after the
// style, so that the dark colours are what the new style draws with.
void followSystemColours(QApplication& app) {
    // A style named with -style or QT_STYLE_OVERRIDE is the user's choice.
    if (app.style()->name().compare(QLatin1String("windowsvista"), Qt::CaseInsensitive) != 0)
        return;
    if (!systemIsDark()) return;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());
}

}  // namespace quindrel
