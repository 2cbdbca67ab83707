#include "QueryParser.h"

#include "RestError.h"

namespace {

const QHash<QString, Filter::Op> &operators() {
    static const QHash<QString, Filter::Op> table = {
        {QStringLiteral("eq"), Filter::Op::Eq},     {QStringLiteral("neq"), Filter::Op::Neq},
        {QStringLiteral("gt"), Filter::Op::Gt},     {QStringLiteral("gte"), Filter::Op::Gte},
        {QStringLiteral("lt"), Filter::Op::Lt},     {QStringLiteral("lte"), Filter::Op::Lte},
        {QStringLiteral("like"), Filter::Op::Like}, {QStringLiteral("ilike"), Filter::Op::Ilike},
        {QStringLiteral("is"), Filter::Op::Is},     {QStringLiteral("in"), Filter::Op::In},
    };
    return table;
}

// A position in one parameter value. Errors name what was being parsed and where it stopped.
class Cursor {
public:
    Cursor(const QString &text, QString what) : text(text), what(std::move(what)) {}

    bool atEnd() const { return pos >= text.size(); }
    QChar peek() const { return atEnd() ? QChar() : text.at(pos); }
    bool accept(QChar c) {
        if (peek() != c || atEnd())
            return false;
        ++pos;
        return true;
    }
    bool acceptWord(const QString &word) {
        if (!QStringView(text).mid(pos).startsWith(word))
            return false;
        pos += word.size();
        return true;
    }
    void expect(QChar c) {
        if (!accept(c))
            fail(QStringLiteral("\"%1\"").arg(c));
    }
    void expectEnd() {
        if (!atEnd())
            fail(QStringLiteral("end of input"));
    }
    [[noreturn]] void fail(const QString &expected) const {
        const QString found =
            atEnd() ? QStringLiteral("end of input") : QStringLiteral("\"%1\"").arg(text.at(pos));
        throw RestError::parse(
            QStringLiteral("\"failed to parse %1 (%2)\" (line 1, column %3)").arg(what, text).arg(pos + 1),
            QStringLiteral("unexpected %1 expecting %2").arg(found, expected));
    }

    // A double-quoted string with \" and \\ escapes; the cursor is on the opening quote.
    QString quoted() {
        expect(u'"');
        QString out;
        while (!atEnd() && peek() != u'"') {
            if (peek() == u'\\' && pos + 1 < text.size())
                ++pos;
            out += text.at(pos++);
        }
        expect(u'"');
        return out;
    }
    // A field name: quoted, or letters, digits, '_', '$' and non-ASCII letters.
    QString name() {
        if (peek() == u'"')
            return quoted();
        const qsizetype start = pos;
        while (!atEnd() && (peek().isLetterOrNumber() || peek() == u'_' || peek() == u'$'))
            ++pos;
        if (pos == start)
            fail(QStringLiteral("field name"));
        return text.mid(start, pos - start);
    }
    // Everything up to one of the stop characters (or the end); quoted when it starts with '"'.
    QString value(const QString &stops) {
        if (peek() == u'"')
            return quoted();
        const qsizetype start = pos;
        while (!atEnd() && !stops.contains(peek()))
            ++pos;
        return text.mid(start, pos - start);
    }
    QString letters() {
        const qsizetype start = pos;
        while (!atEnd() && peek().isLetter())
            ++pos;
        return text.mid(start, pos - start);
    }
    // Nesting of embeds and logic trees is bounded, so a hostile query string cannot exhaust
    // the stack of this recursive parser (or of PostgreSQL's).
    void enter() {
        if (++depth > maxDepth)
            fail(QStringLiteral("at most %1 nested levels").arg(maxDepth));
    }
    void leave() { --depth; }

    QString rest() {
        QString out = text.mid(pos);
        pos = text.size();
        return out;
    }

private:
    static constexpr int maxDepth = 16;
    const QString &text;
    QString what;
    qsizetype pos = 0;
    int depth = 0;
};

SelectItem selectItem(Cursor &c);

QList<SelectItem> selectList(Cursor &c) {
    QList<SelectItem> items;
    do {
        items.append(selectItem(c));
    } while (c.accept(u','));
    return items;
}

SelectItem selectItem(Cursor &c) {
    SelectItem item;
    if (c.accept(u'*')) {
        item.kind = SelectItem::Kind::Star;
        item.name = QStringLiteral("*");
        return item;
    }
    item.name = c.name();
    if (c.accept(u':')) {
        if (c.accept(u':')) {
            item.cast = c.name();
            return item;
        }
        item.alias = item.name;
        item.name = c.name();
    }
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
        if (!c.accept(u')')) {
            item.children = selectList(c);
            c.expect(u')');
        }
        c.leave();
        return item;
    }
    if (!item.hint.isEmpty() || item.inner)
        c.fail(QStringLiteral("\"(\""));
    if (c.acceptWord(QStringLiteral("::")))
        item.cast = c.name();
    return item;
}

