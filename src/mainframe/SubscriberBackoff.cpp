/*
 * Times the next broker attempt and condenses repeated failures into few log lines. Both classes
 * take the time from the caller and use -1 for "not set", so the clock must not be negative. A
 * connection's age is judged only when the next pause is asked for.
 */
#include "mainframe/SubscriberBackoff.h"

#include <algorithm>

ReconnectBackoff::ReconnectBackoff(const Params& params, std::uint64_t seed) : m_params(params), m_random(seed) {
    m_params.minPauseMs = std::max(0, m_params.minPauseMs);
    m_params.firstSpreadMs = std::max(0, m_params.firstSpreadMs);
    // A first spread above the cap raises the cap, so it is used undiminished and never doubles.
    m_params.capMs = std::max(m_params.firstSpreadMs, m_params.capMs);
}

void ReconnectBackoff::Connected(std::int64_t nowMs) {
    if (m_connectedAt < 0)
        m_connectedAt = nowMs;
}

// With the defaults, 0, 1 and 2 failures give 10000, 20000 and 30000 ms (40000 cut). Doubling
// stops at the cap, so a long outage cannot overflow it.
int ReconnectBackoff::SpreadMs() const {
    std::int64_t spread = m_params.firstSpreadMs;
    for (int i = 0; i < m_failures && spread < m_params.capMs; ++i)
        spread *= 2;
    return int(std::min<std::int64_t>(spread, m_params.capMs));
}

int ReconnectBackoff::NextPauseMs(std::int64_t nowMs) {
    // Only a connection that held resets the spread: one the broker closes again at once (an
    // overloaded cluster shedding clients) counts as a failure like any other.
    if (m_connectedAt >= 0 && nowMs - m_connectedAt >= m_params.resetAfterMs)
        m_failures = 0;
    m_connectedAt = -1;
    // Read before the count goes up, so the first pause uses the undoubled spread.
    const int spread = SpreadMs();
    ++m_failures;
    if (spread <= 0)
        return m_params.minPauseMs;
    std::uniform_int_distribution<int> jitter(0, spread);
    return m_params.minPauseMs + jitter(m_random);
}

std::string AttemptLog::Failure(const std::string& kind, std::int64_t nowMs) {
    if (m_lastSummary < 0)
        m_lastSummary = nowMs;
    Kind& k = m_kinds[kind];
    if (k.total++ == 0) {
        m_order.push_back(kind);
        return kind;
    }
    ++k.unreported;
    return std::string();
}

// The interval runs from the first failure, and restarts even when nothing repeated.
std::vector<std::string> AttemptLog::Due(std::int64_t nowMs) {
    std::vector<std::string> lines;
    if (m_lastSummary < 0 || nowMs - m_lastSummary < m_summaryEveryMs)
        return lines;
    m_lastSummary = nowMs;
    for (const std::string& kind : m_order) {
        Kind& k = m_kinds[kind];
        if (k.unreported == 0)
            continue;
        // Five failures since the start give "4 more times, 5 in all".
        lines.push_back(kind + " (" + std::to_string(k.unreported) + " more times, " + std::to_string(k.total) +
                        " in all)");
        k.unreported = 0;
    }
    return lines;
}

std::string AttemptLog::Connected() {
    std::string summary;
    int total = 0;
    for (const std::string& kind : m_order) {
        const Kind& k = m_kinds[kind];
        total += k.total;
        summary += (summary.empty() ? "" : "; ") + std::to_string(k.total) + " x " + kind;
    }
    m_kinds.clear();
    m_order.clear();
    m_lastSummary = -1;
    if (total == 0)
        return std::string();
    return "connected after " + std::to_string(total) + " failed attempt" + (total == 1 ? "" : "s") + ": " + summary;
}
