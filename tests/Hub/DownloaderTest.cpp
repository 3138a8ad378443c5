/*
 * Tests hub::Downloader against the loopback hub of LoopbackFixture. Setup publishes a
 * 200,000-byte file, and each test downloads it into a folder under temporary while steering the
 * server with holdBack, stallAfter, failWithStatus and similar faults. The checks cover what ends
 * up in the folder, the fractions a subscriber sees while downloading, the errors waitUntilDone
 * throws, and how many requests reached the hub.
 */
#include "Hub/Downloader.hpp"
#include "Hub/Repo.hpp"
#include "LoopbackFixture.hpp"
#include "platform/net/NetError.hpp"

#include <semaphore>

using hub::Downloader;
using hub::HubClientError;
using State = Downloader::DownloadState;
using loopback::LoopbackHub;

namespace {

class DownloaderTest : public LoopbackFixture {
protected:
    void SetUp() override
    {
        LoopbackFixture::SetUp();
        // The file is large enough that dropping the connection after 5000 bytes, or stalling
        // after half, cuts the transfer partway.
        content.assign(200'000, 'x');
        publish("o/n", "weights.bin", content);
        std::filesystem::create_directories(folder);
    }

    std::string url(const std::string& file = "weights.bin") const { return hub.endpoint() + LoopbackHub::filePath("o/n", file); }

    std::string content;
    std::filesystem::path folder = temporary / "place";
    std::filesystem::path destination = folder / "weights.bin";
    const std::string path = LoopbackHub::filePath("o/n", "weights.bin");
};

} // namespace

TEST_F(DownloaderTest, CompletedTransferReplacesTheDestinationAndReportsFractions)
{
    testsupport::writeFile(destination, "old contents");
    hub.holdBack(path);
    Downloader downloader(url(), destination, std::string("token"));
    std::vector<double> fractions;
    auto subscription = downloader.downloadState().subscribe([&](const State& state) {
        if (state.kind == State::Kind::downloading) {
            fractions.push_back(state.fraction);
        }
    });
    // Only now may the transfer run, so none of its reports comes before the subscription.
    hub.letGo(path);
    EXPECT_EQ(downloader.waitUntilDone(), destination);
    // The state is final already: the second wait returns at once.
    EXPECT_EQ(downloader.waitUntilDone(), destination);
    subscription.cancel();
    EXPECT_EQ(testsupport::readFile(destination), content);
    // Only the final name remains in the folder, so no partial file is left beside it.
    EXPECT_EQ(filesBelow(folder), (std::vector<std::string> { "weights.bin" }));
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
    // The token given to the constructor goes out as a bearer authorization header.
    EXPECT_EQ(hub.requests().back().authorization, "Bearer token");
}

TEST_F(DownloaderTest, ErrorStatusesAndBrokenTransfersNeverReachTheDestination)
{
    hub.failWithStatus(path, 404);
    {
        Downloader downloader(url(), destination);
        const auto error = caught<HubClientError>([&] { downloader.waitUntilDone(); });
        // A 404 from the hub is reported as authorizationRequired, not as a status code.
        EXPECT_EQ(error.kind(), HubClientError::Kind::authorizationRequired);
    }
    hub.failWithStatus(path, 500);
    {
        Downloader downloader(url(), destination);
        const auto error = caught<HubClientError>([&] { downloader.waitUntilDone(); });
        EXPECT_EQ(error.kind(), HubClientError::Kind::httpStatusCode);
        EXPECT_EQ(error.statusCode(), 500);
        // After the failure, the published state is failed as well, not just the thrown error.
        EXPECT_EQ(downloader.downloadState().value().kind, State::Kind::failed);
    }
    hub.clearFaults();
    hub.dropConnectionAfter(path, 5000);
    {
        Downloader downloader(url(), destination);
        const auto error = caught<platform::NetError>([&] { downloader.waitUntilDone(); });
        EXPECT_EQ(error.code(), platform::NetError::Code::networkConnectionLost);
    }
    {
        // A destination whose folder does not exist also fails, with a NetError.
        Downloader downloader(url(), temporary / "absent" / "weights.bin");
        EXPECT_THROW(downloader.waitUntilDone(), platform::NetError);
    }
    // None of the failed transfers left a partial or final file in the folder.
    EXPECT_TRUE(filesBelow(folder).empty());
}

TEST_F(DownloaderTest, UnknownSizesKeepFractionsWithinZeroAndOne)
{
    publish("o/n", "empty.bin", "");
    // Without a content length, the fraction cannot come from the size. The check is that reports
    // still stay within 0 and 1, also for a file of zero bytes.
    hub.omitContentLength(path);
    for (const auto& file : { std::string("weights.bin"), std::string("empty.bin") }) {
        Downloader downloader(url(file), folder / file);
        std::vector<double> fractions;
        auto subscription = downloader.downloadState().subscribe([&](const State& state) {
            if (state.kind == State::Kind::downloading) {
                fractions.push_back(state.fraction);
            }
        });
        downloader.waitUntilDone();
        subscription.cancel();
        for (const double fraction : fractions) {
            EXPECT_TRUE(fraction >= 0 && fraction <= 1) << fraction;
        }
    }
    EXPECT_EQ(testsupport::readFile(destination), content);
    EXPECT_EQ(testsupport::readFile(folder / "empty.bin"), "");
}

TEST_F(DownloaderTest, RunningTransferIsNotStartedTwiceAndEndsWithItsOwner)
{
    // The hub holds back the second half, so the transfer certainly runs when it is asked again
    // from inside it; a transfer let through whole could end before the test even subscribed.
    hub.stallAfter(path, content.size() / 2);
    {
        Downloader downloader(url(), destination);
        std::binary_semaphore askedAgain(0);
        bool asked = false; // the publisher calls its subscribers one at a time
        auto subscription = downloader.downloadState().subscribe([&](const State& state) {
            // A fraction above 0 means bytes have arrived and the transfer is still running, held
            // at half by the hub.
            if (state.kind == State::Kind::downloading && state.fraction > 0 && !asked) {
                asked = true;
                // Asking again from the subscriber while the transfer runs must not start a second
                // request.
                downloader.download(url(), std::nullopt);
                askedAgain.release();
            }
        });
        askedAgain.acquire();
        subscription.cancel();
    }
    // The owner left its block while the transfer stalled, and this ended it without a second
    // request and without a file.
    EXPECT_EQ(requestsTo(path), 1u);
    EXPECT_TRUE(filesBelow(folder).empty());
    hub.clearFaults();

    // Asked again after it finished, it transfers again.
    {
        Downloader downloader(url(), destination);
        downloader.waitUntilDone();
        downloader.download(url(), std::nullopt);
        downloader.waitUntilDone();
    }
    // That is one request from the stalled block plus two from this one.
    EXPECT_EQ(requestsTo(path), 3u);

    // Destroying the owner of a stalled transfer cancels it instead of waiting a minute.
    hub.stallAfter(path, 1000);
    {
        Downloader stalled(url(), destination);
    }
    // The completed file stays, and the cancelled transfer neither replaced it nor left a partial
    // file beside it.
    EXPECT_EQ(filesBelow(folder), (std::vector<std::string> { "weights.bin" }));
}
