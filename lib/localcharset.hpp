// The name of the locale's character set, after the optional charset.alias table.
#pragma once

// nl_langinfo(CODESET) mapped through CHARSETALIASDIR/charset.alias (read once); "ASCII" when
// the platform gives no name.
const char *locale_charset();
