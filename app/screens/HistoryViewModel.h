#pragma once

#include "records/PlimzetWithProfiles.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QDateTime>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimer>
#include <functional>
#include <optional>

// The history screen's logic and list: the 20 newest plimzets of the user (only those exchanged
// with the filter friend when one is set), loaded when the screen is complete and again whenever
// `historyVersion` changes. A load replaces the rows only when it succeeds; a failed one keeps
// the previous rows and shows its message. A newer load supersedes an older one still running,
// whose result is dropped. While rows are shown their ages ("5s ago") advance: every second the
// second lines are worked out again and the rows whose text changed are reported.
namespace plimzet {

class HistoryViewModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString meId READ meId WRITE setMeId NOTIFY inputsChanged)
    Q_PROPERTY(QString filterFriendId READ filterFriendId WRITE setFilterFriendId NOTIFY inputsChanged)
    Q_PROPERTY(QString filterHandle READ filterHandle WRITE setFilterHandle NOTIFY inputsChanged)
    Q_PROPERTY(int historyVersion READ historyVersion WRITE setHistoryVersion NOTIFY historyVersionChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY stateChanged)
    Q_PROPERTY(QString withLine READ withLine NOTIFY inputsChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY stateChanged)

public:
    enum Role { RowIdRole = Qt::UserRole + 1, EmojiRole, FirstLineRole, SecondLineRole };

    using Loader =
        std::function<QCoro::Task<QList<PlimzetWithProfiles>>(int limit, std::optional<QString> withUserId)>;
    using Clock = std::function<QDateTime()>;

    explicit HistoryViewModel(QObject *parent = nullptr);

    void setLoader(Loader loader) { m_loader = std::move(loader); }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    QString meId() const { return m_meId; }
    void setMeId(const QString &id);
    QString filterFriendId() const { return m_filterFriendId; }
    void setFilterFriendId(const QString &id);
    QString filterHandle() const { return m_filterHandle; }
    void setFilterHandle(const QString &handle);
    int historyVersion() const { return m_historyVersion; }
    void setHistoryVersion(int version);

    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    // "with @bob" under a filter, else empty.
    QString withLine() const;
    // "Loading…" while the first load runs, the empty text once loaded with nothing, else empty.
    QString placeholder() const;

    // The two lines of a row, as the list shows them.
    static QString firstLine(const PlimzetWithProfiles &item, const QString &meId);
    static QString secondLine(const PlimzetWithProfiles &item, const QString &meId, const QDateTime &now);

    Q_INVOKABLE void load();
    // Works the ages out again against the clock; what the timer runs each second.
    void refreshAges();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override {}
    void componentComplete() override;

signals:
    void inputsChanged();
    void historyVersionChanged();
    void stateChanged();

private:
    struct Row {
        QString id;
        QString emoji;
        QString first;
        QString second;
        PlimzetWithProfiles item;
    };

    QCoro::Task<void> runLoad(quint64 generation);

    Loader m_loader;
    Clock m_clock;
    QString m_meId;
    QString m_filterFriendId;
    QString m_filterHandle;
    int m_historyVersion = 0;
    bool m_complete = false;
    bool m_loading = true;
    QString m_error;
    QList<Row> m_rows;
    quint64 m_generation = 0;
    QTimer *m_ageTimer = nullptr;
};

} // namespace plimzet
