#pragma once

#include <QComboBox>

namespace quindrel {

// A line field of the settings page: an editable combo box with a class of
// its own, so that assistive technology names it by its label and reads its
// text as its value (see accessibility.h) while other combo boxes stay Qt's.
class LineField final : public QComboBox {
    Q_OBJECT
public:
    explicit LineField(QWidget* parent = nullptr) : QComboBox(parent) {}
};

}  // namespace quindrel