// `<op>.<operand>` after an optional `not.`; stops (for logic trees) end an unquoted operand.
Condition leaf(Cursor &c, const QString &column, const QString &stops) {
    Condition condition;
    condition.filter.column = column;
    if (c.acceptWord(QStringLiteral("not.")))
        condition.negated = true;
    const QString op = c.letters();
    const auto found = operators().constFind(op);
    if (found == operators().cend())
        c.fail(QStringLiteral("operator (eq, neq, gt, gte, lt, lte, like, ilike, is, in)"));
    condition.filter.op = *found;
    c.expect(u'.');
    if (condition.filter.op == Filter::Op::In) {
        c.expect(u'(');
        if (!c.accept(u')')) {
            do {
                condition.filter.values.append(c.value(QStringLiteral(",)")));
            } while (c.accept(u','));
            c.expect(u')');
        }
        return condition;
    }
    const QString operand = stops.isEmpty() ? c.rest() : c.value(stops);
    if (condition.filter.op == Filter::Op::Is) {
        const QString lowered = operand.toLower();
        if (lowered != u"null" && lowered != u"true" && lowered != u"false" && lowered != u"unknown")
            c.fail(QStringLiteral("null, true, false or unknown"));
        condition.filter.values = {lowered};
    } else {
        condition.filter.values = {operand};
    }
    return condition;
}

Condition logicTree(Cursor &c, Condition::Kind kind, bool negated);

// One element inside and(...)/or(...): a nested tree or `<column>.<op>.<operand>`.
Condition logicElement(Cursor &c) {
    bool negated = c.acceptWord(QStringLiteral("not."));
    if (c.acceptWord(QStringLiteral("and(")))
        return logicTree(c, Condition::Kind::And, negated);
    if (c.acceptWord(QStringLiteral("or(")))
        return logicTree(c, Condition::Kind::Or, negated);
    if (negated)
        c.fail(QStringLiteral("\"and(\" or \"or(\""));
    const QString column = c.name();
    c.expect(u'.');
    return leaf(c, column, QStringLiteral(",)"));
}

// The elements of a tree whose opening parenthesis has been read.
Condition logicTree(Cursor &c, Condition::Kind kind, bool negated) {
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
    if (!ok || number < 0)
        throw RestError::parse(QStringLiteral("\"failed to parse %1 parameter (%2)\"").arg(key, value),
                               QStringLiteral("expecting a non-negative integer"));
    return number;
}

QStringList columnList(const QString &key, const QString &value) {
    QStringList names;
    Cursor c(value, key);
    do {
        names.append(c.name());
    } while (c.accept(u','));
    c.expectEnd();
    return names;
}

// Splits "a.b.order" into the embed path "a.b" and the last segment "order".
std::pair<QString, QString> splitPath(const QString &key) {
    const qsizetype dot = key.lastIndexOf(u'.');
    if (dot < 0)
        return {QString(), key};
    return {key.left(dot), key.mid(dot + 1)};
}

} // namespace

namespace QueryParser {

QList<SelectItem> parseSelect(const QString &text) {
    Cursor c(text, QStringLiteral("select parameter"));
    QList<SelectItem> items = selectList(c);
    c.expectEnd();
    return items;
}

Condition parseFilter(const QString &column, const QString &value) {
    Cursor c(value, QStringLiteral("filter"));
    Condition condition = leaf(c, column, QString());
    c.expectEnd();
    return condition;
}

Condition parseLogic(Condition::Kind kind, bool negated, const QString &value) {
    Cursor c(value, QStringLiteral("logic tree"));
    c.expect(u'(');
    Condition tree = logicTree(c, kind, negated);
    c.expectEnd();
    return tree;
}

QList<OrderTerm> parseOrder(const QString &text) {
    Cursor c(text, QStringLiteral("order"));
    QList<OrderTerm> terms;
    do {
        OrderTerm term;
        term.column = c.name();
        while (c.accept(u'.')) {
            if (c.acceptWord(QStringLiteral("asc")))
                term.descending = false;
            else if (c.acceptWord(QStringLiteral("desc")))
                term.descending = true;
            else if (c.acceptWord(QStringLiteral("nullsfirst")))
                term.nulls = OrderTerm::Nulls::First;
            else if (c.acceptWord(QStringLiteral("nullslast")))
                term.nulls = OrderTerm::Nulls::Last;
            else
                c.fail(QStringLiteral("asc, desc, nullsfirst or nullslast"));
        }
        terms.append(term);
    } while (c.accept(u','));
    c.expectEnd();
    return terms;
}

RestQuery parse(const QList<std::pair<QString, QString>> &items) {
    RestQuery query;
    for (const auto &[key, value] : items) {
        if (key == u"apikey")
            continue; // the API key may travel in the query string
        if (key == u"select") {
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
            if (path == u"not" || path.endsWith(QStringLiteral(".not"))) {
                negatedLogic = true;
                path.chop(path == u"not" ? 3 : 4);
            }
            const auto kind = last == u"or" ? Condition::Kind::Or : Condition::Kind::And;
            query.options[path].conditions.append(parseLogic(kind, negatedLogic, value));
        } else if (last == u"order") {
            query.options[path].order = parseOrder(value);
        } else if (last == u"limit") {
            query.options[path].limit = nonNegative(key, value);
        } else if (last == u"offset") {
            query.options[path].offset = nonNegative(key, value);
        } else {
            if (last.isEmpty())
                throw RestError::parse(QStringLiteral("\"failed to parse filter (%1)\"").arg(key),
                                       QStringLiteral("empty column name"));
            query.options[path].conditions.append(parseFilter(last, value));
        }
    }
    if (!query.selectGiven) {
        SelectItem star;
        star.kind = SelectItem::Kind::Star;
        star.name = QStringLiteral("*");
        query.select = {star};
    }
    return query;
}

} // namespace QueryParser
