/*
 * Lays out exactly two widgets. arrange() works out both rectangles and the total height for a
 * given area, and both heightForWidth() and setGeometry() go through it, so the height the parent
 * reserves is the height that gets placed. The two go beside each other only when the width left
 * for the first, after the spacing and the second's preferred width, reaches firstRoom_ (or the
 * first's preferred width) and its minimum. An empty item, such as a hidden widget, takes no room.
 * setFirstRoom() and setBelowIndent() invalidate the layout so that the next pass rearranges.
 */
#include "app/ui/design/BesideOrBelowLayout.hpp"

#include <QWidget>

#include <algorithm>

namespace parlino::design {

namespace {

// An item whose height depends on its width is asked at that width; any other item gives its
// preferred height.
int heightAt(const QLayoutItem& item, int width)
{
    return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

} // namespace

BesideOrBelowLayout::BesideOrBelowLayout(
    QWidget* first, QWidget* second, int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent)
    , horizontalSpacing_(horizontalSpacing)
    , verticalSpacing_(verticalSpacing)
{
    // The layout has no margins of its own, and the first widget added becomes item 0, the one the
    // room and fill rules apply to.
    Q_ASSERT(first && second);
    setContentsMargins(0, 0, 0, 0);
    addWidget(first);
    addWidget(second);
}

BesideOrBelowLayout::~BesideOrBelowLayout()
{
    // Deletes the layout items that wrap the widgets, not the widgets themselves.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void BesideOrBelowLayout::setFirstRoom(int width)
{
    firstRoom_ = width;
    // Invalidating drops the cached geometry so that the new room takes effect at the next layout
    // pass.
    invalidate();
}

void BesideOrBelowLayout::setBelowIndent(int indent)
{
    belowIndent_ = indent;
    invalidate();
}

void BesideOrBelowLayout::addItem(QLayoutItem* item)
{
    // A third item would never be placed: arrange() and setGeometry() read only items 0 and 1.
    Q_ASSERT_X(items_.size() < 2, "BesideOrBelowLayout", "holds two widgets");
    items_.append(item);
}

QLayoutItem* BesideOrBelowLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

bool BesideOrBelowLayout::firstFills() const
{
    const QWidget* first = items_.value(0) ? items_[0]->widget() : nullptr;
    // Only an exact Expanding horizontal policy counts, so a policy such as MinimumExpanding does
    // not make the first fill.
    return first && first->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding;
}

Qt::Orientations BesideOrBelowLayout::expandingDirections() const
{
    return firstFills() ? Qt::Horizontal : Qt::Orientations();
}

BesideOrBelowLayout::Placement BesideOrBelowLayout::arrange(const QRect& area) const
{
    Placement placement;
    // With fewer than two items, nothing is placed and the height is 0.
    if (items_.size() < 2) {
        return placement;
    }
    const QLayoutItem& first = *items_[0];
    const QLayoutItem& second = *items_[1];
    const int width = std::max(area.width(), 0);
    const int firstWanted = first.sizeHint().width();
    const int firstLeast = first.minimumSize().width();
    if (second.isEmpty()) {
        // Second hidden: the first takes the whole width if it fills, else its preferred width,
        // never less than its minimum; the height is 0 when both are hidden.
        const int firstWidth = std::max(firstFills() ? width : std::min(firstWanted, width), firstLeast);
        placement.height = first.isEmpty() ? 0 : heightAt(first, firstWidth);
        placement.first = QRect(area.topLeft(), QSize(firstWidth, placement.height));
        return placement;
    }

    const int secondWanted = second.sizeHint().width();
    const int besideRoom = width - horizontalSpacing_ - secondWanted;
    const int firstBeside = firstFills() ? besideRoom : std::min(firstWanted, besideRoom);
    // Example with width 300, spacing 8 and second preferring 80: besideRoom is 212, and a
    // non-filling first preferring 150 gets 150 ≥ 150, so the two go beside each other. At width
    // 200, besideRoom is 112 < 150, so the second goes below.
    if (firstBeside >= std::max(firstRoom_ >= 0 ? firstRoom_ : firstWanted, firstLeast)) {
        const int firstHeight = heightAt(first, firstBeside);
        const int secondHeight = heightAt(second, secondWanted);
        placement.height = std::max(firstHeight, secondHeight);
        // The line is as tall as the taller widget, and each widget is centred vertically in it by
        // half the difference.
        placement.first = QRect(area.x(), area.y() + (placement.height - firstHeight) / 2, firstBeside, firstHeight);
        placement.second = QRect(area.x() + firstBeside + horizontalSpacing_,
            area.y() + (placement.height - secondHeight) / 2, secondWanted, secondHeight);
        return placement;
    }

    const int firstWidth = std::max(firstFills() ? width : std::min(firstWanted, width), firstLeast);
    const int secondRoom = width - belowIndent_;
    // Below the first, the second fills the width left after the indent only if its item expands
    // horizontally; otherwise it keeps its preferred width, capped by that room.
    const bool secondFills = (second.expandingDirections() & Qt::Horizontal) != 0;
    const int secondWidth
        = std::max(secondFills ? secondRoom : std::min(secondWanted, secondRoom), second.minimumSize().width());
    const int firstHeight = heightAt(first, firstWidth);
    const int secondHeight = heightAt(second, secondWidth);
    placement.first = QRect(area.topLeft(), QSize(firstWidth, firstHeight));
    placement.second = QRect(area.x() + belowIndent_, area.y() + firstHeight + verticalSpacing_, secondWidth, secondHeight);
    placement.height = firstHeight + verticalSpacing_ + secondHeight;
    return placement;
}

int BesideOrBelowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // The height is measured for the content width; arrange() ignores the area's height, so a
    // zero-height area is enough here.
    const int inside = width - margins.left() - margins.right();
    return arrange(QRect(0, 0, inside, 0)).height + margins.top() + margins.bottom();
}

QSize BesideOrBelowLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // The preferred size is the side-by-side arrangement: the widths of the visible widgets plus
    // one spacing between them, and the height of the taller one.
    QSize size(0, 0);
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            const QSize hint = item->sizeHint();
            size.rwidth() += (size.width() > 0 ? horizontalSpacing_ : 0) + hint.width();
            size.rheight() = std::max(size.height(), hint.height());
        }
    }
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize BesideOrBelowLayout::minimumSize() const
{
    const QMargins margins = contentsMargins();
    QSize size(0, 0);
    for (int i = 0; i < items_.size(); ++i) {
        if (!items_[i]->isEmpty()) {
            const QSize least = items_[i]->minimumSize();
            // The minimum is the larger of the two minimum sizes, with the second's width grown by
            // the indent it gets when below the first; the heights are not added together.
            size = size.expandedTo(QSize(least.width() + (i == 1 ? belowIndent_ : 0), least.height()));
        }
    }
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void BesideOrBelowLayout::setGeometry(const QRect& rect)
{
    // The base call records the rectangle, and the widgets are placed within it less the contents
    // margins.
    QLayout::setGeometry(rect);
    const Placement placement = arrange(rect.marginsRemoved(contentsMargins()));
    if (items_.size() == 2) {
        items_[0]->setGeometry(placement.first);
        items_[1]->setGeometry(placement.second);
    }
}

} // namespace parlino::design
