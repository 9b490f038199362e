#pragma once
// EntranceDriver: the entrance the notification and the alert pop-up share. It owns the
// window's start, step and close timers (fixed ids, so tests read their periods and fire
// them), counts the steps, fades and slides the window to its resting place and closes it
// CLOSESEC seconds after. The window keeps what only it does: where it is created and what it
// does as the entrance begins.

#include "core/WinRect.h"

#include <functional>
#include <memory>

class CPacket;
class QWidget;
class TimerSet;

class EntranceDriver {
public:
    static constexpr int kTimerStart = 10000;   // once, the creation's delay
    static constexpr int kTimerStep = 10002;    // one step each kStepMs
    static constexpr int kTimerClose = 10003;   // CLOSESEC after the last step
    static constexpr int kStepMs = 100;

    struct Options {
        int startMs = kStepMs;        // from Arm to the first tick
        bool raiseAtRest = false;     // raised again once a slide ends
        std::function<void()> onBegin;   // at the first tick, before the window is first moved
        std::function<void()> raise;     // how the window comes on top; unset: QWidget::raise
    };

    EntranceDriver(QWidget& window, Options options);
    ~EntranceDriver();

    // Reads ANIM, ANIM_TIME, CLOSESEC and SOUND of the packet and starts the delay.
    void Arm(const CPacket& packet, const WinRect& final);
    void Stop();   // every timer killed (closing)

    // A new resting place; returns where the window is now, at its current step.
    WinRect MoveTo(const WinRect& final);

    bool Armed() const { return m_armed; }
    int Anim() const { return m_anim; }
    const WinRect& FinalRect() const { return m_final; }
    int Step() const { return m_step; }
    TimerSet& Timers() { return *m_timers; }

private:
    void OnTimer(int id);
    void Begin();
    void Raise();
    void NextStep();

    QWidget& m_window;
    Options m_options;
    std::unique_ptr<TimerSet> m_timers;
    WinRect m_final;
    bool m_armed = false;
    int m_anim = 1;
    int m_steps = 10;
    int m_closeSec = 3;
    bool m_sound = true;
    int m_step = 0;
};
