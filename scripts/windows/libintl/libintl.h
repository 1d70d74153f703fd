/* A libintl that translates nothing: every call returns the message it was given. Enough for
 * GLib, whose messages Vantrel never shows untranslated to the user anyway. */
#ifndef VANTREL_LIBINTL_H
#define VANTREL_LIBINTL_H
#include <locale.h>
#ifndef LC_MESSAGES
/* Windows' locale.h has no LC_MESSAGES, yet code written for gettext names it as a category for
   dcgettext. The guard leaves a platform's own value alone. */
#define LC_MESSAGES 1729
#endif
#ifdef __cplusplus
extern "C" {
#endif
#if defined(BUILDING_LIBINTL)
#define VANTREL_INTL_API __declspec(dllexport)
#else
/* Code that uses the library imports these functions; only a build that defines BUILDING_LIBINTL
   exports them. */
#define VANTREL_INTL_API __declspec(dllimport)
#endif
/* Tells the compiler that the result stands in for argument n as a format string, so printf-style
   checks still work through the call. */
#define VANTREL_FMT(n) __attribute__((__format_arg__(n)))
VANTREL_INTL_API char* gettext(const char* msgid) VANTREL_FMT(1);
VANTREL_INTL_API char* dgettext(const char* domain, const char* msgid) VANTREL_FMT(2);
VANTREL_INTL_API char* dcgettext(const char* domain, const char* msgid, int category)
    VANTREL_FMT(2);
/* Marked twice because either msgid or plural may come back, depending on n. */
VANTREL_INTL_API char* ngettext(const char* msgid, const char* plural, unsigned long n)
    VANTREL_FMT(1) VANTREL_FMT(2);
VANTREL_INTL_API char* dngettext(const char* domain, const char* msgid, const char* plural,
                                 unsigned long n) VANTREL_FMT(2) VANTREL_FMT(3);
VANTREL_INTL_API char* dcngettext(const char* domain, const char* msgid, const char* plural,
                                  unsigned long n, int category) VANTREL_FMT(2) VANTREL_FMT(3);
VANTREL_INTL_API char* textdomain(const char* domain);
VANTREL_INTL_API char* bindtextdomain(const char* domain, const char* dirname);
VANTREL_INTL_API char* bind_textdomain_codeset(const char* domain, const char* codeset);
#ifdef __cplusplus
}
#endif
#endif
