#pragma once

#include "app/dictation/Clipboard.hpp"
#include "app/ui/design/AnimationClock.hpp"

#include <QWidget>

class QScrollArea;

namespace parlino {

namespace design {
class PNGlassModifier;
class PlainLabel;
} // namespace design

// The transcript of the recording just made in the window, kept on the record screen until the
// user moves on (dismisses it or records again): a frosted box with the selectable text, a Copy
// button and a close button. Hidden while it holds nothing.
class LastTranscriptCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumWidth = 560;
    // About four lines; a longer transcript scrolls inside.
    static constexpr int maximumTextHeight = 96;

    LastTranscriptCard(design::AnimationClock& clock, Clipboard& clipboard, QWidget* parent = nullptr);

    QString transcript() const { return transcript_; }
    void present(const QString& transcript);
    void dismiss();

    // The text box: as tall as it is now, as tall as the text wants (up to its maximum), and the
    // least it may be made on a short screen, two lines of a longer text; a shorter box scrolls.
    int textHeight() const;
    int fullTextHeight() const;
    int leastTextHeight() const;
    void setTextHeight(int height);

    QSize sizeHint() const override;

signals:
    void copied();
    void dismissed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:

    Clipboard& clipboard_;
    QString transcript_;
    design::PNGlassModifier* box_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    design::PlainLabel* text_ = nullptr;
};

} // namespace parlino
