#include "window/tabcontrol.h"

#include "look/face.h"
#include "look/fonts.h"

#include <QTabBar>

namespace quindrel {

namespace {

const char* const PlaceProperty = "quindrelTabRect";

class QuarterTabBar final : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override {
        QSize size = QTabBar::tabSizeHint(index);
        // The row holds four slots; the three tabs take the left three.
        if (parentWidget()) size.setWidth(parentWidget()->width() / 4);
        return size;
    }
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
};

}  // namespace

TabControl::TabControl(QWidget* parent) : QTabWidget(parent) {
    setTabBar(new QuarterTabBar(this));
    tabBar()->setExpanding(false);
    tabBar()->setUsesScrollButtons(false);
    // The captions are in the form's font, which fits its quarter whatever
    // the desktop's font; one that still did not would end in "…".
    tabBar()->setFont(defaultFont());
    tabBar()->setElideMode(Qt::ElideRight);
    tabBar()->setDrawBase(true);
    // Blue captions stay readable under a dark palette.
    putOnFace(tabBar());
}

void TabControl::addPage(QWidget* page, const QString& caption) {
    const int index = addTab(page, caption);
    tabBar()->setTabTextColor(index, QColor(0, 0, 255));
}

void TabControl::place(QWidget* child, const QRect& inTabControl) {
    child->setProperty(PlaceProperty, inTabControl);
    placeAll();
}

void TabControl::showEvent(QShowEvent* event) {
    QTabWidget::showEvent(event);
    placeAll();
}

void TabControl::resizeEvent(QResizeEvent* event) {
    QTabWidget::resizeEvent(event);
    placeAll();
}

void TabControl::placeAll() {
    for (int i = 0; i < count(); ++i) {
        QWidget* page = widget(i);
        const QPoint origin = page->parentWidget() ? page->mapTo(this, QPoint(0, 0)) : QPoint();
        for (QObject* object : page->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child) continue;
            const QVariant place = child->property(PlaceProperty);
            if (place.isValid()) child->setGeometry(place.toRect().translated(-origin));
        }
    }
}

}  // namespace quindrel
