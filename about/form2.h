#pragma once

#include <QWidget>

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;

namespace quindrel {

// The About dialog: the program's name, version, rights, author and where
// updates are published. A top-level window of its own, owned by nobody; it
// is destroyed when it closes.
class Form2 final : public QWidget {
    Q_OBJECT
public:
    Form2();

    static inline const QPoint ClientOrigin{342, 205};
    static inline const QSize ClientSize{377, 242};

    [[nodiscard]] QGroupBox* upperFrame() const { return m_upper; }
    [[nodiscard]] QGroupBox* lowerFrame() const { return m_lower; }
    [[nodiscard]] QPushButton* okButton() const { return m_ok; }
    [[nodiscard]] QFrame* rule() const { return m_rule; }
    // Title, version, rights, author, update and address labels, top to bottom.
    [[nodiscard]] QList<QLabel*> labels() const { return m_labels; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QGroupBox* m_upper;
    QGroupBox* m_lower;
    QPushButton* m_ok;
    QFrame* m_rule;
    QList<QLabel*> m_labels;
};

}  // namespace quindrel
