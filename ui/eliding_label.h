// A one-line label that gives up width before anything else in its row: when it is narrower
// than its text, the text ends in "…" instead of being cut off mid-letter. Plain text only.
#pragma once

#include <QLabel>

namespace ui {

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
