/*
 * Runs an entrance through three timers in turn. Arm stores the packet's settings and starts the
 * delay; its tick lets Begin place the window and start the step timer; NextStep counts up to the
 * last step and then starts the close timer. MoveTo swaps the resting place that later steps aim
 * for, so a slide under way bends towards the new one.
 */
#include "widgets/EntranceDriver.h"

#include "core/Packet.h"
#include "platform/Sound.h"
#include "platform/TimerSet.h"
#include "widgets/Drawing.h"
#include "widgets/Entrance.h"

#include <QMetaObject>
#include <QWidget>

#include <climits>

EntranceDriver::EntranceDriver(QWidget& window, Options options)
    : m_window(window), m_options(std::move(options)),
      m_timers(std::make_unique<TimerSet>([this](int id) { OnTimer(id); }))
{
}

// Defined here, where TimerSet is a complete type, as the unique_ptr needs to delete it.
EntranceDriver::~EntranceDriver() = default;

void EntranceDriver::Arm(const CPacket& packet, const WinRect& final)
{
    m_final = final;
    m_anim = packet.GetInt(QStringLiteral("ANIM"), 1);
    m_steps = packet.GetInt(QStringLiteral("ANIM_TIME"), 10);
    m_closeSec = packet.GetInt(QStringLiteral("CLOSESEC"), 3);
    m_sound = packet.GetValue(QStringLiteral("SOUND"), QStringLiteral("ON")) == QLatin1String("ON");
    m_step = 0;
    m_armed = true;
    m_timers->SetTimer(kTimerStart, m_options.startMs);
}

void EntranceDriver::Stop()
{
    m_timers->KillTimer(kTimerStart);
    m_timers->KillTimer(kTimerStep);
    m_timers->KillTimer(kTimerClose);
}

WinRect EntranceDriver::MoveTo(const WinRect& final)
{
    // Only the target changes here; the caller moves the window to the returned rectangle.
    m_final = final;
    return Entrance::PlaceAt(final, m_anim, m_step, m_steps);
}

void EntranceDriver::OnTimer(int id)
{
    if (!m_armed)
        return;
    switch (id) {
    case kTimerStart:
        // Timers repeat, as the step timer relies on, so one meant to fire once is killed at its
        // first tick.
        m_timers->KillTimer(kTimerStart);
        Begin();
        break;
    case kTimerStep:
        NextStep();
        break;
    case kTimerClose:
        m_timers->KillTimer(kTimerClose);
        // Posted, so a click or tick finishes before the window goes away.
        QMetaObject::invokeMethod(&m_window, &QWidget::close, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

void EntranceDriver::Begin()
{
    if (m_options.onBegin)
        m_options.onBegin();
    CLayeredWindowHelperST().SetOpacityPercent(&m_window, 1);
    int x = 0, y = 0;
    if (Entrance::StartPosition(m_final, m_anim, x, y))
        m_window.move(x, y);
    // On top of the window being typed into, which keeps the keyboard focus (a window manager
    // puts a window shown without activation below it).
    Raise();
    if (m_sound)
        Sound::PlayAlert();
    // The first step comes one period after this tick; the default 10 steps take 10 * 100 ms = 1
    // s.
    m_timers->SetTimer(kTimerStep, kStepMs);
}

void EntranceDriver::Raise()
{
    if (m_options.raise)
        m_options.raise();
    else
        m_window.raise();
}

void EntranceDriver::NextStep()
{
    if (m_step < INT_MAX)
        ++m_step;
    const Entrance::StepResult step = Entrance::StepAt(m_final, m_anim, m_step, m_steps);
    if (step.last) {
        m_timers->KillTimer(kTimerStep);
        m_window.setWindowOpacity(1.0);
        if (step.moves) {
            m_window.move(m_final.left, m_final.top);
            if (m_options.raiseAtRest)
                Raise();
        }
        // A CLOSESEC of 0 or less gives 0: no close timer starts and the window stays.
        const int delay = Entrance::CloseDelayMs(m_closeSec);
        if (delay > 0)
            m_timers->SetTimer(kTimerClose, delay);
    }
    // Runs on the last step too, where step n of n gives 100 percent and the resting position, the
    // same values as set above.
    CLayeredWindowHelperST().SetOpacityPercent(&m_window, step.percent);
    if (step.moves)
        m_window.move(step.x, step.y);
}
