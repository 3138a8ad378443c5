#pragma once

#include "app/recorder/Recording.hpp"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace parlino {

// Which of the library's recordings the Recordings pane lists for its category filter and search
// text. A search through little text is answered at once; one through much (tens of thousands of
// transcripts, or a few very long ones) runs on a worker thread and is answered later on this
// object's thread, so typing never holds the window. Only the latest search is answered.
class RecordingsSearch final : public QObject {
public:
    struct Criteria {
        std::optional<RecordingCategory> category;
        QString searchText;

        // Every recording passes.
        bool isEmpty() const { return !category && searchText.isEmpty(); }
        // It has the category (if one is chosen) and, for a non-empty search, its title or else its
        // transcript contains the search text, ignoring case.
        bool matches(const Recording& recording) const;
    };
    // The ids of the recordings listed; none when all are.
    using Found = std::optional<QSet<QUuid>>;
    using FoundHandler = std::function<void(const Found&)>;

    // A search through more characters of titles and transcripts than this runs on the worker.
    static constexpr qsizetype searchedAtOnce = 1'000'000;

    RecordingsSearch(FoundHandler found, QObject* parent = nullptr);
    // Stops a search still running and waits for it; its answer is dropped.
    ~RecordingsSearch() override;

    // Answers through the handler, before returning or later; an earlier search still running is
    // given up.
    void search(const QList<Recording>& recordings, Criteria criteria);
    bool isSearching() const { return searching_; }

private:
    FoundHandler found_;
    // The number of the latest search, which a worker's search looks at to give up early.
    std::shared_ptr<std::atomic<std::uint64_t>> latest_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    bool searching_ = false;
    QThreadPool worker_;
};

} // namespace parlino
