// Message translation: _("...") where a message is written, N_("...") to mark a text that is
// translated later.
#pragma once

#include <libintl.h>

#define _(msgid) gettext(msgid)
#define N_(msgid) msgid
