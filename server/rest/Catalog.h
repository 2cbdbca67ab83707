#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace plimzet::server {

struct CatalogColumn {
    QString name;
    QString type; // format_type() text, e.g. "uuid", "timestamp with time zone"
};

struct ForeignKey {
    QString name;  // constraint name, e.g. "friend_requests_from_user_fkey"
    QString table; // the referencing table
    QStringList columns;
    QString refTable; // the referenced table
    QStringList refColumns;
};

struct CatalogTable {
    QString name;
    QList<CatalogColumn> columns;
    QList<QStringList> uniqueKeys; // primary key and unique constraints
    QStringList primaryKey;

    const CatalogColumn *column(const QString &name) const;
};

// How an embedded resource hangs off its parent: `parentColumns` of the parent equal
// `childColumns` of the embedded table. toOne embeds as an object (or null), otherwise an array.
struct Relationship {
    const ForeignKey *foreignKey = nullptr;
    QStringList parentColumns;
    QStringList childColumns;
    bool toOne = false;
};

// The tables, columns and foreign keys of the public schema, as REST sees them.
class Catalog {
public:
    // One statement that returns the whole schema as one JSON document.
    static QByteArray loadSql();
    // Builds the catalog from the document that loadSql() returns. Throws std::runtime_error.
    static Catalog fromJson(const QByteArray &document);

    void addTable(CatalogTable table);
    void addForeignKey(ForeignKey key);

    const CatalogTable *table(const QString &name) const;
    // The relationship named by `target!hint` below `parent`; throws RestError PGRST200 when there
    // is none and PGRST201 (300) when the hint does not single one out.
    Relationship relationship(const QString &parent, const QString &target, const QString &hint) const;

private:
    QHash<QString, CatalogTable> m_tables;
    QList<ForeignKey> m_foreignKeys;
};

} // namespace plimzet::server
