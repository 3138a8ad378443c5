#pragma once

#include "app/ui/recordings/RecordingsSearch.hpp"

#include <QSortFilterProxyModel>

namespace parlino {

class RecordingsListModel;

// The library's rows that the recordings pane lists: those a search found, by id, so that a search
// answered after the library changed still picks the right rows.
class RecordingsFilter final : public QSortFilterProxyModel {
public:
    RecordingsFilter(RecordingsListModel& source, QObject* parent);

    void setFound(RecordingsSearch::Found found);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    RecordingsListModel& source_;
    RecordingsSearch::Found found_;
};

} // namespace parlino
