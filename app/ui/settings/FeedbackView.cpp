/*
 * A modal feedback form is built here, with a category picker, five star buttons, a text box, and
 * Cancel and Send. Its content is sent by opening a mailto link through UrlOpener. rating_ drives
 * both the star icons and whether Send is enabled, and canMail decides from the address alone
 * whether any link can be made. submitFeedback does nothing before a rating is chosen and only
 * reports when no link can be built. For 4 or 5 stars it sends any written text and then opens a
 * thank-you sheet once; for lower ratings it sends and closes on success. fitScreen sizes the
 * sheet to its content and the screen.
 */
#include "app/ui/settings/FeedbackView.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/ui/settings/FormWarning.hpp"
#include "app/ui/settings/GlowingSymbol.hpp"
#include "app/ui/settings/SettingsSection.hpp"
#include "app/ui/settings/ThankYouView.hpp"
#include "app/ui/design/SheetWindow.hpp"
#include "app/ui/design/Divider.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/MenuPicker.hpp"
#include "app/ui/design/RoundedSurface.hpp"
#include "app/ui/design/Symbol.hpp"

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parlino {

using namespace design;

namespace {

// Sizes in points. sheetWidth and sheetMinimumHeight are lower bounds, and editorHeight is the
// text box's height before fitScreen may shrink it toward minimumEditorHeight.
constexpr int sheetWidth = 500;
constexpr int sheetMinimumHeight = 550;
constexpr int defaultPadding = 16;
constexpr int starSize = 32;
constexpr int editorHeight = 120;
constexpr int minimumEditorHeight = 64;
constexpr int compactSpacing = 14;
// The window manager's title bar and frame above and below the sheet.
constexpr int titleBarAllowance = 48;

// The two messages the warning line under the buttons can show: the first when no link can be
// built, the second when opening the link fails.
const char* const noAddressText = "Feedback zatiaľ nemožno poslať: chýba platná adresa príjemcu.";
const char* const noMailProgramText = "Poštový program sa nepodarilo otvoriť.";

// A header value of a mailto: link: line breaks become CR LF, and everything but the unreserved
// characters is percent-encoded as UTF-8, so no value can end early or change the link.
QByteArray mailtoValue(QString value)
{
    // The order matters. CR LF first becomes LF, then a lone CR becomes LF, then every LF becomes
    // CR LF. So "a\r\nb\rc" ends as "a\r\nb\r\nc", with no doubled breaks.
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    value.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    value.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // With no exceptions given, characters such as "&", "=" and "?" are encoded too, so text
    // cannot start a new header.
    return QUrl::toPercentEncoding(value);
}

QWidget* labelledBlock(const QString& title, QWidget* content, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new PlainLabel(title, Font::textStyle(TextStyle::headline), Color::textPrimary(), block));
    layout->addWidget(content);
    return block;
}

} // namespace

// The picker lists these in this order, and the chosen name goes into the mail's subject and body
// as written.
const QStringList& FeedbackView::categories()
{
    static const QStringList categories = {QStringLiteral("General"), QStringLiteral("Bug Report"),
        QStringLiteral("Feature Request"), QStringLiteral("Performance"), QStringLiteral("UI/UX")};
    return categories;
}

