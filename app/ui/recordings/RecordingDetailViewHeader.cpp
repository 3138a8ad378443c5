/*
 * Builds the header of the recording detail pane and fills it from a Recording. headerBlock lays
 * out the category badge beside the title, a hidden title editor and the metadata row, followed by
 * a hidden save-error label and a gradient hairline. metadataRow adds date, duration, category, a
 * hidden category picker and a slot for the playback position. refreshHeader later fills the
 * stored widgets, and the title label and category item route presses through the view's
 * eventFilter to begin editing.
 */
#include "app/ui/recordings/RecordingDetailView.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/recorder/RecorderText.hpp"
#include "app/ui/recordings/AIAppLauncher.hpp"
#include "app/ui/recordings/CategoryBadge.hpp"
#include "app/ui/ConsoleLog.hpp"
#include "app/ui/recordings/RecordingRow.hpp"
#include "app/ui/design/Animation.hpp"
#include "app/ui/design/AppearanceFollower.hpp"
#include "app/ui/design/BorderedButton.hpp"
#include "app/ui/design/DurationFormatting.hpp"
#include "app/ui/design/FlowLayout.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/MenuPicker.hpp"
#include "app/ui/design/PNGlassModifier.hpp"
#include "app/ui/design/PNGradientIcon.hpp"
#include "app/ui/design/Painting.hpp"
#include "app/ui/design/RevealBox.hpp"
#include "app/ui/design/Symbol.hpp"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace parlino {

using namespace design;

namespace {

// The hairline under the header: the primary gradient at 30 %.
class GradientDivider final : public QWidget {
public:
    // One pixel tall and as wide as the layout gives it.
    explicit GradientDivider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setOpacity(0.3);
        // The gradient brush is sized to the widget's own rectangle, so it spans the full width at
        // any size.
        painter.fillRect(rect(), LinearGradient::primaryGradient().brush(QRectF(rect())));
    }
};

// A secondary-coloured label for one metadata fact, empty until refreshHeader sets its text.
PlainLabel* metadataText(QWidget* parent)
{
    return new PlainLabel(QString(), Font::textStyle(TextStyle::subheadline), Color::textSecondary(), parent);
}

// Pairs a gradient symbol, sized to the subheadline font, with the given label; the label is moved
// into the new item, so hiding the item hides the label too.
QWidget* metadataItem(const QString& symbol, const LinearGradient& gradient, PlainLabel* text, QWidget* parent)
{
    auto* item = new QWidget(parent);
    auto* layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new PNGradientIcon(symbol, Font::textStyle(TextStyle::subheadline).pixelSize(), gradient, item));
    text->setParent(item);
    layout->addWidget(text);
    return item;
}


} // namespace

