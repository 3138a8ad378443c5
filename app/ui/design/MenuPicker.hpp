#pragma once

#include <QComboBox>

namespace parlino::design {

// A menu-style picker: the toolkit's combo box with the up-and-down chevron that marks a menu.
// Like a menu it changes only when chosen from: the wheel scrolls what it stands in, so scrolling a
// form past a picker never changes a setting.
class MenuPicker : public QComboBox {
    Q_OBJECT

public:
    explicit MenuPicker(QWidget* parent = nullptr);

    // Its width where the row has room, grown to its longest choice where the text is larger; in a
    // row too short for it, it gives way down to a dozen characters and cuts its choice with "…".
    void setDesignWidth(int width);
    // The choice as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int designWidth_ = 0;
};

} // namespace parlino::design
