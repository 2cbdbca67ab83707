#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>
#include <QString>

// The emoji picker's grid: the entries of the emoji table that match `query`, in table order.
// Changing the query resets the model at once; there is nothing to submit.
namespace plimzet {

class EmojiPickerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { CharacterRole = Qt::UserRole + 1 };

    explicit EmojiPickerModel(QObject *parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString &query);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The characters now listed, in order.
    Q_INVOKABLE QStringList characters() const;

signals:
    void queryChanged();
    void countChanged();

private:
    QString m_query;
    QList<int> m_rows;
};

} // namespace plimzet
