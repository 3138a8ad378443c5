#pragma once

#include "app/recorder/Recording.hpp"
#include "app/support/Clock.hpp"

#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>

namespace parlino {

class LibraryService;
class RecorderService;

// One run of a saved recording's audio through the engine again: it waits up to half a minute for
// the engine, transcribes, and stores the new text in the library. Every step goes to `print`; what the user should hear of it comes out as `waiting` and `finished`.
//
// The run owns itself: it goes once finished, also when the screen that started it has gone, so the
// result is stored either way. Main thread only.
class ReTranscription final : public QObject {
    Q_OBJECT

public:
    enum class Outcome { stored, noModel, notReady, emptyResult, failed };

    using Print = std::function<void(const QString& line)>;

    static constexpr std::chrono::seconds readinessDeadline {30};

    // Starts the run on `recording` as it is now; its console lines begin on the next event-loop turn.
    static ReTranscription* start(
        RecorderService& recorder, LibraryService& library, Clock& timer, Print print, Recording recording);

signals:
    // The engine is not ready; the run waits for it.
    void waiting(const QString& notice);
    // The run has ended; `notice` says how, empty when the text was stored.
    void finished(parlino::ReTranscription::Outcome outcome, const QString& notice);

private:
    ReTranscription(RecorderService& recorder, LibraryService& library, Clock& timer, Print print, Recording recording);

    void begin();
    // Takes another look at the engine while waiting.
    void look();
    void reachDeadline();
    bool giveUpWithoutModel();
    void transcribe();
    void takeResult(const QString& text, std::exception_ptr error);
    void fail(const QString& description);
    void end(Outcome outcome, const QString& notice = {});

    RecorderService& recorder_;
    LibraryService& library_;
    Clock& timer_;
    const Print print_;
    const Recording recording_;
    Clock::TimePoint waitStarted_ {};
    bool awaitingEngine_ = false;
    bool waitOver_ = false;
};

} // namespace parlino
