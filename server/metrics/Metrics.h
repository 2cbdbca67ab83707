#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <array>
#include <functional>

namespace plimzet::server {

// The numbers an operator scrapes at GET /metrics, rendered in the Prometheus text exposition
// format (version 0.0.4). Requests are counted by method, route pattern and status, with a latency
// histogram per method and route; everything else (connections, pool, realtime) is sampled from
// its owner at render time through the families added with addSampled, so nothing is counted
// twice. Route patterns, not raw paths, and the standard methods (any other is "other") keep the
// number of series bounded whatever clients send. Single-threaded: called
// from the event loop only. Never fails; a label value is escaped as the format requires.
class Metrics {
public:
    enum class Type { Counter, Gauge };
    struct Sample {
        QByteArray labels; // already rendered, e.g. state="in_use"; empty for none
        double value = 0;
    };

    // Upper bounds of the latency buckets, in seconds (+Inf is implied).
    static constexpr std::array<double, 11> kBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,   0.25,   0.5,   1.0,  2.5};

    void recordRequest(const QByteArray &method, const QString &route, int status, double seconds);
    void addSampled(QByteArray name, QByteArray help, Type type, std::function<QList<Sample>()> sample);
    // One sample without labels.
    void addSampled(QByteArray name, QByteArray help, Type type, std::function<double()> value);

    QByteArray render() const;

    // name="value" with backslash, double quote and newline escaped.
    static QByteArray label(QByteArrayView name, QByteArrayView value);

private:
    struct Histogram {
        std::array<quint64, kBuckets.size()> buckets{}; // not cumulative; summed when rendered
        quint64 count = 0;
        double sum = 0;
    };
    struct Family {
        QByteArray name;
        QByteArray help;
        Type type;
        std::function<QList<Sample>()> sample;
    };

    QHash<QByteArray, quint64> m_requests;    // key: rendered method,route,status labels
    QHash<QByteArray, Histogram> m_latencies; // key: rendered method,route labels
    QList<QByteArray> m_latencyOrder;         // first-seen order, so scrapes list series stably
    QList<QByteArray> m_requestOrder;
    QList<Family> m_families;
};

} // namespace plimzet::server
