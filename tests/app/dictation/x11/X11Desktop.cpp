/*
 * Test support for dictation tests on a private X server with a window manager. PasteTarget starts
 * a child program, takes its window id from the first line it prints that begins with "window ",
 * and later scans its output while the Qt event loop keeps running. The window helpers share one
 * ActiveWindow connection to read and raise the front window. CaptureRecorder records from the
 * sound server: its capture callback runs off the main thread and adds to a loud-frame count under
 * a mutex, which stopRecording reads to decide whether to give the scripted sentence. Completions
 * are posted through zero-delay timers instead of being called inline, and Feeder runs a feeding
 * function on its own thread until it is destroyed.
 */
#include "app/dictation/x11/X11Desktop.hpp"

#include "platform/input/ActiveWindow.hpp"
#include "qtsupport/QtTestSupport.hpp"
#include "support/PasteTargetProgram.hpp"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace x11test {

std::string pasteTargetProgram()
{
    return testsupport::pasteTargetProgram();
}

PasteTarget::PasteTarget(const std::string& title)
{
    std::string whyNot;
    // The child gets the desktop's client environment, so its window opens on the same X server as
    // this process's Qt.
    process_ = testsupport::ChildProcess::start({pasteTargetProgram(), "--title", title}, whyNot,
                                                {.environment = Desktop::get()->clientEnvironment(), .passFd = -1});
    // A failed start marks the test as failed but still leaves an object: window() then gives 0
    // and pid() gives -1.
    if (!process_) {
        ADD_FAILURE() << "paste-target did not start: " << whyNot;
        return;
    }
    // Waits up to patience (20 s) for a line that starts with "window "; rfind at position 0
    // matches only at the start of the line.
    const auto shown = process_->waitForLine([](const std::string& line) { return line.rfind("window ", 0) == 0; }, patience);
    if (!shown) {
        ADD_FAILURE() << "paste-target showed no window: " << process_->output();
        return;
    }
    // Skips the 7 characters of "window " and parses the rest as the id, so "window 4194311" gives
    // 4194311; a line that does not parse leaves 0.
    std::istringstream(shown->substr(7)) >> window_;
}

int PasteTarget::pid() const
{
    return process_ ? process_->pid() : -1;
}

bool PasteTarget::waitForText(const std::string& text)
{
    // Each poll asks for a line with a zero timeout so it never blocks, while processEventsUntil
    // keeps the event loop turning; this lets this process answer the target's clipboard requests.
    // The match is a substring of a "text: " line, so asking for "ell" matches "text: hello".
    return process_ && testsupport::processEventsUntil([&] {
        return process_->waitForLine([&](const std::string& line) { return line.rfind("text: ", 0) == 0 && line.find(text) != std::string::npos; },
                                     std::chrono::milliseconds(0)).has_value();
    }, patience);
}

bool PasteTarget::waitForReturn(const std::string& text)
{
    return process_ && testsupport::processEventsUntil([&] {
        // Each poll rescans the whole output and needs an exact match, so "hi" matches "return:
        // hi" but not "return: hi there".
        const auto lines = returns();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }, patience);
}

std::vector<std::string> PasteTarget::returns() const
{
    std::vector<std::string> lines;
    std::istringstream output(this->output());
    for (std::string line; std::getline(output, line);) {
        // The prefix "return: " is 8 characters, so "return: hi" is kept as "hi".
        if (line.rfind("return: ", 0) == 0) {
            lines.push_back(line.substr(8));
        }
    }
    return lines;
}

std::string PasteTarget::output() const
{
    return process_ ? process_->output() : std::string();
}

namespace {

platform::input::ActiveWindow& windows()
{
    // A function-local static: it is opened on the desktop's display at first use, and every
    // window helper shares it for the rest of the process.
    static platform::input::ActiveWindow active(Desktop::get()->displayName());
    return active;
}

} // namespace

bool isInFront(unsigned long window)
{
    const auto front = frontWindow();
    return front && front->window == window;
}

std::optional<platform::input::FrontWindow> frontWindow()
{
    // Pending events are dispatched first, so that frontmost reflects what the window manager has
    // reported so far.
    windows().dispatch();
    return windows().frontmost();
}

