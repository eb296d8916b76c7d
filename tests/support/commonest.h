#pragma once

#include <QHash>
#include <QImage>
#include <QRect>

namespace quindrel::test {

// The colour most pixels of a rectangle of a picture have: the ground a
// caption is drawn on.
[[nodiscard]] inline QRgb commonestColour(const QImage& picture, const QRect& area) {
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[picture.pixel(x, y)];
    QRgb commonest = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(commonest)) commonest = it.key();
    return commonest;
}

}  // namespace quindrel::test
