#include "UiTestFixture.hpp"

#include "app/ui/design/ElidedLabel.hpp"
#include "app/ui/design/Theme.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QDir>
#include <QLayout>
#include <QPointer>
#include <QSet>
#include <QTest>

#include <cstdlib>
#include <iostream>

namespace uitest {

CapturedStdout::CapturedStdout()
    : previous_(std::cout.rdbuf(buffer_.rdbuf()))
{
}

CapturedStdout::~CapturedStdout()
{
    std::cout.rdbuf(previous_);
}

QStringList CapturedStdout::lines() const
{
    QStringList lines = QString::fromStdString(buffer_.str()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

UiTest::UiTest()
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    parlino::design::Theme::apply(*qApp);
    defaults = std::make_unique<platform::UserDefaults>(folder / "parlino.conf");
    recorder = std::make_unique<FakeRecorder>(*defaults);
    library = std::make_unique<FakeLibrary>(folder / "Documents" / "Parlino");
    services_ = std::make_unique<parlino::AppServices>(servicesWith(*library));
    exportManager = &services_->exportManager;
}

parlino::AppServices UiTest::servicesWith(parlino::LibraryService& library)
{
    // The real export manager, over this library and the private settings.
    exportManagers_.push_back(std::make_unique<parlino::FolderExportManager>(*defaults, library));
    return parlino::AppServices{
        .defaults = *defaults,
        .recorder = *recorder,
        .library = library,
        .audioPlayer = audioPlayer,
        .exportManager = *exportManagers_.back(),
        .globeDictation = globeDictation,
        .hotkey = hotkey,
        .dictationHelper = dictationHelper,
        .clipboard = clipboard,
        .urlOpener = urlOpener,
        .timer = timer,
        .clock = clock,
        .randomSeed = 7,
    };
}

UiTest::~UiTest()
{
    // Windows a test left behind go first: they hold on to the services and the clock. Popups
    // belong to their owners and go with them.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->parent()) {
            windows.append(window);
        }
    }
    for (const QPointer<QWidget>& window : windows) {
        delete window.data();
    }
}

void UiTest::showAt(QWidget& widget, QSize size)
{
    widget.resize(size);
    widget.show();
    QApplication::setActiveWindow(&widget);
    QCoreApplication::processEvents();
    if (widget.layout()) {
        widget.layout()->activate();
    }
    QCoreApplication::processEvents();
}

bool UiTest::waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 10000);
}

QImage saveScreenshot(QWidget& widget, const QString& name)
{
    // A layout change reaches the outer layouts one posted request per level.
    for (int pass = 0; pass < 6; ++pass) {
        QCoreApplication::processEvents();
    }
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QString folder = QStringLiteral(PARLINO_BINARY_DIR "/test-artifacts/ui");
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
    return image;
}

double shareOfPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& matches)
{
    const QRect box = area.intersected(image.rect());
    if (box.isEmpty()) {
        return 0;
    }
    qint64 hits = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            hits += matches(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return static_cast<double>(hits) / static_cast<double>(box.width() * box.height());
}

bool near(QColor colour, QColor target, int tolerance)
{
    return std::abs(colour.red() - target.red()) <= tolerance && std::abs(colour.green() - target.green()) <= tolerance
        && std::abs(colour.blue() - target.blue()) <= tolerance;
}

bool isDangerRed(QColor colour)
{
    return colour.red() > 190 && colour.green() < 140 && colour.blue() < 140;
}

bool isBrandBlue(QColor colour)
{
    return colour.blue() > 180 && colour.red() < 110 && colour.green() < 130;
}

int distinctColours(const QImage& image, int limit)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            seen.insert(image.pixel(x, y));
            if (seen.size() >= limit) {
                return limit;
            }
        }
    }
    return static_cast<int>(seen.size());
}

