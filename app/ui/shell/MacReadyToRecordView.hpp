#pragma once

#include "app/ui/AppServices.hpp"
#include "app/ui/design/AnimatedValue.hpp"
#include "app/ui/design/AnimatedWidget.hpp"

#include <functional>
#include <vector>

class QLabel;
class QSpacerItem;

namespace parlino {

class LastTranscriptCard;

namespace design {
class PNGradientText;
class PNProgressRing;
class RevealBox;
} // namespace design

// The idle record screen: a floating microphone emblem, the title, the privacy badge, the full
// options panel and the start button; while the model loads, its download progress and a cancel
// button above them; after a recording that went to no list, its transcript under the badge until
// the next recording starts or the user closes it.
class MacReadyToRecordView : public design::AnimatedWidget {
    Q_OBJECT

public:
    MacReadyToRecordView(AppServices& services, std::function<void()> onStart, QWidget* parent = nullptr);

    bool iconFloat() const { return iconFloat_; }
    bool appeared() const { return appeared_; }
    // How far the entrance has come, 0 to 1 and more while the spring overshoots.
    double entrance() const { return entrance_.value(now()); }

    void showLastTranscript(const QString& transcript);
    LastTranscriptCard& lastTranscript() const { return *lastTranscript_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void appear() override;
    bool isAnimating() const override;
    void advance() override;

private:
    QWidget* modelDownloadSection();
    // Stands where the download section does while no model is ready and none is loading.
    QWidget* modelMissingSection();
    QWidget* privacyBadge();
    void updateModelDownload();
    void applyEntrance();
    void fitToHeight();

    AppServices& services_;
    std::function<void()> onStart_;
    bool iconFloat_ = false;
    bool appeared_ = false;
    design::AnimatedValue entrance_;
    QWidget* hero_ = nullptr;
    // The part of a gap that gives way, its ideal height and the widget whose layout holds it.
    struct Gap {
        QSpacerItem* item;
        int ideal;
        QWidget* owner;
    };
    std::vector<Gap> gaps_;
    QWidget* downloadSection_ = nullptr;
    design::PNProgressRing* downloadRing_ = nullptr;
    design::PNGradientText* downloadPercentText_ = nullptr;
    QWidget* missingSection_ = nullptr;
    QLabel* missingText_ = nullptr;
    design::RevealBox* title_ = nullptr;
    design::RevealBox* badge_ = nullptr;
    QWidget* lastTranscriptSection_ = nullptr;
    LastTranscriptCard* lastTranscript_ = nullptr;
    design::RevealBox* options_ = nullptr;
    design::RevealBox* startButton_ = nullptr;
};

} // namespace parlino
