#include "ParlinoAppFixture.hpp"

#include <QImage>

using namespace std::chrono_literals;
using testsupport::XDesktop;

namespace {

struct Screen {
    int width;
    int height;
};

std::string sizeName(const Screen& screen)
{
    return std::to_string(screen.width) + "x" + std::to_string(screen.height);
}

constexpr const char* modelRepository = "aurislabs/auris-coreml";
constexpr const char* smallWeights = "openai_whisper-small/AudioEncoder.mlmodelc/weights/weight.bin";

} // namespace

// The program on the screens of common laptops, as a new user meets it: the main action of every
// record screen in view, a word after every stop about where its text went, the reasons when there
// is no model yet, and a feedback sheet that fits and never pretends to have sent. Screenshots of
// what was looked at go to the build's test-artifacts/ui, named after the screen.
class LaptopScreen : public ParlinoApp, public ::testing::WithParamInterface<Screen> {
protected:
    LaptopScreen()
    {
        screen = sizeName(GetParam()) + "x24";
        reported += ",heroIcon,recordingPulse,statusNotice,statusNoticeText,sidebar,recordingsList,detailTitle,"
                    "reTranscribeButton,noTranscriptionHint,cancelDownloadButton,feedbackButton,feedbackView,"
                    "feedbackText,star5,sendFeedbackButton,cancelFeedbackButton,thankYouView";
    }

    void SetUp() override
    {
        ParlinoApp::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        platform::UserDefaults settings(settingsFile());
        settings.setBool("parlino_hasSeenOnboarding", true);
        // As a new user has it: copied to the clipboard, not kept in the list.
        settings.setBool("saveToRecordings", false);
        std::filesystem::create_directories(artifacts);
    }

    // The widget comes wholly on the screen and inside the window. Places are told while the
    // window and its pages settle, so the last one told is what counts.
    void expectInView(RunningApp& app, const std::string& widget)
    {
        const Screen screen = GetParam();
        const auto inView = [&] {
            const auto place = app.place(widget);
            const auto window = app.place("parlinoWindow");
            return place && window && place->x >= std::max(0, window->x) && place->y >= std::max(0, window->y)
                && place->x + place->width <= std::min(screen.width, window->x + window->width)
                && place->y + place->height <= std::min(screen.height, window->y + window->height);
        };
        EXPECT_TRUE(app.waitUntil(inView)) << widget << " is not inside the window on the screen\n" << app.output();
    }

    bool waitForText(RunningApp& app, const std::string& widget, const std::string& text)
    {
        return app.waitForLine("🧪 text " + widget + " " + text);
    }

    void screenshot(RunningApp& app, const std::string& name, const XDesktop::Rect& area)
    {
        const QImage image = stillPicture(app, area);
        const auto file = artifacts / ("laptop-" + sizeName(GetParam()) + "-" + name + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
    }
    void screenshotWindow(RunningApp& app, const std::string& name)
    {
        const auto window = app.place("parlinoWindow");
        ASSERT_TRUE(window);
        screenshot(app, name, *window);
    }

    const std::filesystem::path artifacts = std::filesystem::path(PARLINO_ARTIFACTS_DIR).parent_path() / "ui";
};

TEST_P(LaptopScreen, TheMainActionsStayInViewEveryStopSaysWhereTheTextWentAndFeedbackIsNeverFakedAsSent)
{
    auto app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->waitUntil([&] { return app->place("startRecordingButton") && app->saw("✅ Auris initialized with model: small"); }))
        << app->output();
    expectInView(*app, "startRecordingButton");
    expectInView(*app, "heroIcon");
    screenshotWindow(*app, "ready");

