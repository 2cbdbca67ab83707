/*
 * Parses each query parameter with a character Cursor that throws RestError::parse at the first
 * unexpected character. Recursive-descent functions build select trees, filter leaves and and/or
 * trees on top of it. parse() walks the decoded key/value pairs and routes each one by its last
 * dotted segment into the options of its embed path. Missing select means "*".
 */
#include "QueryParser.h"

#include "RestError.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// The built-once lookup from the operator word to Filter::Op. An operator absent from it fails in
// leaf().
const QHash<QString, Filter::Op> &operators() {
    static const QHash<QString, Filter::Op> table = {
        {u"eq"_s, Filter::Op::Eq},     {u"neq"_s, Filter::Op::Neq},     {u"gt"_s, Filter::Op::Gt},
        {u"gte"_s, Filter::Op::Gte},   {u"lt"_s, Filter::Op::Lt},       {u"lte"_s, Filter::Op::Lte},
        {u"like"_s, Filter::Op::Like}, {u"ilike"_s, Filter::Op::Ilike}, {u"is"_s, Filter::Op::Is},
        {u"in"_s, Filter::Op::In},
    };
    return table;
}

// A position in one parameter value. Errors name what was being parsed and where it stopped.
class Cursor {
public:
    Cursor(const QString &text, QString what) : m_text(text), m_what(std::move(what)) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text.at(m_pos); }
    // peek() returns a null QChar at the end, so the atEnd check stops a null c from matching past
    // the text.
    bool accept(QChar c) {
        if (peek() != c || atEnd())
            return false;
        ++m_pos;
        return true;
    }
    bool acceptWord(const QString &word) {
        if (!QStringView(m_text).mid(m_pos).startsWith(word))
            return false;
        m_pos += word.size();
        return true;
    }
    void expect(QChar c) {
        if (!accept(c))
            fail(u"\"%1\""_s.arg(c));
    }
    void expectEnd() {
        if (!atEnd())
            fail(u"end of input"_s);
    }
    [[noreturn]] void fail(const QString &expected) const {
        // The column is 1-based: a failure at position 0 reports column 1.
        const QString found = atEnd() ? u"end of input"_s : u"\"%1\""_s.arg(m_text.at(m_pos));
        throw RestError::parse(
            u"\"failed to parse %1 (%2)\" (line 1, column %3)"_s.arg(m_what, m_text).arg(m_pos + 1),
            u"unexpected %1 expecting %2"_s.arg(found, expected));
    }

    // A double-quoted string with \" and \\ escapes; the cursor is on the opening quote.
    QString quoted() {
        expect(u'"');
        QString out;
        // A backslash takes whatever character follows it, not only a quote or backslash. A
        // trailing backslash with nothing after it is kept as is. Running out before the closing
        // quote fails in the expect below.
        while (!atEnd() && peek() != u'"') {
            if (peek() == u'\\' && m_pos + 1 < m_text.size())
                ++m_pos;
            out += m_text.at(m_pos++);
        }
        expect(u'"');
        return out;
    }
    // A field name: quoted, or letters, digits, '_', '$' and non-ASCII letters.
    QString name() {
        if (peek() == u'"')
            return quoted();
        const qsizetype start = m_pos;
        // isLetterOrNumber also accepts non-ASCII letters and digits, so "größe" is one name. '.',
        // ',', ':' and '(' end it.
        while (!atEnd() && (peek().isLetterOrNumber() || peek() == u'_' || peek() == u'$'))
            ++m_pos;
        if (m_pos == start)
            fail(u"field name"_s);
        return m_text.mid(start, m_pos - start);
    }
    // Everything up to one of the stop characters (or the end); quoted when it starts with '"'.
    QString value(const QString &stops) {
        if (peek() == u'"')
            return quoted();
        const qsizetype start = m_pos;
        // An unquoted value may be empty, e.g. "in.(,)" yields two empty values.
        while (!atEnd() && !stops.contains(peek()))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }
    QString letters() {
        const qsizetype start = m_pos;
        while (!atEnd() && peek().isLetter())
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }
    // Nesting of embeds and logic trees is bounded, so a hostile query string cannot exhaust
    // the stack of this recursive parser (or of PostgreSQL's).
    void enter() {
        // The depth is not restored when fail() throws, and it need not be, because the Cursor is
        // discarded with the parse.
        if (++m_depth > maxDepth)
            fail(u"at most %1 nested levels"_s.arg(maxDepth));
    }
    void leave() { --m_depth; }

    QString rest() {
        QString out = m_text.mid(m_pos);
        // Consumes the remainder, so a top-level operand keeps commas and parentheses, e.g.
        // "eq.a,b)" gives "a,b)".
        m_pos = m_text.size();
        return out;
    }

private:
    static constexpr int maxDepth = 16;
    const QString &m_text;
    QString m_what;
    qsizetype m_pos = 0;
    int m_depth = 0;
};

