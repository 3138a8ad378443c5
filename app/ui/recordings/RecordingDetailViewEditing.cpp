/*
 * Lets the user edit a recording's title and category in place. eventFilter turns a press on the
 * title label or the category item into beginTitleEditing or beginCategoryEditing, which hide the
 * display widget and show a line edit or a picker in its place. saveTitle (on Return) and
 * saveCategory (on a pick) hide the editor again and write through services_.library. A failed
 * write is shown under the header by showSaveError, and a successful one clears it.
 */
#include "app/ui/recordings/RecordingDetailView.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/recorder/RecorderText.hpp"
#include "app/ui/recordings/AIAppLauncher.hpp"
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

// Leaves both editors at once without saving anything, dropping any typed title.
void RecordingDetailView::endEditing()
{
    isEditingTitle_ = false;
    titleField_->clear();
    titleField_->hide();
    title_->show();
    isEditingCategory_ = false;
    categoryPicker_->hide();
    categoryItem_->show();
}

QString RecordingDetailView::editedTitle() const
{
    return titleField_->text();
}

// A press on either widget is consumed so it goes no further; all other events go to the base
// class.
bool RecordingDetailView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == title_) {
            beginTitleEditing();
            return true;
        }
        if (watched == categoryItem_) {
            beginCategoryEditing();
            return true;
        }
    }
    return AnimatedWidget::eventFilter(watched, event);
}

// Does nothing without a shown recording; it starts from the stored title with all of it selected,
// so typing replaces it.
void RecordingDetailView::beginTitleEditing()
{
    const std::optional<Recording> shown = recording();
    if (!shown) {
        return;
    }
    isEditingTitle_ = true;
    titleField_->setText(shown->title);
    title_->hide();
    titleField_->show();
    titleField_->setFocus(Qt::MouseFocusReason);
    titleField_->selectAll();
}

void RecordingDetailView::saveTitle()
{
    // Returns early unless a title edit is open.
    if (!isEditingTitle_) {
        return;
    }
    const QString edited = titleField_->text();
    isEditingTitle_ = false;
    titleField_->hide();
    title_->show();
    // An empty title is refused after the editor is closed, so the old title stays shown and
    // nothing is written.
    if (edited.isEmpty()) {
        printLine(QStringLiteral("⚠️ Title cannot be empty"));
        return;
    }
    const std::optional<Recording> shown = recording();
    if (!shown) {
        return;
    }
    // The library reports failure by throwing; the message goes both to the console and to the
    // save-error label.
    try {
        services_.library.updateTitle(*shown, edited);
        printLine(QStringLiteral("✅ Title updated: ") + edited);
        showSaveError(std::nullopt);
    } catch (const std::exception& error) {
        const QString failure = QStringLiteral("❌ Failed to update title: ") + describe(error);
        printLine(failure);
        showSaveError(failure);
    }
}

void RecordingDetailView::beginCategoryEditing()
{
    const std::optional<Recording> shown = recording();
    if (!shown) {
        return;
    }
    isEditingCategory_ = true;
    editedCategory_ = shown->category;
    {
        // Blocked so that moving the picker to the current category does not fire its change
        // handler, which would save at once.
        const QSignalBlocker blocker(categoryPicker_);
        categoryPicker_->setCurrentIndex(categoryPicker_->findData(editedCategory_.rawValue()));
    }
    categoryItem_->hide();
    categoryPicker_->show();
}

// Called from the picker's change handler with editedCategory_ already set to the pick.
void RecordingDetailView::saveCategory()
{
    isEditingCategory_ = false;
    categoryPicker_->hide();
    categoryItem_->show();
    const std::optional<Recording> shown = recording();
    if (!shown) {
        return;
    }
    try {
        services_.library.updateCategory(*shown, editedCategory_);
        printLine(QStringLiteral("✅ Category updated: ") + editedCategory_.rawValue());
        showSaveError(std::nullopt);
    } catch (const std::exception& error) {
        const QString failure = QStringLiteral("❌ Failed to update category: ") + describe(error);
        printLine(failure);
        showSaveError(failure);
    }
}

// An empty optional clears and hides the label; a message fills and shows it.
void RecordingDetailView::showSaveError(const std::optional<QString>& failure)
{
    saveError_->setText(failure.value_or(QString()));
    saveError_->setVisible(failure.has_value());
}

} // namespace parlino