QWidget* RecordingDetailView::headerBlock()
{
    auto* block = new QWidget(this);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* row = new QWidget(block);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    // Created as a CategoryBadge so that refreshHeader can cast badge_ back to that type.
    badge_ = new CategoryBadge(row);
    badge_->setObjectName(QStringLiteral("detailBadge"));
    rowLayout->addWidget(badge_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = new PlainLabel(QString(), Font::displayMedium(), Color::textPrimary(), row);
    title_->setObjectName(QStringLiteral("detailTitle"));
    title_->setWordWrap(true);
    title_->setToolTip(QStringLiteral("Click to edit title"));
    title_->setCursor(Qt::IBeamCursor);
    // Presses on the title reach eventFilter, which starts title editing.
    title_->installEventFilter(this);
    texts->addWidget(title_);
    titleField_ = new QLineEdit(row);
    titleField_->setObjectName(QStringLiteral("detailTitleField"));
    titleField_->setPlaceholderText(QStringLiteral("Title"));
    titleField_->setFont(Font::displayMedium());
    titleField_->setFrame(false);
    // The style sheet is rebuilt from the surface colour as resolved at each call, so the field's
    // background takes that colour.
    AppearanceFollower::follow(titleField_, [field = titleField_] {
        field->setStyleSheet(QStringLiteral("QLineEdit { border: none; border-radius: 6px; padding: 0 4px; "
                                            "margin-left: -4px; background: %1; }")
                .arg(Color::surfaceSecondary().resolved().name()));
    });
    titleField_->hide();
    // Return saves; the field stays hidden until beginTitleEditing shows it in place of the label.
    connect(titleField_, &QLineEdit::returnPressed, this, &RecordingDetailView::saveTitle);
    texts->addWidget(titleField_);
    texts->addWidget(metadataRow());
    rowLayout->addLayout(texts, 1);
    titleRow_ = new RevealBox(row, block);
    layout->addWidget(titleRow_);
    // Filled and shown only through showSaveError after a failed title or category write.
    saveError_ = new PlainLabel(QString(), Font::textStyle(TextStyle::callout), Color::dangerRed(), block);
    saveError_->setObjectName(QStringLiteral("detailSaveError"));
    saveError_->setWordWrap(true);
    saveError_->hide();
    layout->addWidget(saveError_);
    layout->addWidget(new GradientDivider(block));
    return block;
}

// Placed under the title by headerBlock, in the same column as the title.
QWidget* RecordingDetailView::metadataRow()
{
    auto* row = new QWidget(this);
    // The facts wrap under each other in a narrow pane.
    auto* layout = new FlowLayout(16, 6, row);
    date_ = metadataText(row);
    date_->setObjectName(QStringLiteral("detailDate"));
    layout->addWidget(metadataItem(QStringLiteral("calendar"), LinearGradient::primaryGradient(), date_, row));
    duration_ = metadataText(row);
    duration_->setObjectName(QStringLiteral("detailDuration"));
    layout->addWidget(metadataItem(QStringLiteral("clock"), LinearGradient::warmGradient(), duration_, row));

    category_ = metadataText(row);
    category_->setObjectName(QStringLiteral("detailCategory"));
    categoryItem_ = metadataItem(QStringLiteral("folder"), LinearGradient::infoGradient(), category_, row);
    categoryItem_->setObjectName(QStringLiteral("detailCategoryItem"));
    categoryItem_->setToolTip(QStringLiteral("Click to change category"));
    categoryItem_->setCursor(Qt::PointingHandCursor);
    // Like the title, a press here starts category editing through eventFilter.
    categoryItem_->installEventFilter(this);
    layout->addWidget(categoryItem_);

    categoryPicker_ = new MenuPicker(row);
    categoryPicker_->setObjectName(QStringLiteral("detailCategoryPicker"));
    categoryPicker_->setAccessibleName(QStringLiteral("Category"));
    categoryPicker_->setFont(Font::textStyle(TextStyle::subheadline));
    categoryPicker_->setIconSize(QSize(14, 14));
    // Text and data are both the category's raw value; only assignable categories are offered.
    for (const RecordingCategory category : RecordingCategory::assignableCases()) {
        categoryPicker_->addItem(
            symbolIcon(category.icon(), Color::brandBlue().resolved(), 14), category.rawValue(), category.rawValue());
    }
    categoryPicker_->hide();
    // Each change of row saves at once; beginCategoryEditing blocks this signal while it moves the
    // picker to the current category.
    connect(categoryPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (const auto picked = RecordingCategory::fromRawValue(categoryPicker_->itemData(index).toString())) {
            editedCategory_ = *picked;
            saveCategory();
        }
    });
    layout->addWidget(categoryPicker_);

    // The playing position, last in the row in room kept for it while nothing plays: starting or
    // stopping playback moves nothing in the pane.
    playbackItem_ = new QWidget(row);
    playbackItem_->setObjectName(QStringLiteral("playbackPositionItem"));
    playbackPosition_ = metadataText(row);
    playbackPosition_->setObjectName(QStringLiteral("playbackPosition"));
    auto* playing = metadataItem(QStringLiteral("play.fill"), LinearGradient::primaryGradient(), playbackPosition_,
        playbackItem_);
    auto* itemLayout = new QHBoxLayout(playbackItem_);
    itemLayout->setContentsMargins(0, 0, 0, 0);
    itemLayout->addWidget(playing, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Hidden until showPlaybackPosition has text, while playbackItem_ itself stays in the layout
    // at the size refreshHeader fixes.
    playing->hide();
    layout->addWidget(playbackItem_);
    return row;
}

// The text's parent is the item built by metadataItem, so an empty position hides the symbol with
// it, while the reserved slot keeps its room.
void RecordingDetailView::showPlaybackPosition()
{
    const QString position = playbackPositionText();
    playbackPosition_->setText(position);
    playbackPosition_->parentWidget()->setVisible(!position.isEmpty());
}

void RecordingDetailView::refreshHeader(const Recording& shown)
{
    // badge_ is created as a CategoryBadge in headerBlock, so the cast holds.
    static_cast<CategoryBadge*>(badge_)->setSymbol(shown.category.icon());
    title_->setText(shown.title);
    date_->setText(RecordingRow::dateAndTimeText(shown.date));
    duration_->setText(formattedDuration(shown.duration));
    // Room for the longest position of this recording, whatever digits it shows.
    QString longest = formattedDuration(shown.duration) + QStringLiteral(" / ") + formattedDuration(shown.duration);
    // For a duration shown as 1:05, longest becomes 8:88 / 8:88, so the slot is measured once per
    // recording rather than per position.
    for (QChar& c : longest) {
        if (c.isDigit()) {
            c = QLatin1Char('8');
        }
    }
    const QFontMetrics metrics(playbackPosition_->font());
    // The symbol's pixel size plus the spacing of 4 that metadataItem puts between symbol and
    // text; the height is the larger of a text line and the item's own hint.
    const int iconWidth = Font::textStyle(TextStyle::subheadline).pixelSize() + 4;
    playbackItem_->setFixedSize(iconWidth + metrics.horizontalAdvance(longest) + 2,
        std::max(metrics.height(), playbackPosition_->parentWidget()->sizeHint().height()));
    category_->setText(shown.category.rawValue());
}

} // namespace parlino