SelectItem selectItem(Cursor &c);

QList<SelectItem> selectList(Cursor &c) {
    QList<SelectItem> items;
    // The list goes on only while a ',' follows. A closing ')' or the end is checked by the
    // caller.
    do {
        items.append(selectItem(c));
    } while (c.accept(u','));
    return items;
}

SelectItem selectItem(Cursor &c) {
    SelectItem item;
    if (c.accept(u'*')) {
        item.kind = SelectItem::Kind::Star;
        item.name = u"*"_s;
        return item;
    }
    item.name = c.name();
    // "alias:name" renames. A second ':' right after the name means a "name::type" cast with no
    // alias, and the item ends there.
    if (c.accept(u':')) {
        if (c.accept(u':')) {
            item.cast = c.name();
            return item;
        }
        item.alias = item.name;
        item.name = c.name();
    }
    // Any number of "!" modifiers. "inner" sets inner, "left" is accepted and dropped, and any
    // other word becomes the hint, the last one winning.
    while (c.accept(u'!')) {
        const QString modifier = c.name();
        if (modifier == u"inner")
            item.inner = true;
        else if (modifier != u"left")
            item.hint = modifier;
    }
    if (c.accept(u'(')) {
        item.kind = SelectItem::Kind::Embed;
        c.enter();
        // "rel()" is accepted and gives an embed with no children.
        if (!c.accept(u')')) {
            item.children = selectList(c);
            c.expect(u')');
        }
        c.leave();
        return item;
    }
    // A hint or !inner only makes sense on an embed, so a plain column carrying one fails,
    // expecting "(".
    if (!item.hint.isEmpty() || item.inner)
        c.fail(u"\"(\""_s);
    // The cast after an alias, as in "a:b::text". The bare "name::type" form returned above.
    if (c.acceptWord(u"::"_s))
        item.cast = c.name();
    return item;
}

// `<op>.<operand>` after an optional `not.`; stops (for logic trees) end an unquoted operand.
Condition leaf(Cursor &c, const QString &column, const QString &stops) {
    Condition condition;
    condition.filter.column = column;
    // "not." right after the column's dot negates this leaf, e.g. "age=not.eq.5".
    if (c.acceptWord(u"not."_s))
        condition.negated = true;
    const QString op = c.letters();
    const auto found = operators().constFind(op);
    // letters() stops at the first non-letter, so an empty or unknown word such as "eq2" fails
    // here.
    if (found == operators().cend())
        c.fail(u"operator (eq, neq, gt, gte, lt, lte, like, ilike, is, in)"_s);
    condition.filter.op = *found;
    c.expect(u'.');
    if (condition.filter.op == Filter::Op::In) {
        c.expect(u'(');
        // "in.()" leaves values empty. Each value stops at ',' or ')' unless quoted.
        if (!c.accept(u')')) {
            do {
                condition.filter.values.append(c.value(u",)"_s));
            } while (c.accept(u','));
            c.expect(u')');
        }
        return condition;
    }
    // Empty stops mark a top-level filter, whose operand runs to the end of the text. Inside a
    // logic tree it ends at ',' or ')'.
    const QString operand = stops.isEmpty() ? c.rest() : c.value(stops);
    if (condition.filter.op == Filter::Op::Is) {
        const QString lowered = operand.toLower();
        if (lowered != u"null" && lowered != u"true" && lowered != u"false" && lowered != u"unknown")
            c.fail(u"null, true, false or unknown"_s);
        // The operand is stored lowercased, so "is.NULL" becomes "null".
        condition.filter.values = {lowered};
    } else {
        condition.filter.values = {operand};
    }
    return condition;
}

Condition logicTree(Cursor &c, Condition::Kind kind, bool negated);

// One element inside and(...)/or(...): a nested tree or `<column>.<op>.<operand>`.
Condition logicElement(Cursor &c) {
    // A leading "not." here can only negate a nested tree. A leaf inside a tree is negated after
    // its column, as in "a.not.eq.1".
    bool negated = c.acceptWord(u"not."_s);
    if (c.acceptWord(u"and("_s))
        return logicTree(c, Condition::Kind::And, negated);
    if (c.acceptWord(u"or("_s))
        return logicTree(c, Condition::Kind::Or, negated);
    if (negated)
        c.fail(u"\"and(\" or \"or(\""_s);
    const QString column = c.name();
    c.expect(u'.');
    return leaf(c, column, u",)"_s);
}

// The elements of a tree whose opening parenthesis has been read.
Condition logicTree(Cursor &c, Condition::Kind kind, bool negated) {
    // Entered after the '(' has been read, so each nested level counts once toward the depth
    // limit.
    c.enter();
    Condition tree;
    tree.kind = kind;
    tree.negated = negated;
    do {
        tree.children.append(logicElement(c));
    } while (c.accept(u','));
    c.expect(u')');
    c.leave();
    return tree;
}

