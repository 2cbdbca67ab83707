/*
 * Loads recent plimzets through a replaceable loader and clock, turns each into a row with cached
 * first and second lines, and serves the rows to QML as a list model. Loads start in
 * componentComplete and again on each later historyVersion change. Every load gets a generation
 * number, and only the newest load's result is applied. The one-second timer started in
 * componentComplete recomputes only the second lines, the part holding the age. Changes to meId or
 * the filter notify inputsChanged but do not start a load by themselves.
 */
#include "screens/HistoryViewModel.h"

#include "async/StartTask.h"
#include "backend/PlimzetService.h"
#include "screens/ErrorText.h"
#include "screens/TimeAgo.h"

#include <QPointer>

namespace plimzet {

namespace {
constexpr int historyLimit = 20;
}

HistoryViewModel::HistoryViewModel(QObject *parent)
    : QAbstractListModel(parent), m_loader([](int limit, std::optional<QString> withUserId) {
          return PlimzetService::listRecent(limit, std::move(withUserId));
      }),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }) {
    // The timer is parented to the model, so it is deleted with it. It does not run until
    // componentComplete.
    m_ageTimer = new QTimer(this);
    m_ageTimer->setInterval(1000);
    connect(m_ageTimer, &QTimer::timeout, this, &HistoryViewModel::refreshAges);
}

void HistoryViewModel::refreshAges() {
    const QDateTime now = m_clock();
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        // Comparing against the cached text limits dataChanged to rows whose age actually moved,
        // for example from "5s ago" to "6s ago", and only for SecondLineRole.
        QString second = secondLine(row.item, m_meId, now);
        if (second == row.second)
            continue;
        row.second = std::move(second);
        const QModelIndex changed = index(int(i));
        emit dataChanged(changed, changed, {SecondLineRole});
    }
}

void HistoryViewModel::setMeId(const QString &id) {
    if (id == m_meId)
        return;
    m_meId = id;
    emit inputsChanged();
}

void HistoryViewModel::setFilterFriendId(const QString &id) {
    if (id == m_filterFriendId)
        return;
    m_filterFriendId = id;
    emit inputsChanged();
}

void HistoryViewModel::setFilterHandle(const QString &handle) {
    if (handle == m_filterHandle)
        return;
    m_filterHandle = handle;
    emit inputsChanged();
}

void HistoryViewModel::setHistoryVersion(int version) {
    if (version == m_historyVersion)
        return;
    m_historyVersion = version;
    emit historyVersionChanged();
    // Before componentComplete a version change only records the value; the first load happens in
    // componentComplete.
    if (m_complete)
        load();
}

void HistoryViewModel::componentComplete() {
    m_complete = true;
    m_ageTimer->start();
    load();
}

QString HistoryViewModel::withLine() const {
    // This tests the friend id, not the handle: a handle set without an id gives no line.
    return m_filterFriendId.isEmpty() ? QString() : QStringLiteral("with @") + m_filterHandle;
}

QString HistoryViewModel::placeholder() const {
    if (!m_rows.isEmpty())
        return QString();
    if (m_loading)
        return QStringLiteral("Loading…");
    if (!m_filterFriendId.isEmpty())
        return QStringLiteral("No plimzets with @") + m_filterHandle + QStringLiteral(" yet.");
    return QStringLiteral("No plimzets yet.");
}

QString HistoryViewModel::firstLine(const PlimzetWithProfiles &item, const QString &meId) {
    // The direction comes from whether meId sent the plimzet. When from_user equals meId the line
    // reads "To " plus the recipient's display name, otherwise "From " plus the sender's; a
    // missing profile reads "someone".
    const bool mine = item.from_user == meId;
    const std::optional<PublicProfile> &other = mine ? item.to_profile : item.from_profile;
    return (mine ? QStringLiteral("To ") : QStringLiteral("From ")) +
           (other ? other->display_name : QStringLiteral("someone"));
}

QString HistoryViewModel::secondLine(const PlimzetWithProfiles &item, const QString &meId,
                                     const QDateTime &now) {
    const bool mine = item.from_user == meId;
    const std::optional<PublicProfile> &other = mine ? item.to_profile : item.from_profile;
    return QStringLiteral("@") + (other ? other->handle : QString()) + QStringLiteral(" · ") +
           TimeAgo::text(item.created_at, now);
}

void HistoryViewModel::load() {
    // loading is announced only when it changes, but every call starts a new load, and the
    // increment makes all earlier runs stale.
    if (!m_loading) {
        m_loading = true;
        emit stateChanged();
    }
    startTask(this, runLoad(++m_generation));
}

QCoro::Task<void> HistoryViewModel::runLoad(quint64 generation) {
    QPointer<HistoryViewModel> self(this);
    const std::optional<QString> withUser =
        m_filterFriendId.isEmpty() ? std::nullopt : std::optional<QString>(m_filterFriendId);
    // A loader exception is caught and kept, so the staleness check below runs before anything is
    // reported.
    std::exception_ptr failure;
    QList<PlimzetWithProfiles> items;
    try {
        items = co_await m_loader(historyLimit, withUser);
    } catch (...) {
        failure = std::current_exception();
    }
    // Load A gets generation 1 and load B generation 2. If A finishes after B has started, 1 != 2
    // and A is dropped, leaving loading true until B finishes.
    if (!self || generation != m_generation)
        co_return;
    if (failure) {
        // A failure leaves the rows untouched; only the error text changes.
        m_error = errorText(failure);
    } else {
        // One clock reading serves every row, so all the ages in a batch are measured against the
        // same instant.
        const QDateTime now = m_clock();
        QList<Row> rows;
        rows.reserve(items.size());
        for (const PlimzetWithProfiles &item : items)
            rows.append({item.id, item.emoji, firstLine(item, m_meId), secondLine(item, m_meId, now), item});
        // The list is replaced wholesale, so a model reset is used rather than per-row inserts.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        m_error.clear();
    }
    m_loading = false;
    emit stateChanged();
}

int HistoryViewModel::rowCount(const QModelIndex &parent) const {
    // The model is flat: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HistoryViewModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case RowIdRole:
        return row.id;
    case EmojiRole:
        return row.emoji;
    case FirstLineRole:
        return row.first;
    case SecondLineRole:
        return row.second;
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryViewModel::roleNames() const {
    return {{RowIdRole, "rowId"},
            {EmojiRole, "emoji"},
            {FirstLineRole, "firstLine"},
            {SecondLineRole, "secondLine"}};
}

} // namespace plimzet
