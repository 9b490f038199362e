#pragma once
// Per-window timers keyed by fixed ids, with Windows semantics: SetTimer on a running id
// restarts it with the new period; a timer repeats until KillTimer. Tests read a timer's
// period and fire it without waiting.

#include <QHash>
#include <QObject>
#include <functional>

class QTimer;

class TimerSet : public QObject {
    Q_OBJECT
public:
    explicit TimerSet(std::function<void(int id)> onTick, QObject* parent = nullptr);
    ~TimerSet() override;

    void SetTimer(int id, int periodMs);
    // The same, kept to the millisecond: a plain timer may fire up to 5 % of its period early
    // or late so that the system can group wake-ups.
    void SetPreciseTimer(int id, int periodMs);
    void KillTimer(int id);
    bool IsActive(int id) const;
    int Period(int id) const;           // -1 when the timer is not set
    QList<int> ActiveIds() const;
    void Fire(int id);                  // run one tick now, as if the period elapsed (tests);
                                        // nothing for a timer that is not set

private:
    void Start(int id, int periodMs, bool precise);

    std::function<void(int)> m_onTick;
    QHash<int, QTimer*> m_timers;
    QHash<int, int> m_periods;   // as asked, before the system's minimum
};