qint64 nonNegative(const QString &key, const QString &value) {
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    // An empty, non-numeric or out-of-range value makes ok false, and "-1" parses but is rejected.
    if (!ok || number < 0)
        throw RestError::parse(u"\"failed to parse %1 parameter (%2)\""_s.arg(key, value),
                               u"expecting a non-negative integer"_s);
    return number;
}

QStringList columnList(const QString &key, const QString &value) {
    QStringList names;
    // The key doubles as the error label, e.g. "columns" or "on_conflict".
    Cursor c(value, key);
    do {
        names.append(c.name());
    } while (c.accept(u','));
    c.expectEnd();
    return names;
}

// Splits "a.b.order" into the embed path "a.b" and the last segment "order".
std::pair<QString, QString> splitPath(const QString &key) {
    // The last dot only, so a plain "age" gives an empty path and "age" as its segment.
    const qsizetype dot = key.lastIndexOf(u'.');
    if (dot < 0)
        return {QString(), key};
    return {key.left(dot), key.mid(dot + 1)};
}

} // namespace

namespace QueryParser {

QList<SelectItem> parseSelect(const QString &text) {
    Cursor c(text, u"select parameter"_s);
    QList<SelectItem> items = selectList(c);
    c.expectEnd();
    return items;
}

Condition parseFilter(const QString &column, const QString &value) {
    Cursor c(value, u"filter"_s);
    Condition condition = leaf(c, column, QString());
    c.expectEnd();
    return condition;
}

Condition parseLogic(Condition::Kind kind, bool negated, const QString &value) {
    Cursor c(value, u"logic tree"_s);
    c.expect(u'(');
    Condition tree = logicTree(c, kind, negated);
    c.expectEnd();
    return tree;
}

QList<OrderTerm> parseOrder(const QString &text) {
    Cursor c(text, u"order"_s);
    QList<OrderTerm> terms;
    do {
        OrderTerm term;
        term.column = c.name();
        while (c.accept(u'.')) {
            if (c.acceptWord(u"asc"_s))
                term.descending = false;
            else if (c.acceptWord(u"desc"_s))
                term.descending = true;
            else if (c.acceptWord(u"nullsfirst"_s))
                term.nulls = OrderTerm::Nulls::First;
            else if (c.acceptWord(u"nullslast"_s))
                term.nulls = OrderTerm::Nulls::Last;
            else
                c.fail(u"asc, desc, nullsfirst or nullslast"_s);
        }
        terms.append(term);
    } while (c.accept(u','));
    c.expectEnd();
    return terms;
}

RestQuery parse(const QList<std::pair<QString, QString>> &items) {
    RestQuery query;
    for (const auto &[key, value] : items) {
        // The API key is skipped here rather than read as a filter on an "apikey" column.
        if (key == u"apikey")
            continue; // the API key may travel in the query string
        if (key == u"select") {
            // A repeated select replaces the earlier one. Filters and logic trees instead
            // accumulate.
            query.select = parseSelect(value);
            query.selectGiven = true;
            continue;
        }
        if (key == u"columns") {
            query.columns = columnList(key, value);
            continue;
        }
        if (key == u"on_conflict") {
            query.onConflict = columnList(key, value);
            continue;
        }
        auto [path, last] = splitPath(key);
        bool negatedLogic = false;
        if (last == u"or" || last == u"and") {
            // "not.or" splits as path "not" (or "a.not"), last "or".
            if (path == u"not" || path.endsWith(u".not"_s)) {
                negatedLogic = true;
                path.chop(path == u"not" ? 3 : 4);
            }
            const auto kind = last == u"or" ? Condition::Kind::Or : Condition::Kind::And;
            query.options[path].conditions.append(parseLogic(kind, negatedLogic, value));
        } else if (last == u"order") {
            // Order, limit and offset overwrite any earlier value for the same path.
            query.options[path].order = parseOrder(value);
        } else if (last == u"limit") {
            query.options[path].limit = nonNegative(key, value);
        } else if (last == u"offset") {
            query.options[path].offset = nonNegative(key, value);
        } else {
            // A key ending in a dot, such as "a.", or an empty key leaves no column name.
            if (last.isEmpty())
                throw RestError::parse(u"\"failed to parse filter (%1)\""_s.arg(key), u"empty column name"_s);
            query.options[path].conditions.append(parseFilter(last, value));
        }
    }
    // The default is one Star item, the same shape that parseSelect produces for "*".
    if (!query.selectGiven) {
        SelectItem star;
        star.kind = SelectItem::Kind::Star;
        star.name = u"*"_s;
        query.select = {star};
    }
    return query;
}

} // namespace QueryParser

} // namespace plimzet::server
