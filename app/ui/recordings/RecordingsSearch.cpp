#include "app/ui/recordings/RecordingsSearch.hpp"

#include "app/support/RunThenPost.hpp"

namespace parlino {

namespace {

// The characters a search reads at most: a category alone is compared, not read.
qsizetype textOf(const QList<Recording>& recordings, const RecordingsSearch::Criteria& criteria)
{
    if (criteria.searchText.isEmpty()) {
        return 0;
    }
    qsizetype characters = 0;
    for (const Recording& recording : recordings) {
        characters += recording.title.size() + recording.transcription.size();
    }
    return characters;
}

// The ids of the matching recordings; empty once `givenUp` says the answer is no longer wanted.
QSet<QUuid> matching(const QList<Recording>& recordings, const RecordingsSearch::Criteria& criteria,
    const std::function<bool()>& givenUp)
{
    QSet<QUuid> ids;
    qsizetype index = 0;
    for (const Recording& recording : recordings) {
        if (++index % 256 == 0 && givenUp && givenUp()) {
            return {};
        }
        if (criteria.matches(recording)) {
            ids.insert(recording.id);
        }
    }
    return ids;
}

} // namespace

bool RecordingsSearch::Criteria::matches(const Recording& recording) const
{
    if (category && recording.category != *category) {
        return false;
    }
    return searchText.isEmpty() || recording.title.contains(searchText, Qt::CaseInsensitive)
        || recording.transcription.contains(searchText, Qt::CaseInsensitive);
}

RecordingsSearch::RecordingsSearch(FoundHandler found, QObject* parent)
    : QObject(parent)
    , found_(std::move(found))
{
    worker_.setMaxThreadCount(1);
}

RecordingsSearch::~RecordingsSearch()
{
    ++*latest_;
    worker_.waitForDone();
}

void RecordingsSearch::search(const QList<Recording>& recordings, Criteria criteria)
{
    const std::uint64_t number = ++*latest_;
    if (criteria.isEmpty()) {
        searching_ = false;
        found_(std::nullopt);
        return;
    }
    if (textOf(recordings, criteria) <= searchedAtOnce) {
        searching_ = false;
        found_(matching(recordings, criteria, {}));
        return;
    }
    searching_ = true;
    // The list is shared, not copied: the library's next change makes a copy of its own.
    runThenPost(
        worker_, this,
        [recordings, criteria = std::move(criteria), latest = latest_, number] {
            return matching(recordings, criteria, [&latest, number] { return latest->load() != number; });
        },
        [this, number](QSet<QUuid> ids) {
            if (latest_->load() != number) {
                return;
            }
            searching_ = false;
            found_(Found(std::move(ids)));
        });
}

} // namespace parlino
