#include "look/fonts.h"

#include <QApplication>
#include <QStringList>

namespace quindrel {

void installFontSubstitutions() {
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
}

QFont labelFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(8.25);  // QFont(family, 8.25) would truncate to 8
    font.setBold(true);
    return font;
}

QFont defaultFont() {
    const QFont app = QApplication::font();
    QFont font = app;
    font.setFamilies(app.families().isEmpty() ? QStringList{app.family()} : app.families());
    font.setPointSizeF(app.pointSizeF());
    font.setWeight(app.weight());
    font.setItalic(app.italic());
    return font;
}

}  // namespace quindrel
