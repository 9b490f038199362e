#pragma once
// The one rule for addresses that leave the program for the desktop (a page's command 23, from
// a frame, the alert pop-up or an engine popup): only web addresses go; another scheme could
// start a local program. UI thread.

#include <QString>
#include <QUrl>
#include <functional>

// The address as the desktop gets it: blanks around it ignored, parsed strictly; an invalid
// QUrl unless the scheme is http or https (any case) and there is a host.
QUrl ExternalWebUrl(const QString& address);
bool IsOpenableUrl(const QString& address);
// Hands an openable address to the desktop, or to the test opener; false, and nothing opened,
// for any other.
bool OpenExternalUrl(const QString& address);
// Tests see the address (without its surrounding blanks) instead of the desktop; an empty
// function gives the desktop back.
void SetUrlOpenerForTests(std::function<void(const QString&)> opener);
