#include "app/ui/recordings/RecordingsFilter.hpp"

#include "app/library/RecordingsListModel.hpp"

namespace parlino {

RecordingsFilter::RecordingsFilter(RecordingsListModel& source, QObject* parent)
    : QSortFilterProxyModel(parent)
    , source_(source)
{
    setSourceModel(&source);
    setDynamicSortFilter(false);
}

void RecordingsFilter::setFound(RecordingsSearch::Found found)
{
    found_ = std::move(found);
    // Rows anywhere may come and go: the mapping is made again at once rather than told row range by
    // row range, which costs the list a signal for each range.
    invalidate();
}

bool RecordingsFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    // Every row on every change of the library: read in place, not copied.
    const Recording* recording = source_.entryAt(sourceRow);
    return recording && (!found_ || found_->contains(recording->id));
}

} // namespace parlino
