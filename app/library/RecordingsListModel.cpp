/*
 * Shows the library's recordings to Qt views as a flat list, one row per recording, read straight
 * from `LibraryService::recordings()` on every call. Each `recordingsChanged` from the service
 * resets the whole model, so no row-level changes are ever reported. Rows are found through
 * `entryAt`, which gives a pointer into the service's list, or null outside its range.
 * `recordingAt` copies that entry out for callers outside the view.
 */
#include "app/library/RecordingsListModel.hpp"

namespace parlino {

RecordingsListModel::RecordingsListModel(LibraryService& library, QObject* parent)
    : QAbstractListModel(parent)
    , library_(library)
{
    // An empty reset: views drop every row and ask `rowCount` and `data` again from the service's
    // current list.
    connect(&library_, &LibraryService::recordingsChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int RecordingsListModel::rowCount(const QModelIndex& parent) const
{
    // Children of any valid index have no rows, which keeps the model flat.
    return parent.isValid() ? 0 : static_cast<int>(library_.recordings().size());
}

QVariant RecordingsListModel::data(const QModelIndex& index, int role) const
{
    // Read in place: a list lays out every row, and a copy of each would cost more than the rest.
    const Recording* recording = index.isValid() ? entryAt(index.row()) : nullptr;
    if (!recording) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return recording->title;
    case IdRole: return recording->id;
    case TranscriptionRole: return recording->transcription;
    case DurationRole: return recording->duration;
    case DateRole: return recording->date;
    case CategoryRole: return recording->category.rawValue();
    case AudioURLRole: return QString::fromStdString(recording->audioURL.string());
    default: return {};
    }
}

QHash<int, QByteArray> RecordingsListModel::roleNames() const
{
    return {
        {IdRole, "id"},
        {TitleRole, "title"},
        {TranscriptionRole, "transcription"},
        {DurationRole, "duration"},
        {DateRole, "date"},
        {CategoryRole, "category"},
        {AudioURLRole, "audioURL"},
    };
}

std::optional<Recording> RecordingsListModel::recordingAt(int row) const
{
    const Recording* entry = entryAt(row);
    if (!entry) {
        return std::nullopt;
    }
    return *entry;
}

const Recording* RecordingsListModel::entryAt(int row) const
{
    const QList<Recording>& recordings = library_.recordings();
    if (row < 0 || row >= recordings.size()) {
        return nullptr;
    }
    // The pointer lasts only until the service's list next changes, so it must not be kept beyond
    // the current call.
    return &recordings[row];
}

} // namespace parlino
