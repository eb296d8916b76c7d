#pragma once

#include <QTabWidget>

namespace quindrel {

// SSTab1: three pages whose tabs fill four equal slots of the row, captions in
// blue. Controls on a page are placed relative to the whole control, tab row
// included, and kept there whatever the row's height.
class TabControl final : public QTabWidget {
    Q_OBJECT
public:
    explicit TabControl(QWidget* parent = nullptr);

    // Adds a page; its tab caption is drawn in blue.
    void addPage(QWidget* page, const QString& caption);
    // Puts a child of one of the pages at a rectangle given in the tab
    // control's own coordinates.
    void place(QWidget* child, const QRect& inTabControl);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeAll();
};

}  // namespace quindrel
