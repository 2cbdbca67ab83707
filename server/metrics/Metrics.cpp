/*
 * Keeps request counters and latency histograms in hashes keyed by already rendered label text,
 * with lists that record first-seen order, and renders them together with the sampled families as
 * Prometheus text. recordRequest only updates that state. render reads the state and calls each
 * family's sampler on every scrape, so sampled values are current when scraped.
 */
#include "Metrics.h"

#include <QLocale>
#include <QString>

namespace plimzet::server {

namespace {

// Prints the shortest form that reads back to the same double, so bucket bounds and sums carry no
// padding digits.
QByteArray number(double value) {
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

void header(QByteArray &out, const QByteArray &name, const QByteArray &help, const char *type) {
    out += "# HELP " + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

QByteArray series(const QByteArray &name, const QByteArray &labels) {
    return labels.isEmpty() ? name : name + '{' + labels + '}';
}

// Any token is a method to the parser: a client inventing new ones must not create new series.
QByteArrayView methodLabel(const QByteArray &method) {
    static constexpr std::array<QByteArrayView, 7> known{"GET",   "HEAD",   "POST",   "PUT",
                                                         "PATCH", "DELETE", "OPTIONS"};
    for (const QByteArrayView name : known) {
        if (method == name)
            return name;
    }
    // Any method outside the list, such as a custom token, collapses into the one "other" label.
    return "other";
}

} // namespace

QByteArray Metrics::label(QByteArrayView name, QByteArrayView value) {
    QByteArray escaped;
    escaped.reserve(value.size());
    // A backslash or quote gets a backslash in front of it and is then kept. A newline is replaced
    // by the two characters backslash and n. Example: a"b becomes a\"b.
    for (const char c : value) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return name.toByteArray() + "=\"" + escaped + '"';
}

void Metrics::recordRequest(const QByteArray &method, const QString &route, int status, double seconds) {
    // The histogram key is method plus route, and the counter key adds the status, so a route has
    // one histogram but one counter per status seen.
    const QByteArray routeLabels =
        label("method", methodLabel(method)) + ',' + label("route", route.toUtf8());
    const QByteArray requestKey = routeLabels + ',' + label("status", QByteArray::number(status));
    auto request = m_requests.find(requestKey);
    if (request == m_requests.end()) {
        request = m_requests.insert(requestKey, 0);
        // A new key is remembered once, in arrival order, so render lists the series stably.
        m_requestOrder.append(requestKey);
    }
    ++*request;

    auto latency = m_latencies.find(routeLabels);
    if (latency == m_latencies.end()) {
        latency = m_latencies.insert(routeLabels, {});
        m_latencyOrder.append(routeLabels);
    }
    // Only the first bound the duration fits under is incremented. Example: 0.003 s increments the
    // 0.005 bucket; 3 s increments none and appears only in the +Inf bucket through count.
    for (size_t i = 0; i < kBuckets.size(); ++i) {
        if (seconds <= kBuckets[i]) {
            ++latency->buckets[i];
            break;
        }
    }
    ++latency->count;
    latency->sum += seconds;
}

void Metrics::addSampled(QByteArray name, QByteArray help, Type type, std::function<QList<Sample>()> sample) {
    m_families.append({std::move(name), std::move(help), type, std::move(sample)});
}

void Metrics::addSampled(QByteArray name, QByteArray help, Type type, std::function<double()> value) {
    // Wraps the value callback in a sampler that returns one sample with empty labels, which
    // series renders as the bare name.
    addSampled(std::move(name), std::move(help), type, [value = std::move(value)] {
        return QList<Sample>{{{}, value()}};
    });
}

QByteArray Metrics::render() const {
    QByteArray out;
    header(out, "plimzet_http_requests_total", "HTTP requests answered, by method, route pattern and status.",
           "counter");
    for (const QByteArray &key : m_requestOrder)
        out += series("plimzet_http_requests_total", key) + ' ' + QByteArray::number(m_requests.value(key)) +
               '\n';

    const QByteArray latency = "plimzet_http_request_duration_seconds";
    header(out, latency, "Time from a request's arrival to its answer, by method and route pattern.",
           "histogram");
    for (const QByteArray &key : m_latencyOrder) {
        const Histogram &histogram = m_latencies[key];
        quint64 cumulative = 0;
        // Running sums turn per-bucket counts into le series: counts 2, 0, 3 render as 2, 2, 5.
        for (size_t i = 0; i < kBuckets.size(); ++i) {
            cumulative += histogram.buckets[i];
            out += latency + "_bucket{" + key + ',' + label("le", number(kBuckets[i])) + "} " +
                   QByteArray::number(cumulative) + '\n';
        }
        // +Inf is the total count, which also covers durations above the last bound.
        out += latency + "_bucket{" + key + ",le=\"+Inf\"} " + QByteArray::number(histogram.count) + '\n';
        out += latency + "_sum{" + key + "} " + number(histogram.sum) + '\n';
        out += latency + "_count{" + key + "} " + QByteArray::number(histogram.count) + '\n';
    }

    for (const Family &family : m_families) {
        header(out, family.name, family.help, family.type == Type::Counter ? "counter" : "gauge");
        // The sampler is called here, once per scrape.
        for (const Sample &sample : family.sample())
            out += series(family.name, sample.labels) + ' ' + number(sample.value) + '\n';
    }
    return out;
}

} // namespace plimzet::server
