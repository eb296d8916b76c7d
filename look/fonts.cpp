#include "look/fonts.h"

#include <QStringList>

namespace quindrel {

void installFontSubstitutions() {
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
}

QFont defaultFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(8.25);  // QFont(family, 8.25) would truncate to 8
    // Pinned, so that a parent's bold face does not pass down to it.
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QFont labelFont() {
    QFont font = defaultFont();
    font.setBold(true);
    return font;
}

}  // namespace quindrel