namespace {

// A text that shows less than it holds: cut off at the side or bottom (an elided label shows "…" by design).
bool isTextCut(const QWidget& widget)
{
    const auto* label = qobject_cast<const QLabel*>(&widget);
    if (!label || label->text().isEmpty() || qobject_cast<const parlino::design::ElidedLabel*>(&widget)) {
        return false;
    }
    if (label->wordWrap()) {
        // Too short for its lines, or narrower than its longest word.
        return label->height() < label->heightForWidth(label->width()) || label->width() < label->minimumSizeHint().width();
    }
    return label->width() < label->sizeHint().width() || label->height() < label->fontMetrics().height();
}

// A control, or a text a user reads.
bool isControl(const QWidget& widget)
{
    const auto* label = qobject_cast<const QLabel*>(&widget);
    if ((label && !label->text().isEmpty()) || qobject_cast<const parlino::design::ElidedLabel*>(&widget)) {
        return true;
    }
    return qobject_cast<const QAbstractButton*>(&widget) || qobject_cast<const QComboBox*>(&widget)
        || qobject_cast<const QLineEdit*>(&widget) || qobject_cast<const QAbstractSlider*>(&widget)
        || (qobject_cast<const QAbstractItemView*>(&widget) && !qobject_cast<const QComboBox*>(widget.parent()));
}

// Scrolls every scroll area around the widget so that it is in view.
void bringIntoView(const QPointer<QWidget>& widget)
{
    // Twice: a scroll can change the layout (and so the range) of an outer area.
    for (int pass = 0; pass < 2 && widget; ++pass) {
        for (QWidget* above = widget->parentWidget(); above; above = above->parentWidget()) {
            auto* scroll = qobject_cast<QScrollArea*>(above);
            if (scroll && scroll->widget() && scroll->widget()->isAncestorOf(widget)) {
                // Only along the bars a user has: a pane without a horizontal bar cannot be scrolled sideways.
                const QRect area(widget->mapTo(scroll->widget(), QPoint(0, 0)), widget->size());
                const bool sideways = scroll->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
                scroll->ensureVisible(sideways ? area.center().x() : scroll->horizontalScrollBar()->value(),
                    area.center().y(), sideways ? area.width() / 2 + 1 : 0, area.height() / 2 + 1);
            }
        }
        QCoreApplication::processEvents();
    }
}

// What is wrong with where the control sits: outside the window, cut by a widget around it, or
// narrower than its text needs.
QString misplacement(const QPointer<QWidget>& found, QWidget& window)
{
    bringIntoView(found);
    if (!found || !found->isVisible()) {
        return {};
    }
    QWidget& control = *found;
    QRect own(control.mapTo(&window, QPoint(0, 0)), control.size());
    QRect shown = own;
    for (QWidget* above = control.parentWidget(); above && above != &window; above = above->parentWidget()) {
        const QRect frame(above->mapTo(&window, QPoint(0, 0)), above->size());
        // A text taller than the box it scrolls in is read by scrolling: what must show is the box's part.
        const auto* scroll = qobject_cast<const QAbstractScrollArea*>(above->parentWidget());
        if (scroll && scroll->viewport() == above && scroll->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff
            && own.height() > frame.height()) {
            own.setTop(std::max(own.top(), frame.top()));
            own.setBottom(std::min(own.bottom(), frame.bottom()));
        }
        shown = shown.intersected(frame);
    }
    shown = shown.intersected(window.rect());
    if (shown != own) {
        return QStringLiteral("%1 at (%2,%3 %4x%5) shows only (%6,%7 %8x%9)")
            .arg(control.objectName())
            .arg(own.x()).arg(own.y()).arg(own.width()).arg(own.height())
            .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height());
    }
    const bool textControl = qobject_cast<QAbstractButton*>(&control) || qobject_cast<QComboBox*>(&control);
    if (textControl && control.width() < control.minimumSizeHint().width()) {
        return QStringLiteral("%1 is %2 wide, its text needs %3")
            .arg(control.objectName())
            .arg(control.width())
            .arg(control.minimumSizeHint().width());
    }
    return {};
}

} // namespace

QStringList misplacedControls(QWidget& window)
{
    QStringList problems;
    QList<QPointer<QWidget>> widgets;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        widgets.append(widget);
    }
    // Scrolling runs the event loop, which may take widgets away.
    for (const QPointer<QWidget>& widget : widgets) {
        if (widget && widget->isVisible() && isTextCut(*widget)) {
            problems << QStringLiteral("text of %1 cut: \"%2\"")
                            .arg(widget->objectName(), qobject_cast<QLabel*>(widget.data())->text().left(40));
        }
        if (widget && isControl(*widget) && widget->isVisible()) {
            const QString problem = misplacement(widget, window);
            if (!problem.isEmpty()) {
                problems << problem;
            }
        }
    }
    return problems;
}

bool hasSheetFrame(const QWidget& window)
{
    const Qt::WindowFlags flags = window.windowFlags();
    return window.isWindow() && (flags & Qt::CustomizeWindowHint) && (flags & Qt::WindowCloseButtonHint)
        && !(flags & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint));
}

void click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

} // namespace uitest
