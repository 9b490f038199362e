#pragma once
// Message boxes behind a small interface, so tests can answer them.

#include <QString>

class IDialogs {
public:
    virtual ~IDialogs() = default;
    virtual void Message(const QString& caption, const QString& text, bool warning) = 0;
    virtual bool AskYesNo(const QString& caption, const QString& text) = 0;
    // An OK box that the caller does not wait for; by default the same as Message.
    virtual void Notice(const QString& caption, const QString& text) { Message(caption, text, false); }
};

namespace Dialogs {
void SetCaption(const QString& caption);   // the application name shown as caption
QString Caption();                         // default "Orvalis"
void SetForTests(IDialogs* dialogs);       // nullptr restores the real boxes
void Message(const QString& text);         // OK button
void Warning(const QString& text);         // OK button, warning icon
// OK button; returns at once. One such box is open at a time, the next shown when it closes;
// at most kMaxWaitingNotices wait (the oldest is dropped, with a line on standard error).
void Notice(const QString& text);
constexpr int kMaxWaitingNotices = 100;
bool AskYesNo(const QString& text);        // question icon
}
