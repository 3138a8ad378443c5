#pragma once

#include <QLayout>
#include <QList>

namespace parlino::design {

// Two widgets side by side, each centred on their line, where both fit; the second under the first
// where they do not, so that a hint beside its field or the buttons beside their message never push
// a row past its pane. Under the first, the second starts `belowIndent` in, at its own width or less.
// A first widget with an expanding width policy takes what the second leaves on the line.
class BesideOrBelowLayout final : public QLayout {
    Q_OBJECT

public:
    BesideOrBelowLayout(QWidget* first, QWidget* second, int horizontalSpacing, int verticalSpacing,
        QWidget* parent = nullptr);
    ~BesideOrBelowLayout() override;

    // The width the first needs to keep the second beside it; by default its own preferred width.
    void setFirstRoom(int width);
    void setBelowIndent(int indent);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Placement {
        QRect first;
        QRect second;
        int height = 0;
    };
    // Where the two go in `area`, which may be of any height.
    Placement arrange(const QRect& area) const;
    bool firstFills() const;

    QList<QLayoutItem*> items_;
    int horizontalSpacing_;
    int verticalSpacing_;
    int firstRoom_ = -1;
    int belowIndent_ = 0;
};

} // namespace parlino::design