bool bringToFront(unsigned long window)
{
    // Each pass checks the window first and asks for activation again only while it is not in
    // front, until it is or patience runs out.
    return testsupport::processEventsUntil([&] {
        if (isInFront(window)) {
            return true;
        }
        windows().activate(static_cast<platform::input::WindowId>(window));
        return false;
    }, patience);
}

CaptureRecorder::CaptureRecorder(platform::UserDefaults& defaults, std::string serverAddress, QString sentence)
    : RecorderService(defaults)
    , capture_({serverAddress, "Parlino dictation tests", std::chrono::seconds(10)})
    , sentence_(std::move(sentence))
{
}

CaptureRecorder::~CaptureRecorder()
{
    // Stops the capture while the members that its callback uses still exist.
    capture_.stop();
}

void CaptureRecorder::startRecording(StartCompletion completion)
{
    // Counts every call, including ones whose capture fails to start.
    ++startCalls;
    std::exception_ptr error;
    try {
        {
            std::lock_guard lock(mutex_);
            // Reset under the same mutex the capture callback takes.
            loudFrames_ = 0;
        }
        const auto format = capture_.start({std::nullopt, 16000, 1, 0}, [this](const platform::AudioCaptureBlock& block) {
            std::size_t loud = 0;
            for (std::size_t frame = 0; frame < block.frameCount(); ++frame) {
                // Only the first channel of each frame is checked. A frame is loud when its
                // absolute sample is above 0.02, and the bool adds 0 or 1.
                loud += std::abs(block.samples[frame * block.format.channelCount]) > 0.02f;
            }
            // The lock is held only for the addition; counting the block happens outside it.
            std::lock_guard lock(mutex_);
            loudFrames_ += loud;
        });
        // The rate the capture reports, not the one requested, turns frames into seconds; until it
        // is set, speechSeconds gives 0.
        sampleRate_ = format.sampleRate;
        setTranscription(QString());
        setIsRecording(true);
    } catch (...) {
        // The exception goes to the completion, and the recording flag is never set.
        error = std::current_exception();
    }
    QTimer::singleShot(0, this, [completion = std::move(completion), error] { completion(error); });
}

double CaptureRecorder::speechSeconds() const
{
    std::lock_guard lock(mutex_);
    // For example, 24000 loud frames at 16000 Hz give 1.5 s; a zero rate gives 0 instead of a
    // division by zero.
    return sampleRate_ == 0 ? 0 : static_cast<double>(loudFrames_) / sampleRate_;
}

void CaptureRecorder::stopRecording(StopCompletion completion)
{
    ++stopCalls;
    // Read before stopping, so a stop without a recording gives an empty transcription.
    const bool recorded = isRecording();
    capture_.stop();
    setIsRecording(false);
    parlino::RecordingResult result;
    // At least speechNeeded (1.0 s) of loud audio is needed: 0.9 s leaves the transcription empty.
    if (recorded && speechSeconds() >= speechNeeded) {
        result.transcription = sentence_;
    }
    result.duration = 2.0;
    setTranscription(result.transcription);
    QTimer::singleShot(0, this, [completion = std::move(completion), result] { completion(result); });
}

void CaptureRecorder::transcribeExistingFile(const std::filesystem::path&, TranscribeCompletion completion)
{
    QTimer::singleShot(0, this, [completion = std::move(completion)] { completion(QString(), nullptr); });
}

void CaptureRecorder::switchModel(const QString&, Completion completion)
{
    // An empty completion is ignored rather than posted.
    if (completion) {
        QTimer::singleShot(0, this, std::move(completion));
    }
}

void CaptureRecorder::deleteAndRedownloadModel(Completion completion)
{
    if (completion) {
        QTimer::singleShot(0, this, std::move(completion));
    }
}

Feeder::Feeder(std::function<void(const std::atomic<bool>&)> feed)
    : thread_([this, feed = std::move(feed)] { feed(cancel_); })
{
}

Feeder::~Feeder()
{
    // The flag is set before the join, so feed must watch it and return; otherwise the destructor
    // blocks.
    cancel_ = true;
    thread_.join();
}

} // namespace x11test
