/*
 * Builds the About window in one pass of the constructor: two group boxes, six text labels and a
 * rule in the upper one, and the OK button in the lower one. Apart from the window's own place and
 * size, positions are given in twips and converted on the way in, relative to the box that holds
 * each widget. The last label is then turned into a link to a local file. Showing the window runs
 * one more step, which puts it within the screen.
 */
#include "about/form2.h"

#include "look/face.h"
#include "look/fonts.h"
#include "look/icon.h"
#include "look/screenplace.h"
#include "look/twips.h"
#include "look/windowflags.h"

#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace quindrel {

namespace {

// One label of the upper box. The four numbers are twips from that box's corner.
struct LabelRow {
    const char* name;
    QString text;
    int left, top, width, height;
};

}  // namespace

Form2::Form2() : QWidget(nullptr, fixedDialogFlags()) {
    setObjectName(QStringLiteral("Form2"));
    // Closing deletes the object, so it has to be made with new. Program waits for its destroyed
    // signal when the main window has closed first.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(programIcon());
    setFixedSize(ClientSize);
    // The client area, not the frame, stands at the fixed place.
    setGeometry(QRect(ClientOrigin, ClientSize));

    m_upper = new QGroupBox(this);
    m_upper->setObjectName(QStringLiteral("Frame1"));
    m_upper->setGeometry(twipsRect(60, 60, 5535, 2715));
    m_lower = new QGroupBox(this);
    m_lower->setObjectName(QStringLiteral("Frame2"));
    m_lower->setGeometry(twipsRect(60, 2820, 5535, 735));

    // The README row must stay last: m_labels.last() below picks the label to turn into a link.
    const LabelRow rows[] = {
        {"Label1", QStringLiteral("Quindrel"), 1560, 300, 3015, 375},
        {"Label2", QStringLiteral("Version : 1.0"), 2280, 600, 1875, 375},
        {"Label3", QStringLiteral("\u00a9 2026 the Quindrel developers"), 1200, 900, 3375, 315},
        {"Label4", QStringLiteral("By the Quindrel developers"), 180, 1620, 2955, 315},
        {"Label5", QStringLiteral("For any update take a look on :"), 180, 2040, 2775, 315},
        {"Label6", QStringLiteral("README.md"), 2940, 2040, 2295, 375},
    };
    for (const LabelRow& row : rows) {
        auto* label = new QLabel(row.text, m_upper);
        label->setObjectName(QString::fromLatin1(row.name));
        label->setFont(labelFont());
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(twipsRect(row.left, row.top, row.width, row.height));
        m_labels << label;
    }
    // The address is the README installed with the program, opened in the
    // desktop's viewer; blue on the face colour under any palette.
    QLabel* address = m_labels.last();
    // cleanPath folds any ".." by text alone: /opt/q/bin with ../README.md becomes
    // /opt/q/README.md.
    const QString readme = QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                                               .filePath(QStringLiteral(QUINDREL_README_FROM_BIN)));
    const QUrl url = QUrl::fromLocalFile(readme);
    address->setTextFormat(Qt::RichText);
    // Both values go into one arg() call, so a percent escape in the encoded address is not taken
    // for a place marker.
    address->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                         .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), address->text()));
    address->setToolTip(readme);
    address->setAccessibleName(QStringLiteral("README.md"));
    address->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    address->setOpenExternalLinks(true);
    // Link colours the anchor, WindowText whatever lies outside it.
    QPalette blue = address->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    blue.setColor(QPalette::Link, QColor(0, 0, 255));
    address->setPalette(blue);
    putOnFace(address);

    m_rule = new QFrame(m_upper);
    m_rule->setObjectName(QStringLiteral("Line1"));
    m_rule->setFrameShape(QFrame::HLine);
    m_rule->setFrameShadow(QFrame::Plain);
    m_rule->setLineWidth(2);
    // The width is the difference of two converted edges, so the right end falls exactly on
    // px(5280) despite rounding.
    m_rule->setGeometry(QRect(px(240), px(1260), px(5280) - px(240), 2));

    m_ok = new QPushButton(QStringLiteral("&OK"), m_lower);
    m_ok->setObjectName(QStringLiteral("Command1"));
    m_ok->setFont(labelFont());
    m_ok->setGeometry(twipsRect(2160, 240, 1215, 375));
    // This window is no QDialog, so Return presses the button only while it has the focus, given
    // below.
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QWidget::close);
    setFocusProxy(m_ok);
    m_ok->setFocus();
}

void Form2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    keepOnScreen(*this);
}

}  // namespace quindrel
