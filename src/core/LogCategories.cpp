/*
 * Defines the settings log category, with debug messages off by default.
 */
#include "core/LogCategories.h"

Q_LOGGING_CATEGORY(lcSettings, "otide.settings", QtInfoMsg)