FeedbackView::FeedbackView(UrlOpener& urlOpener, QWidget* parent, QString address)
    : QDialog(parent)
    , urlOpener_(urlOpener)
    , address_(std::move(address))
{
    setObjectName(QStringLiteral("feedbackView"));
    setWindowTitle(QStringLiteral("Feedback"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(24);

    layout->addWidget(sheetHeader({QStringLiteral("heart.fill"), 50,
                                      LinearGradient({Color::brandPink(), Color::dangerRed()}, UnitPoint::topLeading,
                                          UnitPoint::bottomTrailing),
                                      Color::brandPink(), 0.2, 10, 50, 10, 100},
        QStringLiteral("Sme radi za váš feedback!"), Font::displayMedium(), QStringLiteral("Pomôžte nám vylepšiť Parlino"),
        Font::textStyle(TextStyle::subheadline), 12, defaultPadding, this));
    layout->addWidget(new Divider(1, this));

    auto* categoryRow = new QWidget(this);
    auto* categoryLayout = new QHBoxLayout(categoryRow);
    categoryLayout->setContentsMargins(0, 0, 0, 0);
    categoryLayout->setSpacing(8);
    categoryLayout->addWidget(formText(QStringLiteral("Category"), TextStyle::body, Color::textPrimary(), categoryRow));
    category_ = new MenuPicker(categoryRow);
    category_->setObjectName(QStringLiteral("feedbackCategoryPicker"));
    category_->setAccessibleName(QStringLiteral("Category"));
    category_->addItems(categories());
    categoryLayout->addWidget(category_, 1);
    layout->addWidget(labelledBlock(QStringLiteral("Kategória:"), categoryRow, this));

    auto* starsRow = new QWidget(this);
    auto* starsLayout = new QHBoxLayout(starsRow);
    starsLayout->setContentsMargins(0, 0, 0, 0);
    starsLayout->setSpacing(12);
    // Stars are numbered 1 to 5. Each button's click sets the rating to its own number, which is
    // also its accessible name.
    for (int star = 1; star <= 5; ++star) {
        auto* button = new QToolButton(starsRow);
        button->setObjectName(QStringLiteral("star%1").arg(star));
        button->setAccessibleName(QStringLiteral("%1").arg(star));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(starSize, starSize));
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
        connect(button, &QToolButton::clicked, this, [this, star] { setRating(star); });
        starsLayout->addWidget(button);
        stars_.push_back(button);
    }
    starsLayout->addStretch(1);
    layout->addWidget(labelledBlock(QStringLiteral("Hodnotenie:"), starsRow, this));

    // text_ must be set by formTextBox, since it is used on the lines that follow. The surface is
    // the editor height plus 8 above and below, i.e. 136.
    QWidget* surface = formTextBox(text_, this);
    surface->setFixedHeight(editorHeight + 2 * 8);
    // Kept so fitScreen can make the text box shorter on a small screen.
    editor_ = surface;
    text_->setObjectName(QStringLiteral("feedbackText"));
    layout->addWidget(labelledBlock(QStringLiteral("V čom by sme sa mohli zlepšiť:"), surface, this));
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(16);
    QPushButton* cancel = formButton(QStringLiteral("Zrušiť"), ButtonProminence::standard, this);
    cancel->setObjectName(QStringLiteral("cancelFeedbackButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    send_ = formButton(QStringLiteral("Pošli Feedback"), ButtonProminence::prominent, this);
    send_->setObjectName(QStringLiteral("sendFeedbackButton"));
    send_->setDefault(true);
    connect(send_, &QPushButton::clicked, this, &FeedbackView::submitFeedback);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(send_);
    buttons->addStretch(1);
    // The line sits between the buttons and their bottom padding, so the buttons keep their place.
    auto* actions = new QVBoxLayout;
    actions->setContentsMargins(0, 0, 0, defaultPadding);
    actions->setSpacing(12);
    actions->addLayout(buttons);
    // Created with the no-address message. Its visibility is set after fitScreen, so the measured
    // height already includes the line. say() replaces the message when mailing fails.
    unsent_ = new FormWarning(QString::fromUtf8(noAddressText), this);
    unsent_->setObjectName(QStringLiteral("feedbackUnsentWarning"));
    actions->addWidget(unsent_);
    layout->addLayout(actions);

    // Must run after send_ exists, because it sets Send's enabled state as well as the icons.
    showRating();
    fitScreen(*layout);
    unsent_->setVisible(!canMail());
}

void FeedbackView::fitScreen(QVBoxLayout& layout)
{
    // The sheet keeps its width (wider with larger text, as its lines do not wrap); it is as tall as its
    // content needs with the warning line, which may appear later, and no shorter than designed.
    const int width = std::max(sheetWidth, layout.totalSizeHint().width());
    const auto needed = [&] {
        // Takes the larger of the plain size hint and the height at that width, because wrapping
        // labels grow taller at a fixed width.
        return std::max(layout.totalSizeHint().height(), layout.totalHeightForWidth(width));
    };
    // On a short screen (a laptop's 720 lines) the gaps close up and the text box gets shorter, so
    // that the sheet and its title bar stay on the screen.
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    // Without a screen, room equals what is needed, so nothing is compacted.
    const int room = screen ? screen->availableGeometry().height() - titleBarAllowance : needed();
    if (needed() > room) {
        layout.setSpacing(compactSpacing);
        // Measured again after the spacing shrinks. For example, with room 672 and need 700,
        // tighter gaps may already fit (over ≤ 0). If need stays 700, over is 28 and the editor
        // drops to 120−28 = 92, plus 16.
        const int over = needed() - room;
        if (over > 0) {
            editor_->setFixedHeight(std::max(minimumEditorHeight, editorHeight - over) + 2 * 8);
        }
        layout.invalidate();
    }
    // Height is max(min(550, room), needed). Room 672 and need 500 give 550, need 600 gives 600,
    // and room 500 with need 480 gives 500.
    setFixedSize(width, std::max(std::min(sheetMinimumHeight, room), needed()));
}

QString FeedbackView::selectedCategory() const
{
    return category_->currentText();
}

QString FeedbackView::feedbackText() const
{
    return text_->toPlainText();
}

void FeedbackView::setRating(int stars)
{
    // A click always yields 1 to 5, so a rating of 0 can only mean no star has been chosen.
    rating_ = std::clamp(stars, 1, 5);
    showRating();
}

void FeedbackView::showRating()
{
    for (int star = 1; star <= static_cast<int>(stars_.size()); ++star) {
        // A star is lit when its number is at most the rating; for example, rating 3 lights stars
        // 1 to 3.
        const bool lit = rating_ >= star;
        stars_[star - 1]->setIcon(symbolIcon(lit ? QStringLiteral("star.fill") : QStringLiteral("star"),
            (lit ? Color::warningAmber() : Color::textSecondary()).resolved(), starSize));
    }
    // Without a way to mail it, no feedback can be sent, whatever the rating: the button never
    // pretends otherwise.
    send_->setEnabled(rating_ > 0 && canMail());
}

bool FeedbackView::canMail() const
{
    // Subject and body are encoded whole, so only the address decides whether a link can be made.
    return mailLink(address_, QString(), 0, QString()).has_value();
}

void FeedbackView::submitFeedback()
{
    // Nothing happens before a star is chosen.
    if (rating_ == 0) {
        return;
    }
    // sendFeedback only prints why nothing was sent here; the warning line is already showing.
    if (!canMail()) {
        // Only says why; nothing can go out and nothing looks sent.
        sendFeedback();
        return;
    }
    if (rating_ >= 4) {
        // What was written goes to the maker before the review prompt; the form stays open either way.
        if (!feedbackText().trimmed().isEmpty() && !sendFeedback()) {
            return;
        }
        // A thank-you sheet is opened only when none is held, so repeated clicks do not stack
        // sheets.
        if (!thankYou_) {
            auto* thanks = new ThankYouView(urlOpener_, this);
            design::SheetWindow::apply(*thanks);
            thanks->setAttribute(Qt::WA_DeleteOnClose);
            thanks->setWindowModality(Qt::WindowModal);
            thankYou_ = thanks;
            thanks->open();
        }
        return;
    }
    // Ratings 1 to 3 close the form only when the mail program opened. On failure the form stays
    // open with the warning.
    if (sendFeedback()) {
        reject();
    }
}

QString FeedbackView::mailSubject(const QString& category)
{
    return QStringLiteral("Parlino Feedback - ") + category;
}

QString FeedbackView::mailBody(const QString& category, int rating, const QString& text)
{
    // The rating becomes that many star symbols, with a negative rating treated as 0; for example,
    // 3 gives three stars.
    return QStringLiteral("Kategória: ") + category + QStringLiteral("\nHodnotenie: ")
        + QStringLiteral("⭐️").repeated(std::max(rating, 0)) + QStringLiteral("\n\nFeedback:\n") + text
        + QStringLiteral("\n\n---\nApp: Parlino Linux\nVersion: 1.0");
}

std::optional<QUrl> FeedbackView::mailLink(const QString& address, const QString& category, int rating, const QString& text)
{
    if (address.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray link = "mailto:" + QUrl::toPercentEncoding(address, "@") + "?subject="
        + mailtoValue(mailSubject(category)) + "&body=" + mailtoValue(mailBody(category, rating, text));
    // Strict parsing rejects a malformed link, which callers report as an invalid link rather than
    // opening it.
    QUrl url = QUrl::fromEncoded(link, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

bool FeedbackView::sendFeedback()
{
    const std::optional<QUrl> link = mailLink(address_, selectedCategory(), rating_, feedbackText());
    if (!link) {
        // An empty address and a link that failed to parse are told apart only in the printed
        // line.
        printLine(address_.isEmpty() ? QStringLiteral("⚠️ No feedback address is set - feedback not sent")
                                     : QStringLiteral("❌ Invalid feedback mail link - feedback not sent"));
        return false;
    }
    // When no program takes the link, the form itself shows why, besides the printed line.
    if (!urlOpener_.openUrl(*link)) {
        printLine(QStringLiteral("❌ No mail app could be opened - feedback not sent"));
        unsent_->say(QString::fromUtf8(noMailProgramText));
        return false;
    }
    printLine(QStringLiteral("✅ Opened mail app with feedback"));
    return true;
}

FeedbackView* FeedbackView::present(UrlOpener& urlOpener, QWidget* parent)
{
    // The sheet is window-modal to parent and deleted when closed. open() returns at once, so the
    // returned pointer is only valid until the sheet closes.
    auto* sheet = new FeedbackView(urlOpener, parent);
    design::SheetWindow::apply(*sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    return sheet;
}

} // namespace parlino