    // The microphone emblem starts a recording, as the onboarding says; its stop button is in view.
    const auto starts = app->count("📼 WhisperRecorder: Starting recording...");
    ASSERT_TRUE(clickUntil(*app, "heroIcon", [&] { return app->count("📼 WhisperRecorder: Starting recording...") > starts; }))
        << app->output();
    ASSERT_TRUE(app->waitUntil([&] { return app->saw("✅ WhisperRecorder: Recording started") && app->place("stopRecordingButton"); }))
        << app->output();
    expectInView(*app, "stopRecordingButton");
    expectInView(*app, "recordingPulse");
    screenshotWindow(*app, "recording");

    // The stop tells where the transcript went, inside the window.
    ASSERT_TRUE(clickUntil(*app, "stopRecordingButton", "⏹️ WhisperRecorder: Stopping recording...")) << app->output();
    ASSERT_TRUE(waitForText(*app, "statusNoticeText", "Transcript copied to clipboard")) << app->output();
    ASSERT_TRUE(app->waitForPlace("statusNotice")) << app->output();
    expectInView(*app, "statusNotice");
    EXPECT_TRUE(app->saw("📋 Transcription copied to clipboard")) << app->output();
    EXPECT_TRUE(app->saw("🗑️ Audio file deleted (text-only mode)")) << app->output();
    screenshotWindow(*app, "after-stop");

    // Ctrl+R starts the next one; the pulsing emblem stops it.
    const auto stops = app->count("⏹️ WhisperRecorder: Stopping recording...");
    const auto copies = app->count("📋 Transcription copied to clipboard");
    app->forget("recordingPulse");
    desktop->pressKey("Control_L");
    desktop->tapKey("r");
    desktop->releaseKey("Control_L");
    ASSERT_TRUE(app->waitUntil([&] {
        return app->count("✅ WhisperRecorder: Recording started") >= 2 && app->place("recordingPulse") && app->place("stopRecordingButton");
    }))
        << app->output();
    expectInView(*app, "stopRecordingButton");
    ASSERT_TRUE(clickUntil(*app, "recordingPulse", [&] { return app->count("⏹️ WhisperRecorder: Stopping recording...") > stops; }))
        << app->output();
    ASSERT_TRUE(app->waitUntil([&] { return app->count("📋 Transcription copied to clipboard") > copies; })) << app->output();

    // Feedback: the sheet and its buttons fit the screen; with no address to send it to, Send stays
    // off, no thanks are shown, and the text is kept. (The star's place may be told from before the
    // window manager moved the sheet, so its click is not relied on here; the screen test of the
    // sheet covers four and five stars.)
    ASSERT_TRUE(app->waitForPlace("sidebar.row1")) << app->output();
    ASSERT_TRUE(clickUntil(*app, "sidebar.row1", [&] { return app->place("feedbackButton").has_value(); })) << app->output();
    ASSERT_TRUE(clickUntil(*app, "feedbackButton", [&] { return app->place("feedbackView").has_value(); })) << app->output();
    ASSERT_TRUE(app->waitUntil([&] { return app->place("sendFeedbackButton") && app->place("star5") && app->place("feedbackText"); }))
        << app->output();
    const auto sheet = *app->place("feedbackView");
    const Screen screen = GetParam();
    EXPECT_GE(sheet.y, 0);
    EXPECT_LE(sheet.y + sheet.height, screen.height) << "the feedback sheet is " << sheet.height << " high";
    for (const char* inside : {"sendFeedbackButton", "cancelFeedbackButton", "star5", "feedbackText"}) {
        const auto place = app->place(inside);
        ASSERT_TRUE(place) << inside;
        EXPECT_LE(place->y + place->height, std::min(screen.height, sheet.y + sheet.height)) << inside;
    }
    click(*app->place("feedbackText"));
    desktop->typeText("keep this text");
    ASSERT_TRUE(waitForText(*app, "feedbackText", "keep this text")) << app->output();
    // The typing landed, so the sheet stands where it was told to be.
    click(*app->place("star5"));
    click(*app->place("sendFeedbackButton"));
    screenshot(*app, "feedback", *app->place("feedbackView"));
    ASSERT_TRUE(clickUntil(*app, "cancelFeedbackButton", [&] { return !app->place("feedbackView"); })) << app->output();
    EXPECT_FALSE(app->saw("🧪 geometry thankYouView")) << app->output();
    EXPECT_FALSE(app->saw("✅ Opened mail app with feedback")) << app->output();
    EXPECT_EQ(app->lastAfter("🧪 text feedbackText "), "keep this text");

