#include "platform/TimerSet.h"

#include <QTimer>

#include <algorithm>

namespace {
// Shorter periods are raised to this, as the system does.
constexpr int kMinimumPeriodMs = 10;
}  // namespace

TimerSet::TimerSet(std::function<void(int id)> onTick, QObject* parent)
    : QObject(parent), m_onTick(std::move(onTick)) {}

TimerSet::~TimerSet() {
    for (QTimer* t : std::as_const(m_timers)) t->stop();
}

void TimerSet::SetTimer(int id, int periodMs) { Start(id, periodMs, false); }

void TimerSet::SetPreciseTimer(int id, int periodMs) { Start(id, periodMs, true); }

void TimerSet::Start(int id, int periodMs, bool precise) {
    QTimer* t = m_timers.value(id);
    if (!t) {
        // Timers are stopped, never deleted, by KillTimer, so a callback may kill or re-set
        // its own timer while the timer is still delivering it.
        t = new QTimer(this);
        connect(t, &QTimer::timeout, this, [this, id] { Fire(id); });
        m_timers.insert(id, t);
    }
    m_periods.insert(id, periodMs);
    t->setTimerType(precise ? Qt::PreciseTimer : Qt::CoarseTimer);
    t->start(std::max(periodMs, kMinimumPeriodMs));
}

void TimerSet::KillTimer(int id) {
    if (QTimer* t = m_timers.value(id)) t->stop();
}

bool TimerSet::IsActive(int id) const {
    const QTimer* t = m_timers.value(id);
    return t && t->isActive();
}

int TimerSet::Period(int id) const {
    const QTimer* t = m_timers.value(id);
    return t && t->isActive() ? m_periods.value(id, -1) : -1;
}

QList<int> TimerSet::ActiveIds() const {
    QList<int> ids;
    for (auto it = m_timers.constBegin(); it != m_timers.constEnd(); ++it)
        if (it.value()->isActive()) ids.append(it.key());
    std::sort(ids.begin(), ids.end());
    return ids;
}

void TimerSet::Fire(int id) {
    // A tick of a killed timer is not delivered, as a killed system timer posts no more ticks.
    if (!IsActive(id) || !m_onTick) return;
    // The callback may destroy this set (its window closing); keep the callback alive.
    const std::function<void(int)> onTick = m_onTick;
    onTick(id);
}
