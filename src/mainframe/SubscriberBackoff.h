#pragma once
// When the alert subscriber tries the broker again, and what it says about failed attempts.
// Plain classes (no Qt, no library) so that tests drive them with their own clock and seed.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

// The pause before a reconnect: a fixed minimum, then a uniform random spread on top ("full
// jitter"). Every client of the service loses its connection at the same moment when a broker
// restarts; without the spread all of them come back in the same few milliseconds and overflow
// the broker's listen queue. The spread doubles with each failed attempt in a row, up to a cap,
// and starts again from the first spread once a connection has held long enough.
class ReconnectBackoff {
public:
    struct Params {
        int minPauseMs = 1000;
        // Chosen for the service's fleet: 100,000 clients coming back within 10 s stay at
        // 10,000 connections a second, what its broker cluster accepts (docs/deployment.md).
        int firstSpreadMs = 10000;
        int capMs = 30000;           // the spread never grows beyond this
        int resetAfterMs = 60000;    // a connection that held this long resets the spread
    };

    ReconnectBackoff(const Params& params, std::uint64_t seed);

    // A connection was made (and subscribed) at nowMs.
    void Connected(std::int64_t nowMs);
    // An attempt failed or a connection was lost at nowMs: the pause before the next attempt.
    int NextPauseMs(std::int64_t nowMs);
    // The spread the next pause is drawn from.
    int SpreadMs() const;
    int FailuresInARow() const { return m_failures; }
    const Params& params() const { return m_params; }

private:
    Params m_params;
    std::mt19937_64 m_random;
    int m_failures = 0;               // failed attempts since the spread last started over
    std::int64_t m_connectedAt = -1;  // while connected: since when
};

// What failed attempts to reach the broker write on standard error: the first of each kind at
// once, repeats of it counted (a broker that stays away is tried every few seconds, for hours)
// and summed up now and then and when a connection is made again.
class AttemptLog {
public:
    explicit AttemptLog(int summaryEveryMs = 60000) : m_summaryEveryMs(summaryEveryMs) {}

    // A failed attempt of the given kind: the line to write now (empty when it is a repeat).
    std::string Failure(const std::string& kind, std::int64_t nowMs);
    // Lines due at nowMs: each kind that repeated since it was last written, with its count.
    std::vector<std::string> Due(std::int64_t nowMs);
    // A connection was made: the summary of what failed before it (empty when nothing did);
    // from now on every kind is new again.
    std::string Connected();

private:
    struct Kind {
        int total = 0;
        int unreported = 0;   // repeats not yet in a line
    };
    int m_summaryEveryMs;
    std::int64_t m_lastSummary = -1;
    std::map<std::string, Kind> m_kinds;
    std::vector<std::string> m_order;   // kinds in the order they first failed
};
