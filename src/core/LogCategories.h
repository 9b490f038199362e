#pragma once
// Logging categories of areas that live in core/, below platform/Log.h (which includes this
// file, so everyone above sees them there). The handler and the file sink are platform/Log.
// A category whose name starts with "otide." keeps its text as it is on standard error.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSettings)     // the settings file and the profile