    closeWindow(*app);
    expectCleanExit(*app);
}

TEST_P(LaptopScreen, WithoutAModelTheStopAndReTranscribeSayWhyAtOnce)
{
    // The model's largest file never arrives: the download runs for as long as the test does.
    hub.stallAfter(loopback::LoopbackHub::filePath(modelRepository, smallWeights), 1000);
    auto app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->waitUntil([&] { return app->place("startRecordingButton") && app->place("cancelDownloadButton"); }))
        << app->output();
    expectInView(*app, "startRecordingButton");
    screenshotWindow(*app, "ready-downloading");

    ASSERT_TRUE(startRecording(*app)) << app->output();
    expectInView(*app, "stopRecordingButton");
    ASSERT_TRUE(clickUntil(*app, "stopRecordingButton", "⏹️ WhisperRecorder: Stopping recording...")) << app->output();
    ASSERT_TRUE(waitForText(*app, "statusNoticeText",
        "No speech model is ready yet: saved without transcript. Use 'ReTranscribe' button later to add transcription"))
        << app->output();
    EXPECT_TRUE(app->saw("⏩ Model not ready, saving audio without transcription")) << app->output();
    expectInView(*app, "statusNotice");
    screenshotWindow(*app, "stop-without-model");

    // The list keeps it, selected, and its detail says that a transcript is still to come.
    ASSERT_TRUE(app->waitForPlace("recordingsList.row0")) << app->output();
    ASSERT_TRUE(app->waitForPlace("detailTitle")) << app->output();
    ASSERT_TRUE(waitForText(*app, "noTranscriptionHint", "Use 'ReTranscribe' button later to add transcription"))
        << app->output();

    // ReTranscribe while the model downloads says at once what it waits for.
    ASSERT_TRUE(app->waitForPlace("reTranscribeButton")) << app->output();
    ASSERT_TRUE(clickUntil(*app, "reTranscribeButton", "🔄 Re-transcribing recording: ")) << app->output();
    ASSERT_TRUE(waitForText(*app, "statusNoticeText", "Waiting for the speech model to finish downloading..."))
        << app->output();
    screenshotWindow(*app, "retranscribe-waiting");

    // Once the download is cancelled, the waiting run ends at once and says why.
    ASSERT_TRUE(app->waitForPlace("sidebar.row0")) << app->output();
    ASSERT_TRUE(clickUntil(*app, "sidebar.row0", [&] { return app->place("cancelDownloadButton").has_value(); }))
        << app->output();
    ASSERT_TRUE(clickUntil(*app, "cancelDownloadButton", "❌ Model download cancelled by user")) << app->output();
    ASSERT_TRUE(waitForText(*app, "statusNoticeText",
        "Cannot transcribe: no speech model is ready (the download was cancelled). Get one in Settings, then use "
        "ReTranscribe again"))
        << app->output();
    EXPECT_TRUE(app->saw("❌ FATAL: Auris not ready (no speech model is loading)")) << app->output();
    EXPECT_FALSE(app->saw("❌ FATAL: Auris not ready after 30s")) << app->output();
    screenshotWindow(*app, "retranscribe-without-model");

    closeWindow(*app);
    expectCleanExit(*app);
}

INSTANTIATE_TEST_SUITE_P(CommonLaptops, LaptopScreen, ::testing::Values(Screen {1280, 720}, Screen {1366, 768}),
    [](const ::testing::TestParamInfo<Screen>& info) { return "screen" + sizeName(info.param); });
